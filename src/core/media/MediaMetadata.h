#pragma once

// What the arrange run knows of one file: the chosen time, the camera and the position.
// Filled by the metadata reader; read by the naming rules and the worker.

#include <QString>

#include <optional>

struct MediaMetadata {
    std::optional<QString> DateTime; // chosen local time, "yyyy-MM-dd HH:mm:ss"
    std::optional<QString> Make;
    std::optional<QString> Model;
    std::optional<QString> LensModel; // RAW only
    std::optional<double> GPSLatitude; // signed decimal degrees, north positive (WGS-84)
    std::optional<double> GPSLongitude; // signed decimal degrees, east positive (WGS-84)
};
