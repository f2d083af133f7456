/*
 * Turns a write request into EXIF tag changes plus one log fragment per field, then puts them into
 * a WebP or JPEG file without decoding the image. exif_changes is shared: _write here calls it
 * with fixed times checked, while the HEIF writer passes false. For WebP the whole file is read
 * and rewritten in memory; for JPEG only a growing prefix is read until its segment layout parses,
 * and the edited head is handed to _prepare_replacement with the offset where the original bytes
 * continue. Every read or edit failure goes through _fail_checked, and nothing is written when no
 * field asks for a change.
 */
#include "core/metadata/JpegWebpWriter.h"

namespace {

// The segments before a JPEG's image data nearly always lie in its first bytes: only they are
// read (more when they do not), and the rest is copied inside the system when the file is
// rewritten.
constexpr qint64 jpeg_start_bytes = 64 * 1024;

} // namespace

// JPEG and WebP files can take every field the writer offers.
QList<WriteField> JpegWebpWriter::held_fields(const QString &) const
{
    return all_write_fields();
}

ExifChanges JpegWebpWriter::exif_changes(
    const WriteRequest &request, bool check_fixed_time, QStringList *fragments, WriteResult &result)
{
    ExifChanges changes;
    const WriteExifFields &f = request.fields;
    // Each non-empty field sets one tag and adds one fragment, so an empty fragments list
    // afterwards means nothing is to be written; both callers check that before touching the file.
    if (!f.title.isEmpty()) {
        changes.image_description = f.title;
        fragments->append(QStringLiteral("标题: %1").arg(f.title));
    }
    if (!f.author.isEmpty()) {
        changes.artist = f.author;
        fragments->append(QStringLiteral("作者: %1").arg(f.author));
    }
    if (!f.subject.isEmpty()) {
        changes.xp_subject = f.subject;
        fragments->append(QStringLiteral("主题: %1").arg(f.subject));
    }
    // Only ratings accepted by is_rating are written; the tag gets the integer value, while the
    // fragment shows the rating text as given.
    if (is_rating(f.rating)) {
        changes.rating = f.rating.toInt();
        fragments->append(QStringLiteral("评分: %1星").arg(f.rating));
    }
    if (!f.copyright.isEmpty()) {
        changes.copyright = f.copyright;
        fragments->append(QStringLiteral("版权: %1").arg(f.copyright));
    }
    if (!f.cameraBrand.isEmpty()) {
        changes.make = f.cameraBrand;
        fragments->append(QStringLiteral("相机品牌: %1").arg(f.cameraBrand));
    }
    if (!f.cameraModel.isEmpty()) {
        changes.model = f.cameraModel;
        fragments->append(QStringLiteral("相机型号: %1").arg(f.cameraModel));
    }
    if (!f.lensBrand.isEmpty()) {
        changes.lens_make = f.lensBrand;
        fragments->append(QStringLiteral("镜头品牌: %1").arg(f.lensBrand));
    }
    if (!f.lensModel.isEmpty()) {
        changes.lens_model = f.lensModel;
        fragments->append(QStringLiteral("镜头型号: %1").arg(f.lensModel));
    }
    // A fixed time bypasses _shoot_time only when the caller does not ask for checking; every
    // other choice, and a checked fixed time, goes through _shoot_time, and its result is
    // reformatted with colons in the date, the EXIF form.
    if (f.shootTime.choice == ShootTime::Choice::Fixed && !check_fixed_time) {
        changes.date_time_original = f.shootTime.fixed;
        fragments->append(QStringLiteral("拍摄时间: %1").arg(f.shootTime.fixed));
    } else {
        bool from_name = false;
        const std::optional<QDateTime> time = _shoot_time(request,
            QStringLiteral("拍摄时间格式无效: %1，请使用 YYYY:MM:DD HH:MM:SS 格式"), &from_name, result);
        if (time) {
            changes.date_time_original = time->toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
            fragments->append(
                (from_name ? QStringLiteral("文件名识别拍摄时间: %1") : QStringLiteral("拍摄时间: %1"))
                    .arg(*changes.date_time_original));
        }
    }
    if (request.position) {
        changes.gps = create_gps_data(request.position->latitude, request.position->longitude);
        fragments->append(_gps_fragment(*request.position));
    }
    return changes;
}

WriteResult JpegWebpWriter::_write(const WriteRequest &request) const
{
    WriteResult result;
    const QString &path = request.path;
    const QString name = _name(path);
    QStringList fragments;
    const ExifChanges changes = exif_changes(request, true, &fragments, result);
    if (fragments.isEmpty()) {
        result.log(QStringLiteral("WARNING"),
            QStringLiteral("未对 %1 进行任何更改\n\n可能的原因：\n• 所有EXIF字段均为空").arg(name));
        return result;
    }
    const QString success_line
        = QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; ")));
    QByteArray bytes;
    std::optional<FileTransfer::FileStamp> stamp;
    QString error;
    if (file_extension(path).toLower() == QLatin1String(".webp")) {
        if (!_read_original(path, &bytes, &stamp, &error)) {
            _fail_checked(path, error, result);
            return result;
        }
        const std::optional<QByteArray> written = ExifWriter::write_webp(bytes, changes, &error);
        if (!written) {
            _fail_checked(path, error, result);
            return result;
        }
        _prepare_replacement(path, *written, -1, stamp, success_line, result);
        return result;
    }
    // Limits run 64 KiB, 512 KiB, 4 MiB and so on; the loop stops once the segment layout reads
    // from the prefix or the prefix is already the whole file, so a file whose layout never reads
    // goes on with all of its bytes.
    for (qint64 limit = jpeg_start_bytes;; limit *= 8) {
        if (!_read_original(path, &bytes, &stamp, &error, limit)) {
            _fail_checked(path, error, result);
            return result;
        }
        if (ExifWriter::jpeg_layout(bytes, &error) || bytes.size() == stamp->size)
            break;
    }
    const std::optional<ExifWriter::JpegEdit> edit = ExifWriter::edit_jpeg(bytes, changes, &error);
    if (!edit) {
        _fail_checked(path, error, result);
        return result;
    }
    // Only the edited head is handed on, with keep_from as the offset in the original where the
    // unchanged remainder starts; the WebP path passes -1 because its bytes are the full rewritten
    // file.
    _prepare_replacement(path, edit->head, edit->keep_from, stamp, success_line, result);
    return result;
}
