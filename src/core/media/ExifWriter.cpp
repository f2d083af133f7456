/*
 * Writes tag changes into the EXIF block of JPEG and WebP bytes in memory. For JPEG, write_jpeg
 * goes through edit_jpeg, which uses jpeg_layout to find the old APP1 "Exif" segment or the place
 * for a new one, passes the block to edit_block and splices the new segment into the head.
 * write_webp splits the RIFF container into chunks, edits the EXIF chunk's block the same way and
 * rebuilds the VP8X header and the container length around it. edit_block hands an existing block
 * to ExifBlockEditor; Exiv2 encodes a block from the tag list only when there is no old block or,
 * in rebuild_block, for a damaged one. Exiv2 is set up through ExifTagReader::initialize_library
 * before it is used.
 */
#include "core/media/ExifWriter.h"

#include "core/media/ExifBlockEditor.h"

#include <exiv2/exiv2.hpp>

namespace {

// Reads four bytes at `at` in either byte order; every caller keeps at + 4 within `data`.
quint32 read32(const QByteArray &data, qint64 at, bool big)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + at);
    // For the bytes 12 34 56 78, this gives 0x12345678 in big-endian order and 0x78563412 in
    // little-endian order.
    return big ? (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3])
               : (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

quint16 read16(const QByteArray &data, qint64 at, bool big)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + at);
    return big ? quint16((p[0] << 8) | p[1]) : quint16((p[1] << 8) | p[0]);
}

quint32 le32(const QByteArray &data, qint64 at)
{
    return read32(data, at, false);
}

// Writes the value least significant byte first: 10 becomes 0A 00 00 00. The four bytes at `at`
// must already exist.
void put_le32(QByteArray &data, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char((value >> (8 * i)) & 0xFF);
}

QByteArray le32_bytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    put_le32(bytes, 0, value);
    return bytes;
}

// Tags are found by number: building each tag's key text would cost more than the edit.
bool same_tag(const Exiv2::Exifdatum &datum, const Exiv2::ExifKey &key)
{
    return datum.tag() == key.tag() && datum.ifdId() == key.ifdId();
}

// Only the first entry with the same tag number and directory is erased, then the loop stops at
// once because erase invalidates `it`. A key that was present at most once is therefore present
// exactly once afterwards.
void set_value(Exiv2::ExifData &data, const char *key_name, const Exiv2::Value &value)
{
    const Exiv2::ExifKey key(key_name);
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (same_tag(*it, key)) {
            data.erase(it);
            break;
        }
    }
    data.add(key, &value);
}

void set_text(Exiv2::ExifData &data, const char *key, const QString &text)
{
    Exiv2::AsciiValue value;
    // The text's UTF-8 bytes are stored in an ASCII entry, so characters outside ASCII keep their
    // bytes.
    value.read(text.toUtf8().toStdString());
    set_value(data, key, value);
}

void set_rationals(Exiv2::ExifData &data, const char *key, const QList<ExifRational> &rationals)
{
    Exiv2::URationalValue value;
    for (const ExifRational &r : rationals)
        value.value_.push_back({ uint32_t(r.numerator), uint32_t(r.denominator) });
    set_value(data, key, value);
}

