// The lock of a TemporaryFolder on Windows: LockFileEx on its lock file. Built only on Windows.

#include "core/fs/TemporaryFolderPlatform.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

namespace TemporaryFolderLock {

// Opens the lock file (made only with `create`, and then only when new) and takes its
// exclusive lock without waiting.
Take take_lock(const QString &path, bool create, Handle *handle, QString *error)
{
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
}

void release(Handle *handle)
{
    if (*handle == no_handle)
        return;
    CloseHandle(static_cast<HANDLE>(*handle));
    *handle = no_handle;
}

// Whether the name still leads to the locked file: another process that judged it abandoned
// (between its making and its locking) may have removed it.
bool still_named(const QString &path, [[maybe_unused]] Handle handle)
{
    return QFileInfo::exists(path);
}

} // namespace TemporaryFolderLock
