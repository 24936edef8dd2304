// The recording commands through the real window in real time: the test run's PulseAudio null
// sink plays a stereo source whose left channel is a tone and whose right channel counts frames;
// its monitor is the default capture device of the recorder and of the waveform tap.
#include "platform/forms/line_chart.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/file_checks.h"
#include "tests/support/pulse_source.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <optional>

namespace {

constexpr int rate = 44100;
constexpr int stereoFrameBytes = 4;
constexpr int stereoByteRate = rate * stereoFrameBytes;
constexpr int monoByteRate = 8000 * 2;
constexpr double toneHz = 440.0;
constexpr double toneAmplitude = 16383.0;
constexpr double playSeconds = 40.0; // outlasts every test here
// The monitor hands over its first sound up to about two seconds after a capture starts.
constexpr int firstSoundPatienceMs = 8000;
constexpr double lengthTolerance = 0.05;
// How far the caption may trail the recorder's count: a tick's period and a little.
constexpr double captionLagSeconds = 0.25;

// Waits, the window's events running, until the caption shows at least `seconds`; every elapsed
// time seen on the way, the one shown on entry included, must be no smaller than the one before.
void WaitForCaption(const MainWindow &window, double seconds) {
    QElapsedTimer waited;
    waited.start();
    double last = -1;
    for (;;) {
        const double shown = CaptionSeconds(window);
        if (!std::isnan(shown)) {
            QVERIFY2(shown >= last, qPrintable(window.windowTitle()));
            last = shown;
            if (shown >= seconds)
                return;
        }
        QVERIFY2(!waited.hasExpired(firstSoundPatienceMs + int(seconds * 1000)),
                 qPrintable(QStringLiteral("caption stuck at ") + window.windowTitle()));
        QTest::qWait(20);
    }
}

// Clicks 录音 and lets the window run until the caption shows `seconds`.
void RecordFor(MainWindow &window, double seconds) {
    Click(window.form().录音按钮);
    WaitForCaption(window, seconds);
}

// The caption against the recorder's own count, read at once after it.
void CheckCaptionFollowsTheCount(MainWindow &window, int byteRate) {
    const double shown = CaptionSeconds(window);
    const qint64 position = window.form().录音控件->bytePosition();
    const double counted = double(position) / byteRate;
    QVERIFY2(shown <= counted + 0.01 && counted - shown <= captionLagSeconds,
             qPrintable(QStringLiteral("caption %1 s, recorder %2 s").arg(shown).arg(counted)));
}

// Lets the window run until the caption has been brought up to date once more: a take's first
// caption comes with its first sound.
void WaitForTick(MainWindow &window) {
    QSignalSpy captions(&window, &QWidget::windowTitleChanged);
    QVERIFY(captions.wait(firstSoundPatienceMs));
}

std::vector<double> ChartPoints(const LineChart &chart) {
    std::vector<double> points;
    for (int k = 0; k < chart.numberOfPoints(); ++k)
        points.push_back(chart.pointValue(k));
    return points;
}

WavFile SavedWav(MainWindow &window, const QString &path) {
    SaveThroughDialog(window, path);
    return ReadWav(path);
}

void CheckFormat(const WavFile &wav, int channels, int samplesPerSec) {
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.formatTag), 1);
    QCOMPARE(int(wav.channels), channels);
    QCOMPARE(int(wav.samplesPerSec), samplesPerSec);
    QCOMPARE(int(wav.bitsPerSample), 16);
    QCOMPARE(int(wav.blockAlign), channels * 2);
    QCOMPARE(int(wav.avgBytesPerSec), samplesPerSec * channels * 2);
}

// The saved length against a length recorded, in seconds.
void CheckLength(const WavFile &wav, double recordedSeconds) {
    const double saved = double(wav.data.size()) / wav.avgBytesPerSec;
    QVERIFY2(
        std::abs(saved - recordedSeconds) <= recordedSeconds * lengthTolerance,
        qPrintable(QStringLiteral("saved %1 s, recorded %2 s").arg(saved).arg(recordedSeconds)));
}

// The caption shows the saved file's length, to the hundredth.
void CheckCaptionIsTheTake(double shownSeconds, const WavFile &wav) {
    const double saved = double(wav.data.size()) / wav.avgBytesPerSec;
    QVERIFY2(ShowsToTheHundredth(shownSeconds, saved),
             qPrintable(QStringLiteral("caption %1 s, saved %2 s").arg(shownSeconds).arg(saved)));
}

