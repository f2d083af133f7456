// The configuration store: file layout byte for byte, loading and merging, damaged files,
// atomic and failing saves, folders, settings, the location cache and the AMap budget, and
// two threads sharing one store.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "FixedTimeZone.h"
#include "core/base/OrderedJson.h"
#include "core/base/config_manager.h"
#include "tst_config_manager.h"

using json = nlohmann::ordered_json;

namespace {

// The store writes the platform's line breaks; expected texts are written with "\n".
QByteArray platform_text(QByteArray text)
{
#ifdef Q_OS_WIN
    // Converts each LF to CRLF on Windows only, so one expected text serves every platform.
    text.replace("\n", "\r\n");
#endif
    return text;
}

// Empty when the file cannot be opened. Tests use this to see that a file was never written.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Creates missing parent folders, so the config and cache files under _internal can be seeded
// before any store exists.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here records the error and returns from this helper only; the calling test carries
    // on to its own checks.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A settable "now" shared between the test and the store.
struct FakeClock {
    // Held through a shared pointer so that every clock() lambda shares this QDateTime. Assigning
    // *now after the store is built changes the time the store sees. Starts at noon local time.
    std::shared_ptr<QDateTime> now
        = std::make_shared<QDateTime>(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::LocalTime));

    ConfigManager::Clock clock() const
    {
        // Copies the pointer, not the time, so the store sees later changes, and the value stays
        // alive for as long as the store holds the lambda.
        auto shared = now;
        return [shared] { return *shared; };
    }
};

#ifdef Q_OS_UNIX
// Redirects file descriptor 2 into a temporary file for the lifetime of the object.
class StderrCapture {
public:
    StderrCapture()
    {
        // Opening the temporary file creates it and gives a descriptor to point stderr at.
        m_file.open();
        // Flushes what was buffered before the swap, so earlier output does not land in the
        // capture.
        std::fflush(stderr);
        // Keeps a duplicate of the real stderr for restore(), then points descriptor 2 at the
        // file.
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StderrCapture() { restore(); }

    QString text()
    {
        // Restores stderr first, which flushes buffered output into the file, then reads the whole
        // file from its start.
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    void restore()
    {
        // m_saved is -1 after the first restore, so the destructor and later text() calls change
        // nothing more.
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};
#endif

// Keys of the cache file in stored order, read with the order-keeping parser. Unparsable text
// gives a single marker entry, so any comparison fails visibly.
QStringList cache_keys(const QString &cache_path)
{
    json parsed;
    std::string error;
    const QByteArray bytes = read_file(cache_path);
    if (!OrderedJson::parse(std::string_view(bytes.constData(), size_t(bytes.size())), parsed, error))
        return { QStringLiteral("<unparsable>") };
    QStringList keys;
    for (const auto &member : parsed.items())
        keys.append(QString::fromStdString(member.key()));
    return keys;
}

// Flattens folders to their path plus + or - for include_sub, joined by |, for example "/a+|/b-".
// One string comparison then checks paths, flags and order.
QString folder_paths(const QList<FolderEntry> &entries)
{
    QStringList paths;
    for (const FolderEntry &entry : entries)
        paths.append(entry.path + (entry.include_sub ? QStringLiteral("+") : QStringLiteral("-")));
    return paths.join(QLatin1Char('|'));
}

} // namespace

// Runs before each test: a new empty temporary folder, with both files placed under an _internal
// subfolder that does not exist yet.
void TestConfigManager::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_config = m_dir->filePath(QStringLiteral("_internal/moxafen_config.json"));
    m_cache = m_dir->filePath(QStringLiteral("_internal/cache_location.json"));
}

void TestConfigManager::writer_matches_nlohmann_layout()
{
    // Covers key order, empty containers, non-ASCII text, the largest unsigned 64-bit value,
    // floats and nulls, at several levels of nesting.
    json doc = json::parse(R"({
        "z": [], "a": {}, "中文键": "北京市东城区 ✓ 😀",
        "nested": {"list": [1, -2, 18446744073709551615, 1.0, 0.1, -1e300, true, false, null, [], {}],
                   "deep": {"x": {"y": [{"k": "v"}, []]}}}
    })");
    // Quotes, backslashes and control characters exercise every escape form the writer may
    // produce.
    doc["escapes"]
        = "quote \" backslash \\ slash / tab \t nl \n cr \r bs \b ff \f bell \x07 unit \x1f del \x7f";
    // The writer must match nlohmann's dump with a 2-space indent and non-ASCII text left
    // unescaped.
    QCOMPARE(OrderedJson::to_text(doc), doc.dump(2, ' ', false));
    // Empty containers are written compactly, with no line break inside.
    QCOMPARE(OrderedJson::to_text(json::array()), std::string("[]"));
    QCOMPARE(OrderedJson::to_text(json::object()), std::string("{}"));

    // A string that is not UTF-8 never makes a save throw; its bad bytes become U+FFFD.
    json bad { { "bad", std::string("ok \xff\xfe end \xe4\xb8") },
        { "surrogate", std::string("\xed\xa0\x80") } };
    QCOMPARE(OrderedJson::to_text(bad), bad.dump(2, ' ', false, json::error_handler_t::replace));

    // The second argument chooses the line break; the text has no break after the closing brace.
    const std::string crlf = OrderedJson::to_text(json { { "a", json::array({ 1 }) } }, "\r\n");
    QCOMPARE(crlf, std::string("{\r\n  \"a\": [\r\n    1\r\n  ]\r\n}"));
}

