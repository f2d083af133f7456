/*
 * Runs the smart-arrange page: five level combos choose the folder layers, tag buttons moved
 * between an available row and a name row make up the file name, and the operation combo picks
 * move, or copy to a chosen folder. Start, preview and undo each create a worker thread held in
 * its own pointer. While any of the three pointers is set, the others refuse to start. Worker
 * lines and the page's own lines share one queue that flush_log writes in batches. Each finished
 * handler waits for its thread, reads its results, schedules it for deletion and clears the
 * pointer before the buttons come back. An accepted preview dialog starts a run from that
 * preview's plan.
 */
#include "ui/arrange/SmartArrange.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QToolButton>

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeVocabulary.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/Settings.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"
#include "core/fs/FolderLock.h"
#include "ui/arrange/ArrangeMessages.h"
#include "ui/arrange/ArrangePreviewDialog.h"
#include "ui/shell/LogColours.h"
#include "ui/shell/MessageBox.h"

namespace {

// Each tag button carries its tag under this property; the level and time-source combos carry
// theirs as item data. The words shown are only for the user.
constexpr char kTagProperty[] = "tag";

// Reads back the int the constructor stored on the button and casts it to Tag, so the shown text
// plays no part and a custom button showing typed text still maps to Tag::Custom.
Tag tag_of(const QPushButton *button)
{
    return static_cast<Tag>(button->property(kTagProperty).toInt());
}

// Fills `combo` with the words of `choices`, each item holding its choice.
template<typename Choice> void fill(QComboBox *combo, const QList<Choice> &choices)
{
    // Blocked so that clearing and refilling emit no currentIndexChanged to whatever is connected
    // to the combo.
    const QSignalBlocker blocker(combo);
    combo->clear();
    // Each item keeps its choice as int data; _level_at and _new_worker cast currentData() back to
    // the enum.
    for (const Choice choice : choices)
        combo->addItem(Vocabulary::text(choice), static_cast<int>(choice));
}

// move_tag does nothing once five buttons are in the name row, and disables the available row when
// that count is reached.
constexpr int kMaxTags = 5;
// A custom tag's button and its example show only this many leading characters; the full text
// stays in the button's "custom_content" property.
constexpr int kCustomShown = 3;

// Character counts follow what the user sees: a surrogate pair is one character.
int character_count(const QString &text)
{
    // Counts UTF-16 units, but skips a low surrogate that directly follows a high one. "a😀" is
    // three units and counts as 2. A lone surrogate counts as one.
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

QString first_characters(const QString &text, int count)
{
    // Walks forward one character at a time, taking two units for a high surrogate followed by a
    // low one. For "😀ab" and count 2, units becomes 2 then 3, giving "😀a". A pair is never split,
    // and a count past the end stops at the full text.
    int units = 0;
    for (int taken = 0; taken < count && units < text.size(); ++taken) {
        const bool pair = text.at(units).isHighSurrogate() && units + 1 < text.size()
            && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return text.left(units);
}

QString last_characters(const QString &text, int count)
{
    // Mirrors first_characters from the end. `at` is the last unit not yet taken, and a low
    // surrogate preceded by a high surrogate takes two units, so the result never starts in the
    // middle of a pair.
    int units = 0;
    for (int taken = 0; taken < count && units < text.size(); ++taken) {
        const int at = text.size() - 1 - units;
        const bool pair = text.at(at).isLowSurrogate() && at > 0 && text.at(at - 1).isHighSurrogate();
        units += pair ? 2 : 1;
    }
    return text.right(units);
}

} // namespace

SmartArrange::SmartArrange(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_ui(ui)
    , m_registry(registry)
    , m_store(store)
{
    // Binds each tag to its button. The loop below stores the tag on the button, replaces the
    // designer text with the vocabulary word, and records the pair in tag_buttons, which
    // move_tag_back uses to re-enable every tag.
    const std::pair<Tag, QPushButton *> tags[] = {
        { Tag::OriginalName, m_ui->pushButton_original_tag },
        { Tag::Year, m_ui->pushButton_year_tag },
        { Tag::Month, m_ui->pushButton_month_tag },
        { Tag::Day, m_ui->pushButton_date_tag },
        { Tag::Weekday, m_ui->pushButton_day_tag },
        { Tag::Time, m_ui->pushButton_time_tag },
        { Tag::Make, m_ui->pushButton_make_tag },
        { Tag::Model, m_ui->pushButton_model_tag },
        { Tag::Location, m_ui->pushButton_address_tag },
        { Tag::Custom, m_ui->pushButton_customize_tag },
    };
    for (const auto &[tag, button] : tags) {
        button->setProperty(kTagProperty, static_cast<int>(tag));
        button->setText(Vocabulary::text(tag));
        tag_buttons << std::make_pair(button->text(), button);
    }
    // All five level combos get the same list of levels.
    for (int level = 1; level <= 5; ++level)
        fill(_level_combo(level), Vocabulary::levels());
    fill(m_ui->comboBox_timeSource, Vocabulary::time_sources());
    // Maps each separator name as shown in the combo to its separator text. A name that
    // parse_separator rejects maps to an empty string.
    for (const QString &name : Vocabulary::separator_names())
        separator_mapping.insert(name, Vocabulary::parse_separator(name).value_or(QString()));

    m_ui->pushButton_address_tag->setIcon(
        QIcon(get_resource_path(QStringLiteral("resources/img/page_2/位置.svg"))));

    connect(
        m_ui->toolButton_startSmartArrange, &QToolButton::clicked, this, &SmartArrange::toggle_SmartArrange);
    connect(m_ui->toolButton_undoSmartArrange, &QToolButton::clicked, this, &SmartArrange::toggle_undo);
    connect(m_ui->toolButton_previewSmartArrange, &QToolButton::clicked, this, &SmartArrange::toggle_preview);
    // `level` is captured by value, so each combo reports its own position to
    // handle_combobox_selection.
    for (int level = 1; level <= 5; ++level) {
        connect(_level_combo(level), &QComboBox::currentIndexChanged, this,
            [this, level](int index) { handle_combobox_selection(level, index); });
    }
    // Every tag starts in the available row, where a click moves it into the name.
    for (const auto &tag : std::as_const(tag_buttons))
        _connect_tag(tag.second, false);
    connect(m_ui->comboBox_operation, &QComboBox::currentIndexChanged, this,
        &SmartArrange::handle_operation_change);
    connect(
        m_ui->comboBox_separator, &QComboBox::currentIndexChanged, this, &SmartArrange::update_example_label);

    // Runs after all connections exist, so the first state pass also updates the route label and
    // the operation label.
    set_combo_box_states();
    refresh_undo_button();

    // Connected before the first log call. log then reaches handle_log_signal directly and flushes
    // at once.
    connect(this, &SmartArrange::log_signal, this, &SmartArrange::handle_log_signal);
    log(QStringLiteral("INFO"),
        QStringLiteral("欢迎使用智能整理，可以为您整理目录、重命名媒体。请注意，操作一旦执行将无法恢复。"));
}

SmartArrange::~SmartArrange()
{
    // Each of the three worker slots goes through stop_and_release with the same deadline before
    // the page is destroyed.
    stop_and_release(SmartArrange_thread, this, kStopDeadline);
    stop_and_release(undo_thread, this, kStopDeadline);
    stop_and_release(preview_thread, this, kStopDeadline);
}

void SmartArrange::set_folder_chooser(FolderChooser chooser)
{
    // When set, the chooser replaces QFileDialog in handle_operation_change.
    m_folder_chooser = std::move(chooser);
}

Level SmartArrange::_level_at(int level) const
{
    return static_cast<Level>(_level_combo(level)->currentData().toInt());
}

QComboBox *SmartArrange::_level_combo(int level) const
{
    QComboBox *const combos[] = { m_ui->comboBox_level_1, m_ui->comboBox_level_2, m_ui->comboBox_level_3,
        m_ui->comboBox_level_4, m_ui->comboBox_level_5 };
    // The level is clamped to 1..5, so 0 gives the first combo and 7 gives the fifth.
    return combos[qBound(1, level, 5) - 1];
}

void SmartArrange::log(const QString &level, const QString &message)
{
    // The page's own lines are formatted by WorkerThread::log_line and take the same signal path
    // as worker lines.
    Q_EMIT log_signal(level, WorkerThread::log_line(level, message));
    // The page's own lines show at once, with those of a run queued before them.
    flush_log();
}

void SmartArrange::handle_log_signal(const QString &level, const QString &line)
{
    // A run sends its lines faster than a panel takes them one by one: they are gathered and
    // shown together once the lines queued with them have arrived.
    if (m_pending_lines.isEmpty())
        QMetaObject::invokeMethod(this, &SmartArrange::flush_log, Qt::QueuedConnection);
    m_pending_lines.append({ level, line });
}

void SmartArrange::flush_log()
{
    if (m_pending_lines.isEmpty())
        return;
    QTextEdit *panel = m_ui->textEdit_SmartArrange_Log;
    QScrollBar *bar = panel->verticalScrollBar();
    // Read before inserting, because the insertion raises the scrollbar maximum.
    const bool at_end = bar->value() >= bar->maximum();
    QTextCursor cursor(panel->document());
    // One edit block, so the document changes once for the whole batch.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    for (const auto &[level, line] : std::as_const(m_pending_lines)) {
        // One block per line in its level's colour. Inserted as text: paths and file names may
        // hold "<" or "&".
        if (!panel->document()->isEmpty())
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        QTextCharFormat format;
        format.setForeground(QColor(log_colour(level)));
        cursor.insertText(line, format);
    }
    cursor.endEditBlock();
    m_pending_lines.clear();
    // The panel follows the new lines unless the user scrolled up to read.
    if (at_end)
        bar->setValue(bar->maximum());
}

void SmartArrange::set_combo_box_states()
{
    // Only level 1 stays free. Levels 2 to 5 go back, without emitting signals, to their first
    // item and are disabled, and update_combobox_state(1) then re-enables them as far as the
    // chosen levels allow.
    m_ui->comboBox_level_1->setEnabled(true);
    for (int level = 2; level <= 5; ++level) {
        QComboBox *combo = _level_combo(level);
        const QSignalBlocker blocker(combo);
        combo->setEnabled(false);
        combo->setCurrentIndex(0);
    }
    update_combobox_state(1);
}

void SmartArrange::handle_combobox_selection(int level, int index)
{
    // The new index is read from the combos themselves; only the level that changed matters, as
    // the place to start the walk.
    Q_UNUSED(index);
    update_combobox_state(level);
}

void SmartArrange::update_combobox_state(int level)
{
    // Walks up from `level`, enabling the next combo while the current one holds a level. At the
    // first None, all later combos are reset and disabled and the walk stops. With Year at level 1
    // and None at level 2, combo 2 is enabled, then combos 3 to 5 are reset.
    for (int current = level; current >= 1 && current <= 5; ++current) {
        if (_level_at(current) == Level::None) {
            for (int later = current + 1; later <= 5; ++later) {
                QComboBox *combo = _level_combo(later);
                const QSignalBlocker blocker(combo);
                combo->setCurrentIndex(0);
                combo->setEnabled(false);
            }
            break;
        }
        if (current < 5)
            _level_combo(current + 1)->setEnabled(true);
    }

    // The chosen level words are kept for update_operation_display, which only checks whether any
    // exist.
    SmartArrange_settings = _levels();
    QStringList examples;
    for (const Level chosen : _level_choices())
        examples << get_specific_value(chosen);
    // Joins sample values such as year and month with '/'. With no levels the label shows the
    // top-level text instead.
    m_ui->label_PreviewRoute->setText(
        examples.isEmpty() ? QStringLiteral("顶层目录（不分类）") : examples.join(QLatin1Char('/')));
    update_operation_display();
}

QList<Level> SmartArrange::_level_choices() const
{
    QList<Level> levels;
    for (int level = 1; level <= 5; ++level) {
        // A disabled combo is skipped even if it still holds a level.
        if (_level_combo(level)->isEnabled() && _level_at(level) != Level::None)
            levels << _level_at(level);
    }
    return levels;
}

QStringList SmartArrange::_levels() const
{
    QStringList words;
    for (const Level level : _level_choices())
        words << Vocabulary::text(level);
    return words;
}

QString SmartArrange::get_specific_value(Level level)
{
    // Samples for the route label: year and month come from today's date, some levels have fixed
    // sample words, and any other level, None included, shows its vocabulary word.
    const QDate today = QDate::currentDate();
    switch (level) {
    case Level::Year:
        return QString::number(today.year());
    case Level::Month:
        return QString::number(today.month());
    case Level::Device:
        return QStringLiteral("小米");
    case Level::CameraModel:
        return QStringLiteral("EOS 5D Mark IV");
    case Level::Province:
        return QStringLiteral("浙江省");
    case Level::City:
        return QStringLiteral("杭州市");
    case Level::None:
        break;
    }
    return Vocabulary::text(level);
}

QString SmartArrange::_get_weekday(const QDate &date)
{
    return Vocabulary::weekday(date);
}

QList<QPushButton *> SmartArrange::_chosen_tags() const
{
    QList<QPushButton *> chosen;
    // Layout order in the name row is the order in which the name is composed. Items that are not
    // push buttons are skipped.
    QHBoxLayout *row = m_ui->horizontalLayout_53;
    for (int i = 0; i < row->count(); ++i) {
        if (auto *button = qobject_cast<QPushButton *>(row->itemAt(i)->widget()))
            chosen << button;
    }
    return chosen;
}

void SmartArrange::_connect_tag(QPushButton *button, bool in_name)
{
    // Every clicked connection from this button to this object is dropped first, so one click
    // never both moves the tag in and moves it back.
    disconnect(button, &QPushButton::clicked, this, nullptr);
    if (in_name)
        connect(button, &QPushButton::clicked, this, [this, button] { move_tag_back(button); });
    else
        connect(button, &QPushButton::clicked, this, [this, button] { move_tag(button); });
}

void SmartArrange::_set_available_enabled(bool enabled)
{
    // Only the available row is touched; buttons already in the name stay enabled.
    QHBoxLayout *row = m_ui->horizontalLayout_57;
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget *widget = row->itemAt(i)->widget())
            widget->setEnabled(enabled);
    }
}

