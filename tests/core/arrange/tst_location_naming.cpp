/*
 * Tests the offline and online parts of location naming. Offline, a RegionCollection read from
 * GeoJSON names the region that holds a point; its indexed find() must always agree with the
 * find_linear() scan, including on edges and vertices. Online, get_address converts a WGS-84
 * position to GCJ-02 and sends it with a key to a LocalHttpServer on this machine; each answer is
 * charged against a daily call budget kept in a TemporaryStore, and every failure becomes one
 * warning through a LogSink. The shipped province and city files are checked against recorded
 * feature counts, position counts and hashes. A message handler installed for the whole run
 * collects every message, so that cleanup can show the key was never printed.
 */
#include "ArrangeTestSupport.h"
#include "FixedTimeZone.h"

#include "core/arrange/LocationNaming.h"
#include "core/arrange/RegionCollection.h"
#include "core/base/common.h"
#include "core/geo/Gcj02.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// The key contains '+' and '&' so the request test can show that both arrive intact through URL
// encoding. cleanupTestCase searches every collected message for it.
const QString kSecretKey = QStringLiteral("k3y+SECRET&0042");

// The source name "test.json" is what RegionDataError messages quote. A parse failure aborts the
// whole run through qFatal rather than failing one row.
RegionCollection collection(const QByteArray &json)
{
    auto parsed = RegionCollection::parse(json, QStringLiteral("test.json"));
    if (!parsed)
        qFatal("test GeoJSON does not parse");
    return std::move(*parsed);
}

// The feature carries no geometry type, so the rows rely on the coordinate nesting alone: three
// levels for a polygon, four for the multipolygon of the Islands row. The name is spliced in raw
// and must not contain a quote.
QByteArray feature(const char *name, const char *coordinates)
{
    return QByteArray(R"({"type":"Feature","properties":{"name":")") + name
        + R"("},"geometry":{"coordinates":)" + coordinates + "}}";
}

// Features keep the order given, which matters because the earlier of two overlapping features
// wins.
QByteArray features(const QList<QByteArray> &list)
{
    return R"({"type":"FeatureCollection","features":[)" + list.join(',') + "]}";
}

// Everything written through qDebug/qWarning while the test runs, to prove the key never
// reaches standard error.
QStringList g_messages;
QtMessageHandler g_previous_handler = nullptr;
// Each message is recorded and then passed on to the handler that was active before, so normal
// test output still appears.
void remember_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    if (g_previous_handler)
        g_previous_handler(type, context, message);
}

// address_json is inserted as raw JSON, so a row can pass a string, an empty string or an array.
// status and infocode are always sent as JSON strings.
QByteArray regeo_answer(
    const QByteArray &address_json, const QByteArray &status = "1", const QByteArray &infocode = "10000")
{
    return R"({"status":")" + status + R"(","info":"OK","infocode":")" + infocode
        + R"(","regeocode":{"formatted_address":)" + address_json + "}}";
}

// host_suffix lets a test add a trailing "/" to the host and still expect the request path
// /v3/geocode/regeo.
AddressService service(const LocalHttpServer &server, TemporaryStore &store, const QString &host_suffix = {})
{
    return AddressService { kSecretKey, server.host() + host_suffix, &store.store() };
}

// The reason Qt gives for a body that is not JSON, as the lookup reports it.
QString not_json(const QByteArray &body)
{
    // The expected warning is built from QJsonParseError's own text, so the rows do not depend on
    // Qt's wording of parse errors.
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return QStringLiteral("高德地址查询的应答不是 JSON: ") + error.errorString();
}

// The sink captures this, so a Logged must outlive every LocationNaming that was given its sink.
struct Logged {
    QList<QPair<QString, QString>> lines;
    LogSink sink()
    {
        return [this](const QString &level, const QString &message) { lines << qMakePair(level, message); };
    }
};

} // namespace

class TestLocationNaming : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void square_ring_data();
    void square_ring();
    void ring_rules_data();
    void ring_rules();
    void holes_and_overlaps_data();
    void holes_and_overlaps();
    void malformed_features_fail_the_lookup_that_reaches_them_data();
    void malformed_features_fail_the_lookup_that_reaches_them();
    void unreadable_files_leave_both_collections_empty_data();
    void unreadable_files_leave_both_collections_empty();
    void unknown_before_loading_and_for_zero_coordinates();

    void real_polygons_data();
    void real_polygons();
    void shipped_files_read_as_recorded_data();
    void shipped_files_read_as_recorded();
    void index_agrees_with_the_linear_scan();
    void index_agrees_on_generated_rings();

    void gcj02_reference_values_data();
    void gcj02_reference_values();
    void gcj02_round_trip();

    void address_answers_data();
    void address_answers();
    void address_request_carries_gcj02_and_the_key();
    void address_time_out_data();
    void address_time_out();
    void address_without_key_or_service();
    void address_budget_used_up();
    void address_from_the_worker_thread();
};

void TestLocationNaming::initTestCase()
{
    // The handler is installed before any test slot runs, so messages from every test are
    // collected. The previous handler is kept for chaining and for restoring.
    g_previous_handler = qInstallMessageHandler(remember_message);
}

void TestLocationNaming::cleanupTestCase()
{
    // The previous handler is restored first, then every message collected over the run is
    // checked: none may contain the key.
    qInstallMessageHandler(g_previous_handler);
    for (const QString &message : std::as_const(g_messages))
        QVERIFY2(!message.contains(kSecretKey), qPrintable(message));
}

