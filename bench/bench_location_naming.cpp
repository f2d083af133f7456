// Region polygon benchmark: load time of the two shipped polygon files (the collection built
// from nlohmann's SAX events against nlohmann::json building its DOM of the same city file),
// and the time of one province + city lookup, indexed (boxes and latitude bands) against the
// plain linear scan, over random points in China's bounding box. Prints a table; times are medians.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "core/arrange/LocationNaming.h"
#include "core/base/common.h"

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString city_path = get_resource_path(QStringLiteral("resources/json/City_Reverse_Geocode.json"));

    QFile file(city_path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();

    // Rounds alternate the three jobs so that neither parser inherits a warmed allocator.
    LocationNaming naming;
    std::vector<double> load_ms, parse_ms, dom_ms;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer timer;
        timer.start();
        naming.load_geographic_data();
        load_ms.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        const auto parsed = RegionCollection::parse(bytes, QStringLiteral("city"));
        parse_ms.push_back(timer.nsecsElapsed() / 1e6);

        timer.restart();
        const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
        dom_ms.push_back(timer.nsecsElapsed() / 1e6);
        if (!parsed || json.empty())
            return 1;
    }

    QRandomGenerator random(1);
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 20000; ++i)
        points.emplace_back(18.0 + random.generateDouble() * 36.0, 73.0 + random.generateDouble() * 62.0);

    QElapsedTimer timer;
    timer.start();
    int known = 0;
    for (const auto &[latitude, longitude] : points)
        known += naming.get_city_and_province(latitude, longitude).second != QStringLiteral("未知城市");
    const double fast_us = timer.nsecsElapsed() / 1e3 / double(points.size());

    const int linear_count = 500;
    timer.restart();
    for (int i = 0; i < linear_count; ++i) {
        naming.province_data().find_linear(points[i].second, points[i].first);
        naming.city_data().find_linear(points[i].second, points[i].first);
    }
    const double linear_us = timer.nsecsElapsed() / 1e3 / linear_count;

    out << "positions (province + city)        " << naming.province_data().position_count() << " + "
        << naming.city_data().position_count() << '\n';
    out << "load both files, ms (median of 7)  " << QString::number(median(load_ms), 'f', 1) << "  (first "
        << QString::number(load_ms.front(), 'f', 1) << ")\n";
    out << "parse city text, ms                " << QString::number(median(parse_ms), 'f', 1) << '\n';
    out << "nlohmann DOM of city text, ms      " << QString::number(median(dom_ms), 'f', 1) << '\n';
    out << "lookup, indexed, us per point      " << QString::number(fast_us, 'f', 1) << "  (" << known
        << " of " << points.size() << " in a city)\n";
    out << "lookup, linear scan, us per point  " << QString::number(linear_us, 'f', 1) << '\n';
    return 0;
}
