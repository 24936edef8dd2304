// The device list and the settings kept between runs, through the real window on ALSA
// (TINGLAN_AUDIO=alsa): ALSA's own devices listed, a take from a file-plugin device other than the
// default holding its bytes exactly; the format and the device chosen come back at the next start,
// and a settings file that is damaged, or names a format or a device that is not there, gives the
// defaults and is written anew.
#include "app/recorder_settings.h"
#include "tests/capture/capture_checks.h"
#include "tests/support/alsa_file_source.h"
#include "tests/support/window_driver.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {
// 4 MiB is 4194304 bytes, 64 times the 65536 bytes the take below waits for.
constexpr qsizetype sourceBytes = 4 << 20;
// The default format makes 16000 bytes a second, so 65536 bytes are about 4.1 s of sound, which
// fits even when the source is paced in real time.
constexpr int patienceMs = 5000;
// Goes unescaped into a quoted string of the ALSA configuration, so it must hold no quote or
// backslash. It also marks the place where oddNamesAreShownSafely puts its own description.
const QString fileDeviceText = QStringLiteral("Tinglan file device");

// The default PCM gives silence; "tinglanfile", listed by its hint, gives `raw`'s bytes.
QByteArray TwoDeviceConfig(const QString &raw) {
    // The file plugin replaces what it reads from the null slave with the bytes of `infile`;
    // `file` is only where it writes, hence /dev/null. The path is not escaped either.
    return "pcm.null { type null }\n"
           "pcm.!default { type null }\n"
           "pcm.tinglanfile {\n"
           "    type file\n"
           "    slave.pcm \"null\"\n"
           "    file \"/dev/null\"\n"
           "    infile \"" +
           QFile::encodeName(raw) +
           "\"\n"
           "    format \"raw\"\n"
           "    hint { show on description \"" +
           fileDeviceText.toUtf8() +
           "\" }\n"
           "}\n";
}

QStringList EntriesOf(const ComboBox &list) {
    QStringList entries;
    for (int i = 0; i < list.count(); ++i)
        entries << list.itemText(i);
    return entries;
}

QStringList FormatShown(const Ui::MainWindow &ui) {
    // Channels, rate, sample size: the order defaultFormat and the expected lists below follow.
    return {ui.组合框1->currentText(), ui.组合框2->currentText(), ui.组合框3->currentText()};
}

void WriteSettingsFile(const QByteArray &content) {
    const QString path = RecorderSettings::filePath();
    // QFile creates a file but not its folder, which may not exist before the program's first run.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes reach the disk when `file` is destroyed on return, so a window made after this
    // call reads them whole.
    file.write(content);
}

const QStringList defaultFormat{"单声道", "8000Hz", "16位"};
} // namespace

class TestDeviceChoice : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test runs this before every test function and every data row, so no settings pass from
    // one to the next.
    void init();
    void listShowsAlsasDevices();
    void takeFromTheChosenDeviceHoldsItsBytes();
    void theFormatAndDeviceComeBackAtTheNextStart();
    void aBadSettingsFileGivesTheDefaultsAndIsRewritten_data();
    void aBadSettingsFileGivesTheDefaultsAndIsRewritten();
    void aRememberedDeviceGoneFallsBackToTheDefaultOnce();
    void oddNamesAreShownSafely();

private:
    QByteArray m_bytes;
    QTemporaryDir m_dir;
    // Optional because the configuration needs the path of a file first written in initTestCase.
    // Declared after m_dir, it is destroyed before the folder holding that file.
    std::optional<ScopedAlsaConfig> m_alsa;
};

void TestDeviceChoice::initTestCase() {
    m_bytes = KnownBytes(sourceBytes);
    QFile raw(m_dir.filePath(QStringLiteral("source.raw")));
    QVERIFY(raw.open(QIODevice::WriteOnly));
    QCOMPARE(raw.write(m_bytes), m_bytes.size());
    // Closing flushes the buffered bytes, so the file is complete before a device can read it.
    raw.close();
    m_alsa.emplace(TwoDeviceConfig(raw.fileName()));
}

void TestDeviceChoice::init() {
    QFile::remove(RecorderSettings::filePath());
}

