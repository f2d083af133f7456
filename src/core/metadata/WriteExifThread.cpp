#include "core/metadata/WriteExifThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QRunnable>
#include <QSet>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"
#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"
#include "core/fs/TemporaryFolder.h"
#include "core/media/ExifTool.h"
#include "core/media/MediaType.h"
#include "core/media/PngTextWriter.h"
#include "core/metadata/DateFromFilename.h"

namespace {

// TIFF and RW2 go to ExifTool with the RAW files.
const QStringList raw_extensions = { QStringLiteral(".cr2"), QStringLiteral(".cr3"), QStringLiteral(".nef"),
    QStringLiteral(".arw"), QStringLiteral(".orf"), QStringLiteral(".dng"), QStringLiteral(".raf"),
    QStringLiteral(".rw2"), QStringLiteral(".tif"), QStringLiteral(".tiff") };
const QStringList supported_extensions = QStringList { QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
    QStringLiteral(".png"), QStringLiteral(".webp"), QStringLiteral(".heic"), QStringLiteral(".heif"),
    QStringLiteral(".mov"), QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".mkv") }
    + raw_extensions;

// The fields a run can write, in the order the log names them.
enum class Field {
    Title,
    Author,
    Subject,
    Rating,
    Copyright,
    Make,
    Model,
    LensMake,
    LensModel,
    Time,
    Position
};

QString field_name(Field field)
{
    switch (field) {
    case Field::Title:
        return QStringLiteral("标题");
    case Field::Author:
        return QStringLiteral("作者");
    case Field::Subject:
        return QStringLiteral("主题");
    case Field::Rating:
        return QStringLiteral("评分");
    case Field::Copyright:
        return QStringLiteral("版权");
    case Field::Make:
        return QStringLiteral("相机品牌");
    case Field::Model:
        return QStringLiteral("相机型号");
    case Field::LensMake:
        return QStringLiteral("镜头品牌");
    case Field::LensModel:
        return QStringLiteral("镜头型号");
    case Field::Time:
        return QStringLiteral("拍摄时间");
    case Field::Position:
        return QStringLiteral("GPS坐标");
    }
    return {};
}

// What a format's writer can hold. ExifTool writes neither AVI nor Matroska; PNG takes only
// its creation time; ExifTool's movie tags hold no title, author, rating or lens.
QList<Field> fields_of_format(const QString &extension)
{
    static const QList<Field> all
        = { Field::Title, Field::Author, Field::Subject, Field::Rating, Field::Copyright, Field::Make,
              Field::Model, Field::LensMake, Field::LensModel, Field::Time, Field::Position };
    if (extension == QLatin1String(".png"))
        return { Field::Time };
    if (extension == QLatin1String(".mov") || extension == QLatin1String(".mp4"))
        return { Field::Make, Field::Model, Field::Time, Field::Position };
    if (extension == QLatin1String(".avi") || extension == QLatin1String(".mkv"))
        return {};
    if (raw_extensions.contains(extension))
        return { Field::Title, Field::Author, Field::Copyright, Field::Make, Field::Model, Field::LensMake,
            Field::LensModel, Field::Time, Field::Position };
    return all;
}

// "{latitude},{longitude}" in range, or nothing.
std::optional<std::pair<double, double>> parse_position(const QString &position)
{
    if (position.isEmpty() || !position.contains(QLatin1Char(',')))
        return std::nullopt;
    const QStringList parts = position.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    bool lat_ok = false, lon_ok = false;
    const double lat = parts[0].trimmed().toDouble(&lat_ok);
    const double lon = parts[1].trimmed().toDouble(&lon_ok);
    // Written so that NaN fails every bound.
    if (lat_ok && lon_ok && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)
        return std::make_pair(lat, lon);
    return std::nullopt;
}

