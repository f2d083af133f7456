// The main window: navigation, header buttons, message boxes, dragging and the empty state.

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "ui/shell/AuthorDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"
#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"

class TestMainWindow : public QObject
{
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
    void log_data();
    void log();
    void userNotification_data();
    void userNotification();
    void maximizeToggles();
    void bringToFrontRestores_data();
    void bringToFrontRestores();
    void dragByHeader_data();
    void dragByHeader();
    void emptyState();
    void authorDialog();
    void settingButtonOpensAuthor();
    void closingStopsRunningWorkers();

private:
    QList<MessageBox::Shown> m_boxes;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")),
                                              m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(m_store.get());
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        return QStringLiteral("OK");
    });
    m_window = std::make_unique<MainWindow>();
    m_window->move(300, 100);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanupTestCase()
{
    m_window.reset();
    MessageBox::set_responder({});
    set_config_manager(nullptr);
}

void TestMainWindow::init()
{
    m_boxes.clear();
}

void TestMainWindow::cleanup()
{
    if (m_window->isMaximized() || m_window->isMinimized())
        m_window->showNormal();
    m_window->move(300, 100);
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
    const QList<QToolButton *> buttons = {m_window->ui()->toolButton_serve, m_window->ui()->toolButton_setting,
                                          m_window->ui()->toolButton_minimum, m_window->ui()->toolButton_maximum,
                                          m_window->ui()->toolButton_close};
    for (QToolButton *button : buttons) {
        QCOMPARE(button->size(), QSize(36, 36));
        QVERIFY2(!button->icon().isNull(), qPrintable(button->objectName()));
    }
    // The header buttons sit at the right end of the bar, in order.
    for (int i = 1; i < buttons.size(); ++i)
        QVERIFY(buttons[i - 1]->x() < buttons[i]->x());
}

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
    QCOMPARE(list->count(), 5);
    QListWidgetItem *item = list->item(row);
    QCOMPARE(item->text(), text);
    QVERIFY(!item->icon().isNull());

    // Start from another row so the click really changes the page.
    list->setCurrentRow(row == 0 ? 1 : 0);
    const QRect rect = list->visualItemRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    QCOMPARE(list->currentRow(), row);
    QCOMPARE(m_window->ui()->stackedWidget->currentIndex(), row);
    QCOMPARE(m_window->ui()->stackedWidget->currentWidget()->objectName(), page);
}

void TestMainWindow::underConstructionPage()
{
    m_window->ui()->listWidget_base->setCurrentRow(1);
    QWidget *page = m_window->ui()->stackedWidget->currentWidget();
    QCOMPARE(page, m_window->ui()->page_1);
    const QList<QLabel *> labels = page->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("正在建设中..."));
    QVERIFY(labels.first()->isVisible());
}

void TestMainWindow::log_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("icon"); // QMessageBox::Icon, NoIcon when nothing is shown
    QTest::addColumn<QString>("title");

    const int none = QMessageBox::NoIcon;
    QTest::newRow("error") << "ERROR" << "坏了" << int(QMessageBox::Critical) << "错误";
    QTest::newRow("warning") << "WARNING" << "小心" << int(QMessageBox::Warning) << "警告";
    const char *words[] = {"完成", "成功", "开始", "停止", "中断"};
    for (const char *word : words) {
        QTest::addRow("info %s", word) << "INFO" << QStringLiteral("操作%1了").arg(QString::fromUtf8(word))
                                       << int(QMessageBox::Information) << "提示";
    }
    QTest::newRow("info without a word") << "INFO" << "正在处理" << none << "";
    QTest::newRow("debug with a word") << "DEBUG" << "完成" << none << "";
    QTest::newRow("unknown level") << "TRACE" << "成功" << none << "";
    QTest::newRow("lower-case level") << "error" << "坏了" << none << "";
}

