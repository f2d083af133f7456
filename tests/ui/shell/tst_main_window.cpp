// The main window: navigation, header buttons, message boxes, dragging and the empty state.

#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"
#include "ui/shell/AuthorDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"
#include "ui/shell/QtTranslations.h"
#include "ui/shell/Stylesheet.h"
#include "ui/shell/WindowShape.h"

// One MainWindow, built in initTestCase, is shared by most slots. cleanup() puts it back to a
// normal state, a 949×572 geometry at (300, 100) and the first page, so slot order does not
// matter. The tests that close a window build their own MainWindow on the shared store, so the
// shared window stays open.
class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void frame();
    void navigation_data();
    void navigation();
    void underConstructionPage();
    void headerTooltips();
    void stylesheetTextOrNotice_data();
    void stylesheetTextOrNotice();
    void log_data();
    void log();
    void userNotification_data();
    void userNotification();
    void maximizeToggles();
    void bringToFrontRestores_data();
    void bringToFrontRestores();
    void dragByHeader_data();
    void dragByHeader();
    void dragRestoresMaximisedUnderCursor_data();
    void dragRestoresMaximisedUnderCursor();
    void doubleClickOnHeaderToggles();
    void resizeFromEdges_data();
    void resizeFromEdges();
    void emptyState();
    void authorDialog();
    void settingButtonOpensAuthor();
    void closingStopsRunningWorkers();
    void closingAsksFirst_data();
    void closingAsksFirst();
    void closeQuestionNamesTheRuns_data();
    void closeQuestionNamesTheRuns();
    void closeWaitIsBounded();
    void qtTextsInChinese();
    void missingTranslationsFallBackQuietly();
    void systemTextsInBoxesReadChinese();
    void roundedCornersWithoutCompositor();

private:
    // Every box the responder caught since the last init(). Tests check its size to tell whether a
    // box was shown at all.
    QList<MessageBox::Shown> m_boxes;
    // What the responder answers to the quit confirmation box. init() sets it back to "Yes", so a
    // "No" or "" set by one row does not carry over to the next.
    QString m_quit_answer = QStringLiteral("Yes");
    // Members are destroyed in reverse order: the window goes first, then the store it was built
    // on, then the directory that holds the store's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::initTestCase()
{
    // The store's two JSON files live under a temporary directory. It is registered with
    // set_config_manager before the window is built, so nothing reads or writes a real
    // configuration.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store
        = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")),
            m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(m_store.get());
    // Replaces every real message box, so none blocks the run. Each box is recorded. The quit
    // confirmation, matched by its title, gets m_quit_answer, and any other box gets "OK".
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        if (shown.title == QStringLiteral("确认退出"))
            return m_quit_answer;
        return QStringLiteral("OK");
    });
    m_window = std::make_unique<MainWindow>(*m_store);
    // The window is shown at a fixed place and awaited until exposed. Later checks of visibility,
    // geometry and mapToGlobal need a real native window.
    m_window->move(300, 100);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanupTestCase()
{
    // The window is destroyed while the responder and the config manager are still set, and only
    // then are they cleared.
    m_window.reset();
    MessageBox::set_responder({});
    set_config_manager(nullptr);
}

void TestMainWindow::init()
{
    m_boxes.clear();
    m_quit_answer = QStringLiteral("Yes");
}

void TestMainWindow::cleanup()
{
    // The state is restored to normal before the fixed geometry is set. The next test then starts
    // from 949×572 at (300, 100), the size that frame() and doubleClickOnHeaderToggles compare
    // with.
    if (m_window->isMaximized() || m_window->isMinimized())
        m_window->showNormal();
    m_window->setGeometry(QRect(QPoint(300, 100), QSize(949, 572)));
    // Row 0 is where navigation's "start from another row" logic begins.
    m_window->ui()->listWidget_base->setCurrentRow(0);
}

void TestMainWindow::frame()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("墨禾相册"));
    QVERIFY(m_window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(m_window->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(m_window->size(), QSize(949, 572));
    QCOMPARE(m_window->ui()->Frame_left->width(), 162);
    QCOMPARE(m_window->ui()->line_Divide->width(), 1);
    QVERIFY(!m_window->windowIcon().isNull());
    const QList<QToolButton *> buttons = { m_window->ui()->toolButton_serve,
        m_window->ui()->toolButton_setting, m_window->ui()->toolButton_minimum,
        m_window->ui()->toolButton_maximum, m_window->ui()->toolButton_close };
    // Each header button must be 36×36 with an icon. The object name goes into the failure message
    // to show which one failed.
    for (QToolButton *button : buttons) {
        QCOMPARE(button->size(), QSize(36, 36));
        QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
    }
    // The header buttons sit at the right end of the bar, in order.
    for (int i = 1; i < buttons.size(); ++i)
        QVERIFY(buttons[i - 1]->x() < buttons[i]->x());
}

// Each row pairs a list row with its text and the objectName of its page. The row index and the
// page index are the same number.
void TestMainWindow::navigation_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("page");
    QTest::newRow("media") << 0 << QStringLiteral("媒体导入") << QStringLiteral("page_0");
    QTest::newRow("ocr") << 1 << QStringLiteral("识字整理") << QStringLiteral("page_1");
    QTest::newRow("arrange") << 2 << QStringLiteral("智能整理") << QStringLiteral("page_2");
    QTest::newRow("dedupe") << 3 << QStringLiteral("文件去重") << QStringLiteral("page_3");
    QTest::newRow("metadata") << 4 << QStringLiteral("属性写入") << QStringLiteral("page_4");
}

