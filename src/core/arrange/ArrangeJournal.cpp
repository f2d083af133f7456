/*
 * Keeps one JSON Lines journal per arrange run and reads it back. Writer::begin creates a uniquely
 * named file and writes the "run" head record. Each transfer then adds an "intent" record and
 * later a "done" or "failed" record, with "made" and "removed" records for folders, and end()
 * closes the file with an "end" record. Most records wait in m_pending until the next _write,
 * sync, periodic background flush or the destructor puts them on disk. read() rebuilds a Run from
 * these lines and the "undone"/"recovered" marks that append() adds. list, all_runs and
 * sort_by_start order the journals by the start time in their names.
 */
#include "core/arrange/ArrangeJournal.h"

#include "core/base/StateFolder.h"
#include "core/fs/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ArrangeJournal {

namespace {

// Both the name Writer::begin gives a journal and the only pattern list() matches.
const QString kSuffix = QStringLiteral(".jsonl");

// Falls back to EIO when errno is 0, so a failure is never reported with the text for success.
QString system_error()
{
    return QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
}

// Qt's buffer is pushed to the system first, then to the disk; EINVAL and ENOTSUP count as success
// because some file systems cannot be synced at all.
bool sync_file(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0 || errno == EINVAL || errno == ENOTSUP;
#endif
}

// Compact output holds no line breaks, so each record is exactly one line of the file.
QByteArray line_of(const QJsonObject &record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// A JSON string, quoted and escaped: the records of transfers are written thousands of times a
// run, and building them by hand costs a fraction of a QJsonDocument.
void append_string(QByteArray &line, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    line += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (byte < 0x20) {
            line += "\\u00";
            line += hex[byte >> 4];
            line += hex[byte & 0xf];
        } else {
            line += c;
        }
    }
    line += '"';
}

// A value that is not an array gives an empty list, and an item that is not a string becomes an
// empty string.
QStringList strings_of(const QJsonValue &value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array)
        list << item.toString();
    return list;
}

} // namespace

// Every transfer not marked failed counts, including one with an intent and no "done" record yet.
int Run::transfer_count() const
{
    int count = 0;
    for (const Transfer &transfer : transfers)
        count += transfer.failed ? 0 : 1;
    return count;
}

// The source folders plus the destination when one was given.
QStringList Run::lock_folders() const
{
    QStringList list = folders;
    if (!destination.isEmpty())
        list << destination;
    return list;
}

QString folder()
{
    return StateFolder::journals();
}

// The folder named "journal" beside the configuration file.
QString legacy_folder_for(const QString &config_path)
{
    return QFileInfo(config_path).absoluteDir().filePath(QStringLiteral("journal"));
}

// The legacy folder is skipped when it resolves to the current one, so no journal is listed twice.
// The result is oldest first.
QStringList all_runs(const QString &config_path)
{
    QStringList paths = list(folder());
    const QString legacy = legacy_folder_for(config_path);
    if (!Paths::same_path(legacy, folder()))
        paths += list(legacy);
    sort_by_start(paths);
    return paths;
}

// The same facts as stamp_of, without the device and inode.
std::optional<std::pair<qint64, qint64>> size_and_time(const QString &path)
{
    const std::optional<SourceStamp> stamp = stamp_of(path);
    if (!stamp)
        return std::nullopt;
    return std::make_pair(stamp->size, stamp->mtime_ns);
}

// On Windows the time has only millisecond precision, scaled to nanoseconds, and device and inode
// stay 0, so intent() leaves out dev/ino.
std::optional<SourceStamp> stamp_of(const QString &path)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    return SourceStamp { info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000, 0, 0 };
#else
    // The file itself: a link in its place (to it or to anything else) is no regular file.
    struct stat status { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return SourceStamp { qint64(status.st_size),
        qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec), quint64(status.st_dev),
        quint64(status.st_ino) };
#endif
}