int BreaksIn(const WavFile &wav, const QByteArray &witnessed) {
    const auto *frames = reinterpret_cast<const std::int16_t *>(wav.data.constData());
    return PulseSource::CountBreaks(frames, std::size_t(wav.data.size() / stereoFrameBytes),
                                    witnessed);
}

// The left channel of interleaved stereo: the tone at its amplitude, by its peak and its zero
// crossings.
void CheckTone(const QByteArray &data) {
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype frames = data.size() / stereoFrameBytes;
    QVERIFY(frames > rate / 2);
    int peak = 0;
    qsizetype crossings = 0;
    for (qsizetype n = 0; n < frames; ++n) {
        peak = std::max(peak, std::abs(int(samples[2 * n])));
        if (n > 0 && (samples[2 * n - 2] < 0) != (samples[2 * n] < 0))
            ++crossings;
    }
    QVERIFY2(std::abs(peak - toneAmplitude) <= toneAmplitude * 0.02,
             qPrintable(QString::number(peak)));
    const double hz = crossings / 2.0 / (double(frames) / rate);
    // The pause cuts one wave short: a few crossings either way.
    QVERIFY2(std::abs(hz - toneHz) <= toneHz * 0.02, qPrintable(QString::number(hz)));
}

// Counts the paint events a widget is sent.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

bool ChartIsSilent(const LineChart &chart) {
    for (int k = 0; k < chart.numberOfPoints(); ++k) {
        if (chart.pointValue(k) != 0)
            return false;
    }
    return true;
}

} // namespace

class TestRecordingCommandsPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aTypicalRecording();
    void escWhileRecordingAsksFirst();
    void recordDuringARecordingStartsAfresh();
    void listeningToTheTakeHeld();
    void listeningWithTheOutputGone();
    void formatChosenBetweenTakes();
    void saveDuringARecording();
    void noRunningCaptureStreamWhileIdle();
    void oneWakeUpForEachNewSound();
    void captionCountsWhenTheTapFallsSilent();

private:
    std::optional<PulseSource::Playback> m_playback;
    std::optional<QTemporaryDir> m_dir;
    std::optional<MainWindow> m_window;
};

void TestRecordingCommandsPulse::initTestCase() {
    if (!PulseSource::Available())
        QSKIP("needs the test run's PulseAudio daemon (tests/run_suite.sh)");
}

void TestRecordingCommandsPulse::init() {
    m_dir.emplace();
    // Playing before the capture starts, so that no frame of it is cut off.
    m_playback.emplace(PulseSource::FrameCountingWav(rate, playSeconds, toneHz));
    QVERIFY(m_playback->waitStarted());
    m_window.emplace();
    StartAsTheProgramDoes(*m_window);
}

void TestRecordingCommandsPulse::cleanup() {
    m_window.reset();
    m_playback.reset();
    m_dir.reset();
}

