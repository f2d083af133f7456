/*
 * Decides by extension which files count as images and gathers them from the registered folders
 * through FolderWalk, with is_collected as the filter and the optional stop flag read as the
 * walk's stop test.
 */
#include "core/duplicates/ImageCollection.h"

#include <QFileInfo>
#include <QSet>

#include "core/fs/FolderWalk.h"

namespace ImageCollection {

const QStringList &collected_extensions()
{
    // RAW endings such as ".arw" or ".nef" are collected here even though HashWorker::is_supported
    // does not accept them, so they are counted but never fingerprinted.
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
    // The ending from the last dot is lower-cased before the lookup, so "Trip.Photo.JPG" gives
    // ".jpg" and is collected.
    return collected_extensions().contains(name.mid(dot).toLower());
}

QStringList collect_images(const QList<FolderEntry> &folders, const std::atomic_bool *stop)
{
    FolderWalk::CollectOptions options;
    options.keep = is_collected;
    // With no flag the walk gets no stop test and always runs to the end.
    if (stop)
        options.stop = [stop] { return stop->load(); };
    return FolderWalk::collect(folders, options).files;
}

} // namespace ImageCollection
