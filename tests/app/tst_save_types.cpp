// Saving through the real window as each of the types the dialog offers, MP3 at every rate the
// recorder takes, and a long save:
// its progress dialog, cancelled half way (no file, the old one untouched, the take still held),
// then the same save to its end. The device is ALSA's file plugin: known bytes, unpaced.
#include "capture/recorder_formats.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/modal_step.h"
#include "tests/support/sound_file_checks.h"
#include "tests/support/window_driver.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

constexpr qsizetype sourceBytes = 8 << 20;
constexpr int patienceMs = 60000;
constexpr int stereo48kBytes = 48000 * 4; // a second of the takes here
constexpr double opusLengthSlack = 0.020;
constexpr double mp3LengthSlack = 0.050;
constexpr double toneSlack = 0.01; // of the tone's frequency
constexpr double toneHz = 440.0;
constexpr double mp3TakeSeconds = 2.0;
// The MP3 rows' tone, unpaced: a loaded machine's window thread may stop the take some tens of
// seconds of the source in, and the take must end before the source does.
constexpr qsizetype mp3SourceBytes = 64 << 20;

// The progress dialog as the user sees it while a save runs: its texts, the values its bar takes
// (each new one a time the window thread ran its events), and, given cancelAt, its 取消 clicked
// once the bar has reached that share.
struct ProgressSeen {
    QString title;
    QString text;
    QString cancelText;
    QList<int> values;
    bool cancelled = false;
};

class ProgressWatch {
public:
    explicit ProgressWatch(std::optional<double> cancelAt = std::nullopt) {
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, cancelAt] {
            auto *dialog = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || seen.cancelled)
                return;
            seen.title = dialog->windowTitle();
            seen.text = dialog->labelText();
            auto *cancel = dialog->findChild<QPushButton *>();
            seen.cancelText = cancel != nullptr ? cancel->text() : QString();
            if (seen.values.isEmpty() || seen.values.last() != dialog->value())
                seen.values << dialog->value();
            if (cancelAt && cancel != nullptr && dialog->value() >= *cancelAt * dialog->maximum()) {
                seen.cancelled = true;
                QTest::mouseClick(cancel, Qt::LeftButton);
            }
        });
        m_poll.start(20);
    }
    ProgressSeen seen;

private:
    QTimer m_poll;
};

// The window recording 48000 Hz stereo 16-bit until the take holds bytes, then stopped.
void RecordStereo48k(MainWindow &window, qint64 bytes) {
    const Ui::MainWindow &ui = window.form();
    ChooseValueWithKeys(ui.组合框1, 2);
    ChooseValueWithKeys(ui.组合框2, 48000);
    ChooseValueWithKeys(ui.组合框3, 16);
    QCOMPARE(ui.组合框2->currentText(), QStringLiteral("48000Hz"));
    Click(ui.录音按钮);
    QVERIFY(WaitForPosition(*ui.录音控件, bytes, patienceMs));
    Click(ui.停止按钮);
    QVERIFY(ui.录音控件->takeBytes() >= bytes);
}

} // namespace

class TestSaveTypes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_sourceBytes = KnownBytes(sourceBytes); }
    void init() { m_source.emplace(m_sourceBytes); }
    void cleanup() { m_source.reset(); }
    void savesAsTheTypeTheNameSays();
    void savesAsMp3AtEveryRate_data();
    void savesAsMp3AtEveryRate();
    void aLongSaveShowsItsProgressAndCancels_data();
    void aLongSaveShowsItsProgressAndCancels();

private:
    QByteArray m_sourceBytes;
    std::optional<AlsaFileSource> m_source;
};

