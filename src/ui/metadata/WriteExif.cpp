/*
 * Drives the image-property writing page: the star rating buttons, brand and model lists filled
 * from two JSON catalogs, the shoot-time and location choices, and a log pane. Widget edits are
 * saved to the config store through save_exif_settings, and load_exif_settings restores them at
 * construction while m_restoring keeps saves from firing half way. Start builds a WriteExifFields
 * from the widgets, resolves the position, and hands the registry's folders to a WriteExifThread
 * whose progress, log and finish signals come back queued to this object. on_finished reads the
 * run's counts, releases the worker and reports the outcome, unless m_quiet is set. Log lines at
 * ERROR level are counted in m_error_count, which that report uses.
 */
#include "ui/metadata/WriteExif.h"

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTime>
#include <QToolButton>

#include "core/base/Settings.h"
#include "core/base/common.h"
#include "core/folders/FolderRegistry.h"
#include "core/fs/FolderLock.h"
#include "core/metadata/WriteExifThread.h"
#include "ui/shell/LogColours.h"
#include "ui/shell/MessageBox.h"

namespace {

// Index in comboBox_shootTime of the entry that uses the date-time editor; start_exif_writing
// treats index 1 as ShootTime::from_name() and any other index as no time.
constexpr int kFixedTimeIndex = 2;
// Index in comboBox_location of the entry that shows the latitude and longitude fields; any other
// index resolves the position from the text in lineEdit_EXIF_Position.
constexpr int kFieldsIndex = 1;
// Colon-separated date, then time: the one form used both for the saved fixed time and for the
// time handed to the writer.
const char *const kTimeFormat = "yyyy:MM:dd HH:mm:ss";

// A stored index: a number or a number text. Nothing when it is neither.
std::optional<int> stored_index(const QVariant &value)
{
    bool ok = false;
    // Going through toString lets an int variant and a text such as " 3 " both parse to 3, while
    // "3a" or an empty text fail and give nothing.
    const int index = value.toString().trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return index;
}

} // namespace

// The brand list is filled before load_exif_settings so a saved brand and model can be found by
// their text, and the save triggers are connected only after loading, so restoring fires no saves
// through them.
WriteExif::WriteExif(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_ui(ui)
    , m_registry(registry)
    , m_store(store)
{
    // Button i in this list stands for a rating of i + 1.
    star_buttons = { m_ui->pushButton_star_1, m_ui->pushButton_star_2, m_ui->pushButton_star_3,
        m_ui->pushButton_star_4, m_ui->pushButton_star_5 };
    for (int i = 0; i < star_buttons.size(); ++i) {
        QPushButton *star = star_buttons.at(i);
        star->setText(QString());
        star->setIcon(QIcon(_star_icon(false)));
        star->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0px; background: transparent; }"
                           "QPushButton:hover { background: transparent; }"));
        // eventFilter watches each star so hovering can preview a rating.
        star->installEventFilter(this);
        // The third button, for example, sets a rating of 3 and stores it at once.
        connect(star, &QPushButton::clicked, this, [this, i] {
            set_selected_star(i + 1);
            save_exif_settings();
        });
    }
    m_ui->pushButton_Position->setText(QString());
    m_ui->pushButton_Position->setIcon(
        QIcon(get_resource_path(QStringLiteral("resources/img/page_4/位置.svg"))));

    // Connected before _connect_save_triggers adds the brand's save, so on a brand change the
    // model list is refilled before the settings are written.
    connect(m_ui->comboBox_brand, &QComboBox::currentIndexChanged, this, &WriteExif::_on_brand_changed);
    connect(m_ui->comboBox_model, &QComboBox::currentIndexChanged, this, &WriteExif::_on_model_changed);
    load_camera_data(get_resource_path(QStringLiteral("resources/json/camera_brand_model.json")),
        get_resource_path(QStringLiteral("resources/json/camera_lens_mapping.json")));

    update_button_state();

    // load_exif_settings does not restore the saved fixed time, so after each start the editor
    // shows the current date and time.
    m_ui->dateTimeEdit_shootTime->setDateTime(QDateTime::currentDateTime());
    // These stay hidden until the time or location list picks the entry that needs them; loading
    // then calls the handlers directly to set their visibility.
    m_ui->dateTimeEdit_shootTime->hide();
    m_ui->lineEdit_EXIF_latitude->hide();
    m_ui->lineEdit_EXIF_longitude->hide();

    load_exif_settings();
    // Writes back the state the widgets ended in, so a stored value that failed to load is
    // replaced by the widget's current value.
    save_exif_settings();

    log(QStringLiteral("INFO"),
        QStringLiteral("欢迎使用图像属性写入，不写入项留空即可。文件一旦写入无法还原。"));

    connect(m_ui->toolButton_StartEXIF, &QToolButton::clicked, this, &WriteExif::toggle_exif_writing);
    connect(m_ui->pushButton_Position, &QPushButton::clicked, this, &WriteExif::update_position_by_ip);
    connect(m_ui->comboBox_shootTime, &QComboBox::currentIndexChanged, this,
        &WriteExif::on_combobox_time_changed);
    connect(m_ui->comboBox_location, &QComboBox::currentIndexChanged, this,
        &WriteExif::on_combobox_location_changed);
    _connect_save_triggers();
}