void TestRecordingCommandsPulse::aTypicalRecording() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    QVERIFY(!ui.录音音波控件->isOpen());

    PickWithMouse(ui.组合框1, QStringLiteral("立体声双声道"));
    PickWithKeys(ui.组合框2, QStringLiteral("44100Hz"));
    PickWithMouse(ui.组合框3, QStringLiteral("16位"));
    QCOMPARE(ui.组合框1->currentText(), "立体声双声道");
    QCOMPARE(ui.组合框2->currentText(), "44100Hz");
    QCOMPARE(ui.组合框3->currentText(), "16位");

    Click(ui.录音按钮);
    QCOMPARE(window.windowTitle(), programName); // until the first tick
    QVERIFY(ui.录音音波控件->isOpen());
    WaitForCaption(window, 2.0);
    CheckCaptionFollowsTheCount(window, stereoByteRate);

    Click(ui.暂停按钮);
    const QString paused = window.windowTitle();
    const std::vector<double> pausedPicture = ChartPoints(*ui.曲线图控件1);
    QTest::qWait(700);
    QCOMPARE(window.windowTitle(), paused);

    Click(ui.继续按钮);
    const double pausedSeconds = CaptionSeconds(window);
    // The waveform moves again: the tap, held while paused, takes sound once more.
    QTRY_VERIFY(ChartPoints(*ui.曲线图控件1) != pausedPicture);
    WaitForCaption(window, pausedSeconds + 2.0);
    CheckCaptionFollowsTheCount(window, stereoByteRate);

    const qint64 counted = ui.录音控件->bytePosition();
    Click(ui.停止按钮);
    const QString stopped = window.windowTitle();
    const double stoppedSeconds = CaptionSeconds(window);
    QVERIFY(!ui.录音音波控件->isOpen());
    QTest::qWait(300);
    QCOMPARE(window.windowTitle(), stopped);

    const QString chinese = m_dir->filePath(QStringLiteral("第一次录音.wav"));
    SaveThroughDialog(window, chinese);
    // Saved twice, to a name typed without its extension: the same recording again.
    SaveThroughDialog(window, m_dir->filePath(QStringLiteral("take")));
    QCOMPARE(window.windowTitle(), stopped);

    const WavFile wav = ReadWav(chinese);
    CheckFormat(wav, 2, rate);
    QCOMPARE(ReadWav(m_dir->filePath(QStringLiteral("take.wav"))).data, wav.data);

    CheckCaptionIsTheTake(stoppedSeconds, wav);         // as the caption last showed it
    CheckLength(wav, double(counted) / stereoByteRate); // as the recorder counted it
    QVERIFY(wav.data.size() >= counted);
    // One break in the count, where the pause was; none elsewhere.
    const PulseSource::PauseBreaks breaks = PulseSource::CountPauseBreaks(
        reinterpret_cast<const std::int16_t *>(wav.data.constData()),
        std::size_t(wav.data.size() / stereoFrameBytes), rate, m_playback->witnessed());
    QCOMPARE(breaks.pauses, 1);
    QCOMPARE(breaks.others, 0);
    CheckTone(wav.data);
}

// An earlier take was saved; Esc during the next one asks first. 取消 leaves it recording as it
// was, the waveform moving and the caption counting; 不保存 then closes the window, and leaves the
// saved file as it was, nothing else beside it, and no journal of the take for the next start.
void TestRecordingCommandsPulse::escWhileRecordingAsksFirst() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    const QString earlier = m_dir->filePath(QStringLiteral("先前的录音.wav"));
    RecordFor(window, 0.3);
    Click(ui.停止按钮);
    SaveThroughDialog(window, earlier);
    const QByteArray saved = ReadAll(earlier);
    QVERIFY(saved.size() > 44);

    Click(ui.录音按钮);
    WaitForTick(window); // the caption shows the new take from its first sound on
    WaitForCaption(window, 0.3);
    const CTakeJournal &journal = ui.录音控件->capture().Journal();
    QTRY_VERIFY_WITH_TIMEOUT(!journal.FilePath().empty(), firstSoundPatienceMs);
    const QString journalPath = QString::fromStdString(journal.FilePath());
    QSignalSpy closeQuery(&window, &MainWindow::closeQuery);
    std::shared_ptr<CloseQuestion> question =
        AnswerNextCloseQuestion(QStringLiteral("取消"), &window);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(question->asked);
    QCOMPARE(question->text, closeQuestionText);
    QCOMPARE(question->defaultButton, QStringLiteral("保存"));
    QCOMPARE(question->buttons, (QStringList{"保存", "不保存", "取消"}));
    QCOMPARE(closeQuery.count(), 1);
    QVERIFY(window.isVisible());
    QVERIFY(ui.录音控件->isCapturing());
    QVERIFY(ui.录音音波控件->isOpen());
    QCOMPARE(ui.时间时钟->period(), 100);
    const std::vector<double> picture = ChartPoints(*ui.曲线图控件1);
    WaitForCaption(window, CaptionSeconds(window) + 0.5);
    QVERIFY(ChartPoints(*ui.曲线图控件1) != picture);

    question = AnswerNextCloseQuestion(QStringLiteral("不保存"), &window);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(question->asked);
    QVERIFY(!window.isVisible());
    QCOMPARE(closeQuery.count(), 2);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!ui.录音音波控件->isOpen());
    m_window.reset(); // the recorder goes with the window, as when the program ends
    QVERIFY2(!QFileInfo::exists(journalPath), qPrintable(journalPath));

    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("先前的录音.wav")});
    QCOMPARE(ReadAll(earlier), saved);
}

