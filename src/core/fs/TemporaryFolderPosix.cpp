// The lock of a TemporaryFolder on POSIX systems: flock on its lock file. Built on every
// system but Windows.

#include "core/fs/TemporaryFolderPlatform.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryFolderLock {

// Opens the lock file (made only with `create`, and then only when new) and takes its
// exclusive lock without waiting.
Take take_lock(const QString &path, bool create, Handle *handle, QString *error)
{
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0600);
    if (fd < 0) {
        if (errno == ENOENT || errno == EEXIST)
            return Take::Missing;
        *error
            = QStringLiteral("无法打开锁文件 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return Take::Failed;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return Take::Held;
        *error = QStringLiteral("无法锁定 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return Take::Failed;
    }
    *handle = fd;
    return Take::Taken;
}

void release(Handle *handle)
{
    if (*handle == no_handle)
        return;
    ::close(*handle);
    *handle = no_handle;
}

// Whether the name still leads to the locked file: another process that judged it abandoned
// (between its making and its locking) may have removed it.
bool still_named(const QString &path, Handle handle)
{
    struct stat by_name { };
    struct stat by_handle { };
    return ::stat(QFile::encodeName(path).constData(), &by_name) == 0 && ::fstat(handle, &by_handle) == 0
        && by_name.st_dev == by_handle.st_dev && by_name.st_ino == by_handle.st_ino;
}

} // namespace TemporaryFolderLock