void TestMainWindow::navigation()
{
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QString, page);

    QListWidget *list = m_window->ui()->listWidget_base;
    // The count is checked in every row, so a sixth list item fails them all.
    QCOMPARE(list->count(), 5);
    QListWidgetItem *item = list->item(row);
    QCOMPARE(item->text(), text);
    QVERIFY(!item->icon().isNull());

    // Start from another row so the click really changes the page.
    list->setCurrentRow(row == 0 ? 1 : 0);
    // Items are painted on the viewport, so the click goes to the centre of the item's rect in
    // viewport coordinates, as a real click would.
    const QRect rect = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(list->currentRow(), row);
    // The stacked page follows the list row by index.
    QCOMPARE(m_window->ui()->stackedWidget->currentIndex(), row);
    QCOMPARE(m_window->ui()->stackedWidget->currentWidget()->objectName(), page);
}

void TestMainWindow::underConstructionPage()
{
    // Sets the row directly rather than clicking. This relies only on the list-to-stack link that
    // navigation checks.
    m_window->ui()->listWidget_base->setCurrentRow(1);
    QWidget *page = m_window->ui()->stackedWidget->currentWidget();
    QCOMPARE(page, m_window->ui()->page_1);
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("正在建设中..."));
    // isVisible holds only because the shared window is shown and the page is current.
    QVERIFY(labels.first()->isVisible());
}

void TestMainWindow::headerTooltips()
{
    const Ui_MainWindow *ui = m_window->ui();
    QCOMPARE(ui->toolButton_serve->toolTip(), QStringLiteral("反馈"));
    QCOMPARE(ui->toolButton_setting->toolTip(), QStringLiteral("设置"));
    QCOMPARE(ui->toolButton_minimum->toolTip(), QStringLiteral("最小化"));
    QCOMPARE(ui->toolButton_maximum->toolTip(), QStringLiteral("最大化"));
    QCOMPARE(ui->toolButton_close->toolTip(), QStringLiteral("关闭"));
}

void TestMainWindow::log_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("message");
    // Icons are kept as int so QTest needs no metatype for QMessageBox::Icon.
    QTest::addColumn<int>("icon"); // QMessageBox::Icon, NoIcon when nothing is shown
    QTest::addColumn<QString>("title");

    // NoIcon marks rows where no box may appear; their title column is then unused.
    const int none = QMessageBox::NoIcon;
    QTest::newRow("error") << "ERROR"
                           << "坏了" << int(QMessageBox::Critical) << "错误";
    QTest::newRow("warning") << "WARNING"
                             << "小心" << int(QMessageBox::Warning) << "警告";
    // INFO shows a box only when the message holds one of these five words. Each word gives a row,
    // e.g. "info 完成" with message 操作完成了, which shows an Information box titled 提示.
    const char *words[] = { "完成", "成功", "开始", "停止", "中断" };
    for (const char *word : words) {
        QTest::addRow("info %s", word) << "INFO" << QStringLiteral("操作%1了").arg(QString::fromUtf8(word))
                                       << int(QMessageBox::Information) << "提示";
    }
    // The rest: INFO without any of the words, DEBUG even with one, an unknown level, and a level
    // in lower case all show nothing. So the level match is case-sensitive.
    QTest::newRow("info without a word") << "INFO"
                                         << "正在处理" << none << "";
    QTest::newRow("debug with a word") << "DEBUG"
                                       << "完成" << none << "";
    QTest::newRow("unknown level") << "TRACE"
                                   << "成功" << none << "";
    QTest::newRow("lower-case level") << "error"
                                      << "坏了" << none << "";
}

void TestMainWindow::log()
{
    QFETCH(QString, level);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(QString, title);

    // When a box is shown, its text must be the logged message unchanged.
    m_window->log(level, message);
    if (icon == QMessageBox::NoIcon) {
        QVERIFY(m_boxes.isEmpty());
        return;
    }
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(int(m_boxes.first().icon), icon);
    QCOMPARE(m_boxes.first().title, title);
    QCOMPARE(m_boxes.first().text, message);
}

