#pragma once

// Reads the few EXIF tags the arrange run needs from a JPEG or TIFF file, or from a bare EXIF
// payload, through Exiv2. Every call works on its own Exiv2 objects, so any thread may read;
// no Exiv2 exception or warning leaves this class.

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct ExifRational {
    qint64 numerator = 0;
    qint64 denominator = 0;
};

// One tag's value as stored. `text` is always filled (ASCII ends at its first NUL and is
// trimmed of white space); rationals and numbers only for tags of those types.
struct ExifValue {
    enum class Type { Text, Rational, Number, Other };

    Type type = Type::Other;
    QString text;
    QList<ExifRational> rationals;
    QList<double> numbers;

    static ExifValue from_text(const QString &text);
    static ExifValue from_rationals(const QList<ExifRational> &rationals);
    static ExifValue from_number(double number);
};

// "{group} {tag name}" → value, with group "Image" (IFD0), "EXIF" (the Exif directory) or "GPS".
// Only these keys are delivered: "EXIF DateTimeOriginal", "Image DateTime", "Image Make",
// "Image Model", "GPS GPSLatitudeRef", "GPS GPSLatitude", "GPS GPSLongitudeRef", "GPS GPSLongitude".
using ExifTagMap = QHash<QString, ExifValue>;

class ExifTagReader {
public:
    // Prepares Exiv2 for use on several threads and keeps its warnings off the screen. Called
    // by every read; call it once early on the main thread as well.
    static void initialize_library();

    // The tags of a JPEG or TIFF file, judged by content, not by name. Absent on failure, with
    // the reason in `error`. Only regular files (or links to them) are opened.
    static std::optional<ExifTagMap> read_file(const QString &path, QString *error = nullptr);

    // The tags of a TIFF-structured block that starts with its byte-order mark ("II" or "MM").
    static std::optional<ExifTagMap> read_payload(const QByteArray &payload, QString *error = nullptr);

private:
    // Reads `length` bytes at `offset` (fewer at the end of the file, none on failure).
    using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;
    static std::optional<ExifTagMap> read_jpeg(
        const QByteArray &head, qint64 size, const ReadAt &read_at, QString *error);
};
