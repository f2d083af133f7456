/*
 * Runs the duplicate page: collects the images of the registered folders on a pool thread, hashes
 * them with HashWorker, and groups the fingerprints with ContrastWorker at a threshold read from
 * the slider. Groups of two or more are then shown through DuplicateGroupModel and
 * DuplicateGroupView. m_stage moves Idle → Collecting → Hashing → Contrasting → Idle, and each
 * result slot checks both the stage and the sender, so late results from a stopped run are
 * dropped. Thumbnails load lazily as ThumbnailLoader tasks on the global pool, tracked by one
 * running flag per path. They are cached with oldest-first eviction and cancelled when their rows
 * leave sight. m_selection holds the marked paths: it drives the delegate's borders and the move,
 * delete and auto-select actions, each of which drops handled paths from the groups and
 * redisplays.
 */
#include "ui/duplicates/RemoveDuplication.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/base/StateFolder.h"
#include "core/duplicates/ContrastWorker.h"
#include "core/duplicates/FingerprintCache.h"
#include "core/duplicates/HashWorker.h"
#include "core/duplicates/ImageCollection.h"
#include "core/folders/FolderRegistry.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/RecycleBin.h"
#include "core/media/ImageDecoder.h"
#include "ui/duplicates/DuplicateGroupModel.h"
#include "ui/duplicates/ThumbnailLoader.h"
#include "ui/shell/FolderDialog.h"
#include "ui/shell/MessageBox.h"