void TestMainWindow::log()
{
    QFETCH(QString, level);
    QFETCH(QString, message);
    QFETCH(int, icon);
    QFETCH(QString, title);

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
    QToolButton *button = m_window->ui()->toolButton_maximum;
    const QIcon icon = button->icon();
    QVERIFY(!m_window->isMaximized());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(m_window->isMaximized());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(!m_window->isMaximized());
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY(m_window->isMaximized());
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
    QTRY_COMPARE(m_window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowStates());
    QVERIFY(m_window->isVisible());
}

static void send_mouse(QWidget *target, QEvent::Type type, const QPoint &local, Qt::MouseButton button,
                       Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void TestMainWindow::dragByHeader_data()
{
    QTest::addColumn<QString>("handle");
    QTest::addColumn<bool>("moves");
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
    if (handle == QLatin1String("listWidget_base"))
        target = m_window->ui()->listWidget_base->viewport();
    // A point of the handle that no child covers (the header's free left part).
    QPoint start(handle == QLatin1String("frame_logo") ? 2 : 20, target->height() / 2);
    if (handle == QLatin1String("frame_logo"))
        start = QPoint(1, 1);
    const QPoint before = m_window->pos();
    const QPoint step(50, 30);

    send_mouse(target, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send_mouse(target, QEvent::MouseMove, start + step, Qt::NoButton, Qt::LeftButton);
    send_mouse(target, QEvent::MouseButtonRelease, start + step, Qt::LeftButton, Qt::NoButton);

    if (moves)
        QTRY_COMPARE(m_window->pos(), before + step);
    else
        QCOMPARE(m_window->pos(), before);

    // After the release, moving without a press does nothing.
    const QPoint after = m_window->pos();
    send_mouse(target, QEvent::MouseMove, start + step * 2, Qt::NoButton, Qt::NoButton);
    QCOMPARE(m_window->pos(), after);
}

void TestMainWindow::emptyState()
{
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
    for (QLabel *label : labels) {
        if (!label->pixmap().isNull())
            QCOMPARE(label->pixmap().size(), QSize(128, 128));
        else
            texts << label->text();
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("暂无媒体文件"), QStringLiteral("请点击上方按钮添加媒体文件夹")}));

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
    std::unique_ptr<QDialog> dialog(create_author_dialog());
    QVERIFY(!dialog->parent());
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(dialog->size(), QSize(320, 450));
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());

    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("author_close_button"));
    auto *contact = dialog->findChild<QPushButton *>(QStringLiteral("author_contact_button"));
    QVERIFY(close && contact);
    QCOMPARE(contact->text(), QStringLiteral("手机QQ扫码·联系开发者"));
    QCOMPARE(close->geometry(), QRect(280, 6, 28, 28));
    auto *card = dialog->findChild<QLabel *>(QStringLiteral("author_card"));
    QVERIFY(card && !card->pixmap().isNull());

    dialog->show();
    QTest::mouseClick(contact, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    dialog->show();
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void TestMainWindow::settingButtonOpensAuthor()
{
    QString opened;
    QTimer::singleShot(0, this, [&opened]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            opened = dialog->objectName();
            dialog->reject();
        }
    });
    QTest::mouseClick(m_window->ui()->toolButton_setting, Qt::LeftButton);
    QCOMPARE(opened, QStringLiteral("author_dialog"));
}

namespace {
// Works "file by file" until asked to stop; finishing the file in hand takes a moment.
class BusyWorker : public WorkerThread
{
public:
    using WorkerThread::WorkerThread;
    std::atomic_int files_done{0};
    std::atomic_bool finished_cleanly{false};

protected:
    void run() override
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
    MainWindow window;
    auto *worker = new BusyWorker(&window);
    auto *idle = new BusyWorker(&window);
    worker->start();
    QTRY_VERIFY(worker->files_done > 0);

    QVERIFY(window.close());
    QVERIFY(worker->isFinished());
    QVERIFY(worker->finished_cleanly);
    QVERIFY(!idle->isRunning());
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
