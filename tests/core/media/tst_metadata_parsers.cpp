// The text rules of the metadata reader: date-time formats and zones, coordinate texts,
// degrees, EXIF tag maps, ExifTool's RAW and video output, and the file-type table.
// Runs in Asia/Shanghai (UTC+8, no daylight saving, set by FixedTimeZone.h) unless a test
// sets another zone.

#include "FixedTimeZone.h"
#include "core/media/FileTypes.h"
#include "core/media/MediaMetadataReader.h"

#include <QtTest>

#include <ctime>

using Reader = MediaMetadataReader;

namespace {

// Gives "absent" for an empty optional and the reader's own formatting otherwise, so each data row
// can state either a time such as "2024-05-01 10:00:00" or the marker "absent" in one QString
// column.
QString text_of(const Reader::OptionalTime &time)
{
    return time ? Reader::format_datetime(*time) : QStringLiteral("absent");
}

// Keeps the pairs in the order given, so a degree, minute and second triple stays in that order.
// An empty list yields a value holding no rationals, which the "no rationals" row relies on.
ExifValue rationals(std::initializer_list<std::pair<qint64, qint64>> list)
{
    QList<ExifRational> values;
    for (const auto &[numerator, denominator] : list)
        values.append({ numerator, denominator });
    return ExifValue::from_rationals(values);
}

// Sets the process's time zone for one test and restores it afterwards.
class ZoneGuard {
public:
    // TZ is read before it is overwritten, so the destructor can tell an unset variable from one
    // that was set. tzset() makes the C library reread TZ, so local-time conversions done after
    // construction use the new zone.
    explicit ZoneGuard(const QByteArray &zone)
        : _had(qEnvironmentVariableIsSet("TZ"))
        , _old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // When TZ was unset before, it is removed again rather than restored as an empty value. The
    // process then returns to exactly the state it had before the guard.
    ~ZoneGuard()
    {
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        // Without this second tzset() the C library would keep the guard's zone for later tests
        // even after TZ has been restored.
        tzset();
    }

private:
    // Whether TZ existed when the guard was built; this chooses between restoring and unsetting
    // it.
    bool _had;
    // The earlier TZ text; it is only used when _had is true.
    QByteArray _old;
};

} // namespace

// Registers ExifValue with Qt's meta-type system, so it can be a QTest column type in
// addColumn<ExifValue> and be read back with QFETCH.
Q_DECLARE_METATYPE(ExifValue)

class TestMetadataParsers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this once before all other slots. Each slot ending in _data supplies the rows
    // for the slot of the same name, which then runs once per row.
    void initTestCase();

    void parse_datetime_data();
    void parse_datetime();
    void parse_datetime_follows_the_zone_rules_in_force();

    void parse_exif_datetime_data();
    void parse_exif_datetime();

    void parse_dms_coordinate_data();
    void parse_dms_coordinate();
    void parse_combined_coordinates_data();
    void parse_combined_coordinates();

    void convert_to_degrees_data();
    void convert_to_degrees();

    void extract_gps_and_camera_info_data();
    void extract_gps_and_camera_info();

    void raw_output_data();
    void raw_output();

    // Checks the ordering rule of VideoKeyMap on its own before the data-driven video rows depend
    // on it.
    void video_key_map_keeps_first_position();
    void video_key_map_data();
    void video_key_map();

    void file_type_data();
    void file_type();
    void metadata_writer_data();
    void metadata_writer();
    void extension_and_base_name_data();
    void extension_and_base_name();

    // A seeded random mutation run over every text parser; it checks results only for validity,
    // not for exact values.
    void malformed_date_texts_never_crash();
};

// A failure here stops the whole run. Each expected time below that assumes +8 hours would
// otherwise fail row by row, for a reason that has nothing to do with the parsers.
void TestMetadataParsers::initTestCase()
{
    // Every expected local time below assumes UTC+8.
    QCOMPARE(QDateTime(QDate(2024, 5, 1), QTime(2, 0), Qt::UTC).toLocalTime().time(), QTime(10, 0));
}

