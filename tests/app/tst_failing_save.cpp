// A save that fails through the real window: the folder gone after the dialog took the path, a
// read-only file system, a full disk, as WAV and during an encode to FLAC or Opus. The error shows
// in a message box, the recording stays, and a later save to a good place writes all of it. The
// default capture device is ALSA's file plugin, so every saved byte can be compared with the
// source.
#include "platform/files/file_error.h"
#include "platform/forms/file_error_text.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/window_driver.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

constexpr qsizetype sourceBytes = 8 << 20;
constexpr qint64 recordedBytes = 2 << 20;
constexpr const char *smallDisk = "size=1m"; // smaller than the recording
constexpr int patienceMs = 10000;

enum class Trouble { FolderGone, ReadOnly, DiskFull };

// A tmpfs mounted for one test, unmounted when it ends.
class ScopedMount {
public:
    ScopedMount(const QString &at, unsigned long flags, const char *options) {
        const QByteArray where = QFile::encodeName(at);
        if (::mount("tmpfs", where.constData(), "tmpfs", flags, options) == 0)
            m_where = where;
        else
            m_error = errno;
    }
    ~ScopedMount() {
        if (!m_where.isEmpty())
            ::umount2(m_where.constData(), MNT_DETACH);
    }
    ScopedMount(const ScopedMount &) = delete;
    ScopedMount &operator=(const ScopedMount &) = delete;

    bool mounted() const { return !m_where.isEmpty(); }
    QString error() const { return QString::fromLocal8Bit(std::strerror(m_error)); }

private:
    QByteArray m_where;
    int m_error = 0;
};

QStringList Entries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

} // namespace

class TestFailingSave : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_sourceBytes = KnownBytes(sourceBytes); }
    void showsTheErrorAndKeepsTheRecording_data();
    void showsTheErrorAndKeepsTheRecording();

private:
    QByteArray m_sourceBytes;
};

void TestFailingSave::showsTheErrorAndKeepsTheRecording_data() {
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<FileErrorCause>("cause");
    QTest::addColumn<QString>("reason"); // the real cause, in the user's words
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("name"); // of the file saved, whose ending says its type
    QTest::addColumn<QByteArray>("disk");
    const QString wav = QStringLiteral("第一次.wav");
    QTest::newRow("folder gone after the dialog")
        << Trouble::FolderGone << FileErrorCause::BadPath << QStringLiteral("文件夹不存在")
        << ENOENT << wav << QByteArray();
    QTest::newRow("read-only file system")
        << Trouble::ReadOnly << FileErrorCause::ReadOnlyFileSystem
        << QStringLiteral("文件系统是只读的") << EROFS << wav << QByteArray();
    QTest::newRow("disk full") << Trouble::DiskFull << FileErrorCause::DiskFull
                               << QStringLiteral("磁盘已满") << ENOSPC << wav
                               << QByteArray(smallDisk);
    // Known bytes are noise, which FLAC can't make smaller; Opus makes 2 MiB of 8000 Hz mono
    // a few hundred KiB.
    QTest::newRow("disk full during a FLAC encode")
        << Trouble::DiskFull << FileErrorCause::DiskFull << QStringLiteral("磁盘已满") << ENOSPC
        << QStringLiteral("第一次.flac") << QByteArray(smallDisk);
    QTest::newRow("disk full during an Opus encode")
        << Trouble::DiskFull << FileErrorCause::DiskFull << QStringLiteral("磁盘已满") << ENOSPC
        << QStringLiteral("第一次.opus") << QByteArray("size=64k");
    QTest::newRow("read-only file system, as FLAC")
        << Trouble::ReadOnly << FileErrorCause::ReadOnlyFileSystem
        << QStringLiteral("文件系统是只读的") << EROFS << QStringLiteral("第一次.flac")
        << QByteArray();
}

void TestFailingSave::showsTheErrorAndKeepsTheRecording() {
    QFETCH(Trouble, trouble);
    QFETCH(FileErrorCause, cause);
    QFETCH(QString, reason);
    QFETCH(int, errorNumber);
    QFETCH(QString, name);
    QFETCH(QByteArray, disk);
    AlsaFileSource source(m_sourceBytes);
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("录音文件夹"));
    QVERIFY(QDir().mkpath(bad));
    std::optional<ScopedMount> mount;
    if (trouble == Trouble::ReadOnly)
        mount.emplace(bad, MS_RDONLY, nullptr);
    else if (trouble == Trouble::DiskFull)
        mount.emplace(bad, 0, disk.constData());
    if (mount && !mount->mounted())
        QSKIP(qPrintable(QStringLiteral("can't mount a tmpfs here: ") + mount->error()));

    MainWindow window;
    StartAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    Click(ui.录音按钮);
    // Spun, not waited with the window's events: the source delivers as fast as it is read.
    QElapsedTimer waited;
    waited.start();
    while (ui.录音控件->bytePosition() < recordedBytes)
        QVERIFY(!waited.hasExpired(patienceMs));
    Click(ui.停止按钮);

    const QString target = bad + u'/' + name;
    std::shared_ptr<QString> shown;
    DialogSteps steps;
    steps.afterConfirm = [&] {
        if (trouble == Trouble::FolderGone)
            QVERIFY(QDir(bad).removeRecursively());
        shown = ReadNextMessageBox(&window);
    };
    SaveThroughDialog(window, target, steps);
    QVERIFY(shown != nullptr);
    // The bracket names the same kind of trouble as the sentence before it.
    QVERIFY2(
        shown->contains(
            QStringLiteral("（%1，错误代码 %2）").arg(FileErrorCauseText(cause)).arg(errorNumber)),
        qPrintable(*shown));
    QVERIFY2(shown->contains(reason), qPrintable(*shown));
    QVERIFY2(shown->contains(target), qPrintable(*shown));
    QVERIFY(window.isVisible());
    // Nothing left behind: no part of the file, no temporary one.
    QCOMPARE(Entries(bad), QStringList{});

    const QString good = dir.filePath(QStringLiteral("好的.wav"));
    SaveThroughDialog(window, good);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    const WavFile wav = ReadWav(good);
    QVERIFY(wav.valid);
    QCOMPARE(int(wav.channels), 1);
    QCOMPARE(int(wav.samplesPerSec), 8000);
    QCOMPARE(int(wav.bitsPerSample), 16);
    QVERIFY2(wav.data.size() >= recordedBytes, qPrintable(QString::number(wav.data.size())));
    QVERIFY(AgreesWithSource(wav.data, m_sourceBytes));
}

QTEST_MAIN(TestFailingSave)
#include "tst_failing_save.moc"