void TestConfigManager::parser_keeps_order_and_repeated_keys_data()
{
    QTest::addColumn<QByteArray>("text");
    // Repeated keys at top level: the result must match the reference parser in order and in which
    // value survives.
    QTest::newRow("small object") << QByteArray(R"({"b": 1, "a": 2, "b": 3, "c": {"y": 1, "x": 2}})");
    QByteArray many = "{";
    // Twenty keys from k20 down to k1, followed by k3 and k20 again, with a nested k20 inside the
    // last value.
    for (int i = 20; i > 0; --i)
        many += "\"k" + QByteArray::number(i) + "\": " + QByteArray::number(i) + ",";
    many += R"("k3": "again", "k20": [1, {"k20": 0}]})";
    QTest::newRow("object past the linear search") << many;
    QTest::newRow("array at the top") << QByteArray(R"([{"b": 1}, "x", 2.5, [], {}])");
    // Both parsers must accept a leading UTF-8 byte order mark.
    QTest::newRow("with a byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\": 1}");
}

void TestConfigManager::parser_keeps_order_and_repeated_keys()
{
    QFETCH(QByteArray, text);
    json ours;
    std::string error;
    QVERIFY(OrderedJson::parse(std::string_view(text.constData(), size_t(text.size())), ours, error));
    // nlohmann's own ordered parse is the reference. Comparing compact dumps checks keys, order
    // and values in one step.
    const json reference = json::parse(text.constData(), text.constData() + text.size());
    QCOMPARE(ours.dump(), reference.dump());
}

void TestConfigManager::parser_reports_errors()
{
    // Empty text, an unclosed object, a missing value, a trailing comma, an invalid UTF-8 byte
    // inside a string, and text after a complete value: each must fail with a message.
    for (const char *text : { "", "{", "{\"a\": }", "[1,]", "{\"a\": \"\xff\"}", "{} x" }) {
        json out;
        std::string error;
        QVERIFY2(!OrderedJson::parse(text, out, error), text);
        QVERIFY(!error.empty());
    }
}

void TestConfigManager::missing_files_give_defaults_and_nothing_is_written()
{
    FakeClock clock;
    *clock.now = QDateTime::fromSecsSinceEpoch(1700000000);
    // Neither file exists. The store must come up with defaults and create nothing until a change
    // is saved; 1700000000 seconds comes back below as the cached entry's timestamp.
    ConfigManager store(m_config, m_cache, clock.clock());
    QVERIFY(store.get_folders().isEmpty());
    QVERIFY(store.get_valid_folders().isEmpty());
    const GaodeStats stats = store.get_gaode_api_stats();
    QCOMPARE(stats.daily_calls, qint64(0));
    QCOMPARE(stats.last_reset_date, QString());
    // The daily budget defaults to 500 calls.
    QCOMPARE(stats.max_daily_calls, qint64(500));
    // A missing setting gives an invalid QVariant unless a default is passed.
    QVERIFY(!store.get_setting(QStringLiteral("amap_key")).isValid());
    QCOMPARE(store.get_setting(QStringLiteral("amap_key"), QStringLiteral("dflt")).toString(),
        QStringLiteral("dflt"));
    QVERIFY(!store.get_cached_location(39.9042, 116.4074));
    QVERIFY(!store.get_cached_location_with_tolerance(39.9042, 116.4074, 1.0));
    QCOMPARE(store.cached_location_count(), 0);
    // Reading alone has not even created the _internal folder.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("_internal"))));

    // The first save writes folders, api_limits and settings in that order, with the new setting
    // inside settings.
    QVERIFY(store.update_setting(QStringLiteral("exif_star_rating"), 4));
    QCOMPARE(read_file(m_config), platform_text(R"({
  "folders": [],
  "api_limits": {
    "gaode": {
      "daily_calls": 0,
      "last_reset_date": "",
      "max_daily_calls": 500
    }
  },
  "settings": {
    "exif_star_rating": 4
  }
})"));
    // Saving the configuration leaves the cache file alone.
    QVERIFY(!QFileInfo::exists(m_cache));

    // The coordinates become a key with six decimals each, and the entry's timestamp is the fake
    // clock's seconds.
    QVERIFY(store.cache_location(39.9042, 116.4074, QStringLiteral("北京市东城区东华门街道")));
    QCOMPARE(read_file(m_cache), platform_text(R"({
  "39.904200,116.407400": {
    "address": "北京市东城区东华门街道",
    "timestamp": 1700000000
  }
})"));
}