// Each row pairs an input text with the expected local text, or with "absent" when the parser must
// refuse it.
void TestMetadataParsers::parse_datetime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Zoned texts are converted from their zone.
    QTest::newRow("colon date, +08:00") << "2024:05:01 10:00:00+08:00"
                                        << "2024-05-01 10:00:00";
    // The offset is accepted without a colon as well as with one; at +0800, 10:00 is 02:00 UTC,
    // which is 10:00 again here.
    QTest::newRow("colon date, +0800") << "2024:05:01 10:00:00+0800"
                                       << "2024-05-01 10:00:00";
    // "Z" is UTC: 02:00 plus the 8-hour local offset gives 10:00.
    QTest::newRow("dash date, Z") << "2024-05-01 02:00:00Z"
                                  << "2024-05-01 10:00:00";
    // 10:00 at -05:00 is 15:00 UTC, and 15:00 + 8 hours is 23:00 local on the same day.
    QTest::newRow("slash date, -05:00") << "2024/05/01 10:00:00-05:00"
                                        << "2024-05-01 23:00:00";
    // 22:00 at -03:30 is 01:30 UTC on 2 May, and adding 8 hours gives 09:30 on 2 May. Both the
    // half-hour offset and the date change are exercised.
    QTest::newRow("-0330 crosses midnight") << "2024:05:01 22:00:00-0330"
                                            << "2024-05-02 09:30:00";
    // Zone-less full date-times are UTC.
    QTest::newRow("colon date, UTC") << "2024:05:01 10:00:00"
                                     << "2024-05-01 18:00:00";
    // With no zone written, the text is taken as UTC: 10:00 UTC becomes 18:00 local.
    QTest::newRow("dash date, UTC") << "2024-05-01 10:00:00"
                                    << "2024-05-01 18:00:00";
    // Slashes are accepted as date separators, with the same UTC rule as colons and dashes.
    QTest::newRow("slash date, UTC") << "2024/05/01 10:00:00"
                                     << "2024-05-01 18:00:00";
    // 20:00 UTC on 31 December plus 8 hours lands at 04:00 on 1 January of the next year.
    QTest::newRow("UTC crosses the day") << "2024:12:31 20:00:00"
                                         << "2025-01-01 04:00:00";
    // Single-digit fields are accepted: 01:02:03 UTC becomes 09:02:03 local.
    QTest::newRow("one-digit fields") << "2024:5:1 1:2:3"
                                      << "2024-05-01 09:02:03";
    // More than one space between date and time is tolerated, although leading and trailing spaces
    // are not.
    QTest::newRow("two spaces") << "2024:05:01  10:00:00"
                                << "2024-05-01 18:00:00";
    // Digits only: local, unchanged.
    QTest::newRow("digits with time") << "20240501100000"
                                      << "2024-05-01 10:00:00";
    // Dates alone: local midnight.
    QTest::newRow("dash date only") << "2024-05-01"
                                    << "2024-05-01 00:00:00";
    // A date with no time means local midnight, with no zone conversion.
    QTest::newRow("slash date only") << "2024/05/01"
                                     << "2024-05-01 00:00:00";
    // Eight digits are read as a local date at midnight, unlike the zone-less full date-times
    // above.
    QTest::newRow("digits date only") << "20241231"
                                      << "2024-12-31 00:00:00";
    // Seven digits are split as month 11 and day 1, not month 1 and day 11.
    QTest::newRow("seven digits: month 11, day 1") << "2024111"
                                                   << "2024-11-01 00:00:00";

    // Every row from here on must give "absent"; the parser reports failure instead of building an
    // invalid time.
    QTest::newRow("empty") << ""
                           << "absent";
    // An all-zero EXIF-style placeholder is treated as no date.
    QTest::newRow("all zeros") << "0000:00:00 00:00:00"
                               << "absent";
    // Fields beyond their ranges are refused rather than rolled over into the next unit.
    QTest::newRow("out of range fields") << "2024:13:45 25:61:61"
                                         << "absent";
    // The date must exist in the calendar: 2024 has no 30 February.
    QTest::newRow("30 February") << "2024:02:30 10:00:00"
                                 << "absent";
    // A leap-second value of 60 is refused.
    QTest::newRow("second 60") << "2024:05:01 10:00:60"
                               << "absent";
    // Year 0 is outside the accepted years, even with a valid time.
    QTest::newRow("year 0") << "0000:01:01 10:00:00"
                            << "absent";
    // An offset of a whole day is outside the accepted range of zones.
    QTest::newRow("zone of a day") << "2024:05:01 10:00:00+24:00"
                                   << "absent";
    // Only an upper-case Z marks UTC.
    QTest::newRow("lower-case z") << "2024:05:01 10:00:00z"
                                  << "absent";
    // No trimming is done, so any surrounding space makes the text fail.
    QTest::newRow("trailing space") << "2024:05:01 10:00:00 "
                                    << "absent";
    // A leading space fails for the same reason as a trailing one.
    QTest::newRow("leading space") << " 2024:05:01 10:00:00"
                                   << "absent";
    // The ISO "T" between date and time is not one of the accepted forms.
    QTest::newRow("ISO T separator") << "2024-05-01T10:00:00"
                                     << "absent";
    // Fractional seconds are refused here; the raw-output rows rely on this to pass over such a
    // line.
    QTest::newRow("fraction of a second") << "2004:06:09 16:02:35.00"
                                          << "absent";
    // Plain words must yield no time at all.
    QTest::newRow("words") << "not a date"
                           << "absent";
    // 23:00 UTC on 31 December 9999 plus 8 hours would be year 10000, so the result is refused
    // after conversion.
    QTest::newRow("past year 9999 after conversion") << "9999:12:31 23:00:00"
                                                     << "absent";
}

// Compares formatted text rather than QDateTime values, so a failing row prints both times in a
// readable form.
void TestMetadataParsers::parse_datetime()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text_of(Reader::parse_datetime(text)), expected);
}

// Checks that the UTC-to-local step uses the zone in force at the date given, not a fixed offset.
void TestMetadataParsers::parse_datetime_follows_the_zone_rules_in_force()
{
    // The guard lives until the end of this function, so every check below runs in New York time.
    ZoneGuard zone("America/New_York");
    // Daylight saving in May (UTC-4), not in January (UTC-5).
    QCOMPARE(text_of(Reader::parse_datetime(QStringLiteral("2024:05:01 10:00:00"))),
        QStringLiteral("2024-05-01 06:00:00"));
    // 10:00 UTC in January is 05:00 at UTC-5, while the May case above gives 06:00 at UTC-4.
    QCOMPARE(text_of(Reader::parse_datetime(QStringLiteral("2024:01:15 10:00:00"))),
        QStringLiteral("2024-01-15 05:00:00"));
    // 10:00 at +08:00 is 02:00 UTC, which at UTC-4 is 22:00 on the previous day.
    QCOMPARE(text_of(Reader::parse_datetime(QStringLiteral("2024-05-01 10:00:00+08:00"))),
        QStringLiteral("2024-04-30 22:00:00"));
    // EXIF's zone-less times stay as written whatever the zone.
    ExifTagMap tags;
    // An EXIF DateTimeOriginal with no zone is read as local wall time, so the zone change must
    // not shift it.
    tags.insert(
        QStringLiteral("EXIF DateTimeOriginal"), ExifValue::from_text(QStringLiteral("2024:05:01 10:00:00")));
    // The result must equal the text as written, where parse_datetime would have shifted a
    // zone-less text by the zone offset.
    QCOMPARE(text_of(Reader::parse_exif_datetime(tags)), QStringLiteral("2024-05-01 10:00:00"));
    // A wall time that the spring-forward gap skips is still kept as written.
    QCOMPARE(text_of(Reader::parse_datetime(QStringLiteral("20240310023000"))),
        QStringLiteral("2024-03-10 02:30:00"));
}

