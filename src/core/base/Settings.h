#pragma once

// Every settings key the program reads, with its default, in one place. Defaults are not
// written into the configuration file; only values the user (or a page) stores are.

#include <QString>

class ConfigManager;

namespace Settings {

struct Key {
    const char *name;
    const char *default_value;
    QString key() const { return QString::fromLatin1(name); }
    QString fallback() const { return QString::fromUtf8(default_value); }
};

inline constexpr Key amap_key { "amap_key", "" };
inline constexpr Key amap_host { "amap_host", "https://restapi.amap.com" };
inline constexpr Key ipinfo_host { "ipinfo_host", "https://ipinfo.io" };
inline constexpr Key update_url { "update_url", "" };
inline constexpr Key feedback_url { "feedback_url", "" };

// The metadata form's fields, restored when the page is made and saved on every change.
inline constexpr Key exif_title { "exif_title", "" };
inline constexpr Key exif_author { "exif_author", "" };
inline constexpr Key exif_subject { "exif_subject", "" };
inline constexpr Key exif_copyright { "exif_copyright", "" };
inline constexpr Key exif_position { "exif_position", "" };
inline constexpr Key exif_latitude { "exif_latitude", "" };
inline constexpr Key exif_longitude { "exif_longitude", "" };
inline constexpr Key exif_location_index { "exif_location_index", "0" };
inline constexpr Key exif_camera_brand { "exif_camera_brand", "" };
inline constexpr Key exif_camera_model { "exif_camera_model", "" };
inline constexpr Key exif_shoot_time_index { "exif_shoot_time_index", "0" };
inline constexpr Key exif_shoot_time { "exif_shoot_time", "" }; // written only
inline constexpr Key exif_star_rating { "exif_star_rating", "0" };

// The stored value of a text setting in `store`, or its default.
QString text(const ConfigManager &store, const Key &key);

} // namespace Settings