// Fails with *why set and nothing left behind: when the folder cannot be made, when no free name
// is found, or when the head cannot be written and synced.
std::unique_ptr<Writer> Writer::begin(const QString &folder, bool copy, const QStringList &folders,
    const QString &destination, const QJsonObject &settings, QString *why)
{
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("无法创建文件夹 %1").arg(folder);
        return nullptr;
    }
    // Oldest first: the names are start times.
    QStringList old = list(folder);
    // Keeps at most kKeptRuns - 1 old journals, so with the new one the folder holds kKeptRuns.
    // list() is oldest first, so takeFirst drops the oldest: with kKeptRuns 3 and five files,
    // three are removed.
    while (old.size() >= kKeptRuns)
        QFile::remove(old.takeFirst());

    const QDateTime started = QDateTime::currentDateTime();
    // Named by the universal time ("Z"): the names then sort as the runs began, whatever the
    // zone or the summer time when each began.
    const QString stem = started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) + QLatin1Char('Z');
    std::unique_ptr<Writer> writer(new Writer);
    // Two runs begun in one millisecond (separate folders) each get a file of their own.
    for (int attempt = 0;; ++attempt) {
        // The first attempt uses STEM.jsonl, then STEM-1.jsonl, STEM-2.jsonl and so on;
        // sort_by_start reads that number back.
        const QString name
            = attempt == 0 ? stem + kSuffix : QStringLiteral("%1-%2%3").arg(stem).arg(attempt).arg(kSuffix);
        writer->m_file.setFileName(QDir(folder).filePath(name));
        // NewOnly refuses an existing file, so another run's journal is never overwritten;
        // Unbuffered sends each write straight to the system.
        if (writer->m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            break;
        // A failure with the file absent is a real error rather than a name clash, and 99 clashes
        // end the search.
        if (!writer->m_file.exists() || attempt >= 99) {
            *why = QStringLiteral("无法写入整理记录 %1: %2")
                       .arg(writer->m_file.fileName(), writer->m_file.errorString());
            return nullptr;
        }
    }
    QJsonObject head { { QStringLiteral("kind"), QStringLiteral("run") },
        { QStringLiteral("started"), started.toString(Qt::ISODateWithMs) },
        { QStringLiteral("operation"), copy ? QStringLiteral("copy") : QStringLiteral("move") },
        { QStringLiteral("folders"), QJsonArray::fromStringList(folders) },
        { QStringLiteral("destination"), destination }, { QStringLiteral("settings"), settings } };
    writer->_write(head);
    // The head is on disk before any transfer starts, so a killed run still leaves a readable
    // journal.
    writer->sync();
    if (!writer->healthy()) {
        *why = writer->error();
        // The partial file is removed so that no journal without a head is left for read() to
        // reject.
        writer->m_file.remove();
        return nullptr;
    }
    return writer;
}

// A writer dropped without end() still writes its buffered records and syncs them, but writes no
// "end" record, so read() sees the run as never ended.
Writer::~Writer()
{
    _join_flush();
    if (m_file.isOpen()) {
        _write_pending();
        sync_file(m_file);
    }
}

// Everything pending goes out first, so buffered intent, done and failed lines keep their order in
// the file.
void Writer::_write(const QJsonObject &record)
{
    m_pending += line_of(record);
    _write_pending();
}

// Once a write fails the writer stays unhealthy: later records are discarded and the first error
// message is kept.
void Writer::_write_pending()
{
    if (!m_healthy) {
        m_pending.clear();
        return;
    }
    if (m_pending.isEmpty())
        return;
    if (m_file.write(m_pending) != m_pending.size()) {
        m_healthy = false;
        m_error = QStringLiteral("无法写入整理记录 %1: %2").arg(m_file.fileName(), m_file.errorString());
    }
    m_pending.clear();
}

// Only appended to the buffer; it reaches the file at the next _write_pending call. Ids count up
// from m_next_id, and done() and failed() refer back to them.
qint64 Writer::intent(bool copy, const QString &source, const QString &planned, const QString &free_name,
    const std::optional<SourceStamp> &stamp)
{
    const qint64 id = m_next_id++;
    QByteArray &line = m_pending;
    line += "{\"kind\":\"intent\",\"id\":" + QByteArray::number(id) + ",\"op\":\"" + (copy ? "copy" : "move")
        + "\",\"source\":";
    append_string(line, source);
    line += ",\"planned\":";
    append_string(line, planned);
    if (stamp) {
        // Nanoseconds and inodes exceed a double's exact range: written as text.
        line += ",\"size\":" + QByteArray::number(stamp->size) + ",\"mtime_ns\":\""
            + QByteArray::number(stamp->mtime_ns) + '"';
        // Only when an inode is known, which excludes the Windows stamps.
        if (stamp->inode != 0)
            line += ",\"dev\":\"" + QByteArray::number(stamp->device) + "\",\"ino\":\""
                + QByteArray::number(stamp->inode) + '"';
    }
    // Left out when empty; read() then gets an empty free_name.
    if (!free_name.isEmpty()) {
        line += ",\"free\":";
        append_string(line, free_name);
    }
    line += "}\n";
    return id;
}