void TestMainWindow::userNotification_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("icon");
    // The kind strings map to icons. Any other kind, here "question", shows no box.
    QTest::newRow("error") << "error" << int(QMessageBox::Critical);
    QTest::newRow("warning") << "warning" << int(QMessageBox::Warning);
    QTest::newRow("info") << "info" << int(QMessageBox::Information);
    QTest::newRow("other") << "question" << int(QMessageBox::NoIcon);
}

void TestMainWindow::userNotification()
{
    QFETCH(QString, kind);
    QFETCH(int, icon);
    m_window->_show_user_notification(QStringLiteral("标题"), QStringLiteral("内容"), kind);
    if (icon == QMessageBox::NoIcon) {
        QVERIFY(m_boxes.isEmpty());
        return;
    }
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(int(m_boxes.first().icon), icon);
    QCOMPARE(m_boxes.first().title, QStringLiteral("标题"));
    QCOMPARE(m_boxes.first().text, QStringLiteral("内容"));
}

void TestMainWindow::maximizeToggles()
{
    // QTRY is used because the maximised state can arrive from the window system after the click
    // returns. Three clicks leave the window maximised, and cleanup() restores it.
    QToolButton *button = m_window->ui()->toolButton_maximum;
    const QIcon icon = button->icon();
    QVERIFY(!m_window->isMaximized());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(m_window->isMaximized());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!m_window->isMaximized());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(m_window->isMaximized());
    // The button keeps the same icon data across the toggles: its cacheKey is unchanged.
    QCOMPARE(button->icon().cacheKey(), icon.cacheKey());
}

void TestMainWindow::bringToFrontRestores_data()
{
    QTest::addColumn<int>("state");
    QTest::newRow("minimised") << int(Qt::WindowMinimized);
    QTest::newRow("maximised") << int(Qt::WindowMaximized);
    QTest::newRow("normal") << int(Qt::WindowNoState);
}

void TestMainWindow::bringToFrontRestores()
{
    QFETCH(int, state);
    m_window->setWindowState(Qt::WindowState(state));
    m_window->bring_to_front();
    // Only the minimised and maximised bits are masked, so other state bits, such as active, do
    // not affect the check. bring_to_front must clear both from any start state, and the normal
    // row shows it does no harm there.
    QTRY_COMPARE(m_window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowStates());
    QVERIFY(m_window->isVisible());
}

