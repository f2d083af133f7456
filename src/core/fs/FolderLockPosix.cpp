// FolderLock on POSIX systems: flock on the lock files. Built on every system but Windows.

#include "core/fs/FolderLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::Outcome FolderLock::lock_one(
    const QString &path, const QString &folder, bool exclusive, QString *problem_folder)
{
    // O_CREAT with mode 0600 makes the lock file on first use. O_CLOEXEC keeps the descriptor, and
    // so the lock, out of any child process.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        release();
        *problem_folder
            = QStringLiteral("无法打开锁文件 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return Outcome::Failed;
    }
    int result;
    // A signal that interrupts flock makes it fail with EINTR, so it is tried again rather than
    // read as a refusal.
    do {
        result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(fd);
        release();
        // LOCK_NB makes a lock held elsewhere fail with EWOULDBLOCK, which is reported as Busy
        // with the folder's name. Any other errno is Failed, with the path and the reason.
        if (code == EWOULDBLOCK) {
            *problem_folder = folder;
            return Outcome::Busy;
        }
        *problem_folder
            = QStringLiteral("无法锁定 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return Outcome::Failed;
    }
    m_fds.push_back(fd);
    return Outcome::Taken;
}

void FolderLock::release()
{
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
}