QList<Field> requested_fields(const WriteExifFields &f)
{
    static const QStringList ratings = { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
        QStringLiteral("4"), QStringLiteral("5") };
    QList<Field> fields;
    const auto take = [&fields](bool asked, Field field) {
        if (asked)
            fields << field;
    };
    take(!f.title.isEmpty(), Field::Title);
    take(!f.author.isEmpty(), Field::Author);
    take(!f.subject.isEmpty(), Field::Subject);
    take(ratings.contains(f.rating), Field::Rating);
    take(!f.copyright.isEmpty(), Field::Copyright);
    take(!f.cameraBrand.isEmpty(), Field::Make);
    take(!f.cameraModel.isEmpty(), Field::Model);
    take(!f.lensBrand.isEmpty(), Field::LensMake);
    take(!f.lensModel.isEmpty(), Field::LensModel);
    take(f.shootTime.choice != ShootTime::Choice::None, Field::Time);
    take(parse_position(f.position).has_value(), Field::Position);
    return fields;
}

bool is_supported(const QString &name)
{
    const QString lower = name.toLower();
    for (const QString &extension : supported_extensions) {
        if (lower.endsWith(extension))
            return true;
    }
    return false;
}

QString base_name(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The extension with its dot, lower-cased; empty when the name has none.
QString lower_extension(const QString &path)
{
    const QString name = base_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// The results of the pool's tasks, in the order they finish.
struct ResultQueue {
    struct Item {
        QString path;
        WriteExifThread::Outcome outcome;
        QString run_error;
    };
    // Standard primitives rather than Qt's: ThreadSanitizer sees through them.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Item> items;

    void push(Item item)
    {
        const std::lock_guard lock(mutex);
        items.push_back(std::move(item));
        ready.notify_one();
    }
    // The next result, or nothing once `timeout_ms` passed without one.
    std::optional<Item> take(int timeout_ms)
    {
        std::unique_lock lock(mutex);
        if (!ready.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !items.empty(); }))
            return std::nullopt;
        Item item = std::move(items.front());
        items.pop_front();
        return item;
    }
};

class FileTask : public QRunnable {
public:
    FileTask(WriteExifThread *worker, QString path, ResultQueue *queue)
        : m_worker(worker)
        , m_path(std::move(path))
        , m_queue(queue)
    {
        thread_hand_over(this);
    }
    void run() override
    {
        thread_take_over(this);
        QString run_error;
        WriteExifThread::Outcome outcome = WriteExifThread::Outcome::Failed;
        try {
            outcome = m_worker->process_image(m_path, &run_error);
        } catch (const std::exception &e) {
            run_error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            run_error = QStringLiteral("未知错误");
        }
        // A rewrite handed to the run's ReplaceQueue tells its outcome once it is in place.
        if (outcome != WriteExifThread::Outcome::Pending)
            m_queue->push({ m_path, outcome, run_error });
    }

private:
    WriteExifThread *m_worker;
    QString m_path;
    ResultQueue *m_queue;
};

