#include "core/arrange/ArrangePlanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTime>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/arrange/ArrangeNaming.h"
#include "core/arrange/FileGroups.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"
#include "core/media/ContentIdentifier.h"
#include "core/media/FileTypes.h"
#include "core/media/MediaMetadataReader.h"
#include "core/media/WallTime.h"

namespace {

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

std::runtime_error listing_error(const QString &folder)
{
    const int code = QFileInfo::exists(folder) ? ENOTDIR : ENOENT;
    return std::runtime_error(
        QStringLiteral("%1: '%2'").arg(QString::fromLocal8Bit(std::strerror(code)), folder).toStdString());
}

} // namespace

struct ArrangePlanner::Read {
    std::optional<MediaMetadata> metadata;
    QString error;
    QList<std::pair<QString, QString>> lines; // the reader's log lines, told when the file is planned
};

namespace {

// Reads the metadata of a folder's files on threads of its own, ahead of the planning, which
// takes the results in the files' order: the reading (opening, EXIF) runs on every core while
// the names, counters and plan stay as one thread makes them. Only a window of results waits
// ahead, so memory does not grow with the folder.
class ReadAhead {
public:
    using MakeReader = std::function<std::unique_ptr<MediaMetadataReader>(LogSink)>;

    // `path_at(i)` is the path of file i of `count`, empty for a file not to be read; called on
    // the reading threads.
    ReadAhead(qsizetype count, std::function<QString(qsizetype)> path_at, int threads,
        const MakeReader &make_reader)
        : m_count(count)
        , m_path_at(std::move(path_at))
    {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, make_reader] { _read(make_reader); });
    }
    ~ReadAhead()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // The result for path `index`; called for each index in turn.
    ArrangePlanner::Read take(qsizetype index)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ready.count(index) != 0; });
        ArrangePlanner::Read read = std::move(m_ready.at(index));
        m_ready.erase(index);
        m_taken = index + 1;
        lock.unlock();
        m_changed.notify_all();
        return read;
    }

private:
    // Wide enough to keep the threads reading while the planning thread carries out a part of
    // the plan (see SmartArrangeThread), small enough that memory does not grow with a folder.
    static constexpr qsizetype kWindow = 512;

    void _read(const MakeReader &make_reader)
    {
        QList<std::pair<QString, QString>> lines;
        // Made and ended on this thread: a RAW or video file's ExifTool belongs to it.
        const std::unique_ptr<MediaMetadataReader> reader
            = make_reader([&lines](const QString &level, const QString &message) {
                  lines.append({ level, message });
              });
        for (;;) {
            qsizetype index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(
                    lock, [&] { return m_ended || m_next >= m_count || m_next < m_taken + kWindow; });
                if (m_ended || m_next >= m_count)
                    return;
                index = m_next++;
            }
            ArrangePlanner::Read read;
            try {
                // An empty path: a file planned without its own metadata (a group's member).
                if (const QString path = m_path_at(index); !path.isEmpty())
                    read.metadata = reader->get_exif_data(path, &read.error);
            } catch (const std::exception &e) {
                read.metadata.reset();
                read.error = QString::fromUtf8(e.what());
            }
            read.lines = std::exchange(lines, {});
            {
                const std::lock_guard lock(m_mutex);
                m_ready.emplace(index, std::move(read));
            }
            m_changed.notify_all();
        }
    }

    const qsizetype m_count;
    const std::function<QString(qsizetype)> m_path_at;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<qsizetype, ArrangePlanner::Read> m_ready;
    qsizetype m_next = 0; // the next path to read
    qsizetype m_taken = 0; // the next result to hand over
    bool m_ended = false;
};

} // namespace

// --- The plan ---------------------------------------------------------------------------------

int ArrangePlan::_folder(const QString &path, QString *name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    *name = path.mid(slash + 1);
    const auto found = m_folder_index.constFind(folder);
    if (found != m_folder_index.constEnd())
        return *found;
    const int index = int(m_folders.size());
    m_folders << folder;
    m_folder_index.insert(folder, index);
    return index;
}