// "original" goes into EXIF DateTimeOriginal and "plain" into Image DateTime. An empty column
// leaves that tag out of the map entirely.
void TestMetadataParsers::parse_exif_datetime_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("expected");

    // Unlike parse_datetime, a zone-less EXIF time stays as written instead of being taken as UTC.
    QTest::newRow("original, local unchanged") << "2024:05:01 10:00:00"
                                               << ""
                                               << "2024-05-01 10:00:00";
    // When both tags exist, DateTimeOriginal is chosen and Image DateTime is ignored.
    QTest::newRow("original wins over DateTime") << "2024:05:01 10:00:00"
                                                 << "2020:01:01 00:00:00"
                                                 << "2024-05-01 10:00:00";
    // Image DateTime is used only when DateTimeOriginal is missing from the map.
    QTest::newRow("DateTime when original is missing") << ""
                                                       << "2023:01:02 03:04:05"
                                                       << "2023-01-02 03:04:05";
    // A DateTimeOriginal that is present but unreadable ends the search. The valid Image DateTime
    // is not used as a fallback.
    QTest::newRow("malformed original hides DateTime") << "0000:00:00 00:00:00"
                                                       << "2023:01:02 03:04:05"
                                                       << "absent";
    // Fields outside their ranges give no time, as in parse_datetime.
    QTest::newRow("impossible original") << "2024:13:45 25:61:61"
                                         << ""
                                         << "absent";
    // 10:00 at +02:00 is 08:00 UTC, which is 16:00 at the local +8.
    QTest::newRow("zone +02:00 converted") << "2024:05:01 10:00:00+02:00"
                                           << ""
                                           << "2024-05-01 16:00:00";
    // 10:00 at -05:00 is 15:00 UTC, and adding 8 hours gives 23:00 local.
    QTest::newRow("zone -0500 converted") << "2024:05:01 10:00:00-0500"
                                          << ""
                                          << "2024-05-01 23:00:00";
    // "-05:00" has no "-" among its last five characters, so it is not taken for a zone.
    QTest::newRow("zone -05:00 not recognised") << "2024:05:01 10:00:00-05:00"
                                                << ""
                                                << "absent";
    // An offset of 99 hours is refused, and the whole value with it.
    QTest::newRow("bad zone") << "2024:05:01 10:00:00+99:00"
                              << ""
                              << "absent";
    // The EXIF reader only takes the colon-separated date form, although parse_datetime accepts
    // dashes.
    QTest::newRow("dash date is not EXIF") << "2024-05-01 10:00:00"
                                           << ""
                                           << "absent";
    QTest::newRow("neither") << ""
                             << ""
                             << "absent";
}

// Tags are inserted only for non-empty columns, so "missing" and "empty" never mean the same thing
// in these rows.
void TestMetadataParsers::parse_exif_datetime()
{
    QFETCH(QString, original);
    QFETCH(QString, plain);
    QFETCH(QString, expected);
    ExifTagMap tags;
    if (!original.isEmpty())
        tags.insert(QStringLiteral("EXIF DateTimeOriginal"), ExifValue::from_text(original));
    if (!plain.isEmpty())
        tags.insert(QStringLiteral("Image DateTime"), ExifValue::from_text(plain));
    QCOMPARE(text_of(Reader::parse_exif_datetime(tags)), expected);
}

// Expected degrees are degrees + minutes/60 + seconds/3600; the letters S and W make the result
// negative.
void TestMetadataParsers::parse_dms_coordinate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("expected");

    // 120 + 10/60 + 12/3600 = 120 + 0.1667 + 0.0033 = 120.17.
    QTest::newRow("deg, minutes, seconds, E") << "120 deg 10' 12.00\" E" << true << 120.17;
    QTest::newRow("plain with S") << "30.5 S" << true << -30.5;
    // 39 + 54/60 = 39.9; a zero seconds value adds nothing.
    QTest::newRow("N") << "39 deg 54' 0.00\" N" << true << 39.9;
    // The degree sign is accepted in place of "deg", and the pieces need no spaces between them.
    QTest::newRow("degree sign, W") << "116°23'24\"W" << true << -(116 + 23 / 60.0 + 24 / 3600.0);
    QTest::newRow("plain negative") << "-33.5" << true << -33.5;
    QTest::newRow("plain decimal") << "45.25" << true << 45.25;
    // Only the first three numbers count: 1 + 30/60 + 36/3600 = 1.51, and the 99 is dropped.
    QTest::newRow("further pieces ignored") << "1 30 36 99" << true << 1.51;
    // When both letters appear, S is checked first, so the value becomes -10.
    QTest::newRow("S is tested before E") << "10 E S" << true << -10.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("word") << "abc" << false << 0.0;
    // Only an upper-case direction letter is recognised; the stray "s" makes the text unreadable.
    QTest::newRow("lower-case direction is no letter") << "33.5 s" << false << 0.0;
    // A non-numeric seconds piece fails the whole coordinate rather than counting as zero.
    QTest::newRow("bad seconds") << "12 deg 30' x\"" << false << 0.0;
    // The text "nan" is refused even though a general number parser could read it.
    QTest::newRow("not a number") << "nan" << false << 0.0;
}

// Coordinates are compared within 1e-9, since sums like 12/3600 are not exact in binary. On
// failure the value is printed to ten decimals.
void TestMetadataParsers::parse_dms_coordinate()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    QFETCH(double, expected);
    const std::optional<double> value = Reader::_parse_dms_coordinate(text);
    QCOMPARE(value.has_value(), present);
    if (present)
        QVERIFY2(qAbs(*value - expected) < 1e-9, qPrintable(QString::number(*value, 'f', 10)));
}

// The text is split on commas into a latitude half and a longitude half, each read like a single
// DMS coordinate.
void TestMetadataParsers::parse_combined_coordinates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");

    QTest::newRow("two DMS halves") << "39 deg 54' 0.00\" N, 116 deg 23' 24.00\" E" << true << 39.9 << 116.39;
    // 33 + 52/60 + 12/3600 = 33.87 and 151 + 12/60 + 36/3600 = 151.21, both negated by S and W.
    QTest::newRow("south and west") << "33 deg 52' 12.00\" S, 151 deg 12' 36.00\" W" << true << -33.87
                                    << -151.21;
    QTest::newRow("plain numbers") << "39.9,116.39" << true << 39.9 << 116.39;
    // An altitude adds a third piece, and any count other than two gives no position.
    QTest::newRow("with altitude: three pieces")
        << "39.9, 116.39, 50 m Above Sea Level" << false << 0.0 << 0.0;
    QTest::newRow("one piece") << "39.9" << false << 0.0 << 0.0;
    // If either half is unreadable, both results are absent; a half-parsed pair is never returned.
    QTest::newRow("one half broken") << "39.9, east" << false << 0.0 << 0.0;
    QTest::newRow("empty") << "" << false << 0.0 << 0.0;
}