void set_bytes(Exiv2::ExifData &data, const char *key, Exiv2::TypeId type, const QByteArray &bytes)
{
    Exiv2::DataValue value(type);
    value.read(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    set_value(data, key, value);
}

void apply(Exiv2::ExifData &data, const ExifChanges &changes)
{
    if (changes.image_description)
        set_text(data, "Exif.Image.ImageDescription", *changes.image_description);
    if (changes.artist)
        set_text(data, "Exif.Image.Artist", *changes.artist);
    if (changes.xp_subject) {
        // Each UTF-16 code unit is written low byte first, with no byte-order mark and no
        // terminator: "é" (U+00E9) becomes E9 00.
        QByteArray utf16;
        for (const QChar c : *changes.xp_subject) {
            utf16.append(char(c.unicode() & 0xFF));
            utf16.append(char(c.unicode() >> 8));
        }
        set_bytes(data, "Exif.Image.XPSubject", Exiv2::unsignedByte, utf16);
    }
    if (changes.rating) {
        Exiv2::UShortValue value;
        // The rating is cast to an unsigned 16-bit SHORT.
        value.value_.push_back(uint16_t(*changes.rating));
        set_value(data, "Exif.Image.Rating", value);
    }
    if (changes.copyright)
        set_text(data, "Exif.Image.Copyright", *changes.copyright);
    if (changes.make)
        set_text(data, "Exif.Image.Make", *changes.make);
    if (changes.model)
        set_text(data, "Exif.Image.Model", *changes.model);
    if (changes.lens_make)
        set_text(data, "Exif.Photo.LensMake", *changes.lens_make);
    if (changes.lens_model)
        set_text(data, "Exif.Photo.LensModel", *changes.lens_model);
    if (changes.date_time_original)
        set_text(data, "Exif.Photo.DateTimeOriginal", *changes.date_time_original);
    if (changes.gps) {
        // The GPS directory is identified through the key of one of its tags. Every entry in that
        // directory is erased first, so the new IFD holds only the seven tags set below.
        const int gps_ifd = Exiv2::ExifKey("Exif.GPSInfo.GPSVersionID").ifdId();
        for (auto it = data.begin(); it != data.end();) {
            if (it->ifdId() == gps_ifd)
                it = data.erase(it);
            else
                ++it;
        }
        const ExifGps &gps = *changes.gps;
        set_text(data, "Exif.GPSInfo.GPSLatitudeRef", gps.latitude_ref);
        set_rationals(data, "Exif.GPSInfo.GPSLatitude", gps.latitude);
        set_text(data, "Exif.GPSInfo.GPSLongitudeRef", gps.longitude_ref);
        set_rationals(data, "Exif.GPSInfo.GPSLongitude", gps.longitude);
        set_rationals(data, "Exif.GPSInfo.GPSTimeStamp", gps.time_stamp);
        set_bytes(data, "Exif.GPSInfo.GPSProcessingMethod", Exiv2::undefined, gps.processing_method);
        set_text(data, "Exif.GPSInfo.GPSDateStamp", gps.date_stamp);
    }
}

QString exiv2_text(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what());
}

} // namespace

// True only when no field is set; apply then changes nothing.
bool ExifChanges::empty() const
{
    return !image_description && !artist && !xp_subject && !rating && !copyright && !make && !model
        && !lens_make && !lens_model && !date_time_original && !gps;
}

