/*
 * Exercises the naming rules of the arrange step through data-driven Qt tests: folder names per
 * classification level, whole target paths, file-name parts and joined file names, the parsing of
 * vocabulary words and separators, and the Windows file-name rule for custom text. Location naming
 * is tested against a LocalHttpServer answering reverse-geocode requests and a TemporaryStore
 * holding the address cache and the daily call budget, with two small test polygon sets as the
 * fallback. Each test starts from the fresh LocationNaming that init() builds. Tests that touch
 * the store create their own TemporaryStore first, so each runs against its own empty or seeded
 * files.
 */
#include "ArrangeTestSupport.h"
#include "FixedTimeZone.h"
#include "core/arrange/ArrangeVocabulary.h"

#include "core/arrange/ArrangeNaming.h"
#include "core/arrange/LocationNaming.h"
#include "core/arrange/RegionCollection.h"

#include <QtTest>

namespace {

// Key given to every AddressService built by use_service; the requests it signs go to the local
// server.
const QString kKey = QStringLiteral("naming-test-key");

// 测试省 covers longitudes 100..110 and latitudes 20..30; 测试市 its south-western quarter.
// 斜杠省 carries a name that would be a path.
RegionCollection regions(const QByteArray &features)
{
    // Wraps the given features in a FeatureCollection, so the constants below need to hold only
    // the feature list. A parse failure stops the whole run with qFatal, since every later
    // expectation depends on these polygons.
    auto parsed = RegionCollection::parse(
        R"({"type":"FeatureCollection","features":[)" + features + "]}", QStringLiteral("test.json"));
    if (!parsed)
        qFatal("test GeoJSON does not parse");
    // parse returns an optional; the collection is moved out of it rather than copied.
    return std::move(*parsed);
}

// The slash province lies at longitude -80..-70 and latitude -40..-30. The unsafe-name test
// reaches it with latitude -35 and longitude -75.
const QByteArray kProvinces
    = R"({"properties":{"name":"测试省"},"geometry":{"coordinates":[[[100,20],[110,20],[110,30],[100,30]]]}},)"
      R"({"properties":{"name":"斜杠/省"},"geometry":{"coordinates":[[[-80,-40],[-70,-40],[-70,-30],[-80,-30]]]}})";
// A point such as latitude 22, longitude 102 falls inside this city. Latitude 27, longitude 107
// falls in the province only, which the tests use for the 未知城市 and province-only cases.
const QByteArray kCities
    = R"({"properties":{"name":"测试市"},"geometry":{"coordinates":[[[100,20],[105,20],[105,25],[100,25]]]}})";

QString file_type(const QString &path)
{
    if (path.endsWith(QLatin1String(".JPG"), Qt::CaseInsensitive))
        return QStringLiteral("图像");
    if (path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
        return QStringLiteral("视频");
    return QStringLiteral("其他");
}

// Turns an invalid QVariant into nullopt and any valid one into its text. A row's empty QVariant
// therefore means absent metadata, while QVariant("") means present but empty. The two name
// differently: an empty make gives 未知设备 as a folder but an empty file-name part.
std::optional<QString> text_of(const QVariant &value)
{
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// Same rule for coordinates: only a valid QVariant gives a number, so a row can leave latitude or
// longitude absent independently.
std::optional<double> number_of(const QVariant &value)
{
    return value.isValid() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// An invalid QDateTime, as the default-constructed ones in the rows, means the file has no time at
// all.
std::optional<QDateTime> time_of(const QDateTime &time)
{
    return time.isValid() ? std::optional<QDateTime>(time) : std::nullopt;
}

// Sets only make, model and GPS position; every other field keeps MediaMetadata's defaults.
// Latitude and longitude default to absent, so two-argument calls describe a file without a
// position.
MediaMetadata metadata(const QVariant &make, const QVariant &model, const QVariant &latitude = QVariant(),
    const QVariant &longitude = QVariant())
{
    MediaMetadata m;
    m.Make = text_of(make);
    m.Model = text_of(model);
    m.GPSLatitude = number_of(latitude);
    m.GPSLongitude = number_of(longitude);
    return m;
}

const QDateTime kMayDay(QDate(2024, 5, 1), QTime(10, 30, 0)); // a Wednesday

// Smallest reverse-geocode reply these tests use: status 1 with a formatted_address. The address
// is spliced in as UTF-8 without escaping, so it must not hold a double quote. An empty QString
// gives an empty address, which the fallback test relies on.
QByteArray regeo_answer(const QString &address)
{
    return R"({"status":"1","info":"OK","infocode":"10000","regeocode":{"formatted_address":")"
        + address.toUtf8() + "\"}}";
}

// Looks up a fixed tag by its display word; an unknown word ends the run rather than producing a
// part. The content stays empty, since only the Tag::Custom parts that rows build directly carry
// text.
NamePart part(const char *tag)
{
    const std::optional<Tag> fixed = Vocabulary::parse_tag(QString::fromUtf8(tag));
    if (!fixed)
        qFatal("not a tag: %s", tag);
    return NamePart { *fixed, std::nullopt };
}

// As with part, a misspelt level word in a data row stops the run instead of becoming some unknown
// level.
Level level_of(const QString &name)
{
    const std::optional<Level> level = Vocabulary::parse_level(name);
    if (!level)
        qFatal("not a level: %s", qPrintable(name));
    return *level;
}

// Keeps the row's order and any duplicates, so a level listed twice yields two folders.
QList<Level> levels_of(const QStringList &names)
{
    QList<Level> levels;
    for (const QString &name : names)
        levels << level_of(name);
    return levels;
}

} // namespace

// NamePart must be registered as a metatype so that it and QList<NamePart> can be data-table
// columns read with QFETCH.
Q_DECLARE_METATYPE(NamePart)

class TestArrangeNaming : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void folder_names_data();
    void folder_names();
    void custom_text_rule_data();
    void custom_text_rule();
    void target_paths_data();
    void target_paths();
    void vocabulary_words_data();
    void vocabulary_words();
    void separators_data();
    void separators();
    void name_parts_data();
    void name_parts();
    void new_file_names_data();
    void new_file_names();

    // Location tests: each builds its own LocalHttpServer and TemporaryStore and connects them
    // through use_service.
    void location_from_a_near_cached_address();
    void location_from_the_service_is_cached();
    void location_falls_back_to_the_polygons_data();
    void location_falls_back_to_the_polygons();
    void location_with_the_budget_used_up();
    void location_from_the_shipped_polygons();

    // Names that would escape the target folder or carry control characters must raise
    // NamingError.
    void unsafe_folder_names_are_refused_data();
    void unsafe_folder_names_are_refused();
    void unsafe_file_names_are_refused_data();
    void unsafe_file_names_are_refused();
    void unsafe_address_is_refused();

private:
    // The address service on the local server, charged to the test's store.
    void use_service(const LocalHttpServer &server, TemporaryStore &store)
    {
        // Replaces m_location with one that can call the address service, charged to the store
        // that holds the address cache and the daily call count. The test polygons are loaded
        // again on the new object, as init does on the old one, so the polygon fallback still
        // works.
        m_location = LocationNaming({}, AddressService { kKey, server.host(), &store.store() });
        m_location.set_geographic_data(regions(kProvinces), regions(kCities));
    }

    // Shared by every test. Tests that add a service or a log sink change this member, and init
    // replaces it before the next test.
    LocationNaming m_location;
};

void TestArrangeNaming::init()
{
    // Assigning a default-constructed LocationNaming replaces any service, store pointer or log
    // sink a previous test installed. The two test polygon sets are then loaded, so every test
    // starts with polygon lookup only.
    m_location = LocationNaming();
    m_location.set_geographic_data(regions(kProvinces), regions(kCities));
}

void TestArrangeNaming::folder_names_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QVariant>("make");
    QTest::addColumn<QVariant>("model");
    QTest::addColumn<QVariant>("latitude");
    QTest::addColumn<QVariant>("longitude");
    QTest::addColumn<QDateTime>("time");
    // Rows name one level and the metadata a file has.
    QTest::addColumn<QVariant>("expected"); // invalid: no folder

