/*
 * The frameless main window builds the form, wires the title buttons, and creates the folder
 * registry and each page's component. It also does the work a system frame would: dragging by the
 * logo and head frames, maximising on double click, and resizing from the edges through a filter
 * on its native window. The first paint schedules the update check. Closing asks before stopping
 * running WorkerThread children, ends the components quietly, then stops every worker and waits
 * for all of them within one shared deadline. The destructor deletes the components before the
 * form goes.
 */
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "core/base/Settings.h"
#include "core/base/WorkerThread.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"
#include "ui/arrange/SmartArrange.h"
#include "ui/duplicates/RemoveDuplication.h"
#include "ui/folders/AddFolder.h"
#include "ui/metadata/WriteExif.h"
#include "ui/ocr/TextRecognition.h"
#include "ui/shell/AuthorDialog.h"
#include "ui/shell/MessageBox.h"
#include "ui/shell/SettingsDialog.h"
#include "ui/shell/UpdateDialog.h"
#include "ui/shell/WheelGuard.h"
#include "ui/shell/WindowShape.h"

namespace {

QIcon resource_icon(const char *relative)
{
    return QIcon(get_resource_path(QString::fromUtf8(relative)));
}

} // namespace

MainWindow::MainWindow(ConfigManager &store, QWidget *parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_ui(std::make_unique<Ui_MainWindow>())
{
    // The first navigation row and the first stack page start selected together.
    m_ui->setupUi(this);
    m_ui->listWidget_base->setCurrentRow(0);
    m_ui->stackedWidget->setCurrentIndex(0);

    _init_window();
    // The update check waits for the window's first paint (see event()), so a slow
    // announcement page never keeps the window from showing.
    _install_drag_handles();
}

MainWindow::~MainWindow()
{
    // An edge cursor still laid over the application is popped, so it does not outlast the window.
    if (m_edge_cursor)
        QGuiApplication::restoreOverrideCursor();
    // The native window's filter points at this object, so it is removed before the object goes.
    if (m_filtered_window)
        m_filtered_window->removeEventFilter(this);
    m_ui->frame_logo->removeEventFilter(this);
    m_ui->frame_head->removeEventFilter(this);
    // The components read the form, which goes with this destructor, while the widgets go
    // only after it and still send events to the components' filters on their way: the
    // components go first.
    delete write_exif;
    // Each pointer is cleared right after its delete, so code reached while the later ones are
    // deleted sees null rather than a freed object.
    write_exif = nullptr;
    delete text_recognition;
    text_recognition = nullptr;
    delete contrast;
    contrast = nullptr;
    delete classification;
    classification = nullptr;
    delete folder_page;
    folder_page = nullptr;
    // The registry goes last, because every component above holds a reference to it.
    delete folder_registry;
    folder_registry = nullptr;
}

void MainWindow::_init_window()
{
    setWindowTitle(QStringLiteral("墨禾相册"));
    setWindowIcon(resource_icon("resources/img/icon.ico"));

    // Replaces all flags; with no system frame, moving, maximising and resizing are done by this
    // class.
    setWindowFlags(Qt::FramelessWindowHint);
    WindowShape::round_corners(this, 12);

    // Maps each navigation row to its icon file; every row must exist in the form, because item()
    // returns null for a missing row and is used unchecked.
    const struct {
        int row;
        const char *icon;
    } nav_icons[] = {
        { 0, "resources/img/list/媒体导入.svg" },
        { 1, "resources/img/list/图像识别.svg" },
        { 2, "resources/img/list/智能整理.svg" },
        { 3, "resources/img/list/文件去重.svg" },
        { 4, "resources/img/list/属性写入.svg" },
    };
    for (const auto &nav : nav_icons)
        m_ui->listWidget_base->item(nav.row)->setIcon(resource_icon(nav.icon));

    m_ui->toolButton_serve->setIcon(resource_icon("resources/img/窗口控制/服务.svg"));
    m_ui->toolButton_setting->setIcon(resource_icon("resources/img/窗口控制/设置.svg"));
    m_ui->toolButton_minimum->setIcon(resource_icon("resources/img/窗口控制/最小化.svg"));
    m_ui->toolButton_maximum->setIcon(resource_icon("resources/img/窗口控制/最大化.svg"));
    m_ui->toolButton_close->setIcon(resource_icon("resources/img/窗口控制/关闭.svg"));

    m_ui->toolButton_serve->setToolTip(QStringLiteral("反馈"));
    m_ui->toolButton_setting->setToolTip(QStringLiteral("设置"));
    m_ui->toolButton_minimum->setToolTip(QStringLiteral("最小化"));
    m_ui->toolButton_maximum->setToolTip(QStringLiteral("最大化"));
    m_ui->toolButton_close->setToolTip(QStringLiteral("关闭"));

    connect(m_ui->toolButton_serve, &QToolButton::clicked, this, &MainWindow::feedback);
    connect(m_ui->toolButton_setting, &QToolButton::clicked, this, &MainWindow::show_settings);
    connect(m_ui->toolButton_minimum, &QToolButton::clicked, this, &MainWindow::showMinimized);
    connect(m_ui->toolButton_maximum, &QToolButton::clicked, this, &MainWindow::_toggle_maximize);
    connect(m_ui->toolButton_close, &QToolButton::clicked, this, &MainWindow::close);

    // The folder picture of the add card; its path is only known at run time.
    m_ui->widget_folder->setAttribute(Qt::WA_StyledBackground);
    m_ui->widget_folder->setStyleSheet(
        QStringLiteral("QWidget#widget_folder { border: none; border-image: url(%1); }")
            .arg(get_resource_path(QStringLiteral("resources/img/page_0/导入文件夹.svg"))));

    m_ui->scrollArea_page0->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Kept by name so _update_empty_state can find it; it sits in cell 0,0 of gridLayout_6.
    empty_widgets.insert(QStringLiteral("gridLayout_6"), _create_empty_widget(m_ui->gridLayout_6));

    // One filter for the whole application, plus every combo box present now marked through
    // WheelGuard::guard; combo boxes created later are not in this list.
    auto *wheel_guard = new WheelGuard(this);
    qApp->installEventFilter(wheel_guard);
    const QList<QComboBox *> combos = findChildren<QComboBox *>();
    for (QComboBox *combo : combos)
        WheelGuard::guard(combo);

    // Parented to the window, but deleted explicitly in the destructor in a fixed order.
    folder_registry = new FolderRegistry(m_store, this);
    // The empty state follows the registered folders, whichever page changes them.
    connect(folder_registry, &FolderRegistry::changed, this,
        [this]() { _update_empty_state(!folder_registry->is_empty()); });
    // The folder page first: it drops the stored folders that are gone.
    folder_page = new FolderPage(m_ui.get(), *folder_registry, this);
    // Media found by the folder page hides the empty state even before the registry reports a
    // change.
    connect(folder_page, &FolderPage::media_found, this, [this]() { _update_empty_state(true); });
    // Sets the initial state from the registry after the folder page has dropped the stored
    // folders that are gone.
    _update_empty_state(!folder_registry->is_empty());
    // Created after the folder page, so they start from the registry after its pruning; each
    // shares the form, registry and store.
    classification = new SmartArrange(m_ui.get(), *folder_registry, m_store, this);
    contrast = new Contrast(m_ui.get(), *folder_registry, m_store, this);
    write_exif = new WriteExif(m_ui.get(), *folder_registry, m_store, this);
    // Built at start-up, but no page of the stack holds its panel.
    text_recognition = new TextRecognition(m_ui.get(), *folder_registry, m_store, this);
}

void MainWindow::_add_placeholder(QWidget *page)
{
    // A page whose feature has not landed says so, as the text recognition entry does; a
    // page that has widgets of its own keeps them.
    if (!page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly).isEmpty() || page->layout())
        return;
    // The selector names the page by object name, so the white background and corner apply to the
    // page only, not to its children.
    page->setStyleSheet(
        QStringLiteral("QWidget#%1 { background-color: #ffffff; border-bottom-right-radius: 12px; }")
            .arg(page->objectName()));
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *label = new QLabel(QStringLiteral("正在建设中..."), page);
    label->setObjectName(QStringLiteral("label_placeholder_%1").arg(page->objectName()));
    label->setStyleSheet(
        QStringLiteral("QLabel { font-size: 18px; color: #333740; background: transparent; }"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch();
}

void MainWindow::_install_drag_handles()
{
    // Drag state starts cleared; from here on the two frames' mouse events go to eventFilter.
    m_dragging = false;
    m_drag_offset = QPoint(0, 0);
    m_ui->frame_logo->installEventFilter(this);
    m_ui->frame_head->installEventFilter(this);
}

bool MainWindow::event(QEvent *event)
{
    // The base class handles the event first; the cases below only add to that and never change
    // its result.
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
        // The edges are watched on the window itself, ahead of the widget under the cursor.
        if (!m_filtered_window && windowHandle()) {
            m_filtered_window = windowHandle();
            m_filtered_window->installEventFilter(this);
        }
        break;
    case QEvent::Paint:
        // Only the first paint starts the check, through a zero-delay timer, so that paint
        // completes before the check runs.
        if (!m_update_check_started) {
            m_update_check_started = true;
            QTimer::singleShot(0, this, &MainWindow::_start_update_check);
        }
        break;
    default:
        break;
    }
    return handled;
}

void MainWindow::_start_update_check()
{
    // May end the program, as at any point of start-up.
    check_update(m_store);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // A handler that returns false leaves the event to the base filter and then to its target.
    if (m_filtered_window && watched == m_filtered_window)
        return _window_edge_event(event) || QMainWindow::eventFilter(watched, event);
    if (watched == m_ui->frame_logo || watched == m_ui->frame_head)
        return _drag_handle_event(event) || QMainWindow::eventFilter(watched, event);
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::_drag_handle_event(QEvent *event)
{
    // Every press, double click, move and release on the two frames is consumed; a press with
    // another button still stops there but starts no drag.
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = true;
            // Offset of the cursor from the frame's top-left, kept fixed while the window follows
            // the cursor.
            m_drag_offset = mouse->globalPosition().toPoint() - frameGeometry().topLeft();
        }
        event->accept();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // Cleared so the release that follows a double click moves nothing.
            m_dragging = false;
            _toggle_maximize();
        }
        event->accept();
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_dragging && (mouse->buttons() & Qt::LeftButton)) {
            const QPoint cursor = mouse->globalPosition().toPoint();
            if (isMaximized()) {
                // As a native title bar does: back to the normal size first, with the cursor at
                // the same share of the width and the same height in the bar.
                const QRect before = frameGeometry();
                // Uses the window's own saved geometry first, then Qt's normal geometry, and then
                // the current size.
                const QRect known = m_normal_geometry.isValid() ? m_normal_geometry : normalGeometry();
                const QSize normal = known.isValid() ? known.size() : size();
                // For example, grabbing 960 px into a 1920 px-wide maximised frame gives a share
                // of 0.5, so with a normal width of 1000 the cursor lands 500 px in; y keeps its
                // offset, clamped into the normal height.
                const double share = before.width() > 0 ? double(m_drag_offset.x()) / before.width() : 0.5;
                const int x = qBound(0, int(share * normal.width()), qMax(0, normal.width() - 1));
                const int y = qBound(0, m_drag_offset.y(), qMax(0, normal.height() - 1));
                m_drag_offset = QPoint(x, y);
                // The restored window is placed at the cursor minus the new offset, and the move
                // below keeps it there.
                _restore_normal(cursor - m_drag_offset, true);
            }
            move(cursor - m_drag_offset);
        }
        event->accept();
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        event->accept();
        return true;
    default:
        return false;
    }
}

