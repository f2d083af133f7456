/*
 * Works out what MediaMetadata records for one file: a chosen time, the camera's make and model,
 * and a GPS position. get_exif_data reads the file's times first, then picks one _process_* helper
 * by the file's reader kind. Each helper fills the camera and position fields it can and returns
 * the capture time it parsed, if any. _determine_best_datetime then chooses among the capture,
 * creation and modification times by the TimeSource given at construction, and a read error falls
 * back to the creation time. Date texts are matched by TimeFormat, an anchored regular expression
 * built from a strptime-like format and kept once per thread.
 */
#include "core/media/MediaMetadataReader.h"

#include "core/media/FileTimes.h"
#include "core/media/FileTypes.h"
#include "core/media/HeifFile.h"
#include "core/media/PngTextReader.h"
#include "core/media/WallTime.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// --- Date-time formats -------------------------------------------------------------------
//
// The formats follow the C library's strptime directives as a scripting runtime reads them:
// each directive is a regular expression tried from the start of the text, first alternative
// first, and the whole text must be consumed by that first match. One or two digits are
// accepted for month, day and the clock fields; the zone is "Z" or ±HH[:]MM.

struct ParsedTime {
    QDate date;
    QTime time;
    std::optional<int> offset_seconds; // set by %z
};

// Each known directive gives exactly one capture group, so group n+1 belongs to the nth entry of
// _fields. Alternatives are ordered longest first, so %m takes "12" whole rather than "1".
QString directive_pattern(QChar directive)
{
    switch (directive.unicode()) {
    case 'Y':
        return QStringLiteral("(\\d\\d\\d\\d)");
    case 'm':
        return QStringLiteral("(1[0-2]|0[1-9]|[1-9])");
    case 'd':
        // The last alternative accepts a space-padded day such as " 7"; parse() trims it before
        // converting.
        return QStringLiteral("(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])");
    case 'H':
        return QStringLiteral("(2[0-3]|[0-1]\\d|\\d)");
    case 'M':
        return QStringLiteral("([0-5]\\d|\\d)");
    case 'S':
        return QStringLiteral("(6[0-1]|[0-5]\\d|\\d)");
    case 'z':
        // Accepts "Z", "+0530" or "+05:30". The minutes are limited to 00-59 here, and the hours
        // are checked in parse().
        return QStringLiteral("([+-]\\d\\d:?[0-5]\\d|Z)");
    default:
        return QString();
    }
}

class TimeFormat {
public:
    // Builds "\A" followed by one group per directive. Each run of whitespace in the format
    // matches one or more whitespace characters, and any other character is matched literally. For
    // example, "%Y:%m:%d" becomes four digits, a literal ':', a month group, ':' and a day group.
    explicit TimeFormat(const QString &format)
    {
        QString pattern = QStringLiteral("\\A");
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar c = format.at(i);
            // A '%' at the very end of the format has no directive and falls to the literal
            // branch.
            if (c == QLatin1Char('%') && i + 1 < format.size()) {
                const QChar directive = format.at(++i);
                pattern += directive_pattern(directive);
                _fields.append(directive);
            } else if (c.isSpace()) {
                pattern += QStringLiteral("\\s+");
                while (i + 1 < format.size() && format.at(i + 1).isSpace())
                    ++i;
            } else {
                pattern += QRegularExpression::escape(QString(c));
            }
        }
        _regex.setPattern(pattern);
    }

    // The regex is anchored only at the start, so the end is checked by hand: "2024:03:07 10:00:00
    // extra" matches a prefix and is refused.
    std::optional<ParsedTime> parse(const QString &text) const
    {
        const QRegularExpressionMatch match = _regex.match(text);
        if (!match.hasMatch() || match.capturedEnd(0) != text.size())
            return std::nullopt;
        // Fields the format lacks keep these defaults, so "%Y-%m-%d" on "2024-03-07" gives
        // midnight of that day.
        int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        std::optional<int> offset;
        for (qsizetype i = 0; i < _fields.size(); ++i) {
            const QString field = match.captured(int(i) + 1);
            switch (_fields.at(i).unicode()) {
            case 'Y':
                year = field.toInt();
                break;
            case 'm':
                month = field.toInt();
                break;
            case 'd':
                day = field.trimmed().toInt();
                break;
            case 'H':
                hour = field.toInt();
                break;
            case 'M':
                minute = field.toInt();
                break;
            case 'S':
                second = field.toInt();
                break;
            case 'z':
                if (field == QLatin1String("Z")) {
                    offset = 0;
                } else {
                    // For "-05:30": digits becomes "0530", hours 5, minutes 30, and the offset
                    // -(5*3600+30*60) = -19800 seconds.
                    QString digits = field.mid(1);
                    digits.remove(QLatin1Char(':'));
                    const int hours = digits.left(2).toInt();
                    const int minutes = digits.mid(2, 2).toInt();
                    if (hours >= 24) // a zone must lie strictly within a day of UTC
                        return std::nullopt;
                    offset = (hours * 3600 + minutes * 60) * (field.startsWith(QLatin1Char('-')) ? -1 : 1);
                }
                break;
            default:
                break;
            }
        }
        // Year 0 does not exist; second 60 and 61 pass the pattern but are not valid times.
        if (year < 1)
            return std::nullopt;
        // A date such as February 30, or a second of 60, passes the pattern but is refused here as
        // invalid.
        ParsedTime parsed { QDate(year, month, day), QTime(hour, minute, second), offset };
        if (!parsed.date.isValid() || !parsed.time.isValid())
            return std::nullopt;
        return parsed;
    }