// "yyyy:MM:dd HH:mm:ss" naming a real date and time.
std::optional<QDateTime> parse_fixed_time(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto n = [&match](int i) { return match.captured(i).toInt(); };
    const QDate date(n(1), n(2), n(3));
    const QTime time(n(4), n(5), n(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QString exif_time_text(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

QList<ExifRational> dms_rationals(double value)
{
    const double x = std::fabs(value);
    const double degrees = std::trunc(x);
    const double m = (x - degrees) * 60;
    const double minutes = std::trunc(m);
    const double s = (m - minutes) * 60;
    return { { qint64(degrees), 1 }, { qint64(minutes), 1 }, { qint64(std::trunc(s * 100)), 100 } };
}

} // namespace

WriteExifThread::WriteExifThread(const QList<FolderEntry> &folders_dict, const WriteExifFields &fields,
    const WriteExifEnvironment &environment, QObject *parent)
    : WorkerThread(parent)
    , _fields(fields)
    , _environment(environment)
{
    // A folder listed twice keeps its first place and takes the later flag.
    for (const FolderEntry &entry : folders_dict) {
        bool found = false;
        for (FolderEntry &kept : _folders) {
            if (kept.path == entry.path) {
                kept.include_sub = entry.include_sub;
                found = true;
            }
        }
        if (!found)
            _folders.append(entry);
    }
    if (_environment.exiftool_program.isEmpty())
        _environment.exiftool_program = ExifTool::locate();

    if (const auto position = parse_position(_fields.position)) {
        _lat = position->first;
        _lon = position->second;
    }
}

bool WriteExifThread::has_fields(const WriteExifFields &fields)
{
    return !requested_fields(fields).isEmpty();
}

QStringList WriteExifThread::unsupported_fields(const QString &extension) const
{
    const QList<Field> held = fields_of_format(extension);
    QStringList names;
    for (const Field field : requested_fields(_fields)) {
        if (!held.contains(field))
            names << field_name(field);
    }
    return names;
}

WriteExifThread::~WriteExifThread()
{
    stop();
    wait();
}

void WriteExifThread::_emit_log(const QString &level, const QString &message)
{
    report(level, message);
}

void WriteExifThread::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log(level, message);
}

QStringList WriteExifThread::_collect_image_paths() const
{
    FolderWalk::CollectOptions options;
    options.keep = [this](const QString &file) { return is_supported(base_name(file)); };
    options.stop = [this] { return _stop_flag.load(); };
    const FolderWalk::Collection collection = FolderWalk::collect(_folders, options);
    _listing_problems.clear();
    for (const FolderWalk::ListingProblem &listing : collection.problems) {
        const QString problem = QStringLiteral("无法读取文件夹 %1: %2")
                                    .arg(QDir::toNativeSeparators(listing.folder),
                                        QString::fromLocal8Bit(std::strerror(listing.error)));
        if (listing.root)
            throw std::runtime_error(problem.toStdString());
        // The files of a subfolder that cannot be listed are not written: the run says so.
        _listing_problems.append(problem);
    }
    _temporaries = collection.temporaries;
    return collection.files;
}

void WriteExifThread::execute()
{
    // Declared in this order so that each outlives what uses it: the pool's tasks hand new
    // versions to the replace queue, whose callbacks tell the result queue.
    ResultQueue queue;
    std::optional<ReplaceQueue> replacing;
    QThreadPool pool;
    const auto finish_pending = [&] {
        pool.waitForDone();
        if (replacing)
            replacing->wait_until_done();
    };
    FolderLock folder_lock;
    if (!_environment.lock_folder.isEmpty()) {
        QStringList folders;
        for (const FolderEntry &entry : std::as_const(_folders))
            folders << Paths::canonical(entry.path);
        _refusal = folder_lock.acquire_or_explain(_environment.lock_folder, folders);
        if (!_refusal.isEmpty()) {
            _emit_log(QStringLiteral("ERROR"), _refusal);
            Q_EMIT finished_conversion();
            return;
        }
    }
    if (!has_fields(_fields)) {
        _refusal = nothing_to_write_message();
        _emit_log(QStringLiteral("ERROR"), _refusal);
        Q_EMIT finished_conversion();
        return;
    }
    try {
        const QStringList files = _collect_image_paths();
        // Only those no live run holds: they were left by one that was killed.
        if (!_environment.lock_folder.isEmpty()) {
            for (const QString &temporary : std::as_const(_temporaries)) {
                if (FileTransfer::remove_abandoned_temporary(temporary))
                    _emit_log(
                        QStringLiteral("INFO"), QStringLiteral("删除残留的临时文件: %1").arg(temporary));
            }
        }
        // ExifTool's temporary folders of runs that were killed; a live run's stay.
        const QStringList abandoned = TemporaryFolder::remove_abandoned();
        for (const QString &folder : abandoned)
            _emit_log(QStringLiteral("INFO"),
                QStringLiteral("删除残留的临时文件夹: %1").arg(QDir::toNativeSeparators(folder)));
        _total = int(files.size());
        for (const QString &problem : std::as_const(_listing_problems)) {
            _emit_log(QStringLiteral("ERROR"), problem);
            ++_failed;
        }
        if (files.isEmpty()) {
            _emit_log(QStringLiteral("WARNING"),
                QStringLiteral("没有找到任何可以处理的图像文件\n\n请检查：\n• 您选择的文件夹路径是否正确\n• "
                               "文件夹里是否有.jpg、.jpeg、.png、.webp等格式的图片"));
        } else {
            _emit_log(QStringLiteral("WARNING"), QStringLiteral("开始处理 %1 张图片").arg(_total));
            Q_EMIT progress_updated(0);
            pool.setMaxThreadCount(qMax(1, qMin(4, QThread::idealThreadCount())));
            replacing.emplace(FileTransfer::FolderFlush::Caller);
            _replacing = &*replacing;
            _report_result = [&queue](const QString &path, Outcome outcome, const QString &run_error) {
                queue.push({ path, outcome, run_error });
            };

            int submitted = 0;
            for (const QString &path : files) {
                if (_stop_flag.load())
                    break;
                const QString name = base_name(path);
                const QFileInfo info(path);
                if (!info.exists()) {
                    _emit_log(QStringLiteral("ERROR"),
                        QStringLiteral("添加文件 %1 到任务队列失败: %2")
                            .arg(name, QStringLiteral("文件不存在")));
                    ++_failed;
                    continue;
                }
                if (info.size() > max_file_size) {
                    _emit_log(QStringLiteral("ERROR"),
                        QStringLiteral("文件 %1 太大了(超过500MB)，暂不支持处理").arg(name));
                    ++_failed;
                    continue;
                }
                pool.start(new FileTask(this, path, &queue));
                ++submitted;
            }

            for (int i = 1; i <= submitted; ++i) {
                std::optional<ResultQueue::Item> item;
                while (!item) {
                    if (_stop_flag.load())
                        break;
                    item = queue.take(100);
                }
                if (!item) {
                    pool.clear();
                    QThread::msleep(100);
                    _emit_log(QStringLiteral("DEBUG"), QStringLiteral("EXIF写入操作已成功中止"));
                    break;
                }
                if (!item->run_error.isEmpty()) {
                    _emit_log(QStringLiteral("ERROR"),
                        QStringLiteral("处理文件 %1 时出错: %2").arg(base_name(item->path), item->run_error));
                    ++_failed;
                } else if (item->outcome == Outcome::Failed) {
                    ++_failed;
                } else if (item->outcome == Outcome::Unchanged) {
                    ++_not_written;
                } else if (item->outcome != Outcome::Cancelled) {
                    ++_written;
                    if (!unsupported_fields(lower_extension(item->path)).isEmpty())
                        ++_partly_written;
                }
                Q_EMIT progress_updated(int(qint64(i) * 100 / submitted));
            }
            finish_pending();
        }
    } catch (const std::exception &e) {
        pool.clear();
        finish_pending();
        _emit_log(
            QStringLiteral("ERROR"), QStringLiteral("全局错误: %1").arg(QString::fromLocal8Bit(e.what())));
        ++_failed;
    }
    _replacing = nullptr;
    {
        QString error;
        if (!_renamed_folders.flush(&error))
            _emit_log(QStringLiteral("WARNING"), error);
    }
    _stopped = _stop_flag.load();
    _emit_log(QStringLiteral("DEBUG"), QString(40, QLatin1Char('=')));
    _emit_log(QStringLiteral("INFO"),
        QStringLiteral("属性写入完成了，成功写入了 %1 张，失败了 %2 张，共 %3。已写入 %4 张，部分写入 %5 "
                       "张，未写入 %6 张。")
            .arg(_written)
            .arg(_failed)
            .arg(_total)
            .arg(_written - _partly_written)
            .arg(_partly_written)
            .arg(_not_written));
    Q_EMIT finished_conversion();
}

WriteExifThread::Outcome WriteExifThread::process_image(const QString &path, QString *run_error)
{
    const QString name = base_name(path);
    if (_stop_flag.load()) {
        _emit_log(QStringLiteral("WARNING"), QStringLiteral("处理被取消: %1").arg(name));
        return Outcome::Cancelled;
    }
    const QString extension = lower_extension(path);
    // A field the format cannot hold is named once per format, and a file that can take none
    // of the fields is left alone.
    const QStringList unsupported = is_supported(name) ? unsupported_fields(extension) : QStringList();
    if (!unsupported.isEmpty()) {
        const QString format = extension.mid(1).toUpper();
        bool first = false;
        {
            QMutexLocker lock(&_named_mutex);
            first = !_named_formats.contains(format);
            _named_formats.insert(format);
        }
        if (first)
            _emit_log(QStringLiteral("WARNING"),
                QStringLiteral("%1 文件不支持写入：%2").arg(format, unsupported.join(QStringLiteral("、"))));
        if (unsupported.size() == requested_fields(_fields).size())
            return Outcome::Unchanged;
    }
    std::optional<Escaped> escaped;
    Outcome outcome;
    if (extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg")
        || extension == QLatin1String(".webp")) {
        outcome = _process_exif_format(path, &escaped);
    } else if (extension == QLatin1String(".png")) {
        outcome = _process_png_format(path, &escaped);
    } else if (extension == QLatin1String(".heic") || extension == QLatin1String(".heif")) {
        return _process_heic_format(path);
    } else if (extension == QLatin1String(".mov") || extension == QLatin1String(".mp4")
        || extension == QLatin1String(".avi") || extension == QLatin1String(".mkv")) {
        return _process_video_format(path);
    } else if (raw_extensions.contains(extension)) {
        return _process_raw_format(path);
    } else {
        _emit_log(QStringLiteral("WARNING"), QStringLiteral("不支持的文件格式: %1").arg(extension));
        return Outcome::Unchanged;
    }
    if (!escaped)
        return outcome;
    return _report_escaped(path, escaped->error, run_error);
}

WriteExifThread::Outcome WriteExifThread::_report_escaped(
    const QString &path, const QString &error, QString *run_error)
{
    const QString name = base_name(path);
    QString check_error;
    const std::optional<MediaTypeRecord> record = detect_media_type(path, &check_error);
    if (!record) {
        *run_error = check_error;
        return Outcome::Failed;
    }
    if (!record->valid)
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("%1 文件已损坏或格式不支持\n\n请检查文件完整性").arg(name));
    else if (!record->extension_match)
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("%1 扩展名不匹配，实际格式为 %2\n\n请检查文件格式")
                .arg(name, record->extension.value_or(QString())));
    else
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("处理 %1 时出错: %2").arg(name, error));
    return Outcome::Failed;
}