Qt::Edges MainWindow::_edges_at(const QPoint &position) const
{
    Qt::Edges edges;
    // Gives no resize edge while the window is maximised, full-screen or minimised.
    if (isMaximized() || isFullScreen() || isMinimized())
        return edges;
    // Coordinates are in the window's own frame: within kResizeMargin of a side counts as that
    // side, and a corner yields two edges.
    if (position.x() < kResizeMargin)
        edges |= Qt::LeftEdge;
    if (position.x() >= width() - kResizeMargin)
        edges |= Qt::RightEdge;
    if (position.y() < kResizeMargin)
        edges |= Qt::TopEdge;
    if (position.y() >= height() - kResizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

void MainWindow::_show_edge_cursor(Qt::Edges edges)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    // The two corner pairs get the diagonal shapes; any other set that holds left or right is
    // horizontal, and the rest are vertical.
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        shape = Qt::SizeFDiagCursor;
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        shape = Qt::SizeBDiagCursor;
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        shape = Qt::SizeHorCursor;
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        shape = Qt::SizeVerCursor;

    // The widgets under the edge keep their own cursors; the edge's shape is laid over them.
    if (!edges) {
        if (m_edge_cursor)
            QGuiApplication::restoreOverrideCursor();
        m_edge_cursor = false;
    } else if (m_edge_cursor) {
        // Only the top override is replaced, so this window pushes at most one override and
        // m_edge_cursor records whether it is there.
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    } else {
        QGuiApplication::setOverrideCursor(QCursor(shape));
        m_edge_cursor = true;
    }
}

bool MainWindow::_window_edge_event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const Qt::Edges edges = _edges_at(mouse->position().toPoint());
        // A press with another button, or away from the edges, passes on to the widget underneath.
        if (mouse->button() != Qt::LeftButton || !edges)
            return false;
        // The window system's own resize where it has one; otherwise the window does it.
        if (m_filtered_window->startSystemResize(edges))
            return true;
        // Fallback resize: the press's global point and the window's geometry are the fixed base
        // that each move is measured from.
        m_resize_edges = edges;
        m_resize_origin = mouse->globalPosition().toPoint();
        m_resize_geometry = geometry();
        return true;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_resize_edges) {
            // The cursor shape follows the edges only while the left button is up.
            if (!(mouse->buttons() & Qt::LeftButton))
                _show_edge_cursor(_edges_at(mouse->position().toPoint()));
            return false;
        }
        const QPoint delta = mouse->globalPosition().toPoint() - m_resize_origin;
        // Each side is bounded by the larger of the set minimum size and the hint.
        const QSize least = minimumSize().expandedTo(minimumSizeHint());
        QRect target = m_resize_geometry;
        if (m_resize_edges & Qt::LeftEdge)
            target.setLeft(qMin(target.left() + delta.x(), target.right() + 1 - least.width()));
        if (m_resize_edges & Qt::RightEdge)
            target.setRight(qMax(target.right() + delta.x(), target.left() - 1 + least.width()));
        if (m_resize_edges & Qt::TopEdge)
            target.setTop(qMin(target.top() + delta.y(), target.bottom() + 1 - least.height()));
        if (m_resize_edges & Qt::BottomEdge)
            target.setBottom(qMax(target.bottom() + delta.y(), target.top() - 1 + least.height()));
        setGeometry(target);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_resize_edges)
            return false;
        // Clearing the edges ends the fallback resize; later moves only update the cursor.
        m_resize_edges = {};
        return true;
    case QEvent::Leave:
        // Leaving the window drops the edge cursor unless a resize is in progress.
        if (!m_resize_edges)
            _show_edge_cursor({});
        return false;
    default:
        return false;
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QList<WorkerThread *> running;
    // findChildren searches the whole tree, so workers parented to any component count when
    // running.
    const QList<WorkerThread *> workers = findChildren<WorkerThread *>();
    for (WorkerThread *worker : workers) {
        if (worker->isRunning())
            running << worker;
    }
    // The question names what would be stopped, in a fixed order.
    QStringList activities;
    for (WorkerThread *worker : std::as_const(running)) {
        // Each activity is named once, however many workers share it.
        if (!activities.contains(worker->activity()))
            activities << worker->activity();
    }
    // The look-alike finder walks the folders before it has a worker.
    const QString finding = QStringLiteral("查找相似图片");
    if (contrast && contrast->stage() == Contrast::Stage::Collecting && !activities.contains(finding))
        activities << finding;
    if (activities.isEmpty()) {
        QMainWindow::closeEvent(event);
        return;
    }
    const QStringList order = { QStringLiteral("整理文件"), QStringLiteral("撤销整理"),
        QStringLiteral("写入照片属性"), QStringLiteral("识别图片文字"), finding };
    // Known activities follow the fixed list; unknown ones rank after all of them and keep the
    // order they were found in, because the sort is stable.
    std::stable_sort(activities.begin(), activities.end(), [&order](const QString &a, const QString &b) {
        const auto rank = [&order](const QString &name) {
            const qsizetype at = order.indexOf(name);
            return at < 0 ? order.size() : at;
        };
        return rank(a) < rank(b);
    });
    // For example, three activities A, B and C read "A、B并C"; a single one stays as it is.
    QString doing = activities.last();
    if (activities.size() > 1)
        doing = activities.mid(0, activities.size() - 1).join(QStringLiteral("、")) + QStringLiteral("并")
            + doing;
    const QString question = QStringLiteral("正在%1，确定要停止并退出吗？").arg(doing);
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认退出"), question,
        QMessageBox::Yes | QMessageBox::No, this);
    // No is the default, so pressing Enter does not stop the work.
    box.setDefaultButton(QMessageBox::No);
    QAbstractButton *clicked = MessageBox::exec(box);
    // A box closed with no button, or with No, keeps the window open and every run going.
    if (!clicked || box.standardButton(clicked) != QMessageBox::Yes) {
        event->ignore();
        return;
    }

    // The run ends without its box: there is no window left to tell. A worker finishes the
    // file in hand, so nothing is left half-moved or half-written; the wait is bounded so a
    // stuck file cannot keep the program alive.
    if (classification)
        classification->end_quietly();
    if (contrast)
        contrast->end_quietly();
    if (write_exif)
        write_exif->end_quietly();
    // All are asked first, so they wind down together within the one deadline.
    for (WorkerThread *worker : std::as_const(running))
        worker->stop();
    // One deadline for all: each wait gets only what is left of m_close_wait.
    const QDeadlineTimer deadline(m_close_wait);
    for (WorkerThread *worker : std::as_const(running)) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        // A worker not released in time sets m_workers_left_running; the close still goes on.
        if (!stop_and_release(worker, worker->parent(), left))
            m_workers_left_running = true;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::log(const QString &level, const QString &message)
{
    // Errors and warnings always open a box; an INFO line opens one only when it holds one of the
    // words below, and other levels show nothing.
    if (level == QLatin1String("ERROR")) {
        MessageBox::critical(this, QStringLiteral("错误"), message);
    } else if (level == QLatin1String("WARNING")) {
        MessageBox::warning(this, QStringLiteral("警告"), message);
    } else if (level == QLatin1String("INFO")) {
        static const QStringList words = { QStringLiteral("完成"), QStringLiteral("成功"),
            QStringLiteral("开始"), QStringLiteral("停止"), QStringLiteral("中断") };
        // At most one box per message: the loop stops at the first word found.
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
    // Any other kind shows nothing.
    if (kind == QLatin1String("error"))
        MessageBox::critical(this, title, message);
    else if (kind == QLatin1String("warning"))
        MessageBox::warning(this, title, message);
    else if (kind == QLatin1String("info"))
        MessageBox::information(this, title, message);
}

void MainWindow::_update_empty_state(bool has_media)
{
    // Each empty-state widget shows only while there is no media.
    for (QWidget *widget : std::as_const(empty_widgets))
        widget->setVisible(!has_media);
}

QWidget *MainWindow::_create_empty_widget(QGridLayout *layout)
{
    // Created without a parent; adding it to the grid layout below reparents it to the layout's
    // widget.
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("widget_empty_state"));
    auto *column = new QVBoxLayout(widget);
    column->setAlignment(Qt::AlignCenter);

    auto *icon = new QLabel(widget);
    icon->setPixmap(
        QIcon(get_resource_path(QStringLiteral("resources/img/page_0/空状态.svg"))).pixmap(128, 128));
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

    // Hidden until _update_empty_state reports no media.
    widget->hide();
    layout->addWidget(widget, 0, 0);
    return widget;
}