    const QVariant none;
    const QDateTime no_time;
    // 不分类 yields no folder name even when metadata exists.
    QTest::newRow("no level") << "不分类" << QVariant("Canon") << none << none << none << kMayDay << none;
    QTest::newRow("year") << "年份" << none << none << none << none << kMayDay << QVariant("2024");
    // A three-digit year is not zero-padded to four digits, while months are padded, as 05 shows.
    QTest::newRow("year not padded") << "年份" << none << none << none << none
                                     << QDateTime(QDate(987, 3, 4), QTime(1, 2, 3)) << QVariant("987");
    QTest::newRow("year without time")
        << "年份" << none << none << none << none << no_time << QVariant("未知");
    QTest::newRow("month") << "月份" << none << none << none << none << kMayDay << QVariant("05");
    QTest::newRow("month without time")
        << "月份" << none << none << none << none << no_time << QVariant("未知");
    // Whitespace and quote marks around the make are removed, but only from the outside: the next
    // row keeps the spaces that sit inside the quotes.
    QTest::newRow("make trimmed") << "拍摄设备" << QVariant(" \t\"Canon\" ") << none << none << none
                                  << kMayDay << QVariant("Canon");
    QTest::newRow("make: space inside quotes stays")
        << "拍摄设备" << QVariant("' Canon '") << none << none << none << kMayDay << QVariant(" Canon ");
    // A make made only of quote marks trims to an empty string. get_folder_name still returns it
    // as a name; target_paths shows that such an empty name adds no folder.
    QTest::newRow("make of quotes only")
        << "拍摄设备" << QVariant("\"'\"") << none << none << none << kMayDay << QVariant("");
    // Both an absent and an empty make give 未知设备, and a model alone is not used in the make's
    // place.
    QTest::newRow("no make") << "拍摄设备" << none << QVariant("EOS 40D") << none << none << kMayDay
                             << QVariant("未知设备");
    QTest::newRow("empty make") << "拍摄设备" << QVariant("") << none << none << none << kMayDay
                                << QVariant("未知设备");
    QTest::newRow("model") << "相机型号" << none << QVariant("EOS 40D") << none << none << kMayDay
                           << QVariant("EOS 40D");
    // The model level does not fall back to the make: with no model the name is 未知设备.
    QTest::newRow("no model is an unknown device")
        << "相机型号" << QVariant("Canon") << none << none << none << kMayDay << QVariant("未知设备");
    QTest::newRow("province") << "拍摄省份" << none << none << QVariant(27.0) << QVariant(107.0) << kMayDay
                              << QVariant("测试省");
    QTest::newRow("province outside")
        << "拍摄省份" << none << none << QVariant(45.0) << QVariant(107.0) << kMayDay << QVariant("未知省份");
    QTest::newRow("province without position")
        << "拍摄省份" << none << none << none << none << kMayDay << QVariant("未知省份");
    // A position needs both coordinates; latitude alone counts as no position.
    QTest::newRow("province, latitude only")
        << "拍摄省份" << none << none << QVariant(27.0) << none << kMayDay << QVariant("未知省份");
    QTest::newRow("city") << "拍摄城市" << none << none << QVariant(22.0) << QVariant(102.0) << kMayDay
                          << QVariant("测试市");
    QTest::newRow("city outside every city")
        << "拍摄城市" << none << none << QVariant(27.0) << QVariant(107.0) << kMayDay << QVariant("未知城市");
    // Zero coordinates are looked up like any others and fall outside the test city, so the name
    // is 未知城市.
    QTest::newRow("city at latitude 0")
        << "拍摄城市" << none << none << QVariant(0.0) << QVariant(102.0) << kMayDay << QVariant("未知城市");
    QTest::newRow("city at longitude 0")
        << "拍摄城市" << none << none << QVariant(22.0) << QVariant(0.0) << kMayDay << QVariant("未知城市");
}

