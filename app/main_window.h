// The program's one window: its form, its look, and the table that binds each control's event
// to its handler. Everything here runs on the window thread.
#pragma once

#include "ui_main_window.h"

#include "playback/take_player.h"
#include "waveform/chart_feed.h"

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

    // The window's size with its frame, as far as the window manager lets it be had.
    static constexpr QSize outerSize{345, 355};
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
    void timeTick();
    void startTimers();
    void stopTimers();
    bool saveTake();
    // the close handler's question
    bool mayEndTheTake();
    // after the window shows
    void offerLeftTakes();
    void offerLeftTake(const std::shared_ptr<const CLeftTakes> &left, const CLeftTake &take);
    // the recorder's journalGivenUp, and the stop handler
    void tellOfJournalTrouble();
    // the recorder's diskSpaceLow
    void tellOfLowDisk(qint64 minutesLeft);
    void showTake();
    void showStoppedTake();
    void showRunningTake();
    void followTake();
    void tellOfLostDevice();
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

    Ui::MainWindow ui;
    std::optional<ChartFeed> m_chartFeed; // made once the form has been set up
    QMargins m_frame;                     // the window manager's frame, as last fitted
    QElapsedTimer m_captionClock;         // since the window was made, cut into tenths of a second
    qint64 m_captionTenth = -1;           // the tenth of the caption last brought up to date
    bool m_shownOnce = false;             // off the taskbar, marked, and given the focus
    bool m_mayClose = false;              // the close handler's verdict on the last close query
    bool m_toldOfLostSound = false;       // the user has been told this recording lost sound
    bool m_toldOfJournalTrouble = false;  // ... that this recording's journal was given up
    bool m_toldOfLostDevice = false;      // ... that its device went away
    bool m_saving = false;                // a save runs, and the window waits for it to end
    CTakePlayer m_player;                 // the take held, played to the output device
    QTimer m_listenTick;                  // while it plays: the bar follows what is heard
    std::uint32_t m_listeningRate = 0;    // frames a second of the take being played
    bool m_showingPosition = false;       // the bar is moved by the window, not the user
};