// The earlier take is dropped once the user lets it go (不保存 to the question each click with
// sound to lose asks), the caption starts again from 0, and clicks in quick succession neither
// restart nor hold up the caption: the time timer brings it up to date while the tap, opened anew
// with each take, has no sound yet, and the tap's sound does once it has.
void TestRecordingCommandsPulse::recordDuringARecordingStartsAfresh() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    RecordFor(window, 1.5);

    QSignalSpy ticks(ui.时间时钟, &Timer::tick);
    QSignalSpy sounds(ui.录音音波控件, &WaveInForm::newSound);
    constexpr int clicks = 8;
    constexpr int betweenClicksMs = 40; // well inside the time timer's period
    int asked = 0;
    for (int i = 0; i < clicks; ++i) {
        // A take begun a moment ago may have no sound yet, and then nothing is asked.
        std::shared_ptr<CloseQuestion> question =
            AnswerNextCloseQuestion(QStringLiteral("不保存"), &window);
        Click(ui.录音按钮);
        asked += question->asked;
        question.reset();
        QTest::qWait(betweenClicksMs);
    }
    QVERIFY(asked >= 1);
    QVERIFY2(
        ticks.count() + sounds.count() >= 2,
        qPrintable(QStringLiteral("%1 ticks, %2 sounds").arg(ticks.count()).arg(sounds.count())));
    QCOMPARE(ui.时间时钟->period(), 100);
    WaitForTick(window);
    QVERIFY2(CaptionSeconds(window) <= 0.3, qPrintable(window.windowTitle()));

    WaitForCaption(window, 1.0);
    // Against the recorder's count: over so short a take, the caption's lag of up to a tick
    // would be more than the tolerance.
    const qint64 counted = ui.录音控件->bytePosition();
    Click(ui.停止按钮);
    const WavFile wav = SavedWav(window, m_dir->filePath(QStringLiteral("afresh.wav")));
    CheckFormat(wav, 1, 8000);
    CheckLength(wav, double(counted) / monoByteRate);
}

// A stopped take plays through 试听 from the bar's position to its end, by itself, and the bar
// goes back to the start; the keys move the bar and the time beside it; 录音 stops playing first;
// a save after playing is the same file as one before it.
void TestRecordingCommandsPulse::listeningToTheTakeHeld() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    QVERIFY(!ui.试听按钮->isEnabled()); // no take
    QVERIFY(!ui.位置滑块->isEnabled());
    RecordFor(window, 2.2);
    QVERIFY(!ui.试听按钮->isEnabled()); // recording
    Click(ui.停止按钮);
    QVERIFY(ui.试听按钮->isEnabled());
    QVERIFY(ui.位置滑块->isEnabled());
    QCOMPARE(ui.位置标签->text(), QStringLiteral("00:00 / 00:02"));
    QCOMPARE(ui.试听按钮->toolTip(), QStringLiteral("试听 (Ctrl+L)"));
    const QString before = m_dir->filePath(QStringLiteral("before.wav"));
    SaveThroughDialog(window, before);

    // The keys: End, Home, and Right five seconds on (the end at most).
    QApplication::setActiveWindow(&window);
    ui.位置滑块->setFocus();
    QTRY_VERIFY(ui.位置滑块->hasFocus());
    QTest::keyClick(ui.位置滑块, Qt::Key_End);
    QCOMPARE(ui.位置标签->text(), QStringLiteral("00:02 / 00:02"));
    QTest::keyClick(ui.位置滑块, Qt::Key_Home);
    QCOMPARE(ui.位置标签->text(), QStringLiteral("00:00 / 00:02"));
    QCOMPARE(ui.位置滑块->value(), 0);

    const std::vector<double> stoppedPicture = ChartPoints(*ui.曲线图控件1);
    Click(ui.试听按钮);
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("停止试听"));
    QCOMPARE(ui.试听按钮->toolTip(), QStringLiteral("停止试听 (Ctrl+L)"));
    int furthest = 0;
    int changes = 0; // the chart moves with what is heard
    std::vector<double> last = stoppedPicture;
    QElapsedTimer waited;
    waited.start();
    while (ui.试听按钮->text() != QStringLiteral("试听") && !waited.hasExpired(10000)) {
        furthest = std::max(furthest, ui.位置滑块->value());
        std::vector<double> picture = ChartPoints(*ui.曲线图控件1);
        if (picture != last) {
            ++changes;
            last = std::move(picture);
        }
        QTest::qWait(20);
    }
    QVERIFY2(changes >= 10, qPrintable(QString::number(changes)));
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("试听"));
    QVERIFY2(furthest >= 1500, qPrintable(QString::number(furthest))); // the bar followed it
    QVERIFY2(waited.elapsed() >= 1800, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(ui.位置滑块->value(), 0);
    QCOMPARE(ui.位置标签->text(), QStringLiteral("00:00 / 00:02"));

    const QString after = m_dir->filePath(QStringLiteral("after.wav"));
    SaveThroughDialog(window, after);
    QCOMPARE(ReadAll(after), ReadAll(before));

    // Playing, then 录音: playing stops, and the new take records.
    Click(ui.试听按钮);
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("停止试听"));
    Click(ui.录音按钮);
    QVERIFY(ui.录音控件->isCapturing());
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("试听"));
    QVERIFY(!ui.试听按钮->isEnabled());
    Click(ui.停止按钮);
}

