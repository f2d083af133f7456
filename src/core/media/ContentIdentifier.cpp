/*
 * Finds the content identifier of a photo or video. For movies it searches the metadata keys that
 * IsoBoxReader returns. For stills it first gets the EXIF block's TIFF structure, from HeifFile
 * for HEIC and HEIF or by walking JPEG segments. It then follows IFD0 to the EXIF directory, that
 * directory's entry 0x927C to the maker note, and the note's own directory to entry 17. Tiff makes
 * every bounded read, and each failing step yields nothing rather than an error.
 */
#include "core/media/ContentIdentifier.h"

#include "core/fs/ReadOnlyFile.h"
#include "core/media/FileTypes.h"
#include "core/media/HeifFile.h"
#include "core/media/IsoBoxReader.h"

namespace ContentIdentifier {

namespace {

// Reads numbers of a TIFF structure in its byte order; anything beyond its end reads as absent.
class Tiff {
public:
    Tiff(const QByteArray &bytes, qsizetype base, bool big_endian)
        : m_bytes(bytes)
        , m_base(base)
        , m_big(big_endian)
    {
    }

    std::optional<quint32> number(qint64 at, int width) const
    {
        // Rejects any read that would pass the end: with 10 bytes after the base, a 4-byte number
        // may start at 0 to 6. Bytes are gathered most significant first in either order, so the
        // pair 01 02 reads 0x0102 big-endian and 0x0201 little-endian.
        if (at < 0 || at > m_bytes.size() - m_base - width)
            return std::nullopt;
        quint32 value = 0;
        for (int i = 0; i < width; ++i) {
            const quint32 byte = uchar(m_bytes.at(m_base + at + (m_big ? i : width - 1 - i)));
            value = value << 8 | byte;
        }
        return value;
    }

    // The entry `tag` of the directory at `at`: its type, count and value field's offset.
    struct Entry {
        quint32 type = 0;
        quint32 count = 0;
        qint64 field = 0;
    };
    std::optional<Entry> find(qint64 at, quint16 tag) const
    {
        const std::optional<quint32> count = number(at, 2);
        if (!count)
            return std::nullopt;
        for (quint32 k = 0; k < *count; ++k) {
            // Each entry is 12 bytes after the 2-byte count: tag, type, count, then the 4-byte
            // value field at entry + 8.
            const qint64 entry = at + 2 + qint64(k) * 12;
            const std::optional<quint32> id = number(entry, 2);
            if (!id)
                return std::nullopt;
            if (*id != tag)
                continue;
            const std::optional<quint32> type = number(entry + 2, 2);
            const std::optional<quint32> values = number(entry + 4, 4);
            if (!type || !values)
                return std::nullopt;
            return Entry { *type, *values, entry + 8 };
        }
        return std::nullopt;
    }