// The result is a pair of optionals. Every row expects both to be present or both to be absent.
void TestMetadataParsers::parse_combined_coordinates()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    const auto [lat, lon] = Reader::_parse_combined_coordinates(text);
    QCOMPARE(lat.has_value(), present);
    QCOMPARE(lon.has_value(), present);
    if (present) {
        QVERIFY(qAbs(*lat - latitude) < 1e-9);
        QVERIFY(qAbs(*lon - longitude) < 1e-9);
    }
}

// Each row gives an EXIF value and the degrees expected from it, or no result.
void TestMetadataParsers::convert_to_degrees_data()
{
    QTest::addColumn<ExifValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<double>("expected");

    // 43 + 28/60 + 2.84/3600, where the seconds come from 284/100.
    QTest::newRow("three rationals") << rationals({ { 43, 1 }, { 28, 1 }, { 284, 100 } }) << true
                                     << 43 + 28 / 60.0 + 2.84 / 3600.0;
    // Only the first three rationals are used: 10 + 30/60 + 0 = 10.5. The fourth one, with its
    // zero denominator, is never divided.
    QTest::newRow("more than three") << rationals({ { 10, 1 }, { 30, 1 }, { 0, 1 }, { 7, 0 } }) << true
                                     << 10.5;
    // A zero denominator among the first three rationals gives no result instead of infinity or
    // NaN.
    QTest::newRow("zero denominator") << rationals({ { 43, 1 }, { 28, 0 }, { 284, 100 } }) << false << 0.0;
    QTest::newRow("all zero denominators") << rationals({ { 0, 0 }, { 0, 0 }, { 0, 0 } }) << false << 0.0;
    // Fewer than three rationals are not a valid coordinate.
    QTest::newRow("two rationals") << rationals({ { 43, 1 }, { 28, 1 } }) << false << 0.0;
    QTest::newRow("no rationals") << rationals({}) << false << 0.0;
    // A numerator and denominator at the 32-bit unsigned maximum still divide to exactly 1.0
    // without overflow.
    QTest::newRow("large numerators")
        << rationals({ { 4294967295LL, 4294967295LL }, { 0, 1 }, { 0, 1 } }) << true << 1.0;
    // A plain number is taken as degrees already.
    QTest::newRow("number") << ExifValue::from_number(12.5) << true << 12.5;
    // A numeric zero counts as no coordinate, so a position of exactly zero degrees is never
    // produced this way.
    QTest::newRow("zero") << ExifValue::from_number(0) << false << 0.0;
    // Text is trimmed before it is read as a decimal number.
    QTest::newRow("decimal text") << ExifValue::from_text(QStringLiteral(" 12.5 ")) << true << 12.5;
    QTest::newRow("empty text") << ExifValue::from_text(QString()) << false << 0.0;
    QTest::newRow("word") << ExifValue::from_text(QStringLiteral("north")) << false << 0.0;
}

void TestMetadataParsers::convert_to_degrees()
{
    QFETCH(ExifValue, value);
    QFETCH(bool, present);
    QFETCH(double, expected);
    const std::optional<double> degrees = Reader::convert_to_degrees(value);
    QCOMPARE(degrees.has_value(), present);
    if (present)
        QVERIFY2(qAbs(*degrees - expected) < 1e-9, qPrintable(QString::number(*degrees, 'f', 10)));
}

// Empty reference and make columns leave those tags out of the map. An expected make of "absent"
// means Make must stay unset.
void TestMetadataParsers::extract_gps_and_camera_info_data()
{
    QTest::addColumn<ExifValue>("latitude");
    QTest::addColumn<QString>("latitude_ref");
    QTest::addColumn<ExifValue>("longitude");
    QTest::addColumn<QString>("longitude_ref");
    QTest::addColumn<QString>("make");
    QTest::addColumn<bool>("has_position");
    QTest::addColumn<double>("expected_latitude");
    QTest::addColumn<double>("expected_longitude");
    QTest::addColumn<QString>("expected_make"); // "absent" when the key must stay unset

    // thirty is 30 + 30/60 = 30.5 degrees and hundred is 100 + 15/60 = 100.25 degrees.
    const ExifValue thirty = rationals({ { 30, 1 }, { 30, 1 }, { 0, 1 } });
    const ExifValue hundred = rationals({ { 100, 1 }, { 15, 1 }, { 0, 1 } });
    QTest::newRow("N and E") << thirty << "N" << hundred << "E"
                             << "Canon" << true << 30.5 << 100.25 << "Canon";
    QTest::newRow("S and W") << thirty << "S" << hundred << "W"
                             << "Canon" << true << -30.5 << -100.25 << "Canon";
    // References are trimmed and matched without regard to case, so " s " and "w" still make both
    // values negative.
    QTest::newRow("lower-case s and w") << thirty << " s " << hundred << "w"
                                        << "" << true << -30.5 << -100.25 << "absent";
    // N and E set the sign from the magnitude, so -12.5 with N becomes 12.5.
    QTest::newRow("N makes a negative number positive")
        << ExifValue::from_number(-12.5) << "N" << ExifValue::from_number(-45.0) << "E"
        << "" << true << 12.5 << 45.0 << "absent";
    // S and W force a negative sign, so -12.5 stays -12.5 and 45 with W becomes -45.
    QTest::newRow("S makes a negative number stay negative")
        << ExifValue::from_number(-12.5) << "S" << ExifValue::from_number(45.0) << "W"
        << "" << true << -12.5 << -45.0 << "absent";
    // An unknown reference, or none at all, leaves the sign of the value as it is.
    QTest::newRow("unknown reference keeps the sign")
        << ExifValue::from_number(-12.5) << "X" << ExifValue::from_text(QStringLiteral("45.5")) << ""
        << "" << true << -12.5 << 45.5 << "absent";
    // If one coordinate cannot be converted, neither coordinate is set.
    QTest::newRow("zero denominator drops the position")
        << rationals({ { 30, 0 }, { 0, 0 }, { 0, 0 } }) << "N" << hundred << "E"
        << "" << false << 0.0 << 0.0 << "absent";
    // An unreadable latitude text also drops the readable longitude.
    QTest::newRow("unreadable text drops the position")
        << ExifValue::from_text(QStringLiteral("somewhere")) << "N" << hundred << "E"
        << "" << false << 0.0 << 0.0 << "absent";
    // Surrounding spaces and both kinds of quote are stripped from the make.
    QTest::newRow("make with quotes and spaces") << thirty << "N" << hundred << "E"
                                                 << "  '\"Sony\"'  " << true << 30.5 << 100.25 << "Sony";
    // A make that is empty after stripping stays unset, not set to an empty string.
    QTest::newRow("make of quotes only") << thirty << "N" << hundred << "E"
                                         << "\"'\"" << true << 30.5 << 100.25 << "absent";
    // The make is stored as read; nothing treats it as a path.
    QTest::newRow("make as read, even a path") << thirty << "N" << hundred << "E"
                                               << "../../etc" << true << 30.5 << 100.25 << "../../etc";
}