// The server killed while the take plays: the window says so, 试听 comes back, and the take is
// untouched; 试听 again, with no server to play on, says there is no output device and changes
// nothing else. The take still saves whole.
void TestRecordingCommandsPulse::listeningWithTheOutputGone() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    RecordFor(window, 2.2);
    Click(ui.停止按钮);
    const qint64 held = ui.录音控件->takeBytes();
    const QString before = m_dir->filePath(QStringLiteral("before.wav"));
    SaveThroughDialog(window, before);
    Click(ui.试听按钮);
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("停止试听"));
    const struct Restart {
        ~Restart() { PulseSource::ControlServer("start"); }
    } restart;
    {
        BoxAnswerer answerer;
        QTest::qWait(300);
        QVERIFY(PulseSource::ControlServer("kill"));
        QTRY_COMPARE_WITH_TIMEOUT(
            answerer.boxes,
            QStringList{QStringLiteral("试听已停止：放音设备已断开。录音没有受影响。")}, 10000);
    }
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("试听"));
    QVERIFY(ui.试听按钮->isEnabled());
    QVERIFY(ui.保存按钮->isEnabled());
    QCOMPARE(ui.位置滑块->value(), 0);
    const ClickOutcome outcome = ClickAndAnswer(ui.试听按钮);
    QCOMPARE(outcome.boxes, QStringList{QStringLiteral("无法试听：没有可用的放音设备。")});
    QCOMPARE(ui.试听按钮->text(), QStringLiteral("试听"));
    QVERIFY(ui.试听按钮->isEnabled());
    QCOMPARE(ui.录音控件->takeBytes(), held);
    const QString after = m_dir->filePath(QStringLiteral("after.wav"));
    SaveThroughDialog(window, after);
    QCOMPARE(ReadAll(after), ReadAll(before));
}

