/*
 * Holds the shared frame of every format writer: the one static writer of each kind, the write()
 * wrapper around a writer's _write(), and the helpers writers call. write() checks the stop flag,
 * compares the fields asked with those the format holds, calls _write() and marks the result
 * partly written when some asked fields were dropped. A writer that rewrites a file reads it with
 * _read_original() and writes the new version beside it with _prepare_replacement(); the caller
 * then places it through put_in_place() or replaced(), which turn the placement into the final
 * outcome. Failures pass through _fail_checked(), which asks the content check for the reason.
 */
#include "core/metadata/FormatWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "core/media/MediaType.h"
#include "core/metadata/DateFromFilename.h"
#include "core/metadata/HeifWriter.h"
#include "core/metadata/JpegWebpWriter.h"
#include "core/metadata/PngWriter.h"
#include "core/metadata/RawWriter.h"
#include "core/metadata/VideoWriter.h"

// Position and fixed time are parsed once here, so every copy made for another file reuses them;
// fixed_time is parsed only when the choice is Fixed.
WriteRequest::WriteRequest(const QString &file, const WriteExifFields &choices, const WriteOptions &taken,
    const std::atomic_bool *stop_flag)
    : path(file)
    , fields(choices)
    , asked(requested_fields(choices))
    , position(parse_position(choices.position))
    , fixed_time(choices.shootTime.choice == ShootTime::Choice::Fixed
              ? parse_fixed_time(choices.shootTime.fixed)
              : std::nullopt)
    , options(taken)
    , stop(stop_flag)
{
}

WriteRequest::WriteRequest(const WriteRequest &other, const QString &file)
    : path(file)
    , fields(other.fields)
    , asked(other.asked)
    , position(other.position)
    , fixed_time(other.fixed_time)
    , options(other.options)
    , stop(other.stop)
{
}

// The writers are function-local statics built on first call and kept until exit, and callers
// never own the returned pointer. The last return is reached only for a value outside the
// enumerators.
const FormatWriter *FormatWriter::of(MetadataWriterKind kind)
{
    static const JpegWebpWriter jpeg_webp;
    static const PngWriter png;
    static const HeifWriter heif;
    static const VideoWriter video;
    static const RawWriter raw;
    switch (kind) {
    case MetadataWriterKind::None:
        return nullptr;
    case MetadataWriterKind::JpegWebp:
        return &jpeg_webp;
    case MetadataWriterKind::Png:
        return &png;
    case MetadataWriterKind::Heif:
        return &heif;
    case MetadataWriterKind::Video:
        return &video;
    case MetadataWriterKind::Raw:
        return &raw;
    }
    return nullptr;
}

QList<WriteField> FormatWriter::missing_fields(const WriteRequest &request) const
{
    const QList<WriteField> held = held_fields(request.path);
    QList<WriteField> missing;
    // Each asked field is looked up in the held list, so the result keeps the order of `asked`.
    for (const WriteField field : request.asked) {
        if (!held.contains(field))
            missing << field;
    }
    return missing;
}

WriteResult FormatWriter::write(const WriteRequest &request) const
{
    if (request.stop_requested())
        return cancelled(request.path);
    const QList<WriteField> missing = missing_fields(request);
    // The file is skipped only when every asked field is missing; an empty `asked` fails the first
    // test and still reaches _write(). For example, asked {time, GPS} with held {time} gives
    // missing {GPS}, so _write() runs and a Written result becomes PartlyWritten.
    if (!missing.isEmpty() && missing.size() == request.asked.size())
        return {};
    WriteResult result = _write(request);
    if (result.outcome == WriteOutcome::Written && !missing.isEmpty())
        result.outcome = WriteOutcome::PartlyWritten;
    return result;
}

WriteResult FormatWriter::put_in_place(
    const QString &path, WriteResult result, FileTransfer::FolderFlush flush)
{
    // A result without a pending new version passes through untouched.
    if (!result.replacement)
        return result;
    const FileTransfer::Outcome placed = FileTransfer::finish_replace(std::move(*result.replacement), flush);
    // The placement's lines follow the writer's own. Clearing replacement and placed_line makes a
    // second call return at once.
    const WriteResult after = replaced(path, result.outcome, result.placed_line, placed);
    result.outcome = after.outcome;
    result.lines += after.lines;
    result.replacement.reset();
    result.placed_line.clear();
    return result;
}

