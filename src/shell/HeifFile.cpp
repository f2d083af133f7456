/*
 * Reads the raw Exif metadata block of a HEIF file's primary image through libheif. It returns
 * nullopt on failure and writes the reason to *error when a pointer is given. It returns an empty
 * QByteArray when the primary image has no Exif block, and the block's bytes otherwise. The
 * libheif context and image handle are owned by unique_ptrs with custom deleters, so each early
 * return releases them.
 */
#include "shell/HeifFile.h"

#include <QFile>
#include <QFileInfo>

#include <libheif/heif.h>

#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

struct ContextDeleter
{
    // Frees the context, and with it what libheif read from the file.
    void operator()(heif_context *context) const { heif_context_free(context); }
};

struct HandleDeleter
{
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};

QString text_of(const heif_error &error)
{
    // Used when libheif gives no message text.
    return QString::fromUtf8(error.message ? error.message : "libheif error");
}

// Elsewhere than Windows, stat follows symbolic links, so a link to a regular file passes, while
// directories, FIFOs and devices fail S_ISREG.
bool regular_file(const QString &path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).isFile();
#else
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

} // namespace

std::optional<QByteArray> HeifFile::primary_exif_block(const QString &path, QString *error)
{
    // The reason is written only when the caller passed an error pointer.
    auto fail = [error](const QString &reason) -> std::optional<QByteArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };

    // Opening a FIFO or a device for reading could block forever.
    if (!regular_file(path))
        return fail(QStringLiteral("not a regular file: '%1'").arg(path));

    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context)
        return fail(QStringLiteral("libheif could not allocate a context"));
#ifdef Q_OS_WIN
    // libheif takes a narrow path: on Windows it is given UTF-8, elsewhere the system file-name
    // encoding that Qt uses.
    const QByteArray native = path.toUtf8();
#else
    const QByteArray native = QFile::encodeName(path);
#endif
    heif_error status = heif_context_read_from_file(context.get(), native.constData(), nullptr);
    if (status.code != heif_error_Ok)
        return fail(text_of(status));

    heif_image_handle *raw_handle = nullptr;
    status = heif_context_get_primary_image_handle(context.get(), &raw_handle);
    if (status.code != heif_error_Ok)
        return fail(text_of(status));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);

    // A primary image with no Exif block is not an error and gives an empty block.
    if (heif_image_handle_get_number_of_metadata_blocks(handle.get(), "Exif") <= 0)
        return QByteArray();
    heif_item_id id = 0;
    // Asks for at most one ID, so only the first Exif block is read when there are several.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) != 1)
        return QByteArray();
    const size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
    // The size the file claims is checked against max_exif_size before anything is allocated.
    if (size > size_t(max_exif_size))
        return fail(QStringLiteral("the EXIF block claims %1 bytes").arg(qulonglong(size)));
    // The buffer is left uninitialized because the next call fills it.
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    status = heif_image_handle_get_metadata(handle.get(), id, block.data());
    if (status.code != heif_error_Ok)
        return fail(text_of(status));
    return block;
}
