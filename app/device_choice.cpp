// The device list, 录音设备: the desktop's default first, then each microphone, then what each
// output device plays; read anew whenever the server tells of a change, before each take, and
// kept with the format between runs. Under a take it shows the device really recorded, and the
// window tells at once when the server moves the take to another device, or the device is muted.
#include "app/main_window.h"
#include "app/recorder_settings.h"

#include "capture/recorder_formats.h"
#include "capture/wave_in_device_list.h"
#include "platform/forms/message_box.h"

#include <QTimer>

namespace {
const QString defaultEntryText = QStringLiteral("系统默认（%1）");
const QString defaultEntryWithoutName = QStringLiteral("系统默认");
const QString monitorText = QStringLiteral("电脑播放的声音（%1）");
const QString unnamedText = QStringLiteral("未命名的设备");
const QString goneEntryText = QStringLiteral("%1（已断开）");
const QString movedText = QStringLiteral("录音设备“%1”已经断开，现在录的是“%2”。录音没有中断。");
const QString mutedText = QStringLiteral("录音设备“%1”已静音，录下来的将没有声音。");
const QString chosenGoneText =
    QStringLiteral("录音设备“%1”已经断开，没有开始录音。请插上它，或在“录音设备”里另选一个。");
const QString rememberedGoneText =
    QStringLiteral("上次选用的录音设备“%1”现在找不到了，改用系统默认的录音设备。");
const QString deviceTitle = QStringLiteral("录音设备");
const QString cannotRecordTitle = QStringLiteral("无法录音");
const QString channelTexts[] = {QStringLiteral("单声道"), QStringLiteral("立体声双声道")};

constexpr int idRole = Qt::UserRole + 1;
// A name longer than this is cut in the list; the tooltip holds it whole.
constexpr int longestItemPixels = 400;
// Notices of the server come in bursts (a sink brings its monitor); one reading serves a burst.
constexpr int devicesSettleMs = 100;

// The window the layer's one devices notice goes to: the one made last. Window thread only.
const MainWindow *watching = nullptr;

// A name from the system, made safe to show on one line: controls and invisible formatting
// characters (which could turn the text round or hide it) become spaces.
QString Printable(const std::string &raw) {
    QString text = QString::fromStdString(raw);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            c = u' ';
    }
    return text.simplified();
}

QString Named(const std::string &name, const std::string &id) {
    const QString text = Printable(name);
    if (!text.isEmpty())
        return text;
    const QString fallback = Printable(id);
    return fallback.isEmpty() ? unnamedText : fallback;
}
} // namespace

QString MainWindow::deviceText(const WAVEINCAPS &caps) {
    if (caps.dwKind == WAVEIN_MONITOR)
        return monitorText.arg(
            Named(caps.szMonitorOf.empty() ? caps.szPname : caps.szMonitorOf, caps.szId));
    return Named(caps.szPname, caps.szId);
}

// The three format lists from the formats the recorder takes.
void MainWindow::fillFormatLists() {
    for (std::size_t i = 0; i < recorder_formats::channels.size(); ++i)
        ui.组合框1->addItem(i < std::size(channelTexts)
                                ? channelTexts[i]
                                : QString::number(recorder_formats::channels[i]),
                            int(recorder_formats::channels[i]));
    for (const unsigned rate : recorder_formats::samplesPerSec)
        ui.组合框2->addItem(QStringLiteral("%1Hz").arg(rate), int(rate));
    for (const unsigned bits : recorder_formats::bitsPerSample)
        ui.组合框3->addItem(QStringLiteral("%1位").arg(bits), int(bits));
    // Nothing selected until the start-up shows the recorder's format.
    for (ComboBox *list : {ui.组合框1, ui.组合框2, ui.组合框3})
        list->setCurrentSelection(-1);
}

// The server's notice comes on its own thread: the window reads the list on its own, a moment
// later.
void MainWindow::watchDevices() {
    m_devicesSettle.setSingleShot(true);
    m_devicesSettle.setInterval(devicesSettleMs);
    connect(&m_devicesSettle, &QTimer::timeout, this, [this] { fillDeviceList(); });
    // The window's destructor replaces the notice, which waits for one under way; a call posted
    // and not yet run goes with the window.
    watching = this;
    waveInSetDevicesNotice([this] {
        QMetaObject::invokeMethod(
            this, [this] { m_devicesSettle.start(); }, Qt::QueuedConnection);
    });
}

void MainWindow::unwatchDevices() {
    if (watching != this)
        return;
    watching = nullptr;
    waveInSetDevicesNotice({});
}

void MainWindow::addDeviceEntry(const QString &text, const QString &id, int number) {
    ComboBox &list = *ui.组合框4;
    const QString shown = list.fontMetrics().elidedText(text, Qt::ElideRight, longestItemPixels);
    list.addItem(shown, number);
    const int index = list.count() - 1;
    list.setItemData(index, id, idRole);
    list.setItemData(index, text, Qt::ToolTipRole);
}

