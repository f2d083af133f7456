// The POSIX side of FileTransfer: no-replace renames (renameat2), copies through a locked
// temporary file, and the table of system calls that tests may replace. Built on every system
// but Windows; the rewrite of an original in place is in FileTransferPosixReplace.cpp.

#include "core/fs/FileTransferPlatform.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace FileTransfer {
namespace detail {

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

SourceState state_of(const struct stat &st)
{
    return { st.st_dev, st.st_ino, st.st_size, st.st_mtim };
}

bool same_state(const SourceState &a, const SourceState &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size
        && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

} // namespace

bool source_unchanged(const QString &source, const SourceState &began)
{
    struct stat st { };
    return ::lstat(native(source).constData(), &st) == 0 && same_state(state_of(st), began);
}

void source_copied(const QString &source)
{
    sys().copied(native(source).constData());
}

namespace {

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

} // namespace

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

void flush_file_systems(
    QSet<QString> *folders, const std::function<void(const QString &folder, const QString &why)> &fail)
{
    // Past a few folders, one flush per file system is far cheaper than one per folder (on a
    // file system without a journal each folder flush is a write and a device cache flush of
    // its own, thousands for an arranged library) and makes the same renames durable.
    constexpr int folder_flush_limit = 16;
    if (folders->size() > folder_flush_limit) {
        QList<dev_t> flushed;
        for (const QString &folder : std::as_const(*folders)) {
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
        folders->clear();
    }
}

} // namespace detail

using namespace detail;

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

} // namespace FileTransfer
