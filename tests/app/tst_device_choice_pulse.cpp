// The device list through the real window, on the test run's sound server: two null sinks of the
// test's own, each playing a tone of its own into its monitor, chosen from 录音设备; a sink
// unloaded under a take, a monitor muted before and under one, a sink plugged in and out while
// the window is idle.
#include "tests/capture/capture_checks.h"
#include "tests/support/pulse_source.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {

constexpr int playRate = 44100;
constexpr int takeRate = 8000; // the recorder's first format: mono, 8000 Hz, 16 bits
constexpr double firstHz = 440.0;
constexpr double secondHz = 1000.0;
constexpr double playSeconds = 60.0;
// The monitor hands over its first sound up to about two seconds after a capture starts.
constexpr int firstSoundPatienceMs = 8000;
constexpr int toldWithinMs = 2000;
const QString firstSink = QStringLiteral("tinglan_first");
const QString secondSink = QStringLiteral("tinglan_second");
const QString firstDescription = QStringLiteral("TinglanFirst");
const QString secondDescription = QStringLiteral("TinglanSecond");

QString MonitorEntry(const QString &description) {
    return QStringLiteral("电脑播放的声音（%1）").arg(description);
}

// pactl's answer, or an empty string when it failed.
QString Pactl(const QStringList &arguments) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    return out.isEmpty() ? QStringLiteral("ok") : out;
}

// A null sink of the test's own, unloaded when it goes (unless unloaded before).
class NullSink {
public:
    NullSink(const QString &name, const QString &description) {
        m_module = Pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                          QStringLiteral("sink_name=") + name,
                          QStringLiteral("sink_properties=device.description=") + description});
    }
    ~NullSink() { unload(); }
    NullSink(const NullSink &) = delete;
    NullSink &operator=(const NullSink &) = delete;
    bool loaded() const { return !m_module.isEmpty(); }
    // Gone with its server: its number may be another module's on the next one.
    void forget() { m_module.clear(); }
    void unload() {
        if (!m_module.isEmpty())
            Pactl({QStringLiteral("unload-module"), std::exchange(m_module, QString())});
    }

private:
    QString m_module;
};

// A tone played into one sink until destroyed.
class Tone {
public:
    Tone(const QString &sink, double hz) {
        const QString path = m_dir.filePath(QStringLiteral("tone.wav"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(PulseSource::ToneWav(playRate, playSeconds, hz));
        file.close();
        m_player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink,
                                                  QStringLiteral("--latency-msec=200"), path});
    }
    ~Tone() {
        m_player.kill();
        m_player.waitForFinished();
    }
    Tone(const Tone &) = delete;
    Tone &operator=(const Tone &) = delete;
    bool started() { return m_player.waitForStarted(); }

private:
    QTemporaryDir m_dir;
    QProcess m_player;
};

// The tone of each tenth of a second of mono 16-bit sound, from its crossings of zero: 0 for
// silence.
std::vector<double> TonesByTenths(const QByteArray &data, int rate) {
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype count = data.size() / 2;
    const qsizetype tenth = rate / 10;
    std::vector<double> tones;
    for (qsizetype start = 0; start + tenth <= count; start += tenth) {
        int crossings = 0;
        int loudest = 0;
        for (qsizetype i = start + 1; i < start + tenth; ++i) {
            loudest = std::max(loudest, std::abs(int(samples[i])));
            if ((samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        tones.push_back(loudest < 1000 ? 0.0 : crossings * 10.0 / 2.0);
    }
    return tones;
}

// Within a tenth: PipeWire's graph may play a sink's sound at a rate of its own (44100 against
// 48000), and the two tones lie far enough apart for that.
bool IsTone(double measured, double hz) {
    return std::abs(measured - hz) <= hz * 0.1 + 10;
}

QStringList EntriesOf(const ComboBox &list) {
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.itemText(i);
    return entries;
}

QString Described(const std::vector<double> &tones) {
    QStringList parts;
    for (const double tone : tones)
        parts << QString::number(int(tone));
    return parts.join(u' ');
}

} // namespace

class TestDeviceChoicePulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listShowsTheDefaultAndBothMonitors();
    void takeFromEachMonitorHoldsItsTone_data();
    void takeFromEachMonitorHoldsItsTone();
    void unpluggedUnderATakeGoesOnFromTheNext();
    void mutedBeforeATakeIsToldOnce();
    void mutedUnderATakeIsToldOnce();
    void pluggedInAndOutWhileIdle();
    void chosenDeviceGoneByRecordRecordsNothing();
    void aServerStartedAgainIsReadAnew();

private:
    // Records about `seconds` from the list's entry `entry` and saves it; the take's sound.
    QByteArray recordFrom(const QString &entry, double seconds);
    WavFile saveTake();

    std::optional<NullSink> m_first;
    std::optional<NullSink> m_second;
    std::optional<Tone> m_firstTone;
    std::optional<Tone> m_secondTone;
    std::optional<QTemporaryDir> m_dir;
    std::optional<WindowDriver> m_driver;
    QString m_defaultSource;
};

void TestDeviceChoicePulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh)");
}