// Delivers a synchronous mouse event to exactly the given widget, with no hit-testing. A press
// then reaches the frame under test even where a child would otherwise take it. The global
// position is computed at send time, so after the window has moved the same local point gives a
// new screen point. By Qt's convention, button is the button that changed and buttons is the state
// after the event: a press is LeftButton/LeftButton, a move is NoButton/LeftButton and a release
// is LeftButton/NoButton.
static void send_mouse(
    QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(
        type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void TestMainWindow::dragByHeader_data()
{
    QTest::addColumn<QString>("handle");
    QTest::addColumn<bool>("moves");
    // Only the free part of the header and the logo frame start a window drag. The logo button,
    // the header buttons, the page content and the list must leave the window in place.
    QTest::newRow("free part of the header") << "frame_head" << true;
    QTest::newRow("logo frame") << "frame_logo" << true;
    QTest::newRow("logo button") << "pushButton_logo" << false;
    QTest::newRow("header button") << "toolButton_serve" << false;
    QTest::newRow("page content") << "frame_content" << false;
    QTest::newRow("navigation list") << "listWidget_base" << false;
}

void TestMainWindow::dragByHeader()
{
    QFETCH(QString, handle);
    QFETCH(bool, moves);

    QWidget *target = m_window->findChild<QWidget *>(handle);
    QVERIFY(target);
    // A list handles mouse events on its viewport, so events go there, as a real click would.
    if (handle == QLatin1String("listWidget_base"))
        target = m_window->ui()->listWidget_base->viewport();
    // A point of the handle that no child covers (the header's free left part).
    QPoint start(handle == QLatin1String("frame_logo") ? 2 : 20, target->height() / 2);
    // The logo frame is pressed near its top-left corner, (1, 1), instead of the point chosen
    // above.
    if (handle == QLatin1String("frame_logo"))
        start = QPoint(1, 1);
    const QPoint before = m_window->pos();
    // A handle that drags must shift the window by exactly this step, e.g. from (300, 100) to
    // (350, 130).
    const QPoint step(50, 30);

    send_mouse(target, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send_mouse(target, QEvent::MouseMove, start + step, Qt::NoButton, Qt::LeftButton);
    send_mouse(target, QEvent::MouseButtonRelease, start + step, Qt::LeftButton, Qt::NoButton);

    // The move may be applied after the event returns, hence QTRY. The no-move case is checked at
    // once.
    if (moves)
        QTRY_COMPARE(m_window->pos(), before + step);
    else
        QCOMPARE(m_window->pos(), before);

    // After the release, moving without a press does nothing.
    const QPoint after = m_window->pos();
    send_mouse(target, QEvent::MouseMove, start + step * 2, Qt::NoButton, Qt::NoButton);
    QCOMPARE(m_window->pos(), after);
}

void TestMainWindow::dragRestoresMaximisedUnderCursor_data()
{
    // The fraction of the window width, measured from the window's left edge, where the drag
    // starts.
    QTest::addColumn<double>("share"); // where along the header bar the drag starts
    QTest::newRow("left part") << 0.15;
    QTest::newRow("middle") << 0.5;
    QTest::newRow("right part") << 0.8;
}

// As with a native title bar: the maximised window comes back to its normal size, under
// the cursor, and the maximise button can maximise it again.
void TestMainWindow::dragRestoresMaximisedUnderCursor()
{
    QFETCH(double, share);
    // The normal size is recorded first; cleanup() makes it 949×572.
    const QSize normal = m_window->size();
    QTest::mouseClick(m_window->ui()->toolButton_maximum, Qt::LeftButton);
    QTRY_VERIFY(m_window->isMaximized());
    // The test also waits for the larger width, so the start point below is computed from the
    // maximised geometry.
    QTRY_VERIFY(m_window->width() > normal.width());

    QFrame *head = m_window->ui()->frame_head;
    // A free point of the header bar (the buttons sit at its right end).
    const QPoint start(int(share * m_window->width()) - head->mapTo(m_window.get(), QPoint(0, 0)).x(), 4);
    // Guards that the point is bare header and not one of its buttons. Otherwise the press would
    // not test dragging.
    QVERIFY(head->rect().contains(start) && head->childAt(start) == nullptr);
    const QPoint step(120, 200);
    // The screen point where the drag ends is fixed before anything moves. After the window is
    // restored, the header maps to other screen points.
    const QPoint cursor = head->mapToGlobal(start + step);
    send_mouse(head, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send_mouse(head, QEvent::MouseMove, start + step, Qt::NoButton, Qt::LeftButton);
    // The release is given in the header's new local coordinates, because the window was restored
    // and moved during the move event.
    send_mouse(head, QEvent::MouseButtonRelease, head->mapFromGlobal(cursor), Qt::LeftButton, Qt::NoButton);

    QTRY_VERIFY(!m_window->isMaximized());
    QTRY_COMPARE(m_window->size(), normal);
    QVERIFY2(m_window->frameGeometry().contains(cursor), "the window lies under the cursor");
    const QRect bar(head->mapToGlobal(QPoint(0, 0)), head->size());
    QVERIFY2(cursor.y() >= bar.top() && cursor.y() <= bar.bottom(),
        "the cursor is still at the height of the bar");
    // After the restore, the cursor must sit at about the same share of the normal width, within
    // 0.05. E.g. share 0.8 with width 949 puts it about 759 px from the left edge, give or take
    // about 47.
    const double share_after = double(cursor.x() - m_window->frameGeometry().left()) / m_window->width();
    QVERIFY(qAbs(share_after - share) < 0.05);

    // Maximising again and restoring must still give the normal size, so the drag kept the normal
    // geometry.
    QTest::mouseClick(m_window->ui()->toolButton_maximum, Qt::LeftButton);
    QTRY_VERIFY(m_window->isMaximized());
    QTest::mouseClick(m_window->ui()->toolButton_maximum, Qt::LeftButton);
    QTRY_VERIFY(!m_window->isMaximized());
    QTRY_COMPARE(m_window->size(), normal);
}

void TestMainWindow::doubleClickOnHeaderToggles()
{
    QFrame *head = m_window->ui()->frame_head;
    const QPoint free_point(20, head->height() / 2);
    QVERIFY(!m_window->isMaximized());
    // Mirrors what a real double-click delivers: press, release, double-click, release. The second
    // toggle needs only the double-click and its release.
    send_mouse(head, QEvent::MouseButtonPress, free_point, Qt::LeftButton, Qt::LeftButton);
    send_mouse(head, QEvent::MouseButtonRelease, free_point, Qt::LeftButton, Qt::NoButton);
    send_mouse(head, QEvent::MouseButtonDblClick, free_point, Qt::LeftButton, Qt::LeftButton);
    send_mouse(head, QEvent::MouseButtonRelease, free_point, Qt::LeftButton, Qt::NoButton);
    QTRY_VERIFY(m_window->isMaximized());
    send_mouse(head, QEvent::MouseButtonDblClick, free_point, Qt::LeftButton, Qt::LeftButton);
    send_mouse(head, QEvent::MouseButtonRelease, free_point, Qt::LeftButton, Qt::NoButton);
    QTRY_VERIFY(!m_window->isMaximized());
    // The size after restoring is the one cleanup() set.
    QTRY_COMPARE(m_window->size(), QSize(949, 572));
}

void TestMainWindow::resizeFromEdges_data()
{
    // The grip is per axis: −1 is the left or top edge, 0 the middle and 1 the right or bottom
    // edge. change is added to x, y, width and height. QRect() is null (width and height 0) and
    // marks the row that expects the least size.
    QTest::addColumn<QPoint>("grip"); // -1, 0 or 1 per axis: left/top, middle, right/bottom
    QTest::addColumn<QPoint>("step");
    QTest::addColumn<QRect>("change"); // added to x, y, width, height

    QTest::newRow("right edge") << QPoint(1, 0) << QPoint(60, 40) << QRect(0, 0, 60, 0);
    QTest::newRow("bottom edge") << QPoint(0, 1) << QPoint(30, 50) << QRect(0, 0, 0, 50);
    // A left-edge drag of −70 moves x by −70 and widens by 70, so the right edge stays put. The y
    // step of 10 is ignored, since a side edge resizes one axis only.
    QTest::newRow("left edge") << QPoint(-1, 0) << QPoint(-70, 10) << QRect(-70, 0, 70, 0);
    QTest::newRow("top edge") << QPoint(0, -1) << QPoint(5, -40) << QRect(0, -40, 0, 40);
    QTest::newRow("bottom-right corner") << QPoint(1, 1) << QPoint(80, 60) << QRect(0, 0, 80, 60);
    QTest::newRow("top-left corner") << QPoint(-1, -1) << QPoint(-30, -20) << QRect(-30, -20, 30, 20);
    // Dragging the bottom-right corner 5000 px up and left must stop at the least size, with the
    // top-left corner unchanged.
    QTest::newRow("not below the least size") << QPoint(1, 1) << QPoint(-5000, -5000) << QRect();
}

// The frameless window is resized from its edges and corners, by the window itself where
// the window system offers no resize of its own (as here, offscreen).
void TestMainWindow::resizeFromEdges()
{
    QFETCH(QPoint, grip);
    QFETCH(QPoint, step);
    QFETCH(QRect, change);

    // The events go to the QWindow in window coordinates, so they pass through the window's own
    // handling rather than a child widget's.
    QWindow *window = m_window->windowHandle();
    QVERIFY(window);
    m_window->setGeometry(QRect(QPoint(300, 100), QSize(949, 572)));
    // The test waits until the geometry is applied, so before is the real start.
    QTRY_COMPARE(m_window->geometry(), QRect(QPoint(300, 100), QSize(949, 572)));
    const QRect before = m_window->geometry();
    // Maps −1 to 2 px inside the left or top edge, 1 to 3 px inside the right or bottom edge
    // (length − 3) and 0 to the middle. For width 949 that is 2, 946 and 474.
    const auto at = [&](int side, int length) { return side < 0 ? 2 : side > 0 ? length - 3 : length / 2; };
    const QPoint start(at(grip.x(), before.width()), at(grip.y(), before.height()));

    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(window, start + step);
    // Released where the cursor is: the same point of the screen, which is elsewhere in the
    // window once its left or top edge has moved.
    QTRY_VERIFY(m_window->geometry() != before);
    // How far the top-left corner moved. Left edge example: moved (−70, 0), start (2, 286), step
    // (−70, 10), so the release is at (2, 296).
    const QPoint moved = m_window->pos() - before.topLeft();
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + step - moved);

    if (change.isNull()) {
        // The least size is the larger of minimumSizeHint and minimumSize, per dimension.
        const QSize least = m_window->minimumSizeHint();
        QTRY_COMPARE(m_window->size(), least.expandedTo(m_window->minimumSize()));
        QCOMPARE(m_window->pos(), before.topLeft());
        return;
    }
    const QRect expected(before.x() + change.x(), before.y() + change.y(), before.width() + change.width(),
        before.height() + change.height());
    QTRY_COMPARE(m_window->geometry(), expected);
    // Pressing inside the window resizes nothing.
    const QPoint inside = m_window->ui()->frame_content->mapTo(m_window.get(), QPoint(40, 40));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inside);
    QTest::mouseMove(window, inside + QPoint(30, 30));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inside + QPoint(30, 30));
    QCOMPARE(m_window->geometry(), expected);
}

void TestMainWindow::emptyState()
{
    // empty_widgets is keyed by layout name. It must hold exactly this one entry, placed in cell
    // (0, 0) of gridLayout_6.
    QWidget *empty = m_window->empty_widgets.value(QStringLiteral("gridLayout_6"));
    QVERIFY(empty);
    QCOMPARE(m_window->empty_widgets.size(), 1);
    QGridLayout *grid = m_window->ui()->gridLayout_6;
    const int index = grid->indexOf(empty);
    QVERIFY(index >= 0);
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    QCOMPARE(row, 0);
    QCOMPARE(column, 0);

    QStringList texts;
    const QList<QLabel *> labels = empty->findChildren<QLabel *>();
    // Labels with a pixmap must be 128×128. The others' texts are collected in findChildren order,
    // which the list comparison depends on.
    for (QLabel *label : labels) {
        if (!label->pixmap().isNull())
            QCOMPARE(label->pixmap().size(), QSize(128, 128));
        else
            texts << label->text();
    }
    QCOMPARE(texts,
        (QStringList { QStringLiteral("暂无媒体文件"), QStringLiteral("请点击上方按钮添加媒体文件夹") }));

    // _update_empty_state(true) hides the widget and false shows it, repeatedly. The widget keeps
    // its slot in the grid throughout.
    m_window->_update_empty_state(false);
    QVERIFY(empty->isVisible());
    m_window->_update_empty_state(true);
    QVERIFY(!empty->isVisible());
    m_window->_update_empty_state(false);
    QVERIFY(empty->isVisible());
    QCOMPARE(grid->indexOf(empty), index);
}

void TestMainWindow::authorDialog()
{
    // The dialog has no parent, so the unique_ptr owns and deletes it.
    std::unique_ptr<QDialog> dialog(create_author_dialog());
    QVERIFY(!dialog->parent());
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dialog->size(), QSize(320, 450));
    // A minimum equal to the maximum means a fixed size.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());

    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("author_close_button"));
    auto *contact = dialog->findChild<QPushButton *>(QStringLiteral("author_contact_button"));
    QVERIFY(close && contact);
    QCOMPARE(contact->text(), QStringLiteral("手机QQ扫码·联系开发者"));
    QCOMPARE(close->geometry(), QRect(280, 6, 28, 28));
    auto *card = dialog->findChild<QLabel *>(QStringLiteral("author_card"));
    QVERIFY(card && !card->pixmap().isNull());

    // Each click ends the dialog, so it is shown again before the second click. The contact button
    // accepts and the close button rejects.
    dialog->show();
    QTest::mouseClick(contact, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    dialog->show();
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void TestMainWindow::settingButtonOpensAuthor()
{
    // The settings button opens the settings, whose 联系作者 opens the author's page.
    QString opened;
    QString author;
    // The click blocks inside the modal settings dialog, so everything is queued on zero timers
    // before it. The first timer fires inside the settings loop and records the dialog. It then
    // queues a second timer and clicks 联系作者, which opens the author dialog modally. The second
    // timer fires inside that nested loop: it records and rejects the author dialog, then rejects
    // the settings dialog. That unwinds both loops, and the captured locals are still alive until
    // the click returns.
    QTimer::singleShot(0, this, [&opened, &author]() {
        auto *settings = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!settings)
            return;
        opened = settings->objectName();
        // Its context is the settings dialog, so the timer is dropped if that dialog is destroyed
        // before it fires.
        QTimer::singleShot(0, settings, [&author, settings]() {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                author = dialog->objectName();
                dialog->reject();
            }
            settings->reject();
        });
        for (QPushButton *button : settings->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("联系作者"))
                button->click();
        }
    });
    QTest::mouseClick(m_window->ui()->toolButton_setting, Qt::LeftButton);
    QCOMPARE(opened, QStringLiteral("SettingsDialog"));
    QCOMPARE(author, QStringLiteral("author_dialog"));
}