namespace ExifWriter {

namespace {

// `data` with the changes made, encoded as a new block by Exiv2.
std::optional<QByteArray> encoded(Exiv2::ExifData &data, const ExifChanges &changes, QString *error)
{
    // Any exception from apply or encode becomes error text and an absent result, so none escapes.
    try {
        apply(data, changes);
        Exiv2::Blob blob;
        // Without old bytes (nullptr, 0), Exiv2 builds the block from `data` alone, in
        // little-endian order.
        Exiv2::ExifParser::encode(blob, nullptr, 0, Exiv2::littleEndian, data);
        // max_block_size is 65527, so a block that passes still fits one JPEG segment together
        // with its 2-byte length and the 6-byte "Exif\0\0".
        if (qsizetype(blob.size()) > max_block_size) {
            *error = QStringLiteral("EXIF数据太大，超过了JPEG数据段的上限（64KB）");
            return std::nullopt;
        }
        return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
    } catch (const std::exception &e) {
        *error = exiv2_text(e);
    } catch (...) {
        *error = QStringLiteral("unknown failure while writing EXIF");
    }
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> edit_block(const QByteArray &block, const ExifChanges &changes, QString *error)
{
    // An existing block goes to ExifBlockEditor, which keeps every byte it does not write; Exiv2
    // is not involved on this path.
    if (!block.isEmpty())
        return ExifBlockEditor::edit(block, changes, error);
    // No block yet: Exiv2 makes a fresh one, as there is nothing to keep in place.
    ExifTagReader::initialize_library();
    Exiv2::ExifData data;
    return encoded(data, changes, error);
}

std::optional<QByteArray> rebuild_block(const QByteArray &damaged, const ExifChanges &changes, QString *error)
{
    ExifTagReader::initialize_library();
    Exiv2::ExifData old;
    try {
        // Exiv2 reads what it can of a damaged block and passes over the rest.
        Exiv2::ExifParser::decode(old, reinterpret_cast<const Exiv2::byte *>(damaged.constData()),
            static_cast<uint32_t>(damaged.size()));
    } catch (...) {
        // A block Exiv2 cannot decode at all leaves nothing to carry over, so the result holds
        // only the changes.
        old.clear();
    }
    // By number and directory: ImageDescription, Make, Model, Artist (IFD0); DateTimeOriginal,
    // FNumber, FocalLength, LensMake, LensModel and the lens's range (Exif IFD).
    static const struct {
        quint16 tag;
        const char *group;
    } carried[] = { { 0x010e, "Image" }, { 0x010f, "Image" }, { 0x0110, "Image" }, { 0x013b, "Image" },
        { 0x9003, "Photo" }, { 0x829d, "Photo" }, { 0x920a, "Photo" }, { 0xa433, "Photo" },
        { 0xa434, "Photo" }, { 0xa432, "Photo" } };
    Exiv2::ExifData data;
    try {
        // A tag is copied only when it is found and holds at least one component. An exception
        // part way through clears the copies made so far.
        for (const auto &tag : carried) {
            const auto found = old.findKey(Exiv2::ExifKey(tag.tag, tag.group));
            if (found != old.end() && found->count() > 0)
                data.add(Exiv2::ExifKey(found->key()), &found->value());
        }
    } catch (...) {
        data.clear(); // what cannot be carried over is left out
    }
    // The changes are applied after the copying, so a change to a carried tag such as Make
    // replaces that tag through set_value.
    return encoded(data, changes, error);
}

std::optional<JpegLayout> jpeg_layout(const QByteArray &file, QString *error)
{
    if (!file.startsWith("\xFF\xD8")) {
        *error = QStringLiteral("不是JPEG文件");
        return std::nullopt;
    }
    JpegLayout layout;
    const qsizetype size = file.size();
    // The walk starts after the 2-byte start-of-image marker.
    qsizetype at = 2;
    bool first_segment = true;
    for (;;) {
        if (at >= size || quint8(file.at(at)) != 0xFF) {
            *error = at >= size ? QStringLiteral("JPEG文件在图像数据之前就结束了")
                                : QStringLiteral("JPEG文件已损坏：第 %1 字节处没有标记").arg(at);
            return std::nullopt;
        }
        // marker_at keeps the first FF, and fill bytes FF are skipped. For FF FF E1, marker_at
        // points at the first FF and the marker is E1.
        qsizetype marker_at = at;
        while (at < size && quint8(file.at(at)) == 0xFF)
            ++at;
        if (at >= size) {
            *error = QStringLiteral("JPEG文件在图像数据之前就结束了");
            return std::nullopt;
        }
        const quint8 marker = quint8(file.at(at++));
        // Start-of-scan or end-of-image ends the walk, and no segment after it is examined;
        // scan_start is the offset of the marker's first FF.
        if (marker == 0xDA || marker == 0xD9) {
            layout.scan_start = marker_at;
            return layout;
        }
        // These markers stand alone, with no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 2 > size) {
            *error = QStringLiteral("JPEG文件在图像数据之前就结束了");
            return std::nullopt;
        }
        // The big-endian length counts itself but not the marker. The bytes 00 10 mean 14 payload
        // bytes, and the segment ends 16 bytes after `at`.
        const qsizetype length = (quint8(file.at(at)) << 8) | quint8(file.at(at + 1));
        if (length < 2 || at + length > size) {
            *error = QStringLiteral("JPEG文件在数据段 0x%1 中结束").arg(marker, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        }
        const qsizetype end = at + length;
        // Only the first APP1 segment whose payload opens with "Exif\0\0" counts. Its size covers
        // the marker, length and payload: a length of 0x0100 gives 258.
        if (marker == 0xE1 && !layout.exif_segment && length >= 8
            && file.mid(at + 2, 6) == QByteArrayLiteral("Exif\0\0")) {
            layout.exif_segment = marker_at;
            layout.exif_segment_size = end - marker_at;
        }
        // A new EXIF segment goes right after the start, or after a JFIF header that opens it.
        if (first_segment && marker == 0xE0 && file.mid(at + 2, 5) == QByteArrayLiteral("JFIF\0"))
            layout.insert_at = end;
        first_segment = false;
        at = end;
    }
}

std::optional<JpegEdit> edit_jpeg(const QByteArray &start, const ExifChanges &changes, QString *error)
{
    const std::optional<JpegLayout> layout = jpeg_layout(start, error);
    if (!layout)
        return std::nullopt;
    QByteArray old_block;
    // Skipping 10 bytes passes the marker (2), the length (2) and "Exif\0\0" (6), so the block
    // starts at its byte-order mark.
    if (layout->exif_segment)
        old_block = start.mid(*layout->exif_segment + 10, layout->exif_segment_size - 10);
    // A segment holding only its header would reach edit_block as an empty block and be read as
    // "no block yet", so it is refused instead.
    if (layout->exif_segment && old_block.isEmpty()) {
        *error = QStringLiteral("EXIF数据为空");
        return std::nullopt;
    }
    const std::optional<QByteArray> block = edit_block(old_block, changes, error);
    if (!block)
        return std::nullopt;
    // For a 100-byte block the length is 108, written as 00 6C: it counts the length field, the
    // "Exif\0\0" header and the block, but not the marker.
    const qsizetype length = 2 + 6 + block->size();
    const qsizetype at = layout->exif_segment ? *layout->exif_segment : layout->insert_at;
    JpegEdit edit;
    // An old segment is skipped by keeping the file only from its end; a new one is inserted at
    // insert_at and nothing is skipped.
    edit.keep_from = layout->exif_segment ? at + layout->exif_segment_size : at;
    edit.head.reserve(at + 2 + length);
    edit.head.append(start.constData(), at);
    edit.head.append("\xFF\xE1", 2).append(char(length >> 8)).append(char(length & 0xFF));
    edit.head.append("Exif\0\0", 6).append(*block);
    return edit;
}

std::optional<QByteArray> write_jpeg(const QByteArray &file, const ExifChanges &changes, QString *error)
{
    std::optional<JpegEdit> edit = edit_jpeg(file, changes, error);
    if (!edit)
        return std::nullopt;
    QByteArray result = std::move(edit->head);
    result.append(file.constData() + edit->keep_from, file.size() - edit->keep_from);
    return result;
}

// WebP is a RIFF file of chunks (four-letter type, little-endian length, data, a pad byte to
// an even length). EXIF lives in an "EXIF" chunk announced by a flag of the "VP8X" header; a
// simple file without that header gets one, with the canvas size read from its bitstream.
std::optional<QByteArray> write_webp(const QByteArray &file, const ExifChanges &changes, QString *error)
{
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WEBP") {
        *error = QStringLiteral("不是WebP文件");
        return std::nullopt;
    }
    struct Chunk {
        QByteArray type;
        qsizetype start; // of its header
        qsizetype data;
        qsizetype length;
        qsizetype end; // after its pad byte
    };
    QList<Chunk> chunks;
    // The RIFF size counts from byte 8 and is clamped to the file. A 1000-byte file whose size
    // field says 2000 gives a riff_end of 1000.
    const qsizetype riff_end = qMin<qsizetype>(file.size(), 8 + qsizetype(le32(file, 4)));
    qsizetype at = 12;
    while (at < riff_end) {
        if (at + 8 > riff_end) {
            *error = QStringLiteral("WebP文件不完整");
            return std::nullopt;
        }
        const qsizetype length = le32(file, at + 4);
        // An odd length is followed by a pad byte: a chunk with length 5 ends 14 bytes after its
        // start.
        const qsizetype end = at + 8 + length + (length & 1);
        // The check leaves out the pad byte, so a last chunk that lacks only its pad is accepted
        // and its end is clamped to riff_end.
        if (at + 8 + length > riff_end) {
            *error = QStringLiteral("WebP文件不完整");
            return std::nullopt;
        }
        chunks.append({ file.mid(at, 4), at, at + 8, length, qMin(end, riff_end) });
        at = end;
    }
    if (chunks.isEmpty()) {
        *error = QStringLiteral("WebP文件没有图像数据");
        return std::nullopt;
    }

    QByteArray old_block;
    qsizetype exif_index = -1;
    // Only the first EXIF chunk is edited; any later EXIF chunk is copied as it stands in the loop
    // below.
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type == "EXIF") {
            exif_index = i;
            old_block = file.mid(chunks[i].data, chunks[i].length);
            break;
        }
    }
    // Some writers keep JPEG's "Exif\0\0" in front of the block; it stays where it was.
    QByteArray prefix;
    if (old_block.startsWith(QByteArrayLiteral("Exif\0\0"))) {
        prefix = old_block.left(6);
        old_block.remove(0, 6);
    }
    // As in edit_jpeg, an EXIF chunk with no block is refused so that it is not replaced by a
    // fresh block.
    if (exif_index >= 0 && old_block.isEmpty()) {
        *error = QStringLiteral("EXIF数据为空");
        return std::nullopt;
    }
    const std::optional<QByteArray> block = edit_block(old_block, changes, error);
    if (!block)
        return std::nullopt;
    // The chunk length counts the prefix and the block but not the pad byte added below for an odd
    // size.
    QByteArray exif_chunk = "EXIF" + le32_bytes(quint32(prefix.size() + block->size())) + prefix + *block;
    if (exif_chunk.size() & 1)
        exif_chunk.append('\0');

