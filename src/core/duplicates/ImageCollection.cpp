#include "core/duplicates/ImageCollection.h"

#include <QFileInfo>
#include <QSet>

#include "core/fs/FolderWalk.h"

namespace ImageCollection {

const QStringList &collected_extensions()
{
    static const QStringList extensions = { QStringLiteral(".arw"), QStringLiteral(".bmp"),
        QStringLiteral(".cr2"), QStringLiteral(".cr3"), QStringLiteral(".dng"), QStringLiteral(".gif"),
        QStringLiteral(".jpg"), QStringLiteral(".kdc"), QStringLiteral(".nef"), QStringLiteral(".nrw"),
        QStringLiteral(".orf"), QStringLiteral(".pef"), QStringLiteral(".png"), QStringLiteral(".raf"),
        QStringLiteral(".rw2"), QStringLiteral(".sr2"), QStringLiteral(".tif"), QStringLiteral(".jpeg"),
        QStringLiteral(".tiff"), QStringLiteral(".webp"), QStringLiteral(".heic"), QStringLiteral(".heif") };
    return extensions;
}

bool is_collected(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot is its first character has no extension.
    if (dot <= 0)
        return false;
    return collected_extensions().contains(name.mid(dot).toLower());
}

QStringList collect_images(const QList<FolderEntry> &folders, const std::atomic_bool *stop)
{
    QStringList images;
    QSet<QString> seen;
    for (const FolderEntry &entry : folders) {
        // Depth first, top-down: a folder's files, then each subfolder in listing order.
        QStringList pending { entry.path };
        while (!pending.isEmpty()) {
            if (stop && stop->load())
                return images;
            const QString folder = pending.takeFirst();
            const FolderWalk::Listing listing = FolderWalk::list_folder(folder);
            if (!listing.ok)
                continue;
            for (const QString &file : listing.files) {
                if (is_collected(file) && !seen.contains(file)) {
                    seen.insert(file);
                    images << file;
                }
            }
            if (entry.include_sub) {
                for (qsizetype i = listing.folders.size() - 1; i >= 0; --i)
                    pending.prepend(listing.folders.at(i));
            }
        }
    }
    return images;
}

} // namespace ImageCollection