std::optional<QString> SmartArrange::_ask_custom_text()
{
    QInputDialog dialog(m_parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(QStringLiteral("自定义标签"));
    dialog.setLabelText(QStringLiteral("请输入自定义部分的文件名内容:"));
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    // When the dialog's line edit is found, input is limited to 255 characters.
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMaxLength(255);
    // Cancel gives nullopt. Accepting an empty field gives an empty string, which move_tag also
    // treats as no choice.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void SmartArrange::move_tag(QPushButton *button)
{
    // At the limit the click is ignored and the button stays where it is.
    if (_chosen_tags().size() >= kMaxTags)
        return;

    // Saved before any change, so move_tag_back can restore the style and the vocabulary word even
    // after a custom text replaced it.
    button->setProperty("original_style", button->styleSheet());
    button->setProperty("original_text", button->text());

    if (tag_of(button) == Tag::Custom) {
        const std::optional<QString> text = _ask_custom_text();
        // Cancelled, empty or invalid custom text leaves the button in the available row. Invalid
        // text shows a warning first.
        if (!text || text->isEmpty())
            return;
        if (!Vocabulary::is_valid_windows_filename(*text)) {
            MessageBox::warning(
                m_parent, QStringLiteral("文件名无效"), Vocabulary::invalid_custom_text_message(*text));
            return;
        }
        button->setText(first_characters(*text, kCustomShown));
        button->setProperty("custom_content", *text);
    }

    // Moving the widget between layouts reorders the name: a newly chosen tag is always appended
    // last.
    m_ui->horizontalLayout_57->removeWidget(button);
    m_ui->horizontalLayout_53->addWidget(button);
    // The button is rewired so its next click calls move_tag_back.
    _connect_tag(button, true);

    update_example_label();
    update_operation_display();

    // Checked after the move: the fifth tag disables the whole available row.
    if (_chosen_tags().size() >= kMaxTags)
        _set_available_enabled(false);
}

void SmartArrange::move_tag_back(QPushButton *button)
{
    m_ui->horizontalLayout_53->removeWidget(button);
    m_ui->horizontalLayout_57->addWidget(button);
    // Restores what move_tag saved. "custom_content" stays on the button and is overwritten the
    // next time the custom tag is chosen.
    button->setStyleSheet(button->property("original_style").toString());
    button->setText(button->property("original_text").toString());
    _connect_tag(button, false);

    update_example_label();
    update_operation_display();

    // Every tag button is re-enabled, including those still in the name, since the name row is now
    // below the limit.
    for (const auto &tag : std::as_const(tag_buttons))
        tag.second->setEnabled(true);
}

QString SmartArrange::_example_of(QPushButton *button) const
{
    const QDate today = QDate::currentDate();
    // Example values for the name label: date parts and time come from the current clock, the
    // custom tag shows its first three characters, and the other tags show fixed samples.
    switch (tag_of(button)) {
    case Tag::Custom:
        return first_characters(button->property("custom_content").toString(), kCustomShown);
    case Tag::OriginalName:
        return QStringLiteral("IMG_1234");
    case Tag::Year:
        return QString::number(today.year());
    case Tag::Month:
        return today.toString(QStringLiteral("MM"));
    case Tag::Day:
        return today.toString(QStringLiteral("dd"));
    case Tag::Weekday:
        return Vocabulary::weekday(today);
    case Tag::Time:
        return QTime::currentTime().toString(QStringLiteral("HHmmss"));
    case Tag::Make:
        return QStringLiteral("佳能");
    case Tag::Model:
        return QStringLiteral("EOS 5D Mark IV");
    case Tag::Location:
        return QStringLiteral("浙大");
    }
    // Reached only for a value outside the cases above; the button's text is shown then.
    return button->text();
}

void SmartArrange::update_example_label()
{
    const QList<QPushButton *> chosen = _chosen_tags();
    if (chosen.isEmpty()) {
        m_ui->label_PreviewName->setText(QStringLiteral("请点击标签以组成文件名"));
        return;
    }
    QStringList pieces;
    for (QPushButton *button : chosen)
        pieces << _example_of(button);
    // Samples are joined by the separator mapped from the combo's shown name. A name not in
    // separator_mapping joins them with nothing between.
    m_ui->label_PreviewName->setText(
        pieces.join(separator_mapping.value(m_ui->comboBox_separator->currentText())));
}

QList<NamePart> SmartArrange::_name_parts() const
{
    QList<NamePart> parts;
    for (QPushButton *button : _chosen_tags()) {
        const Tag tag = tag_of(button);
        const QVariant content = button->property("custom_content");
        // Only the custom tag carries content. A custom button without "custom_content" is left
        // out of the name.
        if (tag != Tag::Custom)
            parts << NamePart { tag, std::nullopt };
        else if (content.isValid())
            parts << NamePart { Tag::Custom, content.toString() };
    }
    return parts;
}

QString SmartArrange::_separator() const
{
    // Falls back to "-" when the shown name is not in separator_mapping.
    return separator_mapping.value(m_ui->comboBox_separator->currentText(), QStringLiteral("-"));
}

void SmartArrange::handle_operation_change(int index)
{
    // Index 1 asks for a copy target. Cancelling returns the combo to index 0 without emitting a
    // signal and clears the target. A chosen folder is cleaned and stored with native separators.
    // Any other index clears the target.
    if (index == 1) {
        const QString title = QStringLiteral("选择复制目标文件夹");
        const QString chosen = m_folder_chooser
            ? m_folder_chooser(m_parent, title)
            : QFileDialog::getExistingDirectory(m_parent, title, QString(), QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty()) {
            const QSignalBlocker blocker(m_ui->comboBox_operation);
            m_ui->comboBox_operation->setCurrentIndex(0);
            destination_root.reset();
        } else {
            destination_root = QDir::toNativeSeparators(QDir::cleanPath(chosen));
        }
    } else {
        destination_root.reset();
    }
    update_operation_display();
}

void SmartArrange::update_operation_display()
{
    const bool has_levels = !SmartArrange_settings.isEmpty();
    const bool has_tags = !_chosen_tags().isEmpty();
    QString kind;
    // Four cases from whether levels and tags are chosen. With neither, the run only extracts
    // files to the top-level folder.
    if (has_levels && has_tags)
        kind = QStringLiteral("分类并重命名");
    else if (has_levels)
        kind = QStringLiteral("仅分类");
    else if (has_tags)
        kind = QStringLiteral("仅重命名");
    else
        kind = QStringLiteral("提取到顶层目录");

    const bool move = m_ui->comboBox_operation->currentIndex() == 0;
    const QString mode = move ? QStringLiteral("移动") : QStringLiteral("复制");
    const QString colour = move ? QStringLiteral("#FF6B6B") : QStringLiteral("#4ECDC4");

    QString text;
    if (destination_root) {
        QString shown = *destination_root;
        // Long targets are shortened by characters, not units: a 30-character path shows its first
        // 8 characters, "..." and its last 6, 17 characters in all.
        if (character_count(shown) > 20)
            shown = first_characters(shown, 8) + QStringLiteral("...") + last_characters(shown, 6);
        text = QStringLiteral("%1到: %2 (%3)").arg(mode, shown, kind);
    } else {
        text = QStringLiteral("%1文件 (%2)").arg(mode, kind);
    }
    // The text is escaped before it goes into the HTML span, because a path may hold '<' or '&'.
    m_ui->label_CopyRoute->setText(
        QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, text.toHtmlEscaped()));
}

QList<FolderEntry> SmartArrange::_registered_folders() const
{
    return m_registry.folders();
}

bool SmartArrange::_confirm_start(int folder_count)
{
    const bool copy = m_ui->comboBox_operation->currentIndex() != 0;
    QMessageBox box(QMessageBox::Question, QStringLiteral("即将开始整理，确定吗？"),
        QStringLiteral("重要提醒：整理文件的操作一旦开始就没办法恢复了！\n\n"
                       "• 移动操作：文件会被搬到新位置，原来的地方就没有了\n"
                       "• 复制操作：文件会在新位置创建一份，原目录文件原封不动\n\n"
                       "答应我，一定要先备份好重要文件再开始！\n\n")
            + ArrangeMessages::describe_run(folder_count, copy, destination_root)
            + QStringLiteral("\n\n确定要开始整理吗？"),
        QMessageBox::Yes | QMessageBox::No, m_parent);
    // No is the default button. A dialog closed without a button gives a null `clicked`, which
    // counts as no.
    box.setDefaultButton(QMessageBox::No);
    QAbstractButton *clicked = MessageBox::exec(box);
    return clicked && box.standardButton(clicked) == QMessageBox::Yes;
}

void SmartArrange::toggle_SmartArrange()
{
    // A worker not yet reported finished counts as running: a second stop is harmless, while
    // a new start would lose track of the first.
    if (SmartArrange_thread) {
        // The bar keeps showing how far the run got.
        m_stop_requested = true;
        // The button switches back at once. The pointer stays set until on_thread_finished clears
        // it, so the next click only stops again.
        SmartArrange_thread->stop();
        m_ui->toolButton_startSmartArrange->setText(QStringLiteral("开始整理"));
        return;
    }
    // Clicks are ignored while an undo or a preview holds the folders.
    if (undo_thread || preview_thread)
        return; // one thing at a time on these folders

    const QList<FolderEntry> folders = _registered_folders();
    if (folders.isEmpty()) {
        log(QStringLiteral("WARNING"), QStringLiteral("请先导入一个包含文件的文件夹。"));
        return;
    }
    // The run starts only after the registry has folders and the user has confirmed.
    if (!_confirm_start(int(folders.size()))) {
        log(QStringLiteral("INFO"), QStringLiteral("您取消了整理操作"));
        return;
    }
    _log_start();
    _start(_new_worker(folders));
}

void SmartArrange::_log_start()
{
    const QStringList levels = _levels();
    const QList<NamePart> parts = _name_parts();
    const QString operation
        = m_ui->comboBox_operation->currentIndex() == 0 ? QStringLiteral("移动") : QStringLiteral("复制");

    QString kind;
    // Four cases from whether levels and name parts are chosen, matching the ones in
    // update_operation_display.
    if (levels.isEmpty() && parts.isEmpty())
        kind = QStringLiteral("将文件夹中的所有文件提取到顶层目录");
    else if (levels.isEmpty())
        kind = QStringLiteral("仅重命名文件，不进行分类");
    else if (parts.isEmpty())
        kind = QStringLiteral("仅进行分类，不重命名文件");
    else
        kind = QStringLiteral("进行分类和重命名");
    log(QStringLiteral("WARNING"), QStringLiteral("执行%1操作：%2").arg(operation, kind));

    QString summary = QStringLiteral("操作类型: %1").arg(operation);
    if (!levels.isEmpty())
        summary += QStringLiteral(", 分类结构: %1").arg(levels.join(QStringLiteral(" → ")));
    if (!parts.isEmpty()) {
        QStringList shown;
        for (const NamePart &part : parts)
            shown << part.content.value_or(Vocabulary::text(part.tag));
        summary += QStringLiteral(", 文件名标签: %1").arg(shown.join(QLatin1Char('+')));
    }
    if (destination_root)
        summary += QStringLiteral(", 目标路径: %1").arg(*destination_root);
    log(QStringLiteral("INFO"), QStringLiteral("摘要: %1").arg(summary));
}

SmartArrangeThread *SmartArrange::_new_worker(const QList<FolderEntry> &folders)
{
    // Empty choices go to the worker as nullopt, not as empty lists.
    const QList<Level> level_choices = _level_choices();
    const QList<NamePart> parts = _name_parts();
    auto *worker = new SmartArrangeThread(this, folders,
        level_choices.isEmpty() ? std::nullopt : std::optional<QList<Level>>(level_choices),
        parts.isEmpty() ? std::nullopt : std::optional<QList<NamePart>>(parts), destination_root,
        _separator(), static_cast<TimeSource>(m_ui->comboBox_timeSource->currentData().toInt()));
    // The keep-pairs checkbox is read when the worker is built; later changes do not reach it.
    worker->set_keep_groups(m_ui->checkBox_keepPairs->isChecked());
    return worker;
}

void SmartArrange::_follow(ArrangeWorker *worker, void (SmartArrange::*ended)())
{
    // Queued, also for the line that stop() emits on this thread: every line joins the one
    // queue behind those the run sent before it.
    connect(worker, &ArrangeWorker::log_signal, this, &SmartArrange::log_signal, Qt::QueuedConnection);
    connect(worker, &ArrangeWorker::progress_signal, this, &SmartArrange::update_progress_bar,
        Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, ended, Qt::QueuedConnection);
}

void SmartArrange::_start(SmartArrangeThread *worker)
{
    // The environment is given before start, so the thread never runs without the store and the
    // two settings texts.
    worker->set_environment({ &m_store, Settings::text(m_store, Settings::amap_key),
        Settings::text(m_store, Settings::amap_host) });
    _follow(worker, &SmartArrange::on_thread_finished);
    // The pointer is set before start, so a click during the run reaches the stop branch.
    SmartArrange_thread = worker;
    m_stop_requested = false;
    m_ui->progressBar_classification->setValue(0);
    // Emitted before start, so listeners can connect to the worker before it runs.
    Q_EMIT worker_created(worker);
    worker->start();
    m_ui->toolButton_startSmartArrange->setText(QStringLiteral("停止整理"));
    _set_busy(true);
}

void SmartArrange::_set_busy(bool busy)
{
    // While a run, an undo or a preview works on the folders, nothing else starts on them.
    m_ui->toolButton_undoSmartArrange->setEnabled(!busy);
    m_ui->toolButton_previewSmartArrange->setEnabled(!busy);
    // When the run ends, refresh_undo_button decides from the journal whether undo is available.
    if (!busy)
        refresh_undo_button();
}

// --- The preview ------------------------------------------------------------------------------

void SmartArrange::toggle_preview()
{
    // A second click stops the preview. Clearing the pointer and restoring the buttons wait for
    // _on_preview_finished.
    if (preview_thread) {
        m_stop_requested = true;
        preview_thread->stop();
        return;
    }
    if (SmartArrange_thread || undo_thread)
        return;
    const QList<FolderEntry> folders = _registered_folders();
    if (folders.isEmpty()) {
        log(QStringLiteral("WARNING"), QStringLiteral("请先导入一个包含文件的文件夹。"));
        return;
    }
    SmartArrangeThread *worker = _new_worker(folders);
    // Built exactly like a real run, then switched to preview mode, so the plan it yields matches
    // the current choices.
    worker->set_preview(true);
    worker->set_environment({ &m_store, Settings::text(m_store, Settings::amap_key),
        Settings::text(m_store, Settings::amap_host) });
    _follow(worker, &SmartArrange::_on_preview_finished);
    preview_thread = worker;
    m_stop_requested = false;
    m_ui->progressBar_classification->setValue(0);
    log(QStringLiteral("INFO"), QStringLiteral("正在预览整理，不会改动任何文件..."));
    m_ui->toolButton_previewSmartArrange->setText(QStringLiteral("停止预览"));
    // The buttons are disabled here directly rather than through _set_busy; preview's own button
    // stays active as its stop.
    m_ui->toolButton_startSmartArrange->setEnabled(false);
    m_ui->toolButton_undoSmartArrange->setEnabled(false);
    Q_EMIT preview_created(worker);
    worker->start();
}

void SmartArrange::_on_preview_finished()
{
    flush_log();
    std::shared_ptr<const ArrangePreview> preview;
    RunSummary outcome;
    if (preview_thread) {
        // Waited for because `finished` comes just before the thread ends. The preview and summary
        // are read before deleteLater.
        preview_thread->wait();
        preview = preview_thread->preview();
        outcome = preview_thread->summary();
        preview_thread->deleteLater();
        preview_thread = nullptr;
    }
    // A stop asked for here, a stop in the worker's summary, or a missing preview all end with the
    // stopped message and no dialog.
    const bool stopped = m_stop_requested || outcome.stopped;
    m_stop_requested = false;
    m_ui->toolButton_previewSmartArrange->setText(QStringLiteral("预览整理"));
    m_ui->toolButton_previewSmartArrange->setEnabled(true);
    m_ui->toolButton_startSmartArrange->setEnabled(true);
    refresh_undo_button();
    if (stopped || !preview) {
        log(QStringLiteral("WARNING"), QStringLiteral("预览已停止，没有改动任何文件。"));
        return;
    }
    m_ui->progressBar_classification->setValue(100);
    log(QStringLiteral("INFO"),
        QStringLiteral("预览完成：共 %1 个文件，没有改动任何文件。").arg(preview->plan.size()));
    // Quiet mode logs the result but opens no dialog.
    if (m_quiet)
        return;
    auto *dialog = new ArrangePreviewDialog(preview, m_parent);
    // The dialog deletes itself on close. The lambda holds its own reference to the preview,
    // keeping the plan alive for an accepted run.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, preview] {
        // Accepting while another worker runs does nothing. Otherwise the run is built from the
        // previewed plan and starts without the confirmation box.
        if (SmartArrange_thread || undo_thread || preview_thread)
            return;
        log(QStringLiteral("WARNING"), QStringLiteral("按预览的计划开始整理"));
        _start(new SmartArrangeThread(this, preview));
    });
    dialog->open();
    Q_EMIT preview_shown(dialog);
}