    QByteArray header;
    if (chunks.first().type == "VP8X") {
        // VP8X data needs 10 bytes: a flags byte, 3 reserved bytes, then the width minus one and
        // the height minus one, 3 bytes each.
        if (chunks.first().length < 10) {
            *error = QStringLiteral("WebP文件头不完整");
            return std::nullopt;
        }
        header = file.mid(chunks.first().start, chunks.first().end - chunks.first().start);
        // Byte 8 is the first data byte after the 8-byte chunk header, which is the flags byte.
        // Bit 0x08 announces EXIF; the rest of the header keeps its bytes.
        header[8] = char(quint8(header[8]) | 0x08);
    } else {
        const Chunk &image = chunks.first();
        const QByteArray bits = file.mid(image.data, qMin<qsizetype>(image.length, 10));
        quint32 width = 0, height = 0;
        bool alpha = false;
        if (image.type == "VP8 " && bits.size() >= 10 && bits.mid(3, 3) == "\x9D\x01\x2A") {
            // Width and height are the 14-bit fields at bytes 6 and 8; their top two bits are
            // masked off.
            width = read16(bits, 6, false) & 0x3FFF;
            height = read16(bits, 8, false) & 0x3FFF;
        } else if (image.type == "VP8L" && bits.size() >= 5 && quint8(bits[0]) == 0x2F) {
            // After the 0x2F signature, the word holds width minus one in bits 0–13, height minus
            // one in bits 14–27, and the alpha bit 28. For v = 0x000100C7 the image is 200 by 5.
            const quint32 v = le32(bits, 1);
            width = (v & 0x3FFF) + 1;
            height = ((v >> 14) & 0x3FFF) + 1;
            alpha = (v >> 28) & 1;
        } else {
            *error = QStringLiteral("无法识别的WebP图像数据");
            return std::nullopt;
        }
        header = "VP8X" + le32_bytes(10);
        // The flags byte carries the EXIF bit, plus 0x10 when the lossless header reports alpha.
        header.append(char(0x08 | (alpha ? 0x10 : 0))).append(3, '\0');
        const quint32 w = width - 1, h = height - 1;
        // Each canvas size is stored minus one in 3 little-endian bytes: a width of 200 becomes C7
        // 00 00.
        header.append(le32_bytes(w).left(3)).append(le32_bytes(h).left(3));
    }