WriteExif::~WriteExif()
{
    stop_and_release(worker, this, kStopDeadline);
}

void WriteExif::_connect_save_triggers()
{
    // Each change saves the whole settings set, so typing writes every key to the store once per
    // keystroke.
    for (QLineEdit *edit : { m_ui->lineEdit_EXIF_Title, m_ui->lineEdit_EXIF_Author, m_ui->lineEdit_EXIF_Theme,
             m_ui->lineEdit_EXIF_Copyright, m_ui->lineEdit_EXIF_Position, m_ui->lineEdit_EXIF_latitude,
             m_ui->lineEdit_EXIF_longitude })
        connect(edit, &QLineEdit::textChanged, this, &WriteExif::save_exif_settings);
    // The model list saves through _on_model_changed.
    for (QComboBox *combo : { m_ui->comboBox_brand, m_ui->comboBox_location, m_ui->comboBox_shootTime })
        connect(combo, &QComboBox::currentIndexChanged, this, &WriteExif::save_exif_settings);
}

QString WriteExif::_star_icon(bool bright) const
{
    return get_resource_path(bright ? QStringLiteral("resources/img/page_4/星级_亮.svg")
                                    : QStringLiteral("resources/img/page_4/星级_暗.svg"));
}

void WriteExif::load_camera_data(const QString &brand_file, const QString &lens_file)
{
    // Catalog loading messages go to this page's log pane.
    const LogSink sink = [this](const QString &level, const QString &message) { log(level, message); };
    camera_data = CameraCatalog::load_brands(brand_file, sink);
    camera_lens_mapping = CameraCatalog::load_lenses(lens_file, sink);
    {
        // Signals are blocked so removing and adding items fire neither _on_brand_changed nor a
        // save; the model list is then filled by the single direct call below.
        const QSignalBlocker blocker(m_ui->comboBox_brand);
        // Item 0 is kept: it is the no-brand entry that _on_brand_changed and start_exif_writing
        // treat as no brand.
        while (m_ui->comboBox_brand->count() > 1)
            m_ui->comboBox_brand->removeItem(m_ui->comboBox_brand->count() - 1);
        m_ui->comboBox_brand->setCurrentIndex(0);
        m_ui->comboBox_brand->addItems(camera_data.keys());
    }
    _on_brand_changed(m_ui->comboBox_brand->currentIndex());
}