private:
    QRegularExpression _regex;
    QList<QChar> _fields;
};

// How a parsed time becomes a wall time: Zoned by its own offset, Utc as a UTC instant, Local as
// written.
enum class Reading { Zoned, Utc, Local };

// Results outside years 1 to 9999 cannot be written back as four-digit years.
std::optional<QDateTime> in_range(const QDateTime &time)
{
    if (!time.isValid() || time.date().year() < 1 || time.date().year() > 9999)
        return std::nullopt;
    return time;
}

std::optional<QDateTime> to_wall_time(const ParsedTime &parsed, Reading reading)
{
    switch (reading) {
    case Reading::Zoned: {
        // The offset is subtracted to reach UTC: 12:00:00+02:00 is 10:00:00 UTC. Every format used
        // with Zoned contains %z, whose match always sets offset_seconds.
        const QDateTime instant
            = QDateTime(parsed.date, parsed.time, Qt::UTC).addSecs(-*parsed.offset_seconds);
        return in_range(wall_time_of_instant(instant));
    }
    case Reading::Utc:
        return in_range(wall_time_of_instant(QDateTime(parsed.date, parsed.time, Qt::UTC)));
    case Reading::Local:
        break;
    }
    // Local text goes to wall_time as written; no instant is converted.
    return in_range(wall_time(parsed.date, parsed.time));
}

std::optional<QDateTime> parse_with(const QString &text, const TimeFormat &format, Reading reading)
{
    const std::optional<ParsedTime> parsed = format.parse(text);
    if (!parsed)
        return std::nullopt;
    return to_wall_time(*parsed, reading);
}

// The formats are compiled once per thread: a regular expression is not shared across threads.
const TimeFormat &exif_zoned_format()
{
    thread_local const TimeFormat format(QStringLiteral("%Y:%m:%d %H:%M:%S%z"));
    return format;
}

const TimeFormat &exif_format()
{
    thread_local const TimeFormat format(QStringLiteral("%Y:%m:%d %H:%M:%S"));
    return format;
}

struct GeneralFormat {
    TimeFormat format;
    Reading reading;
};

const QList<GeneralFormat> &general_formats()
{
    // Tried in this order by parse_datetime; the first format whose pattern matches the whole text
    // decides. The Utc entries become Local when the caller asks for a local zoneless reading.
    thread_local const QList<GeneralFormat> formats = {
        { TimeFormat(QStringLiteral("%Y:%m:%d %H:%M:%S%z")), Reading::Zoned },
        { TimeFormat(QStringLiteral("%Y-%m-%d %H:%M:%S%z")), Reading::Zoned },
        { TimeFormat(QStringLiteral("%Y/%m/%d %H:%M:%S%z")), Reading::Zoned },
        { TimeFormat(QStringLiteral("%Y:%m:%d %H:%M:%S")), Reading::Utc },
        { TimeFormat(QStringLiteral("%Y-%m-%d %H:%M:%S")), Reading::Utc },
        { TimeFormat(QStringLiteral("%Y/%m/%d %H:%M:%S")), Reading::Utc },
        { TimeFormat(QStringLiteral("%Y%m%d%H%M%S")), Reading::Local },
        { TimeFormat(QStringLiteral("%Y-%m-%d")), Reading::Local },
        { TimeFormat(QStringLiteral("%Y/%m/%d")), Reading::Local },
        { TimeFormat(QStringLiteral("%Y%m%d")), Reading::Local },
    };
    return formats;
}