    // The bytes of an entry of one-byte values: in its field when they fit, else at its offset.
    std::optional<QByteArray> bytes_of(const Entry &entry) const
    {
        qint64 at = entry.field;
        // More than four one-byte values do not fit the field, which then holds their offset from
        // the base.
        if (entry.count > 4) {
            const std::optional<quint32> offset = number(entry.field, 4);
            if (!offset)
                return std::nullopt;
            at = *offset;
        }
        if (at < 0 || qint64(entry.count) > m_bytes.size() - m_base - at)
            return std::nullopt;
        return m_bytes.mid(m_base + at, entry.count);
    }

private:
    const QByteArray &m_bytes;
    qsizetype m_base;
    bool m_big;
};

std::optional<bool> byte_order(const QByteArray &bytes, qsizetype at)
{
    const QByteArray mark = bytes.mid(at, 2);
    if (mark == "MM")
        return true;
    if (mark == "II")
        return false;
    return std::nullopt;
}

// The maker note of an iPhone: "Apple iOS", a zero, a version, the byte order, then a
// directory whose offsets count from the note's start. Tag 17 holds the identifier.
std::optional<QString> of_maker_note(const QByteArray &note)
{
    // The prefix checked is ten bytes, its zero included; the byte-order mark is read at 12 and
    // the directory at 14.
    if (!note.startsWith(QByteArrayLiteral("Apple iOS\0")))
        return std::nullopt;
    const std::optional<bool> big = byte_order(note, 12);
    if (!big)
        return std::nullopt;
    const Tiff tiff(note, 0, *big);
    const std::optional<Tiff::Entry> entry = tiff.find(14, 17);
    // Type 2 is ASCII; the text is cut at its first zero, and an empty result counts as no
    // identifier.
    if (!entry || entry->type != 2)
        return std::nullopt;
    std::optional<QByteArray> text = tiff.bytes_of(*entry);
    if (!text)
        return std::nullopt;
    if (const qsizetype zero = text->indexOf('\0'); zero >= 0)
        text->truncate(zero);
    if (text->isEmpty())
        return std::nullopt;
    return QString::fromLatin1(*text);
}

// The EXIF block of a JPEG file: the first APP1 segment that begins with "Exif\0\0".
std::optional<QByteArray> jpeg_tiff(const QString &path)
{
    const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path);
    if (!file)
        return std::nullopt;
    if (file->read_at(0, 2) != QByteArrayLiteral("\xFF\xD8"))
        return std::nullopt;
    // Each segment is FF, a marker and a big-endian length that counts its own two bytes: an APP1
    // at 2 with length 16 holds 14 bytes from 6, and the next segment starts at 2 + 2 + 16 = 20.
    for (qint64 at = 2; at + 4 <= file->size();) {
        const QByteArray header = file->read_at(at, 4);
        if (header.size() < 4 || uchar(header.at(0)) != 0xFF)
            return std::nullopt;
        const uchar marker = uchar(header.at(1));
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt; // the image data: no EXIF block before it
        const qint64 length = (qint64(uchar(header.at(2))) << 8) | uchar(header.at(3));
        if (length < 2)
            return std::nullopt;
        // Dropping the six-byte signature leaves the TIFF structure, whose offsets count from its
        // own start.
        if (marker == 0xE1) {
            const QByteArray segment = file->read_at(at + 4, length - 2);
            if (segment.startsWith(QByteArrayLiteral("Exif\0\0")))
                return segment.mid(6);
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> of_tiff(const QByteArray &bytes)
{
    const std::optional<bool> big = byte_order(bytes, 0);
    if (!big)
        return std::nullopt;
    const Tiff tiff(bytes, 0, *big);
    // The first directory's offset lies at byte 4 of the TIFF header; the EXIF pointer's field
    // holds the EXIF directory's offset, counted from the same start.
    const std::optional<quint32> first = tiff.number(4, 4);
    if (!first)
        return std::nullopt;
    const std::optional<Tiff::Entry> exif = tiff.find(*first, 0x8769);
    if (!exif)
        return std::nullopt;
    const std::optional<quint32> exif_at = tiff.number(exif->field, 4);
    if (!exif_at)
        return std::nullopt;
    const std::optional<Tiff::Entry> note = tiff.find(*exif_at, 0x927C);
    if (!note)
        return std::nullopt;
    const std::optional<QByteArray> bytes_of_note = tiff.bytes_of(*note);
    if (!bytes_of_note)
        return std::nullopt;
    return of_maker_note(*bytes_of_note);
}

std::optional<QString> of(const QString &path)
{
    const QString extension = file_extension(path).toLower();
    if (extension == QLatin1String(".mov") || extension == QLatin1String(".mp4")) {
        const std::optional<IsoBoxReader::Movie> movie = IsoBoxReader::read(path);
        if (!movie)
            return std::nullopt;
        for (const IsoBoxReader::Key &key : movie->keys) {
            // Only a key of that name with type 1 and a non-empty value counts; its value is read
            // as UTF-8.
            if (key.name == "com.apple.quicktime.content.identifier" && key.type == 1 && !key.value.isEmpty())
                return QString::fromUtf8(key.value);
        }
        return std::nullopt;
    }
    // The extension alone picks the reader; any other extension leaves `tiff` empty and yields
    // nothing.
    std::optional<QByteArray> tiff;
    if (extension == QLatin1String(".heic") || extension == QLatin1String(".heif"))
        tiff = HeifFile::primary_exif_tiff(path);
    else if (extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg"))
        tiff = jpeg_tiff(path);
    if (!tiff || tiff->isEmpty())
        return std::nullopt;
    return of_tiff(*tiff);
}

} // namespace ContentIdentifier
