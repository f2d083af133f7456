/*
 * Strips the folder and extension from a path, then looks for a date in what is left with two
 * patterns in turn. The first is a date with optional hour, minute and second digits after it;
 * failing that, the second is a date and a full six-digit time with anything but digits between
 * them. Where the first pattern finds no hour, a six-digit time is searched after its match. The
 * parts are turned into ASCII digits, padded and joined, and only 8, 12 or 14 digits that form a
 * real date and time in 1900–2100 pass.
 */
#include "core/metadata/DateFromFilename.h"

#include <QRegularExpression>

namespace {

// Python-like semantics: \d and \s take Unicode digits and white space (full-width digits,
// the ideographic space), while the explicit classes such as [0-2] stay ASCII.
constexpr QRegularExpression::PatternOptions kPatternOptions = QRegularExpression::UseUnicodePropertiesOption;

// The lazy gap after the day tries to match nothing first, and every time group is optional, so a
// separator outside the listed ones leaves the time uncaptured. "IMG_20230506_123456" yields only
// the date here, and the caller then finds "123456" with six_digit_time.
const QRegularExpression &date_then_time()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?P<year>\\d{4})[年\\-\\.\\/\\s]?(?P<month>1[0-2]|0?[1-9])[月\\-\\.\\/\\s]?"
                       "(?P<day>3[01]|[12]\\d|0?[1-9])[日号\\-\\.\\/\\s]?(?:[^0-9]*?)?"
                       "(?P<hour>[0-2]?\\d)?(?P<minute>[0-5]?\\d)?(?P<second>[0-5]?\\d)?"),
        kPatternOptions);
    return pattern;
}

const QRegularExpression &date_and_full_time()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?P<year>\\d{4})[^\\d]*(?P<month>1[0-2]|0?[1-9])[^\\d]*(?P<day>3[01]|[12]\\d|0?[1-9])"
                       "[^\\d]*(?P<hour>[0-2]?\\d)(?P<minute>[0-5]\\d)(?P<second>[0-5]\\d)"),
        kPatternOptions);
    return pattern;
}

const QRegularExpression &six_digit_time()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?P<hour>[0-2]\\d)(?P<minute>[0-5]\\d)(?P<second>[0-5]\\d)"), kPatternOptions);
    return pattern;
}

// Unicode digits become ASCII ones, as int() of the matched text would read them.
QString ascii_digits(const QString &text)
{
    QString digits;
    for (const QChar c : text)
        digits += QChar(u'0' + c.digitValue());
    return digits;
}

QString two_digits(const QString &text)
{
    return ascii_digits(text).rightJustified(2, QLatin1Char('0'));
}

bool captured(const QRegularExpressionMatch &match, const QString &name)
{
    // A group that took no part in the match has start -1.
    return match.capturedStart(name) >= 0;
}

QString name_without_extension(const QString &path)
{
    QString name = path;
    const qsizetype slash = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        name = name.mid(slash + 1);
    // Dots that open the name start a hidden name, not an extension.
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char('.'))
        ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The last dot must come after the leading dots: ".hidden" keeps its whole name, and "a.b.jpg"
    // becomes "a.b".
    return dot > first ? name.left(dot) : name;
}

} // namespace

std::optional<QDateTime> get_date_from_filename(const QString &path)
{
    const QString name = name_without_extension(path);

    QRegularExpressionMatch match = date_then_time().match(name);
    if (!match.hasMatch()) {
        match = date_and_full_time().match(name);
        if (!match.hasMatch())
            return std::nullopt;
    }

    const QString hour = QStringLiteral("hour"), minute = QStringLiteral("minute"),
                  second = QStringLiteral("second");
    QString digits = ascii_digits(match.captured(QStringLiteral("year")))
        + two_digits(match.captured(QStringLiteral("month")))
        + two_digits(match.captured(QStringLiteral("day")));
    if (captured(match, hour)) {
        digits += two_digits(match.captured(hour));
        if (captured(match, minute)) {
            digits += two_digits(match.captured(minute));
            if (captured(match, second))
                digits += two_digits(match.captured(second));
        }
    } else {
        const QRegularExpressionMatch time = six_digit_time().match(name, match.capturedEnd());
        if (time.hasMatch())
            digits += two_digits(time.captured(hour)) + two_digits(time.captured(minute))
                + two_digits(time.captured(second));
    }

    // Eight digits are a date alone, twelve add hour and minute, and fourteen add seconds; a time
    // cut after the hour gives ten digits and is rejected.
    if (digits.size() != 8 && digits.size() != 12 && digits.size() != 14)
        return std::nullopt;
    const auto part
        = [&digits](int from, int length) { return QStringView(digits).mid(from, length).toInt(); };
    const int year = part(0, 4);
    const QDate date(year, part(4, 2), part(6, 2));
    const QTime time = digits.size() == 8
        ? QTime(0, 0, 0)
        : QTime(part(8, 2), part(10, 2), digits.size() == 14 ? part(12, 2) : 0);
    // QDate and QTime reject impossible values, so "20230230" yields nothing rather than a shifted
    // date.
    if (!date.isValid() || !time.isValid() || year < 1900 || year > 2100)
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}