void TestDeviceChoicePulse::init() {
    m_defaultSource = Pactl({QStringLiteral("get-default-source")});
    m_first.emplace(firstSink, firstDescription);
    m_second.emplace(secondSink, secondDescription);
    QVERIFY(m_first->loaded() && m_second->loaded());
    m_firstTone.emplace(firstSink, firstHz);
    m_secondTone.emplace(secondSink, secondHz);
    QVERIFY(m_firstTone->started() && m_secondTone->started());
    m_dir.emplace();
    m_driver.emplace();
    // The server's notices of the new sinks may come after the window's first reading.
    const ComboBox &list = *m_driver->window().form().组合框4;
    QTRY_VERIFY_WITH_TIMEOUT(EntriesOf(list).contains(MonitorEntry(secondDescription)),
                             toldWithinMs);
}

void TestDeviceChoicePulse::cleanup() {
    m_driver.reset();
    m_firstTone.reset();
    m_secondTone.reset();
    m_first.reset();
    m_second.reset();
    m_dir.reset();
    if (!m_defaultSource.isEmpty())
        Pactl({QStringLiteral("set-default-source"), m_defaultSource});
}

QByteArray TestDeviceChoicePulse::recordFrom(const QString &entry, double seconds) {
    const Ui::MainWindow &ui = m_driver->window().form();
    PickWithMouse(ui.组合框4, entry);
    m_driver->Record();
    // The first sound of a monitor comes late: the take's length counts from there.
    if (!WaitForPosition(m_driver->recorder(), 2 * takeRate / 10, firstSoundPatienceMs))
        return {};
    QTest::qWait(int(seconds * 1000));
    m_driver->Stop();
    return saveTake().data;
}

WavFile TestDeviceChoicePulse::saveTake() {
    const QString path = m_dir->filePath(QStringLiteral("take.wav"));
    QFile::remove(path);
    const auto outcome = m_driver->Save(path);
    if (!outcome.dialogShown || !outcome.errorText.isEmpty())
        return {};
    return ReadWav(path);
}

void TestDeviceChoicePulse::listShowsTheDefaultAndBothMonitors() {
    const ComboBox &list = *m_driver->window().form().组合框4;
    const QStringList entries = EntriesOf(list);
    QVERIFY2(entries.first().startsWith(QStringLiteral("系统默认（")), qPrintable(entries.first()));
    QVERIFY(entries.contains(MonitorEntry(firstDescription)));
    QVERIFY(entries.contains(MonitorEntry(secondDescription)));
    QCOMPARE(list.currentSelection(), 0);
    // The default entry names the server's default source as the server describes it.
    Pactl({QStringLiteral("set-default-source"), secondSink + QStringLiteral(".monitor")});
    QTRY_VERIFY_WITH_TIMEOUT(list.itemText(0).contains(secondDescription), toldWithinMs);
    QCOMPARE(list.currentSelection(), 0);
}

void TestDeviceChoicePulse::takeFromEachMonitorHoldsItsTone_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<double>("hz");
    QTest::newRow("first") << firstDescription << firstHz;
    QTest::newRow("second") << secondDescription << secondHz;
}

