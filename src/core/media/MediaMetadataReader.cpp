#include "core/media/MediaMetadataReader.h"

#include "core/fs/Paths.h"
#include "core/media/FileTimes.h"
#include "core/media/FileTypes.h"
#include "core/media/HeifFile.h"
#include "core/media/PngTextReader.h"
#include "core/media/WallTime.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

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

QString directive_pattern(QChar directive)
{
    switch (directive.unicode()) {
    case 'Y':
        return QStringLiteral("(\\d\\d\\d\\d)");
    case 'm':
        return QStringLiteral("(1[0-2]|0[1-9]|[1-9])");
    case 'd':
        return QStringLiteral("(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])");
    case 'H':
        return QStringLiteral("(2[0-3]|[0-1]\\d|\\d)");
    case 'M':
        return QStringLiteral("([0-5]\\d|\\d)");
    case 'S':
        return QStringLiteral("(6[0-1]|[0-5]\\d|\\d)");
    case 'z':
        return QStringLiteral("([+-]\\d\\d:?[0-5]\\d|Z)");
    default:
        return QString();
    }
}

class TimeFormat {
public:
    explicit TimeFormat(const QString &format)
    {
        QString pattern = QStringLiteral("\\A");
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar c = format.at(i);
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

    std::optional<ParsedTime> parse(const QString &text) const
    {
        const QRegularExpressionMatch match = _regex.match(text);
        if (!match.hasMatch() || match.capturedEnd(0) != text.size())
            return std::nullopt;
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
        ParsedTime parsed { QDate(year, month, day), QTime(hour, minute, second), offset };
        if (!parsed.date.isValid() || !parsed.time.isValid())
            return std::nullopt;
        return parsed;
    }

private:
    QRegularExpression _regex;
    QList<QChar> _fields;
};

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
        const QDateTime instant
            = QDateTime(parsed.date, parsed.time, Qt::UTC).addSecs(-*parsed.offset_seconds);
        return in_range(wall_time_of_instant(instant));
    }
    case Reading::Utc:
        return in_range(wall_time_of_instant(QDateTime(parsed.date, parsed.time, Qt::UTC)));
    case Reading::Local:
        break;
    }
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
    switch (value.type) {
    case ExifValue::Type::Number:
        if (value.numbers.size() == 1)
            return value.numbers.first();
        return std::nullopt;
    case ExifValue::Type::Rational:
        if (value.rationals.size() >= 3 || value.rationals.size() == 1)
            return MediaMetadataReader::convert_to_degrees(value);
        return std::nullopt;
    case ExifValue::Type::Text:
    case ExifValue::Type::Other:
        break;
    }
    return decimal_number(value.text);
}

// Standard output of ExifTool as UTF-8, with undecodable bytes dropped.
QString utf8_dropping_invalid(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInvalidToNull);
    QString text = utf8(bytes);
    text.remove(QChar(QChar::Null));
    return text;
}

QString exiftool_video_argument(const QString &path)
{
    QString argument = ExifTool::file_argument(path);
#ifdef Q_OS_WIN
    // Elsewhere a backslash is an ordinary character of a file name and must stay.
    argument.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    return argument;
}

const QString tag_date_time_original = QStringLiteral("EXIF DateTimeOriginal");
const QString tag_date_time = QStringLiteral("Image DateTime");

} // namespace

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
    if (_log)
        _log(QStringLiteral("DEBUG"), message);
}