bool WriteExif::eventFilter(QObject *watched, QEvent *event)
{
    // qobject_cast gives nullptr for anything that is not a button, which indexOf does not find,
    // so other watched objects fall through with index -1.
    const int index = int(star_buttons.indexOf(qobject_cast<QPushButton *>(watched)));
    if (index >= 0) {
        // Entering the third star lights stars 1 to 3 as a preview; leaving lights the chosen
        // rating again. The event is never consumed.
        if (event->type() == QEvent::Enter)
            highlight_stars(index + 1);
        else if (event->type() == QEvent::Leave)
            highlight_stars(selected_star);
    }
    return QObject::eventFilter(watched, event);
}

void WriteExif::highlight_stars(int count)
{
    const QIcon bright(_star_icon(true));
    const QIcon dark(_star_icon(false));
    for (int i = 0; i < star_buttons.size(); ++i) {
        // Star i (from zero) is lit when i + 1 <= count, so a count of 0 leaves all dark and 5
        // lights all five.
        star_buttons.at(i)->setIcon(i + 1 <= count ? bright : dark);
        star_buttons.at(i)->setProperty("lit", i + 1 <= count);
    }
}

void WriteExif::set_selected_star(int star)
{
    // Out-of-range ratings are clamped, e.g. 7 becomes 5 and -1 becomes 0.
    selected_star = qBound(0, star, 5);
    highlight_stars(selected_star);
}

void WriteExif::on_combobox_time_changed(int index)
{
    m_ui->dateTimeEdit_shootTime->setVisible(index == kFixedTimeIndex);
}

void WriteExif::on_combobox_location_changed(int index)
{
    const bool fields = index == kFieldsIndex;
    m_ui->lineEdit_EXIF_latitude->setVisible(fields);
    m_ui->lineEdit_EXIF_longitude->setVisible(fields);
    m_ui->horizontalFrame->setVisible(!fields);
}

void WriteExif::_on_brand_changed(int index)
{
    // Clearing the model list emits its index change, which saves the settings through
    // _on_model_changed.
    m_ui->comboBox_model->clear();
    const QString brand = m_ui->comboBox_brand->itemText(index);
    // The no-brand entry at index 0, and any brand missing from camera_data, leave the model list
    // empty; otherwise the first sorted model is selected.
    if (index > 0 && camera_data.contains(brand)) {
        m_ui->comboBox_model->addItems(CameraCatalog::sorted_models(camera_data.value(brand)));
        m_ui->comboBox_model->setCurrentIndex(0);
    }
}

void WriteExif::_on_model_changed(int index)
{
    Q_UNUSED(index);
    save_exif_settings();
}

std::optional<QString> WriteExif::get_lens_info_for_camera(const QString &brand, const QString &model) const
{
    // Two-level lookup, brand then model; a miss at either level gives nullopt, which
    // start_exif_writing turns into an empty lens model.
    const auto models = camera_lens_mapping.constFind(brand);
    if (models == camera_lens_mapping.constEnd())
        return std::nullopt;
    const auto lens = models->constFind(model);
    if (lens == models->constEnd())
        return std::nullopt;
    return *lens;
}

void WriteExif::save_exif_settings()
{
    // Restoring sets the widgets one by one; a save half way would overwrite what is still
    // to be read.
    if (m_restoring)
        return;
    // Every key is written on each call, even when only one widget changed.
    const QList<std::pair<const Settings::Key *, QVariant>> values = {
        { &Settings::exif_title, m_ui->lineEdit_EXIF_Title->text() },
        { &Settings::exif_author, m_ui->lineEdit_EXIF_Author->text() },
        { &Settings::exif_subject, m_ui->lineEdit_EXIF_Theme->text() },
        { &Settings::exif_copyright, m_ui->lineEdit_EXIF_Copyright->text() },
        { &Settings::exif_position, m_ui->lineEdit_EXIF_Position->text() },
        { &Settings::exif_latitude, m_ui->lineEdit_EXIF_latitude->text() },
        { &Settings::exif_longitude, m_ui->lineEdit_EXIF_longitude->text() },
        { &Settings::exif_location_index, m_ui->comboBox_location->currentIndex() },
        { &Settings::exif_camera_brand, m_ui->comboBox_brand->currentText() },
        { &Settings::exif_camera_model, m_ui->comboBox_model->currentText() },
        { &Settings::exif_shoot_time_index, m_ui->comboBox_shootTime->currentIndex() },
        { &Settings::exif_shoot_time,
            m_ui->dateTimeEdit_shootTime->dateTime().toString(QString::fromLatin1(kTimeFormat)) },
        { &Settings::exif_star_rating, selected_star },
    };
    for (const auto &value : values) {
        // Stops at the first failed write and logs once with the config path; the keys after it
        // keep their old stored values.
        if (!m_store.update_setting(value.first->key(), value.second)) {
            log(QStringLiteral("WARNING"),
                QStringLiteral("保存EXIF设置时出错: 无法写入配置文件 %1").arg(m_store.config_path()));
            return;
        }
    }
}

