// MediaMetadataReader's RAW and video files, read through ExifTool: one run per file (or one
// command of the reader's session), its text output taken apart line by line. RAW files Exiv2
// can read come as the same lines from RawTagReader first, and movies whose boxes it knows
// from VideoTagReader.

#include "core/media/MediaMetadataReader.h"

#include "core/fs/Paths.h"
#include "core/media/RawTagReader.h"
#include "core/media/VideoTagReader.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace {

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

} // namespace

// --- RAW (ExifTool) ----------------------------------------------------------------------

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_raw_exif(
    const QString &path, MediaMetadata &metadata)
{
    // Exiv2 reads the same tags in a fraction of ExifTool's time and gives them as ExifTool's
    // lines; ExifTool still reads what Exiv2 cannot, or where it finds no capture time.
    if (!_exiftool_only) {
        QString why;
        if (const std::optional<QStringList> lines = RawTagReader::read(path, &why)) {
            if (const OptionalTime capture = _parse_raw_datetime(*lines)) {
                _extract_raw_metadata(*lines, metadata);
                return capture;
            }
            why = QStringLiteral("no capture time");
        }
        _debug(QStringLiteral("改用 exiftool 读取 %1: %2").arg(path, why));
    }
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
    // Without LargeFileSupport ExifTool stops at the first box over 2 GB, and a phone writes
    // its media data, which is that large in a few minutes of film, before the movie box.
    const ExifTool::Result result = _run_exiftool({ QStringLiteral("-fast"), QStringLiteral("-api"),
        QStringLiteral("LargeFileSupport=1"), exiftool_video_argument(path) });
    if (!result.started || result.timed_out)
        return std::nullopt;

    // ExifTool writes file names and texts in the system's code page.
    QStringDecoder system(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    const QString output = system(result.standard_output);
    if (system.hasError())
        return std::nullopt;

    return _video_key_map(output.split(QLatin1Char('\n')));
}

MediaMetadataReader::VideoKeyMap MediaMetadataReader::_video_key_map(const QStringList &lines)
{
    VideoKeyMap map;
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        map.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return map;
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_video(
    const QString &path, VideoKind kind, MediaMetadata &metadata)
{
    // The box reader gives ExifTool's lines for the movies it knows whole, in a fraction of
    // ExifTool's time; ExifTool still reads the others, and those where it finds no time.
    if (!_exiftool_only) {
        QString why;
        if (const std::optional<QStringList> lines = VideoTagReader::read(path, &why)) {
            MediaMetadata found;
            if (const OptionalTime capture = _read_video_key_map(_video_key_map(*lines), kind, found)) {
                metadata.Make = found.Make;
                metadata.Model = found.Model;
                metadata.GPSLatitude = found.GPSLatitude;
                metadata.GPSLongitude = found.GPSLongitude;
                return capture;
            }
            why = QStringLiteral("no capture time");
        }
        _debug(QStringLiteral("改用 exiftool 读取 %1: %2").arg(path, why));
    }
    const std::optional<VideoKeyMap> map = _get_video_metadata(path);
    if (!map || map->isEmpty())
        return std::nullopt;
    return _read_video_key_map(*map, kind, metadata);
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_mp4_exif(
    const QString &path, MediaMetadata &metadata)
{
    return _process_video(path, VideoKind::Mp4, metadata);
}

MediaMetadataReader::OptionalTime MediaMetadataReader::_process_mov_exif(
    const QString &path, MediaMetadata &metadata)
{
    return _process_video(path, VideoKind::Mov, metadata);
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
        if (const OptionalTime time = _parse_video_datetime(map.value(key))) {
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
