// Start-up benchmark: runs the program's own start-up steps (store, application, main
// window, placing and showing it) and prints the nanoseconds from the moment given on the
// command line (taken by the calling script just before starting this process) to the
// window being shown and painted. The data-safety box and the event loop are left out.

#include <QApplication>
#include <QTextStream>
#include <QWindow>

#include <ctime>

#include "core/base/config_manager.h"
#include "ui/shell/MainWindow.h"

static qint64 now_ns()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char *argv[])
{
    const qint64 t0 = argc > 1 ? QByteArray(argv[1]).toLongLong() : now_ns();
    ConfigManager store;
    set_config_manager(&store);
    QApplication app(argc, argv);

    MainWindow window(store);
    window.move(300, 100);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    window.repaint();
    QCoreApplication::processEvents();
    const qint64 shown = now_ns();

    QTextStream(stdout) << (shown - t0) << '\n';
    return 0;
}
