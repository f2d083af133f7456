/*
 * Writes the form's fields into a RAW or TIFF file through one ExifTool run bounded by the
 * request's RAW timeout. _write checks the file and the tool, then turns the shooting time, every
 * non-empty text field and the position into "-Tag=value" arguments, gathering a matching log
 * fragment for each. It runs ExifTool once with -overwrite_original and maps the result to a
 * failure with a reason, a stop, or Written with one INFO line that joins the fragments.
 */
#include "core/metadata/RawWriter.h"

#include <QFileInfo>

// The same list for every path; subject and rating are not among them.
QList<WriteField> RawWriter::held_fields(const QString &) const
{
    return { WriteField::Title, WriteField::Author, WriteField::Copyright, WriteField::Make,
        WriteField::Model, WriteField::LensMake, WriteField::LensModel, WriteField::Time,
        WriteField::Position };
}

WriteResult RawWriter::_write(const WriteRequest &request) const
{
    WriteResult result;
    const QString &path = request.path;
    const QString name = _name(path);
    if (!QFileInfo::exists(path))
        return result.fail(QStringLiteral("文件不存在: %1").arg(name));
    // The run is bounded by options.raw_timeout_ms. A missing tool fails before anything is
    // assigned.
    const ExifTool tool = _exiftool(request, request.options.raw_timeout_ms);
    if (!tool.available())
        return result.fail(QStringLiteral("exiftool工具不存在，无法处理RAW格式文件"));

    QStringList assignments, fragments;
    const auto assign = [&assignments](const QString &tag, const QString &value) {
        assignments << QStringLiteral("-%1=%2").arg(tag, value);
    };
    bool from_name = false;
    // One "yyyy:MM:dd HH:mm:ss" text goes into all three date tags. When _shoot_time yields
    // nothing, none of them is assigned.
    if (const std::optional<QDateTime> time
        = _shoot_time(request, QStringLiteral("拍摄时间格式无效: %1"), &from_name, result)) {
        const QString text = time->toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        assign(QStringLiteral("DateTimeOriginal"), text);
        assign(QStringLiteral("CreateDate"), text);
        assign(QStringLiteral("ModifyDate"), text);
        fragments << QStringLiteral("拍摄时间: %1").arg(text);
    }
    const WriteExifFields &f = request.fields;
    // The table holds references into request.fields, so it lives only for this call. An empty
    // value is skipped, leaving that tag as the file has it.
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
    if (request.position) {
        const double lat = request.position->latitude;
        const double lon = request.position->longitude;
        // The values stay signed and the Ref tags name the hemisphere: latitude -33.5 gives
        // GPSLatitudeRef S, and 0 counts as N. The log shows six decimals, so 31.2 appears as
        // 31.200000.
        assign(QStringLiteral("GPSLatitude"), _shortest_decimal(lat));
        assign(QStringLiteral("GPSLongitude"), _shortest_decimal(lon));
        assign(QStringLiteral("GPSLatitudeRef"), lat >= 0 ? QStringLiteral("N") : QStringLiteral("S"));
        assign(QStringLiteral("GPSLongitudeRef"), lon >= 0 ? QStringLiteral("E") : QStringLiteral("W"));
        fragments << QStringLiteral("GPS坐标: %1, %2")
                         .arg(QString::number(lat, 'f', 6), QString::number(lon, 'f', 6));
    }
    // With nothing assigned, ExifTool is not run and the result keeps its default outcome.
    if (assignments.isEmpty()) {
        result.log(QStringLiteral("WARNING"), QStringLiteral("未对 %1 进行任何更改").arg(name));
        return result;
    }

    _remove_exiftool_leftover(request, result);
    const ExifTool::Result run = tool.run(QStringList { QStringLiteral("-overwrite_original") } + assignments
        + QStringList { ExifTool::file_argument(path) });
    // The stop is checked before the timeout, so a run that was both stopped and timed out is
    // reported as stopped.
    if (run.stopped) {
        _exiftool_stopped(request, result);
        return result;
    }
    if (run.timed_out)
        return result.fail(QStringLiteral("处理 %1 超时").arg(name));
    if (!run.started || run.crashed)
        return result.fail(QStringLiteral("处理 %1 时出错: %2").arg(name, run.error));
    if (run.exit_code != 0) {
        // ExifTool's error output is decoded as UTF-8 with replacement characters dropped; an
        // empty text is logged as "未知错误".
        const QString output
            = QString::fromUtf8(run.standard_error).remove(QChar::ReplacementCharacter).trimmed();
        return result.fail(QStringLiteral("写入 %1 失败: %2")
                               .arg(name, output.isEmpty() ? QStringLiteral("未知错误") : output));
    }
    result.outcome = WriteOutcome::Written;
    result.log(QStringLiteral("INFO"),
        QStringLiteral("成功写入 %1: %2").arg(name, fragments.join(QStringLiteral("; "))));
    return result;
}