WriteResult FormatWriter::replaced(const QString &path, WriteOutcome promised, const QString &placed_line,
    const FileTransfer::Outcome &placed)
{
    WriteResult result;
    // A failed placement turns the promised outcome into Failed, and its line is chosen by the
    // content check.
    if (!placed.ok()) {
        _fail_checked(path, placed.error, result);
        return result;
    }
    result.outcome = promised;
    result.log(QStringLiteral("INFO"), placed_line);
    return result;
}

WriteResult FormatWriter::cancelled(const QString &path)
{
    WriteResult result;
    result.outcome = WriteOutcome::Cancelled;
    result.log(QStringLiteral("WARNING"), QStringLiteral("处理被取消: %1").arg(_name(path)));
    return result;
}

QString FormatWriter::_name(const QString &path)
{
    return QFileInfo(path).fileName();
}

namespace {

QList<ExifRational> dms_rationals(double value)
{
    // The sign is dropped, because the hemisphere goes into the reference tags, and seconds are
    // truncated to hundredths. For example, 2.515625 gives 2/1, 30/1 and 5625/100.
    const double x = std::fabs(value);
    const double degrees = std::trunc(x);
    const double m = (x - degrees) * 60;
    const double minutes = std::trunc(m);
    const double s = (m - minutes) * 60;
    return { { qint64(degrees), 1 }, { qint64(minutes), 1 }, { qint64(std::trunc(s * 100)), 100 } };
}

} // namespace

ExifGps FormatWriter::create_gps_data(double lat, double lon)
{
    // The clock is read once, so the GPS time and date stamps agree; both are local time.
    const QDateTime now = QDateTime::currentDateTime();
    ExifGps gps;
    gps.latitude_ref = lat >= 0 ? QStringLiteral("N") : QStringLiteral("S");
    gps.latitude = dms_rationals(lat);
    gps.longitude_ref = lon >= 0 ? QStringLiteral("E") : QStringLiteral("W");
    gps.longitude = dms_rationals(lon);
    gps.time_stamp = { { now.time().hour(), 1 }, { now.time().minute(), 1 }, { now.time().second(), 1 } };
    gps.processing_method = QByteArrayLiteral("GPS");
    gps.date_stamp = now.date().toString(QStringLiteral("yyyy:MM:dd"));
    return gps;
}

// Seconds keep two decimals here instead of being truncated to whole hundredths as rationals:
// 2.515625 gives "2 deg 30' 56.25\"".
QString FormatWriter::decimal_to_dms(double value)
{
    const double x = std::fabs(value);
    const double degrees = std::trunc(x);
    const double m = (x - degrees) * 60;
    const double minutes = std::trunc(m);
    const double seconds = (m - minutes) * 60;
    return QStringLiteral("%1 deg %2' %3\"")
        .arg(qint64(degrees))
        .arg(qint64(minutes))
        .arg(QString::number(seconds, 'f', 2));
}

std::optional<QDateTime> FormatWriter::_shoot_time(
    const WriteRequest &request, const QString &invalid_line, bool *from_name, WriteResult &result)
{
    *from_name = false;
    switch (request.fields.shootTime.choice) {
    case ShootTime::Choice::None:
        return std::nullopt;
    case ShootTime::Choice::FromName:
        *from_name = true;
        return get_date_from_filename(request.path);
    case ShootTime::Choice::Fixed:
        // An unparsable fixed time gives nothing. The ERROR line is added only when the caller
        // passes a text, and its %1 takes the raw fixed string.
        if (request.fixed_time)
            return request.fixed_time;
        if (!invalid_line.isEmpty())
            result.log(QStringLiteral("ERROR"), invalid_line.arg(request.fields.shootTime.fixed));
        return std::nullopt;
    }
    return std::nullopt;
}