void MainWindow::_toggle_maximize()
{
    if (isMaximized()) {
        // A null point with move_to false restores only the saved size and place.
        _restore_normal(QPoint(), false);
        return;
    }
    // Kept here: some platforms report the maximised size before the state, and Qt's own
    // normal geometry then holds the maximised one.
    m_normal_geometry = geometry();
    showMaximized();
}

void MainWindow::_restore_normal(const QPoint &top_left, bool move_to)
{
    QRect normal = m_normal_geometry.isValid() ? m_normal_geometry : normalGeometry();
    // Cleared on use, so a saved geometry never applies to a later restore.
    m_normal_geometry = QRect();
    showNormal();
    // Without a valid normal geometry the window keeps whatever showNormal gives it.
    if (!normal.isValid())
        return;
    if (move_to)
        normal.moveTopLeft(top_left);
    // Set after showNormal, so the saved rectangle is what the normal window ends with.
    setGeometry(normal);
}

void MainWindow::bring_to_front()
{
    activateWindow();
    raise();
    // showNormal also brings back a minimised or maximised window.
    showNormal();
}

void MainWindow::feedback()
{
    // StrictMode makes a malformed setting invalid instead of repairing it, so it falls into the
    // refusal below.
    const QUrl url(Settings::text(m_store, Settings::feedback_url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only web addresses are handed to the desktop; a setting cannot make it run a program.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        MessageBox::information(
            this, QStringLiteral("提示"), QStringLiteral("尚未设置反馈链接（配置项 feedback_url）。"));
        return;
    }
    QDesktopServices::openUrl(url);
}

void MainWindow::show_settings()
{
    // A modal dialog on the stack, gone when this method returns.
    SettingsDialog dialog(m_store, this);
    dialog.exec();
}