void TestConfigManager::file_layout_is_kept_byte_for_byte()
{
    // The stored file has keys the store does not know, a folder without a path, and a gaode block
    // with an extra field. All of them must survive a save unchanged, in place and in order.
    write_file(m_config, platform_text(R"({
  "版本": "1.3",
  "folders": [
    {
      "path": "/照片/2024",
      "include_sub": true,
      "备注": "家庭"
    },
    {
      "include_sub": false,
      "note": "no path: kept but not listed"
    }
  ],
  "api_limits": {
    "gaode": {
      "daily_calls": 7,
      "last_reset_date": "2024-05-01",
      "max_daily_calls": 300,
      "说明": "手动调整"
    },
    "other": {}
  },
  "settings": {
    "exif_title": "旧标题",
    "list": [],
    "ratio": 1.5
  },
  "empty": {},
  "z_last": [
    1,
    "二"
  ]
})"));
    write_file(m_cache, platform_text(R"({
  "31.230400,121.473700": {
    "address": "上海市黄浦区",
    "timestamp": 1600000000,
    "source": "amap"
  },
  "39.904200,116.407400": {
    "address": "北京市东城区",
    "timestamp": 1600000001
  }
})"));
    FakeClock clock;
    *clock.now = QDateTime::fromSecsSinceEpoch(1700000000);
    ConfigManager store(m_config, m_cache, clock.clock());
    // The folder without a path is kept in the file but not listed.
    QCOMPARE(folder_paths(store.get_folders()), QStringLiteral("/照片/2024+"));

    QVERIFY(store.update_setting(QStringLiteral("exif_title"), QStringLiteral("新标题「引号」")));
    // A new folder goes to the end of the list with include_sub true.
    QVERIFY(store.add_folder(QStringLiteral("/视频")));
    // The trailing slash is ignored when matching the stored folder.
    QVERIFY(store.update_folder_include_sub(QStringLiteral("/照片/2024/"), false));
    *clock.now = QDateTime(QDate(2024, 5, 1), QTime(20, 0, 0), Qt::LocalTime);
    QVERIFY(store.record_gaode_api_call()); // the same local day: 7 -> 8
    // Only the changed values differ from the file as first written; the path-less folder keeps
    // its place between the other two.
    QCOMPARE(read_file(m_config), platform_text(R"({
  "版本": "1.3",
  "folders": [
    {
      "path": "/照片/2024",
      "include_sub": false,
      "备注": "家庭"
    },
    {
      "include_sub": false,
      "note": "no path: kept but not listed"
    },
    {
      "path": "/视频",
      "include_sub": true
    }
  ],
  "api_limits": {
    "gaode": {
      "daily_calls": 8,
      "last_reset_date": "2024-05-01",
      "max_daily_calls": 300,
      "说明": "手动调整"
    },
    "other": {}
  },
  "settings": {
    "exif_title": "新标题「引号」",
    "list": [],
    "ratio": 1.5
  },
  "empty": {},
  "z_last": [
    1,
    "二"
  ]
})"));

    *clock.now = QDateTime::fromSecsSinceEpoch(1700000000);
    // A new cache entry goes after the existing ones, whose extra source field is kept.
    QVERIFY(store.cache_location(22.5431, 114.0579, QStringLiteral("广东省深圳市福田区")));
    QCOMPARE(read_file(m_cache), platform_text(R"({
  "31.230400,121.473700": {
    "address": "上海市黄浦区",
    "timestamp": 1600000000,
    "source": "amap"
  },
  "39.904200,116.407400": {
    "address": "北京市东城区",
    "timestamp": 1600000001
  },
  "22.543100,114.057900": {
    "address": "广东省深圳市福田区",
    "timestamp": 1700000000
  }
})"));
}

void TestConfigManager::partial_file_is_merged_in_memory_data()
{
    // stored is written as given. after_change is the text expected once one setting has been
    // saved, converted to the platform's line breaks.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("after_change");

    // Missing settings and a gaode block without max_daily_calls: the limit is appended inside
    // gaode, and settings after the last top-level key.
    QTest::newRow("no settings, gaode without max") << QByteArray(R"({
  "folders": [],
  "api_limits": {
    "gaode": {
      "daily_calls": 3,
      "last_reset_date": "2024-05-01"
    }
  }
})") << QByteArray(R"({
  "folders": [],
  "api_limits": {
    "gaode": {
      "daily_calls": 3,
      "last_reset_date": "2024-05-01",
      "max_daily_calls": 500
    }
  },
  "settings": {
    "k": "v"
  }
})");
    // Sections in an unusual order keep that order. gaode is appended inside api_limits, and
    // folders at the end of the file.
    QTest::newRow("api_limits without gaode") << QByteArray(R"({
  "settings": {},
  "api_limits": {
    "baidu": 1
  }
})") << QByteArray(R"({
  "settings": {
    "k": "v"
  },
  "api_limits": {
    "baidu": 1,
    "gaode": {
      "daily_calls": 0,
      "last_reset_date": "",
      "max_daily_calls": 500
    }
  },
  "folders": []
})");
    // All three sections are added, in their default order.
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray(R"({
  "folders": [],
  "api_limits": {
    "gaode": {
      "daily_calls": 0,
      "last_reset_date": "",
      "max_daily_calls": 500
    }
  },
  "settings": {
    "k": "v"
  }
})");
}

void TestConfigManager::partial_file_is_merged_in_memory()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, after_change);
    write_file(m_config, stored);
    ConfigManager store(m_config, m_cache);
    // Loading a partial file does not rewrite it; the filled-in defaults live only in memory until
    // the next save.
    QCOMPARE(read_file(m_config), stored);
    // The default budget is in effect before any save.
    QCOMPARE(store.get_gaode_api_stats().max_daily_calls, qint64(500));
    QVERIFY(store.update_setting(QStringLiteral("k"), QStringLiteral("v")));
    QCOMPARE(read_file(m_config), platform_text(after_change));
}

void TestConfigManager::saves_leave_no_temporary_files()
{
    ConfigManager store(m_config, m_cache);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(store.add_folder(QStringLiteral("/p/%1").arg(i)));
        QVERIFY(store.cache_location(i, i, QStringLiteral("a")));
    }
    // After five saves of each file the folder holds exactly the two files, hidden entries
    // included, so nothing written along the way is left behind.
    const QStringList files = QDir(QFileInfo(m_config).absolutePath())
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(
        files, QStringList({ QStringLiteral("cache_location.json"), QStringLiteral("moxafen_config.json") }));
}

#ifdef Q_OS_UNIX
void TestConfigManager::damaged_file_is_kept_aside_data()
{
    // cache selects which of the two files is damaged; the other one is missing.
    QTest::addColumn<bool>("cache");
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("config: not JSON") << false << QByteArray("{\"folders\": [{\"path\": \"/a\"");
    QTest::newRow("config: empty") << false << QByteArray();
    // Valid JSON of the wrong shape counts as damage just as much as unparsable text.
    QTest::newRow("config: array") << false << QByteArray(R"([{"path": "/a"}])");
    QTest::newRow("config: folders not an array") << false << QByteArray(R"({"folders": {"path": "/a"}})");
    QTest::newRow("config: settings not an object") << false << QByteArray(R"({"settings": "x"})");
    QTest::newRow("config: api_limits not an object") << false << QByteArray(R"({"api_limits": []})");
    QTest::newRow("config: gaode not an object") << false << QByteArray(R"({"api_limits": {"gaode": 5}})");
    // An invalid UTF-8 byte inside a string also makes the file damaged.
    QTest::newRow("config: bad UTF-8") << false << QByteArray("{\"folders\": [], \"x\": \"\xff\"}");
    QTest::newRow("cache: not JSON") << true << QByteArray("{\"1.000000,2.000000\": ");
    QTest::newRow("cache: array") << true << QByteArray(R"([1, 2])");
    QTest::newRow("cache: string") << true << QByteArray(R"("x")");
}