QString FormatWriter::_gps_fragment(const WritePosition &position)
{
    const double lat = position.latitude;
    const double lon = position.longitude;
    return QStringLiteral("GPS坐标: %1°%2, %3°%4")
        .arg(QString::number(std::fabs(lat), 'f', 6), lat >= 0 ? QStringLiteral("N") : QStringLiteral("S"),
            QString::number(std::fabs(lon), 'f', 6), lon >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
}

QString FormatWriter::_shortest_decimal(double value)
{
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::fabs(value);
    // Between 1e-4 and 1e16 plain notation with the fewest digits that read back the same is used,
    // and a whole value such as 3.0 prints "3" and gets ".0". Outside that range exponent form is
    // used.
    if (magnitude >= 1e-4 && magnitude < 1e16) {
        QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return text;
    }
    return QString::number(value, 'e', QLocale::FloatingPointShortest);
}

void FormatWriter::_fail_checked(const QString &path, const QString &error, WriteResult &result)
{
    const QString name = _name(path);
    result.outcome = WriteOutcome::Failed;
    QString check_error;
    // The content check decides the line: a failed check shows its own error, and a damaged or
    // unsupported file or a mismatched extension each get their own message. Only a file that
    // checks out shows the writer's `error`.
    const std::optional<MediaTypeRecord> record = detect_media_type(path, &check_error);
    if (!record)
        result.log(QStringLiteral("ERROR"), QStringLiteral("处理文件 %1 时出错: %2").arg(name, check_error));
    else if (!record->valid)
        result.log(QStringLiteral("ERROR"),
            QStringLiteral("%1 文件已损坏或格式不支持\n\n请检查文件完整性").arg(name));
    else if (!record->extension_match)
        result.log(QStringLiteral("ERROR"),
            QStringLiteral("%1 扩展名不匹配，实际格式为 %2\n\n请检查文件格式")
                .arg(name, record->extension.value_or(QString())));
    else
        result.log(QStringLiteral("ERROR"), QStringLiteral("处理 %1 时出错: %2").arg(name, error));
}

bool FormatWriter::_read_original(const QString &path, QByteArray *bytes,
    std::optional<FileTransfer::FileStamp> *stamp, QString *error, qint64 limit)
{
    *stamp = FileTransfer::stamp_of(path);
    // The stamp is taken before the file is opened and is handed back for prepare_replace. No
    // stamp means the path is missing or is not a regular file.
    if (!*stamp) {
        *error = QFileInfo::exists(path) ? QStringLiteral("不是普通文件") : QStringLiteral("文件不存在");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    // Without a limit the read must take exactly the stamped size and reach the end, so a file
    // that grew or shrank since the stamp fails. With a stamp size of 1000 and a limit of 64,
    // exactly 64 bytes are wanted.
    const qint64 wanted = limit < 0 ? (*stamp)->size : qMin(limit, (*stamp)->size);
    *bytes = file.read(wanted);
    if (bytes->size() != wanted || (limit < 0 && !file.atEnd())) {
        *error = QStringLiteral("文件在读取期间被修改");
        return false;
    }
    return true;
}

void FormatWriter::_prepare_replacement(const QString &path, const QByteArray &head, qint64 keep_from,
    const std::optional<FileTransfer::FileStamp> &stamp, const QString &success_line, WriteResult &result)
{
    QString error;
    std::optional<FileTransfer::PendingReplace> pending
        = FileTransfer::prepare_replace(path, head, keep_from, stamp, &error);
    if (!pending) {
        _fail_checked(path, error, result);
        return;
    }
    // Written is only promised here, because the file changes when the caller places
    // `replacement`.
    result.outcome = WriteOutcome::Written;
    result.replacement = std::move(pending);
    result.placed_line = success_line;
}

ExifTool FormatWriter::_exiftool(const WriteRequest &request, int timeout_ms)
{
    ExifTool tool(request.options.exiftool_program, timeout_ms);
    // Sharing the request's stop flag lets a stop kill this tool's run.
    tool.set_stop_flag(request.stop);
    return tool;
}

void FormatWriter::_remove_exiftool_leftover(const WriteRequest &request, WriteResult &result)
{
    // Under the run's folder lock no run of ours writes there: the file is a killed ExifTool's,
    // and ExifTool refuses to write a photo while it is there. Without the lock it is left be.
    if (!request.options.remove_exiftool_leftovers)
        return;
    // The leftover's name is derived from the same file argument the tool is given.
    const QString leftover = ExifTool::temporary_file_of(ExifTool::file_argument(request.path));
    const QFileInfo info(leftover);
    // A dangling symbolic link reports as not existing yet still holds the name, so it is removed
    // too.
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(leftover);
    if (file.remove())
        result.log(QStringLiteral("INFO"),
            QStringLiteral("删除 ExifTool 残留的临时文件: %1").arg(QDir::toNativeSeparators(leftover)));
    else
        result.log(QStringLiteral("WARNING"),
            QStringLiteral("无法删除 ExifTool 残留的临时文件 %1: %2")
                .arg(QDir::toNativeSeparators(leftover), file.errorString()));
}

void FormatWriter::_exiftool_stopped(const WriteRequest &request, WriteResult &result)
{
    // The killed ExifTool leaves the file whole, and perhaps its temporary file beside it.
    _remove_exiftool_leftover(request, result);
    result.outcome = WriteOutcome::Cancelled;
    result.log(QStringLiteral("WARNING"), QStringLiteral("处理被取消: %1").arg(_name(request.path)));
}
