#include "core/media/VideoTagReader.h"

#include "core/media/RawTagReader.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

namespace VideoTagReader {

namespace {

using IsoBoxReader::Movie;

// Why a file is left to ExifTool: thrown inside, caught at the top.
struct LeaveToExifTool {
    QString why;
};

[[noreturn]] void leave(const QString &why)
{
    throw LeaveToExifTool { why };
}

// A box type or name for a message, its odd bytes escaped.
QString printable(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toPercentEncoding());
}

bool printable_ascii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (uchar(c) < 0x20 || uchar(c) > 0x7e)
            return false;
    }
    return true;
}

// A text value ExifTool would print unchanged: printable ASCII. Other bytes ExifTool decodes
// by rules of its own (and the reader decodes its output in the system's code page).
QString ascii_text(const QByteArray &bytes, const char *what)
{
    if (!printable_ascii(bytes))
        leave(QStringLiteral("%1 is not plain ASCII text").arg(QLatin1String(what)));
    return QString::fromLatin1(bytes);
}

// ExifTool's reading of a stored time: seconds since 1904, or since 1970 for a number smaller
// than the distance between the two (software that used the wrong zero). Zero prints as zeros.
QString print_time(const std::optional<quint64> &stored)
{
    static const QString none = QStringLiteral("0000:00:00 00:00:00");
    constexpr quint64 from_1904_to_1970 = (66ull * 365 + 17) * 24 * 3600;
    constexpr quint64 end_of_9999 = 253402300799ull;
    if (!stored)
        return none;
    quint64 seconds = *stored;
    if (seconds >= from_1904_to_1970)
        seconds -= from_1904_to_1970;
    if (seconds == 0)
        return none;
    if (seconds > end_of_9999)
        leave(QStringLiteral("a time beyond the year 9999"));
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc())
        .toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

// The one value every track holds, or nothing when they differ (ExifTool would show one of
// them by rules of its own).
std::optional<std::optional<quint64>> common(const QList<std::optional<quint64>> &values)
{
    for (const std::optional<quint64> &value : values) {
        if (value != values.first())
            return std::nullopt;
    }
    return values.first();
}

// Apple's date texts ("2021-06-15T12:30:45+0800") as ExifTool turns them into its own form
// ("2021:06:15 12:30:45+08:00"); other texts keep their form.
QString apple_date(const QString &text)
{
    static const QRegularExpression iso(
        QStringLiteral(R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}:[0-9]{2})(:[0-9]{2})?\s*(\S*)$)"));
    static const QRegularExpression zone(QStringLiteral(R"(([-+][0-9]{2})([0-9]{2})$)"));
    QString converted = text;
    const QRegularExpressionMatch match = iso.match(text);
    if (match.hasMatch()) {
        converted = match.captured(1) + QLatin1Char(':') + match.captured(2) + QLatin1Char(':')
            + match.captured(3) + QLatin1Char(' ') + match.captured(4) + match.captured(5)
            + match.captured(6);
    }
    return converted.replace(zone, QStringLiteral("\\1:\\2"));
}

// A number as ExifTool's Perl keeps it after printing it: fifteen significant digits.
double perl_number(double value)
{
    return QByteArray::number(value, 'g', 15).toDouble();
}

struct Position {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude;
};

// An ISO 6709 position ("+31.2304+121.4737+010.000/", or in degrees and minutes, or degrees,
// minutes and seconds), read as ExifTool reads it.
Position iso6709(const QString &text)
{
    static const QRegularExpression degrees(QStringLiteral(
        R"(^([-+][0-9]{1,2}(?:\.[0-9]*)?)([-+][0-9]{1,3}(?:\.[0-9]*)?)([-+][0-9]+(?:\.[0-9]*)?)?)"));
    static const QRegularExpression minutes(QStringLiteral(
        R"(^([-+])([0-9]{2})([0-9]{2}(?:\.[0-9]*)?)([-+])([0-9]{3})([0-9]{2}(?:\.[0-9]*)?)([-+][0-9]+(?:\.[0-9]*)?)?)"));
    static const QRegularExpression seconds(QStringLiteral(
        R"(^([-+])([0-9]{2})([0-9]{2})([0-9]{2}(?:\.[0-9]*)?)([-+])([0-9]{3})([0-9]{2})([0-9]{2}(?:\.[0-9]*)?)([-+][0-9]+(?:\.[0-9]*)?)?)"));
    const auto number = [](const QString &digits) { return digits.toLatin1().toDouble(); };
    const auto signed_by
        = [](const QString &sign, double value) { return sign == QLatin1String("-") ? -value : value; };
    Position position;
    int altitude_group = 0;
    QRegularExpressionMatch match;
    if ((match = degrees.match(text)).hasMatch()) {
        position.latitude = number(match.captured(1));
        position.longitude = number(match.captured(2));
        altitude_group = 3;
    } else if ((match = minutes.match(text)).hasMatch()) {
        position.latitude
            = signed_by(match.captured(1), number(match.captured(2)) + number(match.captured(3)) / 60);
        position.longitude
            = signed_by(match.captured(4), number(match.captured(5)) + number(match.captured(6)) / 60);
        altitude_group = 7;
    } else if ((match = seconds.match(text)).hasMatch()) {
        position.latitude = signed_by(match.captured(1),
            number(match.captured(2)) + number(match.captured(3)) / 60 + number(match.captured(4)) / 3600);
        position.longitude = signed_by(match.captured(5),
            number(match.captured(6)) + number(match.captured(7)) / 60 + number(match.captured(8)) / 3600);
        altitude_group = 9;
    } else {
        leave(QStringLiteral("a position ExifTool would not take apart"));
    }
    position.latitude = perl_number(position.latitude);
    position.longitude = perl_number(position.longitude);
    if (match.hasCaptured(altitude_group))
        position.altitude = perl_number(number(match.captured(altitude_group)));
    // ExifTool's Perl has signed zeros of its own; a position exactly on the equator or the
    // prime meridian is left to it.
    if (position.latitude == 0 || position.longitude == 0)
        leave(QStringLiteral("a position on the equator or the prime meridian"));
    return position;
}

