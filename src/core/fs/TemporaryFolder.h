#pragma once

// A temporary folder in the state folder (StateFolder::temporary()), owned by the live process
// that made it. The process holds an exclusive lock on a lock file of the folder's (in
// StateFolder::locks()) for the folder's whole life; the system drops that lock when the
// process ends, however it ends. So the folders of a killed run are told from those of live
// runs: remove_abandoned(), at the start of a run, removes the former and never the latter.
// One object is made, used and destroyed on one thread; remove_abandoned() is safe anywhere.

#include <QString>
#include <QStringList>

class TemporaryFolder {
public:
    // Makes a folder named `prefix` and a few random characters; see is_valid().
    explicit TemporaryFolder(const QString &prefix);
    // Removes the folder with everything in it, then its lock.
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    bool is_valid() const { return !m_path.isEmpty(); }
    // Why the folder could not be made.
    QString error_string() const { return m_error; }
    QString path() const { return m_path; }
    QString file_path(const QString &name) const;

    // The temporary folders that no live process owns, removed with their lock files; returns
    // the folders removed.
    static QStringList remove_abandoned();

    // The lock file that stands for the temporary folder `name`.
    static QString lock_file_of(const QString &name);

private:
    QString m_path;
    QString m_lock_path;
    QString m_error;
#ifdef Q_OS_WIN
    void *m_lock = nullptr;
#else
    int m_lock = -1;
#endif
};
