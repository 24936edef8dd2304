// The start routine: the toolkit, the main window and its message loop.
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    MainWindow window;
    emit window.created();
    window.show();
    app.exec();
    return 0;
}