namespace {

QString file_name(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// The value is checked from the top band down. For example, 80 falls in the 75 band and 30 falls
// in the 25 band; any value of 100 or more is "完全一致".
Contrast::Band Contrast::band_of(int value)
{
    if (value >= 100)
        return { QStringLiteral("完全一致"), QStringLiteral("#4CAF50") };
    if (value >= 75)
        return { QStringLiteral("高度相似"), QStringLiteral("#2196F3") };
    if (value >= 50)
        return { QStringLiteral("部分相似"), QStringLiteral("#FF9800") };
    if (value >= 25)
        return { QStringLiteral("略有相似"), QStringLiteral("#FF5252") };
    return { QStringLiteral("巨大差异"), QStringLiteral("#F44336") };
}

int Contrast::get_similarity_threshold(int value)
{
    // A higher slider value gives a smaller threshold, in integer arithmetic: 100 → 0, 75 → 16, 50
    // → 32, 0 → 64.
    return 64 * (100 - value) / 100;
}

// In each group of two or more, the largest file is kept, the first one on ties, and every other
// file is marked. For example, sizes [10, 30, 30] keep index 1 and mark indexes 0 and 2. A path
// found in several groups is marked once. Groups of one are skipped.
QStringList Contrast::auto_select(
    const QList<QStringList> &groups, const std::function<qint64(const QString &)> &size_of)
{
    QStringList marked;
    for (const QStringList &group : groups) {
        if (group.size() < 2)
            continue;
        qsizetype keep = 0;
        qint64 largest = size_of(group.first());
        for (qsizetype i = 1; i < group.size(); ++i) {
            const qint64 size = size_of(group.at(i));
            if (size > largest) {
                largest = size;
                keep = i;
            }
        }
        for (qsizetype i = 0; i < group.size(); ++i) {
            if (i != keep && !marked.contains(group.at(i)))
                marked << group.at(i);
        }
    }
    return marked;
}

Contrast::Contrast(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent)
    : QObject(parent)
    , m_parent(parent)
    , m_ui(ui)
    , m_registry(registry)
    , m_store(store)
    , m_cache_file(StateFolder::fingerprint_cache())
    , m_earlier_cache_file(FingerprintCache::file_beside(store.config_path()))
    , m_model(new DuplicateGroupModel(this))
    , m_view(new DuplicateGroupView)
{
    // Thumbnails decode four at a time, application-wide.
    QThreadPool::globalInstance()->setMaxThreadCount(4);
    // The slider starts at 100, and the results frame stays hidden until a run shows groups.
    m_ui->horizontalSlider_levelContrast->setRange(0, 100);
    m_ui->horizontalSlider_levelContrast->setValue(100);
    m_ui->verticalFrame_similar->hide();
    _fix_label_width();
    // Under each preview, which file it shows.
    m_caption[0] = m_ui->label_caption_A;
    m_caption[1] = m_ui->label_caption_B;

    // The view scrolls its rows itself; the scroll area around it only holds it.
    m_view->setObjectName(QStringLiteral("listView_groups"));
    m_view->setModel(m_model);
    // Each tile asks create_thumbnail, passing m_shown_images as the loader's total, and a tile's
    // mark is read from m_selection at paint time. The delegate is parented to the view.
    m_view->setItemDelegate(new DuplicateGroupDelegate(
        { [this](const QString &path) { return create_thumbnail(path, m_shown_images); },
            [this](const QString &path) { return m_selection.contains(path); } },
        m_view));
    m_ui->gridLayout_2->setContentsMargins(0, 0, 0, 0);
    m_ui->gridLayout_2->addWidget(m_view, 0, 0);
    connect(m_view, &DuplicateGroupView::tile_pressed, this, &Contrast::preview_image);
    connect(m_view, &DuplicateGroupView::tile_double_clicked, this, &Contrast::toggle_thumbnail_selection);
    // Any scroll cancels the thumbnail tasks of rows that have left sight.
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
        &Contrast::_drop_unseen_thumbnail_tasks);

    connect(m_ui->horizontalSlider_levelContrast, &QSlider::valueChanged, this,
        &Contrast::on_slider_value_changed);
    // One button serves for both actions: it starts a run when idle and stops it in any other
    // stage.
    connect(m_ui->toolButton_startContrast, &QToolButton::clicked, this, [this]() {
        if (m_stage == Stage::Idle)
            startContrast();
        else
            stop_processing();
    });
    connect(m_ui->toolButton_move, &QToolButton::clicked, this, &Contrast::move_selected_images);
    connect(m_ui->toolButton_autoSelect, &QToolButton::clicked, this, &Contrast::auto_select_images);
    connect(m_ui->toolButton_delete, &QToolButton::clicked, this, &Contrast::delete_selected_images);
}

// Pending thumbnail tasks are cancelled and the model is detached from the view, since the view
// lives in the form's layout rather than under this object. Then the collection's stop flag is
// raised, and each worker is stopped and released within kStopDeadline.
Contrast::~Contrast()
{
    for (const auto &flag : std::as_const(m_thumbnail_tasks))
        flag->store(false);
    if (m_view)
        m_view->setModel(nullptr);
    if (m_collect_stop)
        m_collect_stop->store(true);
    stop_and_release(m_hash_worker, this, kStopDeadline);
    stop_and_release(m_contrast_worker, this, kStopDeadline);
}

// The groups come back in key order, the order ContrastWorker produced them, including groups of
// one.
QList<QStringList> Contrast::group_list() const
{
    QList<QStringList> list;
    for (const QString &key : m_group_keys)
        list << m_groups.value(key);
    return list;
}

DuplicateGroupView *Contrast::group_view() const
{
    return m_view.data();
}

// These are exactly the paths the model shows, row by row, so hidden groups of one are left out.
QStringList Contrast::shown_paths() const
{
    QStringList paths;
    for (int row = 0; row < m_model->rowCount(); ++row)
        paths << m_model->paths(row);
    return paths;
}

QString Contrast::_level_text(int value)
{
    // For example, 80 gives "高度相似 (80%)".
    return QStringLiteral("%1 (%2%)").arg(band_of(value).text).arg(value);
}

void Contrast::_fix_label_width()
{
    // As wide as its widest text, whatever the value: a label that grew and shrank with the
    // value while the slider was dragged moved the slider, and its handle ran from the pointer.
    QLabel *label = m_ui->label_levelContrast;
    // Polishing first applies the style sheet's font, so the measurement uses the font that will
    // be drawn. All 101 values and the starting text are measured, and 4 px of slack is added.
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    int widest = metrics.horizontalAdvance(label->text()); // the text it starts with
    for (int value = 0; value <= 100; ++value)
        widest = qMax(widest, metrics.horizontalAdvance(_level_text(value)));
    const QMargins margins = label->contentsMargins();
    label->setFixedWidth(widest + margins.left() + margins.right() + 2 * label->margin() + 4);
}

void Contrast::on_slider_value_changed(int value)
{
    const Band band = band_of(value);
    m_ui->label_levelContrast->setText(_level_text(value));
    // The colour comes from the same band as the text, so both change at the band edges.
    m_ui->label_levelContrast->setStyleSheet(
        QStringLiteral("QLabel#label_levelContrast { font-size: 16pt; color: %1; background: transparent; }")
            .arg(band.colour));
}

void Contrast::_set_start_role(bool start)
{
    m_ui->toolButton_startContrast->setText(start ? QStringLiteral("开始对比") : QStringLiteral("停止对比"));
    // Always re-enabled, whichever role the button now has.
    m_ui->toolButton_startContrast->setEnabled(true);
}

void Contrast::_end_run()
{
    // Clearing m_run_flag makes a later display_all_images show nothing.
    m_run_flag = false;
    m_stage = Stage::Idle;
    _set_start_role(true);
}

void Contrast::startContrast()
{
    const QList<FolderEntry> folders = m_registry.folders();
    // Without registered folders the page warns and stays Idle; nothing is reset.
    if (folders.isEmpty()) {
        MessageBox::warning(m_parent, QStringLiteral("操作提示"),
            QStringLiteral("请先导入包含图片的文件夹\n\n点击导入文件夹按钮添加要检测的文件夹"));
        return;
    }
    m_ui->progressBar_Contrast->setValue(0);
    // The mark is reset with the bar, because update_progress only ever moves the bar forward.
    m_progress_mark = 0;
    m_run_flag = true;

    // The walk of a large library takes a while: it runs on a pool thread, and the start
    // button stops it meanwhile.
    m_stage = Stage::Collecting;
    _set_start_role(false);
    // Each run gets its own stop flag. The finished handler delivers a result only if that flag is
    // unraised, is still the current one, and the stage is still Collecting, so a stopped or
    // replaced walk is dropped.
    const auto stop = std::make_shared<std::atomic_bool>(false);
    m_collect_stop = stop;
    auto *watcher = new QFutureWatcher<QStringList>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, stop]() {
        watcher->deleteLater();
        if (stop->load() || m_collect_stop != stop || m_stage != Stage::Collecting)
            return;
        m_collect_stop.reset();
        _on_images_collected(watcher->result());
    });
    // The folder list and the flag are captured by value, so the pool thread never touches the
    // registry.
    watcher->setFuture(QtConcurrent::run(
        [folders, stop]() { return ImageCollection::collect_images(folders, stop.get()); }));
}

