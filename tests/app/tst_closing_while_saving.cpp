// A close asked while a save runs, through the real window: the save's disk is frozen so that the
// save waits for it, with its progress shown; the close is refused without a question, the save
// ends once the disk thaws, and the window then closes at the next asking.
#include "app/main_window.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/file_checks.h"
#include "tests/support/loop_disk.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/window_driver.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
constexpr int patienceMs = 20000;
constexpr int saveUnderWayMs = 500;
} // namespace

class TestClosingWhileSaving : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ScopedMount::PrivateMounts(); }
    void aCloseDuringASaveIsRefused();
};

void TestClosingWhileSaving::aCloseDuringASaveIsRefused() {
    QTemporaryDir dir;
    const LoopDisk disk(dir.path(), 64);
    if (!disk.Mounted())
        QSKIP(qPrintable("no loop-mounted file system here, so no save was held up: " +
                         disk.Error()));
    const QByteArray source = KnownBytes(4 << 20);
    AlsaFileSource alsa(source);
    WindowDriver driver;
    driver.Record();
    QVERIFY(WaitForPosition(driver.recorder(), 1 << 20, patienceMs));
    driver.Stop();

    BoxAnswerer answerer; // a box of any other kind; none may come
    // A question before ending the take would be asked beneath the save: 取消, so that the test
    // goes on to say so.
    QStringList questions;
    QTimer answerQuestions;
    QObject::connect(&answerQuestions, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        for (QAbstractButton *button : box->buttons())
            if (button->text() == QStringLiteral("取消")) {
                questions << box->text();
                button->click();
                return;
            }
    });
    answerQuestions.start(10);
    bool closedDuringSave = true;
    bool savingWhenAsked = false;
    std::optional<FrozenDisk> frozen;
    const QString path = disk.MountPoint() + QStringLiteral("/take.wav");
    // The close is asked from inside the save's own wait, as a user's click would come.
    QTimer ask;
    ask.setSingleShot(true);
    QObject::connect(&ask, &QTimer::timeout, [&] {
        savingWhenAsked = !QFileInfo::exists(path);
        closedDuringSave = driver.window().close();
        QTest::qWait(saveUnderWayMs);
        frozen->Thaw();
    });
    const WindowDriver::SaveOutcome outcome = driver.Save(path, [&] {
        frozen.emplace(disk.MountPoint(), std::chrono::milliseconds(patienceMs));
        ask.start(saveUnderWayMs);
    });
    QVERIFY(frozen && frozen->Frozen());
    QVERIFY(savingWhenAsked);
    QCOMPARE(questions, QStringList{});
    QVERIFY(!closedDuringSave);
    QVERIFY(driver.window().isVisible());
    QCOMPARE(outcome.errorText, QString());
    QCOMPARE(answerer.boxes, QStringList{});
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    QVERIFY(AgreesWithSource(wav.data, source));
    // Saved: the next close asks nothing.
    QVERIFY(driver.window().close());
    QCOMPARE(answerer.boxes, QStringList{});
}

QTEST_MAIN(TestClosingWhileSaving)
#include "tst_closing_while_saving.moc"
