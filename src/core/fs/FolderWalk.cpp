/*
 * Lists folder entries and sorts them into files, our own temporaries, folders, folder links and
 * other links. Folder links are never entered, and the program's own state folders are skipped.
 * for_each_entry reads one folder and calls a visitor per entry; list_folder collects one folder
 * into lists; collect walks the given roots depth first through list_folder. collect shares one
 * seen-set across all roots, so a file reached from two roots is kept once.
 */
#include "core/fs/FolderWalk.h"

#include "core/base/StateFolder.h"
#include "core/fs/FileTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

#ifdef Q_OS_WIN
#include <QDirIterator>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace FolderWalk {

bool is_our_temporary(const QString &name)
{
    return name.startsWith(FileTransfer::temporary_prefix()) && name.endsWith(QLatin1String(".part"));
}

int for_each_entry(const QString &folder, const std::function<bool(const Entry &)> &visit)
{
#ifdef Q_OS_WIN
    QDir dir(folder);
    // An existing folder that cannot be read gives EACCES, and a missing one gives ENOENT, before
    // any entry is visited.
    if (!dir.exists() || !dir.isReadable())
        return dir.exists() ? EACCES : ENOENT;
    // Hidden and System make hidden files count too. The iterator does not descend into
    // subfolders.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        Entry entry;
        entry.path = info.absoluteFilePath();
        entry.regular = info.isFile();
        // The link test comes first because isDir follows links, so a link to a folder would
        // otherwise be walked as a folder. On this side any non-folder, non-link entry is tested
        // as a temporary file.
        if (info.isSymLink())
            entry.kind = info.isDir() ? Entry::Kind::FolderLink : Entry::Kind::Link;
        else if (info.isDir())
            entry.kind = Entry::Kind::Folder;
        else if (is_our_temporary(info.fileName()))
            entry.kind = Entry::Kind::Temporary;
        if (entry.kind == Entry::Kind::Folder && StateFolder::is_program_folder(entry.path))
            continue;
        if (!visit(entry))
            break;
    }
    return 0;
#else
    // The listing itself says which entries are folders; only links (and file systems that
    // do not tell) need a look at the entry, so a folder of thousands of photos costs no
    // status call per photo.
    QString prefix = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The trailing slash lets prefix and name be joined by plain concatenation, and a root of "/"
    // stays "/".
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    const QByteArray native_prefix = QFile::encodeName(prefix);
    DIR *dir = ::opendir(native_prefix.constData());
    if (!dir)
        return errno;
    while (const dirent *found = ::readdir(dir)) {
        const char *name = found->d_name;
        // The entries "." and ".." are skipped by their exact names. Other names that begin with a
        // dot are kept.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        Entry entry;
        // d_type alone answers for regular files and folders, with no status call.
        entry.regular = found->d_type == DT_REG;
        if (found->d_type == DT_DIR)
            entry.kind = Entry::Kind::Folder;
        // If lstat fails here, the entry stays a File with regular false.
        if (found->d_type == DT_UNKNOWN || found->d_type == DT_LNK) {
            const QByteArray full = native_prefix + name;
            struct stat status { };
            if (::lstat(full.constData(), &status) == 0) {
                if (S_ISLNK(status.st_mode)) {
                    struct stat target { };
                    // stat follows the link. A broken or unreadable link counts as a Link to
                    // something that is not regular.
                    const bool reached = ::stat(full.constData(), &target) == 0;
                    entry.kind
                        = reached && S_ISDIR(target.st_mode) ? Entry::Kind::FolderLink : Entry::Kind::Link;
                    entry.regular = reached && S_ISREG(target.st_mode);
                } else {
                    entry.kind = S_ISDIR(status.st_mode) ? Entry::Kind::Folder : Entry::Kind::File;
                    entry.regular = S_ISREG(status.st_mode);
                }
            }
        }
        const QString decoded = QFile::decodeName(name);
        // Only a plain file whose name starts with a dot is tested as one of our temporary files.
        if (entry.kind == Entry::Kind::File && name[0] == '.' && is_our_temporary(decoded))
            entry.kind = Entry::Kind::Temporary;
        entry.path = prefix + decoded;
        // The program's own state is never arranged, written or fingerprinted.
        if (entry.kind == Entry::Kind::Folder && StateFolder::is_program_folder(entry.path))
            continue;
        if (!visit(entry))
            break;
    }
    ::closedir(dir);
    return 0;
#endif
}

Listing list_folder(const QString &folder)
{
    Listing listing;
    // The visitor always returns true, so the whole folder is read. Folder links fall into no
    // list.
    listing.error = for_each_entry(folder, [&listing](const Entry &entry) {
        switch (entry.kind) {
        case Entry::Kind::File:
            listing.files << entry.path;
            break;
        case Entry::Kind::Temporary:
            listing.temporaries << entry.path;
            break;
        case Entry::Kind::Folder:
            listing.folders << entry.path;
            break;
        case Entry::Kind::FolderLink:
            break;
        case Entry::Kind::Link:
            listing.links << entry.path;
            break;
        }
        return true;
    });
    listing.ok = listing.error == 0;
    return listing;
}

Collection collect(const QList<FolderEntry> &roots, const CollectOptions &options)
{
    Collection collection;
    QSet<QString> seen;
    for (const FolderEntry &root : roots) {
        const QFileInfo info(root.path);
        // isDir follows links, so a given link to a folder passes this test and is walked as a
        // folder. Broken links and links to files are listed.
        if (info.isSymLink() && !info.isDir()) {
            collection.links.append(root.path);
            continue;
        }
        if (info.isFile()) {
            // A file named by itself is taken as it is, once.
            if (options.entering)
                options.entering(root);
            if (!seen.contains(root.path)) {
                seen.insert(root.path);
                if (!options.keep || options.keep(root.path))
                    collection.files.append(root.path);
            }
            continue;
        }
        if (!info.isDir())
            continue;
        if (options.entering)
            options.entering(root);
        // `pending` works as a stack: each folder's subfolders go on its front.
        QStringList pending { root.path };
        while (!pending.isEmpty()) {
            // `stop` is asked before each folder. A stop returns what has been gathered so far,
            // and marks it stopped.
            if (options.stop && options.stop()) {
                collection.stopped = true;
                return collection;
            }
            const QString folder = pending.takeFirst();
            const Listing listing = list_folder(folder);
            if (!listing.ok) {
                // A folder that cannot be listed is recorded and skipped, and the walk goes on.
                // `root` is true only when the given folder itself failed.
                collection.problems.append({ folder, listing.error, folder == root.path });
                continue;
            }
            for (const QString &file : listing.files) {
                if (seen.contains(file))
                    continue;
                seen.insert(file);
                if (!options.keep || options.keep(file))
                    collection.files.append(file);
            }
            // Temporary files and links are appended without the seen-set, so a folder reached
            // twice lists them twice.
            collection.temporaries += listing.temporaries;
            collection.links += listing.links;
            if (root.include_sub) {
                // Prepending in reverse keeps listing order. With subfolders [x, y] and pending
                // [z], pending becomes [x, y, z], which gives a depth-first, top-down walk.
                for (qsizetype i = listing.folders.size() - 1; i >= 0; --i)
                    pending.prepend(listing.folders.at(i));
            }
        }
    }
    return collection;
}

} // namespace FolderWalk
