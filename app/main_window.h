// The program's one window: its form, its look, and the table that binds each control's event
// to its handler. Everything here runs on the window thread.
#pragma once

#include "ui_main_window.h"

#include "platform/forms/window_sight.h"
#include "platform/session/sleep_inhibitor.h"
#include "playback/take_player.h"
#include "waveform/chart_feed.h"
#include "waveform/level_feed.h"

class CLeftTakes;
struct CLeftTake;

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

// The position and the length beside the bar: "mm:ss / mm:ss", "h:mm:ss / h:mm:ss" from an hour.
QString PositionText(qint64 positionMs, qint64 lengthMs);

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window's size with its frame, as far as the window manager lets it be had.
    static constexpr QSize outerSize{550, 355};
    static constexpr int translucencyAlpha = 220;
    static constexpr int colourScheme = 2;

    // The controls, addressed by their names in the form.
    const Ui::MainWindow &form() const { return ui; }

signals:
    // Raised once by the start routine, when the window and every control have been built and
    // before the user can work with the window.
    void created();
    // Raised when the window is asked to close: its close button, Close in its system menu, the
    // desktop's close keys, or Esc. The window closes once its handler has let it.
    void closeQuery();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void bindEvents();
    void fitToFrame();

    // created
    void startUp();
    void chartSetUp();
    void formatSynchronisation();
    // close query
    void closeHandler();
    // the buttons, the drop-downs and the timers
    void recordHandler();
    void pauseHandler();
    void continueHandler();
    void stopHandler();
    void saveHandler();
    void formatHandler();
    void newSoundHandler();
    void meterClickHandler();
    void sightHandler(bool seen);
    void timeTick();
    void startTimers();
    void stopTimers();
    bool saveTake();
    // the close handler's question
    bool mayEndTheTake();
    // after the window shows
    void offerLeftTakes();
    void offerLeftTake(const std::shared_ptr<const CLeftTakes> &left, const CLeftTake &take);
    bool removeLeftTake(const CLeftTakes &left, const CLeftTake &take);
    // the recorder's journalGivenUp, and the stop handler
    void tellOfJournalTrouble();
    // the recorder's diskSpaceLow
    void tellOfLowDisk(qint64 minutesLeft, const QString &folder);
    void showTake();
    void showStoppedTake();
    void showRunningTake(bool newTake);
    void followTake();
    void tellOfLostDevice();
    void tellOfSilence();
    // the device list
    static QString deviceText(const WAVEINCAPS &caps);
    void fillFormatLists();
    void watchDevices();
    void unwatchDevices();
    void addDeviceEntry(const QString &text, const QString &id, int number);
    void fillDeviceList();
    void deviceHandler();
    void keepSettings();
    void restoreSettings();
    bool chooseDeviceForTake();
    void followTakeDevice();
    void deviceChangedHandler();
    void takeDeviceChanged(const WAVEINCAPS &now);
    // the row under the chart, after a save
    void showWhereSaved(const QString &path);
    void hideWhereSaved();
    void openSavedFolder(const QString &link);
    // 试听 and the bar under the chart
    void listeningSetUp();
    void listenHandler();
    void listenTick();
    void seekHandler();
    void stopListening();
    void showListening();
    void showHeardSound();
    qint64 takeLengthMs();

    // The caption's time timer period, in milliseconds: ten new captions a second.
    static constexpr int timeTickPeriod = 100;
    // While nobody sees the window, one new caption a second, for a taskbar or a window list.
    static constexpr int unseenCaptionPeriod = 1000;

    Ui::MainWindow ui;
    std::optional<ChartFeed> m_chartFeed; // made once the form has been set up
    std::optional<LevelFeed> m_levelFeed; // likewise
    QMargins m_frame;                     // the window manager's frame, as last fitted
    QElapsedTimer m_captionClock;         // since the window was made, cut into tenths of a second
    qint64 m_captionTenth = -1;           // the tenth of the caption last brought up to date
    bool m_shownOnce = false;             // off the taskbar, marked, and given the focus
    bool m_mayClose = false;              // the close handler's verdict on the last close query
    bool m_toldOfLostSound = false;       // the user has been told this recording lost sound
    bool m_toldOfJournalTrouble = false;  // ... that this recording's journal was given up
    bool m_toldOfLostDevice = false;      // ... that its device went away
    bool m_toldOfSilentStart = false;     // ... that its first seconds had no sound
    bool m_toldOfLaterSilence = false;    // ... that it has gone long without sound since
    bool m_saving = false;                // a save runs, and the window waits for it to end
    QString m_chosenDevice;               // the system's name of the device chosen; empty: default
    QString m_chosenDeviceName;           // ... as the list showed it
    WAVEINCAPS m_recordedDevice;          // what the take records from, as last told
    bool m_takeMoved = false;             // the server has moved this take to another device
    bool m_toldMuted = false;             // the user has been told the device is muted
    QTimer m_devicesSettle;               // the server's notices of a change have settled
    // Held while a take takes sound, so that the machine neither sleeps nor idles beneath it.
    WindowSight m_sight{*this}; // the chart and most captions wait while nobody sees the window
    SleepInhibitor m_keepAwake{QStringLiteral("汀岚音频录音软件"), QStringLiteral("正在录音")};
    CTakePlayer m_player;              // the take held, played to the output device
    QTimer m_listenTick;               // while it plays: the bar follows what is heard
    std::uint32_t m_listeningRate = 0; // frames a second of the take being played
    bool m_showingPosition = false;    // the bar is moved by the window, not the user
};
