#include "ui/arrange/SmartArrange.h"

#include <QComboBox>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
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
#include "ui/shell/LogColours.h"
#include "ui/shell/MessageBox.h"

namespace {

QString no_level()
{
    return Vocabulary::text(Level::None);
}

QString custom_tag()
{
    return Vocabulary::text(Tag::Custom);
}

constexpr int kMaxTags = 5;
constexpr int kCustomShown = 3;

// Character counts follow what the user sees: a surrogate pair is one character.
int character_count(const QString &text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

QString first_characters(const QString &text, int count)
{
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
    tag_buttons = {
        { Vocabulary::text(Tag::OriginalName), m_ui->pushButton_original_tag },
        { Vocabulary::text(Tag::Year), m_ui->pushButton_year_tag },
        { Vocabulary::text(Tag::Month), m_ui->pushButton_month_tag },
        { Vocabulary::text(Tag::Day), m_ui->pushButton_date_tag },
        { Vocabulary::text(Tag::Weekday), m_ui->pushButton_day_tag },
        { Vocabulary::text(Tag::Time), m_ui->pushButton_time_tag },
        { Vocabulary::text(Tag::Make), m_ui->pushButton_make_tag },
        { Vocabulary::text(Tag::Model), m_ui->pushButton_model_tag },
        { Vocabulary::text(Tag::Location), m_ui->pushButton_address_tag },
        { custom_tag(), m_ui->pushButton_customize_tag },
    };
    for (const QString &name : Vocabulary::separator_names())
        separator_mapping.insert(name, Vocabulary::parse_separator(name).value_or(QString()));

    m_ui->pushButton_address_tag->setIcon(
        QIcon(get_resource_path(QStringLiteral("resources/img/page_2/位置.svg"))));

    connect(
        m_ui->toolButton_startSmartArrange, &QToolButton::clicked, this, &SmartArrange::toggle_SmartArrange);
    connect(m_ui->toolButton_undoSmartArrange, &QToolButton::clicked, this, &SmartArrange::toggle_undo);
    for (int level = 1; level <= 5; ++level) {
        connect(_level_combo(level), &QComboBox::currentIndexChanged, this,
            [this, level](int index) { handle_combobox_selection(level, index); });
    }
    for (const auto &tag : std::as_const(tag_buttons))
        _connect_tag(tag.second, false);
    connect(m_ui->comboBox_operation, &QComboBox::currentIndexChanged, this,
        &SmartArrange::handle_operation_change);
    connect(
        m_ui->comboBox_separator, &QComboBox::currentIndexChanged, this, &SmartArrange::update_example_label);

    set_combo_box_states();
    refresh_undo_button();

    connect(this, &SmartArrange::log_signal, this, &SmartArrange::handle_log_signal);
    log(QStringLiteral("INFO"),
        QStringLiteral("欢迎使用智能整理，可以为您整理目录、重命名媒体。请注意，操作一旦执行将无法恢复。"));
}

SmartArrange::~SmartArrange()
{
    // A thread object must not die while its thread runs: the run ends at its next stop
    // point. A file that takes longer than the bound is left to its thread, which the
    // process then ends with; the worker is let go rather than destroyed while it runs.
    if (SmartArrange_thread && SmartArrange_thread->isRunning()) {
        SmartArrange_thread->stop();
        if (!SmartArrange_thread->wait(QDeadlineTimer(kStopWaitMs))) {
            SmartArrange_thread->disconnect(this);
            SmartArrange_thread->setParent(nullptr);
        }
    }
    if (undo_thread && undo_thread->isRunning()) {
        undo_thread->stop();
        if (!undo_thread->wait(QDeadlineTimer(kStopWaitMs))) {
            undo_thread->disconnect(this);
            undo_thread->setParent(nullptr);
        }
    }
}

void SmartArrange::set_folder_chooser(FolderChooser chooser)
{
    m_folder_chooser = std::move(chooser);
}

QComboBox *SmartArrange::_level_combo(int level) const
{
    switch (level) {
    case 1:
        return m_ui->comboBox_level_1;
    case 2:
        return m_ui->comboBox_level_2;
    case 3:
        return m_ui->comboBox_level_3;
    case 4:
        return m_ui->comboBox_level_4;
    default:
        return m_ui->comboBox_level_5;
    }
}

void SmartArrange::log(const QString &level, const QString &message)
{
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    Q_EMIT log_signal(level, QStringLiteral("[%1] [%2] %3").arg(time, level, message));
}

void SmartArrange::handle_log_signal(const QString &level, const QString &line)
{
    // Lines carry paths and file names, which may hold "<" or "&": shown as text, not markup.
    m_ui->textEdit_SmartArrange_Log->append(
        QStringLiteral("<span style=\"color:%1\">%2</span>").arg(log_colour(level), line.toHtmlEscaped()));
}

void SmartArrange::set_combo_box_states()
{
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
    Q_UNUSED(index);
    update_combobox_state(level);
}

void SmartArrange::update_combobox_state(int level)
{
    for (int current = level; current >= 1 && current <= 5; ++current) {
        if (_level_combo(current)->currentText() == no_level()) {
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

    SmartArrange_settings = _levels();
    QStringList examples;
    for (const QString &name : std::as_const(SmartArrange_settings))
        examples << get_specific_value(name);
    m_ui->label_PreviewRoute->setText(
        examples.isEmpty() ? QStringLiteral("顶层目录（不分类）") : examples.join(QLatin1Char('/')));
    update_operation_display();
}

QStringList SmartArrange::_levels() const
{
    QStringList levels;
    for (int level = 1; level <= 5; ++level) {
        const QComboBox *combo = _level_combo(level);
        if (combo->isEnabled() && combo->currentText() != no_level())
            levels << combo->currentText();
    }
    return levels;
}

QString SmartArrange::get_specific_value(const QString &level)
{
    const QDate today = QDate::currentDate();
    if (level == QStringLiteral("年份"))
        return QString::number(today.year());
    if (level == QStringLiteral("月份"))
        return QString::number(today.month());
    if (level == QStringLiteral("拍摄设备"))
        return QStringLiteral("小米");
    if (level == QStringLiteral("相机型号"))
        return QStringLiteral("EOS 5D Mark IV");
    if (level == QStringLiteral("拍摄省份"))
        return QStringLiteral("浙江省");
    if (level == QStringLiteral("拍摄城市"))
        return QStringLiteral("杭州市");
    return level;
}

QString SmartArrange::_get_weekday(const QDate &date)
{
    static const char *const names[] = { "周一", "周二", "周三", "周四", "周五", "周六", "周日" };
    const int day = date.dayOfWeek();
    return day >= 1 && day <= 7 ? QString::fromUtf8(names[day - 1]) : QString();
}

QList<QPushButton *> SmartArrange::_chosen_tags() const
{
    QList<QPushButton *> chosen;
    QHBoxLayout *row = m_ui->horizontalLayout_53;
    for (int i = 0; i < row->count(); ++i) {
        if (auto *button = qobject_cast<QPushButton *>(row->itemAt(i)->widget()))
            chosen << button;
    }
    return chosen;
}

void SmartArrange::_connect_tag(QPushButton *button, bool in_name)
{
    disconnect(button, &QPushButton::clicked, this, nullptr);
    if (in_name)
        connect(button, &QPushButton::clicked, this, [this, button] { move_tag_back(button); });
    else
        connect(button, &QPushButton::clicked, this, [this, button] { move_tag(button); });
}

void SmartArrange::_set_available_enabled(bool enabled)
{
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
    if (auto *edit = dialog.findChild<QLineEdit *>())
        edit->setMaxLength(255);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void SmartArrange::move_tag(QPushButton *button)
{
    if (_chosen_tags().size() >= kMaxTags)
        return;

    button->setProperty("original_style", button->styleSheet());
    button->setProperty("original_text", button->text());

    if (button->text() == custom_tag()) {
        const std::optional<QString> text = _ask_custom_text();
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

    m_ui->horizontalLayout_57->removeWidget(button);
    m_ui->horizontalLayout_53->addWidget(button);
    _connect_tag(button, true);

    update_example_label();
    update_operation_display();

    if (_chosen_tags().size() >= kMaxTags)
        _set_available_enabled(false);
}

void SmartArrange::move_tag_back(QPushButton *button)
{
    m_ui->horizontalLayout_53->removeWidget(button);
    m_ui->horizontalLayout_57->addWidget(button);
    button->setStyleSheet(button->property("original_style").toString());
    button->setText(button->property("original_text").toString());
    _connect_tag(button, false);

    update_example_label();
    update_operation_display();

    for (const auto &tag : std::as_const(tag_buttons))
        tag.second->setEnabled(true);
}

QString SmartArrange::_example_of(QPushButton *button) const
{
    if (button->property("original_text").toString() == custom_tag())
        return first_characters(button->property("custom_content").toString(), kCustomShown);

    const QString tag = button->text();
    const QDate today = QDate::currentDate();
    if (tag == QStringLiteral("原名"))
        return QStringLiteral("IMG_1234");
    if (tag == QStringLiteral("年份"))
        return QString::number(today.year());
    if (tag == QStringLiteral("月份"))
        return today.toString(QStringLiteral("MM"));
    if (tag == QStringLiteral("日"))
        return today.toString(QStringLiteral("dd"));
    if (tag == QStringLiteral("星期"))
        return _get_weekday(today);
    if (tag == QStringLiteral("时间"))
        return QTime::currentTime().toString(QStringLiteral("HHmmss"));
    if (tag == QStringLiteral("品牌"))
        return QStringLiteral("佳能");
    if (tag == QStringLiteral("型号"))
        return QStringLiteral("EOS 5D Mark IV");
    if (tag == QStringLiteral("位置"))
        return QStringLiteral("浙大");
    return tag;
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
    m_ui->label_PreviewName->setText(
        pieces.join(separator_mapping.value(m_ui->comboBox_separator->currentText())));
}

QList<NamePart> SmartArrange::_name_parts() const
{
    QList<NamePart> parts;
    for (QPushButton *button : _chosen_tags()) {
        const QString original = button->property("original_text").toString();
        const QVariant content = button->property("custom_content");
        if (original == custom_tag()) {
            if (content.isValid())
                parts << NamePart { Tag::Custom, content.toString() };
        } else if (const std::optional<Tag> tag = Vocabulary::parse_tag(original)) {
            parts << NamePart { *tag, std::nullopt };
        }
    }
    return parts;
}

QString SmartArrange::_separator() const
{
    return separator_mapping.value(m_ui->comboBox_separator->currentText(), QStringLiteral("-"));
}

void SmartArrange::handle_operation_change(int index)
{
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
        if (character_count(shown) > 20)
            shown = first_characters(shown, 8) + QStringLiteral("...") + last_characters(shown, 6);
        text = QStringLiteral("%1到: %2 (%3)").arg(mode, shown, kind);
    } else {
        text = QStringLiteral("%1文件 (%2)").arg(mode, kind);
    }
    m_ui->label_CopyRoute->setText(
        QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, text.toHtmlEscaped()));
}

QList<FolderEntry> SmartArrange::_registered_folders() const
{
    return m_registry.folders();
}

QString SmartArrange::describe_run(int folder_count, bool copy, const std::optional<QString> &destination)
{
    if (copy && destination)
        return QStringLiteral("本次操作：复制 %1 个文件夹中的文件到 %2").arg(folder_count).arg(*destination);
    return QStringLiteral("本次操作：%1 %2 个文件夹中的文件，在原文件夹内整理")
        .arg(copy ? QStringLiteral("复制") : QStringLiteral("移动"))
        .arg(folder_count);
}

bool SmartArrange::_confirm_start(int folder_count)
{
    const bool copy = m_ui->comboBox_operation->currentIndex() != 0;
    QMessageBox box(QMessageBox::Question, QStringLiteral("即将开始整理，确定吗？"),
        QStringLiteral("重要提醒：整理文件的操作一旦开始就没办法恢复了！\n\n"
                       "• 移动操作：文件会被搬到新位置，原来的地方就没有了\n"
                       "• 复制操作：文件会在新位置创建一份，原目录文件原封不动\n\n"
                       "答应我，一定要先备份好重要文件再开始！\n\n")
            + describe_run(folder_count, copy, destination_root) + QStringLiteral("\n\n确定要开始整理吗？"),
        QMessageBox::Yes | QMessageBox::No, m_parent);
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
        SmartArrange_thread->stop();
        m_ui->toolButton_startSmartArrange->setText(QStringLiteral("开始整理"));
        return;
    }
    if (undo_thread)
        return; // one thing at a time on these folders

    const QList<FolderEntry> folders = _registered_folders();
    if (folders.isEmpty()) {
        log(QStringLiteral("WARNING"), QStringLiteral("请先导入一个包含文件的文件夹。"));
        return;
    }
    if (!_confirm_start(int(folders.size()))) {
        log(QStringLiteral("INFO"), QStringLiteral("您取消了整理操作"));
        return;
    }

    const QStringList levels = _levels();
    const QList<NamePart> parts = _name_parts();
    const QString separator = _separator();
    const QString operation
        = m_ui->comboBox_operation->currentIndex() == 0 ? QStringLiteral("移动") : QStringLiteral("复制");

    QString kind;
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

    // The page's words become the engine's choices here, once.
    QList<Level> level_choices;
    for (const QString &level : levels) {
        if (const std::optional<Level> choice = Vocabulary::parse_level(level))
            level_choices << *choice;
    }
    auto *worker = new SmartArrangeThread(this, folders,
        level_choices.isEmpty() ? std::nullopt : std::optional<QList<Level>>(level_choices),
        parts.isEmpty() ? std::nullopt : std::optional<QList<NamePart>>(parts), destination_root, separator,
        Vocabulary::parse_time_source(m_ui->comboBox_timeSource->currentText())
            .value_or(TimeSource::Earliest));
    worker->set_environment({ &m_store, Settings::text(m_store, Settings::amap_key),
        Settings::text(m_store, Settings::amap_host) });
    // Queued, also for the line that stop() emits on this thread: every line joins the one
    // queue behind those the run sent before it.
    connect(worker, &SmartArrangeThread::log_signal, this, &SmartArrange::log_signal, Qt::QueuedConnection);
    connect(worker, &SmartArrangeThread::progress_signal, this, &SmartArrange::update_progress_bar,
        Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, &SmartArrange::on_thread_finished, Qt::QueuedConnection);
    SmartArrange_thread = worker;
    m_stop_requested = false;
    m_ui->progressBar_classification->setValue(0);
    Q_EMIT worker_created(worker);
    worker->start();
    m_ui->toolButton_startSmartArrange->setText(QStringLiteral("停止整理"));
    m_ui->toolButton_undoSmartArrange->setEnabled(false);
}

void SmartArrange::update_progress_bar(int value)
{
    if (m_stop_requested && value >= 100)
        return;
    m_ui->progressBar_classification->setValue(value);
}

SmartArrange::RunEndReport SmartArrange::describe_run_end(const RunOutcome &outcome)
{
    RunEndReport report;
    const QString counts
        = QStringLiteral("成功 %1 个，失败 %2 个，详情见日志。").arg(outcome.success).arg(outcome.failed);
    if (!outcome.refusal.isEmpty()) {
        report.icon = QMessageBox::Warning;
        report.title = QStringLiteral("无法开始整理");
        report.text = outcome.refusal;
    } else if (outcome.stopped) {
        report.title = QStringLiteral("操作已停止");
        report.text
            = QStringLiteral("文件整理已停止：已处理 %1 个文件，其余文件保持原样。").arg(outcome.success);
        if (outcome.failed > 0) {
            report.icon = QMessageBox::Warning;
            report.text += QStringLiteral("\n\n") + counts;
        }
    } else if (outcome.failed > 0) {
        report.icon = QMessageBox::Warning;
        report.title = QStringLiteral("操作完成");
        report.text = QStringLiteral("文件整理已结束，但有文件未能处理。\n\n") + counts;
        report.full_bar = true;
    } else {
        report.title = QStringLiteral("操作完成");
        report.text = QStringLiteral("文件整理操作已完成！\n\n您可以在目标位置查看整理后的文件。");
        report.full_bar = true;
    }
    return report;
}

void SmartArrange::on_thread_finished()
{
    m_ui->toolButton_startSmartArrange->setText(QStringLiteral("开始整理"));
    RunOutcome outcome;
    outcome.stopped = m_stop_requested;
    if (SmartArrange_thread) {
        // `finished` is sent just before the thread really ends.
        SmartArrange_thread->wait();
        outcome.success = SmartArrange_thread->success_count();
        outcome.failed = SmartArrange_thread->failure_count();
        outcome.skipped = SmartArrange_thread->skipped_count();
        outcome.stopped = SmartArrange_thread->was_stopped();
        outcome.refusal = SmartArrange_thread->refusal();
        SmartArrange_thread->deleteLater();
        SmartArrange_thread = nullptr;
    }
    m_stop_requested = false;
    refresh_undo_button();
    if (m_quiet)
        return;

    const RunEndReport report = describe_run_end(outcome);
    if (report.full_bar)
        m_ui->progressBar_classification->setValue(100);
    QMessageBox box(report.icon, report.title, report.text, QMessageBox::Ok, m_parent);
    MessageBox::exec(box);
}

// --- Undo of the last run --------------------------------------------------------------------

std::optional<ArrangeJournal::Run> SmartArrange::_last_run() const
{
    const QStringList journals = ArrangeJournal::all_runs(m_store.config_path());
    if (journals.isEmpty())
        return std::nullopt;
    QString why;
    return ArrangeJournal::read(journals.last(), &why);
}

void SmartArrange::refresh_undo_button()
{
    if (undo_thread) {
        m_ui->toolButton_undoSmartArrange->setEnabled(true); // it stops the undo
        return;
    }
    const std::optional<ArrangeJournal::Run> run = SmartArrange_thread ? std::nullopt : _last_run();
    m_ui->toolButton_undoSmartArrange->setEnabled(run && !run->undone && run->transfer_count() > 0);
}

QString SmartArrange::describe_undo(const ArrangeJournal::Run &run)
{
    const QString when = run.started.toString(QStringLiteral("M月d日 HH:mm"));
    const QString count = QLocale(QLocale::English, QLocale::UnitedStates).toString(run.transfer_count());
    if (run.copy)
        return QStringLiteral("撤销 %1 的整理：删除 %2 个复制出的文件？").arg(when, count);
    return QStringLiteral("撤销 %1 的整理：移动 %2 个文件回到原位置？").arg(when, count);
}

SmartArrange::RunEndReport SmartArrange::describe_undo_end(const UndoOutcome &outcome)
{
    RunEndReport report;
    const QString done = outcome.deleted > 0 ? QStringLiteral("已删除复制的文件 %1 个，").arg(outcome.deleted)
                                             : QStringLiteral("已恢复 %1 个文件，").arg(outcome.returned);
    const QString counts = done
        + QStringLiteral("保留原样 %1 个，失败 %2 个，详情见日志。").arg(outcome.left).arg(outcome.failed);
    if (!outcome.refusal.isEmpty()) {
        report.icon = QMessageBox::Warning;
        report.title = QStringLiteral("无法撤销");
        report.text = outcome.refusal;
    } else if (outcome.stopped) {
        report.icon = outcome.failed > 0 ? QMessageBox::Warning : QMessageBox::Information;
        report.title = QStringLiteral("撤销已停止");
        report.text = QStringLiteral("撤销已停止，其余文件保持整理后的样子。\n\n") + counts;
    } else {
        report.icon
            = outcome.failed > 0 || outcome.left > 0 ? QMessageBox::Warning : QMessageBox::Information;
        report.title = QStringLiteral("撤销完成");
        report.text = counts;
        report.full_bar = true;
    }
    return report;
}

void SmartArrange::toggle_undo()
{
    if (undo_thread) {
        m_stop_requested = true;
        undo_thread->stop();
        return;
    }
    if (SmartArrange_thread)
        return;
    const QStringList journals = ArrangeJournal::all_runs(m_store.config_path());
    QString why;
    const std::optional<ArrangeJournal::Run> run
        = journals.isEmpty() ? std::nullopt : ArrangeJournal::read(journals.last(), &why);
    if (!run || run->undone || run->transfer_count() == 0) {
        if (!why.isEmpty())
            log(QStringLiteral("ERROR"), why);
        refresh_undo_button();
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("撤销上次整理"), describe_undo(*run),
        QMessageBox::Yes | QMessageBox::No, m_parent);
    box.setDefaultButton(QMessageBox::No);
    QAbstractButton *clicked = MessageBox::exec(box);
    if (!clicked || box.standardButton(clicked) != QMessageBox::Yes) {
        log(QStringLiteral("INFO"), QStringLiteral("您取消了撤销操作"));
        return;
    }

    auto *worker = new UndoArrangeThread(journals.last(), FolderLock::default_folder(), false, this);
    connect(worker, &UndoArrangeThread::log_signal, this, &SmartArrange::log_signal, Qt::QueuedConnection);
    connect(worker, &UndoArrangeThread::progress_signal, this, &SmartArrange::update_progress_bar,
        Qt::QueuedConnection);
    connect(worker, &QThread::finished, this, &SmartArrange::_on_undo_finished, Qt::QueuedConnection);
    undo_thread = worker;
    m_stop_requested = false;
    m_ui->progressBar_classification->setValue(0);
    m_ui->toolButton_startSmartArrange->setEnabled(false);
    m_ui->toolButton_undoSmartArrange->setText(QStringLiteral("停止撤销"));
    log(QStringLiteral("WARNING"), describe_undo(*run).chopped(1));
    Q_EMIT undo_created(worker);
    worker->start();
}

void SmartArrange::_on_undo_finished()
{
    UndoOutcome outcome;
    outcome.stopped = m_stop_requested;
    if (undo_thread) {
        undo_thread->wait();
        outcome.returned = undo_thread->returned_count();
        outcome.deleted = undo_thread->deleted_count();
        outcome.left = undo_thread->left_count();
        outcome.failed = undo_thread->failure_count();
        outcome.stopped = undo_thread->was_stopped();
        outcome.refusal = undo_thread->refusal();
        undo_thread->deleteLater();
        undo_thread = nullptr;
    }
    m_stop_requested = false;
    m_ui->toolButton_undoSmartArrange->setText(QStringLiteral("撤销上次整理"));
    m_ui->toolButton_startSmartArrange->setEnabled(true);
    refresh_undo_button();
    if (m_quiet)
        return;
    const RunEndReport report = describe_undo_end(outcome);
    if (report.full_bar)
        m_ui->progressBar_classification->setValue(100);
    QMessageBox box(report.icon, report.title, report.text, QMessageBox::Ok, m_parent);
    MessageBox::exec(box);
}
