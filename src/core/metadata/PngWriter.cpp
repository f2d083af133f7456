/*
 * Writes only the shooting time into a PNG as a text chunk, taken from the file name or as typed,
 * then hands the rewritten bytes to _prepare_replacement; read and edit failures go through
 * _fail_checked.
 */
#include "core/metadata/PngWriter.h"

#include "core/media/PngTextWriter.h"
#include "core/metadata/DateFromFilename.h"

QList<WriteField> PngWriter::held_fields(const QString &) const
{
    return { WriteField::Time };
}

WriteResult PngWriter::_write(const WriteRequest &request) const
{
    WriteResult result;
    const QString &path = request.path;
    QString time_text;
    switch (request.fields.shootTime.choice) {
    // No time chosen, or no date found in the file name, returns an empty result with no log line
    // and no write.
    case ShootTime::Choice::None:
        return result;
    case ShootTime::Choice::FromName: {
        const std::optional<QDateTime> time = get_date_from_filename(path);
        if (!time)
            return result;
        // Dashes separate the date here, unlike the colons the EXIF writers use.
        time_text = time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        break;
    }
    case ShootTime::Choice::Fixed:
        // Written as given: a PNG text holds any text.
        time_text = request.fields.shootTime.fixed;
        break;
    }
    QByteArray bytes;
    std::optional<FileTransfer::FileStamp> stamp;
    QString error;
    if (!_read_original(path, &bytes, &stamp, &error)) {
        _fail_checked(path, error, result);
        return result;
    }
    const std::optional<QByteArray> written
        = PngTextWriter::set_text(bytes, QStringLiteral("Creation Time"), time_text, &error);
    if (!written) {
        _fail_checked(path, error, result);
        return result;
    }
    _prepare_replacement(path, *written, -1, stamp,
        QStringLiteral("成功写入 %1 的拍摄时间 %2").arg(_name(path), time_text), result);
    return result;
}
