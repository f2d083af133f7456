/*
 * Runs one metadata-writing pass over the chosen folders on a worker thread. execute takes the
 * folder lock when a lock folder is set, refuses when no field is asked for, collects the files
 * and clears leftovers, then gives each file to a FileTask in a QThreadPool of up to four threads.
 * Each task calls process_image, which picks a FormatWriter and writes. The outcome goes straight
 * to the ResultQueue or, for a rewrite, to the ReplaceQueue, whose callback later pushes it
 * through _report_result. execute takes one result per submitted file to count outcomes and drive
 * progress; finish flushes the renamed folders, logs the summary and releases the lock.
 */
#include "core/metadata/WriteExifThread.h"

#include <QDir>
#include <QFileInfo>
#include <QRunnable>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"
#include "core/fs/TemporaryFolder.h"
#include "core/media/ExifTool.h"

namespace {

QString base_name(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The extension with its dot, lower-cased, as the log names a format; empty when the name has
// none.
QString lower_extension(const QString &path)
{
    // The dot must come after the first character: ".hidden" has no extension, and "a.JPG" gives
    // ".jpg".
    const QString name = base_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// The results of the pool's tasks, in the order they finish.
struct ResultQueue {
    struct Item {
        QString path;
        WriteOutcome outcome;
    };
    // Standard primitives rather than Qt's: ThreadSanitizer sees through them.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Item> items;

    // The notify happens under the lock and wakes execute's waiting take.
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
        // The predicate form rechecks the deque after every wakeup, so a spurious wakeup neither
        // returns early nor pops from an empty deque.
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
        // A rewrite handed to the run's ReplaceQueue tells its outcome once it is in place.
        if (const std::optional<WriteOutcome> outcome = m_worker->process_image(m_path))
            m_queue->push({ m_path, *outcome });
    }

private:
    // execute waits for the pool before its queue goes out of scope, so these pointers outlive the
    // task.
    WriteExifThread *m_worker;
    QString m_path;
    ResultQueue *m_queue;
};

WriteExifEnvironment resolved(WriteExifEnvironment environment)
{
    // An empty program path means ExifTool is searched for with ExifTool::locate.
    if (environment.exiftool_program.isEmpty())
        environment.exiftool_program = ExifTool::locate();
    return environment;
}

WriteOptions options_of(const WriteExifEnvironment &environment)
{
    WriteOptions options;
    options.exiftool_program = environment.exiftool_program;
    options.raw_timeout_ms = environment.raw_timeout_ms;
    // ExifTool's leftovers are removed only when a lock folder is set, just as execute removes
    // leftover temporaries only then.
    options.remove_exiftool_leftovers = !environment.lock_folder.isEmpty();
    return options;
}

} // namespace

// _request is built from _fields and the resolved _environment, which is sound only while both are
// declared before it.
WriteExifThread::WriteExifThread(const QList<FolderEntry> &folders_dict, const WriteExifFields &fields,
    const WriteExifEnvironment &environment, QObject *parent)
    : WorkerThread(parent)
    , _fields(fields)
    , _environment(resolved(environment))
    , _request(QString(), _fields, options_of(_environment), &_stop_flag)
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
}

WriteExifThread::~WriteExifThread()
{
    // stop and then wait, so the thread has left execute before the members it uses are destroyed.
    stop();
    wait();
}

std::optional<double> WriteExifThread::latitude() const
{
    return _request.position ? std::optional(_request.position->latitude) : std::nullopt;
}

std::optional<double> WriteExifThread::longitude() const
{
    return _request.position ? std::optional(_request.position->longitude) : std::nullopt;
}

bool WriteExifThread::has_fields(const WriteExifFields &fields)
{
    // This is the test execute applies before it walks any folder.
    return !requested_fields(fields).isEmpty();
}

void WriteExifThread::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log(level, message);
}

void WriteExifThread::deliver_progress(int percent)
{
    Q_EMIT progress_updated(percent);
}

