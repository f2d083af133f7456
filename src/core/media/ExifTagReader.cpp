/*
 * Pulls eight EXIF tags out of a JPEG or TIFF file, or out of a bare TIFF-structured block,
 * through Exiv2. read_file looks at the first bytes of the file. JPEGs go to read_jpeg, which
 * walks the segments itself and hands only the EXIF segment's payload to read_payload; TIFFs are
 * opened and read whole by Exiv2. Both paths end in collect, which keeps the first datum of each
 * wanted tag and turns it into an ExifValue through key_of and value_of. initialize_library runs
 * before any decoding, so Exiv2's XMP toolkit has its lock before anything is read.
 */
#include "core/media/ExifTagReader.h"

#include "core/fs/ReadOnlyFile.h"
#include "core/media/LibraryMessages.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace {

// A broken file may claim thousands of components; the rules read at most three.
constexpr long max_components = 8;

// Cuts the bytes at their first NUL and decodes them as UTF-8, falling back to Latin-1 when they
// are not valid UTF-8, so 8-bit camera text still shows. For example "Canon\0\0" gives "Canon",
// and a lone 0xE9 byte gives "é".
QString decode_text(const std::string &bytes)
{
    std::string::size_type end = bytes.find('\0');
    const QByteArray raw(bytes.data(), qsizetype(end == std::string::npos ? bytes.size() : end));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(raw);
    if (utf8.hasError())
        text = QString::fromLatin1(raw);
    return text.trimmed();
}

