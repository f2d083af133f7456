#pragma once

// Reads when, with which camera and where a photo or video was taken, and picks the time the
// naming rules use by the run's time source. One reader serves one arrange run on the worker's
// thread, one file at a time; ExifTool runs are waited for before the next file.
//
// Every time below is a local wall-clock time without a zone (see WallTime.h).

#include "core/base/LogSink.h"
#include "core/media/ExifTagReader.h"
#include "core/media/ExifTool.h"
#include "core/media/MediaMetadata.h"
#include "core/media/TimeSource.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// Make and model as names use them: white space trimmed first, then quote characters, at
// both ends.
QString trim_camera_text(const QString &text);

class MediaMetadataReader {
public:
    using OptionalTime = std::optional<QDateTime>;

    // ExifTool's output for a video: tag description → value, in order of first appearance; a
    // later line with the same description replaces the value in place.
    class VideoKeyMap {
    public:
        void insert(const QString &key, const QString &value);
        bool contains(const QString &key) const { return _values.contains(key); }
        QString value(const QString &key) const { return _values.value(key); }
        const QStringList &keys() const { return _keys; }
        bool isEmpty() const { return _keys.isEmpty(); }

    private:
        QStringList _keys;
        QHash<QString, QString> _values;
    };

    enum class VideoKind { Mp4, Mov };

    // `time_derive` is the time that stands for a file. Log lines go to `log` at level DEBUG.
    explicit MediaMetadataReader(
        TimeSource time_derive = TimeSource::Earliest, LogSink log = {}, ExifTool exiftool = ExifTool());
    ~MediaMetadataReader();

    const ExifTool &exiftool() const { return _exiftool; }

    // Reads RAW and video files through ExifTool only, as before Exiv2 and the box reader read
    // them (for comparison).
    void set_exiftool_only(bool only) { _exiftool_only = only; }

    // Keeps one ExifTool running for all RAW and video files read from now on, instead of
    // starting one per file; the same bound holds per file. The process ends when this is
    // switched off or the reader is destroyed, on the thread that read the files.
    void set_exiftool_session(bool keep_running);

    // The metadata of one file. Absent only when the file's times cannot be read (its status
    // is unavailable), with the system's reason in `error`; every other failure is logged and
    // leaves the file with less metadata.
    std::optional<MediaMetadata> get_exif_data(const QString &path, QString *error = nullptr);

    // Capture time from EXIF tags: "EXIF DateTimeOriginal", else "Image DateTime"; zone-less
    // texts stay as written.
    static OptionalTime parse_exif_datetime(const ExifTagMap &tags);

    // How a full date-time without a zone is read: as UTC (PNG and video times), or as the
    // local wall-clock time it shows (EXIF times, which carry no zone).
    enum class ZonelessReading { Utc, Local };

    // Ten formats in a fixed order; zone-less full date-times are read as UTC by default.
    static OptionalTime parse_datetime(const QString &text, ZonelessReading zoneless = ZonelessReading::Utc);

    static std::optional<double> _parse_dms_coordinate(const QString &text);
    static std::pair<std::optional<double>, std::optional<double>> _parse_combined_coordinates(
        const QString &text);

    // Decimal degrees of a stored value: a number, a decimal text, or degrees, minutes and
    // seconds as (at least) three rationals. Zero, empty and unreadable values give absent.
    static std::optional<double> convert_to_degrees(const ExifValue &value);
    static std::optional<double> convert_to_degrees(double value);
    static std::optional<double> convert_to_degrees(const QString &value);

    // Per-format readers: each fills `metadata` and returns the capture time, or absent. A
    // failure that makes the whole read fail is reported in `error` (left empty otherwise).
    OptionalTime _process_image_exif(const QString &path, MediaMetadata &metadata, QString *error);
    OptionalTime _process_heic_exif(const QString &path, MediaMetadata &metadata, QString *error);
    OptionalTime _process_png_exif(const QString &path, MediaMetadata &metadata, QString *error);
    OptionalTime _process_mp4_exif(const QString &path, MediaMetadata &metadata);
    OptionalTime _process_mov_exif(const QString &path, MediaMetadata &metadata);
    OptionalTime _process_raw_exif(const QString &path, MediaMetadata &metadata);

    static void _extract_gps_and_camera_info(const ExifTagMap &tags, MediaMetadata &metadata);

    // Capture time from ExifTool's lines for a RAW file: the best-ranked capture-time tag.
    static OptionalTime _parse_raw_datetime(const QStringList &lines);
    // Camera (Make, LensModel, Model) and position from the same lines.
    static void _extract_raw_metadata(const QStringList &lines, MediaMetadata &metadata);

    std::optional<VideoKeyMap> _get_video_metadata(const QString &path) const;
    // ExifTool's lines ("Description : value") as a video key map.
    static VideoKeyMap _video_key_map(const QStringList &lines);
    OptionalTime _process_video(const QString &path, VideoKind kind, MediaMetadata &metadata);
    // Capture time, camera and position from a video key map.
    static OptionalTime _read_video_key_map(const VideoKeyMap &map, VideoKind kind, MediaMetadata &metadata);
    // A video's date text: with a zone as written; without, as UTC, which video containers
    // hold.
    static OptionalTime _parse_video_datetime(const QString &text);

    OptionalTime _determine_best_datetime(
        const OptionalTime &capture, const QDateTime &creation, const QDateTime &modification) const;

    // "yyyy-MM-dd HH:mm:ss", the form of MediaMetadata::DateTime.
    static QString format_datetime(const QDateTime &time);

private:
    void _debug(const QString &message) const;
    ExifTool::Result _run_exiftool(const QStringList &arguments) const;

    TimeSource _time_derive;
    LogSink _log;
    ExifTool _exiftool;
    std::unique_ptr<ExifToolSession> _session;
    bool _exiftool_only = false;
};