void TestConfigManager::damaged_file_is_kept_aside()
{
    QFETCH(bool, cache);
    QFETCH(QByteArray, damaged);
    const QString path = cache ? m_cache : m_config;
    // The .broken file holds a damaged file's content. It exists beforehand here so the test can
    // see whether and when it gets replaced.
    const QString aside = path + QStringLiteral(".broken");
    write_file(path, damaged);
    write_file(aside, "an older copy");

    // Construction runs inside the capture so its warning can be checked.
    StderrCapture capture;
    ConfigManager store(m_config, m_cache);
    const QString warnings = capture.text();
    const QString expected
        = cache ? QStringLiteral("加载位置缓存文件时出错了: ") : QStringLiteral("加载配置文件时出错了: ");
    // Exactly one warning line, for the damaged file; the missing other file gives none.
    QVERIFY2(warnings.startsWith(expected) && warnings.count(QLatin1Char('\n')) == 1, qPrintable(warnings));

    // A damaged file leaves the store on its defaults, as if the file were missing.
    QVERIFY(store.get_folders().isEmpty());
    QCOMPARE(store.get_gaode_api_stats().max_daily_calls, qint64(500));
    QCOMPARE(store.cached_location_count(), 0);
    // Loading alone moves nothing: the damaged file and the older copy are both untouched.
    QCOMPARE(read_file(path), damaged);
    QCOMPARE(read_file(aside), QByteArray("an older copy"));

    // Changes whichever file is damaged, so each save below concerns that file.
    const auto change = [&](int i) {
        return cache ? store.cache_location(i, i, QStringLiteral("地址"))
                     : store.add_folder(QStringLiteral("/new/%1").arg(i));
    };
    QVERIFY(change(1));
    // The first save replaces the older copy with the damaged content and writes a good file in
    // its place.
    QCOMPARE(read_file(aside), damaged);
    QVERIFY(read_file(path).contains(cache ? "1.000000,1.000000" : "/new/1"));

    // Kept aside once: the next save replaces the good file, not the copy.
    QVERIFY(change(2));
    QCOMPARE(read_file(aside), damaged);
    QVERIFY(read_file(path).contains(cache ? "2.000000,2.000000" : "/new/2"));

    // A new store reads both changes back from the good file.
    ConfigManager reread(m_config, m_cache);
    if (cache)
        QCOMPARE(reread.cached_location_count(), 2);
    else
        QCOMPARE(folder_paths(reread.get_folders()), QStringLiteral("/new/1+|/new/2+"));
}