void TestLocationNaming::square_ring_data()
{
    QTest::addColumn<QByteArray>("ring");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("inside");

    // The open and closed forms describe the same square. Repeating the first position at the end
    // must not change any answer.
    const QByteArray open = "[0,0],[10,0],[10,10],[0,10]";
    const QByteArray closed = open + ",[0,0]";
    for (const QByteArray &ring : { open, closed }) {
        const char *tag = ring == open ? "open" : "closed";
        QTest::addRow("%s centre", tag) << ring << 5.0 << 5.0 << true;
        QTest::addRow("%s right of it", tag) << ring << 15.0 << 5.0 << false;
        // Together these rows fix a half-open rule: points on the bottom and left edges are
        // outside, points on the top and right edges are inside. For two squares sharing an edge,
        // a point on that edge belongs to exactly one of them. For example, (10,5) is on the first
        // square's right edge and on the second square's left edge.
        QTest::addRow("%s on the bottom edge", tag) << ring << 5.0 << 0.0 << false;
        QTest::addRow("%s on the top edge", tag) << ring << 5.0 << 10.0 << true;
        QTest::addRow("%s on the right edge", tag) << ring << 10.0 << 5.0 << true;
        QTest::addRow("%s on the left edge", tag) << ring << 0.0 << 5.0 << false;
        QTest::addRow("%s left of it", tag) << ring << -5.0 << 5.0 << false;
        QTest::addRow("%s above it", tag) << ring << 5.0 << 10.5 << false;
        QTest::addRow("%s top right corner", tag) << ring << 10.0 << 10.0 << true;
        QTest::addRow("%s bottom right corner", tag) << ring << 10.0 << 0.0 << false;
    }
}

// ring_rules() calls this slot directly with its own data rows. The columns must therefore keep
// the same names and types in both tables.
void TestLocationNaming::square_ring()
{
    QFETCH(QByteArray, ring);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, inside);

    // The ring text is wrapped into a JSON array and flattened to interleaved x,y values.
    // point_in_ring takes a count of positions, hence xy.size() / 2.
    const QByteArray json = "[" + ring + "]";
    const QJsonArray positions = QJsonDocument::fromJson(json).array();
    std::vector<double> xy;
    for (const QJsonValue &p : positions) {
        xy.push_back(p.toArray().at(0).toDouble());
        xy.push_back(p.toArray().at(1).toDouble());
    }
    QCOMPARE(point_in_ring(x, y, xy.data(), xy.size() / 2), inside);

    // The same answer through a loaded collection, with and without bounding boxes.
    const RegionCollection regions = collection(features({ feature("Square", "[[" + ring + "]]") }));
    const std::optional<QString> expected
        = inside ? std::optional<QString>(QStringLiteral("Square")) : std::nullopt;
    QCOMPARE(regions.find(x, y), expected);
    QCOMPARE(regions.find_linear(x, y), expected);
}

void TestLocationNaming::ring_rules_data()
{
    QTest::addColumn<QByteArray>("ring");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("inside");

    // Triangle with a sloping right edge from (10,0) to (0,10).
    const QByteArray triangle = "[0,0],[10,0],[0,10]";
    QTest::newRow("inside the triangle") << triangle << 2.0 << 2.0 << true;
    QTest::newRow("on the sloping edge") << triangle << 5.0 << 5.0 << true;
    // 5.000001 + 5 is just over 10, so the point lies a hair beyond the edge x + y = 10.
    QTest::newRow("just past the sloping edge") << triangle << 5.000001 << 5.0 << false;
    // Two positions enclose no area, so even a point on the segment between them is outside.
    QTest::newRow("two positions hold nothing") << QByteArray("[0,0],[10,10]") << 5.0 << 5.0 << false;
    // A vertex level with the point counts for one of its two edges only.
    const QByteArray diamond = "[5,0],[10,5],[5,10],[0,5]";
    // The point (5,5) lies level with the vertices (0,5) and (10,5). If a level vertex counted for
    // both of its edges, the crossing count would change and these rows would flip.
    QTest::newRow("level with the side vertices") << diamond << 5.0 << 5.0 << true;
    QTest::newRow("left of the diamond, level with a vertex") << diamond << -1.0 << 5.0 << false;
    // Unlike points on the square's top edge, a point exactly on the diamond's top vertex counts
    // as outside.
    QTest::newRow("level with the top vertex") << diamond << 5.0 << 10.0 << false;
}

void TestLocationNaming::ring_rules()
{
    square_ring();
}

