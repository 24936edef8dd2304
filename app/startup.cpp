// The start-up sequence: the handler of the window's created event.
#include "app/instance_guard.h"
#include "app/main_window.h"

#include "platform/end_program.h"
#include "platform/executable_name.h"
#include "platform/forms/colour_scheme.h"
#include "platform/forms/handler_edge.h"
#include "platform/forms/message_box.h"
#include "platform/forms/native_handle.h"
#include "platform/forms/running_copy.h"
#include "platform/forms/window_translucency.h"
#include "platform/process_list.h"

#include <QTimer>

namespace {
const QString duplicateRunText = QStringLiteral("您已启动了汀岚音频录音软件，不需要重复运行~！");
const QString duplicateRunTitle = QStringLiteral("重复提醒：");
constexpr int duplicateRunExitCode = 0;
} // namespace

void MainWindow::startUp() {
    // The single-instance guard; a list that can't be read is empty and start-up goes on.
    ProcessList processes = TakeProcessList();
    const std::string ownName = OwnExecutableName();
    if (AnotherCopyRuns(processes, ownName)) {
        // Starting the program again is how a user looks for a window gone behind others or
        // minimised: it comes to the front beneath the message, and has the focus once the
        // message has been dismissed.
        const std::vector<std::uint32_t> others = OtherCopies(processes, ownName, OwnProcessId());
        BringMainWindowsToFront(others);
        MessageBox(duplicateRunText, MessageOk, duplicateRunTitle);
        BringMainWindowsToFront(others);
        EndProgram(duplicateRunExitCode);
    }

    const WId handle = NativeHandle(*this);
    SetWindowTranslucency(handle, translucencyAlpha);
    ApplyColourScheme(colourScheme);
    chartSetUp();
    restoreSettings();
    formatSynchronisation();
    followTake();
    processes = ProcessList();
    // Once the window shows: the start routine shows it right after this event.
    QTimer::singleShot(0, this, AtHandlerEdge(this, &MainWindow::offerLeftTakes));
}

void MainWindow::chartSetUp() {
    m_chartFeed->setUp();
}