void TestConfigManager::failed_save_keeps_the_old_file()
{
    ConfigManager store(m_config, m_cache);
    QVERIFY(store.add_folder(QStringLiteral("/short")));
    QVERIFY(store.cache_location(1, 2, QStringLiteral("a")));
    const QByteArray old_config = read_file(m_config);
    const QByteArray old_cache = read_file(m_cache);

    // A file-size limit makes the write fail part way, as a full disk would.
    struct rlimit saved;
    // The old limit is kept so it can be put back right after the two failing saves.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    bool folder_saved = true, cache_saved = true;
    QString errors;
    {
        StderrCapture capture;
        struct rlimit small = saved;
        // Each new file, carrying a 500-character path or address, is larger than this 400-byte
        // limit.
        small.rlim_cur = 400;
        setrlimit(RLIMIT_FSIZE, &small);
        folder_saved = store.add_folder(QStringLiteral("/") + QString(500, QLatin1Char('x')));
        cache_saved = store.cache_location(3, 4, QString(500, QLatin1Char('y')));
        // The limit is restored inside the capture scope, before text() reads the capture file.
        setrlimit(RLIMIT_FSIZE, &saved);
        errors = capture.text();
    }
    std::signal(SIGXFSZ, old_handler);

    // Both saves report failure and each names its file on stderr. The old files are
    // byte-identical and only two files exist, so no partly written file is left.
    QVERIFY(!folder_saved);
    QVERIFY(!cache_saved);
    QVERIFY2(errors.contains(QStringLiteral("保存配置文件时出错了: ")), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("保存位置缓存文件时出错了: ")), qPrintable(errors));
    QCOMPARE(read_file(m_config), old_config);
    QCOMPARE(read_file(m_cache), old_cache);
    QCOMPARE(QDir(QFileInfo(m_config).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    // The change stays in memory and reaches the file with the next save.
    QCOMPARE(store.get_folders().size(), 2);
    QCOMPARE(store.get_cached_location(3, 4), std::optional<QString>(QString(500, QLatin1Char('y'))));
    // Once the limit is lifted, saving a setting also writes the folder that failed to save
    // before.
    QVERIFY(store.update_setting(QStringLiteral("k"), 1));
    QVERIFY(read_file(m_config).contains("xxxxxxxxxx"));
}

void TestConfigManager::unwritable_folder_fails_cleanly()
{
    // _internal exists as a plain file, so no save can create the folder it needs.
    write_file(m_dir->filePath(QStringLiteral("_internal")), "a file, not a folder");
    ConfigManager store(m_config, m_cache);
    // Capture starts after construction, so only the four calls below can print.
    StderrCapture capture;
    QVERIFY(!store.add_folder(QStringLiteral("/photos")));
    QVERIFY(!store.cache_location(1, 2, QStringLiteral("地址")));
    // The budget check still answers true: no calls have been made against the default limit.
    QVERIFY(store.can_call_gaode_api());
    // The call is counted in memory even though saving it fails.
    QVERIFY(!store.record_gaode_api_call());
    const QStringList lines = capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line per failing save. The last two, from the budget calls, are counted but their text
    // is not checked.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith(QStringLiteral("保存配置文件时出错了: ")));
    QVERIFY(lines[1].startsWith(QStringLiteral("保存位置缓存文件时出错了: ")));
    // Every change made while saving failed is still visible in memory.
    QCOMPARE(folder_paths(store.get_folders()), QStringLiteral("/photos+"));
    QCOMPARE(store.get_cached_location(1, 2), std::optional<QString>(QStringLiteral("地址")));
    QCOMPARE(store.get_gaode_api_stats().daily_calls, qint64(1));
    // The blocking file is left as it was.
    QCOMPARE(read_file(m_dir->filePath(QStringLiteral("_internal"))), QByteArray("a file, not a folder"));
}
#else
// Without POSIX descriptors and limits these tests only report a skip.
void TestConfigManager::damaged_file_is_kept_aside_data() { }

void TestConfigManager::damaged_file_is_kept_aside()
{
    QSKIP("captures standard error through POSIX descriptors");
}

void TestConfigManager::failed_save_keeps_the_old_file()
{
    QSKIP("needs a POSIX file-size limit");
}

void TestConfigManager::unwritable_folder_fails_cleanly()
{
    QSKIP("captures standard error through POSIX descriptors");
}
#endif

void TestConfigManager::add_folder_refuses_duplicates_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("stored");
#ifdef Q_OS_WIN
    // Stored entries appear in native form with backslashes, whatever separators were given.
    QTest::newRow("trailing separator") << "D:\\Photos"
                                        << "D:\\Photos\\" << false << "D:\\Photos+";
    QTest::newRow("forward slashes") << "D:/Photos/2024"
                                     << "D:\\Photos\\2024" << false << "D:\\Photos\\2024+";
    QTest::newRow("dot segment") << "D:\\Photos"
                                 << "D:\\.\\Photos" << false << "D:\\Photos+";
    QTest::newRow("dot-dot segment") << "D:\\Photos"
                                     << "D:\\x\\..\\Photos" << false << "D:\\Photos+";
    // Both spellings of the drive root name one folder.
    QTest::newRow("drive root") << "D:\\"
                                << "D:/" << false << "D:\\+";
    // Letter case is kept apart even on Windows: two names differing only in case are both stored.
    QTest::newRow("letter case") << "D:\\Photos"
                                 << "D:\\photos" << true << "D:\\Photos+|D:\\photos+";
#else
    QTest::newRow("trailing separator") << "/data/photos"
                                        << "/data/photos/" << false << "/data/photos+";
    QTest::newRow("dot segment") << "/data/photos"
                                 << "/data/./photos" << false << "/data/photos+";
    // Doubled separators collapse; the first entry itself is stored as /data/photos.
    QTest::newRow("doubled separator") << "/data//photos"
                                       << "/data/photos" << false << "/data/photos+";
    // A .. segment and a trailing dot are cleaned away before comparing.
    QTest::newRow("dot-dot segment") << "/data/photos"
                                     << "/data/x/../photos/." << false << "/data/photos+";
    // // normalises to /, so it duplicates the root.
    QTest::newRow("root") << "/"
                          << "//" << false << "/+";
    QTest::newRow("letter case") << "/data/photos"
                                 << "/data/Photos" << true << "/data/photos+|/data/Photos+";
    // A shared prefix is not a match.
    QTest::newRow("other folder") << "/data/photos"
                                  << "/data/photos2" << true << "/data/photos+|/data/photos2+";
#endif
}

void TestConfigManager::add_folder_refuses_duplicates()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, added);
    QFETCH(QString, stored);
    ConfigManager store(m_config, m_cache);
    QVERIFY(store.add_folder(first));
    // The file is removed, so after the next add its presence shows whether that add saved.
    QVERIFY(QFile::remove(m_config));
    QCOMPARE(store.add_folder(second), added);
    QCOMPARE(QFileInfo::exists(m_config), added); // a refusal writes nothing
    QCOMPARE(folder_paths(store.get_folders()), stored);
}

void TestConfigManager::folder_operations()
{
    QTemporaryDir real;
    // Paths are given in the cleaned, native form the store lists them in.
    const QString existing = QDir::toNativeSeparators(QDir::cleanPath(real.path()));
    const QString missing
        = QDir::toNativeSeparators(QDir::cleanPath(m_dir->filePath(QStringLiteral("missing"))));
    const QString sub = QDir::toNativeSeparators(QDir::cleanPath(real.filePath(QStringLiteral("sub"))));
    ConfigManager store(m_config, m_cache);
    QVERIFY(store.add_folder(existing));
    // The second argument sets include_sub to false.
    QVERIFY(store.add_folder(missing, false));
    QVERIFY(store.add_folder(sub));
    // Only the folder that exists on disk is valid.
    QCOMPARE(folder_paths(store.get_valid_folders()), existing + QStringLiteral("+"));

    // The odd spelling still matches missing and sets include_sub to true, as the + below shows.
    QVERIFY(store.update_folder_include_sub(missing + QStringLiteral("/./"), true));
    // Operations on a folder that is not in the list return false.
    QVERIFY(!store.update_folder_include_sub(QStringLiteral("/nowhere"), true));
    QVERIFY(!store.remove_folder(QStringLiteral("/nowhere")));
    QCOMPARE(folder_paths(store.get_folders()),
        QStringList({ existing + "+", missing + "+", sub + "+" }).join('|'));

    // Removes missing and sub; a second call finds nothing more to remove.
    QCOMPARE(store.clear_invalid_folders(), 2);
    QCOMPARE(store.clear_invalid_folders(), 0);
    // A fresh store confirms the removal was saved.
    QCOMPARE(folder_paths(ConfigManager(m_config, m_cache).get_folders()), existing + QStringLiteral("+"));
    QVERIFY(QFile::remove(m_config));
    QCOMPARE(store.clear_invalid_folders(), 0); // nothing removed: nothing written
    QVERIFY(!QFileInfo::exists(m_config));

    // The trailing separator is ignored when removing, too.
    QVERIFY(store.remove_folder(existing + QStringLiteral("/")));
    QVERIFY(store.get_folders().isEmpty());
    QVERIFY(store.add_folder(QStringLiteral("/a")));
    // Clearing is saved as well, as a fresh store shows.
    QVERIFY(store.clear_folders());
    QVERIFY(ConfigManager(m_config, m_cache).get_folders().isEmpty());
}