namespace {
// Works "file by file" until asked to stop; finishing the file in hand takes a moment.
class BusyWorker : public WorkerThread {
public:
    // The activity is the name the close question uses for this worker.
    explicit BusyWorker(QObject *parent, QString activity = QStringLiteral("整理文件"))
        : WorkerThread(parent)
        , m_activity(std::move(activity))
    {
    }
    QString activity() const override { return m_activity; }
    // Atomic because the worker thread writes these while the test thread reads them.
    std::atomic_int files_done { 0 };
    std::atomic_bool finished_cleanly { false };

private:
    const QString m_activity;

    // Each pass of about 20 ms counts as one file. finished_cleanly is set only after the loop, so
    // the test can tell that execute returned normally after a stop request.
    void execute() override
    {
        while (!is_stopping()) {
            QThread::msleep(20);
            ++files_done;
        }
        finished_cleanly = true;
    }
};
} // namespace

void TestMainWindow::closingStopsRunningWorkers()
{
    // A local window that is never shown. A quit question, if asked, gets "Yes" from init().
    MainWindow window(*m_store);
    auto *worker = new BusyWorker(&window);
    // Never started, so closing must cope with a worker that is not running.
    auto *idle = new BusyWorker(&window);
    worker->start();
    // At least one file done means the worker is inside its loop when close comes.
    QTRY_VERIFY(worker->files_done > 0);

    // Closing stops the running worker and waits for it to finish. It returned through the end of
    // execute, and none is reported left running.
    QVERIFY(window.close());
    QVERIFY(worker->isFinished());
    QVERIFY(worker->finished_cleanly);
    QVERIFY(!idle->isRunning());
    QVERIFY(!window.workers_left_running());
}

