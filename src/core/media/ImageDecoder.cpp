#include "core/media/ImageDecoder.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include "core/fs/Paths.h"
#include "core/media/HeifFile.h"
#include "core/media/JpegGrey.h"

namespace ImageDecoder {

namespace {

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Qt refuses larger allocations on its own; ours is the pixel limit above, so Qt's may be as
// large as the largest image that passes it needs.
constexpr int kAllocationLimitMiB = int(kMaxPixels * 4 / (1024 * 1024)) + 1;

bool set_error(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The scaled size libjpeg can deliver straight from the DCT (M/8 with M from 1 to 8) that is
// still at least `at_least` in both directions; the full size when no reduction fits.
QSize jpeg_reduced_size(const QSize &full, const QSize &at_least)
{
    for (int m = 1; m < 8; ++m) {
        // Rounded down, so that Qt picks exactly this M for the request.
        const QSize reduced(int(qint64(full.width()) * m / 8), int(qint64(full.height()) * m / 8));
        if (reduced.width() >= at_least.width() && reduced.height() >= at_least.height())
            return reduced;
    }
    return full;
}

} // namespace

QString too_large_reason(QSize size)
{
    return QStringLiteral("%1 x %2 pixels is more than the limit of %3")
        .arg(size.width())
        .arg(size.height())
        .arg(kMaxPixels);
}

std::optional<Header> read_header(const QString &path, QString *error)
{
    if (!Paths::is_regular_file(path)) {
        set_error(error, QStringLiteral("not a regular file"));
        return std::nullopt;
    }
    Header header;
    if (is_heif_path(path)) {
        const std::optional<QSize> size = HeifFile::primary_size(path, error);
        if (!size)
            return std::nullopt;
        header.size = *size;
        header.format = "heif";
        header.pixels = QImage::Format_RGB888;
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            set_error(error, file.errorString());
            return std::nullopt;
        }
        QImageReader reader(&file);
        header.size = reader.size();
        header.format = reader.format();
        header.pixels = reader.imageFormat();
    }
    if (!header.size.isValid() || header.size.isEmpty()) {
        set_error(error, QStringLiteral("the image's header gives no size"));
        return std::nullopt;
    }
    return header;
}

qint64 decode_bytes(const Header &header, QSize at_least)
{
    const qint64 pixels = qint64(header.size.width()) * header.size.height();
    // libheif's YCbCr planes, its RGB conversion and the copy handed out.
    if (header.format == "heif")
        return pixels * 8;
    qint64 held = 0;
    qint64 delivered = pixels;
    if (header.format == "jpeg") {
        // A progressive JPEG keeps all its coefficients (two bytes each) to the end.
        held = pixels * 3;
        if (at_least.isValid() && !at_least.isEmpty()) {
            const QSize reduced = jpeg_reduced_size(header.size, at_least);
            delivered = qint64(reduced.width()) * reduced.height();
        }
    } else if (header.format == "gif" || header.format == "webp" || header.format == "tiff"
        || header.format == "tif") {
        // These readers decode into a frame of their own, copied into the image.
        held = pixels * 4;
    }
    const int bits = header.pixels == QImage::Format_Invalid
        ? 32
        : int(QImage::toPixelFormat(header.pixels).bitsPerPixel());
    return held + delivered * qMax(1, (bits + 7) / 8);
}

bool is_heif_path(const QString &path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString extension = path.mid(dot + 1).toLower();
    return extension == QLatin1String("heic") || extension == QLatin1String("heif");
}

bool png_chunks_in_bounds(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return set_error(error, file.errorString());
    const qint64 size = file.size();
    if (file.read(8) != QByteArray::fromRawData(kPngSignature, 8))
        return set_error(error, QStringLiteral("not a PNG file"));
    qint64 position = 8;
    while (position + 8 <= size) {
        if (!file.seek(position))
            return set_error(error, file.errorString());
        const QByteArray head = file.read(8);
        if (head.size() != 8)
            return set_error(error, QStringLiteral("PNG chunk header cut short at byte %1").arg(position));
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        // A chunk is its length, type, data and CRC; lengths above 2^31 - 1 are invalid.
        if (length > 0x7fffffffu || position + 12 + qint64(length) > size) {
            return set_error(error,
                QStringLiteral("PNG chunk %1 at byte %2 claims %3 bytes, past the end of the %4-byte file")
                    .arg(QString::fromLatin1(head.mid(4, 4).toHex()))
                    .arg(position)
                    .arg(length)
                    .arg(size));
        }
        if (head.mid(4, 4) == "IEND")
            return true;
        position += 12 + qint64(length);
    }
    // A file cut short before IEND is left to the decoder, which says what is missing.
    return true;
}

std::optional<Decoded> decode(const QString &path, QImage &buffer, QSize at_least, QString *error)
{
    auto fail = [error](const QString &reason) -> std::optional<Decoded> {
        set_error(error, reason);
        return std::nullopt;
    };
    // Opening a FIFO or a device could block for ever.
    if (!Paths::is_regular_file(path))
        return fail(QStringLiteral("not a regular file"));

    if (is_heif_path(path)) {
        std::optional<QImage> image = HeifFile::primary_image(path, kMaxPixels, error);
        if (!image)
            return std::nullopt;
        buffer = std::move(*image);
        return Decoded { buffer.size() };
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.peek(8) == QByteArray::fromRawData(kPngSignature, 8)) {
        QString why;
        if (!png_chunks_in_bounds(path, &why))
            return fail(why);
    }

    QImageReader reader(&file);
    reader.setAutoTransform(false); // the pixels as stored: an orientation tag is not applied
    reader.setAllocationLimit(kAllocationLimitMiB);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        const QString reason = reader.errorString();
        return fail(reader.canRead() ? QStringLiteral("the image's header gives no size")
                                     : (reason.isEmpty() ? QStringLiteral("not a readable image") : reason));
    }
    if (qint64(size.width()) * size.height() > kMaxPixels)
        return fail(too_large_reason(size));
    if (at_least.isValid() && !at_least.isEmpty() && reader.format() == "jpeg") {
        const QSize reduced = jpeg_reduced_size(size, at_least);
        if (reduced != size)
            reader.setScaledSize(reduced);
    }
    if (!reader.read(&buffer))
        return fail(reader.errorString());
    return Decoded { size };
}

std::optional<Decoded> decode_for_fingerprint(
    const QString &path, QImage &buffer, QSize at_least, QString *error)
{
    if (!is_heif_path(path) && Paths::is_regular_file(path)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && JpegGrey::looks_like_jpeg(file.peek(3))) {
            file.close();
            QString why;
            if (const std::optional<QSize> size = JpegGrey::decode(path, buffer, at_least, kMaxPixels, &why))
                return Decoded { *size };
            // CMYK and the like: Qt's reader converts them to colour first.
            if (why != JpegGrey::no_luma_reason()) {
                set_error(error, why);
                return std::nullopt;
            }
        }
    }
    return decode(path, buffer, at_least, error);
}

QImage load(const QString &path, QSize bound, QString *error)
{
    QImage image;
    if (!decode(path, image, bound, error))
        return QImage();
    if (bound.isValid() && !bound.isEmpty()
        && (image.width() > bound.width() || image.height() > bound.height()))
        return image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace ImageDecoder