// A datum gets a key only when both its tag number and its directory group match, so the same
// number in another directory is not taken; anything else gives absent.
std::optional<QString> key_of(const Exiv2::Exifdatum &datum)
{
    switch (datum.tag()) {
    case 0x9003:
        if (datum.groupName() == "Photo")
            return QStringLiteral("EXIF DateTimeOriginal");
        break;
    case 0x0132:
    case 0x010F:
    case 0x0110:
        if (datum.groupName() == "Image") {
            if (datum.tag() == 0x0132)
                return QStringLiteral("Image DateTime");
            return datum.tag() == 0x010F ? QStringLiteral("Image Make") : QStringLiteral("Image Model");
        }
        break;
    case 0x0001:
    case 0x0002:
    case 0x0003:
    case 0x0004:
        if (datum.groupName() == "GPSInfo") {
            static const QString names[]
                = { QStringLiteral("GPS GPSLatitudeRef"), QStringLiteral("GPS GPSLatitude"),
                      QStringLiteral("GPS GPSLongitudeRef"), QStringLiteral("GPS GPSLongitude") };
            // GPS tags 1 to 4 index the table in order, so tag 0x0003 gives names[2], "GPS
            // GPSLongitudeRef".
            return names[datum.tag() - 1];
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

// The text comes from Exiv2's string form for every type. The lists are filled only for rational
// and numeric types, and at most max_components entries are copied, however many the datum claims.
ExifValue value_of(const Exiv2::Exifdatum &datum)
{
    ExifValue value;
    const Exiv2::Value &stored = datum.value();
    value.text = decode_text(stored.toString());
    const long count = std::min(stored.count(), max_components);
    switch (stored.typeId()) {
    case Exiv2::asciiString:
        value.type = ExifValue::Type::Text;
        break;
    case Exiv2::unsignedRational:
        value.type = ExifValue::Type::Rational;
        // Unsigned rationals are read from the list itself, so the unsigned 32-bit parts reach
        // qint64 without passing through the signed Rational that toRational returns. If the cast
        // fails, the list stays empty.
        if (const auto *list = dynamic_cast<const Exiv2::URationalValue *>(&stored)) {
            for (long i = 0; i < count; ++i)
                value.rationals.append({ qint64(list->value_[i].first), qint64(list->value_[i].second) });
        }
        break;
    case Exiv2::signedRational:
        value.type = ExifValue::Type::Rational;
        for (long i = 0; i < count; ++i) {
            const Exiv2::Rational r = stored.toRational(i);
            value.rationals.append({ qint64(r.first), qint64(r.second) });
        }
        break;
    case Exiv2::unsignedByte:
    case Exiv2::signedByte:
    case Exiv2::unsignedShort:
    case Exiv2::signedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedLong:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        value.type = ExifValue::Type::Number;
        // Every integer and floating type becomes a double through toFloat, so a SHORT of 3 is
        // stored as 3.0.
        for (long i = 0; i < count; ++i)
            value.numbers.append(double(stored.toFloat(i)));
        break;
    default:
        value.type = ExifValue::Type::Other;
        break;
    }
    return value;
}

// When a key turns up more than once, the first datum in Exiv2's order is kept and later ones are
// ignored.
ExifTagMap collect(const Exiv2::ExifData &data)
{
    ExifTagMap tags;
    for (const Exiv2::Exifdatum &datum : data) {
        const std::optional<QString> key = key_of(datum);
        if (key && !tags.contains(*key))
            tags.insert(*key, value_of(datum));
    }
    return tags;
}

// Exiv2's XMP toolkit keeps global state; it asks for this lock around every use of it.
std::mutex xmp_mutex;

// The XMP toolkit calls this with true to enter and false to leave; the first argument is the user
// data, registered as nullptr and not used.
void xmp_lock(void *, bool lock)
{
    if (lock)
        xmp_mutex.lock();
    else
        xmp_mutex.unlock();
}

} // namespace

ExifValue ExifValue::from_text(const QString &text)
{
    ExifValue value;
    value.type = Type::Text;
    value.text = text;
    return value;
}

ExifValue ExifValue::from_rationals(const QList<ExifRational> &rationals)
{
    ExifValue value;
    value.type = Type::Rational;
    value.rationals = rationals;
    QStringList parts;
    for (const ExifRational &r : rationals)
        parts.append(QStringLiteral("%1/%2").arg(r.numerator).arg(r.denominator));
    value.text = parts.join(QLatin1Char(' '));
    return value;
}

ExifValue ExifValue::from_number(double number)
{
    ExifValue value;
    value.type = Type::Number;
    value.numbers = { number };
    // QString::number gives the short form, so 2.5 gives "2.5" and 3.0 gives "3".
    value.text = QString::number(number);
    return value;
}

void ExifTagReader::initialize_library()
{
    static std::once_flag once;
    // call_once runs the setup a single time even when several threads start reading together; the
    // others wait until it has finished.
    std::call_once(once, [] {
        LibraryMessages::install();
        Exiv2::XmpParser::initialize(xmp_lock, nullptr);
    });
}

std::optional<ExifTagMap> ExifTagReader::read_file(const QString &path, QString *error)
{
    initialize_library();
    auto fail = [error](const QString &reason) -> std::optional<ExifTagMap> {
        if (error)
            *error = reason;
        return std::nullopt;
    };

    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The camera's EXIF block nearly always lies in the first 64 KiB: one read for most files.
    constexpr qint64 head_size = 64 * 1024;
    QByteArray head;
    qint64 size = 0;
    ReadOnlyFile::Failure failure = ReadOnlyFile::Failure::None;
    QString why;
    // ReadOnlyFile reports why opening failed. A file that is not regular gets its own message
    // naming the path, and other failures pass its reason on.
    const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::open(absolute, &why, &failure);
    if (!file)
        return fail(failure == ReadOnlyFile::Failure::NotRegular
                ? QStringLiteral("not a regular file: '%1'").arg(path)
                : why);
    size = file->size();
    // The lambda borrows the open file for the length of this call; read_jpeg uses it for any
    // bytes past the head.
    const ReadAt read_at = [&file](qint64 offset, qint64 length) { return file->read_at(offset, length); };
    // No more than the file holds: a read past its end would cost a call of its own.
    head = read_at(0, qMin(head_size, size));
    // JPEG is recognised by its SOI marker alone, TIFF by either byte-order header: little-endian
    // "II*\0" or big-endian "MM\0*".
    if (head.startsWith("\xFF\xD8"))
        return read_jpeg(head, size, read_at, error);
    if (!head.startsWith(QByteArrayLiteral("II*\0")) && !head.startsWith(QByteArrayLiteral("MM\0*")))
        return fail(QStringLiteral("not a JPEG or TIFF image: '%1'").arg(path));

    try {
        // The path is absolute, so Exiv2 never takes it for standard input ("-") or a URL.
#if defined(Q_OS_WIN) && defined(EXV_UNICODE_PATH)
        auto image = Exiv2::ImageFactory::open(absolute.toStdWString(), false);
#else
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(absolute).toStdString(), false);
#endif
        // Exiv2 judges the type by content again, so a file whose header looks like TIFF but which
        // Exiv2 takes for another format is refused with the same message.
        if (image->imageType() != Exiv2::ImageType::tiff)
            return fail(QStringLiteral("not a JPEG or TIFF image: '%1'").arg(path));
        image->readMetadata();
        return collect(image->exifData());
    } catch (const std::exception &e) {
        // Exiv2 reports damage by throwing; the message becomes the error, and no exception leaves
        // the call.
        return fail(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return fail(QStringLiteral("unknown failure while reading EXIF"));
    }
}

// Walks the JPEG's segments up to its first EXIF segment, never past the start of the image
// data, and decodes only that segment: the XMP, IPTC and ICC segments that a full read would
// parse are not needed, and on files from editors they cost more than the EXIF itself. The
// walk reads from `head` (the file's first bytes) and asks `read_at` only for what lies beyond.
std::optional<ExifTagMap> ExifTagReader::read_jpeg(
    const QByteArray &head, qint64 size, const ReadAt &read_at, QString *error)
{
    auto fail = [error](const QString &reason) -> std::optional<ExifTagMap> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // window caches up to 64 KiB of file bytes starting at window_start. It begins as the head and
    // moves whenever byte_at needs a byte outside it.
    QByteArray window = head;
    qint64 window_start = 0;
    // The bytes [offset, offset + length), or fewer when the file ends first.
    const auto bytes = [&](qint64 offset, qint64 length) -> QByteArray {
        // A range lying wholly inside the window is cut from it. One that crosses the window's
        // edge is read fresh from the file, and the window stays as it was.
        if (offset >= window_start && offset + length <= window_start + window.size())
            return window.mid(qsizetype(offset - window_start), qsizetype(length));
        return read_at(offset, length);
    };
    const auto byte_at = [&](qint64 offset, quint8 *value) {
        if (offset < window_start || offset >= window_start + window.size()) {
            if (offset >= size)
                return false;
            // Refilling at the wanted offset means a long segment that is skipped costs one read
            // for the next marker, not a read of its body.
            window = read_at(offset, 64 * 1024);
            window_start = offset;
            if (window.isEmpty())
                return false;
        }
        *value = quint8(window.at(qsizetype(offset - window_start)));
        return true;
    };
    const QString ends_early = QStringLiteral("the JPEG file ends before its image data");
    qint64 pos = 2; // after SOI
    quint8 byte = 0;
    // Each turn consumes at least one byte, so the walk ends with the file.
    for (;;) {
        if (!byte_at(pos++, &byte))
            return fail(ends_early);
        // Each segment must open with 0xFF. Any other byte ends the walk, and the position
        // reported is that byte's.
        if (byte != 0xFF)
            return fail(QStringLiteral("corrupt JPEG: no marker at byte %1").arg(pos - 1));
        quint8 marker = 0xFF;
        // Extra 0xFF bytes are fill before a marker and are skipped, so FF FF FF E1 reads as
        // marker E1.
        while (marker == 0xFF) {
            if (!byte_at(pos++, &marker))
                return fail(ends_early);
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image: no EXIF segment
            return ExifTagMap();
        // TEM, a stray SOI and the restart markers RST0 to RST7 carry no length, so the next turn
        // expects 0xFF straight away.
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        quint8 high = 0, low = 0;
        if (!byte_at(pos, &high) || !byte_at(pos + 1, &low))
            return fail(ends_early);
        pos += 2;
        // The big-endian length counts its own two bytes. For example, 00 10 gives 16, so the body
        // is 14 bytes and the next marker is sought 14 bytes on.
        const int length = (high << 8) | low;
        if (length < 2)
            return fail(QStringLiteral("corrupt JPEG: segment length %1").arg(length));
        const qint64 body = length - 2;
        // A body that would run past the file's end is refused before any of it is read.
        if (pos + body > size)
            return fail(QStringLiteral("the JPEG file ends inside a segment"));
        // An APP1 segment whose body opens with "Exif\0" is the EXIF one. Its six-byte header is
        // dropped so that read_payload receives the TIFF header first. body >= 6 keeps mid(6)
        // inside the segment, and other APP1 segments are skipped.
        if (marker == 0xE1 && body >= 6 && bytes(pos, 5) == QByteArrayLiteral("Exif\0")) {
            const QByteArray segment = bytes(pos, body);
            // bytes returns fewer than asked when a read comes back short.
            if (segment.size() < body)
                return fail(QStringLiteral("the JPEG file ends inside a segment"));
            return read_payload(segment.mid(6), error);
        }
        pos += body;
    }
}

std::optional<ExifTagMap> ExifTagReader::read_payload(const QByteArray &payload, QString *error)
{
    initialize_library();
    try {
        Exiv2::ExifData data;
        // decode returns the byte order it found, and invalidByteOrder when the block has no TIFF
        // header; other failures arrive as exceptions, caught below.
        const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
            data, reinterpret_cast<const Exiv2::byte *>(payload.constData()), uint32_t(payload.size()));
        if (order == Exiv2::invalidByteOrder) {
            if (error)
                *error = QStringLiteral("the EXIF block has no valid TIFF header");
            return std::nullopt;
        }
        return collect(data);
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        if (error)
            *error = QStringLiteral("unknown failure while reading EXIF");
    }
    return std::nullopt;
}