QString print_coordinate(double value, QChar positive, QChar negative)
{
    return RawTagReader::print_degrees(std::abs(value)) + QLatin1Char(' ')
        + (value < 0 ? negative : positive);
}

// Apple's metadata keys as ExifTool names them: up to a zero byte, without "com." or
// "com.apple.quicktime.".
QByteArray key_name(const IsoBoxReader::Key &key)
{
    QByteArray name = key.name;
    const qsizetype zero = name.indexOf('\0');
    if (zero >= 0)
        name.truncate(zero);
    if (name.startsWith("com.apple.quicktime."))
        return name.mid(20);
    if (name.startsWith("com."))
        return name.mid(4);
    return name;
}

// A user-data text item's type: the copyright sign and three letters.
QByteArray user_item(const char *letters)
{
    return QByteArray("\xA9") + letters;
}

// The user-data text items: one text after its size and language, in the default language
// (Macintosh English, "und" or "eng"), without the zero bytes that may end it.
QByteArray user_text(const QByteArray &content)
{
    if (content.size() < 4)
        leave(QStringLiteral("a user-data text item cut short"));
    const qsizetype size = (qsizetype(uchar(content.at(0))) << 8) | uchar(content.at(1));
    const quint16 language = quint16((uchar(content.at(2)) << 8) | uchar(content.at(3)));
    if (content.size() != 4 + size)
        leave(QStringLiteral("a user-data text item of several texts"));
    if (language != 0 && language != 0x55c4 && language != 0x15c7)
        leave(QStringLiteral("a user-data text in another language"));
    QByteArray text = content.mid(4);
    while (text.endsWith('\0'))
        text.chop(1);
    return text;
}

// The one value a field takes from one or two places, or nothing; two different values are
// left to ExifTool, which shows one of them by rules of its own.
void take(std::optional<QString> &field, const QString &value, const char *what)
{
    if (field && *field != value)
        leave(QStringLiteral("two different values of %1").arg(QLatin1String(what)));
    field = value;
}

