// Draws the main window on the metadata page, filled in, after a real run over copies of
// camera files, into a PNG for looking at the page by eye. Run under a real X server
// (xvfb-run), from the build folder: shot_metadata_page <out.png> [fields]
// With "fields", the position is given as latitude and longitude and the time as a fixed one.

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>

#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"
#include "core/metadata/WriteExifThread.h"
#include "ui/metadata/WriteExif.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: shot_metadata_page <out.png> [fields]\n");
        return 2;
    }
    const bool fields = argc == 3 && QByteArray(argv[2]) == "fields";

    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    MessageBox::set_responder([](const MessageBox::Shown &) { return QStringLiteral("OK"); });

    MainWindow window(store);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    Ui_MainWindow *ui = window.ui();
    WriteExif *page = window.write_exif;
    ui->listWidget_base->setCurrentRow(4);

    const QString photos = dir.filePath(QStringLiteral("photos"));
    QDir().mkpath(photos);
    for (const char *name : { "Canon_40D.jpg", "DSCN0010.jpg", "Nikon_D70.jpg", "RIFF.webp" })
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + QLatin1String(name),
            photos + QLatin1Char('/') + QLatin1String(name));
    QFile broken(photos + QStringLiteral("/broken.jpg"));
    broken.open(QIODevice::WriteOnly);
    broken.write("not a photo");
    broken.close();
    window.folder_registry->add(photos);

    ui->lineEdit_EXIF_Title->setText(QStringLiteral("西湖春游"));
    ui->lineEdit_EXIF_Author->setText(QStringLiteral("林小禾"));
    ui->lineEdit_EXIF_Theme->setText(QStringLiteral("家庭旅行"));
    ui->lineEdit_EXIF_Copyright->setText(QStringLiteral("© 2025 林小禾"));
    page->star_buttons.at(3)->click();
    ui->comboBox_brand->setCurrentText(QStringLiteral("Canon"));
    ui->comboBox_model->setCurrentText(QStringLiteral("EOS R5"));
    if (fields) {
        ui->comboBox_shootTime->setCurrentIndex(2);
        ui->comboBox_location->setCurrentIndex(1);
        ui->lineEdit_EXIF_latitude->setText(QStringLiteral("30;15;33.12"));
        ui->lineEdit_EXIF_longitude->setText(QStringLiteral("120;7;47.64"));
    } else {
        ui->comboBox_shootTime->setCurrentIndex(1);
        ui->lineEdit_EXIF_Position->setText(QStringLiteral("30.2592, 120.1299"));
    }
    ui->toolButton_StartEXIF->click();
    if (!QTest::qWaitFor([page] { return !page->worker; }, 60000))
        return 1;
    QTest::qWait(300);
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    set_config_manager(nullptr);
    return saved ? 0 : 1;
}
