// The program's entry: the configuration store, the single-instance guard, the main window.

#include <QApplication>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

#include "core/base/SingleInstance.h"
#include "core/base/Version.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"
#include "core/media/LibraryMessages.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QtTranslations.h"

int main(int argc, char *argv[])
{
    // Created before the application, so a second instance reads the files too (and
    // writes neither).
    ConfigManager store;
    set_config_manager(&store);

    QApplication app(argc, argv);
    // Without its place names, icons and camera lists the program would run but arrange
    // every photo under 未知省份: refuse instead, on standard error as moxafen-cli does.
    if (const QString missing = missing_resources_message(); !missing.isEmpty()) {
        std::fprintf(stderr, "moxafen: %s\n", qUtf8Printable(missing));
        return 2;
    }
    QApplication::setApplicationVersion(QStringLiteral(MOXAFEN_VERSION));
    LibraryMessages::install();
    // Qt's own buttons and dialogs in Chinese where Qt's translations are installed.
    QTranslator qt_texts;
    QtTranslations::install(app, qt_texts);

    SingleInstance guard;
    switch (guard.acquire()) {
    case SingleInstance::Outcome::AlreadyRunning:
        return 0;
    case SingleInstance::Outcome::Failed:
        return 1;
    case SingleInstance::Outcome::Primary:
        break;
    }

    MainWindow window(store);
    QObject::connect(&guard, &SingleInstance::bring_to_front_requested, &window, &MainWindow::bring_to_front);

    window.move(300, 100);
    window.show();
    window.log(QStringLiteral("WARNING"),
        QStringLiteral("文件整理、重命名和属性写入等操作一旦执行无法恢复，操作前请务必备份好原数据。"));

    const int code = app.exec();
    guard.release();
    if (window.workers_left_running()) {
        // A worker still holds a file past the close wait: end here, before the store and
        // the window it may still use are destroyed under it.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