void TestLocationNaming::holes_and_overlaps_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<QString>("expected");

    // The second ring cuts a 4-to-6 hole out of the square. The rows expect a point in the hole to
    // be named Ring anyway, so inner rings are not subtracted.
    const QByteArray with_hole = feature("Ring", "[[[0,0],[10,0],[10,10],[0,10]],[[4,4],[6,4],[6,6],[4,6]]]");
    QTest::newRow("inside a hole still counts") << features({ with_hole }) << 5.0 << 5.0 << "Ring";
    QTest::newRow("beside the hole") << features({ with_hole }) << 2.0 << 2.0 << "Ring";

    const QByteArray first = feature("First", "[[[0,0],[10,0],[10,10],[0,10]]]");
    const QByteArray second = feature("Second", "[[[5,5],[15,5],[15,15],[5,15]]]");
    // Swapping the order of the two features changes which name the overlap (7,7) returns.
    QTest::newRow("overlap: earlier feature wins") << features({ first, second }) << 7.0 << 7.0 << "First";
    QTest::newRow("overlap, other order") << features({ second, first }) << 7.0 << 7.0 << "Second";
    QTest::newRow("only the second") << features({ first, second }) << 12.0 << 12.0 << "Second";
    QTest::newRow("neither") << features({ first, second }) << 20.0 << 20.0 << "";

    const QByteArray multi
        = feature("Islands", "[[[[0,0],[1,0],[1,1],[0,1]]],[[[20,20],[21,20],[21,21],[20,21]]]]");
    QTest::newRow("multipolygon first part") << features({ multi }) << 0.5 << 0.5 << "Islands";
    QTest::newRow("multipolygon second part") << features({ multi }) << 20.5 << 20.5 << "Islands";
    QTest::newRow("multipolygon gap") << features({ multi }) << 10.0 << 10.0 << "";
}

void TestLocationNaming::holes_and_overlaps()
{
    QFETCH(QByteArray, json);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(QString, expected);

    const RegionCollection regions = collection(json);
    // value_or maps a miss to an empty string, so it can be compared with the "" rows.
    QCOMPARE(regions.find(x, y).value_or(QString()), expected);
    QCOMPARE(regions.find_linear(x, y).value_or(QString()), expected);
}

void TestLocationNaming::malformed_features_fail_the_lookup_that_reaches_them_data()
{
    QTest::addColumn<QByteArray>("broken");

    // Each row is a feature the parser still accepts; collection() would abort the run otherwise.
    // The fault comes to light only when a lookup reaches that feature.
    QTest::newRow("no name") << QByteArray(
        R"({"properties":{},"geometry":{"coordinates":[[[0,0],[1,0],[1,1]]]}})");
    QTest::newRow("no properties") << QByteArray(R"({"geometry":{"coordinates":[[[0,0],[1,0],[1,1]]]}})");
    QTest::newRow("no coordinates") << QByteArray(R"({"properties":{"name":"X"},"geometry":{}})");
    QTest::newRow("no geometry") << QByteArray(R"({"properties":{"name":"X"}})");
    QTest::newRow("three numbers in a position") << feature("X", "[[[30,30,5],[31,30,5],[31,31,5]]]");
    QTest::newRow("text in a position") << feature("X", R"([[[30,30],["31",30],[31,31]]])");
}

void TestLocationNaming::malformed_features_fail_the_lookup_that_reaches_them()
{
    QFETCH(QByteArray, broken);

    const QByteArray good = feature("Good", "[[[0,0],[10,0],[10,10],[0,10]]]");
    const RegionCollection regions = collection(features({ good, broken }));
    // A point that the earlier feature holds is answered before the broken one is reached.
    QCOMPARE(regions.find(5, 5), std::optional<QString>(QStringLiteral("Good")));
    // (50,50) is outside Good, so both lookup paths go on to the broken feature and throw.
    QVERIFY_THROWS_EXCEPTION(RegionDataError, regions.find(50, 50));
    QVERIFY_THROWS_EXCEPTION(RegionDataError, regions.find_linear(50, 50));

    LocationNaming naming;
    // The first argument is the province collection (see the city-without-province case below), so
    // here the broken feature sits in the provinces. Since the point is (50,50), the argument
    // order does not matter for reaching it.
    naming.set_geographic_data(collection(features({ good, broken })), collection(features({ good })));
    QVERIFY_THROWS_EXCEPTION(RegionDataError, naming.get_city_and_province(50.0, 50.0));
    // The message must name the source file and the 1-based position of the failing feature, which
    // is the second one here.
    try {
        naming.get_city_and_province(50.0, 50.0);
    } catch (const RegionDataError &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("test.json 的第 2 个区域")),
            error.what());
    }
}

void TestLocationNaming::unreadable_files_leave_both_collections_empty_data()
{
    QTest::addColumn<QByteArray>("city");
    QTest::addColumn<QByteArray>("province");

    const QByteArray good = features({ feature("Good", "[[[0,0],[10,0],[10,10],[0,10]]]") });
    // The rows cover a truncated city file, a province file that is not JSON, a missing file of
    // either kind, and a valid document followed by a stray "]".
    QTest::newRow("city not JSON") << QByteArray("{\"features\":[") << good;
    QTest::newRow("province not JSON") << good << QByteArray("not json");
    QTest::newRow("city missing") << QByteArray() << good;
    QTest::newRow("province missing") << good << QByteArray();
    QTest::newRow("trailing garbage") << good + "]" << good;
}

void TestLocationNaming::unreadable_files_leave_both_collections_empty()
{
    QFETCH(QByteArray, city);
    QFETCH(QByteArray, province);

    QTemporaryDir dir;
    const auto write = [&dir](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // An empty byte array stands for a missing file: nothing is written, so the path does not
        // exist.
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
    };
    write("province.json", province);
    write("city.json", city);

    LocationNaming naming;
    naming.load_geographic_data(
        dir.filePath(QStringLiteral("province.json")), dir.filePath(QStringLiteral("city.json")));
    // The loaded flag is set even when a file fails. One bad file empties both collections rather
    // than leaving a half-loaded pair, so every lookup answers the unknown names.
    QVERIFY(naming.geographic_data_loaded());
    QVERIFY(naming.province_data().empty());
    QVERIFY(naming.city_data().empty());
    QCOMPARE(naming.get_city_and_province(5.0, 5.0),
        qMakePair(QStringLiteral("未知省份"), QStringLiteral("未知城市")));
}