// Each row fills a fresh tag map and MediaMetadata. Then the same map is reused without the
// longitude for the one-coordinate check.
void TestMetadataParsers::extract_gps_and_camera_info()
{
    QFETCH(ExifValue, latitude);
    QFETCH(QString, latitude_ref);
    QFETCH(ExifValue, longitude);
    QFETCH(QString, longitude_ref);
    QFETCH(QString, make);
    QFETCH(bool, has_position);
    QFETCH(double, expected_latitude);
    QFETCH(double, expected_longitude);
    QFETCH(QString, expected_make);

    ExifTagMap tags;
    tags.insert(QStringLiteral("GPS GPSLatitude"), latitude);
    tags.insert(QStringLiteral("GPS GPSLongitude"), longitude);
    if (!latitude_ref.isEmpty())
        tags.insert(QStringLiteral("GPS GPSLatitudeRef"), ExifValue::from_text(latitude_ref));
    if (!longitude_ref.isEmpty())
        tags.insert(QStringLiteral("GPS GPSLongitudeRef"), ExifValue::from_text(longitude_ref));
    if (!make.isEmpty())
        tags.insert(QStringLiteral("Image Make"), ExifValue::from_text(make));

    MediaMetadata metadata;
    Reader::_extract_gps_and_camera_info(tags, metadata);
    QCOMPARE(metadata.GPSLatitude.has_value(), has_position);
    QCOMPARE(metadata.GPSLongitude.has_value(), has_position);
    if (has_position) {
        QVERIFY(qAbs(*metadata.GPSLatitude - expected_latitude) < 1e-9);
        QVERIFY(qAbs(*metadata.GPSLongitude - expected_longitude) < 1e-9);
    }
    QCOMPARE(metadata.Make.value_or(QStringLiteral("absent")), expected_make);
    // Only Image Make is supplied, so Model must stay unset.
    QVERIFY(!metadata.Model);

    // One coordinate alone is no position.
    MediaMetadata half;
    // The latitude tag stays in the map; only the longitude is removed before the second call.
    tags.remove(QStringLiteral("GPS GPSLongitude"));
    Reader::_extract_gps_and_camera_info(tags, half);
    QVERIFY(!half.GPSLatitude && !half.GPSLongitude);
}

// Each row is a list of ExifTool "Name : value" lines and the results expected from them, with
// "absent" for an unset field.
void TestMetadataParsers::raw_output_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("lens");
    QTest::addColumn<QString>("position"); // "lat,lon" or "absent"

    // Date/Time Original wins even though it comes last. A zone-less value stays as written,
    // unlike the UTC rule of parse_datetime.
    QTest::newRow("the capture time outranks an earlier modify date")
        << QStringList { "File Name                       : a.cr2",
               "Modify Date                     : 2005:08:25 13:09:05",
               "Create Date                     : 2004:06:09 16:02:35",
               "Date/Time Original              : 2004:06:09 16:02:30" }
        << "2004-06-09 16:02:30"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // With no original time, Create Date is chosen over Modify Date whatever their order.
    QTest::newRow("create date before modify date")
        << QStringList { "Modify Date                     : 2005:08:25 13:09:05",
               "Create Date                     : 2004:06:09 16:02:35" }
        << "2004-06-09 16:02:35"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // File Modification and File Creation lines come from the file system, so only Modify Date is
    // used.
    QTest::newRow("the file's own times are not capture times")
        << QStringList { "File Modification Date/Time     : 2026:12:15 05:36:01+00:00",
               "File Creation Date/Time         : 2024:05:01 10:00:00+08:00",
               "Modify Date                     : 2005:08:03 18:59:18" }
        << "2005-08-03 18:59:18"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // 18:59:18 at -04:00 is 22:59:18 UTC, and adding 8 hours gives 06:59:18 on the next day.
    QTest::newRow("a zone written in the value is honoured")
        << QStringList { "Date/Time Original              : 2005:08:03 18:59:18-04:00" }
        << "2005-08-04 06:59:18"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // The all-zero line and the line with a fraction are both refused. The reader moves on to the
    // spaceless "DateTimeOriginal" name.
    QTest::newRow("an unparsable candidate is passed over")
        << QStringList { "Date/Time Original              : 0000:00:00 00:00:00",
               "Date/Time Original              : 2004:06:09 16:02:35.00",
               "DateTimeOriginal                : 2004:06:09 16:02:35" }
        << "2004-06-09 16:02:35"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // Later lines replace earlier ones. Make keeps its quotes here, and Model overrides the Camera
    // Model Name read before it.
    QTest::newRow("camera lines, later ones overwrite")
        << QStringList { "Make                            : Canon",
               "Camera Model Name               : EOS 5D", "Lens Model                      : EF 50mm f/1.8",
               "Model                           : EOS 5D Mark II",
               "Make                            : \"Canon Inc\"" }
        << "absent"
        << "\"Canon Inc\""
        << "EOS 5D Mark II"
        << "EF 50mm f/1.8"
        << "absent";
    // Names must match exactly, so names that merely contain Make or Model, such as Maker Note
    // Version or Lens Model Name, are ignored.
    QTest::newRow("descriptions that merely hold Make or Model do not count")
        << QStringList { "Make                            : NIKON CORPORATION",
               "Camera Model Name               : NIKON D70", "Maker Note Version              : 2.10",
               "Canon Model ID                  : EOS Digital Rebel XT / 350D",
               "Unique Camera Model             : Canon EOS 350D",
               "Device Model                    : ", "Lens Model Name                 : other" }
        << "absent"
        << "NIKON CORPORATION"
        << "NIKON D70"
        << "absent"
        << "absent";
    // The position comes from the Latitude and Longitude lines with their own S and E; 30 + 15/60
    // = 30.25. Ref lines and the combined line do not change it.
    QTest::newRow("position from both lines") << QStringList { "GPS Latitude Ref                : South",
        "GPS Latitude                    : 30 deg 15' 0.00\" S", "GPS Longitude Ref               : East",
        "GPS Longitude                   : 120 deg 30' 0.00\" E",
        "GPS Position                    : 30 deg 15' 0.00\" S, 120 deg 30' 0.00\" E" }
                                              << "absent"
                                              << "absent"
                                              << "absent"
                                              << "absent"
                                              << "-30.25,120.5";
    // A later Latitude line that cannot be read clears the earlier value, and one coordinate alone
    // gives no position.
    QTest::newRow("a later unparsable line replaces the latitude")
        << QStringList { "GPS Latitude                    : 30 deg 15' 0.00\" N",
               "GPS Longitude                   : 120 deg 30' 0.00\" E",
               "GPS Latitude                    : North" }
        << "absent"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // A "GPS Latitude Ref" line does not count as a latitude line, so the earlier position
    // survives.
    QTest::newRow("reference lines are not positions")
        << QStringList { "GPS Latitude                    : 30 deg 15' 0.00\" N",
               "GPS Longitude                   : 120 deg 30' 0.00\" E",
               "GPS Latitude Ref                : North" }
        << "absent"
        << "absent"
        << "absent"
        << "absent"
        << "30.25,120.5";
    // Lines without a colon or a name are skipped. "Model :" yields a model that is present but
    // empty.
    QTest::newRow("lines without colon or value")
        << QStringList { "", "garbage without separator", "Make", ":", "Model :" } << "absent"
        << "absent"
        << ""
        << "absent"
        << "absent";
}