void WriteExif::load_exif_settings()
{
    // The flag stays set for the whole restore and is cleared before any error is logged, whether
    // the restore succeeded or not.
    m_restoring = true;
    const auto setting = [this](const Settings::Key &key) { return m_store.get_setting(key.key()); };
    const auto restore_text = [&setting](const Settings::Key &key, QLineEdit *edit) {
        // Empty stored text leaves the field as it is, so a blank setting never clears a widget.
        const QString text = setting(key).toString();
        if (!text.isEmpty())
            edit->setText(text);
    };
    // A stored index outside the list is an error, as is one that is not a number.
    const auto restore_index = [&setting](const Settings::Key &key, QComboBox *combo, QString *error) {
        const QVariant value = setting(key);
        // A missing, null or empty value is not an error and leaves the list unchanged.
        if (!value.isValid() || value.isNull() || value.toString().isEmpty())
            return true;
        const std::optional<int> index = stored_index(value);
        if (!index || *index < 0 || *index >= combo->count()) {
            *error = QStringLiteral("%1 的值无效: %2").arg(key.key(), value.toString());
            return false;
        }
        // A stored 0 is not applied: the list keeps the index it already has.
        if (*index != 0)
            combo->setCurrentIndex(*index);
        return true;
    };

    QString error;
    // The steps run in a lambda called at once so the first bad value returns early; the steps
    // after it are not restored, e.g. a bad location index leaves brand, model, time and rating as
    // they were.
    const bool restored = [&] {
        restore_text(Settings::exif_title, m_ui->lineEdit_EXIF_Title);
        restore_text(Settings::exif_author, m_ui->lineEdit_EXIF_Author);
        restore_text(Settings::exif_subject, m_ui->lineEdit_EXIF_Theme);
        restore_text(Settings::exif_copyright, m_ui->lineEdit_EXIF_Copyright);
        restore_text(Settings::exif_position, m_ui->lineEdit_EXIF_Position);
        restore_text(Settings::exif_latitude, m_ui->lineEdit_EXIF_latitude);
        restore_text(Settings::exif_longitude, m_ui->lineEdit_EXIF_longitude);
        if (!restore_index(Settings::exif_location_index, m_ui->comboBox_location, &error))
            return false;
        // The location list's change handler is connected only after loading, so the field
        // visibility is set by this direct call.
        on_combobox_location_changed(m_ui->comboBox_location->currentIndex());
        // The model is read before the brand refills the list: both come from the store as
        // they were saved.
        const QString brand = setting(Settings::exif_camera_brand).toString();
        const QString model = setting(Settings::exif_camera_model).toString();
        // Selecting the brand fires _on_brand_changed, which refills the model list, so the model
        // is looked up only afterwards; a brand or model no longer in the lists is skipped without
        // an error.
        if (!brand.isEmpty()) {
            const int brand_index = m_ui->comboBox_brand->findText(brand);
            if (brand_index >= 0)
                m_ui->comboBox_brand->setCurrentIndex(brand_index);
        }
        if (!model.isEmpty()) {
            const int model_index = m_ui->comboBox_model->findText(model);
            if (model_index >= 0)
                m_ui->comboBox_model->setCurrentIndex(model_index);
        }
        if (!restore_index(Settings::exif_shoot_time_index, m_ui->comboBox_shootTime, &error))
            return false;
        // Called directly for the same reason as the location handler above.
        on_combobox_time_changed(m_ui->comboBox_shootTime->currentIndex());
        // The fixed time is not restored: the editor starts at the current date and time.
        const QVariant stars = setting(Settings::exif_star_rating);
        // Same rule as the list indices but bounded to 0..5: a stored "4" lights four stars, "6"
        // or "x" is an error, and 0 keeps the current rating.
        if (stars.isValid() && !stars.isNull() && !stars.toString().isEmpty()) {
            const std::optional<int> count = stored_index(stars);
            if (!count || *count < 0 || *count > 5) {
                error = QStringLiteral("%1 的值无效: %2")
                            .arg(Settings::exif_star_rating.key(), stars.toString());
                return false;
            }
            if (*count != 0)
                set_selected_star(*count);
        }
        return true;
    }();
    m_restoring = false;
    if (!restored)
        log(QStringLiteral("WARNING"), QStringLiteral("加载EXIF设置时出错: %1").arg(error));
}