// While a take records the lists are off: neither a click nor the keys open them or change the
// format, and the caption goes on counting the take in its own. Between takes a format is chosen,
// and the next take records in it.
void TestRecordingCommandsPulse::formatChosenBetweenTakes() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    RecordFor(window, 1.5);
    CheckCaptionFollowsTheCount(window, monoByteRate);
    const double before = CaptionSeconds(window);

    for (ComboBox *list : {ui.组合框1, ui.组合框2, ui.组合框3}) {
        QVERIFY(!list->isEnabled());
        QTest::mouseClick(list, Qt::LeftButton);
        QTest::keyClick(list, Qt::Key_Down, Qt::AltModifier);
        StepWithKeys(list, 1);
    }
    QTest::qWait(300);
    for (const ComboBox *list : {ui.组合框1, ui.组合框2, ui.组合框3})
        QVERIFY(!list->view()->isVisible());
    QCOMPARE((QStringList{ui.组合框1->currentText(), ui.组合框2->currentText(),
                          ui.组合框3->currentText()}),
             (QStringList{"单声道", "8000Hz", "16位"}));
    int channels = 0, samplesPerSec = 0, bits = 0;
    ui.录音控件->getFormat(&channels, &samplesPerSec, &bits);
    QCOMPARE(channels, 1);
    QCOMPARE(samplesPerSec, 8000);
    QCOMPARE(bits, 16);
    WaitForTick(window);
    CheckCaptionFollowsTheCount(window, monoByteRate);
    WaitForCaption(window, before + 0.5); // never falling back on the way

    const qint64 counted = ui.录音控件->bytePosition();
    Click(ui.停止按钮);
    const double stoppedSeconds = CaptionSeconds(window);
    const WavFile old = SavedWav(window, m_dir->filePath(QStringLiteral("old.wav")));
    CheckFormat(old, 1, 8000);
    CheckLength(old, double(counted) / monoByteRate);
    CheckCaptionIsTheTake(stoppedSeconds, old);

    PickWithKeys(ui.组合框1, QStringLiteral("立体声双声道"));
    PickWithMouse(ui.组合框2, QStringLiteral("44100Hz"));
    Click(ui.录音按钮);
    WaitForTick(window); // the caption still shows the old take until then
    WaitForCaption(window, 1.0);
    CheckCaptionFollowsTheCount(window, stereoByteRate);
    const qint64 countedNext = ui.录音控件->bytePosition();
    Click(ui.停止按钮);
    const WavFile next = SavedWav(window, m_dir->filePath(QStringLiteral("new.wav")));
    CheckFormat(next, 2, rate);
    CheckLength(next, double(countedNext) / stereoByteRate);
    QCOMPARE(BreaksIn(next, m_playback->witnessed()), 0);
}

// Ends the take and writes all of it; from then on nothing ticks, the caption shows what was saved
// and the chart keeps its last picture.
void TestRecordingCommandsPulse::saveDuringARecording() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    PickWithKeys(ui.组合框1, QStringLiteral("立体声双声道"));
    PickWithKeys(ui.组合框2, QStringLiteral("44100Hz"));
    RecordFor(window, 1.0);
    const std::vector<double> earlier = ChartPoints(*ui.曲线图控件1);
    QTest::qWait(200);
    QVERIFY(ChartPoints(*ui.曲线图控件1) != earlier); // the waveform moves while recording

    const qint64 counted = ui.录音控件->bytePosition();
    const WavFile wav = SavedWav(window, m_dir->filePath(QStringLiteral("during.wav")));
    CheckFormat(wav, 2, rate);
    QVERIFY2(wav.data.size() >= counted, qPrintable(QString::number(wav.data.size())));
    QCOMPARE(BreaksIn(wav, m_playback->witnessed()), 0);

    QCOMPARE(ui.录音控件->isRecording(), 0);
    QCOMPARE(ui.时间时钟->period(), 0);
    QVERIFY(!ui.录音音波控件->isOpen());
    CheckCaptionIsTheTake(CaptionSeconds(window), wav);
    const QString saved = window.windowTitle();
    const std::vector<double> after = ChartPoints(*ui.曲线图控件1);
    QTest::qWait(500);
    QCOMPARE(window.windowTitle(), saved);
    QVERIFY(ChartPoints(*ui.曲线图控件1) == after);

    Click(ui.停止按钮);
    QCOMPARE(window.windowTitle(), saved);
}

// With the window open and no take taking sound, the server has no running capture stream of
// this process: before the first take, paused, stopped, after a save. While a take records there
// are two, the take's and the waveform's.
void TestRecordingCommandsPulse::noRunningCaptureStreamWhileIdle() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    const qint64 us = QCoreApplication::applicationPid();
    QCOMPARE(PulseSource::CaptureStreamsOf(us).size(), 0);

    RecordFor(window, 0.5);
    QTRY_COMPARE(PulseSource::RunningCaptureStreamsOf(us), 2);
    Click(ui.暂停按钮);
    QTRY_COMPARE(PulseSource::RunningCaptureStreamsOf(us), 0);
    Click(ui.继续按钮);
    QTRY_COMPARE(PulseSource::RunningCaptureStreamsOf(us), 2);
    Click(ui.停止按钮);
    QTRY_COMPARE(PulseSource::RunningCaptureStreamsOf(us), 0);
    QVERIFY(PulseSource::CaptureStreamsOf(us).size() <= 1); // the stopped take's, corked

    SaveThroughDialog(window, m_dir->filePath(QStringLiteral("idle.wav")));
    QTRY_COMPARE(PulseSource::CaptureStreamsOf(us).size(), 0);
}