// One take saved three times: WAV as the dialog opens, FLAC chosen in its list of types for a
// name with no ending, and Opus by a name's ending while the list shows FLAC. The FLAC holds the
// WAV's samples, the Opus the take's length.
void TestSaveTypes::savesAsTheTypeTheNameSays() {
    MainWindow window;
    StartAsTheProgramDoes(window);
    RecordStereo48k(window, stereo48kBytes * 3 / 2);
    QTemporaryDir dir;

    SaveThroughDialog(window, dir.filePath(QStringLiteral("一.wav")));
    const WavFile wav = ReadWav(dir.filePath(QStringLiteral("一.wav")));
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.samplesPerSec), 48000);
    QCOMPARE(qint64(wav.data.size()), window.form().录音控件->takeBytes());
    QVERIFY(AgreesWithSource(wav.data, m_sourceBytes));

    DialogSteps chooseFlac;
    chooseFlac.beforeEnter = [](QWidget *dialog) {
        ChooseFileType(dialog, FlacType);
    };
    SaveThroughDialog(window, dir.filePath(QStringLiteral("二")), chooseFlac);
    const DecodedFlac flac = DecodeFlac(dir.filePath(QStringLiteral("二.flac")), 16);
    QVERIFY2(flac.error.isEmpty(), qPrintable(flac.error));
    QCOMPARE(flac.rate, 48000);
    QCOMPARE(flac.channels, 2);
    QVERIFY2(flac.samples == wav.data, qPrintable(DepartureFromSource(flac.samples, wav.data)));

    QString shown;
    DialogSteps seeType;
    seeType.beforeEnter = [&shown](QWidget *dialog) {
        shown = static_cast<QFileDialog *>(dialog)->selectedNameFilter();
    };
    SaveThroughDialog(window, dir.filePath(QStringLiteral("三.opus")), seeType);
    QCOMPARE(shown, QStringLiteral("FLAC 无损压缩 (*.flac)"));
    const OpusFile opus = ReadOpus(dir.filePath(QStringLiteral("三.opus")));
    QVERIFY2(opus.error.isEmpty(), qPrintable(opus.error));
    QCOMPARE(opus.channels, 2);
    const double seconds = double(wav.data.size()) / stereo48kBytes;
    QVERIFY2(std::abs(opus.seconds - seconds) <= opusLengthSlack,
             qPrintable(QStringLiteral("%1 s of Opus for %2 s").arg(opus.seconds).arg(seconds)));
    QCOMPARE(Listing(dir.path()), (QStringList{QStringLiteral("一.wav"), QStringLiteral("三.opus"),
                                               QStringLiteral("二.flac")}));
}

void TestSaveTypes::savesAsMp3AtEveryRate_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    for (const unsigned rate : recorder_formats::samplesPerSec)
        QTest::addRow("stereo 16-bit at %u Hz", rate) << 2 << int(rate) << 16;
    QTest::newRow("mono 8-bit at 8000 Hz") << 1 << 8000 << 8;
    QTest::newRow("stereo 8-bit at 44100 Hz") << 2 << 44100 << 8;
}

// A tone recorded in the format chosen in the window and saved by the name's ending as MP3: the
// dialog lists MP3 after Opus, and Debian's mpg123 decodes the file at the take's own rate, of
// the take's length and tone.
void TestSaveTypes::savesAsMp3AtEveryRate() {
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    // The file plugin's source is read unpaced, some megabytes between the wait and the stop, and
    // repeats itself without regard to frames past its end: it is as long as the others here.
    const int byteRate = rate * channels * bits / 8;
    const double sourceSeconds = double(mp3SourceBytes) / byteRate;
    m_source.emplace(ToneBytes(channels, rate, bits, sourceSeconds, toneHz));
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    ChooseValueWithKeys(ui.组合框1, channels);
    ChooseValueWithKeys(ui.组合框2, rate);
    ChooseValueWithKeys(ui.组合框3, bits);
    Click(ui.录音按钮);
    QVERIFY(WaitForPosition(*ui.录音控件, qint64(byteRate * mp3TakeSeconds), patienceMs));
    Click(ui.停止按钮);
    const double seconds = double(ui.录音控件->takeBytes()) / byteRate;
    QVERIFY2(seconds < sourceSeconds, qPrintable(QString::number(seconds)));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("短.mp3"));
    QStringList types;
    DialogSteps seeTypes;
    seeTypes.beforeEnter = [&types](QWidget *dialog) {
        types = static_cast<QFileDialog *>(dialog)->nameFilters();
    };
    SaveThroughDialog(window, path, seeTypes);
    QCOMPARE(types.value(Mp3Type), QStringLiteral("MP3 (*.mp3)"));
    QVERIFY(!ui.录音控件->hasUnsavedSound());
    const Mp3File mp3 = ReadMp3(path);
    QVERIFY2(mp3.error.isEmpty(), qPrintable(mp3.error));
    QCOMPARE(mp3.rate, rate);
    QCOMPARE(mp3.channels, channels);
    QVERIFY2(std::abs(mp3.seconds - seconds) <= mp3LengthSlack,
             qPrintable(QStringLiteral("%1 s of MP3 for %2 s").arg(mp3.seconds).arg(seconds)));
    QVERIFY2(std::abs(mp3.frequency - toneHz) <= toneHz * toneSlack,
             qPrintable(QStringLiteral("a tone of %1 Hz").arg(mp3.frequency)));
    QCOMPARE(Listing(dir.path()), QStringList{QStringLiteral("短.mp3")});
}

