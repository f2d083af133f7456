#include "core/media/RawTagReader.h"

#include <QFile>
#include <QStringDecoder>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/fs/ReadOnlyFile.h"
#include "core/media/ExifTagReader.h"

namespace RawTagReader {

namespace {

// ExifTool reads EXIF text as UTF-8 and its output is taken with undecodable bytes dropped;
// the text ends at its first NUL.
QString exif_text(const Exiv2::Exifdatum &datum)
{
    std::string bytes = datum.toString();
    if (const std::string::size_type end = bytes.find('\0'); end != std::string::npos)
        bytes.resize(end);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInvalidToNull);
    QString text = utf8(QByteArray::fromStdString(bytes));
    text.remove(QChar(QChar::Null));
    return text.trimmed();
}

const Exiv2::Exifdatum *find(const Exiv2::ExifData &exif, const char *key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

// ExifTool keeps a rational as the quotient rounded to ten significant digits. Numbers are
// written and read here in the C locale, as ExifTool prints them, whatever the user's locale.
double rational_value(quint32 numerator, quint32 denominator)
{
    return QString::number(double(numerator) / double(denominator), 'g', 10).toDouble();
}

// Tags ExifTool shows under the same description when the EXIF directories lack them: then
// ExifTool's own reading decides.
bool xmp_stands_in(const Exiv2::XmpData &xmp, const Exiv2::ExifData &exif)
{
    static const std::pair<const char *, const char *> pairs[] = {
        { "DateTimeOriginal", "Exif.Photo.DateTimeOriginal" },
        { "CreateDate", "Exif.Photo.DateTimeDigitized" },
        { "ModifyDate", "Exif.Image.DateTime" },
        { "Make", "Exif.Image.Make" },
        { "Model", "Exif.Image.Model" },
        { "LensModel", "Exif.Photo.LensModel" },
        { "GPSLatitude", "Exif.GPSInfo.GPSLatitude" },
        { "GPSLongitude", "Exif.GPSInfo.GPSLongitude" },
    };
    for (const Exiv2::Xmpdatum &datum : xmp) {
        const std::string name = datum.tagName();
        for (const auto &[xmp_name, exif_key] : pairs) {
            if (name == xmp_name && !find(exif, exif_key))
                return true;
        }
    }
    return false;
}

// A RAF file's EXIF and XMP lie in the JPEG preview it embeds; Exiv2 reads only the EXIF, while
// ExifTool reads the XMP too. Its header gives where the JPEG lies (big-endian offset and
// length at 84 and 88). Returns the XMP packet's properties, empty when there is none;
// nothing when there is one that cannot be read (ExifTool decides then).
std::optional<Exiv2::XmpData> raf_xmp(const Exiv2::byte *data, size_t size)
{
    static const char magic[] = "FUJIFILMCCD-RAW ";
    if (size < 92 || std::memcmp(data, magic, sizeof magic - 1) != 0)
        return Exiv2::XmpData();
    const auto big_endian = [data](size_t at, int bytes) {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | data[at + size_t(i)];
        return size_t(value);
    };
    const size_t offset = big_endian(84, 4);
    const size_t length = big_endian(88, 4);
    if (offset >= size)
        return Exiv2::XmpData();
    const size_t end = offset + qMin(length, size - offset);
    // The APP1 segment: FF E1, its length (counting itself), the signature with its NUL, the packet.
    static const char signature[] = "http://ns.adobe.com/xap/1.0/";
    const char *const bytes = reinterpret_cast<const char *>(data);
    const char *const found
        = std::search(bytes + offset, bytes + end, signature, signature + sizeof signature - 1);
    if (found == bytes + end)
        return Exiv2::XmpData();
    const size_t at = size_t(found - bytes);
    if (at < offset + 4 || data[at - 4] != 0xFF || data[at - 3] != 0xE1)
        return std::nullopt;
    const size_t segment_end = at - 2 + big_endian(at - 2, 2);
    const size_t packet = at + sizeof signature;
    if (segment_end > end || packet > segment_end)
        return std::nullopt;
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, std::string(bytes + packet, segment_end - packet)) != 0)
        return std::nullopt;
    return xmp;
}

