#pragma once

// What a metadata-writing run is asked to write, as the form or the command line chose it,
// and the rules that read those choices: which fields are asked for, the position and the
// fixed shooting time parsed. Plain values and stateless functions; any thread.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The shooting time to write: none, the one in each file's name, or a fixed text
// ("yyyy:MM:dd HH:mm:ss", checked by the writers that ask for a valid one).
struct ShootTime {
    enum class Choice { None, FromName, Fixed };
    Choice choice = Choice::None;
    QString fixed;

    static ShootTime none() { return {}; }
    static ShootTime from_name() { return { Choice::FromName, {} }; }
    static ShootTime at(const QString &text) { return { Choice::Fixed, text }; }
};

// What the form chose. A text field is written when it is not empty; a rating when it is
// "1" to "5"; a position "{latitude},{longitude}" in decimal degrees when it parses.
struct WriteExifFields {
    QString title;
    QString author;
    QString subject;
    QString rating;
    QString copyright;
    QString position;
    ShootTime shootTime;
    QString cameraBrand;
    QString cameraModel;
    QString lensBrand;
    QString lensModel;
};

// The fields a run can write, in the order the log names them.
enum class WriteField {
    Title,
    Author,
    Subject,
    Rating,
    Copyright,
    Make,
    Model,
    LensMake,
    LensModel,
    Time,
    Position
};

// The field as the log names it ("标题", "GPS坐标", ...).
QString field_name(WriteField field);

// Every field, in the log's order.
const QList<WriteField> &all_write_fields();

// The fields the choices ask for, in the log's order.
QList<WriteField> requested_fields(const WriteExifFields &fields);

// Whether a rating text asks for a rating ("1" to "5").
bool is_rating(const QString &rating);

// A position in decimal degrees, north and east positive.
struct WritePosition {
    double latitude = 0;
    double longitude = 0;
};

// "{latitude},{longitude}" with both in range, or nothing.
std::optional<WritePosition> parse_position(const QString &position);

// "yyyy:MM:dd HH:mm:ss" naming a real date and time, held as Qt::UTC like a time read from
// a file's name; nothing otherwise.
std::optional<QDateTime> parse_fixed_time(const QString &text);