void TestConfigManager::settings_round_trip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QVariant>("read_back");
    // value is what is stored, written is its exact JSON text in the file, and read_back is what a
    // fresh store returns, compared by type as well as value.
    QTest::newRow("text") << QVariant(QStringLiteral("中文 key")) << QByteArray("\"中文 key\"")
                          << QVariant(QStringLiteral("中文 key"));
    // A null QString is written as an empty string and read back as a string.
    QTest::newRow("empty text") << QVariant(QString()) << QByteArray("\"\"") << QVariant(QString());
    QTest::newRow("integer") << QVariant(3) << QByteArray("3") << QVariant(3);
    QTest::newRow("negative") << QVariant(-7) << QByteArray("-7") << QVariant(-7);
    // Values beyond 32 bits keep their 64-bit integer type.
    QTest::newRow("large integer") << QVariant(qint64(5000000000000)) << QByteArray("5000000000000")
                                   << QVariant(qint64(5000000000000));
    QTest::newRow("boolean") << QVariant(true) << QByteArray("true") << QVariant(true);
    QTest::newRow("number") << QVariant(1.25) << QByteArray("1.25") << QVariant(1.25);
    // 2.0 is written with its decimal point and read back as a floating-point value, not an
    // integer.
    QTest::newRow("whole number") << QVariant(2.0) << QByteArray("2.0") << QVariant(2.0);
    // A stored null reads back as an invalid QVariant, not as the default passed to get_setting.
    QTest::newRow("null") << QVariant() << QByteArray("null") << QVariant();
}

void TestConfigManager::settings_round_trip()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, written);
    QFETCH(QVariant, read_back);
    const QString key = QStringLiteral("exif_title");
    {
        // This store is destroyed before the read-back, so the value reaches the second store
        // through the file alone.
        ConfigManager store(m_config, m_cache);
        QVERIFY(store.update_setting(key, value));
        // The setting must be the only entry of settings, written with exactly this indent and
        // these line breaks.
        QVERIFY(read_file(m_config).contains(
            platform_text("  \"settings\": {\n    \"exif_title\": " + written + "\n  }")));
    }
    const QVariant got = ConfigManager(m_config, m_cache).get_setting(key, QStringLiteral("default"));
    QCOMPARE(got.typeId(), read_back.typeId());
    QCOMPARE(got, read_back);
}

void TestConfigManager::location_key_rounding_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QString>("key");
    // Each coordinate is printed with six decimals; the two are joined by a comma without spaces.
    QTest::newRow("Beijing") << 39.9042 << 116.4074 << "39.904200,116.407400";
    QTest::newRow("negatives") << -33.8688 << -151.2093 << "-33.868800,-151.209300";
    // The binary value decides: 0.0000005 lies just below the half, 0.0000015 just above.
    QTest::newRow("below half") << 0.0000005 << 0.1234565 << "0.000000,0.123456";
    QTest::newRow("above half") << 0.0000015 << 1.0000005 << "0.000002,1.000001";
    QTest::newRow("negative above half") << -0.0000015 << -0.0000006 << "-0.000002,-0.000001";
    // Values that round to zero print without a minus sign.
    QTest::newRow("negative to zero") << -0.0000004 << -1e-7 << "0.000000,0.000000";
    // Rounding carries into the integer part: 89.9999995 becomes 90.000000.
    QTest::newRow("carry") << 89.9999995 << -179.9999999 << "90.000000,-180.000000";
    QTest::newRow("whole") << 0.0 << 12.0 << "0.000000,12.000000";
}

void TestConfigManager::location_key_rounding()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QString, key);
    QCOMPARE(ConfigManager::location_key(latitude, longitude), key);
}

void TestConfigManager::tolerance_lookup_returns_first_in_order()
{
    // The scan skips keys that are not two numbers. It walks the file in order and returns the
    // first entry within the tolerance, not the nearest one.
    write_file(m_cache, R"({
  "1,2,3": {"address": "three numbers"},
  "1.0,2.0x": {"address": "not a number"},
  "abc": {"address": "no comma"},
  "10.030000,20.000000": {"address": "farther, first"},
  "10.010000,20.000000": {"address": "nearer, second"},
  "30.000000,40.000000": {"address": ""},
  "30.005000,40.000000": {"address": "near the empty one"}
})");
    ConfigManager store(m_config, m_cache);
    using Result = std::optional<QString>;
    // No valid key lies near (1, 2); the three malformed keys are ignored.
    QCOMPARE(store.get_cached_location_with_tolerance(1, 2, 0.5), Result());
    // A tolerance of 0.045 admits 10.03, which is 0.03 away and comes first in the file.
    QCOMPARE(
        store.get_cached_location_with_tolerance(10, 20, 0.045), Result(QStringLiteral("farther, first")));
    // A tolerance of 0.02 excludes 10.03, so the scan goes on to 10.01, which is 0.01 away.
    QCOMPARE(
        store.get_cached_location_with_tolerance(10, 20, 0.02), Result(QStringLiteral("nearer, second")));
    // Neither entry lies within 0.005.
    QCOMPARE(store.get_cached_location_with_tolerance(10, 20, 0.005), Result());
    // Without a tolerance argument an exact key is still found.
    QCOMPARE(store.get_cached_location_with_tolerance(10.03, 20), Result(QStringLiteral("farther, first")));
    // An exact key with an empty address falls through to the scan, which meets it first.
    QCOMPARE(store.get_cached_location(30, 40), Result(QString()));
    QCOMPARE(store.get_cached_location_with_tolerance(30, 40, 0.01), Result(QString()));
    // 30.000000 is 0.009 away and misses; 30.005000 is 0.004 away and is returned.
    QCOMPARE(store.get_cached_location_with_tolerance(30.009, 40, 0.0045),
        Result(QStringLiteral("near the empty one")));

    QVERIFY(store.cache_location(39.9042, 116.4074, QStringLiteral("北京市")));
    QCOMPARE(store.get_cached_location(39.9042, 116.4074), Result(QStringLiteral("北京市")));
    // A value that rounds to the same six-decimal key is an exact hit.
    QCOMPARE(store.get_cached_location(39.90420001, 116.4074), Result(QStringLiteral("北京市")));
    // A point 0.0001 away rounds to another key and misses without a tolerance.
    QCOMPARE(store.get_cached_location(39.9043, 116.4074), Result());
    QCOMPARE(
        store.get_cached_location_with_tolerance(39.9050, 116.4080, 0.045), Result(QStringLiteral("北京市")));
}

