#include "app/main_window.h"

#include "app/take_file_types.h"

#include "platform/forms/focus_return.h"
#include "platform/forms/handler_edge.h"
#include "platform/forms/running_copy.h"
#include "platform/forms/taskbar.h"
#include "platform/forms/title_bar.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

namespace {

// The sizes of the icon set, each drawn for its size rather than scaled from another.
constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : iconSizes)
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/tinglan-recorder.png").arg(size),
                     QSize(size, size));
    return icon;
}

// A title bar with the icon, its system menu and a close button, and nothing to minimise or
// maximise with. An ordinary window, kept off the taskbar by its state rather than made a tool
// window: window managers give a tool window no focus of its own (openbox neither focuses one
// when it opens nor gives it the focus back when a dialog closes).
constexpr Qt::WindowFlags mainWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                            Qt::WindowCloseButtonHint;

// Each button tells what it does and the keys that do it: "录音 (Ctrl+R)".
void ShowShortcutsInToolTips(std::initializer_list<QAbstractButton *> buttons) {
    for (QAbstractButton *button : buttons)
        button->setToolTip(QStringLiteral("%1 (%2)").arg(
            button->text(), button->shortcut().toString(QKeySequence::NativeText)));
}

// Centred on the screen, each half taken toward zero.
QPoint CentredOrigin(const QRect &screen, QSize outer) {
    return {screen.x() + (screen.width() - outer.width()) / 2,
            screen.y() + (screen.height() - outer.height()) / 2};
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent, mainWindowFlags) {
    ui.setupUi(this);
    fillFormatLists();
    m_captionClock.start();
    m_chartFeed.emplace(*ui.曲线图控件1, *ui.录音音波控件, *ui.录音控件);
    m_levelFeed.emplace(*ui.电平表, *ui.录音音波控件, *ui.录音控件);
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowIcon(ProgramIcon());
    // The button face behind the controls; the background role stays, so that a child which
    // fills itself with its own window colour keeps it.
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    // Until a window manager tells its frame, the client area is the whole window.
    setFixedSize(outerSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(CentredOrigin(screen->geometry(), outerSize));
    // The types the save writes, from their one table rather than typed again in the form.
    ui.通用对话框->setFilter(SaveDialogFilter());
    ui.通用对话框->setDefaultExt(FirstSavePattern());
    ShowShortcutsInToolTips(
        {ui.录音按钮, ui.暂停按钮, ui.继续按钮, ui.停止按钮, ui.保存按钮, ui.试听按钮});
    listeningSetUp();
    bindEvents();
    watchDevices();
    followTake();
    ReturnFocusAfterDialogs();
}

MainWindow::~MainWindow() {
    unwatchDevices();
}

void MainWindow::bindEvents() {
    connect(this, &MainWindow::created, this, AtHandlerEdge(this, &MainWindow::startUp));
    connect(this, &MainWindow::closeQuery, this, AtHandlerEdge(this, &MainWindow::closeHandler));
    connect(ui.录音按钮, &QPushButton::clicked, this,
            AtHandlerEdge(this, &MainWindow::recordHandler));
    connect(ui.暂停按钮, &QPushButton::clicked, this,
            AtHandlerEdge(this, &MainWindow::pauseHandler));
    connect(ui.继续按钮, &QPushButton::clicked, this,
            AtHandlerEdge(this, &MainWindow::continueHandler));
    connect(ui.停止按钮, &QPushButton::clicked, this,
            AtHandlerEdge(this, &MainWindow::stopHandler));
    connect(ui.保存按钮, &QPushButton::clicked, this,
            AtHandlerEdge(this, &MainWindow::saveHandler));
    for (ComboBox *list : {ui.组合框1, ui.组合框2, ui.组合框3})
        connect(list, &QComboBox::activated, this, AtHandlerEdge(this, &MainWindow::formatHandler));
    connect(ui.组合框4, &QComboBox::activated, this,
            AtHandlerEdge(this, &MainWindow::deviceHandler));
    connect(ui.录音控件, &WaveRecord::deviceChanged, this,
            AtHandlerEdge(this, &MainWindow::deviceChangedHandler));
    connect(ui.录音音波控件, &WaveInForm::newSound, this,
            AtHandlerEdge(this, &MainWindow::newSoundHandler));
    connect(ui.电平表, &LevelMeter::clicked, this,
            AtHandlerEdge(this, &MainWindow::meterClickHandler));
    connect(ui.试听按钮, &QPushButton::clicked, this,
            AtHandlerEdge(this, &MainWindow::listenHandler));
    connect(&m_listenTick, &QTimer::timeout, this, AtHandlerEdge(this, &MainWindow::listenTick));
    connect(ui.位置滑块, &QSlider::valueChanged, this,
            AtHandlerEdge(this, &MainWindow::seekHandler));
    connect(ui.位置滑块, &QSlider::sliderReleased, this,
            AtHandlerEdge(this, &MainWindow::seekHandler));
    connect(ui.保存位置标签, &QLabel::linkActivated, this,
            [this](const QString &link) { RunHandler([this, link] { openSavedFolder(link); }); });
    connect(ui.时间时钟, &Timer::tick, this, AtHandlerEdge(this, &MainWindow::timeTick));
    connect(&m_sight, &WindowSight::seenChanged, this,
            [this](bool seen) { RunHandler([this, seen] { sightHandler(seen); }); });
    connect(ui.录音控件, &WaveRecord::journalGivenUp, this,
            AtHandlerEdge(this, &MainWindow::tellOfJournalTrouble));
    connect(ui.录音控件, &WaveRecord::diskSpaceLow, this,
            [this](qint64 minutes, const QString &folder) {
                RunHandler([&] { tellOfLowDisk(minutes, folder); });
            });
}

// Refused unless the close handler ran to its end and let the window go: one that asked and was
// told to wait, or whose save failed, keeps it open.
void MainWindow::closeEvent(QCloseEvent *event) {
    m_mayClose = false;
    emit closeQuery();
    if (m_mayClose)
        event->accept();
    else
        event->ignore();
}

// Esc closes the window, as its close button does. Enter presses the button that has the focus, as
// Space does; the buttons themselves take it only in a dialog. It moves the focus nowhere.
void MainWindow::keyPressEvent(QKeyEvent *event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && modifiers == Qt::NoModifier) {
        if (auto *button = qobject_cast<QAbstractButton *>(focusWidget());
            button != nullptr && button->isEnabled()) {
            button->animateClick();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::event(QEvent *event) {
    // The show event comes before the window is mapped: the last moment to tell its state.
    const bool firstShow = event->type() == QEvent::Show && !m_shownOnce;
    if (firstShow) {
        KeepOffTaskbar(*this);
        AskForCloseButtonOnly(*this);
        MarkAsMainWindow(*this);
        m_shownOnce = true;
    }
    const bool handled = QWidget::event(event);
    // A window manager need not give a new window the focus (openbox gives a tool window none),
    // and without one nobody does: the keyboard would go nowhere until the user clicked.
    if (firstShow)
        TakeFocus(*this);
    // A window manager's frame shows once the window is on screen; it may change with a move.
    if (event->type() == QEvent::Show || event->type() == QEvent::Move)
        fitToFrame();
    return handled;
}

void MainWindow::fitToFrame() {
    const QWindow *window = windowHandle();
    const QMargins frame = window != nullptr ? window->frameMargins() : QMargins();
    if (frame == m_frame)
        return;
    m_frame = frame;
    const QSize client(std::max(outerSize.width() - frame.left() - frame.right(), 1),
                       std::max(outerSize.height() - frame.top() - frame.bottom(), 1));
    setFixedSize(client);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(CentredOrigin(screen->geometry(), outerSize));
}

// The tap is closed only once the take may end. A save that runs is let end first: the window
// closes at the user's next asking.
void MainWindow::closeHandler() {
    if (m_saving || !mayEndTheTake())
        return;
    stopListening();
    m_chartFeed->closeHandler();
    m_mayClose = true;
}

// The tap's new sound is the one wake-up that moves the chart, the level meter and the caption
// while the take takes sound: the chart repaints what changed (no more than once a frame of the
// screen), the meter what its new levels change, and the caption is brought up to date once in
// each tenth of a second; a take that has gone without sound too long is told so. The time timer
// ticks only when no sound has come for a whole period of it (a tap that lost its device, or a
// stalled stream), so that the caption counts and a lost device is told all the same.
//
// The caption goes first: the X server's notices of the new title come back while the chart is
// drawn, and wake nothing.
void MainWindow::newSoundHandler() {
    ui.时间时钟->putOff();
    if (m_captionClock.elapsed() / timeTickPeriod != m_captionTenth)
        timeTick();
    m_chartFeed->tick();
    m_levelFeed->tick();
    tellOfSilence();
}

void MainWindow::meterClickHandler() {
    m_levelFeed->clickHandler();
}

// While nobody sees the window (minimised, covered, on another workspace) a take that takes sound
// goes on as ever, but nothing is drawn for nobody: the tap goes on taking the take's sound, whose
// levels watch for clipping and silence, but wakes the window no more, and both streams are handed
// their sound unhurried, in fewer and longer deliveries; the time timer alone keeps
// the caption, which a taskbar or a window list may show, once a second, and looks after the take
// as it always does, silence included. Seen again, the caption, the chart and the meter show the
// take as it is now, at once.
void MainWindow::sightHandler(bool seen) {
    if (!ui.录音控件->isCapturing())
        return;
    ui.录音音波控件->setQuiet(!seen);
    ui.录音控件->setUnhurried(!seen);
    if (seen) {
        m_chartFeed->tick();
        m_levelFeed->tick();
    }
    startTimers();
    timeTick();
}
