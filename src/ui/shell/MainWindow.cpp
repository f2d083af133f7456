#include "ui/shell/MainWindow.h"

#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/arrange/SmartArrange.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/AuthorDialog.h"
#include "ui/shell/MessageBox.h"
#include "core/base/Settings.h"
#include "ui/shell/UpdateDialog.h"
#include "core/base/WorkerThread.h"
#include "core/base/common.h"

namespace {

QIcon resource_icon(const char *relative)
{
    return QIcon(get_resource_path(QString::fromUtf8(relative)));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui_MainWindow>())
{
    m_ui->setupUi(this);
    m_ui->listWidget_base->setCurrentRow(0);
    m_ui->stackedWidget->setCurrentIndex(0);

    _init_window();
    check_update();
    _install_drag_handles();
}

MainWindow::~MainWindow() = default;

void MainWindow::_init_window()
{
    setWindowTitle(QStringLiteral("墨禾相册"));
    setWindowIcon(resource_icon("resources/img/icon.ico"));

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    const struct
    {
        int row;
        const char *icon;
    } nav_icons[] = {
        {0, "resources/img/list/媒体导入.svg"}, {1, "resources/img/list/图像识别.svg"},
        {2, "resources/img/list/智能整理.svg"}, {3, "resources/img/list/文件去重.svg"},
        {4, "resources/img/list/属性写入.svg"},
    };
    for (const auto &nav : nav_icons)
        m_ui->listWidget_base->item(nav.row)->setIcon(resource_icon(nav.icon));

    m_ui->toolButton_serve->setIcon(resource_icon("resources/img/窗口控制/服务.svg"));
    m_ui->toolButton_setting->setIcon(resource_icon("resources/img/窗口控制/设置.svg"));
    m_ui->toolButton_minimum->setIcon(resource_icon("resources/img/窗口控制/最小化.svg"));
    m_ui->toolButton_maximum->setIcon(resource_icon("resources/img/窗口控制/最大化.svg"));
    m_ui->toolButton_close->setIcon(resource_icon("resources/img/窗口控制/关闭.svg"));

    connect(m_ui->toolButton_serve, &QToolButton::clicked, this, &MainWindow::feedback);
    connect(m_ui->toolButton_setting, &QToolButton::clicked, this, [] { author(); });
    connect(m_ui->toolButton_minimum, &QToolButton::clicked, this, &MainWindow::showMinimized);
    connect(m_ui->toolButton_maximum, &QToolButton::clicked, this, &MainWindow::_toggle_maximize);
    connect(m_ui->toolButton_close, &QToolButton::clicked, this, &MainWindow::close);

    // The folder picture of the add card; its path is only known at run time.
    m_ui->widget_folder->setAttribute(Qt::WA_StyledBackground);
    m_ui->widget_folder->setStyleSheet(
        QStringLiteral("QWidget#widget_folder { border: none; border-image: url(%1); }")
            .arg(get_resource_path(QStringLiteral("resources/img/page_0/导入文件夹.svg"))));

    m_ui->scrollArea_page0->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    empty_widgets.insert(QStringLiteral("gridLayout_6"), _create_empty_widget(m_ui->gridLayout_6));

    folder_page = new FolderPage(this);
    // The feature pages, after the folder page they read their folders from.
    classification = new SmartArrange(this, folder_page);
}

void MainWindow::_install_drag_handles()
{
    m_dragging = false;
    m_drag_offset = QPoint(0, 0);
    m_ui->frame_logo->installEventFilter(this);
    m_ui->frame_head->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_ui->frame_logo && watched != m_ui->frame_head)
        return QMainWindow::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = true;
            m_drag_offset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging && (mouse->buttons() & Qt::LeftButton))
            move(mouse->globalPosition().toPoint() - m_drag_offset);
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        event->accept();
        return true;
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A worker still running finishes the file in hand, so nothing is left half-moved or
    // half-written; the wait is bounded so a stuck file cannot keep the program alive.
    const QList<WorkerThread *> workers = findChildren<WorkerThread *>();
    for (WorkerThread *worker : workers) {
        if (worker->isRunning())
            worker->stop();
    }
    const QDeadlineTimer deadline(kCloseWaitMs);
    for (WorkerThread *worker : workers)
        worker->wait(deadline);
    QMainWindow::closeEvent(event);
}

void MainWindow::log(const QString &level, const QString &message)
{
    if (level == QLatin1String("ERROR")) {
        MessageBox::critical(this, QStringLiteral("错误"), message);
    } else if (level == QLatin1String("WARNING")) {
        MessageBox::warning(this, QStringLiteral("警告"), message);
    } else if (level == QLatin1String("INFO")) {
        static const QStringList words = {QStringLiteral("完成"), QStringLiteral("成功"),
                                          QStringLiteral("开始"), QStringLiteral("停止"),
                                          QStringLiteral("中断")};
        for (const QString &word : words) {
            if (message.contains(word)) {
                MessageBox::information(this, QStringLiteral("提示"), message);
                break;
            }
        }
    }
}

void MainWindow::_show_user_notification(const QString &title, const QString &message, const QString &kind)
{
    if (kind == QLatin1String("error"))
        MessageBox::critical(this, title, message);
    else if (kind == QLatin1String("warning"))
        MessageBox::warning(this, title, message);
    else if (kind == QLatin1String("info"))
        MessageBox::information(this, title, message);
}

void MainWindow::_update_empty_state(bool has_media)
{
    for (QWidget *widget : std::as_const(empty_widgets))
        widget->setVisible(!has_media);
}

QWidget *MainWindow::_create_empty_widget(QGridLayout *layout)
{
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("widget_empty_state"));
    auto *column = new QVBoxLayout(widget);
    column->setAlignment(Qt::AlignCenter);

    auto *icon = new QLabel(widget);
    icon->setPixmap(QIcon(get_resource_path(QStringLiteral("resources/img/page_0/空状态.svg"))).pixmap(128, 128));
    icon->setAlignment(Qt::AlignCenter);

    auto *title = new QLabel(QStringLiteral("暂无媒体文件"), widget);
    title->setStyleSheet(QStringLiteral("font-size: 16px; color: #666666;"));
    title->setAlignment(Qt::AlignCenter);

    auto *hint = new QLabel(QStringLiteral("请点击上方按钮添加媒体文件夹"), widget);
    hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #999999;"));
    hint->setAlignment(Qt::AlignCenter);

    column->addWidget(icon, 0, Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignCenter);
    column->addWidget(hint, 0, Qt::AlignCenter);

    widget->hide();
    layout->addWidget(widget, 0, 0);
    return widget;
}

void MainWindow::_toggle_maximize()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MainWindow::bring_to_front()
{
    activateWindow();
    raise();
    showNormal();
}

void MainWindow::feedback()
{
    const QUrl url(Settings::text(Settings::feedback_url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only web addresses are handed to the desktop; a setting cannot make it run a program.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        MessageBox::information(this, QStringLiteral("提示"),
                                QStringLiteral("尚未设置反馈链接（配置项 feedback_url）。"));
        return;
    }
    QDesktopServices::openUrl(url);
}