void TestArrangeNaming::folder_names()
{
    QFETCH(QString, level);
    QFETCH(QVariant, make);
    QFETCH(QVariant, model);
    QFETCH(QVariant, latitude);
    QFETCH(QVariant, longitude);
    QFETCH(QDateTime, time);
    QFETCH(QVariant, expected);

    // Default NamingChoices suffice, since get_folder_name takes the level directly. Comparing
    // with text_of(expected) turns a row's invalid QVariant into nullopt, meaning no folder.
    ArrangeNaming naming(NamingChoices {}, m_location, file_type);
    QCOMPARE(naming.get_folder_name(level_of(level), metadata(make, model, latitude, longitude),
                 time_of(time), QStringLiteral("/photos/IMG_1234.JPG")),
        text_of(expected));
}

void TestArrangeNaming::target_paths_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("base_folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QVariant>("make");
    QTest::addColumn<QDateTime>("time");
    // An empty destination is a move run, where folders grow under the base folder or, lacking
    // one, beside the file. A non-empty destination is a copy run.
    QTest::addColumn<QString>("expected");

    const QVariant canon("Canon");
    const QStringList by_date { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("拍摄设备") };
    // Worked example: the base folder /photos, then one folder per level (2024, 05, Canon), then
    // the file type folder 图像. The file's own subfolder sub is not kept.
    QTest::newRow("worked example, move run")
        << by_date << ""
        << "/photos"
        << "/photos/sub/IMG_1234.JPG" << canon << kMayDay << "/photos/2024/05/Canon/图像";
    QTest::newRow("copy run under the destination")
        << by_date << "/dest"
        << "/dest"
        << "/photos/sub/IMG_1234.JPG" << canon << kMayDay << "/dest/2024/05/Canon/图像";
    // Without a base folder, a copy run starts at the destination and a move run at the file's own
    // folder, /photos/sub.
    QTest::newRow("no base folder, copy run") << QStringList { QStringLiteral("年份") } << "/dest"
                                              << ""
                                              << "/photos/a.mp4" << canon << kMayDay << "/dest/2024/视频";
    QTest::newRow("no base folder, move run")
        << QStringList { QStringLiteral("年份") } << ""
        << ""
        << "/photos/sub/a.mp4" << canon << kMayDay << "/photos/sub/2024/视频";
    // With no levels at all the path is just the destination or the file's folder, with no file
    // type folder. Compare the 不分类 row below, which still gets 图像.
    QTest::newRow("no levels, copy run") << QStringList() << "/dest"
                                         << "/base"
                                         << "/photos/sub/a.JPG" << canon << kMayDay << "/dest";
    QTest::newRow("no levels, move run") << QStringList() << ""
                                         << "/base"
                                         << "/photos/sub/a.JPG" << canon << kMayDay << "/photos/sub";
    QTest::newRow("no time") << by_date << ""
                             << "/photos"
                             << "/photos/a.txt" << canon << QDateTime() << "/photos/未知/未知/Canon/其他";
    // The make '' trims to empty and an empty name adds no folder, so only year, month and type
    // remain.
    QTest::newRow("make trimmed away adds no folder")
        << by_date << ""
        << "/photos"
        << "/photos/a.JPG" << QVariant("''") << kMayDay << "/photos/2024/05/图像";
    QTest::newRow("only no-folder levels") << QStringList { QStringLiteral("不分类") } << ""
                                           << "/photos"
                                           << "/photos/a.JPG" << canon << kMayDay << "/photos/图像";
    // Levels are not deduplicated: year twice gives 2024/2024.
    QTest::newRow("a level twice") << QStringList { QStringLiteral("年份"), QStringLiteral("年份") } << ""
                                   << "/photos"
                                   << "/photos/a.JPG" << canon << kMayDay << "/photos/2024/2024/图像";
    // The root / is joined without doubling the slash, giving /2024/图像.
    QTest::newRow("root with a trailing slash") << QStringList { QStringLiteral("年份") } << ""
                                                << "/"
                                                << "/a.JPG" << canon << kMayDay << "/2024/图像";
    // Dots inside a name are kept; the unsafe rows show that names made only of dots are refused.
    QTest::newRow("make with dots inside")
        << QStringList { QStringLiteral("拍摄设备") } << ""
        << "/photos"
        << "/photos/a.JPG" << QVariant("Canon...") << kMayDay << "/photos/Canon.../图像";
}

