#pragma once

// How the metadata form turns what the user gave into a GPS position: typed decimal or
// degrees;minutes;seconds coordinates, an address looked up with the AMap geocoding service
// (its GCJ-02 answer converted to WGS-84), or the computer's position from an IP geolocation
// service. Lines for the page's log go to a LogSink. The web look-ups block the calling
// thread for at most their deadline. No state; any thread.

#include <QString>

#include <optional>

#include "core/base/LogSink.h"
#include "core/geo/Gcj02.h"

namespace PositionLookup {

// Each web request gives up after this long.
inline constexpr int kRequestDeadlineMs = 5000;

// The shortest decimal text that reads back as the same double; a whole number keeps one
// decimal ("40.0").
QString format_coordinate(double value);

// Whether `text` (white space around it allowed) is a plain decimal number: an optional
// minus, digits, an optional point and more digits.
std::optional<double> decimal_number(const QString &text);

// "30;6;51.51" and "120;23;53.34": degrees, minutes and seconds, a minus on the degrees
// making the whole value negative. Nothing when a text has not three parts or a value is
// out of range; a part that is not a number also logs an ERROR line.
std::optional<GeoPosition> parse_dms_coordinates(
    const QString &latitude_text, const QString &longitude_text, const LogSink &log);

// Looks `address` up at `host` + "/v3/geocode/geo" with `key`, retrying once with its first
// ten characters when the service finds nothing. The position is WGS-84. The key is never
// logged.
std::optional<GeoPosition> get_location(const QString &address, const QString &key, const QString &host,
    const LogSink &log, int deadline_ms = kRequestDeadlineMs);

// The position the IP geolocation service at `host` gives this computer: the latitude and
// longitude texts as the service wrote them.
struct IpPosition {
    QString latitude;
    QString longitude;
};
std::optional<IpPosition> get_location_by_ip(
    const QString &host, const LogSink &log, int deadline_ms = kRequestDeadlineMs);

// What a start makes of the form's position: a refusal (already logged), no position, or
// "{latitude},{longitude}".
struct Resolved {
    bool refused = false;
    std::optional<QString> position;
};

// The "搜位置" mode: a decimal pair, degrees;minutes;seconds, or an address to look up.
Resolved resolve_search_text(
    const QString &text, const QString &key, const QString &host, const LogSink &log);

// The "经纬度" mode: the latitude and longitude fields, decimal or degrees;minutes;seconds.
Resolved resolve_fields(const QString &latitude_text, const QString &longitude_text, const LogSink &log);

} // namespace PositionLookup