void TestSaveTypes::aLongSaveShowsItsProgressAndCancels_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<int>("minutes");
    QTest::newRow("FLAC") << "讲座.flac"
                          << "FLAC" << 30;
    QTest::newRow("Opus") << "讲座.opus"
                          << "Opus" << 10;
    QTest::newRow("MP3") << "讲座.mp3"
                         << "MP3" << 5;
}

// Long enough a save for its dialog to come and be cancelled half way, however fast the machine:
// FLAC encodes some hundred times faster than real time, Opus some tens. Each look at the bar
// that the watch makes is the window thread running its events while the save goes on.
void TestSaveTypes::aLongSaveShowsItsProgressAndCancels() {
    QFETCH(QString, name);
    QFETCH(QString, typeName);
    QFETCH(int, minutes);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray old = KnownBytes(4096, 9);
    QVERIFY(WriteFile(path, old));
    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    RecordStereo48k(window, qint64(stereo48kBytes) * 60 * minutes);
    const qint64 takeBytes = ui.录音控件->takeBytes();

    DialogSteps replace;
    replace.beforeEnter = [](QWidget *dialog) {
        ReadNextMessageBox(dialog, QMessageBox::Yes);
    };
    {
        ProgressWatch watch(0.5);
        BoxAnswerer boxes;
        SaveThroughDialog(window, path, replace);
        QVERIFY2(watch.seen.cancelled, "no progress dialog came, or it never reached half way");
        QCOMPARE(watch.seen.title, QStringLiteral("保存录音"));
        QVERIFY2(watch.seen.text.contains(typeName) && watch.seen.text.contains(path),
                 qPrintable(watch.seen.text));
        QCOMPARE(watch.seen.cancelText, QStringLiteral("取消"));
        QVERIFY(watch.seen.values.last() >= watch.seen.values.first());
        QVERIFY(std::is_sorted(watch.seen.values.begin(), watch.seen.values.end()));
        QCOMPARE(boxes.boxes, QStringList{}); // a cancel is no failure
    }
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(Listing(dir.path()), QStringList{name});
    QVERIFY(ui.保存按钮->isEnabled());
    QVERIFY(ui.录音控件->hasUnsavedSound());
    QCOMPARE(ui.录音控件->takeBytes(), takeBytes);

    ProgressWatch watch;
    SaveThroughDialog(window, path, replace);
    QVERIFY(!watch.seen.values.isEmpty());
    QVERIFY(!ui.录音控件->hasUnsavedSound());
    QCOMPARE(Listing(dir.path()), QStringList{name});
    const double seconds = double(takeBytes) / stereo48kBytes;
    if (typeName == QStringLiteral("FLAC")) {
        const DecodedFlac flac = DecodeFlac(path, 16);
        QVERIFY2(flac.error.isEmpty(), qPrintable(flac.error));
        QCOMPARE(qint64(flac.samples.size()), takeBytes);
        QVERIFY(AgreesWithSource(flac.samples.left(sourceBytes), m_sourceBytes));
    } else if (typeName == QStringLiteral("MP3")) {
        const Mp3File mp3 = ReadMp3(path);
        QVERIFY2(mp3.error.isEmpty(), qPrintable(mp3.error));
        QVERIFY2(std::abs(mp3.seconds - seconds) <= mp3LengthSlack,
                 qPrintable(QStringLiteral("%1 s of MP3 for %2 s").arg(mp3.seconds).arg(seconds)));
    } else {
        const OpusFile opus = ReadOpus(path);
        QVERIFY2(opus.error.isEmpty(), qPrintable(opus.error));
        QVERIFY2(
            std::abs(opus.seconds - seconds) <= opusLengthSlack,
            qPrintable(QStringLiteral("%1 s of Opus for %2 s").arg(opus.seconds).arg(seconds)));
    }
}

QTEST_MAIN(TestSaveTypes)
#include "tst_save_types.moc"