void TestArrangeNaming::target_paths()
{
    QFETCH(QStringList, levels);
    QFETCH(QString, destination);
    QFETCH(QString, base_folder);
    QFETCH(QString, file);
    QFETCH(QVariant, make);
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);

    // Only the levels and the destination vary between rows; the make goes in with no model and
    // with the row's time.
    NamingChoices choices;
    choices.classification_structure = levels_of(levels);
    choices.destination_root = destination;
    ArrangeNaming naming(choices, m_location, file_type);
    QCOMPARE(
        naming.build_target_path(file, metadata(make, QVariant()), time_of(time), base_folder), expected);
}

void TestArrangeNaming::name_parts_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QVariant>("content");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QVariant>("make");
    QTest::addColumn<QVariant>("model");
    // A valid content builds a Tag::Custom part with that text; otherwise tag is looked up as a
    // fixed tag. Absent times give empty parts, while absent make, model or position give the 未知
    // words.
    QTest::addColumn<QString>("expected");

    const QVariant none;
    const QDateTime no_time;
    QTest::newRow("original name") << "原名" << none << kMayDay << none << none << "IMG_1234";
    QTest::newRow("year") << "年份" << none << kMayDay << none << none << "2024";
    // Time-based tags yield an empty part, not an unknown word, when the file has no time.
    QTest::newRow("year without time") << "年份" << none << no_time << none << none << "";
    QTest::newRow("month") << "月份" << none << kMayDay << none << none << "05";
    QTest::newRow("month without time") << "月份" << none << no_time << none << none << "";
    // Days are zero-padded: the 9th gives 09.
    QTest::newRow("day") << "日" << none << QDateTime(QDate(2024, 12, 9), QTime(0, 0)) << none << none
                         << "09";
    QTest::newRow("day without time") << "日" << none << no_time << none << none << "";
    // The weekday comes from the time's date; the Monday and Sunday rows check both ends of the
    // week.
    QTest::newRow("Wednesday") << "星期" << none << kMayDay << none << none << "周三";
    QTest::newRow("Monday") << "星期" << none << QDateTime(QDate(2024, 4, 29), QTime(8, 0)) << none << none
                            << "周一";
    QTest::newRow("Sunday") << "星期" << none << QDateTime(QDate(2024, 5, 5), QTime(8, 0)) << none << none
                            << "周日";
    QTest::newRow("weekday without time") << "星期" << none << no_time << none << none << "";
    // Time of day is hours, minutes and seconds on a 24-hour clock: 10:30:00 gives 103000 and
    // 23:05:09 gives 230509.
    QTest::newRow("time of day") << "时间" << none << kMayDay << none << none << "103000";
    QTest::newRow("evening, 24-hour clock")
        << "时间" << none << QDateTime(QDate(2024, 5, 1), QTime(23, 5, 9)) << none << none << "230509";
    QTest::newRow("time without time") << "时间" << none << no_time << none << none << "";
    // As with folders, quotes and surrounding spaces are trimmed from the make.
    QTest::newRow("make") << "品牌" << none << kMayDay << QVariant(" 'NIKON CORPORATION' ") << none
                          << "NIKON CORPORATION";
    QTest::newRow("no make") << "品牌" << none << kMayDay << none << none << "未知品牌";
    // Unlike the folder level, an empty make stays empty here; only an absent make gives 未知品牌.
    QTest::newRow("empty make stays empty") << "品牌" << none << kMayDay << QVariant("") << none << "";
    QTest::newRow("model") << "型号" << none << kMayDay << none << QVariant("\"EOS 40D\"") << "EOS 40D";
    QTest::newRow("no model") << "型号" << none << kMayDay << none << none << "未知型号";
    QTest::newRow("location without position") << "位置" << none << kMayDay << none << none << "未知位置";
    // For custom rows the tag column is only a label and content is the whole text used. A custom
    // text equal to a tag word plus a space is taken literally, not as that tag.
    QTest::newRow("custom text, whole")
        << "我的旅" << QVariant("我的旅行记录") << kMayDay << none << none << "我的旅行记录";
    QTest::newRow("custom text named like a tag")
        << "年份" << QVariant("年份 ") << kMayDay << none << none << "年份 ";
}

