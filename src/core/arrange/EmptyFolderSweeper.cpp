/*
 * Removes folders that an arrange run has left empty, below the user's source folders, and records
 * each removal in the run's journal. The constructor canonicalises the source folders.
 * know_made_folders then takes what the run's transfers created, so those folders need no listing.
 * sweep() gathers candidate folders breadth-first, caching each listing, and then walks each
 * candidate depth-first, removing folders bottom-up. The source folders themselves, system
 * folders, the home folder and anything under "C:/" are never removed. The protected roots,
 * settled set and listing cache live only for the length of one sweep() call.
 */
#include "core/arrange/EmptyFolderSweeper.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <exception>

#include "core/arrange/ArrangeJournal.h"
#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"

using FolderWalk::list_folder;
using FolderWalk::Listing;
using Paths::canonical;

// m_source_folders stays index-aligned with m_folders; sweep() reads both by the same index.
EmptyFolderSweeper::EmptyFolderSweeper(
    QList<FolderEntry> folders, ArrangeJournal::Writer *journal, LogSink log, std::function<bool()> stopping)
    : m_folders(std::move(folders))
    , m_journal(journal)
    , m_log(std::move(log))
    , m_stopping(std::move(stopping))
{
    for (const FolderEntry &entry : std::as_const(m_folders))
        m_source_folders << canonical(entry.path);
}

// Replaces any earlier knowledge. Every made folder is counted as the run's own, but only one with
// known contents (files, or subfolders) can stand in for a listing.
void EmptyFolderSweeper::know_made_folders(const QHash<QString, TransferExecutor::MadeFolder> &made)
{
    m_made_folders.clear();
    m_made_by_run.clear();
    for (auto it = made.cbegin(); it != made.cend(); ++it) {
        m_made_by_run.insert(it.key());
        if (it->filled || !it->folders.isEmpty())
            m_made_folders.insert(it.key(), { it->folders, it->filled });
    }
}

int EmptyFolderSweeper::sweep()
{
    // Read from the environment once per sweep instead of once per protection check.
    m_protected_roots = protected_roots();
    m_settled_folders.clear();
    m_walked_folders.clear();

    QStringList candidates;
    QSet<QString> seen;
    // Keeps the first-seen order: with a breadth-first walk, each parent comes before its
    // descendants.
    auto add = [&](const QString &folder) {
        if (!seen.contains(folder)) {
            seen.insert(folder);
            candidates << folder;
        }
    };
    for (int i = 0; i < m_folders.size(); ++i) {
        add(m_source_folders[i]);
        if (!m_folders[i].include_sub)
            continue;
        // Below a canonical folder, the real folders a listing yields are canonical already.
        QStringList pending { m_source_folders[i] };
        while (!pending.isEmpty()) {
            const QString folder = pending.takeFirst();
            // A folder the run made stands in for a listing: its recorded subfolders and filled
            // flag are used without reading the disk.
            if (const auto made = m_made_folders.constFind(folder); made != m_made_folders.constEnd()) {
                for (const QString &sub : made->folders) {
                    add(sub);
                    pending << sub;
                }
                m_walked_folders.insert(folder, *made);
                continue;
            }
            const Listing listing = list_folder(folder);
            for (const QString &sub : listing.folders) {
                add(sub);
                pending << sub;
            }
            // A listing that failed leaves no cache entry, so the removal pass looks at that
            // folder again and reports why it cannot be read.
            if (listing.ok)
                m_walked_folders.insert(folder,
                    { listing.folders,
                        !listing.files.isEmpty() || !listing.links.isEmpty()
                            || !listing.temporaries.isEmpty() });
        }
    }

    int removed = 0;
    m_emptied = 0;
    // A candidate's visit recurses into its subfolders, so later descendant candidates are usually
    // already removed (and fail the exists check) or already settled.
    for (const QString &candidate : std::as_const(candidates)) {
        if (m_stopping()) {
            m_log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了空文件夹删除操作"));
            break;
        }
        if (m_settled_folders.contains(candidate))
            continue;
        const QFileInfo info(candidate);
        if (!info.exists() || !info.isDir())
            continue;
        // An exception aborts only this candidate; it is logged, and the remaining candidates are
        // still swept.
        try {
            bool gone = false;
            removed += _remove_empty_folders_below(candidate, &gone);
        } catch (const std::exception &e) {
            m_log(QStringLiteral("ERROR"),
                QStringLiteral("删除文件夹 %1 时出错: %2").arg(candidate, QString::fromUtf8(e.what())));
        }
    }
    // Emptied so that a later is_protected_folder call reads the roots afresh.
    m_protected_roots.clear();
    m_settled_folders.clear();
    m_walked_folders.clear();
    // Only the user's folders count: those this run made and took away again were never theirs.
    m_log(QStringLiteral("WARNING"), QStringLiteral("已删除 %1 个整理后变空的文件夹").arg(m_emptied));
    return removed;
}

