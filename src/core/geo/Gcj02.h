#pragma once

// The public WGS-84 <-> GCJ-02 transform. GPS positions are WGS-84; the AMap services take
// and give GCJ-02 inside China, a few hundred metres apart. Pure functions, any thread.

struct GeoPosition {
    double latitude = 0;
    double longitude = 0;
};

namespace Gcj02 {

// The transform's own rough box of China; outside it both directions are the identity.
bool outside_china(double latitude, double longitude);

GeoPosition from_wgs84(double latitude, double longitude);

// Inverse of from_wgs84, refined until it maps back within about a millimetre.
GeoPosition to_wgs84(double latitude, double longitude);

} // namespace Gcj02