QString MediaMetadataReader::format_datetime(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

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
        capture = _process_raw_exif(path, metadata);
    }

    if (!read_error.isEmpty()) {
        _debug(QStringLiteral("获取 %1 的EXIF数据时出错: %2").arg(path, read_error));
        metadata.DateTime = format_datetime(times->creation);
        return metadata;
    }

    const OptionalTime chosen = _determine_best_datetime(capture, times->creation, times->modification);
    if (chosen)
        metadata.DateTime = format_datetime(*chosen);
    return metadata;
}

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
    const OptionalTime capture = parse_exif_datetime(*tags);
    _extract_gps_and_camera_info(*tags, metadata);
    return capture;
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_heic_exif(
    const QString &path, MediaMetadata &metadata, QString *error)
{
    QString read_error;
    const std::optional<QByteArray> block = HeifFile::primary_exif_block(path, &read_error);
    if (!block) {
        if (error)
            *error = read_error;
        return std::nullopt;
    }

    // libheif's block opens with the big-endian offset from its end to the TIFF header; what
    // lies between is normally the "Exif\0\0" header of JPEG's APP1 segment.
    QByteArray payload;
    if (!block->isEmpty()) {
        if (block->size() < 4) {
            if (error)
                *error = QStringLiteral("the EXIF block is too short");
            return std::nullopt;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(block->constData());
        const quint32 offset = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16)
            | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
        if (offset > quint32(block->size() - 4)) {
            if (error)
                *error = QStringLiteral("the EXIF block's header offset lies past its end");
            return std::nullopt;
        }
        payload = block->mid(4 + qsizetype(offset));
        if (payload.startsWith(QByteArrayLiteral("Exif\0\0")))
            payload.remove(0, 6);
    }
    if (payload.isEmpty()) {
        _debug(QStringLiteral("HEIC文件没有EXIF数据"));
        return std::nullopt;
    }

    const std::optional<ExifTagMap> tags = ExifTagReader::read_payload(payload, &read_error);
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
    const QString latitude_ref = tags.value(QStringLiteral("GPS GPSLatitudeRef")).text.trimmed();
    const QString longitude_ref = tags.value(QStringLiteral("GPS GPSLongitudeRef")).text.trimmed();
    const auto latitude_tag = tags.constFind(QStringLiteral("GPS GPSLatitude"));
    const auto longitude_tag = tags.constFind(QStringLiteral("GPS GPSLongitude"));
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
    if (value == 0.0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> MediaMetadataReader::convert_to_degrees(const QString &value)
{
    if (value.isEmpty())
        return std::nullopt;
    return decimal_number(value);
}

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

    const QStringList pieces = cleaned.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    double parts[3] = { 0.0, 0.0, 0.0 };
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i) {
        const std::optional<double> number = decimal_number(pieces.at(i));
        if (!number)
            return std::nullopt;
        parts[i] = *number;
    }
    double value = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    if (direction == QLatin1Char('S') || direction == QLatin1Char('W'))
        value = -value;
    return value;
}

