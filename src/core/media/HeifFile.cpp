/*
 * Reads HEIF files through libheif, with libheif's reads served by the callbacks of a FileSource
 * over a QFile. open_primary opens the file, allocates a context, reads it through those callbacks
 * and takes the primary image handle, all held in a PrimaryImage whose destructor releases them.
 * Each public call builds its own PrimaryImage, so nothing is shared between calls.
 * primary_exif_tiff trims the block primary_exif_block returns, and primary_image checks the pixel
 * count before decoding and then copies the decoded rows into a QImage.
 */
#include "core/media/HeifFile.h"

#include "core/fs/Paths.h"

#include <QFile>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {

// These deleters let unique_ptr release each libheif object with its own free or release call.
struct ContextDeleter {
    void operator()(heif_context *context) const { heif_context_free(context); }
};

struct ImageDeleter {
    void operator()(heif_image *image) const { heif_image_release(image); }
};

struct HandleDeleter {
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};

// libheif may leave the message null; a fixed text stands in so that the error text is never
// empty.
QString text_of(const heif_error &error)
{
    return QString::fromUtf8(error.message ? error.message : "libheif error");
}

// libheif's own file reader asks the stream for its position before nearly every one of its
// many small reads, each time a system call; this one keeps the position itself and reads
// through the file's buffer.
struct FileSource {
    QFile file;
    // The read position libheif sees, which may differ from the QFile's own position until the
    // next read.
    qint64 position = 0;
    // Taken once when the file is opened; every bound check below is against this value.
    qint64 size = 0;
};

int64_t source_position(void *userdata)
{
    return static_cast<FileSource *>(userdata)->position;
}

// By libheif's reader contract, 0 means success and anything else failure; a request that runs
// past `size` is refused whole rather than filled in part.
int source_read(void *data, size_t size, void *userdata)
{
    auto *source = static_cast<FileSource *>(userdata);
    if (qint64(size) > source->size - source->position)
        return 1;
    // The QFile is moved only when its position differs, so a run of reads in sequence makes no
    // seek call.
    if (source->file.pos() != source->position && !source->file.seek(source->position))
        return 1;
    qint64 done = 0;
    // QFile::read may return fewer bytes than asked, so it loops until the request is filled; 0 or
    // -1 means end of file or an error.
    while (done < qint64(size)) {
        const qint64 got = source->file.read(static_cast<char *>(data) + done, qint64(size) - done);
        if (got <= 0)
            return 1;
        done += got;
    }
    source->position += done;
    return 0;
}

// A position equal to `size` is accepted: it is the end of the file, where any later read is
// refused.
int source_seek(int64_t position, void *userdata)
{
    auto *source = static_cast<FileSource *>(userdata);
    if (position < 0 || position > source->size)
        return 1;
    source->position = position;
    return 0;
}

// The whole file is already on disk, so a size is either within it or beyond its end; nothing ever
// waits.
heif_reader_grow_status source_wait_for_file_size(int64_t target_size, void *userdata)
{
    return target_size > static_cast<FileSource *>(userdata)->size ? heif_reader_grow_status_size_beyond_eof
                                                                   : heif_reader_grow_status_size_reached;
}

// Reader API version 1 with its four callbacks; the FileSource passed as userdata goes to each of
// them.
const heif_reader file_reader = { 1, source_position, source_read, source_seek, source_wait_for_file_size };

// A file opened through libheif down to its primary image. The members go in reverse: the
// handle, the context, then the file libheif reads through until the context is freed.
struct PrimaryImage {
    FileSource source;
    std::unique_ptr<heif_context, ContextDeleter> context;
    std::unique_ptr<heif_image_handle, HandleDeleter> handle;
};

// Opens `path`'s primary image into `opened`; the reason of a failure in `why`.
bool open_primary(const QString &path, PrimaryImage &opened, QString *why)
{
    // Opening a FIFO or a device for reading could block forever.
    if (!Paths::is_regular_file(path)) {
        *why = QStringLiteral("not a regular file: '%1'").arg(path);
        return false;
    }
    opened.source.file.setFileName(path);
    if (!opened.source.file.open(QIODevice::ReadOnly)) {
        *why = opened.source.file.errorString();
        return false;
    }
    // A file that grows after it is opened is not seen beyond this size.
    opened.source.size = opened.source.file.size();
    opened.context.reset(heif_context_alloc());
    if (!opened.context) {
        *why = QStringLiteral("libheif could not allocate a context");
        return false;
    }
    heif_error status
        = heif_context_read_from_reader(opened.context.get(), &file_reader, &opened.source, nullptr);
    if (status.code != heif_error_Ok) {
        *why = text_of(status);
        return false;
    }
    // The raw handle is adopted only once libheif reports success, so a failed call leaves nothing
    // to release.
    heif_image_handle *raw_handle = nullptr;
    status = heif_context_get_primary_image_handle(opened.context.get(), &raw_handle);
    if (status.code != heif_error_Ok) {
        *why = text_of(status);
        return false;
    }
    opened.handle.reset(raw_handle);
    return true;
}

} // namespace