void TestLocationNaming::unknown_before_loading_and_for_zero_coordinates()
{
    const std::pair<QString, QString> unknown { QStringLiteral("未知省份"), QStringLiteral("未知城市") };
    LocationNaming naming;
    // Before any data is set, every lookup answers the unknown-province and unknown-city names.
    QCOMPARE(naming.get_city_and_province(5.0, 5.0), unknown);

    // Everywhere is inside this square, also the axes and the origin.
    const QByteArray everywhere = features({ feature("All", "[[[-90,-90],[90,-90],[90,90],[-90,90]]]") });
    naming.set_geographic_data(collection(everywhere), collection(everywhere));
    QCOMPARE(
        naming.get_city_and_province(5.0, 5.0), std::make_pair(QStringLiteral("All"), QStringLiteral("All")));
    // A zero or missing latitude or longitude counts as no position and answers unknown, even
    // though the square covers the axes.
    QCOMPARE(naming.get_city_and_province(0.0, 5.0), unknown);
    QCOMPARE(naming.get_city_and_province(5.0, 0.0), unknown);
    QCOMPARE(naming.get_city_and_province(0.0, 0.0), unknown);
    QCOMPARE(naming.get_city_and_province(std::nullopt, 5.0), unknown);
    QCOMPARE(naming.get_city_and_province(5.0, std::nullopt), unknown);

    // A city may be found without its province.
    naming.set_geographic_data(RegionCollection(), collection(everywhere));
    QCOMPARE(naming.get_city_and_province(5.0, 5.0),
        std::make_pair(QStringLiteral("未知省份"), QStringLiteral("All")));
}

void TestLocationNaming::real_polygons_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("province");
    QTest::addColumn<QString>("city");

    // Rows give latitude then longitude, the argument order of get_city_and_province. The region
    // files hold longitude as x and latitude as y, as the ranges of the generated points below
    // show.
    QTest::newRow("Hangzhou") << 30.2741 << 120.1551 << "浙江省"
                              << "杭州市";
    QTest::newRow("Beijing") << 39.9042 << 116.4074 << "北京市"
                             << "北京市";
    QTest::newRow("Shanghai") << 31.2304 << 121.4737 << "上海市"
                              << "上海市";
    QTest::newRow("Shenzhen") << 22.5431 << 114.0579 << "广东省"
                              << "深圳市";
    QTest::newRow("Urumqi") << 43.8256 << 87.6168 << "新疆维吾尔自治区"
                            << "乌鲁木齐市";
    QTest::newRow("Lhasa") << 29.6525 << 91.1721 << "西藏自治区"
                           << "拉萨市";
    QTest::newRow("Shaoxing") << 30.114308 << 120.39815 << "浙江省"
                              << "绍兴市";
    QTest::newRow("Tokyo") << 35.6762 << 139.6503 << "未知省份"
                           << "未知城市";
}

void TestLocationNaming::real_polygons()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, province);
    QFETCH(QString, city);

    // The naming is static, so the shipped files are read only once for all rows. The feature
    // counts are therefore checked only on the first row.
    static LocationNaming naming;
    if (!naming.geographic_data_loaded()) {
        naming.load_geographic_data();
        QCOMPARE(naming.province_data().feature_count(), 34);
        QCOMPARE(naming.city_data().feature_count(), 367);
    }
    QCOMPARE(naming.get_city_and_province(latitude, longitude), std::make_pair(province, city));
}

void TestLocationNaming::shipped_files_read_as_recorded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("features");
    QTest::addColumn<qint64>("positions");
    QTest::addColumn<QByteArray>("names");
    QTest::addColumn<QByteArray>("coordinates");
    QTest::addColumn<QByteArray>("lookups");

    // Recorded from the reader these files were first read with: the names in file order,
    // every position's two numbers bit for bit, and the answers at 400 seeded points.
    QTest::newRow("provinces") << "Province_Reverse_Geocode.json" << 34 << qint64(16173)
                               << QByteArray("e7b049e8ff1bb8028114118b1abbc8f5b9590705")
                               << QByteArray("ee2fa28012e2af9881fa3d7366f51ffe17485440")
                               << QByteArray("0f7350163544ac4e358dee3c65e6bb5fdb0c4651");
    QTest::newRow("cities") << "City_Reverse_Geocode.json" << 367 << qint64(551404)
                            << QByteArray("da59ff9827f97674adb6e783e87eb5d486f862d8")
                            << QByteArray("0d0c6501084c27430c6dea3e5ad01b5c4b2894c5")
                            << QByteArray("e343de79a58298bc6c13d3054d80314e55575aeb");
}

