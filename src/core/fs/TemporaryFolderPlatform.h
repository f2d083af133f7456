#pragma once

// The lock file that a TemporaryFolder holds for its whole life, taken and given up through
// the system's own locks: TemporaryFolderPosix.cpp and TemporaryFolderWin.cpp, each built only
// on its own system. Private to TemporaryFolder's own files.

#include <QString>
#include <QtGlobal>

namespace TemporaryFolderLock {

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
Take take_lock(const QString &path, bool create, Handle *handle, QString *error);

// Closes `handle`, which lets its lock go; no_handle afterwards.
void release(Handle *handle);

// Whether the name still leads to the locked file: another process that judged it abandoned
// (between its making and its locking) may have removed it.
bool still_named(const QString &path, Handle handle);

} // namespace TemporaryFolderLock
