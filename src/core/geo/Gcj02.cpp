/*
 * Converts positions between WGS-84 and GCJ-02. from_wgs84 adds a shift built from two fixed
 * formulas of the offsets from 105°E, 35°N, scaled into degrees by the ellipsoid's radii at that
 * latitude. to_wgs84 inverts it by iterating from_wgs84. Positions outside the rough box pass
 * through unchanged in both directions.
 */
#include "core/geo/Gcj02.h"

#include <cmath>

namespace {

constexpr double kPi = 3.1415926535897932384626;
constexpr double kAxis = 6378245.0; // Krasovsky 1940 semi-major axis
constexpr double kEccentricity = 0.00669342162296594323; // its first eccentricity squared

double shift_latitude(double x, double y)
{
    double ret = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
    ret += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    ret += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
    ret += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
    return ret;
}

double shift_longitude(double x, double y)
{
    double ret = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
    ret += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
    ret += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
    ret += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
    return ret;
}

GeoPosition offset(double latitude, double longitude)
{
    double d_lat = shift_latitude(longitude - 105.0, latitude - 35.0);
    double d_lon = shift_longitude(longitude - 105.0, latitude - 35.0);
    const double rad_lat = latitude / 180.0 * kPi;
    double magic = std::sin(rad_lat);
    magic = 1 - kEccentricity * magic * magic;
    const double sqrt_magic = std::sqrt(magic);
    // Dividing by the meridian radius of curvature a(1-e²)/W³, with W = sqrt(magic), and
    // multiplying by 180/π turns the latitude shift from a distance into degrees; the next line
    // does the same with the parallel's radius a·cos(lat)/W.
    d_lat = (d_lat * 180.0) / ((kAxis * (1 - kEccentricity)) / (magic * sqrt_magic) * kPi);
    d_lon = (d_lon * 180.0) / (kAxis / sqrt_magic * std::cos(rad_lat) * kPi);
    return { d_lat, d_lon };
}

} // namespace

namespace Gcj02 {

bool outside_china(double latitude, double longitude)
{
    // Any one bound failing is enough: London (51.5, -0.1) has a longitude below 72.004 and passes
    // through unchanged.
    return longitude < 72.004 || longitude > 137.8347 || latitude < 0.8293 || latitude > 55.8271;
}

GeoPosition from_wgs84(double latitude, double longitude)
{
    if (outside_china(latitude, longitude))
        return { latitude, longitude };
    const GeoPosition d = offset(latitude, longitude);
    return { latitude + d.latitude, longitude + d.longitude };
}

GeoPosition to_wgs84(double latitude, double longitude)
{
    if (outside_china(latitude, longitude))
        return { latitude, longitude };
    // The offset changes slowly, so a fixed-point iteration converges in a few steps.
    GeoPosition guess { latitude, longitude };
    // Each step subtracts how far the current guess maps past the target; it stops once both
    // errors are under 1e-10 degrees, or after 30 steps, returning the last guess either way.
    for (int i = 0; i < 30; ++i) {
        const GeoPosition mapped = from_wgs84(guess.latitude, guess.longitude);
        const double e_lat = mapped.latitude - latitude;
        const double e_lon = mapped.longitude - longitude;
        guess.latitude -= e_lat;
        guess.longitude -= e_lon;
        if (std::fabs(e_lat) < 1e-10 && std::fabs(e_lon) < 1e-10)
            break;
    }
    return guess;
}

} // namespace Gcj02