void Writer::done(qint64 id, const QString &target)
{
    // Written with the next intent: a process killed in between leaves the transfer with its
    // intent only, which undo and recovery resolve from the files themselves.
    m_pending += "{\"kind\":\"done\",\"id\":" + QByteArray::number(id) + ",\"target\":";
    append_string(m_pending, target);
    m_pending += "}\n";
    // Every kSyncEvery done records, the buffer is written and a disk flush starts on another
    // thread while transfers go on.
    if (++m_since_sync >= kSyncEvery)
        _flush_beside();
}

void Writer::failed(qint64 id)
{
    m_pending += "{\"kind\":\"failed\",\"id\":" + QByteArray::number(id) + "}\n";
}

void Writer::folder_made(const QString &path)
{
    // Handed to the system by the caller once the folders of a step are made (hand_over()).
    m_pending += "{\"kind\":\"made\",\"path\":";
    append_string(m_pending, path);
    m_pending += "}\n";
}

void Writer::folder_removed(const QString &path)
{
    _write({ { QStringLiteral("kind"), QStringLiteral("removed") }, { QStringLiteral("path"), path } });
}

// The previous flush thread is joined first, so at most one runs at a time. Its errno goes to the
// atomic m_flush_error, because the thread cannot touch m_healthy.
void Writer::_flush_beside()
{
    m_since_sync = 0;
    _write_pending();
    _join_flush();
    if (!m_healthy)
        return;
    const int handle = m_file.handle();
    m_flushing = std::thread([this, handle] {
#ifdef Q_OS_WIN
        const bool flushed = ::_commit(handle) == 0;
#else
        // errno is per thread, so this reads the result of this fsync alone.
        const bool flushed = ::fsync(handle) == 0 || errno == EINVAL || errno == ENOTSUP;
#endif
        if (!flushed)
            m_flush_error = errno ? errno : EIO;
    });
}

// exchange(0) reads and clears the background error in one step, so it turns into m_error once and
// only if no earlier error was recorded.
void Writer::_join_flush()
{
    if (m_flushing.joinable())
        m_flushing.join();
    if (const int code = m_flush_error.exchange(0); code != 0 && m_healthy) {
        m_healthy = false;
        m_error = QStringLiteral("无法写入整理记录 %1: %2")
                      .arg(m_file.fileName(), QString::fromLocal8Bit(std::strerror(code)));
    }
}

// Joins the background flush before syncing so that two syncs of one handle never overlap; the
// call blocks until the data is on disk.
void Writer::sync()
{
    _join_flush();
    m_since_sync = 0;
    _write_pending();
    if (m_healthy && !sync_file(m_file)) {
        m_healthy = false;
        m_error = QStringLiteral("无法写入整理记录 %1: %2").arg(m_file.fileName(), system_error());
    }
}

// Closing here means the destructor finds the file closed and writes nothing more.
void Writer::end(bool stopped, const Counts &counts)
{
    _write({ { QStringLiteral("kind"), QStringLiteral("end") }, { QStringLiteral("stopped"), stopped },
        { QStringLiteral("moved"), counts.moved }, { QStringLiteral("copied"), counts.copied },
        { QStringLiteral("skipped"), counts.skipped }, { QStringLiteral("failed"), counts.failed } });
    sync();
    m_file.close();
}