void TestDeviceChoice::listShowsAlsasDevices() {
    WindowDriver driver;
    const ComboBox &list = *driver.window().form().组合框4;
    const QStringList entries = EntriesOf(list);
    QVERIFY2(entries.size() >= 2, qPrintable(entries.join(u'|')));
    QCOMPARE(entries.first(), QStringLiteral("系统默认（default）"));
    QVERIFY2(entries.contains(fileDeviceText), qPrintable(entries.join(u'|')));
    QCOMPARE(list.currentSelection(), 0);
    QCOMPARE(list.itemData(list.findText(fileDeviceText), Qt::ToolTipRole).toString(),
             fileDeviceText);
}

// The default device gives silence, the one chosen known bytes: every byte of the take is the
// chosen device's.
void TestDeviceChoice::takeFromTheChosenDeviceHoldsItsBytes() {
    WindowDriver driver;
    const Ui::MainWindow &ui = driver.window().form();
    PickWithMouse(ui.组合框4, fileDeviceText);
    driver.Record();
    QVERIFY(driver.recorder().isCapturing());
    QVERIFY(!ui.组合框4->isEnabled());
    QVERIFY(WaitForPosition(driver.recorder(), 64 << 10, patienceMs));
    driver.Stop();
    QVERIFY(ui.组合框4->isEnabled());
    const QString path = m_dir.filePath(QStringLiteral("take.wav"));
    QVERIFY(driver.Save(path).errorText.isEmpty());
    const WavFile wav = ReadWav(path);
    QVERIFY(wav.valid);
    // The position waited for was 65536 bytes, and stopping must not lose any of them from the
    // saved file.
    QVERIFY(wav.data.size() >= 64 << 10);
    QVERIFY(AgreesWithSource(wav.data, m_bytes));
}

void TestDeviceChoice::theFormatAndDeviceComeBackAtTheNextStart() {
    // All three differ from the defaults, so a start that restores nothing cannot pass.
    const QStringList chosen{"立体声双声道", "44100Hz", "8位"};
    {
        // The block destroys the first window before the second is made, so the second has only
        // the stored settings to go by.
        WindowDriver driver;
        const Ui::MainWindow &ui = driver.window().form();
        PickWithMouse(ui.组合框1, chosen[0]);
        PickWithMouse(ui.组合框2, chosen[1]);
        PickWithMouse(ui.组合框3, chosen[2]);
        PickWithMouse(ui.组合框4, fileDeviceText);
    }
    MainWindow window;
    StartAgainAsTheProgramDoes(window);
    const Ui::MainWindow &ui = window.form();
    QCOMPARE(FormatShown(ui), chosen);
    QCOMPARE(ui.组合框4->currentText(), fileDeviceText);
    int channels = 0;
    int rate = 0;
    int bits = 0;
    // Asks the recording control itself: lists that show the right texts over a control left at
    // its defaults would fail here.
    ui.录音控件->getFormat(&channels, &rate, &bits);
    QCOMPARE((QList<int>{channels, rate, bits}), (QList<int>{2, 44100, 8}));
}

void TestDeviceChoice::aBadSettingsFileGivesTheDefaultsAndIsRewritten_data() {
    QTest::addColumn<QByteArray>("content");
    static constexpr char garbage[] = "\x00\xff\xfe[[[\n=\x01\x02 garbage";
    // The length is given because the first byte is zero: read as a C string this would be empty.
    // The array has 19 bytes with its terminator, so 18 are written.
    QTest::newRow("not a settings file") << QByteArray(garbage, sizeof garbage - 1);
    QTest::newRow("no such rate") << QByteArray(
        "[format]\nchannels=1\nsamplesPerSec=12345\nbitsPerSample=16\n");
    // Two channels and 44100 are on offer, yet mono and 8000 are expected: one bad value discards
    // the whole format.
    QTest::newRow("no such size") << QByteArray(
        "[format]\nchannels=2\nsamplesPerSec=44100\nbitsPerSample=24\n");
    QTest::newRow("not numbers") << QByteArray(
        "[format]\nchannels=two\nsamplesPerSec=44100\nbitsPerSample=16\n");
    // A file of zero length, not a missing one: WriteSettingsFile creates it after init has
    // removed the old one.
    QTest::newRow("empty") << QByteArray();
}

