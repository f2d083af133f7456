// The writers of WriteExifThread that hand the file to ExifTool: HEIC/HEIF (its EXIF block
// built as for JPEG, then put in place by ExifTool, which rewrites only the metadata), video
// and RAW (ExifTool's own tag assignments). Each runs on a pool thread, one file per call.

#include "core/metadata/WriteExifThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "core/fs/FileTransfer.h"
#include "core/fs/TemporaryFolder.h"
#include "core/media/ExifBlockEditor.h"
#include "core/media/ExifTool.h"
#include "core/media/HeifFile.h"
#include "core/metadata/DateFromFilename.h"

namespace {

QString base_name(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A double as Python's repr() writes it: the shortest text that reads back as the same value,
// a whole number with ".0", an exponent for very small or large values.
QString shortest_decimal(double value)
{
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-4 && magnitude < 1e16) {
        QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return text;
    }
    return QString::number(value, 'e', QLocale::FloatingPointShortest);
}

QString error_output(const ExifTool::Result &result)
{
    return QString::fromLocal8Bit(result.standard_error).trimmed();
}

} // namespace

void WriteExifThread::_remove_exiftool_leftover(const QString &path)
{
    // Under the run's folder lock no run of ours writes there: the file is a killed ExifTool's,
    // and ExifTool refuses to write a photo while it is there. Without the lock it is left be.
    if (_environment.lock_folder.isEmpty())
        return;
    const QString leftover = ExifTool::temporary_file_of(ExifTool::file_argument(path));
    const QFileInfo info(leftover);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(leftover);
    if (file.remove())
        _emit_log(QStringLiteral("INFO"),
            QStringLiteral("删除 ExifTool 残留的临时文件: %1").arg(QDir::toNativeSeparators(leftover)));
    else
        _emit_log(QStringLiteral("WARNING"),
            QStringLiteral("无法删除 ExifTool 残留的临时文件 %1: %2")
                .arg(QDir::toNativeSeparators(leftover), file.errorString()));
}

WriteExifThread::Outcome WriteExifThread::_exiftool_stopped(const QString &path)
{
    // The killed ExifTool leaves the photo whole, and perhaps its temporary file beside it.
    _remove_exiftool_leftover(path);
    _emit_log(QStringLiteral("WARNING"), QStringLiteral("处理被取消: %1").arg(base_name(path)));
    return Outcome::Cancelled;
}

WriteExifThread::Outcome WriteExifThread::_process_heic_format(const QString &path)
{
    const QString name = base_name(path);
    QStringList fragments;
    const ExifChanges changes = _exif_changes(path, false, &fragments);
    if (fragments.isEmpty()) {
        _emit_log(QStringLiteral("WARNING"),
            QStringLiteral("未对 %1 进行任何更改\n\n可能的原因：\n• 所有EXIF字段均为空").arg(name));
        return Outcome::Unchanged;
    }
    ExifTool tool(_environment.exiftool_program, -1);
    tool.set_stop_flag(&_stop_flag);
    if (!tool.available()) {
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("无法写入 %1: 缺少写入HEIC/HEIF文件所需的组件 ExifTool").arg(name));
        return Outcome::Failed;
    }
    QString error;
    const std::optional<FileTransfer::FileStamp> stamp = FileTransfer::stamp_of(path);
    const std::optional<QByteArray> old_block
        = stamp ? HeifFile::primary_exif_tiff(path, &error) : std::nullopt;
    if (!old_block) {
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("处理 %1 时出错: %2").arg(name, stamp ? error : QStringLiteral("不是普通文件")));
        return Outcome::Failed;
    }
    std::optional<QByteArray> block;
    if (old_block->isEmpty() || ExifBlockEditor::check(*old_block, &error)) {
        block = ExifWriter::edit_block(*old_block, changes, &error);
    } else {
        // The camera's block cannot be read as a whole: a new one keeps what still reads of
        // the ten tags that matter most, rather than the photo taking no metadata at all.
        _emit_log(QStringLiteral("WARNING"),
            QStringLiteral("%1 的EXIF数据已损坏（%2），只保留其中仍可读取的基本信息").arg(name, error));
        block = ExifWriter::rebuild_block(*old_block, changes, &error);
    }
    if (!block) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("写入EXIF数据失败: %1").arg(error));
        return Outcome::Failed;
    }
    const TemporaryFolder folder(QStringLiteral("moxafen_exif_"));
    QFile block_file(folder.file_path(QStringLiteral("block.exif")));
    if (!folder.is_valid() || !block_file.open(QIODevice::WriteOnly)
        || block_file.write(*block) != block->size()) {
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("写入EXIF数据失败: %1")
                .arg(folder.is_valid() ? block_file.errorString() : folder.error_string()));
        return Outcome::Failed;
    }
    block_file.close();
    if (FileTransfer::stamp_of(path) != stamp) {
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("写入EXIF数据失败: %1").arg(QStringLiteral("文件在处理期间被修改，已保留原文件")));
        return Outcome::Failed;
    }
    // ExifTool writes the new file beside the old one and renames it over it; the block goes
    // in whole, so its tags and encodings are exactly those of the JPEG writer. The new version
    // has the time it was written, as the other rewrites do.
    _remove_exiftool_leftover(path);
    const ExifTool::Result result = tool.run({ QStringLiteral("-overwrite_original"),
        // ExifTool reads "%" in such a file name as the start of a format code.
        QStringLiteral("-EXIF<=")
            + QFileInfo(block_file.fileName())
                  .absoluteFilePath()
                  .replace(QLatin1Char('%'), QStringLiteral("%%")),
        ExifTool::file_argument(path) });
    if (result.stopped)
        return _exiftool_stopped(path);
    if (!result.started) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("写入EXIF数据失败: %1").arg(result.error));
        return Outcome::Failed;
    }
    if (result.crashed || result.exit_code != 0) {
        const QString output = error_output(result);
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("写入EXIF数据失败: %1").arg(output.isEmpty() ? result.error : output));
        return Outcome::Failed;
    }
    _emit_log(QStringLiteral("INFO"),
        QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; "))));
    return Outcome::Written;
}