void SmartArrange::update_progress_bar(int value)
{
    // After a stop, a report of 100 is ignored so the bar keeps the point the work reached.
    if (m_stop_requested && value >= 100)
        return;
    m_ui->progressBar_classification->setValue(value);
}

void SmartArrange::on_thread_finished()
{
    flush_log();
    m_ui->toolButton_startSmartArrange->setText(QStringLiteral("开始整理"));
    RunSummary outcome;
    // The stop flag counts only when no worker is left to ask. Otherwise the worker's own summary
    // replaces the whole outcome.
    outcome.stopped = m_stop_requested;
    int changed = 0;
    if (SmartArrange_thread) {
        // `finished` is sent just before the thread really ends.
        SmartArrange_thread->wait();
        outcome = SmartArrange_thread->summary();
        changed = SmartArrange_thread->changed_count();
        // The worker is deleted later through the event loop; clearing the pointer lets start,
        // preview and undo run again.
        SmartArrange_thread->deleteLater();
        SmartArrange_thread = nullptr;
    }
    m_stop_requested = false;
    _set_busy(false);
    // Quiet mode restores the buttons but shows no end report and leaves the bar alone.
    if (m_quiet)
        return;

    const ArrangeMessages::RunEndReport report = ArrangeMessages::describe_run_end(outcome, changed);
    // The bar is filled to 100 only when the report says so.
    if (report.full_bar)
        m_ui->progressBar_classification->setValue(100);
    QMessageBox box(report.icon, report.title, report.text, QMessageBox::Ok, m_parent);
    MessageBox::exec(box);
}