void TestArrangeNaming::vocabulary_words_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("known");
    // Every level, fixed tag and time source is added by its own display text, so each must parse
    // back to a value with the same text.
    for (const Level level : Vocabulary::levels())
        QTest::newRow(qPrintable(QStringLiteral("level ") + Vocabulary::text(level)))
            << Vocabulary::text(level) << "level" << true;
    for (const Tag tag : Vocabulary::fixed_tags())
        QTest::newRow(qPrintable(QStringLiteral("tag ") + Vocabulary::text(tag)))
            << Vocabulary::text(tag) << "tag" << true;
    for (const TimeSource source : Vocabulary::time_sources())
        QTest::newRow(qPrintable(QStringLiteral("time ") + Vocabulary::text(source)))
            << Vocabulary::text(source) << "time" << true;
    // Misspelt or foreign words are refused where they enter, never read as "unknown".
    QTest::newRow("level with a space") << "年份 "
                                        << "level" << false;
    QTest::newRow("tag that is a level") << "拍摄设备"
                                         << "tag" << false;
    QTest::newRow("custom is no fixed tag") << "自定义"
                                            << "tag" << false;
    QTest::newRow("unknown tag") << "季节"
                                 << "tag" << false;
    // 文件创建时间 is not a time source word, so parse_time_source refuses it.
    QTest::newRow("the old default time text") << "文件创建时间"
                                               << "time" << false;
}

void TestArrangeNaming::vocabulary_words()
{
    QFETCH(QString, word);
    QFETCH(QString, kind);
    QFETCH(bool, known);
    // kind chooses the parser. For known words the parsed value must print back as the exact word,
    // a round trip.
    if (kind == QLatin1String("level")) {
        const std::optional<Level> level = Vocabulary::parse_level(word);
        QCOMPARE(level.has_value(), known);
        if (level)
            QCOMPARE(Vocabulary::text(*level), word);
    } else if (kind == QLatin1String("tag")) {
        const std::optional<Tag> tag = Vocabulary::parse_tag(word);
        QCOMPARE(tag.has_value(), known);
        if (tag)
            QCOMPARE(Vocabulary::text(*tag), word);
    } else {
        const std::optional<TimeSource> source = Vocabulary::parse_time_source(word);
        QCOMPARE(source.has_value(), known);
        if (source)
            QCOMPARE(Vocabulary::text(*source), word);
    }
}

void TestArrangeNaming::separators_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QVariant>("text");
    QTest::newRow("dash") << "-" << QVariant("-");
    // Separators can be given by name: 无 means none and 空格 a space; an empty string also means
    // none.
    QTest::newRow("none") << "无" << QVariant("");
    QTest::newRow("space by name") << "空格" << QVariant(" ");
    QTest::newRow("space itself") << " " << QVariant(" ");
    QTest::newRow("empty") << "" << QVariant("");
    // Only a single character is accepted, and a slash is refused, since in a file name it would
    // make a path.
    QTest::newRow("slash is refused") << "/" << QVariant();
    QTest::newRow("two characters are refused") << "--" << QVariant();
}

void TestArrangeNaming::separators()
{
    QFETCH(QString, shown);
    QFETCH(QVariant, text);
    const std::optional<QString> parsed = Vocabulary::parse_separator(shown);
    // An invalid expected QVariant means the word must be refused, so has_value must match
    // isValid.
    QCOMPARE(parsed.has_value(), text.isValid());
    if (parsed)
        QCOMPARE(*parsed, text.toString());
}

void TestArrangeNaming::name_parts()
{
    QFETCH(QString, tag);
    QFETCH(QVariant, content);
    QFETCH(QDateTime, time);
    QFETCH(QVariant, make);
    QFETCH(QVariant, model);
    QFETCH(QString, expected);

    TemporaryStore store; // the location tag must not reach a real store
    ArrangeNaming naming(NamingChoices {}, m_location, file_type, &store.store());
    // A custom part is built by hand from the row's content; every other row goes through part,
    // which stops the run on an unknown tag word.
    const NamePart name_part
        = content.isValid() ? NamePart { Tag::Custom, content.toString() } : part(tag.toUtf8().constData());
    QCOMPARE(naming.get_file_name_part(name_part, QStringLiteral("/photos/IMG_1234.JPG"), time_of(time),
                 QStringLiteral("IMG_1234"), metadata(make, model)),
        expected);
}

void TestArrangeNaming::new_file_names_data()
{
    QTest::addColumn<QList<NamePart>>("parts");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expected");

    const QList<NamePart> worked { part("年份"), part("月份"), part("日"), part("原名") };
    // With no parts the new name is just the original stem passed in.
    QTest::newRow("no parts keep the name") << QList<NamePart>() << "-" << kMayDay << "IMG_1234";
    QTest::newRow("worked example") << worked << "-" << kMayDay << "2024-05-01-IMG_1234";
    QTest::newRow("no separator") << worked << "" << kMayDay << "20240501IMG_1234";
    QTest::newRow("dot separator") << worked << "." << kMayDay << "2024.05.01.IMG_1234";
    // Empty parts are not dropped: without a time the year is empty, so original name then year
    // gives IMG_1234- with the separator still in place.
    QTest::newRow("empty parts count")
        << QList<NamePart> { part("原名"), part("年份") } << "-" << QDateTime() << "IMG_1234-";
    // Empty parts at both ends keep their separators too, giving _IMG_1234_.
    QTest::newRow("empty parts at both ends")
        << QList<NamePart> { part("年份"), part("原名"), part("时间") } << "_" << QDateTime() << "_IMG_1234_";
    // A custom part sits beside fixed ones; the empty MediaMetadata makes the make part 未知品牌.
    QTest::newRow("custom and make") << QList<NamePart> {
        NamePart { Tag::Custom, QStringLiteral("旅行记录") }, part("品牌"), part("星期")
    } << " " << kMayDay << "旅行记录 未知品牌 周三";
}