void WriteExifThread::_report_lines(const QList<WriteLine> &lines)
{
    for (const WriteLine &line : lines)
        report(line.level, line.message);
}

// The walk keeps only files that some writer takes and ends early once a stop is asked. An
// unreadable root folder throws, and execute's catch logs it as a global error with one failure.
// An unreadable subfolder only becomes a problem line, which execute counts as a failure.
QStringList WriteExifThread::_collect_image_paths() const
{
    FolderWalk::CollectOptions options;
    options.keep = [](const QString &file) { return metadata_writer_of(file) != MetadataWriterKind::None; };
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
    // Kept for execute, which removes them only when a lock folder is set.
    _temporaries = collection.temporaries;
    return collection.files;
}

void WriteExifThread::execute()
{
    // Folders are canonicalised before the lock is asked for. A refusal is logged and the run ends
    // before any file is listed.
    if (!_environment.lock_folder.isEmpty()) {
        QStringList folders;
        for (const FolderEntry &entry : std::as_const(_folders))
            folders << Paths::canonical(entry.path);
        _summary.refusal = _folder_lock.acquire_or_explain(_environment.lock_folder, folders);
        if (_summary.refused()) {
            report(QStringLiteral("ERROR"), _summary.refusal);
            return;
        }
    }
    if (!has_fields(_fields)) {
        _summary.refusal = nothing_to_write_message();
        report(QStringLiteral("ERROR"), _summary.refusal);
        return;
    }
    // Declared in this order so that each outlives what uses it: the pool's tasks hand new
    // versions to the replace queue, whose callbacks tell the result queue.
    ResultQueue queue;
    std::optional<ReplaceQueue> replacing;
    QThreadPool pool;
    // The pool goes first because its tasks may still add to the replace queue, which is drained
    // only afterwards.
    const auto finish_pending = [&] {
        pool.waitForDone();
        if (replacing)
            replacing->wait_until_done();
    };
    try {
        const QStringList files = _collect_image_paths();
        // Only those no live run holds: they were left by one that was killed.
        if (!_environment.lock_folder.isEmpty()) {
            for (const QString &temporary : std::as_const(_temporaries)) {
                if (FileTransfer::remove_abandoned_temporary(temporary))
                    report(QStringLiteral("INFO"), QStringLiteral("删除残留的临时文件: %1").arg(temporary));
            }
        }
        // ExifTool's temporary folders of runs that were killed; a live run's stay.
        const QStringList abandoned = TemporaryFolder::remove_abandoned();
        for (const QString &folder : abandoned)
            report(QStringLiteral("INFO"),
                QStringLiteral("删除残留的临时文件夹: %1").arg(QDir::toNativeSeparators(folder)));
        // _total counts every collected file, including those refused below for absence or size.
        // Listing problems add failures but do not add to _total.
        _total = int(files.size());
        for (const QString &problem : std::as_const(_listing_problems)) {
            report(QStringLiteral("ERROR"), problem);
            ++_summary.failed;
        }
        if (files.isEmpty()) {
            report(QStringLiteral("WARNING"),
                QStringLiteral("没有找到任何可以处理的图像文件\n\n请检查：\n• 您选择的文件夹路径是否正确\n• "
                               "文件夹里是否有.jpg、.jpeg、.png、.webp等格式的图片"));
        } else {
            report(QStringLiteral("WARNING"), QStringLiteral("开始处理 %1 张图片").arg(_total));
            report_progress(0);
            // Between one and four threads: eight ideal threads give four, and two give two.
            pool.setMaxThreadCount(qMax(1, qMin(4, QThread::idealThreadCount())));
            // _replacing and _report_result point at locals of execute. From here on, a rewrite
            // goes to the replace queue, and its outcome reaches the same ResultQueue as direct
            // outcomes.
            replacing.emplace(FileTransfer::FolderFlush::Caller);
            _replacing = &*replacing;
            _report_result = [&queue](const QString &path, WriteOutcome outcome) {
                queue.push({ path, outcome });
            };

            // A stop ends submission. A file that vanished or exceeds max_file_size is counted as
            // failed without a task.
            int submitted = 0;
            for (const QString &path : files) {
                if (_stop_flag.load())
                    break;
                const QString name = base_name(path);
                const QFileInfo info(path);
                if (!info.exists()) {
                    report(QStringLiteral("ERROR"),
                        QStringLiteral("添加文件 %1 到任务队列失败: %2")
                            .arg(name, QStringLiteral("文件不存在")));
                    ++_summary.failed;
                    continue;
                }
                if (info.size() > max_file_size) {
                    report(QStringLiteral("ERROR"),
                        QStringLiteral("文件 %1 太大了(超过500MB)，暂不支持处理").arg(name));
                    ++_summary.failed;
                    continue;
                }
                pool.start(new FileTask(this, path, &queue));
                ++submitted;
            }

            // One result is taken per submitted file, waiting in 100 ms slices so a stop is
            // noticed between them. On a stop, pool.clear drops tasks not yet started and the loop
            // ends; those files are in no count.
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
                    report(QStringLiteral("DEBUG"), QStringLiteral("EXIF写入操作已成功中止"));
                    break;
                }
                // Partly written files count as done and also in _partly_written. Unchanged counts
                // as skipped, and Cancelled goes into no count.
                switch (item->outcome) {
                case WriteOutcome::Written:
                    ++_summary.done;
                    break;
                case WriteOutcome::PartlyWritten:
                    ++_summary.done;
                    ++_partly_written;
                    break;
                case WriteOutcome::Unchanged:
                    ++_summary.skipped;
                    break;
                case WriteOutcome::Failed:
                    ++_summary.failed;
                    break;
                case WriteOutcome::Cancelled:
                    break;
                }
                // The 64-bit product keeps i × 100 from overflowing; 3 of 7 gives 42.
                report_progress(int(qint64(i) * 100 / submitted));
            }
            // Even after a stop, running tasks and pending replacements finish before the locals
            // they use go out of scope.
            finish_pending();
        }
    } catch (const std::exception &e) {
        // Tasks not yet started are dropped, the rest are waited for, and the exception counts as
        // one failure.
        pool.clear();
        finish_pending();
        report(QStringLiteral("ERROR"), QStringLiteral("全局错误: %1").arg(QString::fromLocal8Bit(e.what())));
        ++_summary.failed;
    }
    // The replace queue dies with this function, so the pointer must not outlive it.
    _replacing = nullptr;
}

