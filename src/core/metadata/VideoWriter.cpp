#include "core/metadata/VideoWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include "core/fs/TemporaryFolder.h"

QList<WriteField> VideoWriter::held_fields(const QString &path) const
{
    // ExifTool writes neither AVI nor Matroska, and its movie tags hold no title, author,
    // rating or lens.
    const QString extension = file_extension(path).toLower();
    if (extension == QLatin1String(".mov") || extension == QLatin1String(".mp4"))
        return { WriteField::Make, WriteField::Model, WriteField::Time, WriteField::Position };
    return {};
}

WriteResult VideoWriter::_write(const WriteRequest &request) const
{
    WriteResult result;
    const QString &path = request.path;
    const QString name = _name(path);
    if (!QFileInfo::exists(path))
        return result.fail(QStringLiteral("文件不存在: %1").arg(QDir::toNativeSeparators(path)));

    QStringList arguments { QStringLiteral("-overwrite_original") };
    QStringList fragments;
    const WriteExifFields &f = request.fields;
    if (!f.cameraBrand.isEmpty()) {
        arguments << QStringLiteral("-Make=") + f.cameraBrand;
        fragments << QStringLiteral("相机品牌: %1").arg(f.cameraBrand);
    }
    if (!f.cameraModel.isEmpty()) {
        arguments << QStringLiteral("-Model=") + f.cameraModel;
        fragments << QStringLiteral("相机型号: %1").arg(f.cameraModel);
    }
    if (request.position) {
        const double lat = request.position->latitude;
        const double lon = request.position->longitude;
        arguments
            << QStringLiteral("-GPSLatitude=") + decimal_to_dms(lat)
            << QStringLiteral("-GPSLongitude=") + decimal_to_dms(lon)
            << (lat >= 0 ? QStringLiteral("-GPSLatitudeRef=N") : QStringLiteral("-GPSLatitudeRef=S"))
            << (lon >= 0 ? QStringLiteral("-GPSLongitudeRef=E") : QStringLiteral("-GPSLongitudeRef=W"))
            << QStringLiteral("-GPSCoordinates=%1, %2").arg(_shortest_decimal(lat), _shortest_decimal(lon))
            // A movie keeps GPSLatitude and GPSLongitude in XMP, which has no reference
            // tags: without a sign there, south and west would read as north and east.
            << QStringLiteral("-XMP-exif:GPSLatitude=") + _shortest_decimal(lat)
            << QStringLiteral("-XMP-exif:GPSLongitude=") + _shortest_decimal(lon);
        fragments << _gps_fragment(*request.position);
    }
    bool from_name = false;
    const std::optional<QDateTime> time = _shoot_time(
        request, QStringLiteral("拍摄时间格式无效: %1，请使用 YYYY:MM:DD HH:MM:SS 格式"), &from_name, result);
    if (time) {
        // Every shooting time counts as UTC+8, whatever the computer's zone.
        const QString utc = time->addSecs(-8 * 3600).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"))
            + QStringLiteral("+00:00");
        arguments << QStringLiteral("-CreateDate=") + utc << QStringLiteral("-CreationDate=") + utc
                  << QStringLiteral("-MediaCreateDate=") + utc << QStringLiteral("-DateTimeOriginal=") + utc;
        const QString local = time->toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        fragments << (from_name ? QStringLiteral("文件名识别拍摄时间: %1 (已调整为UTC时间)")
                                : QStringLiteral("拍摄时间: %1 (已调整为UTC时间)"))
                         .arg(local);
    }
    // Nothing to write (no date in the name, an invalid time): the file is not handed over.
    if (fragments.isEmpty())
        return result;

    // ExifTool on Windows cannot open a path outside the ANSI code page: such a file is
    // written as a copy in a temporary folder, then copied back.
    bool needs_copy = false;
    for (const QChar c : path) {
        if (c.unicode() > 127)
            needs_copy = true;
    }
    std::unique_ptr<TemporaryFolder> folder;
    QString working = ExifTool::file_argument(path);
    if (needs_copy) {
        folder = std::make_unique<TemporaryFolder>(QStringLiteral("exiftool_temp_"));
        const FileTransfer::Outcome copied = folder->is_valid()
            ? FileTransfer::copy_to(path, folder->file_path(name))
            : FileTransfer::Outcome {};
        if (!copied.ok())
            return result.fail(QStringLiteral("执行exiftool命令时出错: %1")
                                   .arg(copied.error.isEmpty() ? folder->error_string() : copied.error));
        working = copied.final_path;
    }
    working.replace(QLatin1Char('\\'), QLatin1Char('/'));
    arguments << working;

    const ExifTool tool = _exiftool(request, -1);
    if (!folder)
        _remove_exiftool_leftover(request, result);
    const ExifTool::Result run = tool.run(arguments);
    // A copy goes with its folder; the file itself is as it was.
    if (run.stopped) {
        if (folder) {
            result.outcome = WriteOutcome::Cancelled;
            return result;
        }
        _exiftool_stopped(request, result);
        return result;
    }
    const QString success_line
        = QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; ")));
    result.outcome = WriteOutcome::Written;
    if (!run.started) {
        result.log(QStringLiteral("ERROR"), QStringLiteral("执行exiftool命令时出错: %1").arg(run.error));
        result.outcome = WriteOutcome::Failed;
    } else if (run.crashed || run.exit_code != 0) {
        result.log(QStringLiteral("ERROR"),
            QStringLiteral("写入EXIF数据失败: %1").arg(QString::fromLocal8Bit(run.standard_error).trimmed()));
        result.outcome = WriteOutcome::Failed;
    } else if (!folder) {
        // With a copy, success is told once the copy is back in place.
        result.log(QStringLiteral("INFO"), success_line);
    }
    if (!folder)
        return result;

    // Only a copy that ExifTool changed goes back: the original never passes through a
    // half-written state, and a failed write leaves it untouched.
    if (result.outcome == WriteOutcome::Written) {
        const FileTransfer::Outcome back = FileTransfer::replace_with_copy(path, working);
        if (!back.ok()) {
            result.log(QStringLiteral("ERROR"), QStringLiteral("复制文件回原始路径失败: %1").arg(back.error));
            result.outcome = WriteOutcome::Failed;
        } else {
            result.log(QStringLiteral("INFO"), success_line);
        }
    }
    QFile copy(working);
    if (copy.exists() && !copy.remove())
        result.log(QStringLiteral("WARNING"), QStringLiteral("无法删除临时文件: %1").arg(copy.errorString()));
    const QString folder_path = folder->path();
    folder.reset();
    if (QFileInfo::exists(folder_path))
        result.log(QStringLiteral("WARNING"),
            QStringLiteral("无法删除临时目录: %1").arg(QDir::toNativeSeparators(folder_path)));
    return result;
}
