#pragma once

// The journal of an arrange run: what it set out to do and every transfer it made, so that the
// run can be taken back, and a run cut short by a crash can be finished or undone file by file.
//
// One file per run in the journal folder (`journal` in the per-user state folder), named by the
// run's start time, one JSON object per line:
//   {"kind":"run", "started", "operation":"move"|"copy", "folders", "destination", "settings"}
//   {"kind":"intent", "id", "op", "source", "planned", "size", "mtime_ns",    before a transfer
//    "dev", "ino", "free"}
//   {"kind":"done", "id", "target"}                                           after it
//   {"kind":"failed", "id"}
//   {"kind":"made", "path"} / {"kind":"removed", "path"}                      folders
//   {"kind":"end", "stopped", "moved", "copied", "skipped", "failed"}        the run ended
//   {"kind":"undone", "at"} / {"kind":"recovered", "at"}                      later, by undo
// The intent of a transfer reaches the system before the transfer; every folder made or removed
// reaches it once made or removed; the completion of a transfer goes with the next intent, so a
// killed process loses at most the completion of its last transfer, which is resolved from the files. The
// file is flushed to disk every 1,000 transfers (beside the run, which goes on meanwhile) and at the end
// of each phase (before the run goes on). A last line cut short by a
// crash is ignored when the journal is read; damage anywhere else refuses it.
//
// An intent holds the proof that undo and recovery need for a transfer whose completion was
// lost: the source's device and inode (a rename keeps them) and "free", the name the transfer
// was going to take, which did not exist when the intent was written. A file found at any
// other name existed before the run and is never taken for the run's own.

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace ArrangeJournal {

// How many journals are kept; older ones are removed when a run begins.
inline constexpr int kKeptRuns = 20;
// Transfers between two flushes of the journal to disk. A kill loses nothing the system was
// handed; a flush bounds what a power cut may lose, and costs milliseconds: a thousand keeps
// the journal's share of a run small.
inline constexpr int kSyncEvery = 1000;

struct Transfer {
    qint64 id = 0;
    bool copy = false;
    QString source;
    QString planned; // the name the run meant to give; a counter may have been added
    qint64 size = 0;
    qint64 mtime_ns = 0;
    quint64 device = 0; // of the source, when it was recorded (`inode` not 0)
    quint64 inode = 0;
    QString free_name; // the name it would take, free when the intent was written; may be empty
    std::optional<QString> target; // where it went, once done
    bool failed = false;
};

// What a run did, as its end record says.
struct Counts {
    int moved = 0;
    int copied = 0;
    int skipped = 0;
    int failed = 0;
};

struct Run {
    QString path; // the journal file
    QDateTime started;
    bool copy = false;
    QStringList folders; // the registered folders of the run
    QString destination; // copy runs
    QJsonObject settings;
    QList<Transfer> transfers; // in the order they were begun
    QStringList made_folders; // in the order they were made
    QStringList removed_folders; // in the order they were removed
    bool ended = false; // false: the run was killed or crashed
    bool stopped = false;
    std::optional<Counts> counts; // from the end record (older journals have none)
    bool undone = false;
    bool recovered = false;

    // The transfers that completed (or may have, for a run cut short).
    int transfer_count() const;
    // The folders whose lock keeps another run off while this one is undone.
    QStringList lock_folders() const;
};

// "journal" in the per-user state folder: one place whatever folder a run is started from.
QString folder();
// Where older versions kept the journals: "journal" beside the store's configuration file.
// They are still listed, so an older run can be undone.
QString legacy_folder_for(const QString &config_path);
// The journals of both places, oldest first (their names are their start times).
QStringList all_runs(const QString &config_path);
// Orders journals by when their runs began, oldest first: names in universal time ("Z") and
// the older ones in this computer's local time alike.
void sort_by_start(QStringList &paths);

// What an intent records of its source: enough to know the file again after a rename.
struct SourceStamp {
    qint64 size = 0;
    qint64 mtime_ns = 0;
    quint64 device = 0; // 0 with `inode` where the system does not tell
    quint64 inode = 0;

    bool operator==(const SourceStamp &other) const
    {
        return size == other.size && mtime_ns == other.mtime_ns && device == other.device
            && inode == other.inode;
    }
    bool operator!=(const SourceStamp &other) const { return !(*this == other); }
};
// The stamp of a regular file, or nothing when `path` is not one (or is gone).
std::optional<SourceStamp> stamp_of(const QString &path);

class Writer {
public:
    // Starts the journal of a run in `folder` (made when missing) and removes the oldest
    // journals beyond the kept number. Returns nullptr with the reason when it cannot be written.
    static std::unique_ptr<Writer> begin(const QString &folder, bool copy, const QStringList &folders,
        const QString &destination, const QJsonObject &settings, QString *why);
    ~Writer();

    // Records the intent of a transfer; returns its id. `free_name` is the name it will take:
    // one that does not exist now (empty when none was found); `stamp` is the source's, taken
    // just before. The intent reaches the system with hand_over(), before the transfer.
    qint64 intent(bool copy, const QString &source, const QString &planned, const QString &free_name,
        const std::optional<SourceStamp> &stamp);
    // The same with the source's stamp taken now, handed over at once.
    qint64 intent(bool copy, const QString &source, const QString &planned, const QString &free_name)
    {
        const qint64 id = intent(copy, source, planned, free_name, stamp_of(source));
        hand_over();
        return id;
    }
    // Hands what was recorded since to the system: the intents of the transfers about to
    // begin, the folders made for them, the completions before them.
    void hand_over() { _write_pending(); }
    void done(qint64 id, const QString &target);
    void failed(qint64 id);
    void folder_made(const QString &path);
    void folder_removed(const QString &path);
    // Flushes the journal to disk (the end of a phase).
    void sync();
    void end(bool stopped, const Counts &counts);

    QString path() const { return m_file.fileName(); }
    // Whether every record so far was written; a journal that could not be written is said
    // once in the log by the run.
    bool healthy() const { return m_healthy; }
    QString error() const { return m_error; }

private:
    Writer() = default;
    void _write(const QJsonObject &record);
    void _write_pending();

    // A flush to disk every kSyncEvery transfers, on a thread of its own: what it flushes the
    // system holds already, so the transfers need not wait for the disk.
    void _flush_beside();
    // Waits for that flush; its failure makes the journal unhealthy.
    void _join_flush();

    QFile m_file;
    std::thread m_flushing;
    std::atomic_int m_flush_error { 0 }; // errno of a failed flush beside the run
    QByteArray m_pending; // records not yet handed to the system
    qint64 m_next_id = 1;
    int m_since_sync = 0;
    bool m_healthy = true;
    QString m_error;
};

// Appends a record to an existing journal (undo and recovery mark it) and flushes it.
bool append(const QString &path, const QJsonObject &record, QString *why);

// Reads a journal. Refuses (with the reason) a file that is not a journal or is damaged
// anywhere but in its last line.
std::optional<Run> read(const QString &path, QString *why);

// The journals in `folder`, oldest first.
QStringList list(const QString &folder);

// Size and modification time in nanoseconds of a file, or nothing when it is not a regular file.
std::optional<std::pair<qint64, qint64>> size_and_time(const QString &path);

// How a run ended, and what became of it since.
enum class RunState { Undone, Interrupted, Stopped, Failed, Done };
RunState state_of(const Run &run);
// How `runs` names the state of a run: 已完成, 有失败 (N), 已停止, 被中断 or 已撤销.
QString state_text(const Run &run);
// The same as one English word for scripts: undone, interrupted, stopped, failed or done.
QString state_word(const Run &run);

} // namespace ArrangeJournal
