// The arrange page's preview over a folder: the time from 预览整理 to the preview shown (the
// plan made and rehearsed on the run's thread, the table painted), and a scroll through the
// table from top to bottom a view's height at a time, each step painted before the next.
// Prints a table. Levels 年份/月份/拍摄设备, tags 年份-月份-原名, time from the capture date,
// as bench/arrange.sh. Run on the offscreen platform (or under X for --shot):
//   QT_QPA_PLATFORM=offscreen bench_arrange_preview FOLDER [RUNS] [--shot OUT.png]

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>

#include "core/arrange/ArrangePreview.h"
#include "core/base/config_manager.h"
#include "ui/arrange/ArrangePreviewDialog.h"
#include "ui/arrange/ArrangePreviewModel.h"
#include "ui/arrange/SmartArrange.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString shot;
    if (const qsizetype at = args.indexOf(QStringLiteral("--shot")); at >= 0 && at + 1 < args.size()) {
        shot = args.at(at + 1);
        args.remove(at, 2);
    }
    if (args.isEmpty()) {
        QTextStream(stderr) << "usage: bench_arrange_preview FOLDER [RUNS] [--shot OUT.png]\n";
        return 2;
    }
    const QString folder = args.at(0);
    const int runs = args.size() > 1 ? args.at(1).toInt() : 3;

    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    MessageBox::set_responder([](const MessageBox::Shown &) { return QStringLiteral("OK"); });

    MainWindow window(store);
    window.resize(1280, 860);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    Ui_MainWindow *ui = window.ui();
    SmartArrange *page = window.classification;
    ui->listWidget_base->setCurrentRow(2);
    window.folder_page->_check_and_add_folder(folder);
    ui->comboBox_level_1->setCurrentText(QStringLiteral("年份"));
    ui->comboBox_level_2->setCurrentText(QStringLiteral("月份"));
    ui->comboBox_level_3->setCurrentText(QStringLiteral("拍摄设备"));
    for (QPushButton *button :
        { ui->pushButton_year_tag, ui->pushButton_month_tag, ui->pushButton_original_tag })
        button->click();
    ui->comboBox_timeSource->setCurrentText(QStringLiteral("拍摄日期"));

    QPointer<ArrangePreviewDialog> dialog;
    QObject::connect(
        page, &SmartArrange::preview_shown, &app, [&dialog](ArrangePreviewDialog *made) { dialog = made; });

    QList<double> shown_seconds;
    double worst_step_ms = 0, total_step_ms = 0;
    int steps = 0, rows = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        ui->toolButton_previewSmartArrange->click();
        if (!QTest::qWaitFor([&dialog] { return bool(dialog); }, 600000))
            return 1;
        if (!QTest::qWaitForWindowExposed(dialog))
            return 1;
        dialog->table()->viewport()->repaint();
        shown_seconds << timer.nsecsElapsed() / 1e9;
        rows = dialog->model()->rowCount();

        if (run == 0) {
            if (!shot.isEmpty()) {
                QTest::qWait(300);
                dialog->grab().save(shot);
            }
            // Scroll through, a page at a time, each step painted.
            QScrollBar *bar = dialog->table()->verticalScrollBar();
            bar->setValue(0);
            while (bar->value() < bar->maximum()) {
                QElapsedTimer step;
                step.start();
                bar->setValue(bar->value() + bar->pageStep());
                dialog->table()->viewport()->repaint();
                const double ms = step.nsecsElapsed() / 1e6;
                worst_step_ms = std::max(worst_step_ms, ms);
                total_step_ms += ms;
                ++steps;
            }
        }
        dialog->reject();
        if (!QTest::qWaitFor([&dialog] { return !dialog; }, 10000))
            return 1;
    }
    std::sort(shown_seconds.begin(), shown_seconds.end());
    QTextStream out(stdout);
    out << "preview of " << rows << " files: shown in "
        << QString::number(shown_seconds.at(shown_seconds.size() / 2), 'f', 3) << " s (median of " << runs
        << ")\n";
    out << "scroll: " << steps << " pages, " << QString::number(steps ? total_step_ms / steps : 0, 'f', 2)
        << " ms a page on average, " << QString::number(worst_step_ms, 'f', 2) << " ms at most\n";
    set_config_manager(nullptr);
    return 0;
}
