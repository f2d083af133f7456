// Times the location cache at its largest: a store holding 50,000 entries rewrites the whole
// cache file after every stored position, on the arrange worker's thread.
//
//   bench_config_cache [runs]     (default 9 runs per row; prints medians in milliseconds)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/OrderedJson.h"
#include "core/base/config_manager.h"

namespace {

// Entry count of the corpus; after loading and after the replacing saves, main checks the store's
// cached_location_count against it and exits with 1 on a mismatch.
constexpr int kEntries = 50000;

// Street addresses of a realistic length (AMap's formatted_address, 10 to 20 Chinese characters).
QByteArray address(int i)
{
    // Four streets are cycled by i % 4 and numbered by i % 97, so i = 5 gives the second street
    // followed by "5号".
    static const char *const streets[] = { "北京市东城区东华门街道天安门", "上海市黄浦区南京东路街道外滩",
        "广东省深圳市福田区华富街道莲花山公园", "四川省成都市锦江区春熙路街道" };
    return QByteArray(streets[i % 4]) + QByteArray::number(i % 97) + "号";
}

QByteArray cache_text(int entries)
{
    QByteArray text;
    // About 130 bytes are reserved per entry so the 50,000 appends do not keep reallocating; a
    // longer entry only costs one more growth.
    text.reserve(entries * 130);
    text += "{";
    for (int i = 0; i < entries; ++i) {
        // Latitude steps 0.1 over i % 250 and longitude 0.2 over i % 300, each plus 0.0001 per
        // completed block: i = 301 gives 23.1001, 73.2001.
        const double latitude = 18.0 + (i % 250) * 0.1 + (i / 250) * 0.0001;
        const double longitude = 73.0 + (i % 300) * 0.2 + (i / 300) * 0.0001;
        // Keys come from ConfigManager::location_key, so they match the store's own naming. Only
        // the first entry lacks the leading comma, and the timestamp is 1700000000 + i.
        text += (i ? ",\n  \"" : "\n  \"") + ConfigManager::location_key(latitude, longitude).toUtf8()
            + "\": {\n    \"address\": \"" + address(i)
            + "\",\n    \"timestamp\": " + QByteArray::number(1700000000 + i) + "\n  }";
    }
    text += "\n}";
    return text;
}

struct Row {
    const char *what;
    std::vector<double> ms;
};

// Takes a copy so that sorting leaves the row's order alone; an even count averages the middle
// two, so {1, 3, 2, 4} gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double time_ms(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A count of zero, or text that atoi reads as zero, still gives one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/bench_config_cache-XXXXXX"));
    const QString config = dir.filePath(QStringLiteral("_internal/moxafen_config.json"));
    const QString cache = dir.filePath(QStringLiteral("_internal/cache_location.json"));
    const QByteArray corpus = cache_text(kEntries);
    // Rewrites the file from the same corpus bytes, since every timed save changes it. A failed or
    // short write exits so no row times a partial file.
    const auto reset_corpus = [&] {
        QDir().mkpath(QFileInfo(cache).absolutePath());
        QFile file(cache);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(corpus) != corpus.size()) {
            std::fprintf(stderr, "cannot write the corpus to %s\n", qPrintable(cache));
            std::exit(1);
        }
    };
    reset_corpus();

    std::vector<Row> rows;

    Row load { "load the cache file (50,000 entries)", {} };
    // At most five load runs; each times one store's construction and destruction.
    for (int i = 0; i < std::min(runs, 5); ++i)
        load.ms.push_back(time_ms([&] { ConfigManager store(config, cache); }));
    rows.push_back(load);

    ConfigManager store(config, cache);
    if (store.cached_location_count() != kEntries) {
        std::fprintf(
            stderr, "corpus loaded %d entries, expected %d\n", store.cached_location_count(), kEntries);
        return 1;
    }

    Row save { "cache_location: replace an entry + full save", {} };
    for (int i = 0; i < runs; ++i) {
        // With the i / 250 and i / 300 terms at zero, these are exactly corpus entry i for i below
        // 250, so each save replaces a key; the count check after the loop confirms it.
        const double latitude = 18.0 + (i % 250) * 0.1;
        const double longitude = 73.0 + (i % 300) * 0.2;
        save.ms.push_back(time_ms([&] {
            if (!store.cache_location(latitude, longitude, QStringLiteral("北京市东城区东华门街道")))
                std::exit(1);
        }));
    }
    rows.push_back(save);
    if (store.cached_location_count() != kEntries) {
        std::fprintf(stderr, "a replacing store changed the count\n");
        return 1;
    }

    Row miss { "get_cached_location_with_tolerance: full scan, no hit", {} };
    for (int i = 0; i < runs; ++i)
        miss.ms.push_back(time_ms([&] { store.get_cached_location_with_tolerance(-45.0, -120.0, 0.045); }));
    rows.push_back(miss);

    // What the save is made of: the text alone, and nlohmann's own writer for comparison.
    nlohmann::ordered_json parsed;
    std::string error;
    // Both writers below serialise this one parsed document, so their times compare like with
    // like.
    OrderedJson::parse(std::string_view(corpus.constData(), size_t(corpus.size())), parsed, error);
    Row text { "  of which: build the text (OrderedJson::to_text)", {} };
    Row dump { "  reference: nlohmann dump(2, ' ', false)", {} };
    // Reused across runs; after the loop it holds the built text, whose size is printed as the
    // file size.
    std::string buffer;
    for (int i = 0; i < runs; ++i) {
        text.ms.push_back(time_ms([&] { OrderedJson::to_text(parsed, buffer); }));
        dump.ms.push_back(
            time_ms([&] { parsed.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }));
    }
    rows.push_back(text);
    rows.push_back(dump);

    // Each run reloads the full file and stores a new key outside the corpus, then requires the
    // count to equal kCacheKeep.
    Row trim { "cache_location: 50,001st entry, trim to 25,000 + save", {} };
    for (int i = 0; i < std::min(runs, 3); ++i) {
        // The replacing saves and earlier trim runs have rewritten the file, so it is restored
        // first.
        reset_corpus();
        ConfigManager full(config, cache);
        trim.ms.push_back(time_ms([&] { full.cache_location(-1.0, -1.0, QStringLiteral("新的地址")); }));
        if (full.cached_location_count() != int(ConfigManager::kCacheKeep))
            return 1;
    }
    rows.push_back(trim);

    std::printf("location cache: %d entries, file %.1f MB, temp folder %s\n\n", kEntries, buffer.size() / 1e6,
        qPrintable(QDir::tempPath()));
    std::printf("%-56s %6s %9s %9s %9s\n", "operation", "runs", "median", "min", "max");
    for (const Row &row : rows) {
        // Min and max are printed beside each row's median.
        const auto [lo, hi] = std::minmax_element(row.ms.begin(), row.ms.end());
        std::printf(
            "%-56s %6zu %7.1f ms %6.1f ms %6.1f ms\n", row.what, row.ms.size(), median(row.ms), *lo, *hi);
    }
    return 0;
}