// --- Undo of the last run --------------------------------------------------------------------

std::optional<ArrangeJournal::Run> SmartArrange::_last_run() const
{
    // The last entry of all_runs is taken as the last run. With no journals, or a journal that
    // cannot be read, the result is empty and the reason is dropped.
    const QStringList journals = ArrangeJournal::all_runs(m_store.config_path());
    if (journals.isEmpty())
        return std::nullopt;
    QString why;
    return ArrangeJournal::read(journals.last(), &why);
}

void SmartArrange::refresh_undo_button()
{
    // During an undo the button stays enabled, because it now stops the undo.
    if (undo_thread) {
        m_ui->toolButton_undoSmartArrange->setEnabled(true); // it stops the undo
        return;
    }
    const std::optional<ArrangeJournal::Run> run
        = SmartArrange_thread || preview_thread ? std::nullopt : _last_run();
    // Undo is offered only for a last run that is not yet undone and has at least one transfer.
    m_ui->toolButton_undoSmartArrange->setEnabled(run && !run->undone && run->transfer_count() > 0);
}

void SmartArrange::toggle_undo()
{
    if (undo_thread) {
        m_stop_requested = true;
        undo_thread->stop();
        return;
    }
    if (SmartArrange_thread || preview_thread)
        return;
    // The journal list is read here rather than through _last_run, because the path is needed for
    // the worker and the read error is needed for the log.
    const QStringList journals = ArrangeJournal::all_runs(m_store.config_path());
    QString why;
    const std::optional<ArrangeJournal::Run> run
        = journals.isEmpty() ? std::nullopt : ArrangeJournal::read(journals.last(), &why);
    if (!run || run->undone || run->transfer_count() == 0) {
        // Only a failed read is logged; a run that is already undone or empty just leaves the
        // button refreshed.
        if (!why.isEmpty())
            log(QStringLiteral("ERROR"), why);
        refresh_undo_button();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("撤销上次整理"),
        ArrangeMessages::describe_undo(*run), QMessageBox::Yes | QMessageBox::No, m_parent);
    // Same rule as the start box: No is the default, and a dialog closed without a button counts
    // as a refusal.
    box.setDefaultButton(QMessageBox::No);
    QAbstractButton *clicked = MessageBox::exec(box);
    if (!clicked || box.standardButton(clicked) != QMessageBox::Yes) {
        log(QStringLiteral("INFO"), QStringLiteral("您取消了撤销操作"));
        return;
    }

    // The worker gets the same journal path that was just read and described to the user.
    auto *worker = new UndoArrangeThread(journals.last(), FolderLock::default_folder(), false, this);
    _follow(worker, &SmartArrange::_on_undo_finished);
    undo_thread = worker;
    m_stop_requested = false;
    m_ui->progressBar_classification->setValue(0);
    m_ui->toolButton_startSmartArrange->setEnabled(false);
    m_ui->toolButton_previewSmartArrange->setEnabled(false);
    m_ui->toolButton_undoSmartArrange->setText(QStringLiteral("停止撤销"));
    // Logs the text shown in the confirmation box, minus its last character.
    log(QStringLiteral("WARNING"), ArrangeMessages::describe_undo(*run).chopped(1));
    Q_EMIT undo_created(worker);
    worker->start();
}