std::pair<std::optional<double>, std::optional<double>> MediaMetadataReader::_parse_combined_coordinates(
    const QString &text)
{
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
    if (text.isEmpty())
        return std::nullopt;
    for (const GeneralFormat &candidate : general_formats()) {
        if (const std::optional<ParsedTime> parsed = candidate.format.parse(text)) {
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
    const PngTextReader::Result found = PngTextReader::find_text(path, QStringLiteral("Creation Time"));
    if (!found.ok) {
        if (error)
            *error = found.error;
        return std::nullopt;
    }
    if (!found.text || found.text->isEmpty())
        return std::nullopt;
    return parse_datetime(*found.text);
}

// --- RAW (ExifTool) ----------------------------------------------------------------------

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_raw_exif(
    const QString &path, MediaMetadata &metadata)
{
    if (!QFileInfo::exists(path)) {
        _debug(QStringLiteral("文件不存在: %1").arg(path));
        return std::nullopt;
    }
    if (!_exiftool.available()) {
        _debug(QStringLiteral("exiftool工具不存在，无法读取RAW格式文件EXIF信息"));
        return std::nullopt;
    }
    if (!Paths::is_regular_file(path)) {
        _debug(
            QStringLiteral("读取 %1 的EXIF数据时出错: %2").arg(path, QStringLiteral("not a regular file")));
        return std::nullopt;
    }

    const ExifTool::Result result = _run_exiftool({ ExifTool::file_argument(path) });
    if (result.timed_out) {
        _debug(QStringLiteral("读取 %1 的EXIF数据超时").arg(path));
        return std::nullopt;
    }
    if (!result.started) {
        _debug(QStringLiteral("读取 %1 的EXIF数据时出错: %2").arg(path, result.error));
        return std::nullopt;
    }
    if (result.crashed || result.exit_code != 0) {
        QString message = utf8_dropping_invalid(result.standard_error).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("未知错误");
        _debug(QStringLiteral("读取 %1 的EXIF数据失败: %2").arg(path, message));
        return std::nullopt;
    }

    const QStringList lines = utf8_dropping_invalid(result.standard_output).split(QLatin1Char('\n'));
    const OptionalTime capture = _parse_raw_datetime(lines);
    _extract_raw_metadata(lines, metadata);
    return capture;
}

namespace {

// ExifTool prints "Description : value". Returns the trimmed description and value, or
// false for a line without a colon.
bool split_exiftool_line(const QString &line, QString *description, QString *value)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    *description = line.left(colon).trimmed();
    *value = line.mid(colon + 1).trimmed();
    return true;
}

} // namespace

MediaMetadataReader::OptionalTime MediaMetadataReader::_parse_raw_datetime(const QStringList &lines)
{
    // The capture-time tags, best first. Descriptions are matched whole: ExifTool's own
    // "File Modification Date/Time" and the like are the file's times, not the picture's,
    // and an editor's "Modify Date" must not win over the camera's "Date/Time Original".
    static const char *const ranked[][2] = {
        { "Date/Time Original", "DateTimeOriginal" },
        { "Create Date", "Creation Date" },
        { "Modify Date", nullptr },
    };
    for (const auto &rank : ranked) {
        for (const QString &line : lines) {
            QString description, value;
            if (!split_exiftool_line(line, &description, &value))
                continue;
            if (description != QLatin1String(rank[0]) && (!rank[1] || description != QLatin1String(rank[1])))
                continue;
            // EXIF times carry no zone: they are the camera's clock, as in a JPEG file.
            if (const OptionalTime time = parse_datetime(value, ZonelessReading::Local))
                return time;
        }
    }
    return std::nullopt;
}

void MediaMetadataReader::_extract_raw_metadata(const QStringList &lines, MediaMetadata &metadata)
{
    std::optional<double> latitude;
    std::optional<double> longitude;
    for (const QString &line : lines) {
        QString description, value;
        if (!split_exiftool_line(line, &description, &value))
            continue;
        // Whole descriptions only: "Maker Note Version", "Canon Model ID" or "Device Model"
        // are not the camera's make and model.
        if (description == QLatin1String("Make"))
            metadata.Make = value;
        else if (description == QLatin1String("Lens Model"))
            metadata.LensModel = value;
        else if (description == QLatin1String("Camera Model Name") || description == QLatin1String("Model"))
            metadata.Model = value;
        else if (description == QLatin1String("GPS Latitude"))
            latitude = _parse_dms_coordinate(value);
        else if (description == QLatin1String("GPS Longitude"))
            longitude = _parse_dms_coordinate(value);
    }
    if (latitude && longitude) {
        metadata.GPSLatitude = latitude;
        metadata.GPSLongitude = longitude;
    }
}

// --- Video (ExifTool) --------------------------------------------------------------------

std::optional<MediaMetadataReader::VideoKeyMap> MediaMetadataReader::_get_video_metadata(
    const QString &path) const
{
    if (!_exiftool.available() || !Paths::is_regular_file(path))
        return std::nullopt;
    const ExifTool::Result result = _run_exiftool({ QStringLiteral("-fast"), exiftool_video_argument(path) });
    if (!result.started || result.timed_out)
        return std::nullopt;

    // ExifTool writes file names and texts in the system's code page.
    QStringDecoder system(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    const QString output = system(result.standard_output);
    if (system.hasError())
        return std::nullopt;

    VideoKeyMap map;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        map.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return map;
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_mp4_exif(
    const QString &path, MediaMetadata &metadata)
{
    const std::optional<VideoKeyMap> map = _get_video_metadata(path);
    if (!map || map->isEmpty())
        return std::nullopt;
    return _read_video_key_map(*map, VideoKind::Mp4, metadata);
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_mov_exif(
    const QString &path, MediaMetadata &metadata)
{
    const std::optional<VideoKeyMap> map = _get_video_metadata(path);
    if (!map || map->isEmpty())
        return std::nullopt;
    return _read_video_key_map(*map, VideoKind::Mov, metadata);
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_read_video_key_map(
    const VideoKeyMap &map, VideoKind kind, MediaMetadata &metadata)
{
    static const QStringList mp4_date_keys = { QStringLiteral("Create Date"), QStringLiteral("Creation Date"),
        QStringLiteral("Media Create Date"), QStringLiteral("Date/Time Original"),
        QStringLiteral("Track Create Date"), QStringLiteral("Creation Date (Windows)"),
        QStringLiteral("Modify Date") };
    static const QStringList mov_date_keys = { QStringLiteral("Create Date"), QStringLiteral("Creation Date"),
        QStringLiteral("DateTimeOriginal"), QStringLiteral("Media Create Date"),
        QStringLiteral("Date/Time Original"), QStringLiteral("Date/Time Created") };
    static const QStringList make_keys = { QStringLiteral("Make"), QStringLiteral("Camera Make"),
        QStringLiteral("Manufacturer"), QStringLiteral("Camera Manufacturer") };
    static const QStringList model_keys = { QStringLiteral("Model"), QStringLiteral("Camera Model"),
        QStringLiteral("Device Model"), QStringLiteral("Product Name") };

    OptionalTime capture;
    for (const QString &key : kind == VideoKind::Mp4 ? mp4_date_keys : mov_date_keys) {
        if (!map.contains(key))
            continue;
        const QString value = map.value(key);
        OptionalTime time;
        if (looks_zoned(value)) {
            time = parse_datetime(value);
        } else {
            // Video containers store their dates in UTC.
            time = parse_with(value, exif_format(), Reading::Utc);
            if (!time)
                time = parse_datetime(value);
        }
        if (time) {
            capture = time;
            break;
        }
    }

    // The first key present decides, even when its value is empty.
    auto camera_text = [&map](const QStringList &keys) -> std::optional<QString> {
        for (const QString &key : keys) {
            if (!map.contains(key))
                continue;
            const QString value = map.value(key);
            if (value.isEmpty())
                return std::nullopt;
            return trim_camera_text(value);
        }
        return std::nullopt;
    };
    if (const std::optional<QString> make = camera_text(make_keys))
        metadata.Make = make;
    if (const std::optional<QString> model = camera_text(model_keys))
        metadata.Model = model;

    for (const QString &key : map.keys()) {
        const QString lower = key.toLower();
        if (!lower.contains(QLatin1String("gps")) && !lower.contains(QLatin1String("location")))
            continue;
        const QString value = map.value(key);
        if (key.contains(QLatin1String("Coordinates")) || key.contains(QLatin1String("Position"))) {
            const auto [latitude, longitude] = _parse_combined_coordinates(value);
            if (latitude && longitude) {
                metadata.GPSLatitude = latitude;
                metadata.GPSLongitude = longitude;
            }
        } else if (key.contains(QLatin1String("Latitude"))) {
            if (const std::optional<double> latitude = _parse_dms_coordinate(value))
                metadata.GPSLatitude = latitude;
        } else if (key.contains(QLatin1String("Longitude"))) {
            if (const std::optional<double> longitude = _parse_dms_coordinate(value))
                metadata.GPSLongitude = longitude;
        }
    }
    return capture;
}
