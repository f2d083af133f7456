// Draws the folder page with fifteen registered folders (fourteen albums of one deep tree and
// a long Chinese name), the pointer over the second card, into a PNG, for looking at the page
// by eye. Run under a real X server (xvfb-run -s "-screen 0 1600x900x24"), from the build
// folder: shot_folder_page <out.png>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include "core/base/config_manager.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: shot_folder_page <out.png>\n");
        return 2;
    }

    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    QStringList names;
    for (int i = 1; i <= 14; ++i)
        names << QStringLiteral("2024/family/trips/many/album_%1").arg(i, 2, 10, QLatin1Char('0'));
    names << QStringLiteral("一个名字非常非常长的旅行照片文件夹用来看省略效果");
    for (const QString &name : names) {
        const QString path = dir.filePath(QStringLiteral("photos/") + name);
        QDir().mkpath(path);
        store.add_folder(path);
    }
    store.update_folder_include_sub(dir.filePath(QStringLiteral("photos/") + names[1]), false);
    MessageBox::set_responder([](const MessageBox::Shown &) { return QStringLiteral("OK"); });

    MainWindow window(store);
    window.move(0, 0);
    window.resize(949, 880);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    const QList<FolderItem> &items = window.folder_page->get_all_folders();
    if (items.size() != names.size())
        return 1;
    QFrame *hovered = items[1].frame;
    QCursor::setPos(hovered->mapToGlobal(hovered->rect().center()));
    QTest::qWait(300); // the X server's pointer has to arrive before the grab

    const bool saved = window.ui()->page_0->grab().save(QString::fromLocal8Bit(argv[1]));
    set_config_manager(nullptr);
    return saved ? 0 : 1;
}
