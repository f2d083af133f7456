#include "core/fs/FolderLock.h"

#include "core/base/StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

QString key_of(const QString &folder)
{
    QString key = QDir::cleanPath(QDir::fromNativeSeparators(folder));
#ifdef Q_OS_WIN
    key = key.toCaseFolded();
#endif
    return key;
}

// Every folder above `folder`, up to the root of its file system.
QStringList ancestors_of(const QString &folder)
{
    QStringList result;
    QString current = folder;
    for (;;) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        QString parent = current.left(slash);
        if (parent.isEmpty() || parent.endsWith(QLatin1Char(':')))
            parent += QLatin1Char('/');
        if (parent == current)
            break;
        result << parent;
        current = parent;
        if (current.endsWith(QLatin1Char('/')))
            break;
    }
    return result;
}

} // namespace

QString FolderLock::default_folder()
{
    return StateFolder::locks();
}

QString FolderLock::acquire_or_explain(const QString &lock_folder, const QStringList &folders)
{
    QString problem;
    switch (acquire(lock_folder, folders, &problem)) {
    case Outcome::Taken:
        return {};
    case Outcome::Busy:
        return QStringLiteral("另一个任务正在处理文件夹 %1，请等它结束后再开始。")
            .arg(QDir::toNativeSeparators(problem));
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("无法锁定文件夹：%1").arg(problem);
}

QString FolderLock::lock_file_name(const QString &folder)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(key_of(folder).toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".lock");
}

FolderLock::Outcome FolderLock::acquire(
    const QString &lock_folder, const QStringList &folders, QString *problem_folder)
{
    release();
    if (!QDir().mkpath(lock_folder)) {
        *problem_folder = QStringLiteral("无法创建文件夹 %1").arg(lock_folder);
        return Outcome::Failed;
    }

    QSet<QString> exclusive;
    for (const QString &folder : folders)
        exclusive.insert(key_of(folder));
    QSet<QString> shared;
    for (const QString &folder : std::as_const(exclusive)) {
        for (const QString &above : ancestors_of(folder)) {
            if (!exclusive.contains(above))
                shared.insert(above);
        }
    }
    struct Wanted {
        QString folder;
        bool exclusive;
    };
    std::vector<Wanted> wanted;
    for (const QString &folder : std::as_const(exclusive))
        wanted.push_back({ folder, true });
    for (const QString &folder : std::as_const(shared))
        wanted.push_back({ folder, false });
    std::sort(
        wanted.begin(), wanted.end(), [](const Wanted &a, const Wanted &b) { return a.folder < b.folder; });

    for (const Wanted &item : wanted) {
        const QString path = QDir(lock_folder).filePath(lock_file_name(item.folder));
#ifdef Q_OS_WIN
        HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            release();
            *problem_folder = QStringLiteral("无法打开锁文件 %1").arg(path);
            return Outcome::Failed;
        }
        OVERLAPPED overlapped {};
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (item.exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (!LockFileEx(handle, flags, 0, 1, 0, &overlapped)) {
            CloseHandle(handle);
            release();
            *problem_folder = item.folder;
            return Outcome::Busy;
        }
        m_handles.push_back(handle);
#else
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int code = errno;
            release();
            *problem_folder = QStringLiteral("无法打开锁文件 %1: %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(code)));
            return Outcome::Failed;
        }
        int result;
        do {
            result = ::flock(fd, (item.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int code = errno;
            ::close(fd);
            release();
            if (code == EWOULDBLOCK) {
                *problem_folder = item.folder;
                return Outcome::Busy;
            }
            *problem_folder
                = QStringLiteral("无法锁定 %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
            return Outcome::Failed;
        }
        m_fds.push_back(fd);
#endif
    }
    return Outcome::Taken;
}

void FolderLock::release()
{
#ifdef Q_OS_WIN
    for (void *handle : m_handles)
        CloseHandle(static_cast<HANDLE>(handle));
    m_handles.clear();
#else
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
#endif
}
