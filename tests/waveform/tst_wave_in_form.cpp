// The tap component: its face, its operations on a real device, and the device it lets go of
// when it is destroyed.
#include "platform/wave_in/scripted_wave_in.h"
#include "tests/waveform/waveform_fixtures.h"
#include "waveform/wave_in_form.h"

#include <QtTest>

class TestWaveInForm : public QObject {
    Q_OBJECT
private slots:
    void paintsItselfPlainGrey();
    void offersTheTapsOperations();
    void destructionReleasesTheDevice();
    void closingTheWidgetClosesTheTap();
};

void TestWaveInForm::paintsItselfPlainGrey() {
    WaveInForm form;
    form.resize(32, 32);
    QCOMPARE(form.grab().toImage().pixelColor(16, 16), QColor(212, 208, 200));
}

void TestWaveInForm::offersTheTapsOperations() {
    const std::vector<std::int16_t> block = KnownBlock();
    RepeatingSource source(block);
    WaveInForm form;
    QCOMPARE(form.pointCount(), 2048);
    QVERIFY(form.open());
    QVERIFY(form.isOpen());
    QVERIFY(SpinUntil([&] {
        qint16 last = 0;
        return form.sampleAt(last, 2048) && last == block.back();
    }));
    QVERIFY(form.close());
    QVERIFY(!form.isOpen());

    qint16 sample = 0;
    QVERIFY(form.sampleAt(sample, 1));
    QCOMPARE(sample, block.front());
    QVERIFY(form.sampleAt(sample, 2048));
    QCOMPARE(sample, block.back());
    sample = 99;
    QVERIFY(!form.sampleAt(sample, 0));
    QVERIFY(!form.sampleAt(sample, 2049));
    QCOMPARE(sample, qint16(99));
    QCOMPARE(form.pointCount(), 2048);
}

// The scripted device, because it can say how many devices are open.
void TestWaveInForm::destructionReleasesTheDevice() {
    ScriptedWaveIn device;
    QWidget window;
    auto *form = new WaveInForm(&window);
    QVERIFY(form->open());
    QCOMPARE(device.OpenDevices(), 1);
    delete form;
    QCOMPARE(device.OpenDevices(), 0);

    {
        QWidget owner;
        QVERIFY((new WaveInForm(&owner))->open());
        QCOMPARE(device.OpenDevices(), 1);
    }
    QCOMPARE(device.OpenDevices(), 0);
}

// A close made through the widget, as the toolkit and any QWidget pointer make it, is the tap's
// close: there is no second close that leaves the device held.
void TestWaveInForm::closingTheWidgetClosesTheTap() {
    ScriptedWaveIn device;
    QWidget window;
    auto *form = new WaveInForm(&window);
    QVERIFY(form->open());
    QWidget *widget = form;
    QVERIFY(widget->close());
    QVERIFY(!form->isOpen());
    QCOMPARE(device.OpenDevices(), 0);
    QVERIFY(widget->close()); // a closed tap closes again, and says so
    QVERIFY(form->open());
    QCOMPARE(device.OpenDevices(), 1);
}

QTEST_MAIN(TestWaveInForm)
#include "tst_wave_in_form.moc"
