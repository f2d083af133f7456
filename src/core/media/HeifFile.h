#pragma once

// Reads what the program needs from HEIC/HEIF files through libheif. Every call opens its own
// libheif context, so any thread may read; libheif's errors come back as text.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class HeifFile {
public:
    // Larger EXIF blocks are refused rather than copied: no camera writes one of this size.
    static constexpr qsizetype max_exif_size = 64 * 1024 * 1024;

    // The EXIF block of the primary image as libheif stores it (a 4-byte offset to the TIFF
    // header, then the block), or an empty array when the image has none. Absent when the file
    // cannot be read as HEIF, with the reason in `error`. Only regular files are opened.
    static std::optional<QByteArray> primary_exif_block(const QString &path, QString *error = nullptr);

    // The TIFF structure of that block (from its byte-order mark), with libheif's offset and
    // any "Exif\0\0" header before it taken off; empty when the image has none. Absent when
    // the file cannot be read as HEIF or the block is cut short, with the reason in `error`.
    static std::optional<QByteArray> primary_exif_tiff(const QString &path, QString *error = nullptr);

    // The size of the primary image as its header gives it; nothing is decoded.
    static std::optional<QSize> primary_size(const QString &path, QString *error = nullptr);

    // The primary image decoded to 8-bit RGB (RGB888, a deep copy). The size is read first
    // and an image of more than `max_pixels` is refused before anything is decoded.
    static std::optional<QImage> primary_image(
        const QString &path, qint64 max_pixels, QString *error = nullptr);
};
