#pragma once

// The one store of what outlives a run: registered folders, settings, the AMap call budget
// (moxafen_config.json) and the street addresses already looked up (cache_location.json).
// Used from the GUI thread and from the arrange worker; every public operation, including
// the file write it ends with, runs under one mutex. Files are saved atomically.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/FolderEntry.h"
#include "core/base/LocationCache.h"

struct GaodeStats {
    qint64 daily_calls = 0;
    QString last_reset_date;
    qint64 max_daily_calls = 500;
};

class ConfigManager {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr const char *kDefaultConfigPath = "_internal/moxafen_config.json";
    static constexpr const char *kDefaultCachePath = "_internal/cache_location.json";

    // Reads both files once. `clock` gives "now" for the cache timestamps and the budget's
    // day; tests inject their own.
    explicit ConfigManager(const QString &config_path = QString::fromLatin1(kDefaultConfigPath),
        const QString &cache_path = QString::fromLatin1(kDefaultCachePath), Clock clock = {});

    QString config_path() const;
    QString cache_path() const;

    // Folders
    bool add_folder(const QString &folder_path, bool include_sub = true);
    bool remove_folder(const QString &folder_path);
    bool update_folder_include_sub(const QString &folder_path, bool include_sub);
    // A copy, in order: the store is shared between threads. Entries without a text `path`
    // are left out here but kept in the file.
    QList<FolderEntry> get_folders() const;
    QList<FolderEntry> get_valid_folders() const;
    int clear_invalid_folders();
    bool clear_folders();

    // Settings (free-form values: text, integer, boolean, number)
    QVariant get_setting(const QString &key, const QVariant &default_value = QVariant()) const;
    bool update_setting(const QString &key, const QVariant &value);

    // Location cache (keys are WGS-84 positions with six decimals)
    bool cache_location(double latitude, double longitude, const QString &address);
    std::optional<QString> get_cached_location(double latitude, double longitude) const;
    std::optional<QString> get_cached_location_with_tolerance(
        double latitude, double longitude, double tolerance = 0.01) const;
    bool clear_location_cache();
    bool clear_locations();
    int cached_location_count() const;

    // AMap daily budget
    bool can_call_gaode_api();
    bool record_gaode_api_call();
    GaodeStats get_gaode_api_stats() const;

    static QString location_key(double latitude, double longitude);

    // Beyond this many entries a store trims the cache to the newest kCacheKeep.
    static constexpr std::size_t kCacheLimit = LocationCache::kLimit;
    static constexpr std::size_t kCacheKeep = LocationCache::kKeep;

private:
    // Everything below runs with m_mutex held; no public operation calls another.
    void _load_config();
    void _load_cache();
    bool _save_config();
    bool _save_cache();
    bool _write_file(
        const QString &path, const nlohmann::ordered_json &content, bool &broken, const char *error_prefix);
    nlohmann::ordered_json &_folders();
    nlohmann::ordered_json &_gaode();
    QList<FolderEntry> _folder_entries() const;
    bool _reset_budget_if_new_day();
    QString _today() const;
    qint64 _now_seconds() const;

    QString m_config_path;
    QString m_cache_path;
    Clock m_clock;
    mutable QMutex m_mutex;
    nlohmann::ordered_json m_config;
    LocationCache m_cache;
    std::string m_text; // the text of the last save, kept for its capacity
    bool m_config_broken = false; // keep the unreadable file aside before the first save
    bool m_cache_broken = false;
};

// The process-wide store, for the window and the command line (engines are handed theirs).
// main() installs it before the Qt application; tests install their own. Calling it with no
// store installed ends the program: that is a fault of the caller.
ConfigManager &config_manager();
void set_config_manager(ConfigManager *store);
