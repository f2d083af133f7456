#include "core/fs/FileTransfer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs/FileTransferSystemCalls.h"
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

namespace FileTransfer {

namespace {

// Attempts before giving up on finding a free name; far beyond any real folder.
constexpr int kMaxAttempts = 1000000;

enum class Step { Done, Taken, CrossDevice, Error };

struct StepResult {
    Step step;
    QString error;
};

QString source_changed_text()
{
    return QStringLiteral("文件在复制期间被修改，已保留原文件");
}

QString temp_name_in(const QString &folder)
{
    return QDir(folder).filePath(temporary_prefix()
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part"));
}

#ifndef Q_OS_WIN

const SystemCalls real_calls = {
    [](int old_dir, const char *old_path, int new_dir, const char *new_path, unsigned flags) {
        return ::renameat2(old_dir, old_path, new_dir, new_path, flags);
    },
    [](const char *old_path, const char *new_path) { return ::rename(old_path, new_path); },
    [](const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void *buffer, size_t size) { return ::read(fd, buffer, size); },
    [](int fd, const void *buffer, size_t size) { return ::write(fd, buffer, size); },
    [](int in, off_t *in_offset, int out, off_t *out_offset, size_t size) {
        return ::copy_file_range(in, in_offset, out, out_offset, size, 0);
    },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::syncfs(fd); },
    [](int fd) { return ::close(fd); },
    [](const char *path) { return ::unlink(path); },
    [](const char *) {},
};

std::atomic<const SystemCalls *> current_calls { &real_calls };

const SystemCalls &sys()
{
    return *current_calls.load(std::memory_order_acquire);
}

QString errno_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The temporary files this process is writing, each with a descriptor that holds an exclusive
// lock on it until it is renamed or removed: a cleaner (another run, another process) removes
// only temporary files whose lock it can take, so it never takes one from a live run.
QMutex held_mutex;
QHash<QString, int> held_locks;

bool same_inode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks the temporary file just made at `temp` through `fd`. False when a cleaner got to it
// first (it holds the lock, or the name no longer leads to our file): then use another name.
bool hold(int fd, const QString &temp)
{
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    struct stat opened {
    }, named {};
    if (result != 0 || ::fstat(fd, &opened) != 0 || ::lstat(native(temp).constData(), &named) != 0
        || !same_inode(opened, named))
        return false;
    // A descriptor of its own keeps the lock after the writer closes its one.
    const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock < 0) {
        sys().unlink(native(temp).constData());
        return false;
    }
    const QMutexLocker locker(&held_mutex);
    held_locks.insert(temp, lock);
    return true;
}

// After the temporary file was renamed or removed.
void let_go(const QString &temp)
{
    int lock = -1;
    {
        const QMutexLocker locker(&held_mutex);
        const auto found = held_locks.constFind(temp);
        if (found == held_locks.constEnd())
            return;
        lock = *found;
        held_locks.erase(found);
    }
    ::close(lock);
}

// A fresh temporary file in `folder`, created and locked; -1 with errno set when none could be made.
int create_temp(const QString &folder, QString *temp)
{
    for (int i = 0; i < 16; ++i) {
        *temp = temp_name_in(folder);
        const int fd = sys().open(native(*temp).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST)
                return -1;
            continue;
        }
        if (hold(fd, *temp))
            return fd;
        sys().close(fd);
        errno = EEXIST;
    }
    return -1;
}

// Flushes a folder's entries to disk. A folder we may not open, or a file system that cannot
// flush folders (EINVAL), leaves nothing we could do; an I/O error is reported.
bool sync_folder(const QString &folder, QString *error)
{
    const int fd = sys().open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool ok = sys().fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    if (!ok)
        *error = errno_text(errno);
    sys().close(fd);
    return ok;
}

bool sync_folder_of(const QString &path, QString *error)
{
    return sync_folder(QFileInfo(path).absolutePath(), error);
}

// What move() needs to know of its source, from one lstat (and a stat for a link).
struct SourceKind {
    bool exists = false;
    bool link = false;
    bool regular = false; // a regular file, or a link to one
};

SourceKind source_kind(const QString &path)
{
    SourceKind kind;
    const QByteArray name = native(path);
    struct stat st { };
    if (::lstat(name.constData(), &st) != 0)
        return kind;
    kind.link = S_ISLNK(st.st_mode);
    if (kind.link) {
        struct stat target { };
        kind.exists = ::stat(name.constData(), &target) == 0;
        kind.regular = kind.exists && S_ISREG(target.st_mode);
    } else {
        kind.exists = true;
        kind.regular = S_ISREG(st.st_mode);
    }
    return kind;
}