void ArrangePlan::add(
    const QString &old_path, const QString &new_path, const QString &root, bool numbered, bool follows)
{
    const qsizetype slash = old_path.lastIndexOf(QLatin1Char('/'));
    add(old_path.left(slash + 1), old_path.mid(slash + 1), new_path, root, numbered, follows);
}

void ArrangePlan::add(const QString &old_folder, const QString &old_name, const QString &new_path,
    const QString &root, bool numbered, bool follows)
{
    PlanEntry entry;
    entry.from_name = old_name;
    if (const auto found = m_folder_index.constFind(old_folder); found != m_folder_index.constEnd()) {
        entry.from_folder = *found;
    } else {
        entry.from_folder = int(m_folders.size());
        m_folders << old_folder;
        m_folder_index.insert(old_folder, entry.from_folder);
    }
    entry.to_folder = _folder(new_path, &entry.to_name);
    entry.root = int(m_roots.indexOf(root));
    if (entry.root < 0) {
        entry.root = int(m_roots.size());
        m_roots << root;
    }
    entry.numbered = numbered;
    entry.follows = follows;
    m_entries.append(std::move(entry));
}

QString ArrangePlan::old_path(const PlanEntry &entry) const
{
    return m_folders.at(entry.from_folder) + entry.from_name;
}

QString ArrangePlan::new_path(const PlanEntry &entry) const
{
    return m_folders.at(entry.to_folder) + entry.to_name;
}

// --- The walk ---------------------------------------------------------------------------------

ArrangePlanner::ArrangePlanner(QList<FolderEntry> folders, bool flatten, bool remove_temporaries, Hooks hooks)
    : m_folders(std::move(folders))
    , m_flatten(flatten)
    , m_remove_temporaries(remove_temporaries)
    , m_hooks(std::move(hooks))
{
    // Only a folder registered at or below another one reaches a file a second time; without
    // one, the files taken are not remembered (a million paths would cost hundreds of MB).
    for (qsizetype i = 0; i < m_folders.size() && !m_overlapping; ++i) {
        for (qsizetype j = 0; j < m_folders.size() && !m_overlapping; ++j) {
            m_overlapping = i != j
                && Paths::is_at_or_below(
                    QDir::cleanPath(m_folders.at(j).path), QDir::cleanPath(m_folders.at(i).path));
        }
    }
}

QList<WalkedFolder> ArrangePlanner::_walk(const QString &root, bool recursive) const
{
    QList<WalkedFolder> walked;
    QList<QString> stack { root };
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        WalkedFolder found;
        found.path = folder;
        QStringList subfolders;
        found.error = FolderWalk::for_each_entry(folder, [&](const FolderWalk::Entry &entry) {
            using Kind = FolderWalk::Entry::Kind;
            switch (entry.kind) {
            case Kind::File: {
                const qsizetype slash = entry.path.lastIndexOf(QLatin1Char('/'));
                if (found.prefix.isEmpty())
                    found.prefix = entry.path.left(slash + 1);
                found.files << entry.path.mid(slash + 1);
                found.regular.push_back(entry.regular);
                break;
            }
            case Kind::Temporary:
                found.temporaries << entry.path;
                break;
            case Kind::Folder:
                subfolders << entry.path;
                break;
            case Kind::FolderLink:
                break;
            case Kind::Link:
                found.links << entry.path;
                break;
            }
            return true;
        });
        walked.append(std::move(found));
        if (!recursive)
            break;
        // Popped in listing order: each folder's own files come before its subfolders'.
        for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it)
            stack.append(*it);
    }
    return walked;
}