void WriteExif::update_button_state()
{
    m_ui->toolButton_StartEXIF->setText(is_running ? QStringLiteral("停止") : QStringLiteral("开始"));
}

void WriteExif::toggle_exif_writing()
{
    // is_running becomes true only when start_exif_writing really launched a run; a refused start
    // leaves the button showing its start text.
    if (is_running)
        stop_exif_writing();
    else if (start_exif_writing())
        is_running = true;
    update_button_state();
}

std::optional<GeoPosition> WriteExif::parse_dms_coordinates(const QString &latitude, const QString &longitude)
{
    // These wrappers pass the store's settings and route every lookup message into this page's
    // log.
    return PositionLookup::parse_dms_coordinates(
        latitude, longitude, [this](const QString &level, const QString &message) { log(level, message); });
}

std::optional<GeoPosition> WriteExif::get_location(const QString &address)
{
    return PositionLookup::get_location(address, Settings::text(m_store, Settings::amap_key),
        Settings::text(m_store, Settings::amap_host),
        [this](const QString &level, const QString &message) { log(level, message); });
}

std::optional<PositionLookup::IpPosition> WriteExif::get_location_by_ip()
{
    return PositionLookup::get_location_by_ip(Settings::text(m_store, Settings::ipinfo_host),
        [this](const QString &level, const QString &message) { log(level, message); });
}

void WriteExif::update_position_by_ip()
{
    const std::optional<PositionLookup::IpPosition> found = get_location_by_ip();
    // A failed lookup leaves the position field untouched; on success it holds "latitude,
    // longitude", the text start_exif_writing later passes to resolve_search_text.
    if (!found)
        return;
    m_ui->lineEdit_EXIF_Position->setText(QStringLiteral("%1, %2").arg(found->latitude, found->longitude));
    log(QStringLiteral("WARNING"),
        QStringLiteral("当前纬度=%1, 经度=%2，位置已加载，可直接开始。")
            .arg(found->latitude, found->longitude));
}

