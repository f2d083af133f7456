/*
 * Takes advisory locks on lock files named by a hash of each folder's normalised path. The lock is
 * exclusive for every given folder and shared for every folder above one that is not itself given.
 * acquire builds that set, sorts it by path, and hands each file to lock_one, which lives in a
 * per-system file. On the first refusal lock_one has already let everything go. acquire_or_explain
 * turns the outcome into a sentence for the user.
 */
#include "core/fs/FolderLock.h"

#include "core/base/StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

// The key is the cleaned path with forward slashes, and on Windows it is also case-folded, so
// "C:\Photos\" and "c:/photos" give one key and so one lock file.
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
    // The loop cuts at the last slash each time. "/a/b/c" gives "/a/b", "/a", "/", and "C:/x/y"
    // gives "C:/x", "C:/". It stops once the parent is a root ending in a slash.
    QStringList result;
    QString current = folder;
    for (;;) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        QString parent = current.left(slash);
        // Cutting "/a" leaves "" and cutting "C:/x" leaves "C:". Each gets its slash back, so the
        // root is itself a lock key.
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

// The lock file is named by the 40 hex digits of the SHA-1 of the key's UTF-8 bytes, plus ".lock",
// so any spelling that key_of folds together shares one file.
QString FolderLock::lock_file_name(const QString &folder)
{
    return QString::fromLatin1(
               QCryptographicHash::hash(key_of(folder).toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".lock");
}

FolderLock::Outcome FolderLock::acquire(
    const QString &lock_folder, const QStringList &folders, QString *problem_folder)
{
    // Any locks from an earlier call are dropped first, so a second acquire starts from nothing.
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
            // A folder that is given and also lies above another given folder is only locked
            // exclusively. Asking for both modes on one file through two handles would make the
            // run refuse itself.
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

    // The first outcome other than Taken ends the loop. lock_one has then already released every
    // lock taken so far.
    for (const Wanted &item : wanted) {
        const QString path = QDir(lock_folder).filePath(lock_file_name(item.folder));
        const Outcome outcome = lock_one(path, item.folder, item.exclusive, problem_folder);
        if (outcome != Outcome::Taken)
            return outcome;
    }
    return Outcome::Taken;
}