void TestDeviceChoice::aBadSettingsFileGivesTheDefaultsAndIsRewritten() {
    QFETCH(QByteArray, content);
    WriteSettingsFile(content);
    // Made before the window, so that a box shown during the start is caught too.
    BoxAnswerer boxes;
    MainWindow window;
    StartAgainAsTheProgramDoes(window);
    QCOMPARE(FormatShown(window.form()), defaultFormat);
    QCOMPARE(window.form().组合框4->currentSelection(), 0);
    QCOMPARE(boxes.boxes, QStringList{});
    // Read while the window is still open, so the file must be written anew at the start and not
    // at closing.
    const QSettings rewritten(RecorderSettings::filePath(), QSettings::IniFormat);
    QCOMPARE(rewritten.status(), QSettings::NoError);
    QCOMPARE(rewritten.value(QStringLiteral("format/channels")).toInt(), 1);
    QCOMPARE(rewritten.value(QStringLiteral("format/samplesPerSec")).toInt(), 8000);
    QCOMPARE(rewritten.value(QStringLiteral("format/bitsPerSample")).toInt(), 16);
    QCOMPARE(rewritten.value(QStringLiteral("device/id")).toString(), QString());
}

void TestDeviceChoice::aRememberedDeviceGoneFallsBackToTheDefaultOnce() {
    // Only the device is bad here. The format is valid and differs from the defaults, so it must
    // survive the fallback.
    WriteSettingsFile("[device]\nid=tinglan_unplugged\nname=Unplugged microphone\n"
                      "[format]\nchannels=2\nsamplesPerSec=22050\nbitsPerSample=16\n");
    {
        BoxAnswerer boxes;
        MainWindow window;
        StartAgainAsTheProgramDoes(window);
        QTRY_COMPARE(boxes.boxes,
                     QStringList{QStringLiteral("上次选用的录音设备“Unplugged microphone”现在找不到"
                                                "了，改用系统默认的录音设备。")});
        QCOMPARE(window.form().组合框4->currentSelection(), 0);
        QCOMPARE(FormatShown(window.form()), (QStringList{"立体声双声道", "22050Hz", "16位"}));
    }
    BoxAnswerer again;
    MainWindow window;
    StartAgainAsTheProgramDoes(window);
    // The absence of a box cannot be waited for, so one that comes late gets 200 ms to appear.
    QTest::qWait(200);
    QCOMPARE(again.boxes, QStringList{});
    QCOMPARE(window.form().组合框4->currentSelection(), 0);
}

// A device named with controls, formatting characters and a great length: one line, elided, the
// whole name (made printable) in the tooltip.
void TestDeviceChoice::oddNamesAreShownSafely() {
    const QString longName = QString(u'长').repeated(300);
    const QString odd = QStringLiteral("Mic\n\tA\u202Eevil\u0007") + longName;
    QTemporaryDir dir;
    QFile raw(dir.filePath(QStringLiteral("odd.raw")));
    QVERIFY(raw.open(QIODevice::WriteOnly));
    raw.write(m_bytes.left(4096));
    raw.close();
    QByteArray config = TwoDeviceConfig(raw.fileName());
    QByteArray description = odd.toUtf8();
    description.replace("\n", "\\n").replace("\t", "\\t").replace("\u202E", "\u202E");
    config.replace(fileDeviceText.toUtf8(), description);
    ScopedAlsaConfig alsa(config);
    WindowDriver driver;
    const ComboBox &list = *driver.window().form().组合框4;
    int found = -1;
    for (int i = 0; i < list.count(); ++i) {
        // Searched by tooltip because the entry's own text is elided.
        if (list.itemData(i, Qt::ToolTipRole).toString().startsWith(QStringLiteral("Mic A")))
            found = i;
    }
    QVERIFY2(found >= 0, qPrintable(EntriesOf(list).join(u'|')));
    const QString tip = list.itemData(found, Qt::ToolTipRole).toString();
    const QString shown = list.itemText(found);
    // The newline and tab together become one space, U+202E another and the bell a third, giving
    // 11 characters before the 300 of longName.
    QCOMPARE(tip, QStringLiteral("Mic A evil ") + longName);
    QVERIFY(shown.size() < tip.size());
    QVERIFY(shown.endsWith(QChar(0x2026)));
    // The bell, newline and tab are of category Other_Control, U+202E of Other_Format; neither
    // text may keep any of them.
    for (const QChar c : shown + tip)
        QVERIFY(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);
}

// The class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// here.
QTEST_MAIN(TestDeviceChoice)
#include "tst_device_choice.moc"