// The time reader and the metadata reader both work on the same lines, and each is checked
// separately.
void TestMetadataParsers::raw_output()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, time);
    QFETCH(QString, make);
    QFETCH(QString, model);
    QFETCH(QString, lens);
    QFETCH(QString, position);

    QCOMPARE(text_of(Reader::_parse_raw_datetime(lines)), time);
    MediaMetadata metadata;
    Reader::_extract_raw_metadata(lines, metadata);
    QCOMPARE(metadata.Make.value_or(QStringLiteral("absent")), make);
    QCOMPARE(metadata.Model.value_or(QStringLiteral("absent")), model);
    QCOMPARE(metadata.LensModel.value_or(QStringLiteral("absent")), lens);
    // Position is printed with QString::arg's default number format, e.g. -30.25 and 120.5 become
    // "-30.25,120.5".
    const QString found = metadata.GPSLatitude && metadata.GPSLongitude
        ? QStringLiteral("%1,%2").arg(*metadata.GPSLatitude).arg(*metadata.GPSLongitude)
        : QStringLiteral("absent");
    QCOMPARE(found, position);
}

// Re-inserting "A" replaces its value but keeps its first place, so the keys stay A then B and A
// reads "3".
void TestMetadataParsers::video_key_map_keeps_first_position()
{
    Reader::VideoKeyMap map;
    map.insert(QStringLiteral("A"), QStringLiteral("1"));
    map.insert(QStringLiteral("B"), QStringLiteral("2"));
    map.insert(QStringLiteral("A"), QStringLiteral("3"));
    QCOMPARE(map.keys(), (QStringList { "A", "B" }));
    QCOMPARE(map.value(QStringLiteral("A")), QStringLiteral("3"));
}

// The pairs column is flattened as key, value, key, value. mp4 picks the MP4 rules over the MOV
// rules.
void TestMetadataParsers::video_key_map_data()
{
    QTest::addColumn<bool>("mp4");
    QTest::addColumn<QStringList>("pairs"); // key, value, key, value, ...
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");

    // A zone-less MP4 Create Date is UTC: 02:00 becomes 10:00 local.
    QTest::newRow("MP4 Create Date is UTC")
        << true << QStringList { "Create Date", "2024:05:01 02:00:00" } << "2024-05-01 10:00:00"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // An all-zero value does not end the search; the next date key in the reader's order, Media
    // Create Date, is used.
    QTest::newRow("all zeros: next key")
        << true
        << QStringList { "Create Date", "0000:00:00 00:00:00", "Media Create Date", "2024:05:01 02:00:00" }
        << "2024-05-01 10:00:00"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // The reader's key priority picks Track Create Date over Modify Date despite insertion order;
    // 00:00 UTC becomes 08:00 local.
    QTest::newRow("key order decides, not map order")
        << true
        << QStringList { "Modify Date", "2020:01:01 00:00:00", "Track Create Date", "2021:01:01 00:00:00" }
        << "2021-01-01 08:00:00"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // A written +08:00 offset equals the local one, so the time is unchanged.
    QTest::newRow("zoned value") << false << QStringList { "Creation Date", "2024:05:01 10:00:00+08:00" }
                                 << "2024-05-01 10:00:00"
                                 << "absent"
                                 << "absent"
                                 << "absent"
                                 << "absent";
    // 21:17:48 UTC plus 8 hours is 05:17:48 on the next day.
    QTest::newRow("Z value") << true << QStringList { "Date/Time Original", "2010:02:03 21:17:48Z" }
                             << "2010-02-04 05:17:48"
                             << "absent"
                             << "absent"
                             << "absent"
                             << "absent";
    // Modify Date is not among the MOV time keys, so no time comes out.
    QTest::newRow("MOV has no Modify Date")
        << false << QStringList { "Modify Date", "2020:01:01 00:00:00" } << "absent"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // For MOV, a zone-less DateTimeOriginal is also taken as UTC and shifted by 8 hours.
    QTest::newRow("MOV DateTimeOriginal")
        << false << QStringList { "DateTimeOriginal", "2020:01:01 00:00:00" } << "2020-01-01 08:00:00"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
    // A date with no time gives local midnight, as in parse_datetime.
    QTest::newRow("date-only value") << true << QStringList { "Create Date", "2020-01-01" }
                                     << "2020-01-01 00:00:00"
                                     << "absent"
                                     << "absent"
                                     << "absent"
                                     << "absent";
    // Spaces and quotes are stripped from both make and model values.
    QTest::newRow("camera, trimmed of quotes")
        << true << QStringList { "Make", " 'Apple' ", "Model", "\"iPhone 12\"" } << "absent"
        << "Apple"
        << "iPhone 12"
        << "absent"
        << "absent";
    // The first make key is final even when empty, so Sony is never reached. Device Model counts
    // as a model here, though not in raw output.
    QTest::newRow("first make key decides even when empty")
        << true << QStringList { "Make", "", "Camera Make", "Sony", "Device Model", "X1" } << "absent"
        << "absent"
        << "X1"
        << "absent"
        << "absent";
    // Unlike the EXIF make, a video make of only quotes is kept as an empty string.
    QTest::newRow("quotes only leave an empty make")
        << false << QStringList { "Manufacturer", "\"\"" } << "absent"
        << ""
        << "absent"
        << "absent"
        << "absent";
    // GPS Coordinates with an altitude has three pieces and is refused. The separate keys give
    // 39.9 and 116 + 23/60 + 24/3600 = 116.39.
    QTest::newRow("coordinates with altitude give nothing, latitude and longitude keys do")
        << false
        << QStringList { "GPS Coordinates",
               "39 deg 54' 0.00\" N, 116 deg 23' 24.00\" E, 50 m Above Sea Level", "GPS Latitude",
               "39 deg 54' 0.00\" N", "GPS Longitude", "116 deg 23' 24.00\" E" }
        << "absent"
        << "absent"
        << "absent"
        << "39.9"
        << "116.39";
    // The later GPS Position replaces the earlier S latitude. W makes the longitude -116.39.
    QTest::newRow("position key, later keys overwrite")
        << true
        << QStringList { "GPS Latitude", "10 deg 0' 0.00\" S", "GPS Position",
               "39 deg 54' 0.00\" N, 116 deg 23' 24.00\" W" }
        << "absent"
        << "absent"
        << "absent"
        << "39.9"
        << "-116.39";
    // Unlike the EXIF path, a latitude alone is kept without a longitude.
    QTest::newRow("only a latitude") << true << QStringList { "GPS Latitude", "30.5 S" } << "absent"
                                     << "absent"
                                     << "absent"
                                     << "-30.5"
                                     << "absent";
    // Keys that mention location or latitude without being GPS coordinate keys are ignored.
    QTest::newRow("location keys without coordinates are ignored")
        << true << QStringList { "Location Accuracy Horizontal", "14.4", "location latitude", "45" }
        << "absent"
        << "absent"
        << "absent"
        << "absent"
        << "absent";
}

