// FolderLock on Windows: LockFileEx on the lock files. Built only on Windows.

#include "core/fs/FolderLock.h"

#include <QDir>

#include <windows.h>

FolderLock::Outcome FolderLock::lock_one(
    const QString &path, const QString &folder, bool exclusive, QString *problem_folder)
{
    // Read and write sharing lets other runs open the same lock file, so they reach LockFileEx and
    // are refused there rather than at the open.
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
        GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        release();
        *problem_folder = QStringLiteral("无法打开锁文件 %1").arg(path);
        return Outcome::Failed;
    }
    OVERLAPPED overlapped {};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // One byte at offset zero is locked, shared or exclusive. Because of LOCKFILE_FAIL_IMMEDIATELY
    // it never waits, and any refusal is reported as Busy.
    if (!LockFileEx(handle, flags, 0, 1, 0, &overlapped)) {
        CloseHandle(handle);
        release();
        *problem_folder = folder;
        return Outcome::Busy;
    }
    m_handles.push_back(handle);
    return Outcome::Taken;
}

void FolderLock::release()
{
    for (void *handle : m_handles)
        CloseHandle(static_cast<HANDLE>(handle));
    m_handles.clear();
}