std::optional<QDateTime> WriteExifThread::_shoot_time(
    const QString &path, const QString &invalid_line, bool *from_name)
{
    *from_name = false;
    switch (_fields.shootTime.choice) {
    case ShootTime::Choice::None:
        return std::nullopt;
    case ShootTime::Choice::FromName:
        *from_name = true;
        return get_date_from_filename(path);
    case ShootTime::Choice::Fixed:
        if (const std::optional<QDateTime> time = parse_fixed_time(_fields.shootTime.fixed))
            return time;
        if (!invalid_line.isEmpty())
            _emit_log(QStringLiteral("ERROR"), invalid_line.arg(_fields.shootTime.fixed));
        return std::nullopt;
    }
    return std::nullopt;
}

QString WriteExifThread::_gps_fragment() const
{
    return QStringLiteral("GPS坐标: %1°%2, %3°%4")
        .arg(QString::number(std::fabs(*_lat), 'f', 6),
            *_lat >= 0 ? QStringLiteral("N") : QStringLiteral("S"), QString::number(std::fabs(*_lon), 'f', 6),
            *_lon >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
}

ExifChanges WriteExifThread::_exif_changes(const QString &path, bool check_fixed_time, QStringList *fragments)
{
    ExifChanges changes;
    const WriteExifFields &f = _fields;
    if (!f.title.isEmpty()) {
        changes.image_description = f.title;
        fragments->append(QStringLiteral("标题: %1").arg(f.title));
    }
    if (!f.author.isEmpty()) {
        changes.artist = f.author;
        fragments->append(QStringLiteral("作者: %1").arg(f.author));
    }
    if (!f.subject.isEmpty()) {
        changes.xp_subject = f.subject;
        fragments->append(QStringLiteral("主题: %1").arg(f.subject));
    }
    static const QStringList ratings = { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
        QStringLiteral("4"), QStringLiteral("5") };
    if (ratings.contains(f.rating)) {
        changes.rating = f.rating.toInt();
        fragments->append(QStringLiteral("评分: %1星").arg(f.rating));
    }
    if (!f.copyright.isEmpty()) {
        changes.copyright = f.copyright;
        fragments->append(QStringLiteral("版权: %1").arg(f.copyright));
    }
    if (!f.cameraBrand.isEmpty()) {
        changes.make = f.cameraBrand;
        fragments->append(QStringLiteral("相机品牌: %1").arg(f.cameraBrand));
    }
    if (!f.cameraModel.isEmpty()) {
        changes.model = f.cameraModel;
        fragments->append(QStringLiteral("相机型号: %1").arg(f.cameraModel));
    }
    if (!f.lensBrand.isEmpty()) {
        changes.lens_make = f.lensBrand;
        fragments->append(QStringLiteral("镜头品牌: %1").arg(f.lensBrand));
    }
    if (!f.lensModel.isEmpty()) {
        changes.lens_model = f.lensModel;
        fragments->append(QStringLiteral("镜头型号: %1").arg(f.lensModel));
    }
    if (f.shootTime.choice == ShootTime::Choice::Fixed && !check_fixed_time) {
        changes.date_time_original = f.shootTime.fixed;
        fragments->append(QStringLiteral("拍摄时间: %1").arg(f.shootTime.fixed));
    } else {
        bool from_name = false;
        const std::optional<QDateTime> time = _shoot_time(
            path, QStringLiteral("拍摄时间格式无效: %1，请使用 YYYY:MM:DD HH:MM:SS 格式"), &from_name);
        if (time) {
            changes.date_time_original = exif_time_text(*time);
            fragments->append(
                (from_name ? QStringLiteral("文件名识别拍摄时间: %1") : QStringLiteral("拍摄时间: %1"))
                    .arg(*changes.date_time_original));
        }
    }
    if (_lat && _lon) {
        changes.gps = _create_gps_data(*_lat, *_lon);
        fragments->append(_gps_fragment());
    }
    return changes;
}

ExifGps WriteExifThread::_create_gps_data(double lat, double lon)
{
    const QDateTime now = QDateTime::currentDateTime();
    ExifGps gps;
    gps.latitude_ref = lat >= 0 ? QStringLiteral("N") : QStringLiteral("S");
    gps.latitude = dms_rationals(lat);
    gps.longitude_ref = lon >= 0 ? QStringLiteral("E") : QStringLiteral("W");
    gps.longitude = dms_rationals(lon);
    gps.time_stamp = { { now.time().hour(), 1 }, { now.time().minute(), 1 }, { now.time().second(), 1 } };
    gps.processing_method = QByteArrayLiteral("GPS");
    gps.date_stamp = now.date().toString(QStringLiteral("yyyy:MM:dd"));
    return gps;
}

QString WriteExifThread::decimal_to_dms(double value)
{
    const double x = std::fabs(value);
    const double degrees = std::trunc(x);
    const double m = (x - degrees) * 60;
    const double minutes = std::trunc(m);
    const double seconds = (m - minutes) * 60;
    return QStringLiteral("%1 deg %2' %3\"")
        .arg(qint64(degrees))
        .arg(qint64(minutes))
        .arg(QString::number(seconds, 'f', 2));
}

WriteExifThread::Outcome WriteExifThread::_put_in_place(const QString &path, const QByteArray &head,
    qint64 keep_from, const std::optional<FileTransfer::FileStamp> &stamp, const QString &success_line,
    std::optional<Escaped> *escaped)
{
    QString error;
    std::optional<FileTransfer::PendingReplace> pending
        = FileTransfer::prepare_replace(path, head, keep_from, stamp, &error);
    if (!pending) {
        *escaped = Escaped { error };
        return Outcome::Failed;
    }
    // One flush per folder at the end rather than one per file: a rename not yet on disk
    // leaves the old version whole, never a damaged one.
    const auto placed = [this, path, success_line](const FileTransfer::Outcome &outcome) {
        if (!outcome.ok())
            return outcome.error;
        {
            QMutexLocker lock(&_sync_mutex);
            _renamed_folders.add(QFileInfo(path).absolutePath());
        }
        _emit_log(QStringLiteral("INFO"), success_line);
        return QString();
    };
    if (!_replacing) {
        const QString failure
            = placed(FileTransfer::finish_replace(std::move(*pending), FileTransfer::FolderFlush::Caller));
        if (failure.isEmpty())
            return Outcome::Written;
        *escaped = Escaped { failure };
        return Outcome::Failed;
    }
    _replacing->add(std::move(*pending), [this, path, placed](const FileTransfer::Outcome &outcome) {
        QString run_error;
        Outcome result = Outcome::Failed;
        try {
            const QString failure = placed(outcome);
            result = failure.isEmpty() ? Outcome::Written : _report_escaped(path, failure, &run_error);
        } catch (const std::exception &e) {
            run_error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            run_error = QStringLiteral("未知错误");
        }
        _report_result(path, result, run_error);
    });
    return Outcome::Pending;
}

namespace {

// Reads a file that is to be rewritten, with the stamp of the version read: the whole file,
// or only its first `limit` bytes (`bytes` then holds fewer than the stamp's size).
bool read_original(const QString &path, QByteArray *bytes, std::optional<FileTransfer::FileStamp> *stamp,
    QString *error, qint64 limit = -1)
{
    *stamp = FileTransfer::stamp_of(path);
    if (!*stamp) {
        *error = QFileInfo::exists(path) ? QStringLiteral("不是普通文件") : QStringLiteral("文件不存在");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    const qint64 wanted = limit < 0 ? (*stamp)->size : qMin(limit, (*stamp)->size);
    *bytes = file.read(wanted);
    if (bytes->size() != wanted || (limit < 0 && !file.atEnd())) {
        *error = QStringLiteral("文件在读取期间被修改");
        return false;
    }
    return true;
}

// The segments before a JPEG's image data nearly always lie in its first bytes: only they are
// read (more when they do not), and the rest is copied inside the system when the file is
// rewritten.
constexpr qint64 jpeg_start_bytes = 64 * 1024;

} // namespace

WriteExifThread::Outcome WriteExifThread::_process_exif_format(
    const QString &path, std::optional<Escaped> *escaped)
{
    const QString name = base_name(path);
    QStringList fragments;
    const ExifChanges changes = _exif_changes(path, true, &fragments);
    if (fragments.isEmpty()) {
        _emit_log(QStringLiteral("WARNING"),
            QStringLiteral("未对 %1 进行任何更改\n\n可能的原因：\n• 所有EXIF字段均为空").arg(name));
        return Outcome::Unchanged;
    }
    const QString success_line
        = QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; ")));
    QByteArray bytes;
    std::optional<FileTransfer::FileStamp> stamp;
    QString error;
    if (lower_extension(path) == QLatin1String(".webp")) {
        if (!read_original(path, &bytes, &stamp, &error)) {
            *escaped = Escaped { error };
            return Outcome::Failed;
        }
        const std::optional<QByteArray> written = ExifWriter::write_webp(bytes, changes, &error);
        if (!written) {
            *escaped = Escaped { error };
            return Outcome::Failed;
        }
        return _put_in_place(path, *written, -1, stamp, success_line, escaped);
    }
    std::optional<ExifWriter::JpegEdit> edit;
    for (qint64 limit = jpeg_start_bytes;; limit *= 8) {
        if (!read_original(path, &bytes, &stamp, &error, limit)) {
            *escaped = Escaped { error };
            return Outcome::Failed;
        }
        if (ExifWriter::jpeg_layout(bytes, &error) || bytes.size() == stamp->size)
            break;
    }
    edit = ExifWriter::edit_jpeg(bytes, changes, &error);
    if (!edit) {
        *escaped = Escaped { error };
        return Outcome::Failed;
    }
    return _put_in_place(path, edit->head, edit->keep_from, stamp, success_line, escaped);
}

WriteExifThread::Outcome WriteExifThread::_process_png_format(
    const QString &path, std::optional<Escaped> *escaped)
{
    QString time_text;
    switch (_fields.shootTime.choice) {
    case ShootTime::Choice::None:
        return Outcome::Unchanged;
    case ShootTime::Choice::FromName: {
        const std::optional<QDateTime> time = get_date_from_filename(path);
        if (!time)
            return Outcome::Unchanged;
        time_text = time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        break;
    }
    case ShootTime::Choice::Fixed:
        time_text = _fields.shootTime.fixed;
        break;
    }
    QByteArray bytes;
    std::optional<FileTransfer::FileStamp> stamp;
    QString error;
    if (!read_original(path, &bytes, &stamp, &error)) {
        *escaped = Escaped { error };
        return Outcome::Failed;
    }
    const std::optional<QByteArray> written
        = PngTextWriter::set_text(bytes, QStringLiteral("Creation Time"), time_text, &error);
    if (!written) {
        *escaped = Escaped { error };
        return Outcome::Failed;
    }
    return _put_in_place(path, *written, -1, stamp,
        QStringLiteral("成功写入 %1 的拍摄时间 %2").arg(base_name(path), time_text), escaped);
}