// Builds the key map from the pairs column, reads it with the chosen kind, then compares time,
// camera and position as text.
void TestMetadataParsers::video_key_map()
{
    QFETCH(bool, mp4);
    QFETCH(QStringList, pairs);
    QFETCH(QString, time);
    QFETCH(QString, make);
    QFETCH(QString, model);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);

    Reader::VideoKeyMap map;
    // Pairs are inserted in row order; a trailing key without a value would be skipped by the loop
    // bound.
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        map.insert(pairs.at(i), pairs.at(i + 1));
    MediaMetadata metadata;
    const auto capture
        = Reader::_read_video_key_map(map, mp4 ? Reader::VideoKind::Mp4 : Reader::VideoKind::Mov, metadata);
    QCOMPARE(text_of(capture), time);
    QCOMPARE(metadata.Make.value_or(QStringLiteral("absent")), make);
    QCOMPARE(metadata.Model.value_or(QStringLiteral("absent")), model);
    // Prints six decimals, then strips trailing zeros and a bare dot, e.g. 39.900000 becomes
    // "39.9" and -30.500000 becomes "-30.5".
    auto degrees = [](const std::optional<double> &value) {
        return value ? QString::number(*value, 'f', 6).remove(QRegularExpression(QStringLiteral("\\.?0+$")))
                     : QStringLiteral("absent");
    };
    QCOMPARE(degrees(metadata.GPSLatitude), latitude);
    QCOMPARE(degrees(metadata.GPSLongitude), longitude);
}

// Each path is mapped to the category label that get_file_type returns for its extension.
void TestMetadataParsers::file_type_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("category");

    QTest::newRow("jpg upper case") << "/p/IMG_1.JPG"
                                    << "图像";
    QTest::newRow("raw") << "/p/a.cr3"
                         << "图像";
    QTest::newRow("heif") << "/p/a.HEIF"
                          << "图像";
    QTest::newRow("hif") << "/p/a.hif"
                         << "图像";
    // Extensions are matched without regard to case, so RM is video.
    QTest::newRow("rm is video, any case") << "/p/film.RM"
                                           << "视频";
    QTest::newRow("m4p is video") << "/p/song.m4p"
                                  << "视频";
    QTest::newRow("mp3") << "/p/song.mp3"
                         << "音乐";
    QTest::newRow("pdf") << "/p/doc.PDF"
                         << "文档";
    // Only the text after the last dot counts, so a .tar.gz file is classed by gz.
    QTest::newRow("last extension decides") << "/p/archive.tar.gz"
                                            << "压缩包";
    QTest::newRow("no extension") << "/p/README"
                                  << "其他";
    // A name that is only a dot and letters, like a hidden file, has no extension.
    QTest::newRow("leading dot only") << "/p/.jpg"
                                      << "其他";
    // A trailing dot leaves an empty extension, so the file is classed as other.
    QTest::newRow("trailing dot") << "/p/photo.jpg."
                                  << "其他";
    // Dots in folder names are ignored; only the final path part is examined.
    QTest::newRow("dot in folder only") << "/p/folder.jpg/file"
                                        << "其他";
    QTest::newRow("unknown") << "/p/data.xyz"
                             << "其他";
    // A name without any folder is classed the same way.
    QTest::newRow("bare name") << "clip.mkv"
                               << "视频";
}

void TestMetadataParsers::file_type()
{
    QFETCH(QString, path);
    QFETCH(QString, category);
    QCOMPARE(get_file_type(path), category);
}