// The source as a copy began: a move removes it only while all of this still holds.
struct SourceState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified {};
};

SourceState state_of(const struct stat &st)
{
    return { st.st_dev, st.st_ino, st.st_size, st.st_mtim };
}

bool same_state(const SourceState &a, const SourceState &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size
        && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

bool source_unchanged(const QString &source, const SourceState &began)
{
    struct stat st { };
    return ::lstat(native(source).constData(), &st) == 0 && same_state(state_of(st), began);
}

void source_copied(const QString &source)
{
    sys().copied(native(source).constData());
}

// Both names refer to one file that a case-blind file system shows under two spellings.
bool same_file_other_case(const QString &from, const QString &to)
{
    struct stat a {
    }, b {};
    if (::lstat(native(from).constData(), &a) != 0 || ::lstat(native(to).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && from != to
        && from.compare(to, Qt::CaseInsensitive) == 0;
}

StepResult rename_no_replace(const QString &from, const QString &to)
{
    const QByteArray f = native(from), t = native(to);
    if (sys().renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return { Step::Done, {} };
    int code = errno;
    if (code == EEXIST) {
        if (same_file_other_case(from, to) && sys().rename(f.constData(), t.constData()) == 0)
            return { Step::Done, {} };
        return { Step::Taken, {} };
    }
    if (code == EXDEV)
        return { Step::CrossDevice, {} };
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // The file system cannot rename without replacing: reserve the name exclusively,
        // then rename over our own empty placeholder. Such file systems compare names
        // case-blind, so the name may be taken by the source itself under another case: a
        // rename onto the same file replaces nothing.
        const int fd = sys().open(t.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            code = errno;
            if (code == EEXIST) {
                if (same_file_other_case(from, to) && sys().rename(f.constData(), t.constData()) == 0)
                    return { Step::Done, {} };
                return { Step::Taken, {} };
            }
            return { Step::Error, errno_text(code) };
        }
        sys().close(fd);
        if (sys().rename(f.constData(), t.constData()) == 0)
            return { Step::Done, {} };
        code = errno;
        sys().unlink(t.constData());
        if (code == EXDEV)
            return { Step::CrossDevice, {} };
        return { Step::Error, errno_text(code) };
    }
    return { Step::Error, errno_text(code) };
}

// Writes a complete, flushed copy of `source` under a fresh temporary name in `folder`,
// with the source's times and permissions. Gives the temporary path and the state of the
// source when the copy began, or an error.
bool write_temp_copy(
    const QString &source, const QString &folder, QString *temp_path, SourceState *began, QString *error)
{
    const QByteArray src = native(source);
    struct stat st { };
    if (::stat(src.constData(), &st) != 0) {
        *error = errno_text(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    // O_NONBLOCK: a FIFO swapped in after the check must not block the open.
    const int in = sys().open(src.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (in < 0) {
        *error = errno_text(errno);
        return false;
    }
    struct stat opened { };
    if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        sys().close(in);
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);

    QString temp;
    const int out = create_temp(folder, &temp);
    if (out < 0) {
        *error = errno_text(errno);
        sys().close(in);
        return false;
    }

    bool ok = true;
    QString failure;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = sys().read(in, buffer.data(), size_t(buffer.size()));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            failure = errno_text(errno);
            break;
        }
        ssize_t written = 0;
        while (written < got) {
            const ssize_t w = sys().write(out, buffer.constData() + written, size_t(got - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                failure = errno_text(errno);
                break;
            }
            written += w;
        }
        if (!ok)
            break;
    }
    if (ok) {
        ::fchmod(out, opened.st_mode & 07777);
        const timespec times[2] = { opened.st_atim, opened.st_mtim };
        if (::futimens(out, times) != 0) {
            ok = false;
            failure = errno_text(errno);
        }
    }
    if (ok && sys().fsync(out) != 0) {
        ok = false;
        failure = errno_text(errno);
    }
    struct stat now { };
    if (ok && (::fstat(in, &now) != 0 || !same_state(state_of(now), state_of(opened)))) {
        ok = false;
        failure = source_changed_text();
    }
    struct stat written_stat { };
    if (ok && (::fstat(out, &written_stat) != 0 || written_stat.st_size != opened.st_size)) {
        ok = false;
        failure = QStringLiteral("复制后的文件大小不一致");
    }
    if (sys().close(out) != 0 && ok) {
        ok = false;
        failure = errno_text(errno);
    }
    sys().close(in);
    if (!ok) {
        sys().unlink(native(temp).constData());
        let_go(temp);
        *error = failure;
        return false;
    }
    *temp_path = temp;
    *began = state_of(opened);
    return true;
}

bool remove_file(const QString &path, QString *error)
{
    if (sys().unlink(native(path).constData()) == 0)
        return true;
    *error = errno_text(errno);
    return false;
}

qint64 file_size(const QString &path)
{
    struct stat st { };
    return ::lstat(native(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

QString modified_meanwhile_text()
{
    return QStringLiteral("文件在处理期间被修改，已保留原文件");
}

std::optional<FileStamp> stamp_from(const struct stat &st)
{
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp { quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

// Whether the original may be rewritten: a regular file (not a link, which a rename would
// replace by a file), with a write permission bit (honoured even for root, as a read-only
// attribute would be) that the caller may use. Fills `st` with its status.
bool check_original(const QString &original, struct stat *st, QString *error)
{
    if (::lstat(native(original).constData(), st) != 0) {
        *error = errno == ENOENT ? QStringLiteral("文件不存在") : errno_text(errno);
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    if ((st->st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        *error = QStringLiteral("文件是只读的");
        return false;
    }
    if (::access(native(original).constData(), W_OK) != 0) {
        *error = errno_text(errno);
        return false;
    }
    return true;
}

// Gives the new version of a file the original's owner and group. Another user's file becomes
// ours where we may not give it away, but keeps its group where we belong to that group, so a
// folder shared through a group stays shared.
void keep_owner(int fd, const struct stat &original)
{
    if (::fchown(fd, original.st_uid, original.st_gid) == 0)
        return;
    ::fchown(fd, uid_t(-1), original.st_gid);
    ::fchmod(fd, original.st_mode & 0777); // no set-id bits on a file whose owner changed
}

// Creates a fresh temporary file in `folder`; the descriptor, or -1 with `error` set.
int create_temp_in(const QString &folder, QString *temp, QString *error)
{
    const int fd = create_temp(folder, temp);
    if (fd < 0)
        *error = errno_text(errno);
    return fd;
}

bool write_all(int fd, const char *data, qint64 size, QString *error)
{
    qint64 written = 0;
    while (written < size) {
        const ssize_t w = sys().write(fd, data + written, size_t(qMin<qint64>(size - written, 1 << 30)));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            *error = errno_text(errno);
            return false;
        }
        written += w;
    }
    return true;
}

// Copies the bytes of `in` from `from` to its end onto the end of `out`, inside the system
// where it can. Fails unless exactly `size - from` bytes were copied: a file that shrank or
// grew meanwhile is not the version that was read.
bool copy_tail(int in, qint64 from, qint64 size, int out, QString *error)
{
    off_t at = off_t(from);
    bool in_system = true;
    QByteArray buffer;
    while (at < size) {
        const size_t want = size_t(qMin<qint64>(size - at, 1 << 30));
        ssize_t got;
        if (in_system) {
            got = sys().copy_file_range(in, &at, out, nullptr, want);
            if (got < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                in_system = false;
                continue;
            }
        } else {
            if (buffer.isEmpty())
                buffer.resize(1 << 20);
            if (::lseek(in, at, SEEK_SET) != at) {
                *error = errno_text(errno);
                return false;
            }
            got = sys().read(in, buffer.data(), qMin<size_t>(want, size_t(buffer.size())));
            if (got > 0) {
                if (!write_all(out, buffer.constData(), got, error))
                    return false;
                at += got;
            }
        }
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = errno_text(errno);
            return false;
        }
        if (got == 0)
            break;
    }
    if (at != size) {
        *error = QStringLiteral("文件在读取期间被修改");
        return false;
    }
    return true;
}

// The last step of every rewrite: the finished, flushed temporary replaces the original,
// provided the original is still the file it was (`before`).
Outcome rename_over(const QString &temp, const QString &original, const std::optional<FileStamp> &before,
    FolderFlush flush = FolderFlush::Now)
{
    QString error, ignored;
    struct stat now { };
    if (::lstat(native(original).constData(), &now) != 0 || stamp_from(now) != before) {
        remove_file(temp, &ignored);
        let_go(temp);
        return { Result::Failed, {}, modified_meanwhile_text() };
    }
    if (sys().rename(native(temp).constData(), native(original).constData()) != 0) {
        error = errno_text(errno);
        remove_file(temp, &ignored);
        let_go(temp);
        return { Result::Failed, {}, error };
    }
    let_go(temp);
    // The new version is in place; a folder that cannot be flushed cannot undo that.
    if (flush == FolderFlush::Now)
        sync_folder_of(original, &ignored);
    return { Result::Replaced, original, {} };
}

#else // Q_OS_WIN

QString last_error_text(DWORD code)
{
    wchar_t *buffer = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}

// On Windows a file another process holds open cannot be removed by a cleaner; the lock of
// POSIX systems has nothing to add there.
void let_go(const QString &) { }

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool sync_folder(const QString &, QString *)
{
    return true;
}

bool sync_folder_of(const QString &, QString *)
{
    return true;
}

struct SourceKind {
    bool exists = false;
    bool link = false;
    bool regular = false;
};

SourceKind source_kind(const QString &path)
{
    const QFileInfo info(path);
    SourceKind kind;
    kind.link = info.isSymLink();
    kind.exists = info.exists();
    kind.regular = kind.exists && info.isFile();
    return kind;
}

StepResult rename_no_replace(const QString &from, const QString &to)
{
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return { Step::Done, {} };
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return { Step::Taken, {} };
    if (code == ERROR_NOT_SAME_DEVICE)
        return { Step::CrossDevice, {} };
    return { Step::Error, last_error_text(code) };
}

struct SourceState {
    qint64 size = -1;
    QDateTime modified;
};

SourceState state_of(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? SourceState { info.size(), info.lastModified() } : SourceState {};
}

bool source_unchanged(const QString &source, const SourceState &began)
{
    const SourceState now = state_of(source);
    return now.size == began.size && now.modified == began.modified;
}

void source_copied(const QString &) { }

bool write_temp_copy(
    const QString &source, const QString &folder, QString *temp_path, SourceState *began, QString *error)
{
    *began = state_of(source);
    if (!is_regular_file(source)) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    const QString temp = temp_name_in(folder);
    // CopyFile keeps the modification time and attributes; it fails if temp exists.
    if (!CopyFileW(native(source).c_str(), native(temp).c_str(), TRUE)) {
        *error = last_error_text(GetLastError());
        return false;
    }
    HANDLE handle = CreateFileW(
        native(temp).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
    const DWORD flush_error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    QString failure;
    if (!flushed)
        failure = last_error_text(flush_error);
    else if (!source_unchanged(source, *began))
        failure = source_changed_text();
    else if (QFileInfo(temp).size() != began->size)
        failure = QStringLiteral("复制后的文件大小不一致");
    if (!failure.isEmpty()) {
        DeleteFileW(native(temp).c_str());
        *error = failure;
        return false;
    }
    *temp_path = temp;
    return true;
}

bool remove_file(const QString &path, QString *error)
{
    if (DeleteFileW(native(path).c_str()))
        return true;
    *error = last_error_text(GetLastError());
    return false;
}

qint64 file_size(const QString &path)
{
    QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

#endif

Outcome place_temp_locked(const QString &temp, const Candidate &candidates, Result result);

// Renames the finished temporary file to the first free candidate; its lock goes with it.
Outcome place_temp(const QString &temp, const Candidate &candidates, Result result)
{
    Outcome outcome = place_temp_locked(temp, candidates, result);
    let_go(temp);
    return outcome;
}

Outcome place_temp_locked(const QString &temp, const Candidate &candidates, Result result)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const QString target = candidates(attempt);
        if (target.isEmpty())
            break;
        const StepResult step = rename_no_replace(temp, target);
        if (step.step == Step::Done) {
            // Until its folder is on disk the copy may vanish in a crash: a source must not
            // be removed on the strength of it, nor a copy reported.
            QString error, ignored;
            if (!sync_folder_of(target, &error)) {
                remove_file(target, &ignored);
                return { Result::Failed, {}, error };
            }
            return { result, target, {} };
        }
        if (step.step != Step::Taken) {
            QString ignored;
            remove_file(temp, &ignored);
            return { Result::Failed, {},
                step.error.isEmpty() ? QStringLiteral("无法重命名临时文件") : step.error };
        }
    }
    QString ignored;
    remove_file(temp, &ignored);
    return { Result::Failed, {}, QStringLiteral("目标文件已存在") };
}

Candidate single(const QString &target)
{
    return [target](int attempt) { return attempt == 0 ? target : QString(); };
}

} // namespace

QString temporary_prefix()
{
    return QStringLiteral(".moxafen-");
}

#ifndef Q_OS_WIN

bool name_taken(const QString &path)
{
    struct stat st { };
    return ::lstat(native(path).constData(), &st) == 0 || errno != ENOENT;
}

bool remove_abandoned_temporary(const QString &path)
{
    const QByteArray name = native(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {
    }, named {};
    // The lock taken, and the name still leads to the file locked: nobody writes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
        && ::lstat(name.constData(), &named) == 0 && same_inode(opened, named))
        removed = sys().unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

int held_temporary_count()
{
    const QMutexLocker locker(&held_mutex);
    return int(held_locks.size());
}

#else

bool name_taken(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

bool remove_abandoned_temporary(const QString &path)
{
    // A temporary file that a live run holds open cannot be removed here.
    return DeleteFileW(native(path).c_str());
}

int held_temporary_count()
{
    return 0;
}

#endif

Candidate counter_candidates(const QString &planned)
{
    const QFileInfo info(planned);
    const QString folder = info.path();
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool has_ext = dot > 0 && dot < name.size() - 1;
    const QString base = has_ext ? name.left(dot) : name;
    const QString ext = has_ext ? name.mid(dot) : QString();
    return [planned, folder, base, ext](int attempt) {
        if (attempt == 0)
            return planned;
        return QDir(folder).filePath(base + QLatin1Char('_') + QString::number(attempt) + ext);
    };
}

bool FolderSync::flush(QString *error)
{
    QString first_failed, reason;
    int failed = 0;
    const auto fail = [&](const QString &folder, const QString &why) {
        if (failed++ == 0) {
            first_failed = folder;
            reason = why;
        }
    };
#ifndef Q_OS_WIN
    // Past a few folders, one flush per file system is far cheaper than one per folder (on a
    // file system without a journal each folder flush is a write and a device cache flush of
    // its own, thousands for an arranged library) and makes the same renames durable.
    constexpr int folder_flush_limit = 16;
    if (m_folders.size() > folder_flush_limit) {
        QList<dev_t> flushed;
        for (const QString &folder : std::as_const(m_folders)) {
            const QByteArray name = native(folder);
            struct stat st { };
            if (::stat(name.constData(), &st) != 0 || flushed.contains(st.st_dev))
                continue;
            const int fd = sys().open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
            if (fd < 0)
                continue;
            if (sys().syncfs(fd) != 0)
                fail(folder, errno_text(errno));
            sys().close(fd);
            flushed << st.st_dev;
        }
        m_folders.clear();
    }
#endif
    for (const QString &folder : std::as_const(m_folders)) {
        QString why;
        if (!sync_folder(folder, &why))
            fail(folder, why);
    }
    m_folders.clear();
    if (failed == 0)
        return true;
    if (error) {
        *error = QStringLiteral("无法将文件夹的改动写入磁盘：%1（%2）")
                     .arg(QDir::toNativeSeparators(first_failed), reason);
        if (failed > 1)
            *error += QStringLiteral("，另有 %1 个文件夹").arg(failed - 1);
    }
    return false;
}

Outcome move(const QString &source, const Candidate &candidates, FolderSync *deferred)
{
    const SourceKind kind = source_kind(source);
    if (!kind.exists && !kind.link)
        return { Result::Failed, {}, QStringLiteral("文件不存在") };
    if (!kind.link && !kind.regular)
        return { Result::Failed, {}, QStringLiteral("不是普通文件") };
    const QString source_folder = QFileInfo(source).absolutePath();

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const QString target = candidates(attempt);
        if (target.isEmpty())
            return { Result::Failed, {}, QStringLiteral("目标文件已存在") };
        const StepResult step = rename_no_replace(source, target);
        if (step.step == Step::Done) {
            const QString target_folder = QFileInfo(target).absolutePath();
            if (deferred) {
                deferred->add(target_folder);
                deferred->add(source_folder);
            } else {
                // The rename itself is done and atomic: a failed flush cannot lose the file.
                QString ignored;
                sync_folder(target_folder, &ignored);
            }
            const bool same_folder = target_folder == source_folder;
            return { same_folder ? Result::Renamed : Result::Moved, target, {} };
        }
        if (step.step == Step::Taken)
            continue;
        if (step.step == Step::Error)
            return { Result::Failed, {}, step.error };

        // Another file system: copy completely, then remove the source.
        if (kind.link)
            return { Result::Failed, {}, QStringLiteral("无法跨磁盘移动符号链接") };
        QString temp, error, ignored;
        SourceState began;
        if (!write_temp_copy(source, QFileInfo(target).absolutePath(), &temp, &began, &error))
            return { Result::Failed, {}, error };
        Outcome placed = place_temp(
            temp, [&](int n) { return candidates(attempt + n); }, Result::Moved);
        if (!placed.ok())
            return placed;
        // Keep exactly one copy whenever the source stays: the new copy goes.
        if (file_size(placed.final_path) != began.size) {
            remove_file(placed.final_path, &ignored);
            return { Result::Failed, {}, QStringLiteral("复制后的文件大小不一致") };
        }
        // A writer may have appended or replaced the file since the copy began; removing
        // the source now would lose what it wrote.
        source_copied(source);
        if (!source_unchanged(source, began)) {
            remove_file(placed.final_path, &ignored);
            return { Result::Failed, {}, source_changed_text() };
        }
        if (!remove_file(source, &error)) {
            remove_file(placed.final_path, &ignored);
            return { Result::Failed, {}, error };
        }
        // The copy is already on disk: a removal lost in a crash leaves two copies, never none.
        sync_folder_of(source, &ignored);
        return placed;
    }
    return { Result::Failed, {}, QStringLiteral("目标文件已存在") };
}

Outcome copy(const QString &source, const Candidate &candidates)
{
    if (!is_regular_file(source))
        return { Result::Failed, {},
            QFileInfo::exists(source) ? QStringLiteral("不是普通文件") : QStringLiteral("文件不存在") };
    const QString first = candidates(0);
    if (first.isEmpty())
        return { Result::Failed, {}, QStringLiteral("没有目标文件名") };
    QString temp, error;
    SourceState began;
    if (!write_temp_copy(source, QFileInfo(first).absolutePath(), &temp, &began, &error))
        return { Result::Failed, {}, error };
    return place_temp(temp, candidates, Result::Copied);
}

#ifndef Q_OS_WIN

std::optional<FileStamp> stamp_of(const QString &path)
{
    struct stat st { };
    if (::lstat(native(path).constData(), &st) != 0)
        return std::nullopt;
    return stamp_from(st);
}

std::optional<PendingReplace> prepare_replace(const QString &original, const QByteArray &head,
    qint64 keep_from, const std::optional<FileStamp> &expected, QString *error)
{
    struct stat before { };
    if (!check_original(original, &before, error))
        return std::nullopt;
    if (expected && stamp_from(before) != expected) {
        *error = modified_meanwhile_text();
        return std::nullopt;
    }
    PendingReplace pending;
    pending.m_original = original;
    pending.m_before = *stamp_from(before);
    // The tail comes from the very file that was checked: one replaced since is refused.
    const int in
        = sys().open(native(original).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (in < 0) {
        *error = errno_text(errno);
        return std::nullopt;
    }
    pending.m_source = in;
    struct stat opened { };
    if (::fstat(in, &opened) != 0 || stamp_from(opened) != stamp_from(before)) {
        *error = modified_meanwhile_text();
        return std::nullopt;
    }
    if (keep_from > opened.st_size) {
        *error = QStringLiteral("文件在读取期间被修改");
        return std::nullopt;
    }
    const int fd = create_temp_in(QFileInfo(original).absolutePath(), &pending.m_temp, error);
    if (fd < 0)
        return std::nullopt;
    pending.m_handle = fd;
    bool ok = write_all(fd, head.constData(), head.size(), error);
    if (ok && keep_from >= 0)
        ok = copy_tail(in, keep_from, before.st_size, fd, error);
    const qint64 size = head.size() + (keep_from >= 0 ? before.st_size - keep_from : 0);
    struct stat written { };
    if (ok && (::fstat(fd, &written) != 0 || written.st_size != size)) {
        ok = false;
        *error = QStringLiteral("写入的文件大小不一致");
    }
    if (!ok)
        return std::nullopt; // the pending rewrite removes its temporary file
    pending.m_device = quint64(written.st_dev);
    ::fchmod(fd, before.st_mode & 07777);
    keep_owner(fd, before);
    // The new version has the time it was written: backups and sync tools that compare size
    // and time must see that the file changed.
#ifdef Q_OS_LINUX
    // Start the write to disk now, so that the flush finds it done.
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return pending;
}

void flush_replaces(const QList<PendingReplace *> &batch)
{
    QList<PendingReplace *> open;
    for (PendingReplace *pending : batch) {
        if (pending->m_handle >= 0)
            open << pending;
    }
    const auto fail = [](PendingReplace *pending, int code) {
        if (pending->m_error.isEmpty())
            pending->m_error = errno_text(code);
    };
#ifdef Q_OS_LINUX
    const bool batched = open.size() > 1;
    if (batched) {
        // Each file's data, with its own write errors; then one flush per file system for
        // what describes them (sizes, block maps) and for the device's cache. Where the file
        // system has no journal, a flush per file would be a device cache flush per file.
        QHash<quint64, QList<PendingReplace *>> by_device;
        for (PendingReplace *pending : std::as_const(open)) {
            if (::sync_file_range(int(pending->m_handle), 0, 0,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                != 0)
                fail(pending, errno);
            by_device[pending->m_device] << pending;
        }
        for (const QList<PendingReplace *> &group : std::as_const(by_device)) {
            // The first file's descriptor was opened before any of the group was written:
            // a write error since then anywhere on the file system fails the whole group.
            // Not every file system flushes the device's cache for syncfs (FAT and exFAT
            // sticks do not); a flush of one file does, on all of them.
            if (sys().syncfs(int(group.first()->m_handle)) != 0
                || sys().fsync(int(group.last()->m_handle)) != 0) {
                const int code = errno;
                for (PendingReplace *pending : group)
                    fail(pending, code);
            }
        }
    }
#else
    const bool batched = false;
#endif
    for (PendingReplace *pending : std::as_const(open)) {
        const int fd = int(std::exchange(pending->m_handle, -1));
        if (!batched && sys().fsync(fd) != 0)
            fail(pending, errno);
        if (sys().close(fd) != 0)
            fail(pending, errno);
    }
}

Outcome finish_replace(PendingReplace &&pending, FolderFlush flush)
{
    PendingReplace taken = std::move(pending);
    flush_replaces({ &taken });
    if (!taken.m_error.isEmpty())
        return { Result::Failed, {}, taken.m_error }; // the pending rewrite removes its temporary file
    const QString temp = std::exchange(taken.m_temp, QString());
    const Outcome outcome = rename_over(temp, taken.m_original, taken.m_before, flush);
    // The replaced version was held open until now, so that freeing its blocks (a wait on the
    // disk where the file system discards them) happens here rather than inside the rename,
    // while the folder is locked against every other file being created in it.
    taken.abandon();
    return outcome;
}

void PendingReplace::abandon()
{
    if (m_handle >= 0)
        sys().close(int(std::exchange(m_handle, -1)));
    if (!m_temp.isEmpty()) {
        QString ignored;
        const QString temp = std::exchange(m_temp, QString());
        remove_file(temp, &ignored);
        let_go(temp);
    }
    if (m_source >= 0)
        sys().close(int(std::exchange(m_source, -1)));
}

Outcome replace_with_copy(const QString &original, const QString &source)
{
    QString error, ignored, temp;
    struct stat before { };
    if (!check_original(original, &before, &error))
        return { Result::Failed, {}, error };
    SourceState began;
    if (!write_temp_copy(source, QFileInfo(original).absolutePath(), &temp, &began, &error))
        return { Result::Failed, {}, error };
    // The copy carries the source's times; its permissions and owner are the original's.
    const int fd = ::open(native(temp).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fchmod(fd, before.st_mode & 07777) != 0) {
        error = errno_text(errno);
        if (fd >= 0)
            ::close(fd);
        remove_file(temp, &ignored);
        let_go(temp);
        return { Result::Failed, {}, error };
    }
    keep_owner(fd, before);
    ::close(fd);
    return rename_over(temp, original, stamp_from(before));
}

#else // Q_OS_WIN

std::optional<FileStamp> stamp_of(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    return FileStamp { 0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000 };
}

namespace {

Outcome replace_from_temp(
    const QString &temp, const QString &original, const std::optional<FileStamp> &before)
{
    QString ignored;
    if (stamp_of(original) != before) {
        remove_file(temp, &ignored);
        return { Result::Failed, {}, QStringLiteral("文件在处理期间被修改，已保留原文件") };
    }
    if (!MoveFileExW(native(temp).c_str(), native(original).c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const QString error = last_error_text(GetLastError());
        remove_file(temp, &ignored);
        return { Result::Failed, {}, error };
    }
    return { Result::Replaced, original, {} };
}

bool check_original(const QString &original, QString *error)
{
    const QFileInfo info(original);
    if (!info.exists()) {
        *error = QStringLiteral("文件不存在");
        return false;
    }
    if (!info.isFile() || info.isSymLink()) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    if (!info.isWritable()) {
        *error = QStringLiteral("文件是只读的");
        return false;
    }
    return true;
}

} // namespace

std::optional<PendingReplace> prepare_replace(const QString &original, const QByteArray &head,
    qint64 keep_from, const std::optional<FileStamp> &expected, QString *error)
{
    if (!check_original(original, error))
        return std::nullopt;
    const std::optional<FileStamp> before = stamp_of(original);
    if (!before || (expected && before != expected)) {
        *error = QStringLiteral("文件在处理期间被修改，已保留原文件");
        return std::nullopt;
    }
    QByteArray contents = head;
    if (keep_from >= 0) {
        QFile in(original);
        if (!in.open(QIODevice::ReadOnly) || !in.seek(keep_from)) {
            *error = in.errorString();
            return std::nullopt;
        }
        contents += in.readAll();
        if (contents.size() != head.size() + before->size - keep_from) {
            *error = QStringLiteral("文件在读取期间被修改");
            return std::nullopt;
        }
    }
    PendingReplace pending;
    pending.m_original = original;
    pending.m_before = *before;
    pending.m_temp = temp_name_in(QFileInfo(original).absolutePath());
    QFile file(pending.m_temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = file.errorString();
        pending.m_temp.clear();
        return std::nullopt;
    }
    // The new version has the time it was written, as on other systems.
    const bool ok = file.write(contents) == contents.size() && file.flush()
        && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
    *error = file.errorString();
    file.close();
    if (!ok)
        return std::nullopt; // the pending rewrite removes its temporary file
    return pending;
}

void flush_replaces(const QList<PendingReplace *> &) { }

Outcome finish_replace(PendingReplace &&pending, FolderFlush)
{
    PendingReplace taken = std::move(pending);
    const QString temp = std::exchange(taken.m_temp, QString());
    return replace_from_temp(temp, taken.m_original, taken.m_before);
}

void PendingReplace::abandon()
{
    if (!m_temp.isEmpty()) {
        QString ignored;
        remove_file(std::exchange(m_temp, QString()), &ignored);
    }
}

Outcome replace_with_copy(const QString &original, const QString &source)
{
    QString error, temp;
    if (!check_original(original, &error))
        return { Result::Failed, {}, error };
    const std::optional<FileStamp> before = stamp_of(original);
    SourceState began;
    if (!write_temp_copy(source, QFileInfo(original).absolutePath(), &temp, &began, &error))
        return { Result::Failed, {}, error };
    return replace_from_temp(temp, original, before);
}

#endif

Outcome replace(const QString &original, const QByteArray &contents, const std::optional<FileStamp> &expected,
    FolderFlush flush)
{
    QString error;
    std::optional<PendingReplace> pending = prepare_replace(original, contents, -1, expected, &error);
    if (!pending)
        return { Result::Failed, {}, error };
    return finish_replace(std::move(*pending), flush);
}

PendingReplace::PendingReplace(PendingReplace &&other) noexcept
    : m_original(std::move(other.m_original))
    , m_temp(std::exchange(other.m_temp, QString()))
    , m_before(other.m_before)
    , m_device(other.m_device)
    , m_handle(std::exchange(other.m_handle, -1))
    , m_source(std::exchange(other.m_source, -1))
    , m_error(std::move(other.m_error))
{
}

PendingReplace &PendingReplace::operator=(PendingReplace &&other) noexcept
{
    if (this != &other) {
        abandon();
        m_original = std::move(other.m_original);
        m_temp = std::exchange(other.m_temp, QString());
        m_before = other.m_before;
        m_device = other.m_device;
        m_handle = std::exchange(other.m_handle, -1);
        m_source = std::exchange(other.m_source, -1);
        m_error = std::move(other.m_error);
    }
    return *this;
}

PendingReplace::~PendingReplace()
{
    abandon();
}

Outcome move_to(const QString &source, const QString &target)
{
    return move(source, single(target));
}

Outcome copy_to(const QString &source, const QString &target)
{
    return copy(source, single(target));
}

#ifndef Q_OS_WIN

namespace testing {

SystemCalls real_system_calls()
{
    return real_calls;
}

SystemCallsOverride::SystemCallsOverride(const SystemCalls &calls)
    : m_calls(calls)
    , m_previous(current_calls.exchange(&m_calls, std::memory_order_acq_rel))
{
}

SystemCallsOverride::~SystemCallsOverride()
{
    current_calls.store(m_previous, std::memory_order_release);
}

} // namespace testing

#endif

} // namespace FileTransfer
