// Draws the main window on the duplicate page after a finished run over a small library (two
// groups), with one image marked and the two-image preview shown, into a PNG, for looking at
// the page by eye. Run under a real X server (xvfb-run), from the build folder:
//   shot_duplicates_page <out.png>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"
#include "ui/duplicates/DuplicateGroupModel.h"
#include "ui/duplicates/RemoveDuplication.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

namespace {

QImage scene(int seed, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random { quint32(seed) };
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 80, 240));
    sky.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 140, 120));
    QPainter painter(&image);
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 160, int(random.bounded(256))));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(
            QPointF(random.bounded(width), random.bounded(height)), width / 6.0, height / 5.0);
    }
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: shot_duplicates_page <out.png>\n");
        return 2;
    }
    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    MessageBox::set_responder([](const MessageBox::Shown &) { return QStringLiteral("OK"); });

    const QString photos = dir.filePath(QStringLiteral("照片"));
    QDir().mkpath(photos);
    // The same picture twice without loss: a sky that is even across its width leaves the top
    // rows' bits to noise, which a lossy copy need not share.
    scene(1, 1200, 800).save(photos + QStringLiteral("/海边.png"));
    scene(1, 1200, 800).save(photos + QStringLiteral("/海边 副本.bmp"));
    scene(2, 800, 1000).save(photos + QStringLiteral("/山景.png"));
    scene(2, 800, 1000).save(photos + QStringLiteral("/山景 副本.jpg"), "JPEG", 70);
    QFile::copy(photos + QStringLiteral("/山景.png"), photos + QStringLiteral("/山景 (2).png"));
    scene(3, 900, 600).save(photos + QStringLiteral("/独一张.jpg"), "JPEG", 90);

    MainWindow window(store);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.folder_registry->add(photos);
    Ui_MainWindow *ui = window.ui();
    ui->listWidget_base->setCurrentRow(3);
    ui->horizontalSlider_levelContrast->setValue(90);
    Contrast *page = window.contrast;
    ui->toolButton_startContrast->click();
    if (!QTest::qWaitFor(
            [page] { return page->stage() == Contrast::Stage::Idle && !page->group_list().isEmpty(); },
            30000))
        return 1;
    QTest::qWait(500); // thumbnails
    const QStringList paths = page->shown_paths();
    if (paths.size() < 2)
        return 1;
    DuplicateGroupView *view = page->group_view();
    const QPoint tile = view->tile_rect(paths.at(1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, tile);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, tile);
    QTest::qWait(300);

    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    set_config_manager(nullptr);
    return saved ? 0 : 1;
}
