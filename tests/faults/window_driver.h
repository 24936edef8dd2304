// The main window driven the way a user drives it: clicks on its buttons, keys in its drop-down
// lists, a name typed into the save dialog, and the message box that a failed save shows.
#pragma once

#include "app/main_window.h"

#include <QString>

#include <functional>
#include <memory>

class WindowDriver {
public:
    // Builds the window as the program's start routine does, and shows it.
    WindowDriver();

    MainWindow &window() { return *m_window; }
    WaveRecord &recorder() { return *m_window->form().录音控件; }

    void Record() { Click(m_window->form().录音按钮); }
    void Pause() { Click(m_window->form().暂停按钮); }
    void Continue() { Click(m_window->form().继续按钮); }
    void Stop() { Click(m_window->form().停止按钮); }
    // Moves the list's selection by `steps` (negative: up) with the arrow keys.
    void Step(ComboBox *list, int steps);
    // Picks the item of the list whose value is `value`, with the keyboard.
    void Choose(ComboBox *list, int value);

    // Waits, with the window's events running, until the recorder has captured `bytes`.
    bool WaitForPosition(qint64 bytes, int patienceMs);

    struct SaveOutcome {
        bool dialogShown = false;
        QString errorText; // the message box's text; empty when none was shown
    };
    // Clicks save, confirms `path` in the dialog (answering yes when it asks before replacing),
    // runs afterConfirm once the dialog has closed, and answers the message box if one comes.
    SaveOutcome Save(const QString &path, const std::function<void()> &afterConfirm = {});

private:
    static void Click(QWidget *button);
    std::unique_ptr<MainWindow> m_window;
};