void TestDeviceChoicePulse::takeFromEachMonitorHoldsItsTone() {
    QFETCH(QString, description);
    QFETCH(double, hz);
    const QByteArray sound = recordFrom(MonitorEntry(description), 1.0);
    const std::vector<double> tones = TonesByTenths(sound, takeRate);
    QVERIFY2(tones.size() >= 8, qPrintable(Described(tones)));
    // The first tenth may hold the monitor's first, silent, frames.
    for (std::size_t i = 1; i < tones.size(); ++i)
        QVERIFY2(IsTone(tones[i], hz), qPrintable(Described(tones)));
}

// The first sink goes under the take: the server moves the take to another source, the second
// sink's monitor made the default (PulseAudio) or the run's own sink's (PipeWire's session manager
// goes by its own choice), both of which play the second tone. The window tells at once and the
// take goes on: the first tone unbroken up to the unplug, then the second's.
void TestDeviceChoicePulse::unpluggedUnderATakeGoesOnFromTheNext() {
    Pactl({QStringLiteral("set-default-source"), secondSink + QStringLiteral(".monitor")});
    Tone alsoOnTheRunsSink(QStringLiteral("null"), secondHz);
    QVERIFY(alsoOnTheRunsSink.started());
    const Ui::MainWindow &ui = m_driver->window().form();
    PickWithMouse(ui.组合框4, MonitorEntry(firstDescription));
    BoxAnswerer boxes;
    m_driver->Record();
    QVERIFY(WaitForPosition(m_driver->recorder(), 2 * takeRate / 10, firstSoundPatienceMs));
    QTest::qWait(1000);
    QElapsedTimer unplugged;
    unplugged.start();
    m_first->unload();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), toldWithinMs);
    QVERIFY2(unplugged.elapsed() <= toldWithinMs, qPrintable(QString::number(unplugged.elapsed())));
    const QString now = ui.组合框4->currentText();
    QVERIFY2(now == MonitorEntry(secondDescription) ||
                 now.startsWith(QStringLiteral("电脑播放的声音（")),
             qPrintable(now));
    QVERIFY(now != MonitorEntry(firstDescription));
    QCOMPARE(boxes.boxes.first(),
             QStringLiteral("录音设备“%1”已经断开，现在录的是“%2”。录音没有中断。")
                 .arg(MonitorEntry(firstDescription), now));
    QVERIFY(m_driver->recorder().isCapturing());
    QTest::qWait(1000);
    m_driver->Stop();
    QCOMPARE(boxes.boxes.size(), 1);
    const std::vector<double> tones = TonesByTenths(saveTake().data, takeRate);
    // The first tone, then the second, nothing silent between: the first tenth alone may hold
    // the monitor's first, silent, frames. The second tone is told from the first only: on
    // PipeWire the run's own sink plays it at a pitch of the graph's (measured 835 to 920 Hz).
    std::size_t i = 1;
    while (i < tones.size() && IsTone(tones[i], firstHz))
        ++i;
    QVERIFY2(i >= 8, qPrintable(Described(tones)));
    const std::size_t secondFrom = i;
    while (i < tones.size() && tones[i] > 0 && !IsTone(tones[i], firstHz))
        ++i;
    QVERIFY2(i == tones.size() && tones.size() - secondFrom >= 5, qPrintable(Described(tones)));
}

void TestDeviceChoicePulse::mutedBeforeATakeIsToldOnce() {
    const QString monitor = firstSink + QStringLiteral(".monitor");
    QVERIFY(!Pactl({QStringLiteral("set-source-mute"), monitor, QStringLiteral("1")}).isEmpty());
    const Ui::MainWindow &ui = m_driver->window().form();
    PickWithMouse(ui.组合框4, MonitorEntry(firstDescription));
    const ClickOutcome outcome = ClickAndAnswer(ui.录音按钮);
    QCOMPARE(outcome.boxes, QStringList{QStringLiteral("录音设备“%1”已静音，录下来的将没有声音。")
                                            .arg(MonitorEntry(firstDescription))});
    BoxAnswerer more;
    QTest::qWait(1500);
    QVERIFY(m_driver->recorder().isCapturing());
    QCOMPARE(more.boxes, QStringList{});
    m_driver->Stop();
}