// ExistingOnly: a mark is only ever added to a journal that exists and is never created from
// nothing. Each call opens, writes and syncs on its own.
bool append(const QString &path, const QJsonObject &record, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        *why = QStringLiteral("无法写入整理记录 %1: %2").arg(path, file.errorString());
        return false;
    }
    // A journal cut short by a crash may end in the middle of a line: the record starts on a
    // line of its own.
    QByteArray line = line_of(record);
    // The file is open for appending only, so a second handle reads its last byte. A journal
    // ending in a cut line such as {"kind":"done","id":4 gets a line break before the new record.
    if (file.size() > 0) {
        QFile reader(path);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(file.size() - 1) && reader.read(1) != "\n")
            line.prepend('\n');
    }
    if (file.write(line) != line.size() || !sync_file(file)) {
        *why = QStringLiteral("无法写入整理记录 %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Fails with *why set when the file cannot be opened, has no head, or has a damaged line that is
// not the last write of a killed process.
std::optional<Run> read(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("无法读取整理记录 %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Read a line at a time: the journal of a run over a million files is hundreds of
    // megabytes, and the transfers read from it are all that need to stay.
    Run run;
    run.path = path;
    QHash<qint64, qsizetype> index; // id -> position in run.transfers
    bool has_head = false;
    const auto next_line = [&file]() {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        return line;
    };
    // i counts every line, blank ones included, so i + 1 in the messages is the line number in the
    // file.
    for (qsizetype i = 0; !file.atEnd(); ++i) {
        const QByteArray line = next_line();
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // Nothing after this line's end: it may be the one being written when the process died.
        const bool last = file.atEnd();
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            // Only the line being written when the process died may be cut short. Records that
            // follow it (undo, recovery) start on a fresh line.
            if (last && has_head)
                break;
            // A bad line further up is still taken as the cut-short write when every line after it
            // is blank or an "undone" or "recovered" mark, since append() writes those marks
            // later.
            bool only_marks_follow = has_head;
            const qint64 resume = file.pos();
            while (only_marks_follow && !file.atEnd()) {
                const QByteArray later_line = next_line();
                const QJsonObject later = QJsonDocument::fromJson(later_line).object();
                const QString kind = later.value(QStringLiteral("kind")).toString();
                only_marks_follow = later_line.trimmed().isEmpty() || kind == QLatin1String("undone")
                    || kind == QLatin1String("recovered");
            }
            // Seeking back to the line after the bad one lets the loop read those marks as usual.
            if (only_marks_follow && file.seek(resume))
                continue;
            *why = QStringLiteral("整理记录已损坏 (第 %1 行): %2").arg(i + 1).arg(path);
            return std::nullopt;
        }
        const QJsonObject record = document.object();
        const QString kind = record.value(QStringLiteral("kind")).toString();
        // The first non-blank line must be the "run" head; anything else means the file is not a
        // journal.
        if (!has_head) {
            if (kind != QLatin1String("run")) {
                *why = QStringLiteral("不是整理记录: %1").arg(path);
                return std::nullopt;
            }
            has_head = true;
            run.started = QDateTime::fromString(
                record.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
            run.copy = record.value(QStringLiteral("operation")).toString() == QLatin1String("copy");
            run.folders = strings_of(record.value(QStringLiteral("folders")));
            run.destination = record.value(QStringLiteral("destination")).toString();
            run.settings = record.value(QStringLiteral("settings")).toObject();
            continue;
        }
        // A record without an id gets 0.
        const qint64 id = record.value(QStringLiteral("id")).toInteger();
        if (kind == QLatin1String("intent")) {
            Transfer transfer;
            transfer.id = id;
            transfer.copy = record.value(QStringLiteral("op")).toString() == QLatin1String("copy");
            transfer.source = record.value(QStringLiteral("source")).toString();
            transfer.planned = record.value(QStringLiteral("planned")).toString();
            // A missing size gives -1, and missing mtime_ns, dev and ino give 0, which is what
            // Windows stamps and stamp-less intents produce.
            transfer.size = record.value(QStringLiteral("size")).toInteger(-1);
            transfer.mtime_ns = record.value(QStringLiteral("mtime_ns")).toString().toLongLong();
            transfer.device = record.value(QStringLiteral("dev")).toString().toULongLong();
            transfer.inode = record.value(QStringLiteral("ino")).toString().toULongLong();
            transfer.free_name = record.value(QStringLiteral("free")).toString();
            // Mostly the planned name was free and taken: one copy of the text serves all three
            // (a million transfers hold a million paths fewer each).
            if (transfer.free_name == transfer.planned)
                transfer.free_name = transfer.planned;
            // An empty source or planned path, or an id seen before, marks the journal as damaged.
            if (transfer.source.isEmpty() || transfer.planned.isEmpty() || index.contains(id)) {
                *why = QStringLiteral("整理记录已损坏 (第 %1 行): %2").arg(i + 1).arg(path);
                return std::nullopt;
            }
            index.insert(id, run.transfers.size());
            run.transfers.append(transfer);
        } else if (kind == QLatin1String("done") || kind == QLatin1String("failed")) {
            // A "done" or "failed" record must follow the intent with its id.
            const auto found = index.constFind(id);
            if (found == index.constEnd()) {
                *why = QStringLiteral("整理记录已损坏 (第 %1 行): %2").arg(i + 1).arg(path);
                return std::nullopt;
            }
            Transfer &transfer = run.transfers[*found];
            if (kind == QLatin1String("done")) {
                const QString target = record.value(QStringLiteral("target")).toString();
                // An equal target takes the text already held, so it shares that storage instead
                // of keeping a copy.
                if (target == transfer.free_name)
                    transfer.target = transfer.free_name;
                else if (target == transfer.planned)
                    transfer.target = transfer.planned;
                else
                    transfer.target = target;
            } else {
                transfer.failed = true;
            }
        } else if (kind == QLatin1String("made")) {
            run.made_folders << record.value(QStringLiteral("path")).toString();
        } else if (kind == QLatin1String("removed")) {
            run.removed_folders << record.value(QStringLiteral("path")).toString();
        } else if (kind == QLatin1String("end")) {
            run.ended = true;
            run.stopped = record.value(QStringLiteral("stopped")).toBool();
            // Counts are read only when the end record holds "failed"; otherwise run.counts stays
            // empty and the Failed state cannot arise.
            if (record.contains(QStringLiteral("failed"))) {
                Counts counts;
                counts.moved = record.value(QStringLiteral("moved")).toInt();
                counts.copied = record.value(QStringLiteral("copied")).toInt();
                counts.skipped = record.value(QStringLiteral("skipped")).toInt();
                counts.failed = record.value(QStringLiteral("failed")).toInt();
                run.counts = counts;
            }
        } else if (kind == QLatin1String("undone")) {
            run.undone = true;
        } else if (kind == QLatin1String("recovered")) {
            run.recovered = true;
        } else {
            *why = QStringLiteral("整理记录已损坏 (第 %1 行): %2").arg(i + 1).arg(path);
            return std::nullopt;
        }
    }
    // A file with nothing but blank lines is not a journal either.
    if (!has_head) {
        *why = QStringLiteral("不是整理记录: %1").arg(path);
        return std::nullopt;
    }
    return run;
}

// The checks go from first to last in priority: Undone beats everything, and a run with no "end"
// record stays Interrupted even when "recovered" is set.
RunState state_of(const Run &run)
{
    if (run.undone)
        return RunState::Undone;
    // A run that was killed stays one after recovery finished its last file.
    if (!run.ended)
        return RunState::Interrupted;
    if (run.stopped)
        return RunState::Stopped;
    if (run.counts && run.counts->failed > 0)
        return RunState::Failed;
    return RunState::Done;
}

QString state_text(const Run &run)
{
    switch (state_of(run)) {
    case RunState::Undone:
        return QStringLiteral("已撤销");
    case RunState::Interrupted:
        return QStringLiteral("被中断");
    case RunState::Stopped:
        return QStringLiteral("已停止");
    case RunState::Failed:
        // Failed is only reached when counts hold a value, so this read has one.
        return QStringLiteral("有失败 (%1)").arg(run.counts->failed);
    case RunState::Done:
        break;
    }
    return QStringLiteral("已完成");
}

QString state_word(const Run &run)
{
    // The words are indexed by the integer value of the state, so they must follow the order of
    // RunState's enumerators.
    static const char *const words[] = { "undone", "interrupted", "stopped", "failed", "done" };
    return QString::fromLatin1(words[int(state_of(run))]);
}

// Matching files, hidden ones included, put in start order rather than by plain name.
QStringList list(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    const QStringList names
        = dir.entryList({ QStringLiteral("*") + kSuffix }, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names)
        paths << dir.filePath(name);
    sort_by_start(paths);
    return paths;
}

void sort_by_start(QStringList &paths)
{
    // When a run began, from its journal's name: universal time for the names that end in
    // "Z", the local time of this computer for those written before them; names of any other
    // form first.
    static const QRegularExpression form(QStringLiteral(R"(^(\d{8}-\d{6}-\d{3})(Z?)(-\d+)?$)"));
    // The start, then the number a second run begun in the same millisecond adds ("-1").
    const auto start_of = [](const QString &path) -> std::pair<qint64, int> {
        // A base name of eight digits, six digits and three digits joined by dashes, then "Z" and
        // "-2", gives the start in UTC milliseconds and 2.
        const QRegularExpressionMatch match = form.match(QFileInfo(path).completeBaseName());
        if (!match.hasMatch())
            return { std::numeric_limits<qint64>::min(), 0 };
        QDateTime time = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (!time.isValid())
            return { std::numeric_limits<qint64>::min(), 0 };
        // Without "Z" the text is read as this computer's local time.
        if (!match.captured(2).isEmpty())
            time.setTimeZone(QTimeZone::utc());
        // The third capture "-2" becomes "2" after mid(1), so 2; when it is absent the empty text
        // gives 0.
        return { time.toMSecsSinceEpoch(), match.captured(3).mid(1).toInt() };
    };
    std::vector<std::pair<std::pair<qint64, int>, QString>> keyed;
    keyed.reserve(size_t(paths.size()));
    for (const QString &path : std::as_const(paths))
        keyed.emplace_back(start_of(path), path);
    // The sort is stable and ties are broken by file name, so equal starts from the current and
    // legacy folders still come out in a fixed order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return QFileInfo(a.second).fileName() < QFileInfo(b.second).fileName();
    });
    for (size_t k = 0; k < keyed.size(); ++k)
        paths[qsizetype(k)] = keyed[k].second;
}

} // namespace ArrangeJournal
