// The duplicate page with 5,000 groups (10,000 images that need not exist: the fingerprints
// go straight to the page): the time from handing over the fingerprints to the first rows
// painted, and a scroll from top to bottom a view's height at a time, each step painted
// before the next. Prints a table. Run on the offscreen platform:
//   QT_QPA_PLATFORM=offscreen bench_duplicates_page [groups]

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>

#include "core/base/config_manager.h"
#include "ui/duplicates/DuplicateGroupModel.h"
#include "ui/duplicates/RemoveDuplication.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int groups = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    QTemporaryDir dir;
    ConfigManager store(dir.filePath(QStringLiteral("_internal/moxafen_config.json")),
        dir.filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(&store);
    MessageBox::set_responder([](const MessageBox::Shown &) { return QStringLiteral("OK"); });

    MainWindow window(store);
    window.resize(1200, 800);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.ui()->listWidget_base->setCurrentRow(3);
    Contrast *page = window.contrast;
    page->set_cache_file(QString());

    // Groups of two and of three, as a real library gives them.
    FingerprintMap map;
    int images = 0;
    for (int i = 0; i < groups; ++i) {
        const Fingerprint fingerprint = (Fingerprint(i % 65536) << 48) | Fingerprint(i / 65536);
        for (int k = 0; k < 2 + i % 2; ++k) {
            map.append({ dir.filePath(QStringLiteral("photos/%1_%2.jpg").arg(i).arg(k)), fingerprint });
            ++images;
        }
    }

    QElapsedTimer timer;
    timer.start();
    page->group_fingerprints(map);
    DuplicateGroupView *view = page->group_view();
    while (page->group_model()->rowCount() < groups)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    view->viewport()->repaint();
    const double shown_ms = timer.nsecsElapsed() / 1e6;

    // Rows are laid out in batches after the first ones show; wait for the last batch.
    QScrollBar *bar = view->verticalScrollBar();
    for (int still = 0, last = -1; still < 5;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(10);
        still = bar->maximum() == last ? still + 1 : 0;
        last = bar->maximum();
    }
    const double laid_out_ms = timer.nsecsElapsed() / 1e6 - 50; // less the settling waits
    int steps = 0;
    double slowest_ms = 0;
    timer.restart();
    while (bar->value() < bar->maximum()) {
        QElapsedTimer step;
        step.start();
        bar->setValue(bar->value() + view->viewport()->height());
        view->viewport()->repaint();
        QCoreApplication::processEvents();
        slowest_ms = std::max(slowest_ms, step.nsecsElapsed() / 1e6);
        ++steps;
    }
    const double scroll_ms = timer.nsecsElapsed() / 1e6;

    QTextStream out(stdout);
    out << QStringLiteral("%1 %2\n")
               .arg(QStringLiteral("duplicate page, %1 groups (%2 images)").arg(groups).arg(images), -50)
               .arg(QStringLiteral("value"), 12);
    out << QStringLiteral("%1 %2 ms\n")
               .arg(QStringLiteral("groups handed over to first rows painted"), -50)
               .arg(shown_ms, 9, 'f', 1);
    out << QStringLiteral("%1 %2 ms\n")
               .arg(QStringLiteral("every row laid out (about)"), -50)
               .arg(laid_out_ms, 9, 'f', 1);
    out << QStringLiteral("%1 %2 ms\n")
               .arg(QStringLiteral("scroll top to bottom, %1 pages").arg(steps), -50)
               .arg(scroll_ms, 9, 'f', 1);
    out << QStringLiteral("%1 %2 ms\n").arg(QStringLiteral("slowest page"), -50).arg(slowest_ms, 9, 'f', 1);
    out << QStringLiteral("%1 %2 ms\n")
               .arg(QStringLiteral("mean page"), -50)
               .arg(steps ? scroll_ms / steps : 0.0, 9, 'f', 2);
    set_config_manager(nullptr);
    return 0;
}