void TestLocationNaming::shipped_files_read_as_recorded()
{
    QFETCH(QString, file);
    QFETCH(int, features);
    QFETCH(qint64, positions);
    QFETCH(QByteArray, names);
    QFETCH(QByteArray, coordinates);
    QFETCH(QByteArray, lookups);

    // load() returns an empty optional when the file cannot be read, which the QVERIFY catches
    // before any member is used.
    const auto regions = RegionCollection::load(get_resource_path(QStringLiteral("resources/json/") + file));
    QVERIFY(regions);
    QCOMPARE(regions->feature_count(), features);
    QCOMPARE(qint64(regions->position_count()), positions);

    QCryptographicHash name_hash(QCryptographicHash::Sha1);
    for (int i = 0; i < regions->feature_count(); ++i)
        name_hash.addData(regions->feature_name(i).toUtf8() + '\n');
    QCOMPARE(name_hash.result().toHex(), names);

    QCryptographicHash number_hash(QCryptographicHash::Sha1);
    for (const double value : regions->positions()) {
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        // Each double's bit pattern is hashed in little-endian order. The digest is then the same
        // on any host byte order, and a change in the last bit of any coordinate shows.
        bits = qToLittleEndian(bits);
        number_hash.addData(QByteArrayView(reinterpret_cast<const char *>(&bits), sizeof bits));
    }
    QCOMPARE(number_hash.result().toHex(), coordinates);

    // The fixed seed gives the same 400 points each run, with x from 73 to 135 and y from 18 to
    // 54.
    QRandomGenerator random(1414);
    QCryptographicHash answer_hash(QCryptographicHash::Sha1);
    int found = 0;
    for (int i = 0; i < 400; ++i) {
        const double x = 73.0 + random.generateDouble() * 62.0;
        const double y = 18.0 + random.generateDouble() * 36.0;
        const std::optional<QString> name = regions->find(x, y);
        found += name ? 1 : 0;
        answer_hash.addData(name.value_or(QStringLiteral("-")).toUtf8() + '\n');
    }
    // At least 100 hits make sure the digest pins down actual region names, not mostly misses
    // hashed as "-".
    QVERIFY(found > 100);
    QCOMPARE(answer_hash.result().toHex(), lookups);
}

void TestLocationNaming::index_agrees_with_the_linear_scan()
{
    LocationNaming naming;
    naming.load_geographic_data();
    QVERIFY(!naming.city_data().empty());

    QRandomGenerator random(20250501);
    const std::vector<double> &xy = naming.city_data().positions();
    int found = 0;
    for (int i = 0; i < 2000; ++i) {
        double x = 73.0 + random.generateDouble() * 62.0;
        double y = 18.0 + random.generateDouble() * 36.0;
        // Every other point sits exactly level with, beside or on a position of the city
        // file, where the box edges and the ray test's half-open rule meet.
        const std::size_t k = random.bounded(quint32(xy.size() / 2));
        switch (i % 4) {
        case 1:
            y = xy[2 * k + 1];
            break;
        case 2:
            x = xy[2 * k];
            break;
        case 3:
            x = xy[2 * k];
            y = xy[2 * k + 1];
            break;
        default:
            break;
        }
        for (const RegionCollection *regions : { &naming.province_data(), &naming.city_data() }) {
            const auto fast = regions->find(x, y);
            // The indexed and linear results must match exactly, misses included, for the
            // provinces and the cities.
            QCOMPARE(fast, regions->find_linear(x, y));
            found += fast ? 1 : 0;
        }
    }
    QVERIFY(found > 500); // much of the box is China
}

void TestLocationNaming::index_agrees_on_generated_rings()
{
    // Long self-crossing rings on a coarse grid, probed on a finer grid: most probes lie level
    // with vertices, on edges or on horizontal runs, where an index could go wrong.
    QRandomGenerator random(42);
    // Each of the 20 rounds builds three features with two rings each, every ring holding 40 to
    // 339 positions.
    for (int round = 0; round < 20; ++round) {
        QList<QByteArray> list;
        for (int f = 0; f < 3; ++f) {
            QByteArrayList rings;
            for (int r = 0; r < 2; ++r) {
                QByteArrayList positions;
                const int count = 40 + int(random.bounded(300));
                for (int k = 0; k < count; ++k) {
                    // Coordinates are multiples of 0.5 between 0 and 20. Every seventh position
                    // after the first is forced to y = 3, which makes horizontal runs that many
                    // probes lie level with.
                    const double x = random.bounded(41) * 0.5;
                    const double y = (k % 7 == 0 && k > 0) ? 3.0 : random.bounded(41) * 0.5;
                    positions << "[" + QByteArray::number(x) + "," + QByteArray::number(y) + "]";
                }
                rings << "[" + positions.join(',') + "]";
            }
            list << feature(QByteArray("F" + QByteArray::number(f)).constData(), "[" + rings.join(',') + "]");
        }
        const RegionCollection regions = collection(features(list));
        for (int i = 0; i < 400; ++i) {
            // Probes lie on a quarter grid from -0.5 to 20.5, reaching just outside the rings.
            // Every half-grid value is also a probe value, so many probes share a vertex's row or
            // column.
            const double x = random.bounded(85) * 0.25 - 0.5;
            const double y = random.bounded(85) * 0.25 - 0.5;
            QCOMPARE(regions.find(x, y), regions.find_linear(x, y));
        }
    }
}