// A text carries a zone when it holds "+" or a "-" among its last five characters.
bool looks_zoned(const QString &text)
{
    return text.contains(QLatin1Char('+')) || text.right(5).contains(QLatin1Char('-'));
}

// --- Other helpers -----------------------------------------------------------------------

std::optional<double> decimal_number(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The value of a GPS coordinate tag as a number, before its reference sets the sign.
std::optional<double> gps_component(const ExifValue &value)
{
    // A single number is taken as it stands, zero included. A single rational or three or more go
    // through convert_to_degrees, and text is read as a plain decimal.
    switch (value.type) {
    case ExifValue::Type::Number:
        if (value.numbers.size() == 1)
            return value.numbers.first();
        return std::nullopt;
    case ExifValue::Type::Rational:
        // Exactly two rationals cannot be degrees and minutes alone here, so they give no value.
        if (value.rationals.size() >= 3 || value.rationals.size() == 1)
            return MediaMetadataReader::convert_to_degrees(value);
        return std::nullopt;
    case ExifValue::Type::Text:
    case ExifValue::Type::Other:
        break;
    }
    return decimal_number(value.text);
}

const QString tag_date_time_original = QStringLiteral("EXIF DateTimeOriginal");
const QString tag_date_time = QStringLiteral("Image DateTime");

} // namespace

// Strips whitespace, then any run of single or double quotes at either end. "\"Canon\"" becomes
// "Canon", while "\" Canon \"" keeps its inner spaces.
QString trim_camera_text(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype begin = 0;
    qsizetype end = trimmed.size();
    auto is_quote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    while (begin < end && is_quote(trimmed.at(begin)))
        ++begin;
    while (end > begin && is_quote(trimmed.at(end - 1)))
        --end;
    return trimmed.mid(begin, end - begin);
}

// --- VideoKeyMap -------------------------------------------------------------------------

void MediaMetadataReader::VideoKeyMap::insert(const QString &key, const QString &value)
{
    // _keys keeps each key's first insertion order; inserting a key again replaces only its value.
    if (!_values.contains(key))
        _keys.append(key);
    _values.insert(key, value);
}

// --- Reader ------------------------------------------------------------------------------

MediaMetadataReader::MediaMetadataReader(TimeSource time_derive, LogSink log, ExifTool exiftool)
    : _time_derive(time_derive)
    , _log(std::move(log))
    , _exiftool(std::move(exiftool))
{
    ExifTagReader::initialize_library();
}

MediaMetadataReader::~MediaMetadataReader() = default;

// true starts a session once and keeps an existing one; false discards it. _run_exiftool uses the
// session whenever one exists.
void MediaMetadataReader::set_exiftool_session(bool keep_running)
{
    if (keep_running && !_session)
        _session = std::make_unique<ExifToolSession>(_exiftool);
    else if (!keep_running)
        _session.reset();
}

ExifTool::Result MediaMetadataReader::_run_exiftool(const QStringList &arguments) const
{
    return _session ? _session->run(arguments) : _exiftool.run(arguments);
}

void MediaMetadataReader::_debug(const QString &message) const
{
    // Without a sink, debug messages are dropped.
    if (_log)
        _log(QStringLiteral("DEBUG"), message);
}