void WriteExifThread::finish()
{
    _replacing = nullptr;
    if (!_summary.refused()) {
        QString error;
        // Renamed folders are flushed once here, and a flush failure is only a warning.
        if (!_renamed_folders.flush(&error))
            report(QStringLiteral("WARNING"), error);
        report(QStringLiteral("DEBUG"), QString(40, QLatin1Char('=')));
        // done includes partly written files, so "已写入" is done minus _partly_written.
        report(QStringLiteral("INFO"),
            QStringLiteral("属性写入完成了，成功写入了 %1 张，失败了 %2 张，共 %3。已写入 %4 张，部分写入 %5 "
                           "张，未写入 %6 张。")
                .arg(_summary.done)
                .arg(_summary.failed)
                .arg(_total)
                .arg(_summary.done - _partly_written)
                .arg(_partly_written)
                .arg(_summary.skipped));
    }
    Q_EMIT finished_conversion();
    _folder_lock.release();
}

// Any exception becomes a Failed outcome with an ERROR line, so none escapes into the thread pool.
std::optional<WriteOutcome> WriteExifThread::process_image(const QString &path)
{
    try {
        return _process(path);
    } catch (const std::exception &e) {
        return _crashed(path, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return _crashed(path, QStringLiteral("未知错误"));
    }
}

WriteOutcome WriteExifThread::_crashed(const QString &path, const QString &what)
{
    report(QStringLiteral("ERROR"), QStringLiteral("处理文件 %1 时出错: %2").arg(base_name(path), what));
    return WriteOutcome::Failed;
}

std::optional<WriteOutcome> WriteExifThread::_process(const QString &path)
{
    // A stop asked after the task was queued is honoured here: the file is left alone and counts
    // as Cancelled.
    if (_stop_flag.load()) {
        _report_lines(FormatWriter::cancelled(path).lines);
        return WriteOutcome::Cancelled;
    }
    // A file that no writer takes is Unchanged and is counted as skipped.
    const FormatWriter *writer = FormatWriter::of(metadata_writer_of(path));
    if (!writer) {
        report(QStringLiteral("WARNING"), QStringLiteral("不支持的文件格式: %1").arg(lower_extension(path)));
        return WriteOutcome::Unchanged;
    }
    const WriteRequest request(_request, path);
    // A field the format cannot hold is named once per format; the writer leaves alone a file
    // that can take none of the fields.
    const QList<WriteField> missing = writer->missing_fields(request);
    // The format name drops the dot and is upper-cased, so ".jpg" gives "JPG". The set under
    // _named_mutex lets only one of the pool's threads warn for each format.
    if (!missing.isEmpty()) {
        const QString format = lower_extension(path).mid(1).toUpper();
        bool first = false;
        {
            QMutexLocker lock(&_named_mutex);
            first = !_named_formats.contains(format);
            _named_formats.insert(format);
        }
        if (first) {
            QStringList names;
            for (const WriteField field : missing)
                names << field_name(field);
            report(QStringLiteral("WARNING"),
                QStringLiteral("%1 文件不支持写入：%2").arg(format, names.join(QStringLiteral("、"))));
        }
    }
    // The writer's lines are reported before any replacement is put in place.
    WriteResult result = writer->write(request);
    _report_lines(result.lines);
    // Without a replacement, the outcome is final. With one, the outcome is decided once the new
    // version is in place.
    if (!result.replacement)
        return result.outcome;
    return _put_in_place(path, std::move(result));
}

// placed turns the replacement's outcome into the file's final one, keeping the outcome and line
// the writer promised. It also records the folder of a successful rename for finish's single
// flush.
std::optional<WriteOutcome> WriteExifThread::_put_in_place(const QString &path, WriteResult result)
{
    // One flush per folder at the end rather than one per file: a rename not yet on disk
    // leaves the old version whole, never a damaged one.
    const auto placed = [this, path, promised = result.outcome, line = result.placed_line](
                            const FileTransfer::Outcome &outcome) {
        const WriteResult after = FormatWriter::replaced(path, promised, line, outcome);
        if (outcome.ok()) {
            QMutexLocker lock(&_sync_mutex);
            _renamed_folders.add(QFileInfo(path).absolutePath());
        }
        _report_lines(after.lines);
        return after.outcome;
    };
    // With no replace queue, as outside execute's pool, the rename happens here and its outcome is
    // returned at once.
    if (!_replacing)
        return placed(
            FileTransfer::finish_replace(std::move(*result.replacement), FileTransfer::FolderFlush::Caller));
    // Otherwise, the callback guards against exceptions and reports through _report_result.
    // Nothing is returned, so the task pushes no second result.
    _replacing->add(
        std::move(*result.replacement), [this, path, placed](const FileTransfer::Outcome &outcome) {
            WriteOutcome after = WriteOutcome::Failed;
            try {
                after = placed(outcome);
            } catch (const std::exception &e) {
                after = _crashed(path, QString::fromLocal8Bit(e.what()));
            } catch (...) {
                after = _crashed(path, QStringLiteral("未知错误"));
            }
            _report_result(path, after);
        });
    return std::nullopt;
}