int ArrangePlanner::walk()
{
    m_walked.clear();
    m_total = 0;
    m_processed = 0;
    for (const FolderEntry &entry : std::as_const(m_folders)) {
        QList<WalkedFolder> walked = _walk(entry.path, entry.include_sub || m_flatten);
        if (!entry.include_sub && walked.first().error != 0)
            throw listing_error(entry.path);
        // Flatten mode takes the files of every subfolder, whether the entry includes them or not.
        if (entry.include_sub || m_flatten) {
            for (const WalkedFolder &folder : std::as_const(walked))
                m_total += int(folder.files.size());
        } else {
            for (const bool regular : walked.first().regular)
                m_total += regular ? 1 : 0;
        }
        m_walked.append(std::move(walked));
    }
    return m_total;
}

void ArrangePlanner::note_folder(const WalkedFolder &folder)
{
    // A folder deeper than the system's path limit holds files the run cannot reach; other
    // folders that cannot be listed are passed over.
    if (folder.error == ENAMETOOLONG) {
        m_hooks.log(QStringLiteral("ERROR"), QStringLiteral("路径太长，无法访问文件夹: %1").arg(folder.path));
        m_hooks.failed();
    }
    // Only those no live run holds: they were left by a run that was killed.
    if (m_remove_temporaries) {
        for (const QString &temporary : folder.temporaries) {
            if (FileTransfer::remove_abandoned_temporary(temporary))
                m_hooks.log(QStringLiteral("WARNING"),
                    QStringLiteral("已删除中断的整理留下的临时文件: %1").arg(temporary));
        }
    }
    // Moving a link would break it where it points relatively; copying it would copy a file
    // from outside the chosen folders.
    for (const QString &link : folder.links)
        m_hooks.log(QStringLiteral("WARNING"), QStringLiteral("符号链接保持原位: %1").arg(link));
}

void ArrangePlanner::advance()
{
    ++m_processed;
    if (m_total > 0)
        m_hooks.progress(int(double(m_processed) / m_total * 80));
}

void ArrangePlanner::mark_visited(const QString &path)
{
    if (m_overlapping)
        m_visited.insert(QDir::cleanPath(path));
}

bool ArrangePlanner::visited(const QString &path) const
{
    return m_overlapping && m_visited.contains(QDir::cleanPath(path));
}

// --- Planning ---------------------------------------------------------------------------------

