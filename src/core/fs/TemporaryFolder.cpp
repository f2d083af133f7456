#include "core/fs/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/base/StateFolder.h"

namespace {

const QString lock_prefix = QStringLiteral("tmp-");
const QString lock_suffix = QStringLiteral(".lock");

#ifdef Q_OS_WIN
using Handle = void *;
const Handle no_handle = nullptr;
#else
using Handle = int;
const Handle no_handle = -1;
#endif

enum class Take { Taken, Held, Missing, Failed };

// Opens the lock file (made only with `create`, and then only when new) and takes its
// exclusive lock without waiting.
Take take_lock(const QString &path, bool create, Handle *handle, QString *error)
{
#ifdef Q_OS_WIN
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_FILE_EXISTS)
            return Take::Missing;
        *error = QStringLiteral("无法打开锁文件 %1").arg(path);
        return Take::Failed;
    }
    OVERLAPPED overlapped {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        CloseHandle(file);
        return Take::Held;
    }
    *handle = file;
    return Take::Taken;
#else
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
#endif
}

void release(Handle *handle)
{
    if (*handle == no_handle)
        return;
#ifdef Q_OS_WIN
    CloseHandle(static_cast<HANDLE>(*handle));
#else
    ::close(*handle);
#endif
    *handle = no_handle;
}

// Whether the name still leads to the locked file: another process that judged it abandoned
// (between its making and its locking) may have removed it.
bool still_named(const QString &path, [[maybe_unused]] Handle handle)
{
#ifdef Q_OS_WIN
    return QFileInfo::exists(path);
#else
    struct stat by_name { };
    struct stat by_handle { };
    return ::stat(QFile::encodeName(path).constData(), &by_name) == 0 && ::fstat(handle, &by_handle) == 0
        && by_name.st_dev == by_handle.st_dev && by_name.st_ino == by_handle.st_ino;
#endif
}

QString random_suffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    for (int i = 0; i < 8; ++i)
        text += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof(letters) - 1))]);
    return text;
}

} // namespace

QString TemporaryFolder::lock_file_of(const QString &name)
{
    return StateFolder::locks() + QLatin1Char('/') + lock_prefix + name + lock_suffix;
}

TemporaryFolder::TemporaryFolder(const QString &prefix)
{
    const QString parent = StateFolder::temporary();
    if (!QDir().mkpath(parent) || !QDir().mkpath(StateFolder::locks())) {
        m_error = QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(parent));
        return;
    }
    // The lock is taken before the folder is made and given up after it is removed: a folder
    // whose lock file is missing or free belongs to nobody.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = prefix + random_suffix();
        const QString lock_path = lock_file_of(name);
        Handle handle = no_handle;
        const Take take = take_lock(lock_path, true, &handle, &m_error);
        if (take == Take::Failed)
            return;
        if (take != Take::Taken)
            continue;
        if (!still_named(lock_path, handle)) {
            release(&handle);
            continue;
        }
        const QString path = parent + QLatin1Char('/') + name;
        if (!QDir().mkdir(path)) {
            QFile::remove(lock_path);
            release(&handle);
            if (QFileInfo::exists(path))
                continue;
            m_error = QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(path));
            return;
        }
        m_path = path;
        m_lock_path = lock_path;
        m_lock = handle;
        m_error.clear();
        return;
    }
    m_error = QStringLiteral("无法创建临时文件夹");
}

TemporaryFolder::~TemporaryFolder()
{
    if (m_path.isEmpty())
        return;
    QDir(m_path).removeRecursively();
    QFile::remove(m_lock_path);
    release(&m_lock);
}

QString TemporaryFolder::file_path(const QString &name) const
{
    return m_path + QLatin1Char('/') + name;
}

QStringList TemporaryFolder::remove_abandoned()
{
    QStringList removed;
    const QDir parent(StateFolder::temporary());
    const QStringList folders = parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    QString error;
    for (const QString &name : folders) {
        const QString lock_path = lock_file_of(name);
        Handle handle = no_handle;
        switch (take_lock(lock_path, false, &handle, &error)) {
        case Take::Held:
        case Take::Failed:
            continue; // a live run's, or one we cannot judge: left alone
        case Take::Missing:
        case Take::Taken:
            break;
        }
        const QString path = parent.filePath(name);
        if (QDir(path).removeRecursively())
            removed << path;
        if (handle != no_handle) {
            QFile::remove(lock_path);
            release(&handle);
        }
    }
    // Locks whose folder is already gone: a run killed between its lock and its folder, or
    // between removing the one and the other.
    const QDir locks(StateFolder::locks());
    const QStringList lock_files
        = locks.entryList({ lock_prefix + QLatin1Char('*') + lock_suffix }, QDir::Files | QDir::Hidden);
    for (const QString &file : lock_files) {
        const QString name = file.mid(lock_prefix.size()).chopped(lock_suffix.size());
        if (parent.exists(name))
            continue;
        Handle handle = no_handle;
        if (take_lock(locks.filePath(file), false, &handle, &error) != Take::Taken)
            continue;
        if (!parent.exists(name))
            QFile::remove(locks.filePath(file));
        release(&handle);
    }
    return removed;
}
