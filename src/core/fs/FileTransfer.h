#pragma once

// Moving, copying and renaming the user's files without ever replacing a taken name or
// leaving a half-written file under a real name. Used by the workers (any thread).
//
// A rename never replaces: it is a no-replace rename (renameat2 RENAME_NOREPLACE on Linux,
// MoveFileEx without MOVEFILE_REPLACE_EXISTING on Windows); where a file system refuses
// that, the final name is first reserved with an exclusive create. A copy is written under a
// temporary name in the target folder, flushed, given the source's times and only then
// renamed. A move across file systems copies that way, checks the copy's size and that the
// source is still the file it copied (inode, size, modification time), and only then removes
// the source. A failed flush to disk fails the transfer. The system calls behind all this can
// be replaced by tests (FileTransferSystemCalls.h).

#include "core/fs/Paths.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace FileTransfer {

enum class Result {
    Moved, // moved (renamed or copied across file systems, source removed)
    Renamed, // renamed inside its own folder
    Copied, // copied; the source is untouched
    Replaced, // an original rewritten in place (replace, replace_with_copy)
    Failed,
};

struct Outcome {
    Result result = Result::Failed;
    QString final_path; // where the file now is (or its copy)
    QString error; // why it failed
    bool ok() const { return result != Result::Failed; }
};

// Chooses the name to try for attempt n (0 = the planned name itself, then "_1", "_2", ...).
using Candidate = std::function<QString(int attempt)>;

// The counter rule of arrange runs: "{base}_{n}{ext}" beside `planned`, where the extension
// is the part from the last dot unless that dot is the name's first or last character.
Candidate counter_candidates(const QString &planned);

// Folders whose entries were changed by renames inside one file system, made durable together
// by flush() (or on destruction) rather than one folder flush per file. Such a rename neither
// replaces a file nor removes a source: until the flush a crash leaves the file under its old
// or its new name, never without one. Copies and moves across file systems never defer.
// flush() says whether every folder reached the disk (why not in `error`), so callers can
// report it; the destructor flushes what is left without a word.
class FolderSync {
public:
    FolderSync() = default;
    FolderSync(const FolderSync &) = delete;
    FolderSync &operator=(const FolderSync &) = delete;
    ~FolderSync() { flush(); }

    void add(const QString &folder) { m_folders.insert(folder); }
    bool flush(QString *error = nullptr);

private:
    QSet<QString> m_folders;
};

// Moves `source` to the first candidate that is free at the moment of the rename. A name
// taken by anything (file or folder) is skipped, never replaced. With `deferred`, the folders
// of a rename inside one file system are handed to it instead of being flushed at once.
Outcome move(const QString &source, const Candidate &candidates, FolderSync *deferred = nullptr);

// Copies `source` (keeping modification and access times) to the first free candidate.
Outcome copy(const QString &source, const Candidate &candidates);

// Same as above with a single fixed target: fails when the target is taken.
Outcome move_to(const QString &source, const QString &target);
Outcome copy_to(const QString &source, const QString &target);

// What identifies one version of a file: a rewrite replaces the original only while it is
// still the version that was read, so a change made meanwhile by someone else is never lost.
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modified_ns = 0;
    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified_ns == other.modified_ns;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// The stamp of a regular file (links are not followed); absent for anything else.
std::optional<FileStamp> stamp_of(const QString &path);

// Rewrites the regular file `original` with `contents`: they go to a hidden temporary file in
// the same folder, which is flushed, given the original's permissions (its times are those of
// the new version), and renamed over the original; then the folder is flushed. The rename
// happens only while the original is still the version `expected` (when given) and a
// writable regular file. On any failure the original is untouched and the temporary removed.
// With FolderFlush::Caller the folder is not flushed here: the caller flushes it later (a
// FolderSync, once for many files); until then a crash leaves the old version or the new
// one, each whole.
enum class FolderFlush { Now, Caller };
Outcome replace(const QString &original, const QByteArray &contents, const std::optional<FileStamp> &expected,
    FolderFlush flush = FolderFlush::Now);

// The same with the contents of the file `source` (a copy made elsewhere), whose access and
// modification times the original takes.
Outcome replace_with_copy(const QString &original, const QString &source);

// replace() in two steps, so that the new versions of many files reach the disk together
// rather than one flush after another: prepare_replace() writes the new version to the
// temporary file and starts sending it to the disk without waiting; finish_replace() waits
// until it is there and renames it over the original, under replace()'s conditions. A
// PendingReplace dropped without finish_replace() removes its temporary file.
class PendingReplace {
public:
    PendingReplace() = default;
    PendingReplace(PendingReplace &&other) noexcept;
    PendingReplace &operator=(PendingReplace &&other) noexcept;
    PendingReplace(const PendingReplace &) = delete;
    PendingReplace &operator=(const PendingReplace &) = delete;
    ~PendingReplace();

    const QString &original() const { return m_original; }

private:
    friend std::optional<PendingReplace> prepare_replace(
        const QString &, const QByteArray &, qint64, const std::optional<FileStamp> &, QString *);
    friend Outcome finish_replace(PendingReplace &&, FolderFlush);
    friend void flush_replaces(const QList<PendingReplace *> &);
    void abandon();

    QString m_original;
    QString m_temp;
    FileStamp m_before;
    quint64 m_device = 0; // of the temporary file
    qintptr m_handle = -1; // the temporary file, open until it is flushed
    qintptr m_source = -1; // the original, open until it is replaced
    QString m_error; // why the flush failed
};

// The new version is `head` followed by the original's own bytes from `keep_from` to its end
// (none when `keep_from` is negative): a rewrite of the first few kilobytes of a large file
// copies the rest inside the system rather than through memory. Absent, with `error`, when
// the original is not the version `expected` (when given) or not a writable regular file, or
// when the temporary file cannot be written.
std::optional<PendingReplace> prepare_replace(const QString &original, const QByteArray &head,
    qint64 keep_from, const std::optional<FileStamp> &expected, QString *error);
Outcome finish_replace(PendingReplace &&pending, FolderFlush flush = FolderFlush::Now);
// Waits until the new versions are on disk, which finish_replace() does for one that was not
// flushed: flushing many together lets one flush of each file system serve them all. A
// version that could not be flushed fails in finish_replace().
void flush_replaces(const QList<PendingReplace *> &batch);

// Whether anything (a file, a folder, a link, even a broken one) stands at `path`.
bool name_taken(const QString &path);

// True for a regular file, or a link to one; false for folders, FIFOs, sockets, devices.
using Paths::is_regular_file;

// Ends with the prefix that marks our temporary files, so walks can recognise leftovers.
QString temporary_prefix();

// Removes `path`, one of our temporary files, only when no live run holds it: a run keeps a
// lock on each temporary file it writes until the file is renamed or removed, so only those
// left by a run that died can be taken. False when it is held, gone or could not be removed.
bool remove_abandoned_temporary(const QString &path);

// How many temporary files this process holds now (for tests: none once transfers are done).
int held_temporary_count();

} // namespace FileTransfer