QString MediaMetadataReader::format_datetime(const QDateTime &time)
{
    // The zone is not written; callers pass wall times, so the text reads as local time.
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Fails only when the file's times cannot be read. Every later problem still returns metadata with
// some DateTime.
std::optional<MediaMetadata> MediaMetadataReader::get_exif_data(const QString &path, QString *error)
{
    QString times_error;
    const std::optional<FileTimes> times = read_file_times(path, &times_error);
    if (!times) {
        if (error)
            *error = times_error;
        return std::nullopt;
    }

    MediaMetadata metadata;
    QString read_error;
    OptionalTime capture;
    const QString extension = file_extension(path).toLower();
    const MetadataReaderKind reader = metadata_reader_of(path);
    const bool jpeg_or_tiff = reader == MetadataReaderKind::ExifImage;
    const bool heic = reader == MetadataReaderKind::Heif;
    const bool png = reader == MetadataReaderKind::Png;
    const bool mov = reader == MetadataReaderKind::Mov;
    const bool mp4 = reader == MetadataReaderKind::Mp4;

    // An unsupported kind is not an error: no capture time is found, and the choice below still
    // uses the file times.
    if (reader == MetadataReaderKind::None) {
        _debug(QStringLiteral("不支持的文件类型或无EXIF数据: %1").arg(extension));
    } else if (!times->regular_file) {
        // A FIFO or a device named like a photo would block the reader or never end.
        read_error = QStringLiteral("not a regular file");
    } else if (jpeg_or_tiff) {
        capture = _process_image_exif(path, metadata, &read_error);
    } else if (heic) {
        capture = _process_heic_exif(path, metadata, &read_error);
    } else if (png) {
        capture = _process_png_exif(path, metadata, &read_error);
    } else if (mov) {
        capture = _process_mov_exif(path, metadata);
    } else if (mp4) {
        capture = _process_mp4_exif(path, metadata);
    } else {
        // Every reader kind not matched above is read as RAW.
        capture = _process_raw_exif(path, metadata);
    }

    // A read error sets DateTime to the creation time whatever TimeSource was chosen, and keeps
    // any fields a helper filled before failing.
    if (!read_error.isEmpty()) {
        _debug(QStringLiteral("获取 %1 的EXIF数据时出错: %2").arg(path, read_error));
        metadata.DateTime = format_datetime(times->creation);
        return metadata;
    }

    // Absent only for TimeSource::Shot when no capture time was parsed.
    const OptionalTime chosen = _determine_best_datetime(capture, times->creation, times->modification);
    if (chosen)
        metadata.DateTime = format_datetime(*chosen);
    return metadata;
}

// Earliest takes the smallest of the three: with creation 2024-05-01, modification 2024-04-02 and
// capture 2024-03-07, it picks the capture time. A missing capture is simply left out.
MediaMetadataReader::OptionalTime MediaMetadataReader::_determine_best_datetime(
    const OptionalTime &capture, const QDateTime &creation, const QDateTime &modification) const
{
    switch (_time_derive) {
    case TimeSource::Shot:
        return capture;
    case TimeSource::Created:
        return creation;
    case TimeSource::Modified:
        return modification;
    case TimeSource::Earliest:
        break;
    }
    QDateTime earliest = creation;
    if (modification < earliest)
        earliest = modification;
    if (capture && *capture < earliest)
        earliest = *capture;
    return earliest;
}

// --- EXIF (JPEG, TIFF, HEIC) -------------------------------------------------------------

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_image_exif(
    const QString &path, MediaMetadata &metadata, QString *error)
{
    QString read_error;
    const std::optional<ExifTagMap> tags = ExifTagReader::read_file(path, &read_error);
    if (!tags) {
        if (error)
            *error = read_error;
        return std::nullopt;
    }
    // The time is parsed before the GPS and camera fields are filled; neither step depends on the
    // other.
    const OptionalTime capture = parse_exif_datetime(*tags);
    _extract_gps_and_camera_info(*tags, metadata);
    return capture;
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_heic_exif(
    const QString &path, MediaMetadata &metadata, QString *error)
{
    QString read_error;
    // Absent means the HEIF could not be read (an error); an empty payload means there is no EXIF,
    // which is not an error.
    const std::optional<QByteArray> payload = HeifFile::primary_exif_tiff(path, &read_error);
    if (!payload) {
        if (error)
            *error = read_error;
        return std::nullopt;
    }
    if (payload->isEmpty()) {
        _debug(QStringLiteral("HEIC文件没有EXIF数据"));
        return std::nullopt;
    }

    const std::optional<ExifTagMap> tags = ExifTagReader::read_payload(*payload, &read_error);
    if (!tags) {
        if (error)
            *error = read_error;
        return std::nullopt;
    }
    const OptionalTime capture = parse_exif_datetime(*tags);
    _extract_gps_and_camera_info(*tags, metadata);
    return capture;
}

MediaMetadataReader::OptionalTime MediaMetadataReader::parse_exif_datetime(const ExifTagMap &tags)
{
    // A text that looks zoned is first tried with its offset; if that fails, it is read again as
    // local time without a zone. "2024:03:07 12:00:00+02:00" gives the wall time of 10:00 UTC.
    auto parse_one = [](const QString &text) -> OptionalTime {
        if (looks_zoned(text)) {
            if (const OptionalTime zoned = parse_with(text, exif_zoned_format(), Reading::Zoned))
                return zoned;
        }
        return parse_with(text, exif_format(), Reading::Local);
    };
    // A malformed DateTimeOriginal gives no time; the plain DateTime is not consulted then.
    const QString original = tags.value(tag_date_time_original).text;
    if (!original.isEmpty())
        return parse_one(original);
    const QString plain = tags.value(tag_date_time).text;
    if (!plain.isEmpty())
        return parse_one(plain);
    return std::nullopt;
}

void MediaMetadataReader::_extract_gps_and_camera_info(const ExifTagMap &tags, MediaMetadata &metadata)
{
    // The reference letters are trimmed and compared case-insensitively. With no recognised
    // reference, the stored sign is kept.
    const QString latitude_ref = tags.value(QStringLiteral("GPS GPSLatitudeRef")).text.trimmed();
    const QString longitude_ref = tags.value(QStringLiteral("GPS GPSLongitudeRef")).text.trimmed();
    const auto latitude_tag = tags.constFind(QStringLiteral("GPS GPSLatitude"));
    const auto longitude_tag = tags.constFind(QStringLiteral("GPS GPSLongitude"));
    // Both coordinates must be present and readable, or neither is set.
    if (latitude_tag != tags.constEnd() && longitude_tag != tags.constEnd()) {
        std::optional<double> latitude = gps_component(*latitude_tag);
        std::optional<double> longitude = gps_component(*longitude_tag);
        if (latitude && longitude) {
            // The reference decides the sign, whatever sign was stored.
            if (latitude_ref.compare(QLatin1String("S"), Qt::CaseInsensitive) == 0)
                latitude = -std::abs(*latitude);
            else if (latitude_ref.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0)
                latitude = std::abs(*latitude);
            if (longitude_ref.compare(QLatin1String("W"), Qt::CaseInsensitive) == 0)
                longitude = -std::abs(*longitude);
            else if (longitude_ref.compare(QLatin1String("E"), Qt::CaseInsensitive) == 0)
                longitude = std::abs(*longitude);
            metadata.GPSLatitude = latitude;
            metadata.GPSLongitude = longitude;
        }
    }

    // A Make or Model that is empty after trimming is stored as absent.
    auto camera_text = [&tags](const QString &key) -> std::optional<QString> {
        const QString text = trim_camera_text(tags.value(key).text);
        if (text.isEmpty())
            return std::nullopt;
        return text;
    };
    metadata.Make = camera_text(QStringLiteral("Image Make"));
    metadata.Model = camera_text(QStringLiteral("Image Model"));
}

// --- Degrees and coordinate texts --------------------------------------------------------

std::optional<double> MediaMetadataReader::convert_to_degrees(const ExifValue &value)
{
    // For 48/1, 51/1 and 2430/100 the result is 48 + 51/60 + 24.3/3600 = 48.85675. Any zero
    // denominator among the first three refuses the value, and entries after the third are
    // ignored.
    switch (value.type) {
    case ExifValue::Type::Number:
        if (value.numbers.size() == 1)
            return convert_to_degrees(value.numbers.first());
        return std::nullopt;
    case ExifValue::Type::Rational: {
        const QList<ExifRational> &r = value.rationals;
        if (r.size() >= 3) {
            if (r[0].denominator == 0 || r[1].denominator == 0 || r[2].denominator == 0)
                return std::nullopt;
            const double degrees = double(r[0].numerator) / double(r[0].denominator);
            const double minutes = double(r[1].numerator) / double(r[1].denominator);
            const double seconds = double(r[2].numerator) / double(r[2].denominator);
            return degrees + minutes / 60.0 + seconds / 3600.0;
        }
        if (r.size() == 1 && r[0].denominator != 0)
            return convert_to_degrees(double(r[0].numerator) / double(r[0].denominator));
        return std::nullopt;
    }
    case ExifValue::Type::Text:
    case ExifValue::Type::Other:
        break;
    }
    return convert_to_degrees(value.text);
}

std::optional<double> MediaMetadataReader::convert_to_degrees(double value)
{
    // Zero is treated as no coordinate, as are infinities and NaN.
    if (value == 0.0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> MediaMetadataReader::convert_to_degrees(const QString &value)
{
    // Text goes through decimal_number: trimmed, and refused unless it is a finite number.
    if (value.isEmpty())
        return std::nullopt;
    return decimal_number(value);
}

// The direction is the first of N, S, E, W found anywhere in the text. All four letters are then
// removed, and "deg", "°" and quotes become spaces. The first three numbers are degrees, minutes
// and seconds, and missing ones count as zero. "40 deg 26' 46.3\" N" gives 40 + 26/60 + 46.3/3600
// ≈ 40.44619.
std::optional<double> MediaMetadataReader::_parse_dms_coordinate(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QChar direction;
    for (const QChar letter : { QLatin1Char('N'), QLatin1Char('S'), QLatin1Char('E'), QLatin1Char('W') }) {
        if (text.contains(letter)) {
            direction = letter;
            break;
        }
    }
    QString cleaned = text;
    cleaned.remove(QLatin1Char('N'))
        .remove(QLatin1Char('S'))
        .remove(QLatin1Char('E'))
        .remove(QLatin1Char('W'));
    cleaned.replace(QLatin1String("deg"), QStringLiteral("°"));
    cleaned.replace(QStringLiteral("°"), QStringLiteral(" "));
    cleaned.replace(QLatin1Char('\''), QLatin1Char(' '));
    cleaned.replace(QLatin1Char('"'), QLatin1Char(' '));

    // A text with no numbers left gives 0, not absent. A fourth or later piece is ignored.
    const QStringList pieces = cleaned.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    double parts[3] = { 0.0, 0.0, 0.0 };
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i) {
        const std::optional<double> number = decimal_number(pieces.at(i));
        if (!number)
            return std::nullopt;
        parts[i] = *number;
    }
    double value = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    // Only S and W make the value negative; N, E or no letter leave it positive.
    if (direction == QLatin1Char('S') || direction == QLatin1Char('W'))
        value = -value;
    return value;
}

std::pair<std::optional<double>, std::optional<double>> MediaMetadataReader::_parse_combined_coordinates(
    const QString &text)
{
    // Needs exactly one comma, latitude first; if either half fails, both are absent.
    const QStringList pieces = text.split(QLatin1Char(','));
    if (pieces.size() != 2)
        return { std::nullopt, std::nullopt };
    const std::optional<double> latitude = _parse_dms_coordinate(pieces.at(0).trimmed());
    const std::optional<double> longitude = _parse_dms_coordinate(pieces.at(1).trimmed());
    if (!latitude || !longitude)
        return { std::nullopt, std::nullopt };
    return { latitude, longitude };
}

// --- General date-time texts ---------------------------------------------------------------

MediaMetadataReader::OptionalTime MediaMetadataReader::parse_datetime(
    const QString &text, ZonelessReading zoneless)
{
    // Formats whose pattern fails are skipped, but the first one that parses decides. If its wall
    // time falls outside years 1 to 9999, nothing is returned and no later format is tried.
    // "2024-03-07 10:00:00" matches the fifth entry and is read as UTC unless zoneless asks for
    // Local.
    if (text.isEmpty())
        return std::nullopt;
    for (const GeneralFormat &candidate : general_formats()) {
        if (const std::optional<ParsedTime> parsed = candidate.format.parse(text)) {
            // Only the Utc entries switch; compact and date-only formats are always Local.
            const Reading reading = candidate.reading == Reading::Utc && zoneless == ZonelessReading::Local
                ? Reading::Local
                : candidate.reading;
            return to_wall_time(*parsed, reading);
        }
    }
    return std::nullopt;
}

// --- PNG ---------------------------------------------------------------------------------

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_png_exif(
    const QString &path, MediaMetadata &, QString *error)
{
    // A PNG gives only its "Creation Time" text; camera and GPS fields stay unset. A failed read
    // becomes the caller's read error.
    const PngTextReader::Result found = PngTextReader::find_text(path, QStringLiteral("Creation Time"));
    if (!found.ok) {
        if (error)
            *error = found.error;
        return std::nullopt;
    }
    // A missing or empty text is no capture time and not an error.
    if (!found.text || found.text->isEmpty())
        return std::nullopt;
    return parse_datetime(*found.text);
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_parse_video_datetime(const QString &text)
{
    // A zoned text tries every general format. Otherwise a colon-separated EXIF-style text is read
    // as UTC, and any other shape falls back to the general formats.
    if (looks_zoned(text))
        return parse_datetime(text);
    // Video containers store their dates in UTC.
    if (const OptionalTime time = parse_with(text, exif_format(), Reading::Utc))
        return time;
    return parse_datetime(text);
}
