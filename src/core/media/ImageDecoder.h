#pragma once

// Decodes the user's images for fingerprints, thumbnails and previews, with the guards that
// keep a hostile file from costing seconds or gigabytes: the size is read from the header
// and judged before any pixel is decoded, and a PNG whose chunks claim more bytes than the
// file holds is refused before it reaches the decoder. HEIC/HEIF go through libheif, JPEGs
// for fingerprints through libjpeg-turbo (luma only), the rest through Qt's image readers.
// Safe on any thread; nothing is shared between calls but each thread's JPEG decompressor.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace ImageDecoder {

// Larger images are refused from their header: 250 megapixels is beyond any camera's photo,
// short of what a forged header can claim.
constexpr qint64 kMaxPixels = 250'000'000;

// What the header of an image says, read without decoding any pixel.
struct Header {
    QSize size;
    QByteArray format; // "heif", "jpeg", "png", ... as Qt names its readers
    QImage::Format pixels = QImage::Format_Invalid; // what a whole decode gives, when known
    bool too_large() const { return qint64(size.width()) * size.height() > kMaxPixels; }
};

// The header of the image; absent, with the reason in `error`, when it gives no size. An image
// over the pixel limit still has its header read: too_large() says so.
std::optional<Header> read_header(const QString &path, QString *error = nullptr);

// The bytes decode() holds at its peak for this image with this `at_least`: the pixels it
// delivers and what the decoder keeps beside them (a progressive JPEG's coefficients, the
// frame of a GIF, WebP or TIFF reader, libheif's planes).
qint64 decode_bytes(const Header &header, QSize at_least = QSize());

// The refusal of an image over the pixel limit, as every decoder words it.
QString too_large_reason(QSize size);

struct Decoded {
    QSize true_size; // the image's size as stored, whatever size it was decoded at
};

// Decodes the image (the first frame of a multi-frame file) into `buffer`, whose memory is
// reused when the decoder can: pass the same buffer for a series of images. A JPEG is
// decoded at the smallest DCT scale that is still at least `at_least` (libjpeg's M/8 scaling);
// other formats are decoded whole. An empty `at_least` decodes every image whole. Absent,
// with the reason in `error`, when the file cannot be opened or decoded or a guard refuses it.
std::optional<Decoded> decode(
    const QString &path, QImage &buffer, QSize at_least = QSize(), QString *error = nullptr);

// The pixels a fingerprint needs: a JPEG in YCbCr or grey as its luma only (Grayscale8, through
// libjpeg-turbo, at the smallest DCT scale still at least `at_least`), anything else as
// decode() gives it.
std::optional<Decoded> decode_for_fingerprint(
    const QString &path, QImage &buffer, QSize at_least, QString *error = nullptr);

// Decodes the image and scales it to fit within `bound` (keeping its shape, smooth filtering;
// never enlarged); an empty bound keeps the full size. A null image when it cannot be read.
QImage load(const QString &path, QSize bound = QSize(), QString *error = nullptr);

// Whether every chunk of a PNG file lies within the file, up to its IEND chunk. False, with
// the reason, for a chunk whose length runs past the end. Only the chunk headers are read.
bool png_chunks_in_bounds(const QString &path, QString *error = nullptr);

// Whether the path names a HEIC/HEIF file by its extension, any letter case.
bool is_heif_path(const QString &path);

} // namespace ImageDecoder
