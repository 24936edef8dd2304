// The window nobody sees, under openbox, in real time: the test run's sound server plays a stereo
// source whose right channel counts frames into its null sink, whose monitor the recorder and the
// waveform's tap capture. Minimised, covered by another window, or on another workspace, the take
// goes on whole while the chart is left alone and the caption comes once a second; seen again,
// both show the take as it is now. A silent take recorded unseen is told of all the same.
#include "app/elapsed_time.h"
#include "platform/forms/line_chart.h"
#include "platform/forms/window_sight.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/private_display.h"
#include "tests/support/pulse_source.h"
#include "tests/support/window_driver.h"

#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {

constexpr int rate = 44100;
constexpr int stereoFrameBytes = 4;
constexpr int stereoByteRate = rate * stereoFrameBytes;
constexpr double playSeconds = 40.0; // outlasts every case here
constexpr int patienceMs = 10000;
constexpr int unseenMs = 3500;
// How far the caption may trail the recorder's count when it is brought up to date.
constexpr double captionLagSeconds = 0.1;

std::vector<double> ChartPoints(const LineChart &chart) {
    std::vector<double> points;
    for (int k = 0; k < chart.numberOfPoints(); ++k)
        points.push_back(chart.pointValue(k));
    return points;
}

bool Xdotool(const QStringList &arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Whether the window takes itself for seen, as its handlers do.
bool IsSeen(const QWidget &window) {
    const auto *sight = window.findChild<WindowSight *>();
    return sight != nullptr && sight->isSeen();
}

enum class Unseen { Minimised, Covered, OtherWorkspace };

} // namespace

class TestUnseenWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void unseenTakeGoesOnWhole_data();
    void unseenTakeGoesOnWhole();
    void aSilentTakeRecordedMinimisedIsToldOf();
};

void TestUnseenWindow::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's sound server (tests/run_suite.sh): nothing was recorded");
}

void TestUnseenWindow::unseenTakeGoesOnWhole_data() {
    QTest::addColumn<Unseen>("unseen");
    QTest::newRow("minimised") << Unseen::Minimised;
    QTest::newRow("covered by another window") << Unseen::Covered;
    QTest::newRow("on another workspace") << Unseen::OtherWorkspace;
}

void TestUnseenWindow::unseenTakeGoesOnWhole() {
    QFETCH(Unseen, unseen);
    QTemporaryDir dir;
    PulseSource::Playback playback(PulseSource::FrameCountingWav(rate, playSeconds));
    QVERIFY(playback.waitStarted());
    MainWindow window;
    const Ui::MainWindow &ui = window.form();
    StartAsTheProgramDoes(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(IsSeen(window));
    PickWithKeys(ui.组合框1, QStringLiteral("立体声双声道"));
    PickWithKeys(ui.组合框2, QStringLiteral("44100Hz"));
    Click(ui.录音按钮);
    QTRY_VERIFY_WITH_TIMEOUT(CaptionSeconds(window) >= 1.0, patienceMs);

    std::optional<QWidget> cover;
    switch (unseen) {
    case Unseen::Minimised:
        window.showMinimized();
        break;
    case Unseen::Covered:
        // The whole screen, above the window.
        cover.emplace(nullptr, Qt::Window | Qt::FramelessWindowHint);
        cover->setGeometry(window.screen()->geometry());
        cover->show();
        cover->raise();
        break;
    case Unseen::OtherWorkspace:
        QVERIFY(Xdotool({QStringLiteral("set_desktop"), QStringLiteral("1")}));
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!IsSeen(window), patienceMs);
    QTest::qWait(200); // the window's word that it is unseen, and the last strip it drew
    QCOMPARE(ui.时间时钟->period(), 1000);
    const std::vector<double> picture = ChartPoints(*ui.曲线图控件1);
    QSignalSpy captions(&window, &QWidget::windowTitleChanged);
    QTest::qWait(unseenMs);
    // Nothing drawn for nobody, and a caption for the taskbar once a second; the tap's stream goes
    // on beside the take's, its levels watching every sample.
    QVERIFY(ChartPoints(*ui.曲线图控件1) == picture);
    QVERIFY(ui.录音音波控件->isOpen());
    QCOMPARE(PulseSource::RunningCaptureStreamsOf(QCoreApplication::applicationPid()), 2);
    QVERIFY2(captions.count() >= unseenMs / 1000 && captions.count() <= unseenMs / 1000 + 1,
             qPrintable(QString::number(captions.count())));
    const double unseenCaption = CaptionSeconds(window);
    const double counted = double(ui.录音控件->takeBytes()) / stereoByteRate;
    QVERIFY2(counted - unseenCaption <= 1.1,
             qPrintable(QStringLiteral("caption %1 s, take %2 s").arg(unseenCaption).arg(counted)));

    switch (unseen) {
    case Unseen::Minimised:
        window.showNormal();
        window.activateWindow();
        break;
    case Unseen::Covered:
        cover.reset();
        break;
    case Unseen::OtherWorkspace:
        QVERIFY(Xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")}));
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(IsSeen(window), patienceMs);
    // The caption brought up to date as soon as it is seen, the next turn of the event loop;
    // the chart with the tap's first sound.
    QCoreApplication::processEvents();
    const double seenCaption = CaptionSeconds(window);
    const double countedNow = double(ui.录音控件->takeBytes()) / stereoByteRate;
    QVERIFY2(
        countedNow - seenCaption <= captionLagSeconds,
        qPrintable(QStringLiteral("caption %1 s, take %2 s").arg(seenCaption).arg(countedNow)));
    QVERIFY(ui.录音音波控件->isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(ChartPoints(*ui.曲线图控件1) != picture, patienceMs);
    QCOMPARE(ui.时间时钟->period(), 100);

    // Every frame the server gave is in the take, the unseen seconds too.
    Click(ui.停止按钮);
    const QString path = dir.filePath(QStringLiteral("unseen.wav"));
    SaveThroughDialog(window, path);
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY(double(wav.data.size()) / stereoByteRate >= 1.0 + unseenMs / 1000.0);
    const auto *frames = reinterpret_cast<const std::int16_t *>(wav.data.constData());
    QCOMPARE(PulseSource::CountBreaks(frames, std::size_t(wav.data.size() / stereoFrameBytes),
                                      playback.witnessed()),
             0);
}

// Nothing comes in while the window is minimised from the take's start: the word on silence
// comes all the same, once, ten seconds of the take's sound in, and the take goes on.
void TestUnseenWindow::aSilentTakeRecordedMinimisedIsToldOf() {
    MainWindow window;
    const Ui::MainWindow &ui = window.form();
    StartAsTheProgramDoes(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    BoxAnswerer answerer;
    Click(ui.录音按钮);
    QTRY_VERIFY_WITH_TIMEOUT(ui.录音控件->isCapturing(), patienceMs);
    window.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!IsSeen(window), patienceMs);
    const QString silentStart =
        QStringLiteral("已经录了 10 秒，但是没有声音。请检查麦克风是否插好、是否静音。");
    QTRY_VERIFY_WITH_TIMEOUT(answerer.boxes.contains(silentStart), 3 * patienceMs);
    QVERIFY(ui.录音控件->isCapturing());
    QTest::qWait(1500);
    QCOMPARE(answerer.boxes.count(silentStart), 1);
    window.showNormal();
    Click(ui.停止按钮);
}

int main(int argc, char *argv[]) {
    return OnAPrivateDisplay(QStringLiteral("openbox"), [&] {
        QApplication application(argc, argv);
        TestUnseenWindow test;
        return QTest::qExec(&test, argc, argv);
    });
}
#include "tst_unseen_window.moc"
