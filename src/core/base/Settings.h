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

// The stored value of a text setting in `store`, or its default.
QString text(const ConfigManager &store, const Key &key);

} // namespace Settings