void TestMainWindow::closingAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("yes") << "Yes" << true;
    QTest::newRow("no") << "No" << false;
    // An empty answer stands for a box closed without any button; only "Yes" lets the window
    // close.
    QTest::newRow("box closed") << "" << false;
}

void TestMainWindow::closingAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);

    MainWindow window(*m_store);
    // Shown here because the test checks visibility after close.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *worker = new BusyWorker(&window);
    worker->start();
    QTRY_VERIFY(worker->files_done > 0);

    m_quit_answer = answer;
    QCOMPARE(window.close(), closes);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].title, QStringLiteral("确认退出"));
    // The question names the worker's activity, here the default 整理文件. No is the default button.
    QCOMPARE(m_boxes[0].text, QStringLiteral("正在整理文件，确定要停止并退出吗？"));
    QCOMPARE(m_boxes[0].icon, QMessageBox::Question);
    QCOMPARE(m_boxes[0].default_button, QStringLiteral("No"));
    QCOMPARE(window.isVisible(), !closes);
    QCOMPARE(worker->isFinished(), closes);
    // When closing was refused, the worker is still running. The test stops it and waits, with a
    // 30 s bound, before the window goes out of scope.
    if (!closes) {
        QVERIFY(worker->isRunning());
        worker->stop();
        QVERIFY(worker->wait(30000));
    }

    // Without a running worker the window closes without a question.
    m_boxes.clear();
    window.show();
    QVERIFY(window.close());
    QVERIFY(m_boxes.isEmpty());
}