// Returns the number of folders removed at and below `folder`; *gone is set only when `folder`
// itself was removed.
int EmptyFolderSweeper::_remove_empty_folders_below(const QString &folder, bool *gone)
{
    // Every folder below a registered one is a candidate of its own, and is visited again
    // after its parent's visit: a folder whose whole visit left it standing without a single
    // log line would answer the same again, so it is not walked twice.
    if (m_settled_folders.contains(folder))
        return 0;

    int removed = 0;
    const int problems_before = m_folder_problems;
    // The walk that found the candidates listed this very folder a moment ago; nothing but
    // this removal has changed the tree since. A folder it could not list is looked at anew.
    WalkedFolder walked;
    // Each cached listing is used once; a second visit lists the folder again.
    if (const auto found = m_walked_folders.constFind(folder); found != m_walked_folders.constEnd()) {
        if (_is_protected_canonical(folder))
            return 0;
        walked = *found;
        m_walked_folders.remove(folder);
    } else {
        const QFileInfo info(folder);
        // A symbolic link to a folder is neither followed nor removed.
        if (!info.exists() || !info.isDir() || info.isSymLink())
            return 0;
        if (_is_protected_canonical(folder))
            return 0;
        const QDir dir(folder);
        if (!dir.isReadable()) {
            ++m_folder_problems;
            m_log(QStringLiteral("WARNING"), QStringLiteral("权限不足，无法访问文件夹: %1").arg(folder));
            return removed;
        }
        const Listing listing = list_folder(folder);
        walked = { listing.folders,
            !listing.files.isEmpty() || !listing.links.isEmpty() || !listing.temporaries.isEmpty() };
    }
    bool subfolders_gone = true;
    for (const QString &sub : std::as_const(walked.folders)) {
        bool sub_gone = false;
        removed += _remove_empty_folders_below(sub, &sub_gone);
        subfolders_gone = subfolders_gone && sub_gone;
    }

    // Only a folder that held nothing but folders now removed needs a fresh look.
    const bool empty = !walked.has_files && subfolders_gone
        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (empty) {
        // errno is cleared so that no stale value is reported; if rmdir fails without setting it,
        // EACCES is shown instead.
        errno = 0;
        if (QDir().rmdir(folder)) {
            if (m_journal)
                m_journal->folder_removed(folder);
            if (!m_made_by_run.contains(folder))
                ++m_emptied;
            *gone = true;
            return removed + 1;
        }
        ++m_folder_problems;
        m_log(QStringLiteral("WARNING"),
            QStringLiteral("无法删除文件夹 %1: %2")
                .arg(folder, QString::fromLocal8Bit(std::strerror(errno ? errno : EACCES))));
    }
    // The folder is settled only when no problem was logged during its whole visit, including its
    // descendants, so a folder with problems is tried again as a later candidate.
    if (m_folder_problems == problems_before)
        m_settled_folders.insert(folder);
    return removed;
}

QStringList EmptyFolderSweeper::protected_roots()
{
    // Each value comes from the environment when it is set, otherwise from a Windows default, with
    // forward slashes in both cases.
    auto env_or = [](const char *name, const char *fallback) {
        const QString value = qEnvironmentVariable(name);
        return QDir::fromNativeSeparators(value.isEmpty() ? QString::fromLatin1(fallback) : value);
    };
    return {
        env_or("WINDIR", "C:\\Windows"),
        env_or("SYSTEMROOT", "C:\\Windows"),
        env_or("ProgramFiles", "C:\\Program Files"),
        env_or("ProgramFiles(x86)", "C:\\Program Files (x86)"),
        canonical(QDir::homePath()),
        QStringLiteral("C:/"),
    };
}

bool EmptyFolderSweeper::is_protected_folder(const QString &folder) const
{
    // The path is canonicalised here; the internal check expects a canonical path already.
    return _is_protected_canonical(canonical(folder));
}

bool EmptyFolderSweeper::_is_protected_canonical(const QString &path) const
{
    // A source folder itself is protected, but the folders below it are not.
    for (const QString &source : m_source_folders) {
        if (Paths::same_path(path, source))
            return true;
    }
    // Outside a sweep the cached list is empty, so the roots are rebuilt on every call.
    const QStringList roots = m_protected_roots.isEmpty() ? protected_roots() : m_protected_roots;
    for (const QString &root : roots) {
        // A root protects itself and everything at or below it.
        if (Paths::is_at_or_below(path, root))
            return true;
    }
    return false;
}