WriteExifThread::Outcome WriteExifThread::_process_video_format(const QString &path)
{
    return _process_video_with_exiftool(path);
}

WriteExifThread::Outcome WriteExifThread::_process_video_with_exiftool(const QString &path)
{
    const QString name = base_name(path);
    if (!QFileInfo::exists(path)) {
        _emit_log(
            QStringLiteral("ERROR"), QStringLiteral("文件不存在: %1").arg(QDir::toNativeSeparators(path)));
        return Outcome::Failed;
    }

    QStringList arguments { QStringLiteral("-overwrite_original") };
    QStringList fragments;
    const WriteExifFields &f = _fields;
    if (!f.cameraBrand.isEmpty()) {
        arguments << QStringLiteral("-Make=") + f.cameraBrand;
        fragments << QStringLiteral("相机品牌: %1").arg(f.cameraBrand);
    }
    if (!f.cameraModel.isEmpty()) {
        arguments << QStringLiteral("-Model=") + f.cameraModel;
        fragments << QStringLiteral("相机型号: %1").arg(f.cameraModel);
    }
    if (_lat && _lon) {
        arguments
            << QStringLiteral("-GPSLatitude=") + decimal_to_dms(*_lat)
            << QStringLiteral("-GPSLongitude=") + decimal_to_dms(*_lon)
            << (*_lat >= 0 ? QStringLiteral("-GPSLatitudeRef=N") : QStringLiteral("-GPSLatitudeRef=S"))
            << (*_lon >= 0 ? QStringLiteral("-GPSLongitudeRef=E") : QStringLiteral("-GPSLongitudeRef=W"))
            << QStringLiteral("-GPSCoordinates=%1, %2").arg(shortest_decimal(*_lat), shortest_decimal(*_lon))
            // A movie keeps GPSLatitude and GPSLongitude in XMP, which has no reference tags:
            // without a sign there, south and west would read as north and east.
            << QStringLiteral("-XMP-exif:GPSLatitude=") + shortest_decimal(*_lat)
            << QStringLiteral("-XMP-exif:GPSLongitude=") + shortest_decimal(*_lon);
        fragments << _gps_fragment();
    }
    bool from_name = false;
    const std::optional<QDateTime> time = _shoot_time(
        path, QStringLiteral("拍摄时间格式无效: %1，请使用 YYYY:MM:DD HH:MM:SS 格式"), &from_name);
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
        return Outcome::Unchanged;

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
        if (!copied.ok()) {
            _emit_log(QStringLiteral("ERROR"),
                QStringLiteral("执行exiftool命令时出错: %1")
                    .arg(copied.error.isEmpty() ? folder->error_string() : copied.error));
            return Outcome::Failed;
        }
        working = copied.final_path;
    }
    working.replace(QLatin1Char('\\'), QLatin1Char('/'));

    arguments << working;

    ExifTool tool(_environment.exiftool_program, -1);
    tool.set_stop_flag(&_stop_flag);
    if (!folder)
        _remove_exiftool_leftover(path);
    const ExifTool::Result result = tool.run(arguments);
    // A copy goes with its folder; the file itself is as it was.
    if (result.stopped)
        return folder ? Outcome::Cancelled : _exiftool_stopped(path);
    Outcome outcome = Outcome::Written;
    if (!result.started) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("执行exiftool命令时出错: %1").arg(result.error));
        outcome = Outcome::Failed;
    } else if (result.crashed || result.exit_code != 0) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("写入EXIF数据失败: %1").arg(error_output(result)));
        outcome = Outcome::Failed;
    } else if (!fragments.isEmpty()) {
        // With a copy, success is told once the copy is back in place.
        if (!folder)
            _emit_log(QStringLiteral("INFO"),
                QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; "))));
    }

    if (folder) {
        // Only a copy that ExifTool changed goes back: the original never passes through a
        // half-written state, and a failed write leaves it untouched.
        if (outcome == Outcome::Written) {
            const FileTransfer::Outcome back = FileTransfer::replace_with_copy(path, working);
            if (!back.ok()) {
                _emit_log(
                    QStringLiteral("ERROR"), QStringLiteral("复制文件回原始路径失败: %1").arg(back.error));
                outcome = Outcome::Failed;
            } else if (!fragments.isEmpty()) {
                _emit_log(QStringLiteral("INFO"),
                    QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; "))));
            }
        }
        QFile copy(working);
        if (copy.exists() && !copy.remove())
            _emit_log(
                QStringLiteral("WARNING"), QStringLiteral("无法删除临时文件: %1").arg(copy.errorString()));
        const QString folder_path = folder->path();
        folder.reset();
        if (QFileInfo::exists(folder_path))
            _emit_log(QStringLiteral("WARNING"),
                QStringLiteral("无法删除临时目录: %1").arg(QDir::toNativeSeparators(folder_path)));
    }
    return outcome;
}

WriteExifThread::Outcome WriteExifThread::_process_raw_format(const QString &path)
{
    const QString name = base_name(path);
    if (!QFileInfo::exists(path)) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("文件不存在: %1").arg(name));
        return Outcome::Failed;
    }
    ExifTool tool(_environment.exiftool_program, _environment.raw_timeout_ms);
    tool.set_stop_flag(&_stop_flag);
    if (!tool.available()) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("exiftool工具不存在，无法处理RAW格式文件"));
        return Outcome::Failed;
    }

    QStringList assignments, fragments;
    const auto assign = [&assignments](const QString &tag, const QString &value) {
        assignments << QStringLiteral("-%1=%2").arg(tag, value);
    };
    bool from_name = false;
    if (const std::optional<QDateTime> time
        = _shoot_time(path, QStringLiteral("拍摄时间格式无效: %1"), &from_name)) {
        const QString text = time->toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        assign(QStringLiteral("DateTimeOriginal"), text);
        assign(QStringLiteral("CreateDate"), text);
        assign(QStringLiteral("ModifyDate"), text);
        fragments << QStringLiteral("拍摄时间: %1").arg(text);
    }
    const WriteExifFields &f = _fields;
    const struct {
        const QString &value;
        const char *tag;
        const char *fragment;
    } texts[] = {
        { f.title, "ImageDescription", "标题: %1" },
        { f.author, "Artist", "作者: %1" },
        { f.copyright, "Copyright", "版权: %1" },
        { f.cameraBrand, "Make", "相机品牌: %1" },
        { f.cameraModel, "Model", "相机型号: %1" },
        { f.lensBrand, "LensMake", "镜头品牌: %1" },
        { f.lensModel, "LensModel", "镜头型号: %1" },
    };
    for (const auto &text : texts) {
        if (!text.value.isEmpty()) {
            assign(QLatin1String(text.tag), text.value);
            fragments << QString::fromUtf8(text.fragment).arg(text.value);
        }
    }
    if (_lat && _lon) {
        assign(QStringLiteral("GPSLatitude"), shortest_decimal(*_lat));
        assign(QStringLiteral("GPSLongitude"), shortest_decimal(*_lon));
        assign(QStringLiteral("GPSLatitudeRef"), *_lat >= 0 ? QStringLiteral("N") : QStringLiteral("S"));
        assign(QStringLiteral("GPSLongitudeRef"), *_lon >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
        fragments << QStringLiteral("GPS坐标: %1, %2")
                         .arg(QString::number(*_lat, 'f', 6), QString::number(*_lon, 'f', 6));
    }
    if (assignments.isEmpty()) {
        _emit_log(QStringLiteral("WARNING"), QStringLiteral("未对 %1 进行任何更改").arg(name));
        return Outcome::Unchanged;
    }

    _remove_exiftool_leftover(path);
    const ExifTool::Result result = tool.run(QStringList { QStringLiteral("-overwrite_original") }
        + assignments + QStringList { ExifTool::file_argument(path) });
    if (result.stopped)
        return _exiftool_stopped(path);
    if (result.timed_out) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("处理 %1 超时").arg(name));
        return Outcome::Failed;
    }
    if (!result.started || result.crashed) {
        _emit_log(QStringLiteral("ERROR"), QStringLiteral("处理 %1 时出错: %2").arg(name, result.error));
        return Outcome::Failed;
    }
    if (result.exit_code != 0) {
        const QString output
            = QString::fromUtf8(result.standard_error).remove(QChar::ReplacementCharacter).trimmed();
        _emit_log(QStringLiteral("ERROR"),
            QStringLiteral("写入 %1 失败: %2")
                .arg(name, output.isEmpty() ? QStringLiteral("未知错误") : output));
        return Outcome::Failed;
    }
    _emit_log(QStringLiteral("INFO"),
        QStringLiteral("成功写入 %1: %2").arg(name, fragments.join(QStringLiteral("; "))));
    return Outcome::Written;
}
