#pragma once

// Turns a GPS position into names for the arrange run: province and city offline from the
// region polygons, a street address online from the AMap reverse geocoding under the daily
// budget. Owned by the arrange worker and used on its thread only; it is handed the service's
// settings and reads no global.

#include "core/arrange/RegionCollection.h"
#include "core/base/LogSink.h"

#include <QString>

#include <optional>
#include <utility>

class AmapClient;
class ConfigManager;

// The AMap reverse geocoding as the run may use it. No key: no request is ever made.
struct AddressService {
    QString key; // goes into the request only, never into a log line or a reason
    QString host; // e.g. "https://restapi.amap.com"
    ConfigManager *store = nullptr; // the location cache and the daily call budget
};

class LocationNaming {
public:
    static constexpr int kAddressTimeoutMs = 5000;

    // Without a service (the default) street addresses are never asked for.
    explicit LocationNaming(LogSink log = {}, AddressService service = {});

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
    // most the time-out; never throws. A failed lookup is logged as one WARNING line with its
    // reason, except when no key is set.
    QString get_address(double latitude, double longitude);

    // The same lookup without logging: the address, or nothing with the reason in `reason`
    // (a missing key, the budget spent, a time-out, an HTTP status, an answer that is not JSON
    // or holds no address). An address found is charged to the daily budget.
    std::optional<QString> lookup_address(double latitude, double longitude, QString *reason = nullptr);
    // The reason given when no key is set: the one failure that is not logged.
    static QString no_key_reason();

    // The AMap request's time-out; tests shorten it.
    void set_address_timeout(int milliseconds) { m_address_timeout_ms = milliseconds; }

private:
    void _log(const QString &level, const QString &message) const;
    std::optional<QString> _ask_service(
        const AmapClient &client, double latitude, double longitude, QString *why);

    LogSink m_log;
    AddressService m_service;
    bool m_loaded = false;
    RegionCollection m_province_data;
    RegionCollection m_city_data;
    int m_address_timeout_ms = kAddressTimeoutMs;
};