bool WriteExif::start_exif_writing()
{
    // A worker not yet reported finished may still be writing a file: a new run waits for it.
    if (worker) {
        log(QStringLiteral("WARNING"), QStringLiteral("上一次写入还在停止中，请等它结束后再开始。"));
        return false;
    }
    // The folder list is taken as it is now; folders registered later do not join this run.
    const QList<FolderEntry> folders = m_registry.folders();
    if (folders.isEmpty()) {
        log(QStringLiteral("WARNING"),
            QStringLiteral("请先导入一个有效的文件夹\n\n点击\"导入文件夹\"按钮添加包含图片的文件夹"));
        return false;
    }

    WriteExifFields fields;
    // Without a brand, brand, model and lens all stay empty; the lens is filled only when the
    // brand and model pair is in the lens mapping.
    if (m_ui->comboBox_brand->currentIndex() > 0) {
        fields.cameraBrand = m_ui->comboBox_brand->currentText();
        if (m_ui->comboBox_model->currentIndex() >= 0)
            fields.cameraModel = m_ui->comboBox_model->currentText();
        if (!fields.cameraModel.isEmpty())
            fields.lensModel
                = get_lens_info_for_camera(fields.cameraBrand, fields.cameraModel).value_or(QString());
    }
    // Any index other than 1 and 2, including -1 for an empty list, writes no time.
    switch (m_ui->comboBox_shootTime->currentIndex()) {
    case kFixedTimeIndex:
        fields.shootTime = ShootTime::at(
            m_ui->dateTimeEdit_shootTime->dateTime().toString(QString::fromLatin1(kTimeFormat)));
        break;
    case 1:
        fields.shootTime = ShootTime::from_name();
        break;
    default:
        fields.shootTime = ShootTime::none();
        break;
    }

    const LogSink sink = [this](const QString &level, const QString &message) { log(level, message); };
    const PositionLookup::Resolved position = m_ui->comboBox_location->currentIndex() == kFieldsIndex
        ? PositionLookup::resolve_fields(
            m_ui->lineEdit_EXIF_latitude->text(), m_ui->lineEdit_EXIF_longitude->text(), sink)
        : PositionLookup::resolve_search_text(m_ui->lineEdit_EXIF_Position->text(),
            Settings::text(m_store, Settings::amap_key), Settings::text(m_store, Settings::amap_host), sink);
    // A refused position ends the start before the settings are saved or a worker exists, so
    // is_running stays false.
    if (position.refused)
        return false;

    save_exif_settings();

    fields.title = m_ui->lineEdit_EXIF_Title->text();
    fields.author = m_ui->lineEdit_EXIF_Author->text();
    fields.subject = m_ui->lineEdit_EXIF_Theme->text();
    fields.copyright = m_ui->lineEdit_EXIF_Copyright->text();
    // The rating travels as text; "0" means no stars and is left out of the summary below.
    fields.rating = QString::number(selected_star);
    fields.position = position.position.value_or(QString());
    if (!WriteExifThread::has_fields(fields)) {
        log(QStringLiteral("WARNING"), WriteExifThread::nothing_to_write_message());
        return false;
    }

    QString summary = QStringLiteral("操作类型: EXIF信息写入");
    if (!fields.title.isEmpty())
        summary += QStringLiteral(", 标题: %1").arg(fields.title);
    if (!fields.author.isEmpty())
        summary += QStringLiteral(", 作者: %1").arg(fields.author);
    if (position.position)
        summary += QStringLiteral(", 位置: %1").arg(*position.position);
    if (fields.rating != QLatin1String("0"))
        summary += QStringLiteral(", 评分: %1星").arg(fields.rating);
    log(QStringLiteral("INFO"), QStringLiteral("摘要: %1").arg(summary));

    // Reset so the finish report counts only this run's ERROR lines.
    m_error_count = 0;
    // The same locks as arrange runs: a write never works on folders another run holds.
    WriteExifEnvironment environment;
    environment.lock_folder = FolderLock::default_folder();
    auto *run = new WriteExifThread(folders, fields, environment, this);
    // Queued connections deliver the run's signals on this object's thread, so the widgets are
    // touched only there.
    connect(run, &WriteExifThread::progress_updated, this, &WriteExif::update_progress, Qt::QueuedConnection);
    connect(run, &WriteExifThread::log, this, &WriteExif::log, Qt::QueuedConnection);
    connect(run, &WriteExifThread::finished_conversion, this, &WriteExif::on_finished, Qt::QueuedConnection);
    // worker is set before the run starts, so stop and the finish handler can reach it, and a
    // second start is refused while it is set.
    worker = run;
    m_stop_requested = false;
    Q_EMIT worker_created(run);
    run->start();
    m_ui->progressBar_EXIF->setValue(0);
    return true;
}