void TestMainWindow::closeQuestionNamesTheRuns_data()
{
    QTest::addColumn<QStringList>("activities");
    QTest::addColumn<QString>("question");
    QTest::newRow("metadata writing")
        << QStringList { "写入照片属性" } << "正在写入照片属性，确定要停止并退出吗？";
    QTest::newRow("text recognition")
        << QStringList { "识别图片文字" } << "正在识别图片文字，确定要停止并退出吗？";
    QTest::newRow("an undo") << QStringList { "撤销整理" } << "正在撤销整理，确定要停止并退出吗？";
    QTest::newRow("look-alikes and an arrange run")
        << QStringList { "查找相似图片", "整理文件" } << "正在整理文件并查找相似图片，确定要停止并退出吗？";
    QTest::newRow("three kinds, one twice") << QStringList { "识别图片文字", "查找相似图片", "写入照片属性",
        "查找相似图片" } << "正在写入照片属性、识别图片文字并查找相似图片，确定要停止并退出吗？";
}

// The question on closing names every kind of run that would be stopped, each once.
void TestMainWindow::closeQuestionNamesTheRuns()
{
    QFETCH(QStringList, activities);
    QFETCH(QString, question);
    MainWindow window(*m_store);
    QList<BusyWorker *> workers;
    for (const QString &activity : std::as_const(activities)) {
        workers << new BusyWorker(&window, activity);
        workers.last()->start();
    }
    // The answer "No" keeps the window open, so every worker can be stopped and awaited
    // afterwards.
    m_quit_answer = QStringLiteral("No");
    QVERIFY(!window.close());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, question);
    for (BusyWorker *worker : std::as_const(workers)) {
        worker->stop();
        QVERIFY(worker->wait(30000));
    }
}

namespace {
// Holds its file until the test lets it go, whatever stop() says.
class StuckWorker : public WorkerThread {
public:
    using WorkerThread::WorkerThread;
    // started tells the test that execute is running. release holds execute until the test lets it
    // go, whatever stop() says.
    QSemaphore started;
    QSemaphore release;

protected:
    void execute() override
    {
        started.release();
        release.acquire();
    }
};
} // namespace

// A file that takes longer than the close wait cannot keep the program alive: closing returns
// and tells the program to end without its destructors.
void TestMainWindow::closeWaitIsBounded()
{
    auto window = std::make_unique<MainWindow>(*m_store);
    // A 100 ms close wait, so giving up on the stuck worker happens quickly.
    window->set_close_wait_ms(100);
    auto *worker = new StuckWorker(window.get());
    worker->start();
    // Blocks until execute runs, so close finds the worker busy.
    worker->started.acquire();

    m_quit_answer = QStringLiteral("Yes");
    // Close still returns true once the wait runs out. The window reports a worker left running,
    // and the thread is indeed still running.
    QVERIFY(window->close());
    QVERIFY(window->workers_left_running());
    QVERIFY(worker->isRunning());

    // The test lets the worker go and waits for it, so the thread has ended before the window is
    // destroyed.
    worker->release.release();
    QVERIFY(worker->wait(30000));
}