// While the take records, the tap's new sound is what moves the chart and the caption: the chart
// repaints for new sound, at least 25 times a second and no more often than sound comes or the
// screen shows frames; the caption comes up to date ten times a second, and the time timer never
// ticks. Once the sink falls silent and the chart shows it, sound still comes but changes nothing
// on the chart, which then never repaints.
void TestRecordingCommandsPulse::oneWakeUpForEachNewSound() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    RecordFor(window, 0.5);
    LineChart &chart = *ui.曲线图控件1;
    PaintCounter paints(&chart);
    QSignalSpy sounds(ui.录音音波控件, &WaveInForm::newSound);
    QSignalSpy ticks(ui.时间时钟, &Timer::tick);
    QSignalSpy captions(&window, &QWidget::windowTitleChanged);
    constexpr int spanMs = 2000;
    QElapsedTimer span;
    span.start();
    QTest::qWait(spanMs);
    const double seconds = double(span.elapsed()) / 1000;
    const QString moving = QStringLiteral("%1 repaints, %2 sounds, %3 captions, %4 ticks in %5 s")
                               .arg(paints.count)
                               .arg(sounds.count())
                               .arg(captions.count())
                               .arg(ticks.count())
                               .arg(seconds);
    qInfo("%s", qPrintable(moving));
    QVERIFY2(paints.count >= 25 * spanMs / 1000, qPrintable(moving));
    QVERIFY2(paints.count <= sounds.count() + 1, qPrintable(moving));
    const double frames = seconds * 1e6 / chart.frameIntervalMicroseconds();
    QVERIFY2(paints.count <= frames + 1, qPrintable(moving));
    QVERIFY2(captions.count() >= 10 * spanMs / 1000 - 1, qPrintable(moving));
    QVERIFY2(ticks.isEmpty(), qPrintable(moving));

    m_playback.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ChartIsSilent(chart), firstSoundPatienceMs);
    QTest::qWait(100); // the repaint that shows the silence
    paints.count = 0;
    sounds.clear();
    QTest::qWait(1000);
    QVERIFY2(sounds.count() >= 25, qPrintable(QString::number(sounds.count())));
    QCOMPARE(paints.count, 0);
    QVERIFY(ui.录音控件->isCapturing());
}

// The tap's stream ended by the server (a mixer's kill) while the take records: no more sound
// comes to the chart, and the time timer keeps the caption counting, ten times a second.
void TestRecordingCommandsPulse::captionCountsWhenTheTapFallsSilent() {
    MainWindow &window = *m_window;
    const Ui::MainWindow &ui = window.form();
    RecordFor(window, 0.5);
    // Both streams in the take's format; the tap's is opened once the take has started, so the
    // server numbers it after the take's.
    std::optional<PulseSource::CaptureStream> tapStream;
    const QList<PulseSource::CaptureStream> streams =
        PulseSource::CaptureStreamsOf(QCoreApplication::applicationPid());
    QCOMPARE(streams.size(), 2);
    for (const PulseSource::CaptureStream &stream : streams) {
        QCOMPARE(stream.sampleSpec, QStringLiteral("s16le 1ch 8000Hz"));
        if (!tapStream || stream.index > tapStream->index)
            tapStream = stream;
    }
    QVERIFY(PulseSource::KillCaptureStream(*tapStream));
    QSignalSpy sounds(ui.录音音波控件, &WaveInForm::newSound);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            sounds.clear();
            QTest::qWait(300);
            return sounds.isEmpty();
        }(),
        5000);

    QSignalSpy ticks(ui.时间时钟, &Timer::tick);
    QSignalSpy captions(&window, &QWidget::windowTitleChanged);
    QTest::qWait(1500);
    QVERIFY2(sounds.isEmpty(), qPrintable(QString::number(sounds.count())));
    QVERIFY2(ticks.count() >= 14, qPrintable(QString::number(ticks.count())));
    QVERIFY2(captions.count() >= 14, qPrintable(QString::number(captions.count())));
    QVERIFY(ui.录音控件->isCapturing());
    CheckCaptionFollowsTheCount(window, monoByteRate);
}

QTEST_MAIN(TestRecordingCommandsPulse)
#include "tst_recording_commands_pulse.moc"