void ArrangePlanner::plan_folder(
    int index, const QString &root, ArrangeNaming &naming, MediaMetadataReader &reader, ArrangePlan &plan)
{
    const bool include_sub = m_folders.at(index).include_sub;
    // The files this entry plans, in the order they come up: the first entry that reaches a
    // file plans it; a nested entry leaves it to that plan. A group's members come right after
    // their leader, wherever they are listed: they go where it goes.
    // Kept as a folder and a place in it rather than a path: a million files cost 16 bytes each.
    struct ToPlan {
        const WalkedFolder *folder;
        qsizetype file;
        bool member;
        QString path() const { return folder->prefix + folder->files.at(file); }
    };
    std::vector<ToPlan> to_plan;
    const QList<WalkedFolder> &folders = walked(index);
    std::vector<FileGroups::Grouping> groupings(size_t(folders.size()));
    for (qsizetype f = 0; f < folders.size(); ++f) {
        const WalkedFolder &folder = folders.at(f);
        std::vector<bool> eligible(size_t(folder.files.size()));
        for (qsizetype i = 0; i < folder.files.size(); ++i) {
            eligible[size_t(i)]
                = (include_sub || folder.regular[size_t(i)]) && !visited(folder.prefix + folder.files.at(i));
        }
        FileGroups::Grouping &grouping = groupings[size_t(f)];
        QHash<qsizetype, QList<qsizetype>> members;
        if (m_keep_groups) {
            grouping = FileGroups::group(folder.files, eligible);
            FileGroups::confirm_live_photos(folder.files, grouping, [&folder](qsizetype file) {
                return ContentIdentifier::of(folder.prefix + folder.files.at(file));
            });
            for (qsizetype i = 0; i < folder.files.size(); ++i) {
                if (grouping.leader_of[size_t(i)] != i)
                    members[grouping.leader_of[size_t(i)]].append(i);
            }
        }
        // A sidecar two photos could claim stays where it is (told as its folder comes up).
        for (const qsizetype unclaimed : std::as_const(grouping.unclaimed))
            eligible[size_t(unclaimed)] = false;
        for (qsizetype i = 0; i < folder.files.size(); ++i) {
            if (!eligible[size_t(i)] || (m_keep_groups && grouping.leader_of[size_t(i)] != i))
                continue;
            to_plan.push_back({ &folder, i, false });
            for (const qsizetype member : members.value(i))
                to_plan.push_back({ &folder, member, true });
        }
    }
    // A few files are read as they are planned; the threads pay off from a folder's worth.
    const int threads = qBound(1, QThread::idealThreadCount(), 2);
    std::unique_ptr<ReadAhead> ahead;
    if (m_make_reader && to_plan.size() >= 16) {
        ahead = std::make_unique<ReadAhead>(
            qsizetype(to_plan.size()),
            [&to_plan](qsizetype i) {
                const ToPlan &next = to_plan[size_t(i)];
                return next.member ? QString() : next.path();
            },
            threads, m_make_reader);
    }
    plan.reserve(plan.size() + qsizetype(to_plan.size()));
    size_t planned = 0;
    // The next file's read; `wanted` false only passes it by (a file that is not planned).
    const std::function<Read(bool)> read_next = [&](bool wanted) -> Read {
        const size_t at = planned++;
        if (ahead)
            return ahead->take(qsizetype(at));
        Read read;
        if (wanted)
            read.metadata = reader.get_exif_data(to_plan[at].path(), &read.error);
        return read;
    };

    for (qsizetype f = 0; f < folders.size(); ++f) {
        const WalkedFolder &folder = folders.at(f);
        note_folder(folder);
        for (const qsizetype unclaimed : groupings[size_t(f)].unclaimed) {
            m_hooks.log(QStringLiteral("WARNING"),
                QStringLiteral("无法确定 %1 属于哪个同名文件，它留在原处")
                    .arg(folder.prefix + folder.files.at(unclaimed)));
        }
        for (qsizetype i = 0; i < folder.files.size(); ++i) {
            if (m_hooks.stopping()) {
                m_hooks.log(QStringLiteral("WARNING"),
                    include_sub ? QStringLiteral("您已经取消了当前文件夹的处理")
                                : QStringLiteral("文件夹处理被用户中断"));
                return;
            }
            if (!include_sub && !folder.regular[size_t(i)])
                continue; // only regular files directly in the folder
            // The first entry that reaches a file plans it; a nested entry leaves it to that plan.
            if (planned < to_plan.size() && to_plan[planned].folder == &folder
                && to_plan[planned].file == i) {
                mark_visited(folder.prefix + folder.files.at(i));
                const std::optional<Planned> leader = _plan_file(folder, i, root, naming, read_next, plan);
                while (planned < to_plan.size() && to_plan[planned].member) {
                    const qsizetype member = to_plan[planned].file;
                    read_next(false);
                    mark_visited(folder.prefix + folder.files.at(member));
                    _plan_member(folder, member, i, leader, root, naming, reader, plan);
                }
                // A part carried out from here holds whole groups.
                if (m_planned)
                    m_planned();
            }
            advance();
        }
    }
}

void ArrangePlanner::_plan_member(const WalkedFolder &folder, qsizetype file, qsizetype leader,
    const std::optional<Planned> &planned, const QString &root, ArrangeNaming &naming,
    MediaMetadataReader &reader, ArrangePlan &plan)
{
    const QString path = folder.prefix + folder.files.at(file);
    if (!planned || planned->numbered) {
        // The leader failed, or takes a bare counter: the member is planned on its own.
        const std::function<Read(bool)> read_here = [&](bool wanted) {
            Read read;
            if (wanted)
                read.metadata = reader.get_exif_data(path, &read.error);
            return read;
        };
        _plan_file(folder, file, root, naming, read_here, plan);
        return;
    }
    if (!folder.regular[size_t(file)] && !FileTransfer::is_regular_file(path)) {
        m_hooks.log(QStringLiteral("ERROR"), QStringLiteral("处理文件 %1 时出错: 不是普通文件").arg(path));
        m_hooks.failed();
        return;
    }
    const QString name = folder.files.at(file);
    const QString new_name = planned->base + FileGroups::member_tail(name, folder.files.at(leader));
    const bool stays
        = new_name == name && Paths::same_path(planned->target_folder, QFileInfo(path).absolutePath());
    if (!stays) {
        plan.add(folder.prefix, name, QDir(planned->target_folder).filePath(new_name), root, false,
            planned->added);
    }
}

