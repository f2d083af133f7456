/*
 * Makes uniquely named temporary folders, each guarded by a lock file, and clears those left by
 * dead runs. The constructor takes the lock before making the folder. The destructor removes the
 * folder, then the lock file, then lets the lock go. remove_abandoned tries each folder's lock
 * without creating it and removes only folders whose lock is missing or free. It then removes lock
 * files that have no folder.
 */
#include "core/fs/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "core/base/StateFolder.h"
#include "core/fs/TemporaryFolderPlatform.h"

using namespace TemporaryFolderLock;

namespace {

const QString lock_prefix = QStringLiteral("tmp-");
const QString lock_suffix = QStringLiteral(".lock");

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
        // Failed leaves take_lock's text in m_error and stops. Held or Missing means another lock
        // file has this name, so the next random name is tried.
        const Take take = take_lock(lock_path, true, &handle, &m_error);
        if (take == Take::Failed)
            return;
        if (take != Take::Taken)
            continue;
        // Another run's remove_abandoned may have deleted the lock file between its creation and
        // its locking; a lock on an unnamed file guards nothing.
        if (!still_named(lock_path, handle)) {
            release(&handle);
            continue;
        }
        const QString path = parent + QLatin1Char('/') + name;
        if (!QDir().mkdir(path)) {
            QFile::remove(lock_path);
            release(&handle);
            // An existing folder of that name only means a clash, so another name is tried; any
            // other mkdir failure ends the attempt.
            if (QFileInfo::exists(path))
                continue;
            m_error = QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(path));
            return;
        }
        m_path = path;
        m_lock_path = lock_path;
        m_lock = handle;
        // take_lock may have written to m_error on earlier attempts.
        m_error.clear();
        return;
    }
    m_error = QStringLiteral("无法创建临时文件夹");
}

TemporaryFolder::~TemporaryFolder()
{
    if (m_path.isEmpty())
        return;
    // The folder is removed while the lock is still held, so a remove_abandoned running meanwhile
    // sees Held and leaves it alone.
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
        // Without create, a missing lock file gives Missing: a folder with no lock file belongs to
        // nobody.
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
        // Missing leaves no handle and no lock file to remove.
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
        // "tmp-abc.lock" gives the folder name "abc".
        const QString name = file.mid(lock_prefix.size()).chopped(lock_suffix.size());
        if (parent.exists(name))
            continue;
        Handle handle = no_handle;
        if (take_lock(locks.filePath(file), false, &handle, &error) != Take::Taken)
            continue;
        // Checked again while the lock is held: a folder made between the first check and the lock
        // keeps its lock file.
        if (!parent.exists(name))
            QFile::remove(locks.filePath(file));
        release(&handle);
    }
    return removed;
}