void TestArrangeNaming::new_file_names()
{
    QFETCH(QList<NamePart>, parts);
    QFETCH(QString, separator);
    QFETCH(QDateTime, time);
    QFETCH(QString, expected);

    TemporaryStore store;
    NamingChoices choices;
    choices.file_name_structure = parts;
    choices.separator = separator;
    ArrangeNaming naming(choices, m_location, file_type, &store.store());
    // Every row uses the stem IMG_1234 and empty metadata, so only parts, separator and time vary.
    QCOMPARE(naming.build_new_file_name(QStringLiteral("/photos/IMG_1234.JPG"), time_of(time),
                 QStringLiteral("IMG_1234"), MediaMetadata()),
        expected);
}

void TestArrangeNaming::location_from_a_near_cached_address()
{
    LocalHttpServer server;
    server.answer(regeo_answer(QStringLiteral("服务地址")));
    TemporaryStore store;
    use_service(server, store);
    // The cache holds an address at 24, 103 before any lookup, and the server answers with a
    // different one, so the result shows which source was used.
    store.store().cache_location(24.0, 103.0, QStringLiteral("缓存地址"));

    ArrangeNaming naming(NamingChoices {}, m_location, file_type, &store.store());
    // 0.03 degrees north and east: within 0.045.
    QCOMPARE(naming.get_file_name_part(part("位置"), QStringLiteral("/p/a.JPG"), time_of(kMayDay),
                 QStringLiteral("a"), metadata(QVariant(), QVariant(), 24.03, 103.03)),
        QStringLiteral("缓存地址"));
    // No request reached the server, so the address came from the cache.
    QCOMPARE(server.requests().size(), 0);

    // 0.05 degrees away is too far: the service is asked and its answer cached.
    QCOMPARE(naming.get_location_text(24.05, 103.0), QStringLiteral("服务地址"));
    // The cache did not match at 0.05 degrees, so exactly one request reached the server.
    QCOMPARE(server.requests().size(), 1);
}

void TestArrangeNaming::location_from_the_service_is_cached()
{
    LocalHttpServer server;
    server.answer(regeo_answer(QStringLiteral("云南省昆明市五华区")));
    TemporaryStore store;
    use_service(server, store);
    // A cached "未知位置" is no answer.
    store.store().cache_location(24.0, 103.0, QStringLiteral("未知位置"));

    ArrangeNaming naming(NamingChoices {}, m_location, file_type, &store.store());
    // The cached 未知位置 is passed over and the service is asked; its answer then replaces the cache
    // entry at the same point, as the next check shows.
    QCOMPARE(naming.get_location_text(24.0, 103.0), QStringLiteral("云南省昆明市五华区"));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(store.store().get_cached_location(24.0, 103.0),
        std::optional<QString>(QStringLiteral("云南省昆明市五华区")));

    // The next file taken nearby needs no request.
    QCOMPARE(naming.get_location_text(24.02, 103.01), QStringLiteral("云南省昆明市五华区"));
    // Still one request: 0.02 and 0.01 degrees away lie within the cache radius.
    QCOMPARE(server.requests().size(), 1);
    // The one request that returned an address is counted in the store's daily calls.
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, qint64(1));
}

void TestArrangeNaming::location_falls_back_to_the_polygons_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("expected");

    // The fallback joins province and city names, drops the city when the point lies in no city,
    // and gives 未知省份 outside every province.
    QTest::newRow("province and city") << 22.0 << 102.0 << "测试省测试市";
    QTest::newRow("province only") << 27.0 << 107.0 << "测试省";
    QTest::newRow("outside every polygon") << 45.0 << 107.0 << "未知省份";
}

void TestArrangeNaming::location_falls_back_to_the_polygons()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, expected);

    LocalHttpServer server;
    server.answer(regeo_answer(QString())); // the service knows no address here
    TemporaryStore store;
    use_service(server, store);

    ArrangeNaming naming(NamingChoices {}, m_location, file_type, &store.store());
    QCOMPARE(naming.get_location_text(latitude, longitude), expected);
    // The service was asked exactly once, but its empty address is neither cached nor counted
    // against the daily budget.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(store.store().cached_location_count(), 0);
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, qint64(0));
}