    QByteArray body = header;
    bool placed = false;
    // An existing VP8X is already in `header`, so the loop starts after it. A simple file's image
    // chunk is copied first after the new header.
    const qsizetype first_kept = chunks.first().type == "VP8X" ? 1 : 0;
    for (qsizetype i = first_kept; i < chunks.size(); ++i) {
        const Chunk &chunk = chunks[i];
        // An old EXIF chunk is replaced where it stood.
        if (i == exif_index) {
            body += exif_chunk;
            placed = true;
            continue;
        }
        // A new EXIF chunk goes before the XMP one, as the container's order asks.
        if (!placed && exif_index < 0 && chunk.type == "XMP ") {
            body += exif_chunk;
            placed = true;
        }
        body.append(file.constData() + chunk.start, chunk.end - chunk.start);
    }
    // With neither an old EXIF chunk nor an XMP chunk, the new chunk goes last.
    if (!placed)
        body += exif_chunk;
    // The RIFF size counts "WEBP" and the body, which is 4 bytes more than the body.
    QByteArray result = "RIFF" + le32_bytes(quint32(4 + body.size())) + "WEBP" + body;
    // Bytes after the RIFF container (rare) are kept as they were.
    if (riff_end < file.size())
        result.append(file.constData() + riff_end, file.size() - riff_end);
    return result;
}

} // namespace ExifWriter