void TestDeviceChoicePulse::mutedUnderATakeIsToldOnce() {
    const QString monitor = firstSink + QStringLiteral(".monitor");
    const Ui::MainWindow &ui = m_driver->window().form();
    PickWithMouse(ui.组合框4, MonitorEntry(firstDescription));
    BoxAnswerer boxes;
    m_driver->Record();
    QVERIFY(WaitForPosition(m_driver->recorder(), 2 * takeRate / 10, firstSoundPatienceMs));
    QCOMPARE(boxes.boxes, QStringList{});
    QVERIFY(!Pactl({QStringLiteral("set-source-mute"), monitor, QStringLiteral("1")}).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), toldWithinMs);
    // A change of the volume of the muted device tells nothing more.
    Pactl({QStringLiteral("set-source-volume"), monitor, QStringLiteral("50%")});
    QTest::qWait(1500);
    QCOMPARE(boxes.boxes, QStringList{QStringLiteral("录音设备“%1”已静音，录下来的将没有声音。")
                                          .arg(MonitorEntry(firstDescription))});
    QVERIFY(m_driver->recorder().isCapturing());
    m_driver->Stop();
}

void TestDeviceChoicePulse::pluggedInAndOutWhileIdle() {
    const ComboBox &list = *m_driver->window().form().组合框4;
    const QString third = QStringLiteral("TinglanThird");
    std::optional<NullSink> sink(std::in_place, QStringLiteral("tinglan_third"), third);
    QVERIFY(sink->loaded());
    QTRY_VERIFY_WITH_TIMEOUT(EntriesOf(list).contains(MonitorEntry(third)), toldWithinMs);
    sink.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!EntriesOf(list).contains(MonitorEntry(third)), toldWithinMs);
    QVERIFY(list.isEnabled());
}

// The device chosen goes between takes: 录音 tells so and records nothing from another device.
void TestDeviceChoicePulse::chosenDeviceGoneByRecordRecordsNothing() {
    const Ui::MainWindow &ui = m_driver->window().form();
    PickWithMouse(ui.组合框4, MonitorEntry(firstDescription));
    m_first->unload();
    QTRY_VERIFY_WITH_TIMEOUT(ui.组合框4->currentText().endsWith(QStringLiteral("（已断开）")),
                             toldWithinMs);
    const ClickOutcome outcome = ClickAndAnswer(ui.录音按钮);
    QCOMPARE(
        outcome.boxes,
        QStringList{QStringLiteral("录音设备“%1”已经断开，没有开始录音。请插上它，或在“录音设备”"
                                   "里另选一个。")
                        .arg(MonitorEntry(firstDescription))});
    QVERIFY(!m_driver->recorder().holdsTake());
    QVERIFY(!m_driver->recorder().isCapturing());
}

// The server goes while the window is idle and a new one comes in its place: the list forgets the
// old server's devices, and 录音 reads the new one's and records from it.
void TestDeviceChoicePulse::aServerStartedAgainIsReadAnew() {
    const Ui::MainWindow &ui = m_driver->window().form();
    m_firstTone.reset();
    m_secondTone.reset();
    QVERIFY(PulseSource::ControlServer("kill"));
    m_first->forget();
    m_second->forget();
    QTRY_VERIFY_WITH_TIMEOUT(!EntriesOf(*ui.组合框4).contains(MonitorEntry(firstDescription)),
                             toldWithinMs);
    QVERIFY(PulseSource::ControlServer("start"));
    const ClickOutcome outcome = ClickAndAnswer(ui.录音按钮);
    QCOMPARE(outcome.boxes, QStringList{});
    QVERIFY(m_driver->recorder().isCapturing());
    QVERIFY(WaitForPosition(m_driver->recorder(), 2 * takeRate / 10, firstSoundPatienceMs));
    const QStringList entries = EntriesOf(*ui.组合框4);
    QVERIFY2(entries.first().startsWith(QStringLiteral("系统默认（")),
             qPrintable(entries.join(u'|')));
    QVERIFY2(!entries.contains(MonitorEntry(firstDescription)), qPrintable(entries.join(u'|')));
    m_driver->Stop();
}

QTEST_MAIN(TestDeviceChoicePulse)
#include "tst_device_choice_pulse.moc"
