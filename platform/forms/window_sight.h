// Whether anybody can see a window: not while it is minimised, fully covered by other windows,
// or on another workspace. Minimised and on another workspace, window managers unmap the window,
// which the toolkit tells as the window's exposure; fully covered, only the X server tells, by
// the window's visibility (VisibilityNotify), which is watched here beside the toolkit. Seen
// again, the toolkit paints it whole.
//
// Threads: the window thread alone.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>

class QWidget;

class WindowSight : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Watches the window from its first show on; until then it counts as seen.
    explicit WindowSight(QWidget &window);
    ~WindowSight() override;

    // False while the window's platform window exists and is unexposed or fully covered.
    bool isSeen() const;

signals:
    // The window came into sight or went out of it; raised once for each change, once the event
    // that told it has been handled.
    void seenChanged(bool seen);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;

private:
    void watch();
    void follow();

    QWidget &m_window;
    QPointer<QWindow> m_watched;
    std::uint32_t m_nativeWindow = 0; // the X11 window whose visibility is told; 0 off X11
    bool m_covered = false;           // the X server last told it fully obscured
    bool m_seen = true;               // as last told
    bool m_noticeDue = false;         // a change is to be looked at once the events are handled
};