std::optional<QByteArray> HeifFile::primary_exif_block(const QString &path, QString *error)
{
    auto fail = [error](const QString &reason) -> std::optional<QByteArray> {
        if (error)
            *error = reason;
        return std::nullopt;
    };

    PrimaryImage opened;
    QString why;
    if (!open_primary(path, opened, &why))
        return fail(why);
    heif_image_handle *const handle = opened.handle.get();

    // An image without an Exif block is not a failure: it gives an empty array.
    if (heif_image_handle_get_number_of_metadata_blocks(handle, "Exif") <= 0)
        return QByteArray();
    heif_item_id id = 0;
    // Only the first Exif block's ID is asked for; any further block is ignored.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1)
        return QByteArray();
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The size libheif reports is checked against the limit before any memory is allocated.
    if (size > size_t(max_exif_size))
        return fail(QStringLiteral("the EXIF block claims %1 bytes").arg(qulonglong(size)));
    // Left uninitialized, as libheif writes all `size` bytes when it succeeds.
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    const heif_error status = heif_image_handle_get_metadata(handle, id, block.data());
    if (status.code != heif_error_Ok)
        return fail(text_of(status));
    return block;
}

std::optional<QByteArray> HeifFile::primary_exif_tiff(const QString &path, QString *error)
{
    const std::optional<QByteArray> block = primary_exif_block(path, error);
    // A failure or an empty block passes through unchanged, with any error text already set.
    if (!block || block->isEmpty())
        return block;
    const auto cut_short = [error]() -> std::optional<QByteArray> {
        if (error)
            *error = QStringLiteral("EXIF数据不完整");
        return std::nullopt;
    };
    if (block->size() < 4)
        return cut_short();
    // The big-endian offset from the end of these four bytes to the TIFF header; what lies
    // between is normally the "Exif\0\0" header of JPEG's APP1 segment.
    const auto *bytes = reinterpret_cast<const unsigned char *>(block->constData());
    // For example, the bytes 00 00 00 06 give offset 6, so the TIFF header starts at byte 10 of
    // the block.
    const quint32 offset = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
        | quint32(bytes[3]);
    // An offset of exactly size - 4 is accepted and leaves an empty result; anything larger points
    // past the block.
    if (offset > quint32(block->size() - 4))
        return cut_short();
    QByteArray tiff = block->mid(4 + qsizetype(offset));
    // When the offset still leaves an "Exif\0\0" header in front of the TIFF data, it is taken off
    // as well.
    if (tiff.startsWith(QByteArrayLiteral("Exif\0\0")))
        tiff.remove(0, 6);
    return tiff;
}

// Only the header is read, so this is far cheaper than primary_image for the same file.
std::optional<QSize> HeifFile::primary_size(const QString &path, QString *error)
{
    PrimaryImage opened;
    QString why;
    if (!open_primary(path, opened, &why)) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    return QSize(
        heif_image_handle_get_width(opened.handle.get()), heif_image_handle_get_height(opened.handle.get()));
}

std::optional<QImage> HeifFile::primary_image(const QString &path, qint64 max_pixels, QString *error)
{
    auto fail = [error](const QString &reason) -> std::optional<QImage> {
        if (error)
            *error = reason;
        return std::nullopt;
    };

    PrimaryImage opened;
    QString why;
    if (!open_primary(path, opened, &why))
        return fail(why);
    std::unique_ptr<heif_image_handle, HandleDeleter> &handle = opened.handle;

    // The dimensions are qint64, so the product cannot overflow: 20000 x 15000 gives 300000000
    // before it is compared with max_pixels.
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        return fail(QStringLiteral("the image has no size"));
    if (width * height > max_pixels)
        return fail(QStringLiteral("%1 x %2 pixels is more than the limit of %3")
                        .arg(width)
                        .arg(height)
                        .arg(max_pixels));

    heif_image *raw_image = nullptr;
    heif_error status = heif_decode_image(
        handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    if (status.code != heif_error_Ok)
        return fail(text_of(status));
    std::unique_ptr<heif_image, ImageDeleter> image(raw_image);

    // The copy takes its size from the decoded plane, not from the handle read above.
    const int out_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int out_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // A stride shorter than width * 3 bytes could not hold a row, and copying at it would read
    // past the plane.
    if (!plane || out_width <= 0 || out_height <= 0 || stride < out_width * 3)
        return fail(QStringLiteral("libheif gave no RGB plane"));
    // The decoder's own rows may be padded: copied row by row at its stride.
    QImage result(out_width, out_height, QImage::Format_RGB888);
    // QImage gives a null image when it cannot allocate the pixels.
    if (result.isNull())
        return fail(QStringLiteral("out of memory for %1 x %2 pixels").arg(out_width).arg(out_height));
    // The row offset is computed in qsizetype so that y * stride cannot overflow int on a tall
    // image: for example, width 4000 needs 12000 bytes per row, and a stride of 12032 leaves 32
    // bytes of padding that are skipped.
    for (int y = 0; y < out_height; ++y)
        std::memcpy(result.scanLine(y), plane + qsizetype(y) * stride, size_t(out_width) * 3);
    return result;
}