void TestLocationNaming::gcj02_reference_values_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<double>("gcj_latitude");
    QTest::addColumn<double>("gcj_longitude");
    // The tolerance of 0.0 on the rows outside China requires them to come back unchanged bit for
    // bit.
    QTest::addColumn<double>("tolerance");

    // The first row is the published example of the common open-source transform.
    QTest::newRow("Tiananmen") << 39.915 << 116.404 << 39.91640428150164 << 116.41024449916938 << 1e-9;
    QTest::newRow("Beijing") << 39.9042 << 116.4074 << 39.905603 << 116.413642 << 1e-6;
    QTest::newRow("Hangzhou") << 30.2741 << 120.1551 << 30.271771 << 120.159794 << 1e-6;
    QTest::newRow("Shenzhen") << 22.5431 << 114.0579 << 22.540383 << 114.063014 << 1e-6;
    QTest::newRow("Tokyo unchanged") << 35.6762 << 139.6503 << 35.6762 << 139.6503 << 0.0;
    QTest::newRow("Paris unchanged") << 48.8566 << 2.3522 << 48.8566 << 2.3522 << 0.0;
    QTest::newRow("Sydney unchanged") << -33.8688 << 151.2093 << -33.8688 << 151.2093 << 0.0;
    QTest::newRow("origin unchanged") << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
}

void TestLocationNaming::gcj02_reference_values()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(double, gcj_latitude);
    QFETCH(double, gcj_longitude);
    QFETCH(double, tolerance);

    const GeoPosition gcj = Gcj02::from_wgs84(latitude, longitude);
    // On failure the message prints the computed value to 12 decimals.
    QVERIFY2(std::fabs(gcj.latitude - gcj_latitude) <= tolerance,
        qPrintable(QString::number(gcj.latitude, 'f', 12)));
    QVERIFY2(std::fabs(gcj.longitude - gcj_longitude) <= tolerance,
        qPrintable(QString::number(gcj.longitude, 'f', 12)));
}

void TestLocationNaming::gcj02_round_trip()
{
    QRandomGenerator random(7);
    for (int i = 0; i < 500; ++i) {
        const double latitude = 18.0 + random.generateDouble() * 35.0;
        const double longitude = 74.0 + random.generateDouble() * 60.0;
        const GeoPosition gcj = Gcj02::from_wgs84(latitude, longitude);
        // Every sampled point inside China must move by more than 1e-5 degrees on at least one
        // axis, so the round trip below cannot pass by leaving points where they are.
        QVERIFY(std::fabs(gcj.latitude - latitude) > 1e-5 || std::fabs(gcj.longitude - longitude) > 1e-5);
        const GeoPosition back = Gcj02::to_wgs84(gcj.latitude, gcj.longitude);
        // to_wgs84 must undo the shift to within 1e-8 degrees on both axes.
        QVERIFY(std::fabs(back.latitude - latitude) < 1e-8);
        QVERIFY(std::fabs(back.longitude - longitude) < 1e-8);
    }
}

void TestLocationNaming::address_answers_data()
{
    // The columns are: the response body, the HTTP status, the expected get_address result, the
    // expected daily call count afterwards, and the warnings expected in order.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<qint64>("charged");
    QTest::addColumn<QStringList>("warnings");

    const QString unknown = QStringLiteral("未知位置");
    const QString used_up
        = QStringLiteral("抱歉，本月高德 API 调用额度已被其他用户耗尽。这是我在 2025 年大三时写的练习程序，"
                         "无力承担高昂费用，感谢理解。");
    const QString no_address = QStringLiteral("高德地址查询的应答中没有地址");
    const QString http_500 = QStringLiteral("高德地址查询失败: HTTP 500");
    // Only an answer that yields an address is charged a call. Every failure leaves the daily
    // count at 0, including the quota refusals.
    QTest::newRow("address") << regeo_answer(R"("浙江省杭州市西湖区北山街道")") << 200
                             << "浙江省杭州市西湖区北山街道" << qint64(1) << QStringList();
    QTest::newRow("empty address") << regeo_answer(R"("")") << 200 << unknown << qint64(0)
                                   << QStringList { no_address };
    QTest::newRow("empty array") << regeo_answer("[]") << 200 << unknown << qint64(0)
                                 << QStringList { no_address };
    // Infocode 10044 gets the used-up warning whether status is "0" or "1", so that infocode is
    // acted on regardless of status.
    QTest::newRow("quota used up") << regeo_answer(R"("somewhere")", "0", "10044") << 200 << unknown
                                   << qint64(0) << QStringList { used_up };
    QTest::newRow("quota used up, status 1") << regeo_answer(R"("somewhere")", "1", "10044") << 200 << unknown
                                             << qint64(0) << QStringList { used_up };
    // Other refusals name both the status and the infocode in the warning.
    QTest::newRow("invalid key") << regeo_answer(R"("somewhere")", "0", "10001") << 200 << unknown
                                 << qint64(0)
                                 << QStringList { QStringLiteral(
                                        "高德地址查询被拒绝: status 0, infocode 10001") };
    // A server that echoes the key in its refusal cannot carry it into the log line.
    QTest::newRow("key echoed back") << regeo_answer(R"("somewhere")", "0", kSecretKey.toUtf8()) << 200
                                     << unknown << qint64(0)
                                     << QStringList { QStringLiteral(
                                            "高德地址查询被拒绝: status 0, infocode ***") };
    QTest::newRow("no regeocode") << QByteArray(R"({"status":"1","infocode":"10000"})") << 200 << unknown
                                  << qint64(0) << QStringList { no_address };
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << 200 << unknown << qint64(0)
                              << QStringList { not_json("<html>busy</html>") };
    QTest::newRow("malformed JSON") << QByteArray(R"({"status":"1","regeocode":{)") << 200 << unknown
                                    << qint64(0)
                                    << QStringList { not_json(R"({"status":"1","regeocode":{)") };
    QTest::newRow("JSON array") << QByteArray("[1,2]") << 200 << unknown << qint64(0)
                                << QStringList { QStringLiteral("高德地址查询的应答不是 JSON 对象") };
    // A 500 whose body holds no address warns with the HTTP status rather than with the body's own
    // fault, even when the body is valid JSON.
    QTest::newRow("server error") << QByteArray("oops") << 500 << unknown << qint64(0)
                                  << QStringList { http_500 };
    QTest::newRow("server error, JSON without an address")
        << regeo_answer(R"("")") << 500 << unknown << qint64(0) << QStringList { http_500 };
    // The body of an error status is read as it always was.
    QTest::newRow("server error with an address")
        << regeo_answer(R"("某地")") << 500 << "某地" << qint64(1) << QStringList();
}

