/*
 * Keeps the page's folder cards in step with the folder registry: each registered folder is a card
 * with its name, path, an include-subfolders box and a remove button that shows on hover. Folders
 * come in through the folder dialog, a click on the add area or a drop of several folders.
 * FolderRules judges each addition and each box tick against the current cards, a box asks the
 * user when a parent folder is in the way, and the registry stores the outcome. folder_items
 * follows the registry's order, and _sync_cards realigns it whenever the registry reports a
 * change.
 */
#include "ui/folders/AddFolder.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

#include "core/base/common.h"
#include "core/media/MediaType.h"
#include "ui/shell/ElidedLabel.h"
#include "ui/shell/FolderDialog.h"
#include "ui/shell/MessageBox.h"

namespace {

// The selector names the card's object name, so the border and hover colours stay on the card
// frame and do not cascade to the labels and buttons inside it.
const char *const kCardStyle
    = "QFrame#folder_card { background-color: #F5F7FA; border: 1px solid #E0E3E9;"
      " border-radius: 8px; margin: 2px; }"
      "QFrame#folder_card:hover { background-color: #EBEFF5; border: 1px solid #C2C9D6; }";
const char *const kNameStyle
    = "QLabel { font-family: '微软雅黑'; font-size: 12pt; color: #333; font-weight: 500;"
      " background: transparent; border: none; }";
const char *const kPathStyle = "QLabel { font-family: '微软雅黑'; font-size: 9pt; color: #666;"
                               " background: transparent; border: none; }";
const char *const kBoxStyle
    = "QCheckBox { font-family: '微软雅黑'; font-size: 9pt; color: #666; spacing: 4px; }";
const char *const kRemoveStyle
    = "QPushButton { font-family: '微软雅黑'; font-size: 9pt; font-weight: 500; color: white;"
      " background-color: #FF5A5A; border: none; border-radius: 6px; }"
      "QPushButton:hover { background-color: #FF3B3B; }"
      "QPushButton:pressed { background-color: #E03535; }";

// Maps a notice level to the icon of a custom box; a value outside the four levels gets no icon.
QMessageBox::Icon icon_of(RuleNotice::Level level)
{
    switch (level) {
    case RuleNotice::Level::Information:
        return QMessageBox::Information;
    case RuleNotice::Level::Warning:
        return QMessageBox::Warning;
    case RuleNotice::Level::Critical:
        return QMessageBox::Critical;
    case RuleNotice::Level::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// The exception text is read in the local 8-bit encoding.
QString failure_text(const std::exception &error)
{
    return QString::fromLocal8Bit(error.what());
}

} // namespace

// Counts the nesting of user operations (a box rule runs inside an add when a parent's box is
// cleared) so that a failed save is told once, when the outermost operation ends.
class FolderPage::Operation {
public:
    explicit Operation(FolderPage *page)
        : m_page(page)
    {
        ++m_page->m_operation_depth;
    }
    // Only the outermost operation reports, and not while a drop is adding folders; the drop
    // reports for itself once _batch_adding is lowered again.
    ~Operation()
    {
        if (--m_page->m_operation_depth == 0 && !m_page->_batch_adding)
            m_page->_report_save_failure();
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    FolderPage *m_page;
};

// The registry's changed signal is connected only after the saved cards are built, so _sync_cards
// never runs on a half-built card list.
FolderPage::FolderPage(WindowForm *ui, FolderRegistry &registry, QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_ui(ui)
    , m_registry(registry)
{
    connect(m_ui->pushButton_add_folder, &QPushButton::clicked, this, &FolderPage::_open_folder_dialog);

    // The add area takes drops, clicks and drags through this object's eventFilter rather than
    // through a subclass.
    m_ui->widget_add_folder->setAcceptDrops(true);
    m_ui->widget_add_folder->setCursor(Qt::PointingHandCursor);
    m_ui->widget_add_folder->installEventFilter(this);

    _load_saved_folders();
    connect(&m_registry, &FolderRegistry::changed, this, &FolderPage::_sync_cards);
}

FolderPage::~FolderPage() = default;

void FolderPage::set_folder_probe(FolderProbe probe)
{
    m_probe = std::move(probe);
}

// Compared under the host's path rules rather than as plain strings, so two spellings of one
// folder match.
bool FolderPage::_paths_equal(const QString &path1, const QString &path2) const
{
    return Paths::same_path(path1, path2, host_path_style());
}

// True for the folder itself as well as anything below it, under the host's path rules.
bool FolderPage::_is_subpath(const QString &path, const QString &parent_path) const
{
    return Paths::is_at_or_below(path, parent_path, host_path_style());
}

// Serves two kinds of watched object: the add area (drag, drop and click) and every card frame
// (hover shows or hides its remove button).
bool FolderPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->widget_add_folder) {
        switch (event->type()) {
        case QEvent::DragEnter:
        // Accepted on both enter and move so the cursor keeps showing that a drop is allowed;
        // returning true keeps the area from handling the drag itself.
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (drag->mimeData() && drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (!drop->mimeData() || !drop->mimeData()->hasUrls()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // Handled once the drop has returned, so the drag's source is not held while
            // the folders are checked and the boxes wait for the user.
            const QList<QUrl> urls = drop->mimeData()->urls();
            // The URLs are copied into the lambda because the drop event is gone by the time the
            // queued call runs.
            QMetaObject::invokeMethod(
                this, [this, urls]() { _handle_drop(urls); }, Qt::QueuedConnection);
            return true;
        }
        case QEvent::MouseButtonPress:
            // Presses on the button itself go to the button; anywhere else on the card lands here.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                _open_folder_dialog();
                return true;
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

    // Card frames get this filter in _create_folder_item; any other frame has index -1 and is left
    // alone.
    if (auto *frame = qobject_cast<QFrame *>(watched)) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
            const int index = _index_of(frame);
            if (index >= 0)
                folder_items[index].remove_button->setVisible(event->type() == QEvent::Enter);
        }
    }
    return QObject::eventFilter(watched, event);
}

// An empty result means the user closed the dialog without choosing.
void FolderPage::_open_folder_dialog()
{
    const QString folder = FolderDialog::get_existing_directory(m_parent, QStringLiteral("选择文件夹"));
    if (!folder.isEmpty())
        _check_and_add_folder(folder);
}

// The decision is taken against a snapshot of the cards; Add stores the folder refusing nesting,
// ParentConflict asks the user, and every other kind only shows its notice. The Operation guard
// makes a failed save be told once, after any nested add or box change.
void FolderPage::_check_and_add_folder(const QString &folder_path)
{
    Operation operation(this);
    try {
        const PathStyle style = host_path_style();
        const QList<FolderCard> cards = _cards();
        const FolderRules::AddDecision decision = FolderRules::decide_add(folder_path, cards, m_probe, style);
        const std::optional<RuleNotice> notice = FolderRules::add_notice(decision, cards, style);

        switch (decision.kind) {
        case FolderRules::AddDecision::Kind::Add:
            _add_checked_folder(decision.path, decision.name, FolderRegistry::Nesting::Refuse);
            return;
        case FolderRules::AddDecision::Kind::ParentConflict: {
            QMessageBox box(
                icon_of(notice->level), notice->title, notice->text, QMessageBox::NoButton, m_parent);
            box.setInformativeText(notice->informative);
            QPushButton *go_on = box.addButton(FolderRules::continue_add_button(), QMessageBox::ActionRole);
            QPushButton *clear_parent
                = box.addButton(FolderRules::clear_parent_option_button(), QMessageBox::ActionRole);
            QPushButton *cancel = box.addButton(FolderRules::cancel_button(), QMessageBox::RejectRole);
            box.setDefaultButton(cancel);
            QAbstractButton *clicked = MessageBox::exec(box);
            if (clicked == go_on) {
                // The user keeps both the parent and the new child, so the registry is told to
                // accept the nesting.
                _add_checked_folder(decision.path, decision.name, FolderRegistry::Nesting::Accept);
            } else if (clicked == clear_parent) {
                // decision.card indexes the snapshot taken before the box, so the parent is found
                // again by path among the live cards.
                const QString parent_path = cards[decision.card].path;
                for (int i = 0; i < folder_items.size(); ++i) {
                    if (_paths_equal(folder_items[i].path, parent_path)) {
                        _clear_box(i);
                        break;
                    }
                }
                // Judged afresh: another card may still be in the way.
                _check_and_add_folder(decision.path);
            }
            return;
        }
        default:
            if (notice)
                _show(*notice);
            return;
        }
    } catch (const std::exception &error) {
        _show(FolderRules::add_failed_notice(failure_text(error)));
    }
}

// A new card always starts with subfolders included; a card the registry refused is gone again by
// the time the notice shows, and only an accepted folder is scanned for media.
void FolderPage::_add_checked_folder(
    const QString &path, const QString &name, FolderRegistry::Nesting nesting)
{
    if (!_create_folder_item(path, name, true, false, nesting)) {
        _show(FolderRules::add_failed_notice(QStringLiteral("配置文件没有接受该文件夹")));
        return;
    }
    _check_media_files(path);
}

// The box rule: clearing a box always just stores false, while ticking one is judged against the
// other cards. An allowed tick is stored; a refused one is undone, with a box or notice telling
// why unless a drop is running.
void FolderPage::_update_include_sub(QFrame *folder_frame, int state)
{
    const int index = _index_of(folder_frame);
    if (index < 0)
        return; // a card still being built
    Operation operation(this);
    try {
        if (state == Qt::Unchecked) {
            folder_items[index].include_sub = false;
            _store_include_sub(folder_items[index].path, false);
            return;
        }

        const PathStyle style = host_path_style();
        const QList<FolderCard> cards = _cards();
        const FolderRules::TickDecision decision = FolderRules::decide_tick(index, cards, style);
        if (decision.kind == FolderRules::TickDecision::Kind::Allow) {
            folder_items[index].include_sub = true;
            _store_include_sub(folder_items[index].path, true);
            return;
        }
        // No box during a drop; unchecking runs this method again with Unchecked, which records
        // false.
        if (_batch_adding) {
            folder_items[index].checkbox->setChecked(false);
            return;
        }

        const std::optional<RuleNotice> notice = FolderRules::tick_notice(decision, index, cards, style);
        if (decision.kind == FolderRules::TickDecision::Kind::ParentConflict) {
            QMessageBox box(
                icon_of(notice->level), notice->title, notice->text, QMessageBox::NoButton, m_parent);
            box.setInformativeText(notice->informative);
            QPushButton *cancel = box.addButton(FolderRules::cancel_button(), QMessageBox::RejectRole);
            QPushButton *clear_parent
                = box.addButton(FolderRules::clear_parent_option_button(), QMessageBox::ActionRole);
            box.setDefaultButton(cancel);
            const bool clear = MessageBox::exec(box) == clear_parent;

            // Looked up again after the box, because its event loop may have removed or reordered
            // cards meanwhile.
            const int current = _index_of(folder_frame);
            if (current < 0)
                return;
            if (!clear) {
                folder_items[current].checkbox->setChecked(false);
                return;
            }
            // decision.other indexes the snapshot taken before the box, so the parent is found
            // again by path among the live cards.
            const QString parent_path = cards[decision.other].path;
            for (int i = 0; i < folder_items.size(); ++i) {
                if (_paths_equal(folder_items[i].path, parent_path)) {
                    _clear_box(i);
                    break;
                }
            }
            folder_items[current].include_sub = true;
            _store_include_sub(folder_items[current].path, true);
            return;
        }

        // Any other refusal: the notice is shown and the box unticked, with the card looked up
        // again because the notice's box ran the event loop too.
        _show(*notice);
        const int current = _index_of(folder_frame);
        if (current >= 0)
            folder_items[current].checkbox->setChecked(false);
    } catch (const std::exception &error) {
        // Errors during a drop are dropped silently, like the boxes.
        if (!_batch_adding)
            _show(FolderRules::tick_failed_notice(failure_text(error)));
    }
}

void FolderPage::_clear_box(int index)
{
    // Clearing the box runs the box rule, which stores false; a box that was already clear
    // leaves the record to be set here.
    folder_items[index].checkbox->setChecked(false);
    if (folder_items[index].include_sub) {
        folder_items[index].include_sub = false;
        _store_include_sub(folder_items[index].path, false);
    }
}

// Builds one card, appends it to folder_items and places it in the grid. A restored card is taken
// as already stored; a new one is offered to the registry and removed again if refused, in which
// case nullptr is returned.
QFrame *FolderPage::_create_folder_item(const QString &folder_path, const QString &folder_name,
    bool include_sub, bool restored, FolderRegistry::Nesting nesting)
{
    QWidget *contents = m_ui->scrollAreaWidgetContents_folds;
    auto *frame = new QFrame(contents);
    frame->setObjectName(QStringLiteral("folder_card"));
    frame->setFixedHeight(48);
    frame->setCursor(Qt::ArrowCursor);
    frame->setStyleSheet(QString::fromUtf8(kCardStyle));

    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(10);

    auto *icon = new QLabel(frame);
    icon->setFixedSize(42, 42);
    icon->setCursor(Qt::PointingHandCursor);
    icon->setStyleSheet(QStringLiteral("QLabel { background: transparent; border: none; }"));
    icon->setPixmap(
        QIcon(get_resource_path(QStringLiteral("resources/img/page_0/导入文件夹.svg"))).pixmap(42, 42));
    row->addWidget(icon);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    // Long names and paths are elided in the middle, where folders of one tree differ least
    // (…/many/album_07 keeps its end); the whole path is the tooltip.
    auto *name_label = new ElidedLabel(folder_name, frame);
    name_label->setStyleSheet(QString::fromUtf8(kNameStyle));
    // The width cap is what makes the elided labels shorten long names and paths.
    name_label->setMaximumWidth(180);
    auto *path_label = new ElidedLabel(folder_path, frame);
    path_label->setStyleSheet(QString::fromUtf8(kPathStyle));
    path_label->setMaximumWidth(180);
    path_label->setToolTip(folder_path);
    column->addWidget(name_label);
    column->addWidget(path_label);
    row->addLayout(column);

    row->addStretch();

    auto *checkbox = new QCheckBox(QStringLiteral("包含子文件夹"), frame);
    checkbox->setStyleSheet(QString::fromUtf8(kBoxStyle));
    row->addWidget(checkbox);

    auto *remove_button = new QPushButton(QStringLiteral("移除"), frame);
    remove_button->setFixedSize(60, 30);
    remove_button->setStyleSheet(QString::fromUtf8(kRemoveStyle));
    // Its place is kept while hidden, so the box beside it does not jump when it shows.
    QSizePolicy keep_place = remove_button->sizePolicy();
    keep_place.setRetainSizeWhenHidden(true);
    remove_button->setSizePolicy(keep_place);
    remove_button->hide();
    row->addWidget(remove_button);

    // The card is not in the list yet, so setting the box does not run the box rule.
    connect(checkbox, &QCheckBox::stateChanged, this,
        [this, frame](int state) { _update_include_sub(frame, state); });
    checkbox->setChecked(include_sub);

    frame->installEventFilter(this);
    connect(remove_button, &QPushButton::clicked, this, [this, frame]() { _remove_folder_item(frame); });

    FolderItem item;
    item.frame = frame;
    item.name_label = name_label;
    item.path_label = path_label;
    item.remove_button = remove_button;
    item.path = folder_path;
    item.name = folder_name;
    // Read back from the box, which holds the value it was given because no box rule ran for an
    // unlisted card.
    item.include_sub = checkbox->isChecked();
    item.checkbox = checkbox;
    folder_items.append(item);

    // Laid out before the registry is asked, so the card already sits in its row; the grid is
    // never empty here, which makes the stretch argument moot.
    _layout_cards(false);

    // Restored cards come from the registry and are not stored again.
    if (!restored && !_store_new_folder(folder_path, item.include_sub, nesting)) {
        // The registry did not take the folder: take the card back so page and registry keep
        // the same folders in the same order.
        _discard_card(_index_of(frame));
        _layout_cards(true);
        return nullptr;
    }
    return frame;
}

// Disconnects the box and button and removes the filter first, so signals or hover events that
// still reach the dying frame cannot act on the page; it leaves the grid and is hidden at once.
void FolderPage::_discard_card(int index)
{
    const FolderItem item = folder_items.takeAt(index);
    disconnect(item.remove_button, nullptr, this, nullptr);
    disconnect(item.checkbox, nullptr, this, nullptr);
    item.frame->removeEventFilter(this);
    m_ui->gridLayout_6->removeWidget(item.frame);
    item.frame->hide();
    // Deferred: the card's own button may be the one that is being clicked.
    item.frame->deleteLater();
}

// Three passes: cards whose folder the registry no longer holds are dropped, cards are built for
// registry folders the page lacks, and the list is rebuilt in the registry's order with each box
// set to the registry's value.
void FolderPage::_sync_cards()
{
    // Walked backwards so removing a card does not shift the indexes still to be checked.
    for (int i = static_cast<int>(folder_items.size()) - 1; i >= 0; --i) {
        if (m_registry.index_of(folder_items[i].path) < 0)
            _discard_card(i);
    }
    const PathStyle style = host_path_style();
    const QList<FolderEntry> entries = m_registry.folders();
    QList<FolderItem> ordered;
    for (const FolderEntry &entry : entries) {
        int index = -1;
        for (int i = 0; i < folder_items.size(); ++i) {
            if (_paths_equal(folder_items[i].path, entry.path)) {
                index = i;
                break;
            }
        }
        if (index < 0) {
            _create_folder_item(
                entry.path, FolderRules::last_component(entry.path, style), entry.include_sub, true);
            // A restored card is never discarded, so the card just built is always the last one.
            index = static_cast<int>(folder_items.size()) - 1;
        }
        FolderItem &item = folder_items[index];
        if (item.include_sub != entry.include_sub) {
            // The registry has decided already: no box rule runs again.
            const QSignalBlocker blocker(item.checkbox);
            item.checkbox->setChecked(entry.include_sub);
            item.include_sub = entry.include_sub;
        }
        ordered << item;
    }
    // FolderItem holds pointers to the card's widgets, so the reordered copies refer to the same
    // cards; every card not in the registry was dropped in the first pass.
    folder_items = ordered;
    _layout_cards(true);
}

// The card is gone from the page before the registry is asked, so a resync set off by the removal
// finds nothing left to drop.
void FolderPage::_remove_folder_item(QFrame *folder_frame)
{
    try {
        const int index = _index_of(folder_frame);
        if (index < 0)
            return;
        const QString path = folder_items[index].path;
        _discard_card(index);
        m_registry.remove(path); // a failed save is not the user's concern here

        _layout_cards(true);
    } catch (const std::exception &error) {
        _show(FolderRules::remove_failed_notice(failure_text(error)));
    }
}

// Re-places every card at the row of its index, so the grid follows folder_items. With no cards
// and keep_stretch_when_empty set, the row stretches stay as they were.
void FolderPage::_layout_cards(bool keep_stretch_when_empty)
{
    QGridLayout *grid = m_ui->gridLayout_6;
    const int count = static_cast<int>(folder_items.size());
    for (int row = 0; row < count; ++row) {
        grid->removeWidget(folder_items[row].frame);
        grid->addWidget(folder_items[row].frame, row, 0);
    }
    if (count == 0 && keep_stretch_when_empty)
        return;
    // Cards stay packed at the top; the row below them takes the free height.
    for (int row = 0; row < grid->rowCount(); ++row)
        grid->setRowStretch(row, row == count ? 1 : 0);
    // The loop only reaches existing rows; with two cards in a two-row grid, row 2 does not exist
    // yet and gets its stretch here.
    if (grid->rowCount() <= count)
        grid->setRowStretch(count, 1);
}

// media_found is emitted only when the folder holds at least one file that detect_media_type
// recognises.
void FolderPage::_check_media_files(const QString &folder_path)
{
    const bool found = FolderRules::has_media_files(
        folder_path, [](const QString &file) { return detect_media_type(file); });
    if (found)
        Q_EMIT media_found();
}

// restore answers the saved folders that no longer exist; the remaining ones become cards marked
// restored, so nothing is stored back, and the missing ones are told in a single notice with their
// count.
void FolderPage::_load_saved_folders()
{
    const PathStyle style = host_path_style();
    const QStringList gone = m_registry.restore();
    const QList<FolderEntry> entries = m_registry.folders();
    for (const FolderEntry &entry : entries)
        _create_folder_item(
            entry.path, FolderRules::last_component(entry.path, style), entry.include_sub, true);
    if (!gone.isEmpty())
        _show(FolderRules::restore_notice(static_cast<int>(gone.size())));
}

// Only local folders are taken from the drop. Each is judged against the cards as they stand, so
// folders added earlier in the same drop count too; results are gathered into a report shown at
// the end, while _batch_adding keeps boxes and save notices from interrupting the loop.
void FolderPage::_handle_drop(const QList<QUrl> &urls)
{
    QStringList folders;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
            folders << url.toLocalFile();
    }
    if (folders.isEmpty()) {
        MessageBox::information(m_parent, QStringLiteral("操作提示"),
            QStringLiteral("未找到有效的文件夹路径。请确保您拖拽的是本地文件夹。"));
        return;
    }

    const PathStyle style = host_path_style();
    const int total = static_cast<int>(folders.size());
    _batch_adding = true;
    // Held by QPointer because the dialog can be destroyed while processEvents runs, for example
    // when its parent closes.
    QPointer<QProgressDialog> progress
        = new QProgressDialog(QStringLiteral("准备处理 %1 个文件夹...").arg(total),
            FolderRules::cancel_button(), 0, total, m_parent);
    progress->setWindowTitle(QStringLiteral("正在添加文件夹"));
    progress->setWindowModality(Qt::NonModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(0);
    progress->show();

    FolderRules::DropReport report;
    for (int i = 0; i < total; ++i) {
        // Cancel is seen only here, between folders, after processEvents has let the button be
        // pressed.
        if (!progress || progress->wasCanceled()) {
            MessageBox::information(
                m_parent, QStringLiteral("操作已取消"), QStringLiteral("文件夹添加操作已被取消。"));
            break;
        }
        progress->setLabelText(QStringLiteral("正在处理第 %1/%2 个文件夹...\n\n当前: %3")
                                   .arg(i + 1)
                                   .arg(total)
                                   .arg(FolderRules::display_name(folders[i], style)));
        // Set before the folder is handled: with three folders the bar shows 0, 1 and 2, and the
        // dialog is closed after the loop rather than by reaching the maximum.
        progress->setValue(i);
        QCoreApplication::processEvents();

        FolderRules::DropDecision decision;
        try {
            decision = FolderRules::decide_drop(folders[i], _cards(), m_probe, style);
            if (decision.kind == FolderRules::DropDecision::Kind::Add) {
                // A drop adds each folder with its subfolders; a refusal by the registry turns the
                // decision into a failure with its own reason.
                if (_create_folder_item(
                        decision.path, FolderRules::display_name(decision.path, style), true)) {
                    report.added << decision;
                    _check_media_files(decision.path);
                } else {
                    decision.kind = FolderRules::DropDecision::Kind::Fail;
                    decision.reason = QStringLiteral("配置文件没有接受该文件夹");
                    report.failed << decision;
                }
            } else if (decision.kind == FolderRules::DropDecision::Kind::Skip) {
                report.skipped << decision;
            } else {
                report.failed << decision;
            }
        } catch (const std::exception &error) {
            // The decision may be half filled when the error struck, so it is rebuilt from the
            // dropped path for the report.
            decision.path = FolderRules::normalize(folders[i], style);
            decision.name = FolderRules::last_component(decision.path, style);
            decision.kind = FolderRules::DropDecision::Kind::Fail;
            decision.reason = failure_text(error);
            report.failed << decision;
        }
    }

    _batch_adding = false;
    if (progress) {
        progress->close();
        progress->deleteLater();
    }
    // The drop runs queued, outside any operation, so the failed save is normally told here; an
    // operation still open would tell it when it ends.
    if (m_operation_depth == 0)
        _report_save_failure();

    // Nothing was handled, as when the user cancelled before the first folder.
    if (report.empty())
        return;

    QMessageBox box(QMessageBox::Information, QStringLiteral("添加完成"), report.summary_text(),
        QMessageBox::NoButton, m_parent);
    QPushButton *details = box.addButton(QStringLiteral("查看详情"), QMessageBox::ActionRole);
    QPushButton *ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    // Closing the box any other way than through the details button ends here.
    if (MessageBox::exec(box) != details)
        return;

    QDialog dialog(m_parent);
    dialog.setWindowTitle(QStringLiteral("添加详情"));
    dialog.setModal(true);
    dialog.resize(600, 400);
    auto *layout = new QVBoxLayout(&dialog);
    auto *text = new QPlainTextEdit(&dialog);
    text->setReadOnly(true);
    text->setPlainText(report.detail_lines().join(QLatin1Char('\n')));
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("关闭"), &dialog);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    dialog.exec();
}

// A snapshot of path and include_sub in page order, the form in which FolderRules judges additions
// and ticks.
QList<FolderCard> FolderPage::_cards() const
{
    QList<FolderCard> cards;
    cards.reserve(folder_items.size());
    for (const FolderItem &item : folder_items)
        cards << FolderCard { item.path, item.include_sub };
    return cards;
}

// -1 for a frame that is not listed, such as a card still being built or one already discarded.
int FolderPage::_index_of(const QFrame *folder_frame) const
{
    for (int i = 0; i < folder_items.size(); ++i) {
        if (folder_items[i].frame == folder_frame)
            return i;
    }
    return -1;
}

// Unsaved still counts as accepted, since the registry holds the folder though its file was not
// written; the failure is flagged for _report_save_failure. Only Refused gives false.
bool FolderPage::_store_new_folder(const QString &path, bool include_sub, FolderRegistry::Nesting nesting)
{
    switch (m_registry.add(path, include_sub, nesting)) {
    case FolderRegistry::Outcome::Saved:
        return true;
    case FolderRegistry::Outcome::Unsaved:
        m_save_failed = true;
        return true;
    case FolderRegistry::Outcome::Refused:
        break;
    }
    return false;
}

// A box change that the registry could not write is flagged the same way, for the operation's end.
void FolderPage::_store_include_sub(const QString &path, bool include_sub)
{
    if (m_registry.set_include_sub(path, include_sub) == FolderRegistry::Outcome::Unsaved)
        m_save_failed = true;
}

// The flag is cleared before the notice, so each later failure is told anew.
void FolderPage::_report_save_failure()
{
    if (!m_save_failed)
        return;
    m_save_failed = false;
    _show(FolderRules::save_failed_notice(m_registry.config_path()));
}

// Question notices get their own box to carry the informative text; the other levels show only
// title and text.
void FolderPage::_show(const RuleNotice &notice)
{
    switch (notice.level) {
    case RuleNotice::Level::Information:
        MessageBox::information(m_parent, notice.title, notice.text);
        return;
    case RuleNotice::Level::Warning:
        MessageBox::warning(m_parent, notice.title, notice.text);
        return;
    case RuleNotice::Level::Critical:
        MessageBox::critical(m_parent, notice.title, notice.text);
        return;
    case RuleNotice::Level::Question: {
        QMessageBox box(QMessageBox::Question, notice.title, notice.text, QMessageBox::Ok, m_parent);
        box.setInformativeText(notice.informative);
        MessageBox::exec(box);
        return;
    }
    }
}
