// The POSIX side of FileTransfer's rewrites of an original in place (replace,
// prepare_replace and finish_replace, replace_with_copy): the new version is written to a
// locked temporary file beside the original, flushed, and renamed over it only while the
// original is still the version that was read. Built on every system but Windows.

#include "core/fs/FileTransferPlatform.h"

#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace FileTransfer {

using namespace detail;

namespace {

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

} // namespace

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

} // namespace FileTransfer
