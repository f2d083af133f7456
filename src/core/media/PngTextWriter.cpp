/*
 * Rebuilds a PNG held in memory with one text entry set, leaving the input untouched. The
 * signature is copied, then every chunk up to and including IEND, except text chunks whose keyword
 * equals the wanted one, ignoring case. One new chunk is inserted: tEXt when the text survives a
 * Latin-1 round trip, otherwise an uncompressed UTF-8 iTXt. Any bytes after IEND are appended
 * unchanged.
 */
#include "core/media/PngTextWriter.h"

#include "core/media/PngTextReader.h"

#include <zlib.h>

namespace {

quint32 be32(const QByteArray &data, qsizetype at)
{
    const auto *u = reinterpret_cast<const unsigned char *>(data.constData() + at);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// Big-endian: 26 becomes the bytes 00 00 00 1A.
QByteArray be32_bytes(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

QByteArray make_chunk(const QByteArray &type, const QByteArray &data)
{
    // The CRC covers the type and data but not the length, as PNG defines it.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(type.constData()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    return be32_bytes(quint32(data.size())) + type + data + be32_bytes(quint32(crc));
}

bool is_text_chunk(const QByteArray &type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt";
}

} // namespace

namespace PngTextWriter {

std::optional<QByteArray> set_text(
    const QByteArray &file, const QString &keyword, const QString &text, QString *error)
{
    if (!file.startsWith(PngTextReader::signature())) {
        *error = QStringLiteral("不是PNG文件");
        return std::nullopt;
    }
    // Matching ignores case here, unlike the reader's exact comparison, so "Comment" and "comment"
    // entries are both removed.
    const QByteArray wanted = keyword.toLatin1().toLower();
    QByteArray entry;
    const QByteArray latin1 = text.toLatin1();
    // toLatin1 cannot carry characters outside Latin-1, so only text that comes back unchanged
    // goes into tEXt.
    if (QString::fromLatin1(latin1) == text)
        entry = make_chunk("tEXt", keyword.toLatin1() + '\0' + latin1);
    else
        entry = make_chunk("iTXt", keyword.toLatin1() + QByteArray("\0\0\0\0\0", 5) + text.toUtf8());

    QByteArray result = PngTextReader::signature();
    result.reserve(file.size() + entry.size());
    // Where the new entry goes: after the last text chunk kept, else before the image data.
    qsizetype insert_at = -1;
    qsizetype first_image_at = -1;
    qsizetype at = PngTextReader::signature().size();
    bool ended = false;
    while (!ended) {
        // Each chunk needs 12 bytes of framing; fewer bytes left means the file ends before IEND.
        if (at + 12 > file.size()) {
            *error = QStringLiteral("PNG文件不完整（没有IEND数据块）");
            return std::nullopt;
        }
        const quint32 length = be32(file, at);
        const QByteArray type = file.mid(at + 4, 4);
        if (length > 0x7fffffffu || at + 12 + qsizetype(length) > file.size()) {
            *error = QStringLiteral("PNG文件不完整");
            return std::nullopt;
        }
        const qsizetype end = at + 12 + qsizetype(length);
        bool keep = true;
        if (is_text_chunk(type)) {
            // A text chunk without a NUL in its first 80 bytes is compared by those bytes as a
            // whole, which never equals a shorter keyword.
            const QByteArray head = file.mid(at + 8, qMin<qsizetype>(length, 80));
            const qsizetype keyword_end = head.indexOf('\0');
            const QByteArray name = keyword_end < 0 ? head : head.left(keyword_end);
            keep = name.toLower() != wanted;
        }
        // This is an offset in result, taken before the IDAT is appended, so inserting there puts
        // the entry in front of the image data.
        if (type == "IDAT" && first_image_at < 0)
            first_image_at = result.size();
        if (type == "IEND") {
            ended = true;
            if (first_image_at < 0) {
                *error = QStringLiteral("PNG文件没有图像数据");
                return std::nullopt;
            }
        }
        if (keep) {
            result.append(file.constData() + at, end - at);
            if (is_text_chunk(type))
                insert_at = result.size();
        }
        at = end;
    }
    // Nothing was inserted while copying, so both offsets are still valid in result. A kept text
    // chunk, even one after the image data, takes precedence.
    result.insert(insert_at >= 0 ? insert_at : first_image_at, entry);
    // Whatever follows IEND is kept as it was.
    result.append(file.constData() + at, file.size() - at);
    return result;
}

} // namespace PngTextWriter
