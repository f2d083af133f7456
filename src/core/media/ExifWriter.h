#pragma once

// Writes tags into the EXIF block of JPEG and WebP files without decoding the image: only the
// APP1 EXIF segment (JPEG) or the EXIF chunk (WebP) changes; every other segment or chunk, the
// image data included, is carried over byte for byte. Inside the block only the entries
// written change (ExifBlockEditor): every other tag, the maker note at its offset, IFD1 and
// the thumbnail keep their bytes. Exiv2 makes a fresh block only for a file without one.
// Works on bytes in memory: the caller reads the file and puts the result in place.
// Stateless; any thread. No Exiv2 exception leaves this class.

#include "core/media/ExifTagReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A whole new GPS IFD: exactly these seven tags.
struct ExifGps {
    QString latitude_ref; // "N" or "S"
    QList<ExifRational> latitude; // degrees/1, minutes/1, hundredths of seconds/100
    QString longitude_ref; // "E" or "W"
    QList<ExifRational> longitude;
    QList<ExifRational> time_stamp; // hour/1, minute/1, second/1
    QByteArray processing_method; // UNDEFINED bytes, no character-code prefix
    QString date_stamp; // "YYYY:MM:DD"
};

// The tags to set; what is absent stays as it is.
struct ExifChanges {
    std::optional<QString> image_description; // IFD0 270, ASCII holding UTF-8
    std::optional<QString> artist; // IFD0 315
    std::optional<QString> xp_subject; // IFD0 40095, BYTE: UTF-16LE, no BOM, no terminator
    std::optional<int> rating; // IFD0 18246, SHORT
    std::optional<QString> copyright; // IFD0 33432
    std::optional<QString> make; // IFD0 271
    std::optional<QString> model; // IFD0 272
    std::optional<QString> lens_make; // Exif 42035
    std::optional<QString> lens_model; // Exif 42036
    std::optional<QString> date_time_original; // Exif 36867, "YYYY:MM:DD HH:MM:SS"
    std::optional<ExifGps> gps; // replaces the whole GPS IFD

    bool empty() const;
};

namespace ExifWriter {

// A JPEG segment holds at most 65535 bytes: its length field, "Exif\0\0" and the block.
constexpr qsizetype max_block_size = 65535 - 2 - 6;

// The file with the changes made. Fails (absent, with `error`) when the bytes are no JPEG
// (resp. WebP), when an EXIF block is there but damaged (cut short, a directory that points
// back at itself: it is never replaced by a fresh one, which would lose what it holds), or
// when the new block would not fit in a JPEG segment (nothing is dropped to make it fit).
std::optional<QByteArray> write_jpeg(const QByteArray &file, const ExifChanges &changes, QString *error);

// The same for a file that need not be in memory whole: `start` holds its first bytes, at
// least up to its image data. The new file is `head` followed by the old file's bytes from
// `keep_from` to its end.
struct JpegEdit {
    QByteArray head;
    qsizetype keep_from = 0;
};
std::optional<JpegEdit> edit_jpeg(const QByteArray &start, const ExifChanges &changes, QString *error);
std::optional<QByteArray> write_webp(const QByteArray &file, const ExifChanges &changes, QString *error);

// The EXIF block (TIFF structure, from its byte-order mark) with the changes made; an empty
// block starts a new one.
std::optional<QByteArray> edit_block(const QByteArray &block, const ExifChanges &changes, QString *error);

// A new block with the changes made, for a camera block too damaged to be edited in place:
// ten tags are carried over from it, each into the same tag, wherever they still read
// (ImageDescription, Make, Model, Artist, DateTimeOriginal, FNumber, FocalLength, LensMake,
// LensModel, and the lens's focal and aperture range, tag 0xa432); everything else of the
// old block is lost.
std::optional<QByteArray> rebuild_block(
    const QByteArray &damaged, const ExifChanges &changes, QString *error);

// Where the EXIF block of a JPEG lies: the offset of the first APP1 "Exif" segment's marker
// and its full length (absent when there is none), and where a new one goes. Fails on bytes
// that are no JPEG or end inside a segment before the image data.
struct JpegLayout {
    std::optional<qsizetype> exif_segment;
    qsizetype exif_segment_size = 0;
    qsizetype insert_at = 2;
    qsizetype scan_start = -1; // the start-of-scan marker: everything from here is image data
};
std::optional<JpegLayout> jpeg_layout(const QByteArray &file, QString *error);

} // namespace ExifWriter
