// The handlers that turn clicks and choices into recorder commands, and the format
// synchronisation of the start-up. Still empty: the recorder is not there yet.
#include "app/main_window.h"

void MainWindow::recordHandler() {}
void MainWindow::pauseHandler() {}
void MainWindow::continueHandler() {}
void MainWindow::stopHandler() {}
void MainWindow::saveHandler() {}
void MainWindow::formatHandler() {}
void MainWindow::timeTick() {}
void MainWindow::formatSynchronisation() {}