void SmartArrange::_on_undo_finished()
{
    flush_log();
    ArrangeMessages::UndoOutcome outcome;
    outcome.stopped = m_stop_requested;
    if (undo_thread) {
        undo_thread->wait();
        outcome.returned = undo_thread->returned_count();
        outcome.deleted = undo_thread->deleted_count();
        outcome.left = undo_thread->left_count();
        outcome.failed = undo_thread->failure_count();
        // The worker's own stop report replaces the stop flag set when the button was clicked.
        outcome.stopped = undo_thread->was_stopped();
        outcome.refusal = undo_thread->refusal();
        undo_thread->deleteLater();
        undo_thread = nullptr;
    }
    m_stop_requested = false;
    m_ui->toolButton_undoSmartArrange->setText(QStringLiteral("撤销上次整理"));
    m_ui->toolButton_startSmartArrange->setEnabled(true);
    m_ui->toolButton_previewSmartArrange->setEnabled(true);
    // After an undo the journal has changed, so the undo button is decided again from the last
    // run.
    refresh_undo_button();
    if (m_quiet)
        return;
    const ArrangeMessages::RunEndReport report = ArrangeMessages::describe_undo_end(outcome);
    // As with a run, the bar is filled only when the report asks for it; quiet mode returns before
    // this point.
    if (report.full_bar)
        m_ui->progressBar_classification->setValue(100);
    QMessageBox box(report.icon, report.title, report.text, QMessageBox::Ok, m_parent);
    MessageBox::exec(box);
}