void TestConfigManager::storing_again_keeps_the_place()
{
    // Three entries are stored at time 100. The first is then overwritten at time 200 through a
    // latitude that rounds to the same key.
    FakeClock clock;
    ConfigManager store(m_config, m_cache, clock.clock());
    *clock.now = QDateTime::fromSecsSinceEpoch(100);
    QVERIFY(store.cache_location(1, 1, QStringLiteral("a")));
    QVERIFY(store.cache_location(2, 2, QStringLiteral("b")));
    QVERIFY(store.cache_location(3, 3, QStringLiteral("c")));
    *clock.now = QDateTime::fromSecsSinceEpoch(200);
    QVERIFY(store.cache_location(1.0000001, 1, QStringLiteral("a2")));
    // Overwriting keeps the count and the entry's place at the front, with the new address and
    // timestamp.
    QCOMPARE(store.cached_location_count(), 3);
    QCOMPARE(
        cache_keys(m_cache), QStringList({ "1.000000,1.000000", "2.000000,2.000000", "3.000000,3.000000" }));
    QVERIFY(read_file(m_cache).startsWith(platform_text(R"({
  "1.000000,1.000000": {
    "address": "a2",
    "timestamp": 200
  },)")));

    // An emptied cache is written as {} with no line break.
    QVERIFY(store.clear_location_cache());
    QCOMPARE(read_file(m_cache), QByteArray("{}"));
    QVERIFY(store.cache_location(2, 2, QStringLiteral("b")));
    // clear_locations also empties the cache and writes the same text.
    QVERIFY(store.clear_locations());
    QCOMPARE(store.cached_location_count(), 0);
    QCOMPARE(read_file(m_cache), QByteArray("{}"));
}

void TestConfigManager::trim_at_the_50001st_entry()
{
    // Entry i carries timestamp i / 2, so neighbours share one; the last entry has none.
    const int full = int(ConfigManager::kCacheLimit);
    // Both the size that triggers a trim and the size kept come from ConfigManager, so the test
    // follows them if they change.
    const int keep = int(ConfigManager::kCacheKeep);
    QByteArray text = "{";
    for (int i = 0; i < full; ++i) {
        text += "\"" + QByteArray::number(i) + ".000000,0.000000\": {\"address\": \"a" + QByteArray::number(i)
            + "\"";
        if (i != full - 1)
            text += ", \"timestamp\": " + QByteArray::number(i / 2);
        text += "},";
    }
    // Drops the comma after the last entry.
    text.chop(1);
    text += "}";
    write_file(m_cache, text);

    FakeClock clock;
    *clock.now = QDateTime::fromSecsSinceEpoch(1000000);
    // The file is loaded as written: the count equals the limit, with no trim on load.
    ConfigManager store(m_config, m_cache, clock.clock());
    QCOMPARE(store.cached_location_count(), full);
    QVERIFY(store.cache_location(5, 0, QStringLiteral("again"))); // an existing key: no trim
    QCOMPARE(store.cached_location_count(), full);

    // A new key takes the cache past the limit and triggers a trim down to keep entries.
    QVERIFY(store.cache_location(-1, -1, QStringLiteral("newest")));
    QCOMPARE(store.cached_location_count(), keep);

    // Newest first (the two stored at "now", in cache order), then pairs with equal timestamps
    // in file order; the entry without a timestamp counts as the oldest.
    QStringList expected { QStringLiteral("5.000000,0.000000"), QStringLiteral("-1.000000,-1.000000"),
        QStringLiteral("%1.000000,0.000000").arg(full - 2) };
    // Entry 5 and the new entry carry "now". full - 2 comes next alone, because its neighbour full
    // - 1 has no timestamp. The loop then adds the pairs (full - 4, full - 3), (full - 6, full -
    // 5) and so on, newer pairs first and each pair in file order, until keep keys are listed.
    for (int i = full - 4; expected.size() < keep; i -= 2) {
        expected.append(QStringLiteral("%1.000000,0.000000").arg(i));
        if (expected.size() < keep)
            expected.append(QStringLiteral("%1.000000,0.000000").arg(i + 1));
    }
    // The trimmed file holds exactly the kept keys in that order.
    QCOMPARE(cache_keys(m_cache), expected);

    // The entry without a timestamp was dropped; full - 2 survived.
    QCOMPARE(store.get_cached_location(full - 1, 0), std::optional<QString>());
    QCOMPARE(
        store.get_cached_location(full - 2, 0), std::optional<QString>(QStringLiteral("a%1").arg(full - 2)));
    // Storing an existing key again leaves the key order as it was, and a fresh store reads the
    // new address.
    QVERIFY(store.cache_location(full - 3, 0, QStringLiteral("stored again")));
    QCOMPARE(cache_keys(m_cache), expected);
    ConfigManager reread(m_config, m_cache);
    QCOMPARE(reread.cached_location_count(), keep);
    QCOMPARE(reread.get_cached_location(full - 3, 0), std::optional<QString>(QStringLiteral("stored again")));
}

void TestConfigManager::budget_follows_the_local_date()
{
    // Today's budget is already used up: 2 calls of 2.
    write_file(m_config,
        R"({"api_limits": {"gaode": {"daily_calls": 2, "last_reset_date": "2024-05-01", "max_daily_calls": 2}}})");
    const QByteArray original = read_file(m_config);
    FakeClock clock;
    // Local midnight; with the tests' TZ=Asia/Shanghai both moments fall on May 1st in UTC.
    *clock.now = QDateTime(QDate(2024, 5, 1), QTime(23, 59, 0), Qt::LocalTime);
    ConfigManager store(m_config, m_cache, clock.clock());
    // Still the same local day, so no call is allowed and no reset is written.
    QVERIFY(!store.can_call_gaode_api());
    QCOMPARE(read_file(m_config), original); // the same day: nothing to write

    *clock.now = QDateTime(QDate(2024, 5, 2), QTime(0, 0, 1), Qt::LocalTime);
    // One second into the next local day the count is reset to 0, the date moves on, and the reset
    // is saved at once.
    QVERIFY(store.can_call_gaode_api());
    GaodeStats stats = store.get_gaode_api_stats();
    QCOMPARE(stats.daily_calls, qint64(0));
    QCOMPARE(stats.last_reset_date, QStringLiteral("2024-05-02"));
    QVERIFY(read_file(m_config).contains(platform_text(R"(
    "gaode": {
      "daily_calls": 0,
      "last_reset_date": "2024-05-02",
      "max_daily_calls": 2
    })")));

    // Two recorded calls reach the limit of 2 again.
    QVERIFY(store.record_gaode_api_call());
    QVERIFY(store.can_call_gaode_api());
    QVERIFY(store.record_gaode_api_call());
    QVERIFY(!store.can_call_gaode_api());
    QCOMPARE(store.get_gaode_api_stats().daily_calls, qint64(2));

    // A call recorded on a new day starts that day's count.
    *clock.now = QDateTime(QDate(2024, 5, 3), QTime(8, 0, 0), Qt::LocalTime);
    QVERIFY(store.record_gaode_api_call());
    // A fresh store reads the restarted count and the new date from the file.
    stats = ConfigManager(m_config, m_cache).get_gaode_api_stats();
    QCOMPARE(stats.daily_calls, qint64(1));
    QCOMPARE(stats.last_reset_date, QStringLiteral("2024-05-03"));
}

void TestConfigManager::two_threads_share_the_store()
{
    // Only the gui thread adds folders and only the worker caches locations, so each thread can
    // check its own counts while the other one writes.
    const int rounds = 120;
    ConfigManager store(m_config, m_cache);
    std::atomic<int> failures { 0 };
    std::thread gui([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!store.add_folder(QStringLiteral("/photos/%1").arg(i)))
                ++failures;
            if (!store.update_setting(QStringLiteral("exif_title"), i))
                ++failures;
            // Folders stay in the order they were added, so after round i this thread sees exactly
            // i + 1.
            if (store.get_folders().size() != i + 1)
                ++failures;
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!store.cache_location(i, -i, QStringLiteral("地址%1").arg(i)))
                ++failures;
            // 120 rounds stay below the default budget of 500, and the final check expects one
            // recorded call per round.
            if (store.can_call_gaode_api() && !store.record_gaode_api_call())
                ++failures;
            // A tolerance of 0 finds only the entry this thread has just stored.
            if (!store.get_cached_location_with_tolerance(i, -i, 0.0))
                ++failures;
        }
    });
    gui.join();
    worker.join();
    QCOMPARE(failures.load(), 0);

    // Both files must be complete JSON after interleaved saves from two threads.
    for (const QString &path : { m_config, m_cache }) {
        const QByteArray bytes = read_file(path);
        QVERIFY(json::accept(bytes.constData(), bytes.constData() + bytes.size()));
    }
    ConfigManager reread(m_config, m_cache);
    const QList<FolderEntry> folders = reread.get_folders();
    // A fresh store reads all 120 folders in adding order, the last setting, all 120 locations and
    // 120 recorded calls.
    QCOMPARE(folders.size(), rounds);
    for (int i = 0; i < rounds; ++i)
        QCOMPARE(folders[i].path, QStringLiteral("/photos/%1").arg(i));
    QCOMPARE(reread.get_setting(QStringLiteral("exif_title")), QVariant(rounds - 1));
    QCOMPARE(reread.cached_location_count(), rounds);
    QCOMPARE(reread.get_cached_location(rounds - 1, 1 - rounds),
        std::optional<QString>(QStringLiteral("地址%1").arg(rounds - 1)));
    QCOMPARE(reread.get_gaode_api_stats().daily_calls, qint64(rounds));
}

void TestConfigManager::process_wide_store_can_be_installed()
{
    // The store lives on this function's stack.
    ConfigManager store(m_config, m_cache);
    QVERIFY(store.update_setting(QStringLiteral("amap_key"), QStringLiteral("k")));
    // Installs the store as the process-wide one that config_manager() returns.
    set_config_manager(&store);
    QCOMPARE(&config_manager(), &store);
    QCOMPARE(config_manager().get_setting(QStringLiteral("amap_key")).toString(), QStringLiteral("k"));
    // Uninstalls it before the local store is destroyed, so nothing later reaches a dead object
    // through config_manager().
    set_config_manager(nullptr);
}

// Runs every private slot of TestConfigManager, a class declared in its header, with a non-GUI
// application object.
QTEST_GUILESS_MAIN(TestConfigManager)