void Contrast::_on_images_collected(const QStringList &images)
{
    if (images.isEmpty()) {
        _end_run();
        MessageBox::information(m_parent, QStringLiteral("提示"),
            QStringLiteral(
                "在所选文件夹中未找到支持的图片文件\n\n支持的格式：.jpg/.jpeg/.png/.bmp/.gif/.webp/.tif/"
                ".tiff/.heif/.heic\n请检查文件夹路径和文件格式"));
        return;
    }
    // Only runs above kLargeRun ask first; smaller runs go straight to hashing.
    if (images.size() > kLargeRun) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("图片数量较多"),
            QStringLiteral(
                "检测到 %1 张图片，您电脑配置较低，可能需要一些时间。还继续吗？\n\n处理大量图片时：\n• "
                "可能需要几分钟甚至几十分钟\n• 会占用较多内存和CPU资源")
                .arg(images.size()),
            QMessageBox::Yes | QMessageBox::No, m_parent);
        box.setDefaultButton(QMessageBox::Yes);
        // Nothing runs while the question is open: the button says so until the answer.
        m_ui->toolButton_startContrast->setText(QStringLiteral("开始对比"));
        QAbstractButton *clicked = MessageBox::exec(box);
        // Stopped while the question was open, or declined.
        if (m_stage != Stage::Collecting)
            return;
        if (!clicked || box.standardButton(clicked) != QMessageBox::Yes) {
            _end_run();
            return;
        }
        // Once the run is confirmed, the button goes back to its stop role.
        _set_start_role(false);
    }

    m_ui->verticalFrame_similar->show();
    m_stage = Stage::Hashing;

    // The worker deletes itself when its thread finishes. The signal is emitted before start, so
    // anything connected to it sees the worker before it runs.
    auto *worker = new HashWorker(images, 8, 4, this);
    worker->set_cache_file(m_cache_file, m_earlier_cache_file);
    m_hash_worker = worker;
    connect(worker, &HashWorker::hash_completed, this, &Contrast::on_hashes_computed);
    connect(worker, &HashWorker::progress_updated, this, &Contrast::update_progress);
    connect(worker, &HashWorker::error_occurred, this, &Contrast::on_hash_error);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    Q_EMIT hash_worker_created(worker);
    worker->start();
}