// Qt's own buttons read Chinese once Qt's translations are loaded.
void TestMainWindow::qtTextsInChinese()
{
    QTranslator translator;
    // Skips when the Chinese translations for Qt cannot be found.
    if (!QtTranslations::install(*qApp, translator))
        QSKIP("Qt's Chinese translations (qt6-translations-l10n) are not installed");
    QDialogButtonBox buttons(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    const QString ok = buttons.button(QDialogButtonBox::Ok)->text();
    const QString cancel = buttons.button(QDialogButtonBox::Cancel)->text();
    const QString yes = buttons.button(QDialogButtonBox::Yes)->text();
    const QString no = buttons.button(QDialogButtonBox::No)->text();
    // The type column of Qt's folder chooser, which Qt's translations leave in English.
    QTemporaryDir folder;
    // With the translator installed, the folder type must also read Chinese.
    const QString folder_type = QFileIconProvider().type(QFileInfo(folder.path()));
    // All texts are read first, and the translator is removed before any comparison. A failing
    // QCOMPARE returns early, and this way it leaves no translator installed for later tests.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(folder_type, QStringLiteral("文件夹"));
    QCOMPARE(ok, QStringLiteral("确定"));
    QCOMPARE(cancel, QStringLiteral("取消"));
    // Yes and No are checked by their first character only, so any mnemonic suffix a translation
    // adds does not matter.
    QVERIFY2(yes.startsWith(QStringLiteral("是")), qPrintable(yes));
    QVERIFY2(no.startsWith(QStringLiteral("否")), qPrintable(no));
}

void TestMainWindow::missingTranslationsFallBackQuietly()
{
    QTemporaryDir empty;
    QTranslator translator;
    // Pointing install at an empty directory must return false.
    QVERIFY(!QtTranslations::install(*qApp, translator, empty.path()));
    QDialogButtonBox buttons(QDialogButtonBox::Ok);
    // With nothing installed, the OK button reads OK once the '&' mnemonic marker is removed.
    QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&')), QStringLiteral("OK"));
}

// A system's reason inside a box's Chinese sentence is put into Chinese, the original beside it.
void TestMainWindow::systemTextsInBoxesReadChinese()
{
    // The box goes through the responder. Each line's known English reason is followed by its
    // Chinese, with the English kept in full-width parentheses; the prefix and the path stay as
    // they were.
    MessageBox::warning(m_window.get(), QStringLiteral("删除失败"),
        QStringLiteral(
            "无法删除 /照片/a.jpg: Permission denied\n无法删除 /照片/b.jpg: No space left on device"));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.last().text,
        QStringLiteral("无法删除 /照片/a.jpg: 权限不足（Permission denied）\n"
                       "无法删除 /照片/b.jpg: 磁盘空间不足（No space left on device）"));
}

// Without a compositing manager see-through corners would show black: a mask cuts them away,
// following the window's size.
void TestMainWindow::roundedCornersWithoutCompositor()
{
    QWidget see_through;
    // With true, the widget keeps its translucent background and no mask is set.
    WindowShape::round_corners(&see_through, 12, true);
    QVERIFY(see_through.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(see_through.mask().isEmpty());

    QWidget masked;
    WindowShape::round_corners(&masked, 12, false);
    QVERIFY(!masked.testAttribute(Qt::WA_TranslucentBackground));
    masked.resize(200, 100);
    // With false, the mask is made once the widget is shown and has a size. Both corner pixels are
    // cut, while the centre and the middle of the top edge stay.
    masked.show();
    QVERIFY(!masked.mask().contains(QPoint(0, 0)));
    QVERIFY(!masked.mask().contains(QPoint(199, 99)));
    QVERIFY(masked.mask().contains(QPoint(100, 50)));
    QVERIFY(masked.mask().contains(QPoint(100, 0)));
    // The mask follows a resize: its bounding rect is the new 300×150, and the new top-right
    // corner is cut.
    masked.resize(300, 150);
    QCOMPARE(masked.mask().boundingRect(), QRect(0, 0, 300, 150));
    QVERIFY(!masked.mask().contains(QPoint(299, 0)));
}

// QTEST_MAIN runs the slots in their declared order, so the stylesheet tests run fourth and fifth
// even though their bodies come after this line.
QTEST_MAIN(TestMainWindow)
void TestMainWindow::stylesheetTextOrNotice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shipped");
    // The first two names exist as shipped files; the third exists nowhere.
    QTest::newRow("author dialog") << QStringLiteral("author.dialog.setStyleSheet.css") << true;
    QTest::newRow("close button") << QStringLiteral("close_button.setStyleSheet.css") << true;
    QTest::newRow("missing") << QStringLiteral("nothing.css") << false;
}

void TestMainWindow::stylesheetTextOrNotice()
{
    QFETCH(QString, name);
    QFETCH(bool, shipped);
    // For a missing file, load_stylesheet returns a notice naming the file rather than an empty
    // string.
    const QString text = load_stylesheet(name);
    if (!shipped) {
        QCOMPARE(text, QStringLiteral("找不到 %1 这个文件。").arg(name));
        return;
    }
    // The shipped text is compared byte for byte with the file in the source tree. The QPushButton
    // check shows real stylesheet content was read.
    QFile source(QStringLiteral(MOXAFEN_SOURCE_DIR "/resources/stylesheet/") + name);
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(text, QString::fromUtf8(source.readAll()));
    QVERIFY(text.contains(QLatin1String("QPushButton")));
}

#include "tst_main_window.moc"
