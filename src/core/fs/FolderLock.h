#pragma once

// Keeps two arrange runs (in one process or in several) off the same folders. A run holds an
// exclusive lock for each of its folders and a shared one for every folder above them, so runs
// on one folder, or on a folder and a folder inside it, exclude each other, while runs on
// separate folders do not. The locks are advisory locks on files in one folder (`locks` in the
// per-user state folder, so runs started from any folder see each other's locks), keyed by the
// folder's canonical path; the system drops them when the process ends, however it ends. Used on
// the worker's thread; one object per run.

#include <QString>
#include <QStringList>

#include <vector>

class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    enum class Outcome {
        Taken,
        Busy, // another run holds `*problem_folder`
        Failed, // the lock files could not be made: `*problem_folder` holds the reason
    };

    // Locks `folders` (absolute, canonical paths) with lock files kept in `lock_folder`, which
    // is made when missing. Never waits: a folder held by another run refuses at once, and
    // then nothing stays locked.
    Outcome acquire(const QString &lock_folder, const QStringList &folders, QString *problem_folder);
    void release();

    // The name of the lock file that stands for `folder`.
    static QString lock_file_name(const QString &folder);
    // Where the program keeps its lock files: "locks" in the per-user state folder.
    static QString default_folder();

    // acquire(), telling in a sentence for the user why not: empty when the folders are
    // held, else "another run is at folder …, wait for it" or why the locks could not be made.
    QString acquire_or_explain(const QString &lock_folder, const QStringList &folders);

private:
    // Opens and locks the lock file at `path` that stands for `folder`, without waiting; on
    // failure lets every lock go. One file per system: FolderLockPosix.cpp, FolderLockWin.cpp.
    Outcome lock_one(const QString &path, const QString &folder, bool exclusive, QString *problem_folder);

#ifdef Q_OS_WIN
    std::vector<void *> m_handles;
#else
    std::vector<int> m_fds;
#endif
};
