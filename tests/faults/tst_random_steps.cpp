// Every control of the program's window used in a repeatable random order while the device
// delivers as fast as it can, with the window's own event loop kept out of it: each control
// raises its event by a direct call, on this thread. What runs beside this thread is then only
// the program's own: the recorder's driver thread and the tap's worker and driver. ThreadSanitizer
// watches them here, where Qt's event machinery (not built for it) can't drown its reports.
#include "app/main_window.h"
#include "capture/wave_record.h"
#include "tests/capture/capture_checks.h"
#include "tests/capture/window_save.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/window_driver.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>
#include <utility>

namespace {

// More than most takes below. The device is unpaced: while a loaded machine keeps this thread
// from the next click or look at the position, it delivers 16 MiB in a tenth of a second or
// less, and a take that ran past the source's end is compared as far as the source goes.
constexpr qsizetype sourceBytes = 16 << 20;
constexpr qint64 recordedBytes = 256 << 10;
constexpr int randomSteps = 400;
constexpr int patienceMs = 20000;

// The user's choice of an item: the selection moves to it and the list raises its event.
void Choose(ComboBox *list, int index) {
    list->setCurrentSelection(index);
    emit list->activated(index);
}

// The window driver's wait runs the event loop; this one only sleeps, as the rest of this test.
bool WaitWithNoEvents(WaveRecord &recorder, qint64 bytes) {
    QElapsedTimer waited;
    waited.start();
    while (recorder.bytePosition() < bytes) {
        if (waited.hasExpired(patienceMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

class TestRandomSteps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyControlInARandomOrder_data();
    void everyControlInARandomOrder();

private:
    QByteArray m_source;
};

void TestRandomSteps::initTestCase() {
    m_source = KnownBytes(sourceBytes);
}

void TestRandomSteps::everyControlInARandomOrder_data() {
    QTest::addColumn<quint32>("seed");
    const quint32 fromEnv = qEnvironmentVariableIntValue("TINGLAN_FAULT_SEED");
    if (fromEnv != 0)
        QTest::newRow("seed from TINGLAN_FAULT_SEED") << fromEnv;
    QTest::newRow("seed 11") << quint32{11};
    QTest::newRow("seed 65537") << quint32{65537};
}

// Then one clean take, which must save exactly what the device gave.
void TestRandomSteps::everyControlInARandomOrder() {
    QFETCH(quint32, seed);
    AlsaFileSource alsa(m_source);
    QTemporaryDir dir;
    MainWindow window;
    emit window.created();
    const Ui::MainWindow &ui = window.form();
    QVERIFY(!ui.录音音波控件->isOpen()); // opened with each take
    // A continue with nothing paused says so in a box, whose own event loop answers it.
    BoxAnswerer answerer;
    ComboBox *const lists[] = {ui.组合框1, ui.组合框2, ui.组合框3};
    const std::pair<QAbstractButton *, QString> buttons[] = {
        {ui.录音按钮, QStringLiteral("record")},
        {ui.暂停按钮, QStringLiteral("pause")},
        {ui.继续按钮, QStringLiteral("continue")},
        {ui.停止按钮, QStringLiteral("stop")}};
    QRandomGenerator random(seed);
    QStringList done;
    const QString path = dir.filePath(QStringLiteral("random.wav"));
    for (int step = 0; step < randomSteps; ++step) {
        switch (random.bounded(9)) {
        case 0:
        case 1:
        case 2: {
            const auto &[button, name] = buttons[random.bounded(4)];
            // 录音 over a take that no save has written asks first: let go or kept, by chance.
            std::shared_ptr<CloseQuestion> question;
            QString answer;
            // Armed for any take held: one just begun may have sound by the time of the click.
            if (button == ui.录音按钮 && ui.录音控件->holdsTake()) {
                answer = random.bounded(2) == 0 ? QStringLiteral("不保存") : QStringLiteral("取消");
                question = AnswerNextCloseQuestion(answer);
            }
            button->click();
            done << (answer.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, answer));
            break;
        }
        case 3: {
            const int list = random.bounded(3);
            const int item = random.bounded(lists[list]->itemCount());
            Choose(lists[list], item);
            done << QStringLiteral("list %1 item %2").arg(list + 1).arg(item);
            break;
        }
        case 4:
            // The dialog's confirmed path goes to the recorder as the save handler gives it.
            if (random.bounded(8) == 0) {
                const int saved = SaveAsTheWindowDoes(*ui.录音控件, path);
                done << "save";
                // Before the first take there is nothing to write.
                QVERIFY2(saved == 1 ? ReadWav(path).valid : !ui.录音控件->holdsTake(),
                         qPrintable(done.join(", ")));
            }
            break;
        case 5:
        case 6:
            emit ui.录音音波控件->newSound();
            done << "new sound";
            break;
        case 7:
            emit ui.时间时钟->tick();
            done << "time tick";
            break;
        default:
            std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(5)));
            done << "wait";
            break;
        }
    }

    const QString sequence = QStringLiteral("seed %1: %2").arg(seed).arg(done.join(", "));
    {
        std::shared_ptr<CloseQuestion> question;
        if (ui.录音控件->holdsTake())
            question = AnswerNextCloseQuestion(QStringLiteral("不保存"));
        ui.录音按钮->click();
    }
    QVERIFY2(WaitWithNoEvents(*ui.录音控件, recordedBytes), qPrintable(sequence));
    ui.停止按钮->click();
    const QString clean = dir.filePath(QStringLiteral("clean.wav"));
    QCOMPARE(SaveAsTheWindowDoes(*ui.录音控件, clean), 1);
    const WavFile wav = ReadWav(clean);
    QVERIFY2(wav.valid, qPrintable(sequence));
    QVERIFY2(wav.data.size() >= recordedBytes, qPrintable(sequence));
    QVERIFY2(AgreesWithSource(wav.data, m_source),
             qPrintable(DepartureFromSource(wav.data, m_source) + ", " + sequence));
    emit window.closeQuery();
    QVERIFY(!ui.录音音波控件->isOpen());
    for (const QString &told : answerer.boxes)
        QCOMPARE(told, QStringLiteral("无法继续录音：没有暂停的录音。"));
}

QTEST_MAIN(TestRandomSteps)
#include "tst_random_steps.moc"
