/*
 * Scans a PNG's chunk list for a text entry with a given keyword, without decoding any pixels.
 * find_text by path first insists on a regular file. The device overload then checks the signature
 * and walks the chunks by their declared lengths, bounded by the device size, seeking to each next
 * chunk. Only text chunks whose keyword matches exactly have their bodies read, CRC-checked and
 * decoded by chunk_text, which inflates zTXt and compressed iTXt through inflate_bounded. A later
 * match replaces an earlier one, and the walk must reach IEND for the result to be ok.
 */
#include "core/media/PngTextReader.h"

#include "core/fs/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <zlib.h>

namespace {

// Reads four bytes at p as a big-endian value, the byte order of PNG lengths and CRCs; p must have
// four readable bytes.
quint32 be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// Inflates a zlib stream, giving up (absent) once the output passes `limit`.
std::optional<QByteArray> inflate_bounded(const QByteArray &input, qint64 limit)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    QByteArray output;
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    int status = Z_OK;
    // Output comes in 16 KiB pieces. The loop ends on stream end, on a zlib error, at the limit,
    // or when the input runs out mid-stream. Any outcome but Z_STREAM_END yields nothing, so a
    // partial text is never returned.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        output.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // The check follows the append, so a stream inflating to exactly limit bytes succeeds and
        // one byte more fails.
        if (output.size() > limit) {
            status = Z_MEM_ERROR;
            break;
        }
        // A full buffer (avail_out 0) may only mean more output is waiting, so only a partly
        // filled buffer with no input left counts as cut short.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_DATA_ERROR; // input ended before the stream did
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return output;
}

// tEXt and zTXt text is Latin-1, so every byte maps to one character.
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// A chunk type for an error text: its four letters, or hex when it is not letters.
QString type_name(const QByteArray &type)
{
    // A type with a digit, such as IHD1, becomes 0x49484431.
    for (const char c : type) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return QStringLiteral("0x") + QString::fromLatin1(type.toHex());
    }
    return latin1(type);
}

// The text of one chunk whose keyword is already known to match; absent when broken.
std::optional<QString> chunk_text(const QByteArray &type, const QByteArray &data, qsizetype keyword_end)
{
    // keyword_end is the index of the keyword's NUL, so the chunk's own fields start one past it.
    const qsizetype start = keyword_end + 1;
    if (type == "tEXt")
        return latin1(data.mid(start));
    if (type == "zTXt") {
        // zTXt has one compression-method byte, which must be 0, in front of the compressed text.
        if (start >= data.size() || data.at(start) != 0)
            return std::nullopt;
        const std::optional<QByteArray> inflated
            = inflate_bounded(data.mid(start + 1), PngTextReader::max_text_size);
        if (!inflated)
            return std::nullopt;
        return latin1(*inflated);
    }
    // iTXt: compression flag, method, language tag NUL, translated keyword NUL, UTF-8 text.
    if (start + 2 > data.size())
        return std::nullopt;
    const char flag = data.at(start);
    const char method = data.at(start + 1);
    const qsizetype language_end = data.indexOf('\0', start + 2);
    if (language_end < 0)
        return std::nullopt;
    const qsizetype translated_end = data.indexOf('\0', language_end + 1);
    if (translated_end < 0)
        return std::nullopt;
    QByteArray text = data.mid(translated_end + 1);
    // Flag 0 means plain UTF-8 and flag 1 means compressed with method 0; any other flag is
    // refused.
    if (flag == 1) {
        if (method != 0)
            return std::nullopt;
        const std::optional<QByteArray> inflated = inflate_bounded(text, PngTextReader::max_text_size);
        if (!inflated)
            return std::nullopt;
        text = *inflated;
    } else if (flag != 0) {
        return std::nullopt;
    }
    // Strict and stateless: any invalid UTF-8 sequence marks an error, and the whole chunk then
    // counts as broken.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(text);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

const QByteArray &PngTextReader::signature()
{
    static const QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    return bytes;
}

PngTextReader::Result PngTextReader::find_text(const QString &path, const QString &keyword)
{
    Result result;
    // Opening a FIFO or a device for reading could block forever.
    if (!Paths::is_regular_file(path)) {
        result.error = QStringLiteral("not a regular file: '%1'").arg(path);
        return result;
    }
    // The file closes when the QFile goes out of scope after the scan.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    return find_text(file, keyword);
}

PngTextReader::Result PngTextReader::find_text(QIODevice &device, const QString &keyword)
{
    Result result;
    // Reading the signature leaves the device at offset 8, where the first chunk starts.
    if (device.read(signature().size()) != signature()) {
        result.error = QStringLiteral("not a PNG file");
        return result;
    }
    const QByteArray wanted = keyword.toLatin1();
    // The device size bounds every declared length, so a chunk claiming more data than the device
    // holds is reported, not read.
    const qint64 size = device.size();
    qint64 position = signature().size();

    for (;;) {
        if (!device.seek(position)) {
            result.error = QStringLiteral("PNG file is truncated");
            return result;
        }
        const QByteArray header = device.read(8);
        if (header.size() < 8) {
            result.error = QStringLiteral("PNG file is truncated (no IEND chunk)");
            return result;
        }
        const quint32 length = be32(header.constData());
        const QByteArray type = header.mid(4, 4);
        // PNG allows lengths only up to 2^31 - 1; rejecting larger ones also keeps the sum below
        // in range.
        if (length > 0x7fffffffu) {
            result.error = QStringLiteral("PNG chunk %1 has an invalid length").arg(type_name(type));
            return result;
        }
        // Each chunk is length, type, data and CRC, 12 bytes plus its data: a 13-byte IHDR at
        // position 8 gives next = 33.
        const qint64 next = position + 12 + qint64(length);
        if (next > size) {
            result.error = QStringLiteral("PNG file is truncated in chunk %1").arg(type_name(type));
            return result;
        }
        if (type == "IEND")
            break;

        const bool text_chunk = type == "tEXt" || type == "zTXt" || type == "iTXt";
        if (text_chunk && length <= max_text_size) {
            // The keyword (1 to 79 bytes and a NUL) decides whether the rest is worth reading.
            const QByteArray head = device.peek(qMin<qint64>(length, 80));
            const qsizetype keyword_end = head.indexOf('\0');
            // The NUL must fall exactly at the keyword's length, such as index 7 for "Comment", so
            // a longer keyword with the same prefix does not match. A missing NUL gives -1 and
            // never matches.
            if (keyword_end == wanted.size() && head.startsWith(wanted)) {
                const QByteArray data = device.read(length);
                const QByteArray crc = device.read(4);
                uLong computed = crc32(0L, Z_NULL, 0);
                computed = crc32(computed, reinterpret_cast<const Bytef *>(type.constData()), 4);
                computed
                    = crc32(computed, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
                // A short read, a CRC mismatch or a body chunk_text cannot decode skips the chunk
                // silently. The walk goes on, so a later intact match can still supply the text.
                if (data.size() == qsizetype(length) && crc.size() == 4
                    && be32(crc.constData()) == quint32(computed)) {
                    if (std::optional<QString> text = chunk_text(type, data, keyword_end))
                        result.text = text;
                }
            }
        }
        // Advancing by the declared length rather than by what was read keeps the seek at the top
        // of the loop on chunk boundaries.
        position = next;
    }
    // ok only means IEND was reached; text stays empty when no intact chunk matched.
    result.ok = true;
    return result;
}
