// Listening to the take held before it is saved: 试听 plays it from the bar's position and says
// 停止试听 while it plays; the bar under the chart shows what is heard and seeks, with the
// position and the length beside it. Playing ends at the take's end (the bar goes back to the
// start), at 停止试听, or before a new take or a continued one. A take with no sound has nothing
// to play. The player reads the take on a thread of its own; the window only looks at where it is
// now, twenty times a second while it plays, and the chart shows the sound heard there, as it
// shows the tap's while a take records.
#include "app/main_window.h"
#include "platform/forms/line_chart.h"
#include "platform/forms/message_box.h"

#include <QProxyStyle>
#include <QSlider>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
constexpr int listenTickMs = 50;
constexpr int stepMs = 5000; // Left and Right
const QString listenText = QStringLiteral("试听");
const QString stopListeningText = QStringLiteral("停止试听");
const QString cannotListenTitle = QStringLiteral("无法试听");
const QString noOutputText = QStringLiteral("无法试听：没有可用的放音设备。");
const QString outputRefusedText = QStringLiteral("无法试听：放音设备不支持录音的格式。");
const QString outputGoneText = QStringLiteral("试听已停止：放音设备已断开。录音没有受影响。");
const QString readShortText =
    QStringLiteral("试听已停止：录音的文件读不下去了，只放到了能读的地方。");
const QString listeningStoppedTitle = QStringLiteral("试听已停止");

// A click on the bar puts it where the click is, as a seek bar does, not a page further.
class SeekBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returned) const override {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// "mm:ss", or "h:mm:ss" when the length is an hour or more.
QString TimeText(qint64 ms, bool hours) {
    const qint64 seconds = ms / 1000;
    if (hours)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

QString PositionText(qint64 positionMs, qint64 lengthMs) {
    const bool hours = lengthMs >= 3600 * 1000;
    return TimeText(positionMs, hours) + QStringLiteral(" / ") + TimeText(lengthMs, hours);
}

void MainWindow::listeningSetUp() {
    QSlider &bar = *ui.位置滑块;
    // The bar owns its style; the style's own, under it, is named after its kind, which is no
    // control of the window's.
    auto *style = new SeekBarStyle(bar.style()->name());
    style->setParent(&bar);
    if (QStyle *base = style->baseStyle())
        base->setObjectName(QString());
    bar.setStyle(style);
    bar.setSingleStep(stepMs);
    bar.setPageStep(stepMs);
    bar.setFocusPolicy(Qt::StrongFocus);
    m_listenTick.setInterval(listenTickMs);
}

qint64 MainWindow::takeLengthMs() {
    WaveRecord &recorder = *ui.录音控件;
    const int rate = recorder.takeByteRate();
    return rate > 0 ? recorder.takeBytes() * 1000 / rate : 0;
}

// The bar spans the take as it stands now, and shows where playing is or would begin.
void MainWindow::showListening() {
    const qint64 length = takeLengthMs();
    QSlider &bar = *ui.位置滑块;
    m_showingPosition = true;
    bar.setRange(0, int(std::min<qint64>(length, std::numeric_limits<int>::max())));
    if (m_player.IsPlaying() && !bar.isSliderDown())
        bar.setValue(int(m_player.Position() * 1000 / std::max<std::uint32_t>(m_listeningRate, 1)));
    m_showingPosition = false;
    ui.位置标签->setText(PositionText(bar.value(), length));
    // A new text takes the button's keys with it: they are given back.
    const QKeySequence keys = ui.试听按钮->shortcut();
    ui.试听按钮->setText(m_player.IsPlaying() ? stopListeningText : listenText);
    ui.试听按钮->setShortcut(keys);
    ui.试听按钮->setToolTip(QStringLiteral("%1 (%2)").arg(
        ui.试听按钮->text(), ui.试听按钮->shortcut().toString(QKeySequence::NativeText)));
}

void MainWindow::listenHandler() {
    if (m_player.IsPlaying()) {
        stopListening();
        return;
    }
    WaveRecord &recorder = *ui.录音控件;
    if (!recorder.holdsTake() || recorder.isCapturing())
        return;
    CTakeSound sound = recorder.takeSound();
    if (sound.Bytes() == 0)
        return;
    m_listeningRate = sound.Format().nSamplesPerSec;
    std::uint64_t from = std::uint64_t(ui.位置滑块->value()) * m_listeningRate / 1000;
    if (from >= sound.Frames())
        from = 0;
    const MMRESULT played = m_player.Play(std::move(sound), from);
    if (played != MMSYSERR_NOERROR) {
        MessageBox(played == WAVERR_BADFORMAT ? outputRefusedText : noOutputText,
                   MessageOkErrorIcon, cannotListenTitle);
        return;
    }
    m_listenTick.start();
    showListening();
}

void MainWindow::stopListening() {
    if (!m_player.IsPlaying() && !m_listenTick.isActive())
        return;
    m_player.Stop();
    m_listenTick.stop();
    showListening();
}

// While it plays: the bar follows what is heard; once playing has ended by itself, the bar goes
// back to the start, and an end that was not the take's is told.
void MainWindow::listenTick() {
    if (m_player.IsPlaying()) {
        showListening();
        showHeardSound();
        return;
    }
    m_listenTick.stop();
    const CTakePlayer::End end = m_player.Ended();
    m_player.Stop();
    m_showingPosition = true;
    ui.位置滑块->setValue(0);
    m_showingPosition = false;
    showListening();
    if (end == CTakePlayer::End::DeviceGone)
        MessageBox(outputGoneText, MessageOkErrorIcon, listeningStoppedTitle);
    else if (end == CTakePlayer::End::ReadFailed)
        MessageBox(readShortText, MessageOkErrorIcon, listeningStoppedTitle);
}

// The chart, as the tap feeds it while recording: a point for each sample from the one heard now.
void MainWindow::showHeardSound() {
    LineChart &chart = *ui.曲线图控件1;
    const int points = chart.numberOfPoints();
    if (points <= 0)
        return;
    std::vector<std::int16_t> samples(std::size_t(points), 0);
    const std::size_t got = m_player.SamplesHeard(samples.data(), samples.size());
    for (int k = 0; k < points; ++k) {
        chart.setCurrentPoint(k);
        chart.setPointValue(std::size_t(k) < got ? double(samples[std::size_t(k)]) : 0.0);
    }
}

// The user moved the bar (a click, a drag let go, the keys): playing goes on from there.
void MainWindow::seekHandler() {
    if (m_showingPosition || ui.位置滑块->isSliderDown())
        return;
    if (m_player.IsPlaying())
        m_player.Seek(std::uint64_t(ui.位置滑块->value()) * m_listeningRate / 1000);
    ui.位置标签->setText(PositionText(ui.位置滑块->value(), takeLengthMs()));
}