void Contrast::on_hashes_computed(const FingerprintMap &map)
{
    // A map that arrives after the run was stopped is ignored.
    if (m_stage != Stage::Hashing || sender() != m_hash_worker)
        return;
    if (map.isEmpty()) {
        _end_run();
        // m_quiet suppresses this message and the other end-of-run messages.
        if (!m_quiet) {
            MessageBox::information(m_parent, QStringLiteral("提示"),
                QStringLiteral(
                    "未成功计算任何图片的哈希值\n\n可能的原因：\n• 图片格式不受支持\n• 图片文件损坏\n• "
                    "图片尺寸过小或宽高比异常"));
        }
        return;
    }
    _start_grouping(map);
}

// Groups an already computed map, skipping collection and hashing. It is accepted only while Idle,
// and it resets the bar and mark the way a start does.
void Contrast::group_fingerprints(const FingerprintMap &map)
{
    if (m_stage != Stage::Idle)
        return;
    m_ui->progressBar_Contrast->setValue(0);
    m_progress_mark = 0;
    m_run_flag = true;
    m_ui->verticalFrame_similar->show();
    _set_start_role(false);
    _start_grouping(map);
}

void Contrast::_start_grouping(const FingerprintMap &map)
{
    // The map is kept in m_fingerprints and also handed to the worker.
    m_fingerprints = map;
    // The slider as it stands now counts, not as it stood at the start.
    const int threshold = get_similarity_threshold(m_ui->horizontalSlider_levelContrast->value());
    m_stage = Stage::Contrasting;
    auto *worker = new ContrastWorker(map, threshold, this);
    // The complete search compares every pair: slower, and it finds the copies whose first
    // bits changed (a copy made smaller and compressed again), which the bucketed one misses.
    worker->set_complete(m_ui->checkBox_completeContrast->isChecked());
    m_contrast_worker = worker;
    connect(worker, &ContrastWorker::result_signal, this, &Contrast::on_groups_computed);
    connect(worker, &ContrastWorker::progress_signal, this, &Contrast::update_progress);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void Contrast::on_groups_computed(const GroupList &groups)
{
    if (m_stage != Stage::Contrasting || sender() != m_contrast_worker)
        return;
    // The stage is set to Idle before display_all_images, which is what lets it restore the start
    // role. Clearing the unreadable set lets thumbnails that failed in an earlier run try again.
    m_stage = Stage::Idle;
    m_unreadable_thumbnails.clear();
    m_group_keys.clear();
    m_groups.clear();
    for (qsizetype i = 0; i < groups.size(); ++i) {
        // Keys run group_0, group_1 and so on, in the worker's order, and m_group_keys keeps that
        // order.
        const QString key = QStringLiteral("group_%1").arg(i);
        m_group_keys << key;
        m_groups.insert(key, groups.at(i));
    }
    display_all_images();
}

void Contrast::on_hash_error(const QString &error)
{
    if (m_stage != Stage::Hashing || sender() != m_hash_worker)
        return;
    _end_run();
    if (!m_quiet) {
        MessageBox::warning(m_parent, QStringLiteral("计算错误"),
            QStringLiteral(
                "图片哈希计算过程中发生错误：%1\n\n可能的原因：\n• 图片文件损坏\n• 内存不足\n• 系统资源限制")
                .arg(error));
    }
}

void Contrast::stop_processing()
{
    // Each step is stopped in turn, and wait() blocks the GUI thread until a running worker
    // returns.
    if (m_collect_stop) {
        m_collect_stop->store(true);
        m_collect_stop.reset();
    }
    if (m_hash_worker && m_hash_worker->isRunning()) {
        m_hash_worker->stop();
        m_hash_worker->wait();
    }
    if (m_contrast_worker && m_contrast_worker->isRunning()) {
        m_contrast_worker->stop();
        m_contrast_worker->wait();
    }
    for (const auto &flag : std::as_const(m_thumbnail_tasks))
        flag->store(false);
    m_thumbnail_tasks.clear();
    // _end_run clears m_run_flag, so a group list arriving after this stop shows nothing.
    _end_run();
    if (!m_quiet) {
        MessageBox::information(m_parent, QStringLiteral("处理已停止"),
            QStringLiteral("图片处理任务已被用户中断\n\n已保存当前处理进度，您可以稍后继续处理。"));
    }
}

void Contrast::display_all_images()
{
    m_selection.clear();

    // Only groups with more than one path are shown, and total counts their paths. For example,
    // groups of sizes 3, 1 and 2 show two rows and give a total of 5.
    QList<QStringList> shown;
    int total = 0;
    for (const QString &key : std::as_const(m_group_keys)) {
        const QStringList &group = m_groups[key];
        if (group.size() > 1) {
            shown << group;
            total += int(group.size());
        }
    }
    if (!m_run_flag)
        shown.clear();
    m_shown_images = total;
    m_model->set_groups(shown);
    // After the reset, tasks for paths no longer in sight are cancelled.
    _drop_unseen_thumbnail_tasks();

    // This also covers a delete or move that emptied every group: the bar fills, the frame hides
    // and the message appears.
    if (shown.isEmpty()) {
        m_ui->progressBar_Contrast->setValue(100);
        m_ui->verticalFrame_similar->hide();
        if (!m_quiet) {
            MessageBox::information(m_parent, QStringLiteral("检测完成"),
                QStringLiteral("未发现重复或相似的图片\n\n所有图片都是唯一的，无需进行去重操作"));
        }
    }
    // The start role comes back only when no step is running.
    if (m_stage == Stage::Idle)
        _set_start_role(true);
}

QPixmap Contrast::create_thumbnail(const QString &path, int total)
{
    const auto cached = m_thumbnail_cache.constFind(path);
    if (cached != m_thumbnail_cache.constEnd())
        return *cached;
    // A path already loading, or known to be unreadable, stays grey rather than starting a second
    // load.
    if (m_thumbnail_tasks.contains(path) || m_unreadable_thumbnails.contains(path))
        return QPixmap();
    if (m_thumbnail_cache.size() >= kThumbnailCacheLimit) {
        // Eviction follows insertion order, oldest first, and removes a tenth of the cache: a
        // cache of 500 drops its 50 oldest entries.
        const qsizetype drop = qsizetype(m_thumbnail_cache.size() * 0.1);
        for (qsizetype i = 0; i < drop && !m_cache_order.isEmpty(); ++i)
            m_thumbnail_cache.remove(m_cache_order.takeFirst());
    }
    auto *loader = new ThumbnailLoader(path, QSize(kThumbnailSide, kThumbnailSide), total);
    const std::shared_ptr<std::atomic_bool> flag = loader->running_flag();
    connect(loader->signals(), &ThumbnailLoaderSignals::thumbnail_ready, this, &Contrast::on_thumbnail_ready);
    connect(loader->signals(), &ThumbnailLoaderSignals::progress_updated, this, &Contrast::update_progress);
    // An image that cannot be read delivers nothing, and its tile stays grey; a task dropped
    // before it ran has left the list already, and its row may ask again when seen.
    connect(loader->signals(), &QObject::destroyed, this, [this, path, flag]() {
        const auto task = m_thumbnail_tasks.constFind(path);
        // The flag comparison means an older loader's end cannot erase the task of a newer load
        // for the same path.
        if (task != m_thumbnail_tasks.constEnd() && *task == flag) {
            m_thumbnail_tasks.erase(task);
            if (!m_thumbnail_cache.contains(path))
                m_unreadable_thumbnails.insert(path);
        }
    });
    // The path is recorded before the loader starts, so further paints of its tile return grey.
    m_thumbnail_tasks.insert(path, flag);
    Q_EMIT thumbnail_requested(path);
    QThreadPool::globalInstance()->start(loader);
    return QPixmap();
}

void Contrast::on_thumbnail_ready(const QString &path, const QImage &image)
{
    // A null image is ignored. A path enters m_cache_order only once, however often it is loaded.
    if (image.isNull())
        return;
    if (!m_thumbnail_cache.contains(path))
        m_cache_order << path;
    m_thumbnail_cache.insert(path, QPixmap::fromImage(image));
    // Only the row holding the path repaints.
    m_model->path_changed(path);
}

void Contrast::_drop_unseen_thumbnail_tasks()
{
    if (m_thumbnail_tasks.isEmpty())
        return;
    const QStringList visible = m_view ? m_view->visible_paths() : QStringList();
    const QSet<QString> seen(visible.cbegin(), visible.cend());
    for (auto task = m_thumbnail_tasks.begin(); task != m_thumbnail_tasks.end();) {
        // Tasks for paths in visible rows are kept. Every other task has its running flag cleared
        // and is forgotten, so its row asks again when it comes back into sight.
        if (seen.contains(task.key())) {
            ++task;
        } else {
            task.value()->store(false);
            task = m_thumbnail_tasks.erase(task);
        }
    }
}

QImage Contrast::load_image_to_pixmap(const QString &path) const
{
    // HEIF paths go through load_heic_as_qimage; all others go through ImageDecoder::load.
    if (ImageDecoder::is_heif_path(path))
        return load_heic_as_qimage(path);
    return ImageDecoder::load(path);
}

void Contrast::preview_image(const QString &path)
{
    const QStringList *found = nullptr;
    for (const QString &key : std::as_const(m_group_keys)) {
        const QStringList &group = m_groups[key];
        // The first shown group holding the path is used. Groups of one never match, which also
        // keeps at(1) valid below.
        if (group.size() >= 2 && group.contains(path)) {
            found = &group;
            break;
        }
    }
    if (!found)
        return;
    // The partner is the group's first path, or its second when the pressed path is itself first.
    // For example, in [a, b, c], pressing c previews c and a, and pressing a previews a and b.
    const QString partner = found->first() == path ? found->at(1) : found->first();
    const QString shown[2] = { path, partner };
    QLabel *const labels[2] = { m_ui->label_image_A, m_ui->label_image_B };
    // The captions first: the images fit the room they leave.
    for (int side = 0; side < 2; ++side) {
        m_previewed[side] = shown[side];
        m_caption[side]->setText(caption(facts_of(shown[side])));
    }
    // Activating the layout applies the new caption heights before the label sizes are read.
    m_ui->horizontalLayout_preview->activate();
    for (int side = 0; side < 2; ++side) {
        const QImage image = load_image_to_pixmap(shown[side]);
        if (image.isNull()) {
            labels[side]->clear();
            continue;
        }
        // A label not laid out yet (the page never shown) has no size to fit.
        QSize room = labels[side]->size();
        // Either side under 16 px falls back to 320×240.
        if (room.width() < 16 || room.height() < 16)
            room = QSize(320, 240);
        labels[side]->setPixmap(
            QPixmap::fromImage(image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    m_ui->verticalFrame_13->show();
}

void Contrast::toggle_thumbnail_selection(const QString &path)
{
    // A second double click on a path takes its mark away again.
    if (m_selection.contains(path))
        m_selection.removeAll(path);
    else
        m_selection << path;
    m_model->path_changed(path);
}

void Contrast::refresh_selection_visuals()
{
    m_model->all_changed();
}

void Contrast::auto_select_images()
{
    // The result replaces every mark made by hand.
    m_selection.clear();
    // A file whose size can no longer be read (removed meanwhile) is never the one kept.
    m_selection = auto_select(group_list(), [](const QString &path) {
        const QFileInfo info(path);
        // A missing file gets size -1, so any existing file in its group outranks it.
        return info.exists() ? info.size() : qint64(-1);
    });
    refresh_selection_visuals();
}

void Contrast::_remove_from_groups(const QString &path)
{
    // The path is removed from every group holding it, and from any preview side showing it.
    for (const QString &key : std::as_const(m_group_keys))
        m_groups[key].removeAll(path);
    _forget_preview(path);
}

void Contrast::_forget_preview(const QString &path)
{
    QLabel *const labels[2] = { m_ui->label_image_A, m_ui->label_image_B };
    for (int side = 0; side < 2; ++side) {
        if (m_previewed[side] != path)
            continue;
        m_previewed[side].clear();
        labels[side]->clear();
        m_caption[side]->clear();
    }
}

void Contrast::delete_selected_images()
{
    if (m_selection.isEmpty()) {
        MessageBox::information(m_parent, QStringLiteral("提示"),
            QStringLiteral("当前没有选中任何图片\n\n请先选择要删除的重复图片"));
        return;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认删除"),
        QStringLiteral(
            "确定要将选中的 %1 张图片移动到回收站吗？\n\n此操作不可撤销，建议先备份重要文件。\n\n删除后可在"
            "回收站中恢复。")
            .arg(m_selection.size()),
        QMessageBox::Yes | QMessageBox::No, m_parent);
    // The default answer is No, so pressing Enter keeps the files.
    box.setDefaultButton(QMessageBox::No);
    QAbstractButton *clicked = MessageBox::exec(box);
    if (!clicked || box.standardButton(clicked) != QMessageBox::Yes)
        return;

    int deleted = 0;
    int failed = 0;
    // The loop runs over a copy. Marks are cleared afterwards by display_all_images, failed paths
    // included.
    const QStringList marked = m_selection;
    for (const QString &path : marked) {
        QString error;
        // Each failure shows its own warning. Only files that moved into the recycle bin leave
        // their groups.
        if (RecycleBin::move_to_trash(path, &error)) {
            ++deleted;
            _remove_from_groups(path);
        } else {
            ++failed;
            MessageBox::warning(m_parent, QStringLiteral("删除失败"),
                QStringLiteral("无法删除图片 %1: %2\n\n可能的原因：\n• 文件正在被其他程序使用\n• "
                               "回收站功能异常\n• 权限不足")
                    .arg(file_name(path), error));
        }
    }
    // A summary appears only when at least one file was moved to the bin.
    if (deleted > 0) {
        QString text = QStringLiteral("成功删除 %1 张图片到回收站").arg(deleted);
        if (failed > 0)
            text += QStringLiteral("，%1 张删除失败").arg(failed);
        text += QStringLiteral("\n\n您可以在回收站中查看或恢复已删除的文件。");
        MessageBox::information(m_parent, QStringLiteral("操作完成"), text);
    }
    display_all_images();
}

void Contrast::move_selected_images()
{
    const QString folder = FolderDialog::get_existing_directory(m_parent, QStringLiteral("选择目标文件夹"));
    // An empty answer means the dialog was cancelled, and nothing moves.
    if (folder.isEmpty())
        return;
    const QStringList marked = m_selection;
    for (const QString &path : marked) {
        // A file of the same name in the folder is never replaced: the move fails instead.
        const FileTransfer::Outcome outcome
            = FileTransfer::move_to(path, QDir(folder).filePath(file_name(path)));
        // Only files that moved leave their groups. A failed file stays in place and in its group.
        if (outcome.ok()) {
            _remove_from_groups(path);
        } else {
            MessageBox::warning(m_parent, QStringLiteral("无法移动图片"),
                QStringLiteral(
                    "无法移动图片 %1: %2\n\n可能的原因：\n• 目标文件夹权限不足\n• 文件正在被其他程序使用\n• "
                    "磁盘空间不足")
                    .arg(file_name(path), outcome.error));
        }
    }
    display_all_images();
}

void Contrast::update_progress(int value)
{
    // Only the current step's worker moves the bar: a stopped run's last reports, queued
    // before its stop, would otherwise fill the bar of the run after it.
    QObject *from = sender();
    const bool current = (m_stage == Stage::Hashing && from && from == m_hash_worker.data())
        || (m_stage == Stage::Contrasting && from && from == m_contrast_worker.data())
        || (m_stage == Stage::Idle && from && qobject_cast<ThumbnailLoaderSignals *>(from));
    if (!current)
        return;
    // The bar never goes back within a run: with the mark at 40, a report of 30 is ignored.
    // Thumbnail progress counts only while Idle.
    if (value > m_progress_mark) {
        m_progress_mark = value;
        m_ui->progressBar_Contrast->setValue(value);
    }
}