void TestLocationNaming::address_answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, expected);
    QFETCH(qint64, charged);
    QFETCH(QStringList, warnings);

    // Each row gets a fresh server, store and log. answer() fixes the body and status the server
    // replies with.
    LocalHttpServer server;
    QVERIFY(server.listening());
    server.answer(body, status);
    TemporaryStore store;
    Logged logged;
    LocationNaming naming(logged.sink(), service(server, store));
    QCOMPARE(naming.get_address(30.2741, 120.1551), expected);
    // Exactly one request shows that a failed lookup is not retried.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, charged);

    QStringList lines;
    for (const auto &line : std::as_const(logged.lines)) {
        // Every line logged by the lookup must be at WARNING level.
        QCOMPARE(line.first, QStringLiteral("WARNING"));
        lines << line.second;
    }
    QCOMPARE(lines, warnings);
}

void TestLocationNaming::address_request_carries_gcj02_and_the_key()
{
    LocalHttpServer server;
    server.answer(regeo_answer(R"("北京市东城区东华门街道")"));
    TemporaryStore store;
    Logged logged;
    LocationNaming naming(logged.sink(), service(server, store, QStringLiteral("/")));
    QCOMPARE(naming.get_address(39.9042, 116.4074), QStringLiteral("北京市东城区东华门街道"));

    const QUrl url = server.last_url();
    QCOMPARE(url.path(), QStringLiteral("/v3/geocode/regeo"));
    const QUrlQuery query(url);
    // FullyDecoded turns the percent-encoding back, so the key is compared as sent, with its '+'
    // and '&'.
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // The request carries exactly three items, in the order key, location, extensions.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).first, QStringLiteral("key"));
    QCOMPARE(items.at(0).second, kSecretKey); // '+' and '&' arrive intact
    QCOMPARE(items.at(1).first, QStringLiteral("location"));
    // The expected location comes from the same transform, so these checks cover the
    // longitude-first order and the exact round-trip formatting. The absolute check against a
    // reference value follows separately.
    const GeoPosition gcj = Gcj02::from_wgs84(39.9042, 116.4074);
    const QStringList location = items.at(1).second.split(QLatin1Char(','));
    QCOMPARE(location.size(), 2);
    QCOMPARE(location.at(0).toDouble(), gcj.longitude); // longitude first, round-trips exactly
    QCOMPARE(location.at(1).toDouble(), gcj.latitude);
    QCOMPARE(location.at(0), QString::number(gcj.longitude, 'g', QLocale::FloatingPointShortest));
    QVERIFY(std::fabs(gcj.latitude - 39.905603) < 1e-6);
    QCOMPARE(items.at(2), qMakePair(QStringLiteral("extensions"), QStringLiteral("base")));
    // A successful lookup logs nothing.
    QVERIFY(logged.lines.isEmpty());
}

void TestLocationNaming::address_time_out_data()
{
    QTest::addColumn<bool>("trickle");
    QTest::newRow("a server that never answers") << false;
    // Headers and then one byte after another: a time-out renewed by every chunk would
    // never end; the deadline bounds the whole request.
    QTest::newRow("a server that trickles forever") << true;
}

void TestLocationNaming::address_time_out()
{
    QFETCH(bool, trickle);

    LocalHttpServer server;
    // trickle() sends headers and then one byte after another; hang() accepts the request and
    // never answers.
    if (trickle)
        server.trickle();
    else
        server.hang();
    TemporaryStore store;
    Logged logged;
    LocationNaming naming(logged.sink(), service(server, store));
    // A 300 ms time-out keeps the test short, and the warning text carries that number.
    naming.set_address_timeout(300);
    QCOMPARE(naming.get_address(30.2741, 120.1551), QStringLiteral("未知位置"));
    // Never a second try. On a loaded machine the deadline may pass before the request even
    // reaches the server, so none is as good as one here.
    QVERIFY(server.requests().size() <= 1);
    // A timed-out request is never charged a call.
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, qint64(0));
    QCOMPARE(logged.lines.size(), 1);
    QCOMPARE(logged.lines.at(0),
        qMakePair(QStringLiteral("WARNING"), QStringLiteral("高德地址查询超时（300 毫秒）")));

    QString reason;
    // lookup_address returns the reason through its out pointer instead of logging it. get_address
    // logs that same reason as its warning.
    QCOMPARE(naming.lookup_address(30.2741, 120.1551, &reason), std::nullopt);
    QCOMPARE(reason, QStringLiteral("高德地址查询超时（300 毫秒）"));
    QCOMPARE(logged.lines.size(), 1); // the lookup itself logs nothing
}