std::optional<ArrangePlanner::Planned> ArrangePlanner::_plan_file(const WalkedFolder &folder, qsizetype file,
    const QString &root, ArrangeNaming &naming, const std::function<Read(bool wanted)> &read_next,
    ArrangePlan &plan)
{
    const QString path = folder.prefix + folder.files.at(file);
    const bool listed_regular = folder.regular[size_t(file)];
    bool read_taken = false;
    try {
        // Only regular files are read or moved; FIFOs, sockets and devices stay put. A file the
        // listing called regular is not looked at again here: the reader opens it without
        // waiting and judges what it opened, and the transfer looks at it again before it.
        if (!listed_regular && !FileTransfer::is_regular_file(path)) {
#ifndef Q_OS_WIN
            if (QFile::encodeName(path).size() >= PATH_MAX)
                throw std::runtime_error(QStringLiteral("路径太长").toStdString());
#endif
            throw std::runtime_error(QStringLiteral("不是普通文件").toStdString());
        }
        read_taken = true;
        const Read read = read_next(true);
        for (const auto &[level, message] : read.lines)
            m_hooks.log(level, message);

        const std::optional<MediaMetadata> &metadata = read.metadata;
        if (!metadata)
            throw std::runtime_error(read.error.toStdString());

        std::optional<QDateTime> time;
        if (metadata->DateTime)
            time = read_back_time(*metadata->DateTime);

        const QFileInfo info(path);
        const QString target_folder = naming.build_target_path(path, *metadata, time, root);
        const QString extension = file_extension(path);
        const QString base = naming.plan_file_name(path, time, file_base_name(path), *metadata);
        // A name made of empty parts alone: the file still gets a name of its own, a counter.
        const bool numbered = base.isEmpty();
        const QString new_name = (numbered ? QStringLiteral("_1") : base) + extension;
        const bool same_folder = Paths::same_path(target_folder, info.absolutePath());
        // "_N" with this extension already in the target folder is such a name.
        const bool stays = numbered
            ? ArrangeNaming::counter_of(info.fileName(), QString(), extension) && same_folder
            : new_name == info.fileName() && same_folder;
        if (!stays)
            // The name shares the walk's text: a plan of a million files holds it once.
            plan.add(
                folder.prefix, folder.files.at(file), QDir(target_folder).filePath(new_name), root, numbered);
        return Planned { target_folder, base, numbered, !stays };
    } catch (const std::exception &e) {
        if (!read_taken)
            read_next(false); // the reads ahead go on in step
        m_hooks.log(QStringLiteral("ERROR"),
            QStringLiteral("处理文件 %1 时出错: %2").arg(path, QString::fromUtf8(e.what())));
        m_hooks.failed();
    }
    return std::nullopt;
}

QList<qsizetype> ArrangePlanner::plan_flatten(int index, const QString &top, ArrangePlan &plan)
{
    QList<qsizetype> starts;
    for (const WalkedFolder &folder : walked(index)) {
        starts << plan.size();
        for (const QString &name : folder.files) {
            const QString source = folder.prefix + name;
            const QString target = QDir(top).filePath(name);
            // At the top already, or taken by an entry this folder is nested in.
            if (!Paths::same_path(target, source) && !visited(source))
                plan.add(source, target, top, false);
        }
    }
    starts << plan.size();
    return starts;
}