// Read anew: the server's devices now. The entry selected is the device recorded under a take,
// else the one chosen; a chosen device that has gone stays, marked, so that a take does not
// record from another one unasked.
void MainWindow::fillDeviceList() {
    const CWaveInDeviceList devices = CWaveInDeviceList::Read();
    ComboBox &list = *ui.组合框4;
    list.clear();
    addDeviceEntry(
        defaultEntryText.arg(devices.hasDefault ? deviceText(devices.defaultDevice) : QString()),
        QString(), CWaveInDevice::defaultDevice);
    for (const std::uint32_t kind : {WAVEIN_INPUT, WAVEIN_MONITOR}) {
        for (std::size_t n = 0; n < devices.devices.size(); ++n) {
            const WAVEINCAPS &caps = devices.devices[n];
            if (caps.dwKind == kind && !caps.szId.empty())
                addDeviceEntry(deviceText(caps), QString::fromStdString(caps.szId), int(n));
        }
    }
    WaveRecord &recorder = *ui.录音控件;
    QString shown = m_chosenDevice;
    WAVEINCAPS recorded;
    // Under a take moved by the server, or from a device chosen by name, the one recorded now.
    if ((recorder.isCapturing() || recorder.isPaused()) && recorder.recordedDevice(recorded) &&
        (!m_chosenDevice.isEmpty() || m_takeMoved))
        shown = QString::fromStdString(recorded.szId);
    int index = list.findData(shown, idRole);
    if (index < 0) {
        addDeviceEntry(goneEntryText.arg(m_chosenDeviceName), shown, CWaveInDevice::defaultDevice);
        index = list.count() - 1;
    }
    list.setCurrentSelection(index);
    list.setToolTip(list.itemData(index, Qt::ToolTipRole).toString());
}

void MainWindow::deviceHandler() {
    ComboBox &list = *ui.组合框4;
    const int index = list.currentSelection();
    m_chosenDevice = list.itemData(index, idRole).toString();
    m_chosenDeviceName = list.itemData(index, Qt::ToolTipRole).toString();
    list.setToolTip(m_chosenDeviceName);
    keepSettings();
    fillDeviceList(); // a gone device chosen away from leaves the list
}

void MainWindow::keepSettings() {
    RecorderSettings settings;
    settings.deviceId = m_chosenDevice;
    settings.deviceName = m_chosenDeviceName;
    ui.录音控件->getFormat(&settings.channels, &settings.samplesPerSec, &settings.bitsPerSample);
    settings.Save();
}

// At start: the format and the device kept. A device kept that has gone since gives way to the
// desktop's default, and the user is told once.
void MainWindow::restoreSettings() {
    const RecorderSettings settings = RecorderSettings::load();
    if (settings.kept)
        ui.录音控件->setFormat(settings.channels, settings.samplesPerSec, settings.bitsPerSample);
    m_chosenDevice = settings.deviceId;
    m_chosenDeviceName = settings.deviceName;
    fillDeviceList();
    if (m_chosenDevice.isEmpty() || ui.组合框4->currentSelection() != ui.组合框4->count() - 1 ||
        ui.组合框4->itemValue(ui.组合框4->currentSelection()) != CWaveInDevice::defaultDevice)
        return;
    const QString gone = m_chosenDeviceName.isEmpty() ? m_chosenDevice : m_chosenDeviceName;
    m_chosenDevice.clear();
    m_chosenDeviceName.clear();
    keepSettings();
    fillDeviceList();
    MessageBox(rememberedGoneText.arg(gone), MessageOk, deviceTitle);
}

// Before a take: the device chosen, numbered as the layer numbers it now; -1 for the default.
// False, and the user told, when the device chosen has gone.
bool MainWindow::chooseDeviceForTake() {
    fillDeviceList();
    ComboBox &list = *ui.组合框4;
    const int number = list.itemValue(list.currentSelection());
    if (!m_chosenDevice.isEmpty() && number == CWaveInDevice::defaultDevice) {
        MessageBox(chosenGoneText.arg(m_chosenDeviceName), MessageOkErrorIcon, cannotRecordTitle);
        return false;
    }
    ui.录音控件->setDevice(number);
    ui.录音音波控件->setDevice(static_cast<std::uint32_t>(number));
    return true;
}

// Once the take has begun: what it records from, told at once if muted.
void MainWindow::followTakeDevice() {
    m_takeMoved = false;
    m_toldMuted = false;
    m_recordedDevice = WAVEINCAPS{};
    WAVEINCAPS now;
    if (ui.录音控件->recordedDevice(now))
        takeDeviceChanged(now);
}

// The recorder's deviceChanged: another device under the take, or a change of its mute.
void MainWindow::deviceChangedHandler() {
    WAVEINCAPS now;
    if (ui.录音控件->recordedDevice(now))
        takeDeviceChanged(now);
}

void MainWindow::takeDeviceChanged(const WAVEINCAPS &now) {
    const WAVEINCAPS before = std::exchange(m_recordedDevice, now);
    const bool moved = !before.szId.empty() && before.szId != now.szId;
    if (moved) {
        m_takeMoved = true;
        // The choice follows the take, unless it was the desktop's, which the take still is.
        if (!m_chosenDevice.isEmpty()) {
            m_chosenDevice = QString::fromStdString(now.szId);
            m_chosenDeviceName = deviceText(now);
            keepSettings();
        }
        m_toldMuted = false;
    }
    const bool tellMuted = now.fMuted && !m_toldMuted;
    if (!now.fMuted)
        m_toldMuted = false;
    if (tellMuted)
        m_toldMuted = true;
    if (moved) {
        fillDeviceList();
        MessageBox(movedText.arg(deviceText(before), deviceText(now)), MessageOkErrorIcon,
                   deviceTitle);
    }
    if (tellMuted)
        MessageBox(mutedText.arg(deviceText(now)), MessageOkErrorIcon, deviceTitle);
}