void TestLocationNaming::address_without_key_or_service()
{
    LocalHttpServer server;
    server.answer(regeo_answer(R"("somewhere")"));
    TemporaryStore store;

    // No service, or one without a key: nothing is asked and nothing is logged.
    Logged logged;
    LocationNaming without_service(logged.sink());
    QCOMPARE(without_service.get_address(30.2741, 120.1551), QStringLiteral("未知位置"));
    // An empty key counts the same as no service at all: nothing is sent and, unlike the failures
    // below, nothing is logged.
    LocationNaming without_key(logged.sink(), AddressService { QString(), server.host(), &store.store() });
    QCOMPARE(without_key.get_address(30.2741, 120.1551), QStringLiteral("未知位置"));
    QString reason;
    QCOMPARE(without_key.lookup_address(30.2741, 120.1551, &reason), std::nullopt);
    // no_key_reason() is the reason lookup_address gives when the key is empty.
    QCOMPARE(reason, LocationNaming::no_key_reason());
    QCOMPARE(server.requests().size(), 0);
    QVERIFY(logged.lines.isEmpty());

    quint16 closed_port = 0;
    {
        // Listening on port 0 gets a free port from the system. The probe closes when the block
        // ends, so connections to that port are then refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closed_port = probe.serverPort();
    }
    struct Case {
        double latitude;
        QString host;
        ConfigManager *store;
        QString reason;
    };
    // Each case ends in one warning carrying its reason. The cases are: a NaN latitude, a refused
    // connection, a host that is not an http address, and a key with no store to charge.
    const QList<Case> cases {
        { std::nan(""), server.host(), &store.store(), QStringLiteral("高德地址查询的坐标不是有限的数字") },
        // Nobody listening on the host's port.
        { 30.2741, QStringLiteral("http://127.0.0.1:%1").arg(closed_port), &store.store(),
            QStringLiteral("高德地址查询失败: ConnectionRefusedError") },
        // A host that is not a web address.
        { 30.2741, QStringLiteral("file:///etc"), &store.store(),
            QStringLiteral("高德地址服务的主机不是网址: file:///etc") },
        // A key but no store to charge the budget to.
        { 30.2741, server.host(), nullptr, QStringLiteral("高德地址查询没有记录调用次数的配置") },
    };
    for (const Case &c : cases) {
        logged.lines.clear();
        // Each case uses a fresh naming, and the log is cleared first so only its own single
        // warning is compared.
        LocationNaming naming(logged.sink(), AddressService { kSecretKey, c.host, c.store });
        QCOMPARE(naming.get_address(c.latitude, 120.1551), QStringLiteral("未知位置"));
        QCOMPARE(logged.lines,
            (QList<QPair<QString, QString>> { qMakePair(QStringLiteral("WARNING"), c.reason) }));
    }
    // The local server never sees a request: three cases stop before sending, and the refused one
    // aims at another port.
    QCOMPARE(server.requests().size(), 0);
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, qint64(0));
}

void TestLocationNaming::address_budget_used_up()
{
    LocalHttpServer server;
    server.answer(regeo_answer(R"("浙江省杭州市西湖区北山街道")"));
    // The store allows one call a day and none has been made yet.
    TemporaryStore store(
        R"({"folders":[],"api_limits":{"gaode":{"daily_calls":0,"last_reset_date":"2025-05-01",)"
        R"("max_daily_calls":1}},"settings":{}})");
    Logged logged;
    LocationNaming naming(logged.sink(), service(server, store));
    QCOMPARE(naming.get_address(30.2741, 120.1551), QStringLiteral("浙江省杭州市西湖区北山街道"));
    // The second lookup is refused by the budget before any request: the server still counts one
    // request.
    QCOMPARE(naming.get_address(30.2741, 120.1551), QStringLiteral("未知位置"));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(logged.lines.size(), 1);
    QCOMPARE(logged.lines.at(0),
        qMakePair(QStringLiteral("WARNING"), QStringLiteral("高德 API 调用次数已达上限。")));
    // The refused call is not charged, so the count stays at the limit of one.
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, qint64(1));
}

void TestLocationNaming::address_from_the_worker_thread()
{
    LocalHttpServer server;
    server.answer(regeo_answer(R"("上海市黄浦区南京东路街道")"));
    TemporaryStore store;
    // The empty sink means this naming logs nowhere; only the answer and the charge are checked.
    LocationNaming naming({}, service(server, store));
    QString answer;
    std::atomic<bool> done { false };
    // The lookup runs on a worker thread, while the main thread stays free for the server's event
    // loop.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        answer = naming.get_address(31.2304, 121.4737);
        done = true;
    }));
    worker->start();
    // Polling with QTRY keeps the main event loop running. Calling wait() straight away would
    // block it and stop the server from answering.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000); // the server answers from this thread's loop
    worker->wait();
    // answer is read only after wait() has returned, since the worker writes it without a lock.
    QCOMPARE(answer, QStringLiteral("上海市黄浦区南京东路街道"));
    QCOMPARE(store.store().get_gaode_api_stats().daily_calls, qint64(1));
}

QTEST_GUILESS_MAIN(TestLocationNaming)
#include "tst_location_naming.moc"
