// Draws the main window on the arrange page, with three levels, four tags (one custom) and a
// few log lines, into a PNG, for looking at the page by eye. Run under a real X server
// (xvfb-run), from the build folder: shot_arrange_page <out.png> [initial|undo]
// With "initial", the page is drawn as a fresh start shows it. With "undo", a real run over
// copies of camera files is made and the page drawn with its undo button, then the undo's
// question and its summary are drawn beside: <out>-question.png and <out>-summary.png.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "core/arrange/SmartArrangeThread.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/config_manager.h"
#include "ui/arrange/SmartArrange.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: shot_arrange_page <out.png> [initial|undo]\n");
        return 2;
    }

    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    QList<MessageBox::Shown> boxes;
    MessageBox::set_responder([&boxes](const MessageBox::Shown &shown) {
        boxes << shown;
        return shown.buttons.contains(QStringLiteral("Yes")) ? QStringLiteral("Yes") : QStringLiteral("OK");
    });

    MainWindow window(store);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    Ui_MainWindow *ui = window.ui();
    SmartArrange *page = window.classification;
    ui->listWidget_base->setCurrentRow(2);
    const bool initial = argc == 3 && QByteArray(argv[2]) == "initial";
    if (initial) {
        QTest::qWait(300);
        const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
        set_config_manager(nullptr);
        return saved ? 0 : 1;
    }

    const QString out = QString::fromLocal8Bit(argv[1]);
    if (argc == 3 && QByteArray(argv[2]) == "undo") {
        // A real run, then the page with its undo button, the question and the summary.
        const QString photos = dir.filePath(QStringLiteral("photos"));
        QDir().mkpath(photos + QStringLiteral("/trip"));
        for (const char *name : { "Canon_40D.jpg", "DSCN0010.jpg", "Nikon_D70.jpg" })
            QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + QLatin1String(name),
                photos + QStringLiteral("/trip/") + QLatin1String(name));
        window.folder_page->_check_and_add_folder(photos);
        ui->comboBox_level_1->setCurrentIndex(1);
        ui->pushButton_year_tag->click();
        ui->pushButton_original_tag->click();
        ui->toolButton_startSmartArrange->click();
        if (!QTest::qWaitFor([page] { return !page->SmartArrange_thread; }, 60000))
            return 1;
        QTest::qWait(300);
        bool saved = window.grab().save(out);
        const int before_undo = int(boxes.size());
        ui->toolButton_undoSmartArrange->click();
        if (!QTest::qWaitFor([page] { return !page->undo_thread; }, 60000))
            return 1;
        QTest::qWait(100);
        const QString stem = out.chopped(4);
        const QStringList names { QStringLiteral("-question.png"), QStringLiteral("-summary.png") };
        for (int i = 0; i < 2 && before_undo + i < boxes.size(); ++i) {
            const MessageBox::Shown &shown = boxes.at(before_undo + i);
            QMessageBox box(shown.icon, shown.title, shown.text,
                i == 0 ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, &window);
            box.show();
            QTest::qWait(200);
            saved = box.grab().save(stem + names.at(i)) && saved;
        }
        window.grab().save(stem + QStringLiteral("-after.png"));
        set_config_manager(nullptr);
        return saved ? 0 : 1;
    }

    ui->comboBox_level_1->setCurrentIndex(1);
    ui->comboBox_level_2->setCurrentIndex(2);
    ui->comboBox_level_3->setCurrentIndex(6);

    for (QPushButton *button :
        { ui->pushButton_year_tag, ui->pushButton_month_tag, ui->pushButton_original_tag })
        button->click();
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&answer] {
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            answer.stop();
            dialog->setTextValue(QStringLiteral("家庭旅行"));
            dialog->accept();
        }
    });
    answer.start(0);
    ui->pushButton_customize_tag->click();
    ui->comboBox_separator->setCurrentIndex(3);

    page->log(QStringLiteral("WARNING"), QStringLiteral("执行移动操作：进行分类和重命名"));
    page->log(QStringLiteral("INFO"),
        QStringLiteral(
            "摘要: 操作类型: 移动, 分类结构: 年份 → 月份 → 拍摄城市, 文件名标签: 年份+月份+原名+家庭旅行"));
    page->log(QStringLiteral("DEBUG"), QStringLiteral("总文件数: 128"));
    page->log(QStringLiteral("INFO"),
        QStringLiteral(
            "移动文件: /photos/IMG_0001.jpg -> /photos/2024/05/杭州市/图像/2024_05_IMG_0001_家庭旅行.jpg"));
    page->log(QStringLiteral("ERROR"), QStringLiteral("处理文件 /photos/broken.jpg 时出错: 文件已损坏"));
    page->update_progress_bar(42);

    QTest::qWait(300); // the X server has to draw the moved tags before the grab

    const bool saved = window.grab().save(out);
    set_config_manager(nullptr);
    return saved ? 0 : 1;
}