QStringList lines(const Movie &movie)
{
    static const QSet<QByteArray> brands = { "qt  ", "isom", "iso2", "iso4", "iso5", "iso6", "mp41", "mp42",
        "avc1", "M4V ", "3gp4", "3gp5", "3gp6", "3g2a", "MSNV", "XAVC", "mmp4" };
    static const QSet<QByteArray> top_level = { "ftyp", "wide", "free", "skip", "mdat", "moov" };
    static const QSet<QByteArray> movie_boxes = { "mvhd", "trak", "udta", "meta", "iods" };
    static const QSet<QByteArray> track_boxes
        = { "tkhd", "mdia", "edts", "tref", "tapt", "load", "mdhd", "hdlr", "minf", "elng" };
    // Keys whose tags carry no time, camera or position.
    static const QSet<QByteArray> other_keys
        = { "software", "location.accuracy.horizontal", "content.identifier", "live-photo.auto",
              "live-photo.vitality-score", "live-photo.vitality-scoring-version",
              "full-frame-rate-playback-intent", "camera.lens_model", "camera.focal_length.35mm_equivalent",
              "android.version", "android.capture.fps", "apple.photos.variation-identifier", "title",
              "comment", "description", "author", "artist", "album", "genre", "copyright", "keywords" };
    static const QSet<QByteArray> other_items = { user_item("nam"), user_item("cmt"), user_item("des"),
        user_item("too"), user_item("swr"), user_item("day"), user_item("inf"), user_item("fmt") };

    if (!movie.brand.isEmpty() && !brands.contains(movie.brand))
        leave(QStringLiteral("a file of brand \"%1\"").arg(printable(movie.brand)));
    for (const QByteArray &type : movie.top_level) {
        if (!top_level.contains(type))
            leave(QStringLiteral("a top-level box \"%1\"").arg(printable(type)));
    }
    for (const QByteArray &type : movie.boxes) {
        if (!movie_boxes.contains(type))
            leave(QStringLiteral("a movie box \"%1\"").arg(printable(type)));
    }
    if (movie.boxes.count("mvhd") != 1 || movie.boxes.count("udta") > 1 || movie.boxes.count("meta") > 1)
        leave(QStringLiteral("no movie header, or more than one of a box"));
    if (movie.short_header)
        leave(QStringLiteral("a header cut short"));
    QList<std::optional<quint64>> track_times, media_times;
    for (const IsoBoxReader::Track &track : movie.tracks) {
        for (const QByteArray &type : track.boxes) {
            if (!track_boxes.contains(type))
                leave(QStringLiteral("a track box \"%1\"").arg(printable(type)));
        }
        if (track.boxes.count("tkhd") != 1 || track.boxes.count("mdhd") != 1)
            leave(QStringLiteral("a track without one header"));
        track_times << track.header.created;
        media_times << track.media.created;
    }
    for (const QByteArray &handler : movie.handlers) {
        if (handler != "mdta")
            leave(QStringLiteral("metadata of handler \"%1\"").arg(printable(handler)));
    }

    std::optional<QString> creation, make, model, location;
    for (const IsoBoxReader::Key &key : movie.keys) {
        if (key.space != "mdta")
            leave(QStringLiteral("a key outside \"mdta\""));
        const QByteArray name = key_name(key);
        if (other_keys.contains(name))
            continue;
        std::optional<QString> *field = name == "creationdate" ? &creation
            : name == "make"                                   ? &make
            : name == "model"                                  ? &model
            : name == "location.ISO6709"                       ? &location
                                                               : nullptr;
        if (!field)
            leave(QStringLiteral("the key \"%1\"").arg(printable(name)));
        if (key.type != 1 || key.locale != 0)
            leave(QStringLiteral("a key value that is not UTF-8 text of no locale"));
        take(*field, ascii_text(key.value, "a key value"), "a key");
    }
    for (const auto &[type, content] : movie.user_data) {
        if (other_items.contains(type))
            continue;
        std::optional<QString> *field = type == user_item("mak") ? &make
            : type == user_item("mod")                           ? &model
            : type == user_item("xyz")                           ? &location
                                                                 : nullptr;
        if (!field)
            leave(QStringLiteral("the user-data item \"%1\"").arg(printable(type)));
        take(*field, ascii_text(user_text(content), "a user-data text"), "a user-data item");
    }

    QStringList printed;
    const auto line = [&printed](const char *description, const QString &value) {
        printed << QLatin1String(description) + QStringLiteral(" : ") + value;
    };
    line("Create Date", print_time(movie.header.created));
    line("Modify Date", print_time(movie.header.modified));
    if (!movie.tracks.isEmpty()) {
        const std::optional<std::optional<quint64>> track = common(track_times);
        const std::optional<std::optional<quint64>> media = common(media_times);
        if (!track || !media)
            leave(QStringLiteral("tracks of different times"));
        line("Track Create Date", print_time(*track));
        line("Media Create Date", print_time(*media));
    }
    if (creation)
        line("Creation Date", apple_date(*creation));
    // An empty make or model ExifTool may leave out; the reader must see what it shows.
    if (make) {
        if (make->trimmed().isEmpty())
            leave(QStringLiteral("an empty make"));
        line("Make", *make);
    }
    if (model) {
        if (model->trimmed().isEmpty())
            leave(QStringLiteral("an empty model"));
        line("Model", *model);
    }
    if (location) {
        // ExifTool shows the position whole, and its latitude, longitude and both apart.
        const Position position = iso6709(*location);
        const QString latitude = print_coordinate(position.latitude, QLatin1Char('N'), QLatin1Char('S'));
        const QString longitude = print_coordinate(position.longitude, QLatin1Char('E'), QLatin1Char('W'));
        QString whole = latitude + QStringLiteral(", ") + longitude;
        if (position.altitude) {
            const double altitude = *position.altitude;
            whole += QStringLiteral(", ") + QString::number(std::abs(altitude), 'g', 15)
                + (altitude < 0 ? QStringLiteral(" m Below Sea Level")
                                : QStringLiteral(" m Above Sea Level"));
        }
        line("GPS Coordinates", whole);
        line("GPS Latitude", latitude);
        line("GPS Longitude", longitude);
        line("GPS Position", latitude + QStringLiteral(", ") + longitude);
    }
    return printed;
}

} // namespace

std::optional<QStringList> lines_of(const Movie &movie, QString *why)
{
    try {
        return lines(movie);
    } catch (const LeaveToExifTool &reason) {
        if (why)
            *why = reason.why;
        return std::nullopt;
    }
}

std::optional<QStringList> read(const QString &path, QString *why)
{
    const std::optional<Movie> movie = IsoBoxReader::read(path, why);
    if (!movie)
        return std::nullopt;
    return lines_of(*movie, why);
}

} // namespace VideoTagReader