QStringList lines_of(const Exiv2::ExifData &exif)
{
    QStringList lines;
    const auto line = [&lines](const char *description, const QString &value) {
        lines << QLatin1String(description) + QStringLiteral(" : ") + value;
    };
    static const std::pair<const char *, const char *> texts[] = {
        { "Make", "Exif.Image.Make" },
        { "Camera Model Name", "Exif.Image.Model" },
        { "Modify Date", "Exif.Image.DateTime" },
        { "Date/Time Original", "Exif.Photo.DateTimeOriginal" },
        { "Create Date", "Exif.Photo.DateTimeDigitized" },
        { "Lens Model", "Exif.Photo.LensModel" },
    };
    for (const auto &[description, key] : texts) {
        if (const Exiv2::Exifdatum *datum = find(exif, key))
            line(description, exif_text(*datum));
    }
    const auto position = [&](const char *description, const char *key, const char *reference_key,
                              QChar positive, QChar negative) {
        const Exiv2::Exifdatum *datum = find(exif, key);
        if (!datum || datum->typeId() != Exiv2::unsignedRational)
            return;
        QList<std::pair<quint32, quint32>> rationals;
        for (long i = 0; i < datum->count(); ++i) {
            const Exiv2::Rational r = datum->toRational(i);
            rationals.append({ quint32(r.first), quint32(r.second) });
        }
        const Exiv2::Exifdatum *reference = find(exif, reference_key);
        const QString printed = print_position(rationals,
            reference ? std::optional<QString>(exif_text(*reference)) : std::nullopt, positive, negative);
        if (!printed.isEmpty())
            line(description, printed);
    };
    position("GPS Latitude", "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", QLatin1Char('N'),
        QLatin1Char('S'));
    position("GPS Longitude", "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", QLatin1Char('E'),
        QLatin1Char('W'));
    return lines;
}

} // namespace

QString print_degrees(double value)
{
    const double degrees = std::trunc(value);
    const double minutes = std::trunc((value - degrees) * 60);
    double seconds = (value - degrees - minutes / 60) * 3600;
    qint64 whole_degrees = qint64(degrees); // a rational may hold up to four billion degrees
    qint64 whole_minutes = qint64(minutes);
    // Seconds that print as 60.00 carry into the minutes, and those into the degrees.
    seconds = QString::number(seconds, 'f', 2).toDouble();
    if (seconds >= 60) {
        seconds -= 60;
        if (++whole_minutes >= 60) {
            whole_minutes -= 60;
            ++whole_degrees;
        }
    }
    return QStringLiteral("%1 deg %2' %3\"")
        .arg(whole_degrees)
        .arg(whole_minutes)
        .arg(QString::number(seconds, 'f', 2));
}

QString print_position(const QList<std::pair<quint32, quint32>> &rationals,
    const std::optional<QString> &reference, QChar positive, QChar negative)
{
    if (rationals.size() < 3)
        return {};
    for (int i = 0; i < 3; ++i) {
        if (rationals.at(i).second == 0)
            return {};
    }
    const double d = rational_value(rationals.at(0).first, rationals.at(0).second);
    const double m = rational_value(rationals.at(1).first, rationals.at(1).second);
    const double s = rational_value(rationals.at(2).first, rationals.at(2).second);
    // ExifTool's arithmetic, step for step: the same doubles give the same printed digits.
    QString printed = print_degrees(d + (m + s / 60) / 60);
    // With a reference tag, whatever it holds, ExifTool adds the letter: the negative one only
    // for a reference that begins with it.
    if (reference)
        printed += QLatin1Char(' ')
            + (reference->startsWith(negative, Qt::CaseInsensitive) ? negative : positive);
    return printed;
}

namespace {

std::optional<QStringList> read_mapped(const Exiv2::byte *data, size_t size, QString *why)
{
    auto image = Exiv2::ImageFactory::open(data, long(size));
    image->readMetadata();
    if (xmp_stands_in(image->xmpData(), image->exifData())) {
        *why = QStringLiteral("XMP holds what the EXIF directories lack");
        return std::nullopt;
    }
    const std::optional<Exiv2::XmpData> embedded = raf_xmp(data, size);
    if (!embedded || xmp_stands_in(*embedded, image->exifData())) {
        *why = QStringLiteral("XMP in the embedded JPEG holds what its EXIF lacks");
        return std::nullopt;
    }
    return lines_of(image->exifData());
}

} // namespace

std::optional<QStringList> read(const QString &path, QString *why)
{
    ExifTagReader::initialize_library();
    QString reason;
    const auto fail = [why](const QString &text) -> std::optional<QStringList> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    try {
        // Mapped, so only the pages Exiv2 reads come from the disk.
        const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path, &reason);
        if (!file)
            return fail(reason);
        if (file->size() <= 0)
            return fail(QStringLiteral("empty file"));
        const uchar *const mapped = file->map();
        if (!mapped)
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        std::optional<QStringList> lines = read_mapped(mapped, size_t(file->size()), &reason);
        if (!lines)
            return fail(reason);
        return lines;
    } catch (const std::exception &e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}

} // namespace RawTagReader