void TestArrangeNaming::location_with_the_budget_used_up()
{
    LocalHttpServer server;
    server.answer(regeo_answer(QStringLiteral("不该用到")));
    // A max_daily_calls of 0 leaves no budget, so no request may be made.
    TemporaryStore store(R"({"folders":[],"api_limits":{"gaode":{"daily_calls":0,"last_reset_date":"",)"
                         R"("max_daily_calls":0}},"settings":{}})");
    use_service(server, store);

    QStringList warnings;
    // The sink receives every log line; only warnings are kept, so the test can count them.
    m_location.set_log_sink([&warnings](const QString &level, const QString &message) {
        if (level == QLatin1String("WARNING"))
            warnings << message;
    });
    NamingChoices choices;
    choices.file_name_structure = { part("位置"), part("原名") };
    ArrangeNaming naming(choices, m_location, file_type, &store.store());
    // The point lies in both test polygons, so the polygon fallback gives province and city.
    const MediaMetadata here = metadata(QVariant(), QVariant(), 22.0, 102.0);
    QCOMPARE(
        naming.build_new_file_name(QStringLiteral("/p/a.JPG"), time_of(kMayDay), QStringLiteral("a"), here),
        QStringLiteral("测试省测试市-a"));
    QCOMPARE(
        naming.build_new_file_name(QStringLiteral("/p/b.JPG"), time_of(kMayDay), QStringLiteral("b"), here),
        QStringLiteral("测试省测试市-b"));
    // The limit warning is logged for each of the two files, not once per run.
    QCOMPARE(warnings, QStringList(2, QStringLiteral("高德 API 调用次数已达上限。")));
    // The budget is checked before any request is sent.
    QCOMPARE(server.requests().size(), 0);
}

void TestArrangeNaming::location_from_the_shipped_polygons()
{
    TemporaryStore store; // no key: no street addresses
    // A separate LocationNaming loaded with the shipped polygons instead of the test ones.
    LocationNaming location;
    location.load_geographic_data();
    ArrangeNaming naming(NamingChoices {}, location, file_type, &store.store());
    // Province and city from the shipped polygons are joined as in the fallback tests; a point
    // outside their coverage gives 未知省份.
    QCOMPARE(naming.get_location_text(30.2741, 120.1551), QStringLiteral("浙江省杭州市"));
    QCOMPARE(naming.get_location_text(35.6762, 139.6503), QStringLiteral("未知省份"));

    NamingChoices choices;
    choices.classification_structure = { Level::Province, Level::City };
    // This ArrangeNaming is built without a store. build_target_path gets no time, which the
    // province and city levels do not need.
    ArrangeNaming folders(choices, location, file_type);
    QCOMPARE(folders.build_target_path(QStringLiteral("/p/a.JPG"),
                 metadata(QVariant(), QVariant(), 30.114308, 120.39815), std::nullopt, QStringLiteral("/p")),
        QStringLiteral("/p/浙江省/绍兴市/图像"));
}

void TestArrangeNaming::unsafe_folder_names_are_refused_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QVariant>("make");
    QTest::addColumn<QVariant>("model");
    QTest::addColumn<QVariant>("latitude");

    // Each row puts one unsafe value into a level after a harmless year folder. The province row's
    // latitude -35, with the longitude -75 the test adds, lands inside the 斜杠/省 polygon, whose
    // name holds a slash.
    const QVariant none;
    QTest::newRow("make leading out") << "拍摄设备" << QVariant("../../etc") << none << none;
    // Trimming happens first: with quotes and spaces removed the make is .., which is then
    // refused.
    QTest::newRow("make of two dots") << "拍摄设备" << QVariant(" \"..\" ") << none << none;
    QTest::newRow("make of one dot") << "拍摄设备" << QVariant(".") << none << none;
    QTest::newRow("make with a slash") << "拍摄设备" << QVariant("Canon/EOS") << none << none;
    QTest::newRow("model with a backslash") << "相机型号" << none << QVariant("EOS\\40D") << none;
    // NUL and line breaks are refused too; the test also checks that they appear escaped in the
    // message.
    QTest::newRow("make with NUL") << "拍摄设备"
                                   << QVariant(QStringLiteral("Canon") + QChar(0) + QStringLiteral("x"))
                                   << none << none;
    QTest::newRow("model with a line break") << "相机型号" << none << QVariant("EOS\n40D") << none;
    QTest::newRow("province with a slash") << "拍摄省份" << none << none << QVariant(-35.0);
}

void TestArrangeNaming::unsafe_folder_names_are_refused()
{
    QFETCH(QString, level);
    QFETCH(QVariant, make);
    QFETCH(QVariant, model);
    QFETCH(QVariant, latitude);

    NamingChoices choices;
    choices.classification_structure = { Level::Year, level_of(level) };
    ArrangeNaming naming(choices, m_location, file_type);
    // Longitude -75 is supplied only when the row gives a latitude, so the other rows have no
    // position.
    const MediaMetadata m
        = metadata(make, model, latitude, latitude.isValid() ? QVariant(-75.0) : QVariant());
    // The target path is built twice: once to check the exception type, once to read its message.
    QVERIFY_THROWS_EXCEPTION(NamingError,
        naming.build_target_path(
            QStringLiteral("/photos/a.JPG"), m, time_of(kMayDay), QStringLiteral("/photos")));
    try {
        naming.build_target_path(
            QStringLiteral("/photos/a.JPG"), m, time_of(kMayDay), QStringLiteral("/photos"));
    } catch (const NamingError &error) {
        const QString message = QString::fromUtf8(error.what());
        // The message starts with a fixed prefix, and every character must be at least U+0020, so
        // a NUL or line break in the value never shows raw.
        QVERIFY2(message.startsWith(QStringLiteral("不安全的文件夹名称: ")), error.what());
        for (const QChar c : message)
            QVERIFY(c.unicode() >= 0x20); // control characters are shown escaped
    }
}

