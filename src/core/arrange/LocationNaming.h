#pragma once

// Turns a GPS position into names for the arrange run: province and city offline from the
// region polygons, a street address online from the AMap reverse geocoding under the daily
// budget. Owned by the arrange worker and used on its thread only.

#include "core/arrange/RegionCollection.h"
#include "core/base/LogSink.h"

#include <QString>

#include <optional>
#include <utility>

class LocationNaming {
public:
    static constexpr int kAddressTimeoutMs = 5000;

    explicit LocationNaming(LogSink log = {});

    void set_log_sink(LogSink log) { m_log = std::move(log); }

    // (Re)loads resources/json/City_Reverse_Geocode.json and Province_Reverse_Geocode.json.
    // Never fails: on any load failure both collections are empty.
    void load_geographic_data();
    void load_geographic_data(const QString &province_path, const QString &city_path);
    void set_geographic_data(RegionCollection province, RegionCollection city);

    bool geographic_data_loaded() const { return m_loaded; }
    const RegionCollection &province_data() const { return m_province_data; }
    const RegionCollection &city_data() const { return m_city_data; }

    // (province, city); "未知省份" / "未知城市" when not found, when the position is absent or
    // has a zero coordinate, or before any load. Throws RegionDataError when the lookup
    // reaches a malformed feature.
    std::pair<QString, QString> get_city_and_province(
        std::optional<double> latitude, std::optional<double> longitude) const;

    // Street address of a WGS-84 position, or "未知位置". Blocks the calling thread for at
    // most the time-out; never throws.
    QString get_address(double latitude, double longitude);

    // The AMap request's time-out; tests shorten it.
    void set_address_timeout(int milliseconds) { m_address_timeout_ms = milliseconds; }

private:
    void _log(const QString &level, const QString &message) const;

    LogSink m_log;
    bool m_loaded = false;
    RegionCollection m_province_data;
    RegionCollection m_city_data;
    int m_address_timeout_ms = kAddressTimeoutMs;
};
