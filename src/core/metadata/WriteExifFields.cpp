/*
 * Reads a WriteExifFields the way a run and its writers need it: each field's log name and order,
 * which fields the choices ask for, the position text and a fixed shooting time. requested_fields
 * relies on is_rating and parse_position, so a rating outside "1" to "5" or a position that does
 * not parse counts as not asked for. The two static tables are built on first use, and nothing
 * else holds state.
 */
#include "core/metadata/WriteExifFields.h"

#include <QRegularExpression>
#include <QStringList>

QString field_name(WriteField field)
{
    // Every enumerator has a case. The empty return after the switch is reached only by a value
    // outside the enum.
    switch (field) {
    case WriteField::Title:
        return QStringLiteral("标题");
    case WriteField::Author:
        return QStringLiteral("作者");
    case WriteField::Subject:
        return QStringLiteral("主题");
    case WriteField::Rating:
        return QStringLiteral("评分");
    case WriteField::Copyright:
        return QStringLiteral("版权");
    case WriteField::Make:
        return QStringLiteral("相机品牌");
    case WriteField::Model:
        return QStringLiteral("相机型号");
    case WriteField::LensMake:
        return QStringLiteral("镜头品牌");
    case WriteField::LensModel:
        return QStringLiteral("镜头型号");
    case WriteField::Time:
        return QStringLiteral("拍摄时间");
    case WriteField::Position:
        return QStringLiteral("GPS坐标");
    }
    return {};
}

const QList<WriteField> &all_write_fields()
{
    // Built once on the first call; the returned reference stays valid for the rest of the
    // program.
    static const QList<WriteField> all = { WriteField::Title, WriteField::Author, WriteField::Subject,
        WriteField::Rating, WriteField::Copyright, WriteField::Make, WriteField::Model, WriteField::LensMake,
        WriteField::LensModel, WriteField::Time, WriteField::Position };
    return all;
}

bool is_rating(const QString &rating)
{
    static const QStringList ratings = { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
        QStringLiteral("4"), QStringLiteral("5") };
    // An exact match, so " 3", "3.0" and "0" are not ratings.
    return ratings.contains(rating);
}

// The take calls follow the enum's order, so the list comes out in the log's order. A Fixed time
// counts as asked for even when its text will not parse.
QList<WriteField> requested_fields(const WriteExifFields &f)
{
    QList<WriteField> fields;
    const auto take = [&fields](bool asked, WriteField field) {
        if (asked)
            fields << field;
    };
    take(!f.title.isEmpty(), WriteField::Title);
    take(!f.author.isEmpty(), WriteField::Author);
    take(!f.subject.isEmpty(), WriteField::Subject);
    take(is_rating(f.rating), WriteField::Rating);
    take(!f.copyright.isEmpty(), WriteField::Copyright);
    take(!f.cameraBrand.isEmpty(), WriteField::Make);
    take(!f.cameraModel.isEmpty(), WriteField::Model);
    take(!f.lensBrand.isEmpty(), WriteField::LensMake);
    take(!f.lensModel.isEmpty(), WriteField::LensModel);
    take(f.shootTime.choice != ShootTime::Choice::None, WriteField::Time);
    take(parse_position(f.position).has_value(), WriteField::Position);
    return fields;
}

std::optional<WritePosition> parse_position(const QString &position)
{
    // Trace: "31.2, 121.5" splits into "31.2" and " 121.5", which trim to (31.2, 121.5). "1,2,3"
    // has three parts and "91,0" is out of range, so both give nothing.
    if (position.isEmpty() || !position.contains(QLatin1Char(',')))
        return std::nullopt;
    const QStringList parts = position.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    bool lat_ok = false, lon_ok = false;
    const double lat = parts[0].trimmed().toDouble(&lat_ok);
    const double lon = parts[1].trimmed().toDouble(&lon_ok);
    // Written so that NaN fails every bound.
    if (lat_ok && lon_ok && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)
        return WritePosition { lat, lon };
    return std::nullopt;
}

std::optional<QDateTime> parse_fixed_time(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    // The pattern is anchored and needs exactly one space between date and time. The QDate and
    // QTime checks then refuse values such as month 13 or hour 24.
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto n = [&match](int i) { return match.captured(i).toInt(); };
    const QDate date(n(1), n(2), n(3));
    const QTime time(n(4), n(5), n(6));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}