void WriteExif::stop_exif_writing()
{
    // Stop only asks the run to end and waits at most kStopButtonWaitMs; worker stays set, so a
    // new start is refused until on_finished clears it.
    if (worker) {
        m_stop_requested = true;
        worker->stop();
        worker->wait(QDeadlineTimer(kStopButtonWaitMs));
        log(QStringLiteral("WARNING"), QStringLiteral("正在停止EXIF写入操作..."));
    }
    is_running = false;
    update_button_state();
}

void WriteExif::update_progress(int value)
{
    // A stopped run keeps showing how far it got.
    if (m_stop_requested && value >= 100)
        return;
    m_ui->progressBar_EXIF->setValue(value);
}

void WriteExif::on_finished()
{
    is_running = false;
    update_button_state();
    // The run counts as stopped if a stop was asked here or the worker itself reports one.
    bool stopped = m_stop_requested;
    int written = 0;
    int total = 0;
    QString refusal;
    if (worker) {
        // finished_conversion is the run's last act; its thread ends right after.
        worker->wait();
        stopped = stopped || worker->was_stopped();
        // Counts and refusal are read before the worker is handed to deleteLater and cleared,
        // which also allows the next start.
        written = worker->written_count();
        total = worker->total_count();
        refusal = worker->refusal();
        worker->deleteLater();
        worker = nullptr;
    }
    m_stop_requested = false;
    // Quiet mode still releases the worker and resets the state; only the report is skipped.
    if (m_quiet)
        return;

    // A refusal is reported alone, in place of the completion text.
    if (!refusal.isEmpty()) {
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("无法开始写入"), refusal, QMessageBox::Ok, m_parent);
        MessageBox::exec(box);
        return;
    }
    QString title = QStringLiteral("操作完成");
    QString text;
    // Cases are checked in order: stopped, then errors, then nothing found, then success; e.g. a
    // stopped run with 3 errors shows the written count plus the error note, and a full run with
    // no errors but a total of 0 shows the nothing-found text.
    if (stopped) {
        title = QStringLiteral("操作已停止");
        text = QStringLiteral("属性写入已停止：已写入 %1 个文件，其余文件保持原样。").arg(written);
        if (m_error_count > 0)
            text += QStringLiteral("\n\n有 %1 个错误，详情见日志。").arg(m_error_count);
    } else if (m_error_count > 0) {
        text = QStringLiteral("写入操作完成，但是有 %1 个错误！\n\n您可以在原文件夹中查看更新后的文件。")
                   .arg(m_error_count);
    } else if (total == 0) {
        text = QStringLiteral("没有找到任何可以处理的图像文件，没有文件被修改。");
    } else {
        text = QStringLiteral("EXIF信息写入操作已完成！\n\n所有选定的图片文件已成功更新EXIF信息。\n\n"
                              "您可以在原文件夹中查看更新后的文件。");
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, m_parent);
    MessageBox::exec(box);
}

void WriteExif::log(const QString &level, const QString &message)
{
    // Only the exact level "ERROR" is counted; WARNING and INFO lines are not.
    if (level == QLatin1String("ERROR"))
        ++m_error_count;
    _append_line(level, message);
}

void WriteExif::_append_line(const QString &level, const QString &message)
{
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // Lines carry file names and addresses, which may hold "<" or "&": shown as text, not
    // markup; their line breaks stay line breaks.
    QString shown = QStringLiteral("[%1] [%2] %3").arg(time, level, message).toHtmlEscaped();
    shown.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    m_ui->textEdit_WriteEXIF_Log->append(
        QStringLiteral("<span style=\"color:%1; white-space:pre-wrap\">%2</span>")
            .arg(log_colour(level), shown));
}
