#include "core/arrange/SmartArrangeThread.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTime>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeNaming.h"
#include "core/arrange/LocationNaming.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/config_manager.h"
#include "core/fs/FileCompare.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"
#include "core/media/FileTypes.h"
#include "core/media/MediaMetadataReader.h"
#include "core/media/WallTime.h"

namespace {

using Paths::canonical;
using Paths::is_at_or_below;
using Paths::same_path;

using FolderWalk::list_folder;
using FolderWalk::Listing;

// The map's DateTime ("yyyy-MM-dd HH:mm:ss") read back field by field as a wall-clock time,
// so that a time the computer's zone skips (a daylight-saving gap) keeps its fields.
std::optional<QDateTime> read_back_time(const QString &text)
{
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    if (text.size() != qsizetype(sizeof(pattern) - 1))
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (pattern[i] == 'd' ? (c < u'0' || c > u'9') : c != char16_t(pattern[i]))
            return std::nullopt;
    }
    auto number = [&text](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + (text.at(i).unicode() - u'0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime clock(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    return wall_time(date, clock);
}

QString parent_of(const QString &folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? folder.left(slash) : QString();
}

// Makes `folder` with its missing parents. `known` holds the folders made or found earlier in
// the phase (many files share one): below the nearest of them each new folder costs a single
// call, where a general mkpath first fails on every missing parent in turn.
bool make_folder(const QString &folder, QSet<QString> &known, QString *why, QStringList *made_list = nullptr)
{
    if (known.contains(folder))
        return true;
    QString existing = folder;
    QStringList missing;
    while (!existing.isEmpty() && !known.contains(existing)) {
        missing.prepend(existing.mid(existing.lastIndexOf(QLatin1Char('/')) + 1));
        existing = parent_of(existing);
    }
    bool made = !existing.isEmpty();
    QString path = existing;
    for (const QString &name : std::as_const(missing)) {
        if (!made)
            break;
        path += QLatin1Char('/') + name;
        if (QDir().mkdir(path)) {
            if (made_list)
                made_list->append(path);
        } else {
            made = QFileInfo(path).isDir();
        }
    }
    if (!made) {
        QStringList absent;
        for (QString step = folder; !step.isEmpty() && !QFileInfo::exists(step); step = parent_of(step))
            absent.prepend(step);
        errno = 0;
        if (QDir().mkpath(folder)) {
            if (made_list)
                *made_list += absent;
        } else {
            // mkpath leaves the reason of its last step in errno.
            const int code = errno ? errno : EACCES;
            *why = QStringLiteral("无法创建文件夹 '%1': %2")
                       .arg(folder, QString::fromLocal8Bit(std::strerror(code)));
            return false;
        }
    }
    for (QString step = folder; !step.isEmpty() && step != existing; step = parent_of(step))
        known.insert(step);
    return true;
}

// "{base}_{n}{ext}" for a whole number n of 1 or more, or nothing.
std::optional<int> counter_of(const QString &name, const QString &base, const QString &ext)
{
    const qsizetype head = base.size() + 1;
    if (name.size() <= head + ext.size() || !name.startsWith(base) || name.at(base.size()) != QLatin1Char('_')
        || !name.endsWith(ext))
        return std::nullopt;
    const QStringView digits = QStringView(name).mid(head, name.size() - head - ext.size());
    if (digits.isEmpty() || digits.size() > 9 || digits.front() == QLatin1Char('0'))
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// A digest of the first bytes of a file; files of one size rarely share it unless equal.
QByteArray head_digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unreadable");
    return QCryptographicHash::hash(file.read(64 * 1024), QCryptographicHash::Sha1);
}

std::runtime_error listing_error(const QString &folder)
{
    const int code = QFileInfo::exists(folder) ? ENOTDIR : ENOENT;
    return std::runtime_error(
        QStringLiteral("%1: '%2'").arg(QString::fromLocal8Bit(std::strerror(code)), folder).toStdString());
}

// A folder of the target tree that is a link (say "2024" pointing elsewhere) would carry
// files out of the folders the user chose; such a target is refused.
bool leads_through_link(const QString &root, const QString &folder, QString *link)
{
    const QString base = QDir::cleanPath(root);
    const QString relative = QDir(base).relativeFilePath(QDir::cleanPath(folder));
    if (relative == QLatin1String("."))
        return false;
    QString current = base;
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QFileInfo info(current);
        if (info.isSymLink()) {
            *link = current;
            return true;
        }
        if (!info.exists())
            break;
    }
    return false;
}

// Runs its action when the scope ends, however it ends.
struct AtEnd {
    std::function<void()> action;
    ~AtEnd() { action(); }
};

QString what(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

SmartArrangeThread::SmartArrangeThread(QObject *parent, QList<FolderEntry> folders,
    std::optional<QList<Level>> classification_structure, std::optional<QList<NamePart>> file_name_structure,
    std::optional<QString> destination_root, QString separator, TimeSource time_derive)
    : WorkerThread(parent)
    , m_folders(std::move(folders))
    , m_levels(std::move(classification_structure))
    , m_name_parts(std::move(file_name_structure))
    , m_destination(std::move(destination_root))
    , m_separator(std::move(separator))
    , m_time_derive(time_derive)
{
    if (m_destination && m_destination->isEmpty())
        m_destination.reset();
}

void SmartArrangeThread::set_environment(ArrangeEnvironment environment)
{
    m_environment = std::move(environment);
    if (m_environment.store && m_lock_folder.isEmpty())
        m_lock_folder = FolderLock::default_folder();
    if (m_environment.store && m_journal_folder.isEmpty()) {
        m_journal_folder = ArrangeJournal::folder();
        m_legacy_journal_folder = ArrangeJournal::legacy_folder_for(m_environment.store->config_path());
    }
}

SmartArrangeThread::~SmartArrangeThread()
{
    stop_quietly_and_wait();
}

void SmartArrangeThread::stop_quietly_and_wait()
{
    _stop_flag.store(true);
    wait();
}

void SmartArrangeThread::stop()
{
    WorkerThread::stop();
    log(QStringLiteral("INFO"), QStringLiteral("正在停止智能整理操作..."));
}

void SmartArrangeThread::log(const QString &level, const QString &message)
{
    report(level, message);
}

void SmartArrangeThread::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log_signal(level, log_line(level, message));
}

void SmartArrangeThread::set_geographic_data_paths(const QString &province_path, const QString &city_path)
{
    m_province_path = province_path;
    m_city_path = city_path;
}

bool SmartArrangeThread::_has_levels() const
{
    return m_levels && !m_levels->isEmpty();
}

bool SmartArrangeThread::_has_name_parts() const
{
    return m_name_parts && !m_name_parts->isEmpty();
}

void SmartArrangeThread::execute()
{
    _run();
}

void SmartArrangeThread::finish()
{
    m_failed += _summary.failed; // what escaped the run, caught by the base
    if (m_journal) {
        ArrangeJournal::Counts counts;
        (m_destination ? counts.copied : counts.moved) = m_success;
        counts.skipped = m_skipped;
        counts.failed = m_failed;
        m_journal->end(is_stopping(), counts);
        m_journal.reset();
    }
    // The reader's ExifTool process belongs to this thread: it ends here, with the run.
    m_reader.reset();
    m_lock.reset();
    m_stopped = is_stopping() && m_refusal.isEmpty();
    _summary = { m_success, m_skipped, m_failed, m_stopped, m_refusal };
}

bool SmartArrangeThread::_uses_regions() const
{
    if (m_levels && (m_levels->contains(Level::Province) || m_levels->contains(Level::City)))
        return true;
    if (m_name_parts) {
        for (const NamePart &part : *m_name_parts) {
            if (part.tag == Tag::Location)
                return true;
        }
    }
    return false;
}

bool SmartArrangeThread::_lock_folders()
{
    QStringList folders;
    for (const FolderEntry &entry : std::as_const(m_folders))
        folders << canonical(entry.path);
    if (m_destination)
        folders << canonical(*m_destination);
    if (m_lock_folder.isEmpty()) {
        m_refusal = QStringLiteral("无法锁定要整理的文件夹：没有配置存储");
        log(QStringLiteral("ERROR"), m_refusal);
        return false;
    }
    m_lock = std::make_unique<FolderLock>();
    QString problem;
    switch (m_lock->acquire(m_lock_folder, folders, &problem)) {
    case FolderLock::Outcome::Taken:
        return true;
    case FolderLock::Outcome::Busy:
        m_refusal = QStringLiteral("另一个整理任务正在处理文件夹 %1，请等它结束后再开始。")
                        .arg(QDir::toNativeSeparators(problem));
        break;
    case FolderLock::Outcome::Failed:
        m_refusal = QStringLiteral("无法锁定要整理的文件夹：%1").arg(problem);
        break;
    }
    m_lock.reset();
    log(QStringLiteral("ERROR"), m_refusal);
    return false;
}

void SmartArrangeThread::_run()
{
    // A second run over the same folders would take every file twice; a plan only reads.
    const LogSink sink = [this](const QString &level, const QString &message) { log(level, message); };
    if (!m_plan_only && !m_journal_folder.isEmpty() && !m_lock_folder.isEmpty()) {
        QStringList journals = ArrangeJournal::list(m_journal_folder);
        if (!m_legacy_journal_folder.isEmpty())
            journals += ArrangeJournal::list(m_legacy_journal_folder);
        ArrangeRecovery::recover_interrupted(journals, m_lock_folder, sink);
    }
    if (!m_plan_only && !_lock_folders())
        return;
    if (!m_plan_only)
        _begin_journal();

    m_location = std::make_unique<LocationNaming>(
        sink, AddressService { m_environment.amap_key, m_environment.amap_host, m_environment.store });
    // Only the province and city levels and the location tag consult the polygons; loading
    // them takes longer than arranging thousands of photos without them.
    if (_uses_regions()) {
        if (m_province_path.isEmpty())
            m_location->load_geographic_data();
        else
            m_location->load_geographic_data(m_province_path, m_city_path);
    }
    m_reader = std::make_unique<MediaMetadataReader>(m_time_derive, sink);
    // One ExifTool for every RAW and video file of the run, rather than one per file.
    m_reader->set_exiftool_session(true);

    NamingChoices choices;
    if (m_levels)
        choices.classification_structure = *m_levels;
    if (m_name_parts)
        choices.file_name_structure = *m_name_parts;
    choices.separator = m_separator;
    choices.destination_root = m_destination.value_or(QString());
    m_naming = std::make_unique<ArrangeNaming>(
        choices, *m_location, [](const QString &path) { return get_file_type(path); }, m_environment.store);

    total_files = calculate_total_files();
    log(QStringLiteral("DEBUG"), QStringLiteral("总文件数: %1").arg(total_files));
    processed_files = 0;
    m_visited.clear();
    m_next_counter.clear();
    m_folder_sizes.clear();
    m_success = 0;
    m_skipped = 0;

    for (const FolderEntry &entry : std::as_const(m_folders)) {
        if (is_stopping()) {
            log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了整理文件的操作"));
            break;
        }
        if (m_destination) {
            const QString dest = canonical(*m_destination);
            const QString folder = canonical(entry.path);
            if (is_at_or_below(dest, folder) && !same_path(dest, folder)) {
                log(QStringLiteral("ERROR"),
                    QStringLiteral("目标文件夹不能是要整理的文件夹的子文件夹，这样会导致重复处理！"));
                ++m_failed; // the entries from here on are left out
                break;
            }
        }
        try {
            if (!_has_levels() && !_has_name_parts())
                organize_without_classification(entry);
            else
                process_folder_with_classification(entry);
        } catch (const std::exception &e) {
            log(QStringLiteral("ERROR"),
                QStringLiteral("处理文件夹 %1 时出错了: %2").arg(entry.path, what(e)));
            ++m_failed;
        }
    }

    if (is_stopping()) {
        log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了整理文件的操作"));
        return;
    }

    if (!m_plan_only) {
        try {
            process_renaming();
        } catch (const std::exception &e) {
            log(QStringLiteral("ERROR"), QStringLiteral("给文件重命名时出错了: %1").arg(what(e)));
            ++m_failed;
        }
        if (!m_destination) {
            try {
                delete_empty_folders();
            } catch (const std::exception &e) {
                log(QStringLiteral("WARNING"), QStringLiteral("删除空文件夹时出错了: %1").arg(what(e)));
            }
        }
    }
    log(QStringLiteral("DEBUG"), QString(40, QLatin1Char('=')));
    log(QStringLiteral("DEBUG"),
        QStringLiteral("文件整理完成了，成功处理了 %1 个文件，失败了 %2 个文件")
            .arg(m_success)
            .arg(m_failed));
    if (m_skipped > 0)
        log(QStringLiteral("INFO"),
            QStringLiteral("目标位置已有相同的文件，跳过了 %1 个文件").arg(m_skipped));
    // A stopped run left files untouched: its bar stays where it stood.
    if (!is_stopping())
        Q_EMIT progress_signal(100);
}

int SmartArrangeThread::calculate_total_files()
{
    int total = 0;
    for (const FolderEntry &entry : std::as_const(m_folders)) {
        if (entry.include_sub) {
            QStringList pending { entry.path };
            while (!pending.isEmpty()) {
                const Listing listing = list_folder(pending.takeFirst());
                total += int(listing.files.size());
                pending += listing.folders;
            }
        } else {
            const Listing listing = list_folder(entry.path);
            if (!listing.ok)
                throw listing_error(entry.path);
            for (const QString &file : listing.files)
                total += QFileInfo(file).isFile() ? 1 : 0;
        }
    }
    return total;
}

void SmartArrangeThread::_note_listing_problems(const QString &folder, int error)
{
    // A folder deeper than the system's path limit holds files the run cannot reach; other
    // folders that cannot be listed are passed over as before.
    if (error == ENAMETOOLONG) {
        log(QStringLiteral("ERROR"), QStringLiteral("路径太长，无法访问文件夹: %1").arg(folder));
        ++m_failed;
    }
}

void SmartArrangeThread::_leave_links(const QStringList &links)
{
    // Moving a link would break it where it points relatively; copying it would copy a file
    // from outside the chosen folders.
    for (const QString &link : links)
        log(QStringLiteral("WARNING"), QStringLiteral("符号链接保持原位: %1").arg(link));
}

void SmartArrangeThread::_remove_stale_temporaries(const QStringList &temporaries)
{
    // Only those no live run holds: they were left by a run that was killed.
    if (m_plan_only)
        return;
    for (const QString &temporary : temporaries) {
        if (FileTransfer::remove_abandoned_temporary(temporary))
            log(QStringLiteral("WARNING"),
                QStringLiteral("已删除中断的整理留下的临时文件: %1").arg(temporary));
    }
}

void SmartArrangeThread::_look_at_destination_folder(const QString &folder)
{
    // One listing per destination folder: the temporary files a killed run left there, and the
    // sizes of what it holds, to compare copies against.
    const Listing listing = list_folder(folder);
    _remove_stale_temporaries(listing.temporaries);
    QMultiHash<qint64, KnownFile> sizes;
    for (const QString &file : listing.files) {
        const QFileInfo info(file);
        if (info.isFile())
            sizes.insert(info.size(), { info.fileName(), {} });
    }
    m_folder_sizes.insert(folder, sizes);
}

void SmartArrangeThread::_emit_collection_progress()
{
    ++processed_files;
    if (total_files > 0)
        Q_EMIT progress_signal(int(double(processed_files) / total_files * 80));
}

void SmartArrangeThread::process_folder_with_classification(const FolderEntry &entry)
{
    const QString root = m_destination ? *m_destination : entry.path;
    if (entry.include_sub) {
        // Top-down: a folder's own files, then each subfolder in listing order.
        QList<QString> stack { entry.path };
        while (!stack.isEmpty()) {
            const QString folder = stack.takeLast();
            const Listing listing = list_folder(folder);
            _note_listing_problems(folder, listing.error);
            _remove_stale_temporaries(listing.temporaries);
            _leave_links(listing.links);
            for (const QString &file : listing.files) {
                if (is_stopping()) {
                    log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了当前文件夹的处理"));
                    return;
                }
                _visit_file(file, root);
            }
            for (auto it = listing.folders.crbegin(); it != listing.folders.crend(); ++it)
                stack.append(*it);
        }
    } else {
        const Listing listing = list_folder(entry.path);
        _note_listing_problems(entry.path, listing.error);
        _remove_stale_temporaries(listing.temporaries);
        _leave_links(listing.links);
        for (const QString &file : listing.files) {
            if (is_stopping()) {
                log(QStringLiteral("WARNING"), QStringLiteral("文件夹处理被用户中断"));
                return;
            }
            if (!QFileInfo(file).isFile())
                continue; // only regular files directly in the folder
            _visit_file(file, root);
        }
    }
}

void SmartArrangeThread::_visit_file(const QString &path, const QString &root)
{
    // The first entry that reaches a file plans it; a nested entry leaves it to that plan.
    if (_first_visit(path))
        process_single_file(path, root);
    _emit_collection_progress();
}

bool SmartArrangeThread::_first_visit(const QString &path)
{
    const QString key = QDir::cleanPath(path);
    if (m_visited.contains(key))
        return false;
    m_visited.insert(key);
    return true;
}

void SmartArrangeThread::_flush(FileTransfer::FolderSync &renamed)
{
    _sync_journal();
    QString error;
    if (!renamed.flush(&error)) {
        // The files are under their new names, but the system could not say they will stay so.
        log(QStringLiteral("ERROR"), QStringLiteral("无法把文件夹的改动写入磁盘: %1").arg(error));
        ++m_failed;
    }
}

void SmartArrangeThread::_begin_journal()
{
    m_journal_path.clear();
    if (m_journal_folder.isEmpty())
        return;
    QJsonObject settings;
    QJsonArray levels, parts;
    if (m_levels) {
        for (const Level level : std::as_const(*m_levels))
            levels.append(Vocabulary::text(level));
    }
    if (m_name_parts) {
        for (const NamePart &part : std::as_const(*m_name_parts))
            parts.append(part.tag == Tag::Custom
                    ? QStringLiteral("自定义=") + part.content.value_or(QString())
                    : Vocabulary::text(part.tag));
    }
    settings.insert(QStringLiteral("levels"), levels);
    settings.insert(QStringLiteral("tags"), parts);
    settings.insert(QStringLiteral("separator"), m_separator);
    settings.insert(QStringLiteral("time_source"), Vocabulary::text(m_time_derive));
    QStringList folders;
    for (const FolderEntry &entry : std::as_const(m_folders))
        folders << entry.path;
    QString why;
    m_journal = ArrangeJournal::Writer::begin(m_journal_folder, m_destination.has_value(), folders,
        m_destination.value_or(QString()), settings, &why);
    if (m_journal)
        m_journal_path = m_journal->path();
    else
        log(QStringLiteral("WARNING"), QStringLiteral("这次整理将无法撤销: %1").arg(why));
}

FileTransfer::Outcome SmartArrangeThread::_transfer(const QString &source, const QString &planned,
    const FileTransfer::Candidate &candidates, FileTransfer::FolderSync *renamed)
{
    const bool copy = m_destination.has_value();
    qint64 id = 0;
    if (m_journal) {
        // The name the transfer will take, free now: the proof, should the completion be lost,
        // that the file found there later is the run's own.
        QString free_name;
        for (int attempt = 0; attempt < 1000 && free_name.isEmpty(); ++attempt) {
            const QString candidate = candidates(attempt);
            if (candidate.isEmpty())
                break;
            if (!FileTransfer::name_taken(candidate))
                free_name = candidate;
        }
        id = m_journal->intent(copy, source, planned, free_name);
    }
    const FileTransfer::Outcome outcome
        = copy ? FileTransfer::copy(source, candidates) : FileTransfer::move(source, candidates, renamed);
    if (m_journal) {
        if (outcome.ok())
            m_journal->done(id, outcome.final_path);
        else
            m_journal->failed(id);
    }
    return outcome;
}

void SmartArrangeThread::_sync_journal()
{
    if (!m_journal)
        return;
    const bool was_healthy = m_journal->healthy();
    m_journal->sync();
    if (was_healthy && !m_journal->healthy())
        log(QStringLiteral("WARNING"), QStringLiteral("这次整理将无法完整撤销: %1").arg(m_journal->error()));
}

void SmartArrangeThread::_fail_file(const QString &path, const QString &error)
{
    log(QStringLiteral("ERROR"), QStringLiteral("处理文件 %1 时出错: %2").arg(path, error));
    ++m_failed;
}

void SmartArrangeThread::process_single_file(const QString &path, const QString &root)
{
    try {
        // Only regular files are read or moved; FIFOs, sockets and devices stay put.
        if (!FileTransfer::is_regular_file(path)) {
#ifndef Q_OS_WIN
            if (QFile::encodeName(path).size() >= PATH_MAX)
                throw std::runtime_error(QStringLiteral("路径太长").toStdString());
#endif
            throw std::runtime_error(QStringLiteral("不是普通文件").toStdString());
        }

        QString error;
        const std::optional<MediaMetadata> metadata = m_reader->get_exif_data(path, &error);
        if (!metadata)
            throw std::runtime_error(error.toStdString());

        std::optional<QDateTime> time;
        if (metadata->DateTime)
            time = read_back_time(*metadata->DateTime);

        const QFileInfo info(path);
        const QString target_folder = m_naming->build_target_path(path, *metadata, time, root);
        const QString extension = file_extension(path);
        const QString base = m_naming->plan_file_name(path, time, file_base_name(path), *metadata);
        // A name made of empty parts alone: the file still gets a name of its own, a counter.
        const bool numbered = base.isEmpty();
        const QString new_name = (numbered ? QStringLiteral("_1") : base) + extension;

        if (numbered) {
            // "_N" with this extension already in the target folder is such a name.
            if (!counter_of(info.fileName(), QString(), extension)
                || !same_path(target_folder, info.absolutePath()))
                files_to_rename.append({ path, QDir(target_folder).filePath(new_name), root, true });
        } else if (new_name != info.fileName() || !same_path(target_folder, info.absolutePath())) {
            files_to_rename.append({ path, QDir(target_folder).filePath(new_name), root, false });
        }
    } catch (const std::exception &e) {
        _fail_file(path, what(e));
    }
}

bool SmartArrangeThread::_inside_target_tree(const PlanEntry &entry, const QString &name, QString *why) const
{
    // The one check before every transfer: the file stays inside the tree of its run, under
    // a name of its own.
    const QString folder = QFileInfo(entry.new_path).absolutePath();
    const bool name_ok = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'))
#ifdef Q_OS_WIN
        && !name.contains(QLatin1Char('\\'))
#endif
        ;
    if (name_ok && is_at_or_below(folder, entry.root))
        return true;
    *why = QStringLiteral("目标 %1 不在整理的文件夹 %2 之内").arg(entry.new_path, entry.root);
    return false;
}

FileTransfer::Candidate SmartArrangeThread::_candidates(
    const QString &folder, const QString &base, const QString &ext, bool numbered) const
{
    const int start = m_next_counter.value(folder + QLatin1Char('/') + base + QChar(0) + ext, 1);
    const QString prefix = folder + QLatin1Char('/') + base;
    // The plain name first, then counters from the first one this run has not seen taken.
    return [prefix, ext, start, numbered](int attempt) {
        if (numbered)
            return prefix + QLatin1Char('_') + QString::number(start + attempt) + ext;
        if (attempt == 0)
            return prefix + ext;
        return prefix + QLatin1Char('_') + QString::number(start + attempt - 1) + ext;
    };
}

void SmartArrangeThread::_remember_counter(
    const QString &folder, const QString &base, const QString &ext, const QString &final_path)
{
    if (const std::optional<int> used = counter_of(QFileInfo(final_path).fileName(), base, ext))
        m_next_counter.insert(folder + QLatin1Char('/') + base + QChar(0) + ext, *used + 1);
}

std::optional<QString> SmartArrangeThread::_identical_copy(
    const QString &source, const QString &folder, const QString &base, const QString &ext, bool numbered)
{
    auto found = m_folder_sizes.find(folder);
    if (found == m_folder_sizes.end()) {
        _look_at_destination_folder(folder);
        found = m_folder_sizes.find(folder);
    }
    const qint64 size = QFileInfo(source).size();
    QByteArray source_digest;
    for (auto it = found->find(size); it != found->end() && it.key() == size; ++it) {
        const QString &name = it->name;
        const bool planned_name = (!numbered && name == base + ext) || counter_of(name, base, ext);
        if (!planned_name)
            continue;
        const QString existing = QDir(folder).filePath(name);
        if (source_digest.isEmpty())
            source_digest = head_digest(source);
        if (it->head_digest.isEmpty())
            it->head_digest = head_digest(existing);
        if (it->head_digest == source_digest && fs::same_content(source, existing))
            return existing;
    }
    return std::nullopt;
}

void SmartArrangeThread::_note_copy(const QString &final_path)
{
    const QFileInfo info(final_path);
    const auto found = m_folder_sizes.find(info.absolutePath());
    if (found != m_folder_sizes.end())
        found->insert(info.size(), { info.fileName(), {} });
}

void SmartArrangeThread::process_renaming()
{
    const int planned = int(files_to_rename.size());
    int done = 0;
    QSet<QString> made_folders;
    // Target folders that could not be made, with the reason: their files fail, the others go on.
    QHash<QString, QString> unmade_folders;
    FileTransfer::FolderSync renamed;
    // The renames of the phase reach the disk together, however the phase ends.
    const AtEnd flush_at_end { [&] { _flush(renamed); } };
    auto advance = [&]() {
        ++done;
        Q_EMIT progress_signal(qMin(99, 80 + int(double(done) / planned * 20)));
    };
    for (const PlanEntry &entry : std::as_const(files_to_rename)) {
        if (is_stopping()) {
            log(QStringLiteral("WARNING"), QStringLiteral("文件重命名操作被用户中断"));
            return;
        }
        const QFileInfo target(entry.new_path);
        const QString target_folder = target.absolutePath();
        const QString name = target.fileName();
        const QString ext = entry.numbered ? file_extension(name) : file_extension(name);
        const QString base = entry.numbered ? QString() : file_base_name(name);

        QString why;
        if (!_inside_target_tree(entry, name, &why)) {
            _fail_file(entry.old_path, why);
            continue;
        }
        if (const auto unmade = unmade_folders.constFind(target_folder);
            unmade != unmade_folders.constEnd()) {
            _fail_file(entry.old_path, *unmade);
            continue;
        }
        // Many files share a target folder: it is checked and made (or found) once.
        if (!made_folders.contains(target_folder)) {
            QString link;
            if (leads_through_link(entry.root, target_folder, &link)) {
                _fail_file(entry.old_path, QStringLiteral("目标文件夹 %1 是一个链接").arg(link));
                continue;
            }
            QStringList made;
            const bool folder_ready = make_folder(target_folder, made_folders, &why, &made);
            if (m_journal) {
                for (const QString &folder : std::as_const(made))
                    m_journal->folder_made(folder);
            }
            if (!folder_ready) {
                unmade_folders.insert(target_folder, why);
                _fail_file(entry.old_path, why);
                continue;
            }
            if (m_destination && !m_plan_only && !m_folder_sizes.contains(target_folder))
                _look_at_destination_folder(target_folder);
        }

        const QFileInfo source(entry.old_path);
        if (m_destination) {
            // A rerun after an interrupted copy: what is there already is not copied again.
            if (const std::optional<QString> existing
                = _identical_copy(entry.old_path, target_folder, base, ext, entry.numbered)) {
                log(QStringLiteral("INFO"),
                    QStringLiteral("目标位置已有相同的文件，跳过: %1 -> %2").arg(entry.old_path, *existing));
                ++m_skipped;
                advance();
                continue;
            }
        }
        const bool same_folder = same_path(source.absolutePath(), target_folder);
        const FileTransfer::Candidate candidates = _candidates(target_folder, base, ext, entry.numbered);
        FileTransfer::Outcome outcome = _transfer(entry.old_path, entry.new_path, candidates, &renamed);
        if (!outcome.ok()) {
            _fail_file(entry.old_path, outcome.error);
            made_folders.remove(target_folder); // made again for the next file, should it be gone
            continue;
        }
        _remember_counter(target_folder, base, ext, outcome.final_path);
        if (m_destination) {
            _note_copy(outcome.final_path);
            log(QStringLiteral("INFO"),
                QStringLiteral("复制文件: %1 -> %2").arg(entry.old_path, outcome.final_path));
        } else if (same_folder) {
            log(QStringLiteral("DEBUG"),
                QStringLiteral("重命名文件: %1 -> %2")
                    .arg(source.fileName(), QFileInfo(outcome.final_path).fileName()));
        } else {
            log(QStringLiteral("INFO"),
                QStringLiteral("移动文件: %1 -> %2").arg(entry.old_path, outcome.final_path));
        }
        ++m_success;
        advance();
    }
}

void SmartArrangeThread::organize_without_classification(const FolderEntry &entry)
{
    log(QStringLiteral("DEBUG"), QStringLiteral("开始处理文件夹: %1").arg(entry.path));
    const QString top = m_destination ? *m_destination : entry.path;
    int count = 0;
    if (m_destination && !m_plan_only) {
        QSet<QString> known;
        QString why;
        QStringList made;
        make_folder(top, known, &why, &made); // a failure shows in each file's transfer
        if (m_journal) {
            for (const QString &folder : std::as_const(made))
                m_journal->folder_made(folder);
        }
    }
    FileTransfer::FolderSync renamed;
    const AtEnd flush_at_end { [&] { _flush(renamed); } }; // when this folder is done, however it ends

    QList<QString> stack { entry.path };
    while (!stack.isEmpty()) {
        if (is_stopping()) {
            log(QStringLiteral("WARNING"), QStringLiteral("文件提取操作被用户中断"));
            break;
        }
        const QString folder = stack.takeLast();
        const Listing listing = list_folder(folder);
        _note_listing_problems(folder, listing.error);
        _remove_stale_temporaries(listing.temporaries);
        _leave_links(listing.links);
        for (const QString &source : listing.files) {
            if (is_stopping()) {
                log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了文件提取操作"));
                break;
            }
            const QString name = QFileInfo(source).fileName();
            const QString target = QDir(top).filePath(name);
            if (same_path(target, source) || m_visited.contains(QDir::cleanPath(source)))
                continue; // at the top already, or transferred by an entry this folder is nested in
            const PlanEntry planned { source, target, top, false };
            if (m_plan_only) {
                m_visited.insert(QDir::cleanPath(source));
                files_to_rename.append(planned);
                continue;
            }
            const QString base = file_base_name(name);
            const QString ext = file_extension(name);
            FileTransfer::Outcome outcome;
            QString why;
            if (!FileTransfer::is_regular_file(source)) {
                outcome.error = QStringLiteral("不是普通文件");
            } else if (!_inside_target_tree(planned, name, &why)) {
                outcome.error = why;
            } else if (const std::optional<QString> existing
                = m_destination ? _identical_copy(source, top, base, ext, false) : std::nullopt) {
                log(QStringLiteral("INFO"),
                    QStringLiteral("目标位置已有相同的文件，跳过: %1 -> %2").arg(source, *existing));
                m_visited.insert(QDir::cleanPath(source));
                ++m_skipped;
                _emit_collection_progress();
                continue;
            } else {
                const FileTransfer::Candidate candidates = _candidates(top, base, ext, false);
                outcome = _transfer(source, target, candidates, &renamed);
            }
            if (!outcome.ok()) {
                _fail_file(source, outcome.error);
                continue;
            }
            _remember_counter(top, base, ext, outcome.final_path);
            if (m_destination)
                _note_copy(outcome.final_path);
            m_visited.insert(QDir::cleanPath(source));
            m_visited.insert(QDir::cleanPath(outcome.final_path));
            log(QStringLiteral("INFO"),
                QStringLiteral("%1文件: %2 -> %3")
                    .arg(m_destination ? QStringLiteral("复制") : QStringLiteral("移动"), source,
                        outcome.final_path));
            ++count;
            ++m_success;
            _emit_collection_progress();
        }
        for (auto it = listing.folders.crbegin(); it != listing.folders.crend(); ++it)
            stack.append(*it);
    }
    log(QStringLiteral("INFO"),
        QStringLiteral("处理完成，共%1 %2 个文件")
            .arg(m_destination ? QStringLiteral("复制") : QStringLiteral("移动"))
            .arg(count));
}

void SmartArrangeThread::delete_empty_folders()
{
    m_source_folders.clear();
    for (const FolderEntry &entry : std::as_const(m_folders))
        m_source_folders << canonical(entry.path);
    m_protected_roots = _protected_roots();
    m_settled_folders.clear();
    m_walked_folders.clear();

    QStringList candidates;
    QSet<QString> seen;
    auto add = [&](const QString &folder) {
        if (!seen.contains(folder)) {
            seen.insert(folder);
            candidates << folder;
        }
    };
    for (int i = 0; i < m_folders.size(); ++i) {
        add(m_source_folders[i]);
        if (!m_folders[i].include_sub)
            continue;
        // Below a canonical folder, the real folders a listing yields are canonical already.
        QStringList pending { m_source_folders[i] };
        while (!pending.isEmpty()) {
            const QString folder = pending.takeFirst();
            const Listing listing = list_folder(folder);
            for (const QString &sub : listing.folders) {
                add(sub);
                pending << sub;
            }
            if (listing.ok)
                m_walked_folders.insert(folder,
                    { listing.folders,
                        !listing.files.isEmpty() || !listing.links.isEmpty()
                            || !listing.temporaries.isEmpty() });
        }
    }

    int removed = 0;
    for (const QString &candidate : std::as_const(candidates)) {
        if (is_stopping()) {
            log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了空文件夹删除操作"));
            break;
        }
        if (m_settled_folders.contains(candidate))
            continue;
        const QFileInfo info(candidate);
        if (!info.exists() || !info.isDir())
            continue;
        try {
            removed += _recursive_delete_empty_folders(candidate);
        } catch (const std::exception &e) {
            log(QStringLiteral("ERROR"), QStringLiteral("删除文件夹 %1 时出错: %2").arg(candidate, what(e)));
        }
    }
    m_protected_roots.clear();
    m_settled_folders.clear();
    m_walked_folders.clear();
    log(QStringLiteral("WARNING"), QStringLiteral("已为您删除了 %1 个空文件夹").arg(removed));
}

int SmartArrangeThread::_recursive_delete_empty_folders(const QString &folder)
{
    bool gone = false;
    return _remove_empty_folders_below(folder, &gone);
}

int SmartArrangeThread::_remove_empty_folders_below(const QString &folder, bool *gone)
{
    // Every folder below a registered one is a candidate of its own, and is visited again
    // after its parent's visit: a folder whose whole visit left it standing without a single
    // log line would answer the same again, so it is not walked twice.
    if (m_settled_folders.contains(folder))
        return 0;

    int removed = 0;
    const int problems_before = m_folder_problems;
    // The walk that found the candidates listed this very folder a moment ago; nothing but
    // this removal has changed the tree since. A folder it could not list is looked at anew.
    WalkedFolder walked;
    if (const auto found = m_walked_folders.constFind(folder); found != m_walked_folders.constEnd()) {
        if (_is_protected_canonical(folder))
            return 0;
        walked = *found;
        m_walked_folders.remove(folder);
    } else {
        const QFileInfo info(folder);
        if (!info.exists() || !info.isDir() || info.isSymLink())
            return 0;
        if (_is_protected_canonical(folder))
            return 0;
        const QDir dir(folder);
        if (!dir.isReadable()) {
            ++m_folder_problems;
            log(QStringLiteral("WARNING"), QStringLiteral("权限不足，无法访问文件夹: %1").arg(folder));
            return removed;
        }
        const Listing listing = list_folder(folder);
        walked = { listing.folders,
            !listing.files.isEmpty() || !listing.links.isEmpty() || !listing.temporaries.isEmpty() };
    }
    bool subfolders_gone = true;
    for (const QString &sub : std::as_const(walked.folders)) {
        bool sub_gone = false;
        removed += _remove_empty_folders_below(sub, &sub_gone);
        subfolders_gone = subfolders_gone && sub_gone;
    }

    // Only a folder that held nothing but folders now removed needs a fresh look.
    const bool empty = !walked.has_files && subfolders_gone
        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (empty) {
        errno = 0;
        if (QDir().rmdir(folder)) {
            if (m_journal)
                m_journal->folder_removed(folder);
            *gone = true;
            return removed + 1;
        }
        ++m_folder_problems;
        log(QStringLiteral("WARNING"),
            QStringLiteral("无法删除文件夹 %1: %2")
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES))));
    }
    if (m_folder_problems == problems_before)
        m_settled_folders.insert(folder);
    return removed;
}

QStringList SmartArrangeThread::_protected_roots()
{
    auto env_or = [](const char *name, const char *fallback) {
        const QString value = qEnvironmentVariable(name);
        return QDir::fromNativeSeparators(value.isEmpty() ? QString::fromLatin1(fallback) : value);
    };
    return {
        env_or("WINDIR", "C:\\Windows"),
        env_or("SYSTEMROOT", "C:\\Windows"),
        env_or("ProgramFiles", "C:\\Program Files"),
        env_or("ProgramFiles(x86)", "C:\\Program Files (x86)"),
        canonical(QDir::homePath()),
        QStringLiteral("C:/"),
    };
}

bool SmartArrangeThread::_is_protected_folder(const QString &folder) const
{
    return _is_protected_canonical(canonical(folder));
}

bool SmartArrangeThread::_is_protected_canonical(const QString &path) const
{
    for (const QString &source : m_source_folders) {
        if (same_path(path, source))
            return true;
    }
    const QStringList roots = m_protected_roots.isEmpty() ? _protected_roots() : m_protected_roots;
    for (const QString &root : roots) {
        if (is_at_or_below(path, root))
            return true;
    }
    return false;
}