// The writer kind is stored as int so the column needs no meta-type registration for the enum.
void TestMetadataParsers::metadata_writer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("writer");

    // Each call adds one row, naming it and converting the enum to int.
    const auto row = [](const char *name, const char *path, MetadataWriterKind kind) {
        QTest::newRow(name) << QString::fromUtf8(path) << int(kind);
    };
    row("jpg upper case", "/p/IMG_1.JPG", MetadataWriterKind::JpegWebp);
    row("jpeg", "/p/a.jpeg", MetadataWriterKind::JpegWebp);
    row("webp", "/p/a.webp", MetadataWriterKind::JpegWebp);
    row("png", "/p/a.Png", MetadataWriterKind::Png);
    row("heic", "/p/IMG_5195.HEIC", MetadataWriterKind::Heif);
    row("heif", "/p/a.heif", MetadataWriterKind::Heif);
    // Read as HEIF, but never written.
    row("hif", "/p/a.hif", MetadataWriterKind::None);
    row("mov", "/p/clip.MOV", MetadataWriterKind::Video);
    row("mp4", "/p/clip.mp4", MetadataWriterKind::Video);
    row("avi", "/p/clip.avi", MetadataWriterKind::Video);
    row("mkv", "/p/clip.mkv", MetadataWriterKind::Video);
    row("cr2", "/p/a.CR2", MetadataWriterKind::Raw);
    // Writing is chosen by extension alone, so cr3 gets the RAW writer.
    row("cr3, not read", "/p/a.cr3", MetadataWriterKind::Raw);
    row("rw2, not read", "/p/a.rw2", MetadataWriterKind::Raw);
    row("dng", "/p/a.dng", MetadataWriterKind::Raw);
    row("tiff goes with RAW", "/p/a.tiff", MetadataWriterKind::Raw);
    row("tif", "/p/a.TIF", MetadataWriterKind::Raw);
    // sr2 is read but has no writer.
    row("sr2, read only", "/p/a.sr2", MetadataWriterKind::None);
    row("gif", "/p/a.gif", MetadataWriterKind::None);
    // m4v gets no writer, though mp4 does.
    row("m4v", "/p/a.m4v", MetadataWriterKind::None);
    // The last extension decides, so .txt gives no writer.
    row("last extension decides", "/p/a.jpg.txt", MetadataWriterKind::None);
    row("leading dot only", "/p/.jpg", MetadataWriterKind::None);
    row("no extension", "/p/jpg", MetadataWriterKind::None);
}

void TestMetadataParsers::metadata_writer()
{
    QFETCH(QString, path);
    QFETCH(int, writer);
    QCOMPARE(int(metadata_writer_of(path)), writer);
}

// The extension includes its dot; the base name is the final path part without it.
void TestMetadataParsers::extension_and_base_name_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("base");

    QTest::newRow("plain") << "/a/b/IMG_1234.JPG"
                           << ".JPG"
                           << "IMG_1234";
    QTest::newRow("two dots") << "/a/archive.tar.gz"
                              << ".gz"
                              << "archive.tar";
    // A hidden name with no second dot has no extension, and the whole name is the base.
    QTest::newRow("hidden") << "/a/.bashrc"
                            << ""
                            << ".bashrc";
    // Only the last dot splits the name, so the leading dot stays in the base.
    QTest::newRow("hidden with extension") << "/a/.photo.png"
                                           << ".png"
                                           << ".photo";
    // A trailing dot gives an empty extension, and the dot stays in the base.
    QTest::newRow("trailing dot") << "/a/name."
                                  << ""
                                  << "name.";
    // A dot in a folder name does not make an extension.
    QTest::newRow("none") << "/a.b/name"
                          << ""
                          << "name";
}

void TestMetadataParsers::extension_and_base_name()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(QString, base);
    QCOMPARE(file_extension(path), extension);
    QCOMPARE(file_base_name(path), base);
}

// Any text a parser accepts must be a valid time within years 1 to 9999; other results are
// discarded.
void TestMetadataParsers::malformed_date_texts_never_crash()
{
    // Fragments of valid texts shuffled and cut with a fixed seed: every parser answers,
    // and whatever it accepts is a valid time within four-digit years.
    const QStringList seeds = { QStringLiteral("2024:05:01 10:00:00+08:00"), QStringLiteral("2024-05-01"),
        QStringLiteral("20240501100000"), QStringLiteral("2024/05/01 10:00:00Z") };
    // Includes a tab, an accented letter and a CJK character, so non-ASCII input is exercised too.
    const QString alphabet = QStringLiteral("0123456789:-/+ Z.\t\u00e9\u4e2d");
    // The fixed seed makes every run produce the same 3000 texts, so a failing text can be
    // reproduced.
    QRandomGenerator random(20240501);
    for (int round = 0; round < 3000; ++round) {
        // bounded(n) returns 0 to n-1, so each round starts from one of the four seeds.
        QString text = seeds.at(random.bounded(int(seeds.size())));
        // One to four edits per round; bounded(1, 5) excludes 5.
        const int edits = random.bounded(1, 5);
        // Stops editing once the text is empty, since bounded(0) has no valid index.
        for (int i = 0; i < edits && !text.isEmpty(); ++i) {
            const int at = random.bounded(int(text.size()));
            // Each edit replaces, removes or inserts one character at a random position.
            switch (random.bounded(3)) {
            case 0:
                text[at] = alphabet.at(random.bounded(int(alphabet.size())));
                break;
            case 1:
                text.remove(at, 1);
                break;
            default:
                text.insert(at, alphabet.at(random.bounded(int(alphabet.size()))));
                break;
            }
        }
        // The raw-output reader gets a single "Create Date: " line, so both reading paths see the
        // same text.
        for (const auto &time :
            { Reader::parse_datetime(text), Reader::_parse_raw_datetime({ "Create Date: " + text }) }) {
            if (time) {
                QVERIFY2(time->isValid(), qPrintable(text));
                QVERIFY2(time->date().year() >= 1 && time->date().year() <= 9999, qPrintable(text));
            }
        }
        // The EXIF path is checked only for validity, not for the year range.
        ExifTagMap tags;
        tags.insert(QStringLiteral("EXIF DateTimeOriginal"), ExifValue::from_text(text));
        const auto exif = Reader::parse_exif_datetime(tags);
        QVERIFY(!exif || exif->isValid());
        // The coordinate results are discarded; these calls only have to return.
        Reader::_parse_dms_coordinate(text);
        Reader::_parse_combined_coordinates(text);
    }
}

// Supplies main() without a GUI application. The .moc include that follows is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMetadataParsers)
#include "tst_metadata_parsers.moc"