void TestArrangeNaming::unsafe_file_names_are_refused_data()
{
    QTest::addColumn<QList<NamePart>>("parts");
    QTest::addColumn<QVariant>("make");

    const QVariant none;
    // Custom text and make values with path separators, dot-only names or control characters must
    // be refused as file-name parts.
    QTest::newRow("custom text with a slash")
        << QList<NamePart> { NamePart { Tag::Custom, QStringLiteral("../x") } } << none;
    QTest::newRow("custom text of two dots")
        << QList<NamePart> { NamePart { Tag::Custom, QStringLiteral("..") } } << none;
    QTest::newRow("make with a backslash")
        << QList<NamePart> { part("品牌"), part("原名") } << QVariant("..\\..\\x");
    QTest::newRow("make with NUL") << QList<NamePart> { part("品牌") }
                                   << QVariant(QStringLiteral("A") + QChar(0) + QStringLiteral("B"));
    QTest::newRow("make with a tab") << QList<NamePart> { part("品牌") } << QVariant("A\tB");
}

void TestArrangeNaming::unsafe_file_names_are_refused()
{
    QFETCH(QList<NamePart>, parts);
    QFETCH(QVariant, make);

    TemporaryStore store;
    NamingChoices choices;
    choices.file_name_structure = parts;
    ArrangeNaming naming(choices, m_location, file_type, &store.store());
    QVERIFY_THROWS_EXCEPTION(NamingError,
        naming.build_new_file_name(QStringLiteral("/photos/a.JPG"), time_of(kMayDay), QStringLiteral("a"),
            metadata(make, QVariant())));
}

void TestArrangeNaming::unsafe_address_is_refused()
{
    LocalHttpServer server;
    // The service itself answers with an address that leads upward; the file name built from it
    // must be refused like user text.
    server.answer(regeo_answer(QStringLiteral("../../某路")));
    TemporaryStore store;
    use_service(server, store);

    NamingChoices choices;
    choices.file_name_structure = { part("位置") };
    ArrangeNaming naming(choices, m_location, file_type, &store.store());
    QVERIFY_THROWS_EXCEPTION(NamingError,
        naming.build_new_file_name(QStringLiteral("/p/a.JPG"), time_of(kMayDay), QStringLiteral("a"),
            metadata(QVariant(), QVariant(), 22.0, 102.0)));
}

// Generates main for a test without a GUI; the slot definitions after it still belong to the
// class, since every slot is declared inside it.
QTEST_GUILESS_MAIN(TestArrangeNaming)
void TestArrangeNaming::custom_text_rule_data()
{
    // Rows for the Windows file-name rule applied to custom text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << QStringLiteral("旅行 2024") << true;
    // Each of the nine reserved characters is checked between two letters.
    for (const char *c : { "<", ">", ":", "\"", "/", "\\", "|", "?", "*" })
        QTest::addRow("contains %s", c) << QStringLiteral("a%1b").arg(QLatin1String(c)) << false;
    QTest::newRow("two dots") << QStringLiteral("..") << false;
    QTest::newRow("one dot") << QStringLiteral(".") << false;
    // Device names are refused only as the exact upper-case name: the lower-case, extension,
    // longer-word and COM0 rows below pass.
    QTest::newRow("CON") << QStringLiteral("CON") << false;
    QTest::newRow("PRN") << QStringLiteral("PRN") << false;
    QTest::newRow("AUX") << QStringLiteral("AUX") << false;
    QTest::newRow("NUL") << QStringLiteral("NUL") << false;
    QTest::newRow("COM9") << QStringLiteral("COM9") << false;
    QTest::newRow("LPT1") << QStringLiteral("LPT1") << false;
    QTest::newRow("COM0 is not reserved") << QStringLiteral("COM0") << true;
    QTest::newRow("con in lower case") << QStringLiteral("con") << true;
    QTest::newRow("reserved with an extension") << QStringLiteral("NUL.txt") << true;
    QTest::newRow("reserved as a part") << QStringLiteral("CONCERT") << true;
    QTest::newRow("dot inside") << QStringLiteral("a.b") << true;
    QTest::newRow("leading dots") << QStringLiteral("..a") << true;
    QTest::newRow("leading space") << QStringLiteral(" a") << true;
    // Trailing dots and spaces are refused, leading ones are not.
    QTest::newRow("trailing dot") << QStringLiteral("a.") << false;
    QTest::newRow("trailing space") << QStringLiteral("a ") << false;
    // The limit is 255 characters; 256 fail.
    QTest::newRow("255 characters") << QString(255, QLatin1Char('x')) << true;
    QTest::newRow("256 characters") << QString(256, QLatin1Char('x')) << false;
    // Counted as the user sees them: 255 emoji are 510 UTF-16 units.
    QString emoji;
    for (int i = 0; i < 255; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("255 emoji") << emoji << true;
    QTest::newRow("256 emoji") << emoji + QString::fromUtf8("\xF0\x9F\x98\x80") << false;
}

void TestArrangeNaming::custom_text_rule()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    // For every refused text the message must begin with the fixed sentence quoting that text.
    QCOMPARE(Vocabulary::is_valid_windows_filename(text), valid);
    if (!valid) {
        QVERIFY(Vocabulary::invalid_custom_text_message(text).startsWith(
            QStringLiteral("输入的文件名 '%1' 不符合Windows命名规范！").arg(text)));
    }
}

#include "tst_arrange_naming.moc"
