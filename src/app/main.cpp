// The program's entry: the configuration store, the single-instance guard, the main window.

#include <QApplication>

#include "core/base/SingleInstance.h"
#include "core/base/Version.h"
#include "core/base/config_manager.h"
#include "ui/shell/MainWindow.h"

int main(int argc, char *argv[])
{
    // Created before the application, so a second instance reads the files too (and
    // writes neither).
    ConfigManager store;
    set_config_manager(&store);

    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(MOXAFEN_VERSION));

    SingleInstance guard;
    switch (guard.acquire()) {
    case SingleInstance::Outcome::AlreadyRunning:
        return 0;
    case SingleInstance::Outcome::Failed:
        return 1;
    case SingleInstance::Outcome::Primary:
        break;
    }

    MainWindow window;
    QObject::connect(&guard, &SingleInstance::bring_to_front_requested, &window, &MainWindow::bring_to_front);

    window.move(300, 100);
    window.show();
    window.log(QStringLiteral("WARNING"),
               QStringLiteral("文件整理、重命名和属性写入等操作一旦执行无法恢复，操作前请务必备份好原数据。"));

    const int code = app.exec();
    guard.release();
    return code;
}
