/*
 * Keeps the program's configuration (the folder list, free-form settings and the daily AMap call
 * budget) and a location cache in two JSON files, both held in memory. The constructor loads both
 * files, and each changing call edits the in-memory JSON and then rewrites the whole file through
 * _write_file. Public calls that read or change the stored data take m_mutex. A file that fails to
 * load is replaced by defaults and flagged as broken, and its first save moves it aside to
 * ".broken" instead of overwriting it. config_manager() hands out whichever store
 * set_config_manager installed.
 */
#include "core/base/config_manager.h"

#include "core/base/OrderedJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

using json = nlohmann::ordered_json;
using OrderedJson::member;

namespace {

#ifdef Q_OS_WIN
// Saved files use the platform's own line break.
constexpr std::string_view kLineBreak = "\r\n";
#else
constexpr std::string_view kLineBreak = "\n";
#endif

// The store's own warnings go to standard error only, never to the window.
void write_diagnostic(const QString &line)
{
    // The newline is added after encoding. The flush sends the line out at once instead of leaving
    // it in the stream's buffer.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// The budget record a configuration gets when it has none: no calls yet, 500 allowed, and a reset
// date that matches no real day, so the first budget check resets the count and stamps today's
// date.
json default_gaode()
{
    return json { { "daily_calls", 0 }, { "last_reset_date", "" }, { "max_daily_calls", 500 } };
}

json default_config()
{
    return json { { "folders", json::array() }, { "api_limits", json { { "gaode", default_gaode() } } },
        { "settings", json::object() } };
}

std::string to_std(const QString &text)
{
    return text.toStdString();
}

// Example on Windows: "C:/Photos/./2020/" becomes "C:/Photos/2020", then "C:\Photos\2020". Add,
// remove and update all compare this same spelling.
QString normalise_folder(const QString &path)
{
    // cleanPath also turns Windows backslashes into "/", so the native form is restored after.
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

// Returns a pointer into the entry itself, which stays valid only while that entry is unchanged.
// It gives null for an entry that is not an object or has no string "path", and every folder
// lookup skips such entries.
const std::string *entry_path(const json &entry)
{
    if (!entry.is_object())
        return nullptr;
    const auto found = entry.find("path");
    if (found == entry.end() || !found->is_string())
        return nullptr;
    return found->get_ptr<const json::string_t *>();
}

// Reads any JSON number as qint64. Unsigned values above qint64's maximum are clamped, and floats
// are truncated toward zero, so 12.9 gives 12. Non-finite or huge floats, non-numbers and a
// missing member give `fallback`.
qint64 integer_or(const json *value, qint64 fallback)
{
    if (!value)
        return fallback;
    if (value->is_number_unsigned())
        return static_cast<qint64>(std::min<json::number_unsigned_t>(
            value->get<json::number_unsigned_t>(), std::numeric_limits<qint64>::max()));
    if (value->is_number_integer())
        return value->get<json::number_integer_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 9.0e18 lies below qint64's maximum (about 9.22e18), so the cast cannot overflow.
        if (std::isfinite(number) && std::abs(number) < 9.0e18)
            return static_cast<qint64>(number);
    }
    return fallback;
}

// An integer becomes int when it fits, else qint64; an unsigned value beyond qint64 stays quint64.
// A JSON null and any other kind give an invalid QVariant, and get_setting returns that as it is
// rather than the default.
QVariant to_variant(const json &value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer: {
        const qint64 number = value.get<json::number_integer_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            return static_cast<int>(number);
        return number;
    }
    case json::value_t::number_unsigned: {
        const quint64 number = value.get<json::number_unsigned_t>();
        if (number <= static_cast<quint64>(std::numeric_limits<int>::max()))
            return static_cast<int>(number);
        if (number <= static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(number);
        return number;
    }
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case json::value_t::array: {
        QVariantList items;
        for (const auto &item : value)
            items.append(to_variant(item));
        return items;
    }
    case json::value_t::object: {
        QVariantMap members;
        for (const auto &[key, item] : value.items())
            members.insert(QString::fromStdString(key), to_variant(item));
        return members;
    }
    default:
        return QVariant();
    }
}

// Invalid or null variants become JSON null. Signed types go through long long and unsigned ones
// through unsigned long long. A QByteArray is read as UTF-8 text, and a QVariantHash goes through
// toMap. Any other type is stored as its string form when it converts to one, else as null.
json to_json(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return value.toULongLong();
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return to_std(value.toString());
    case QMetaType::QByteArray:
        return to_std(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        json items = json::array();
        const QVariantList list = value.toList();
        for (const QVariant &item : list)
            items.push_back(to_json(item));
        return items;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        json members = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            members[to_std(it.key())] = to_json(it.value());
        return members;
    }
    default:
        if (value.canConvert<QString>())
            return to_std(value.toString());
        return nullptr;
    }
}

} // namespace

// The clock decides "today" for the call budget and the time stamps of cached locations; without
// one, the current time is used.
ConfigManager::ConfigManager(const QString &config_path, const QString &cache_path, Clock clock)
    : m_config_path(config_path)
    , m_cache_path(cache_path)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    QMutexLocker lock(&m_mutex);
    _load_config();
    _load_cache();
}

QString ConfigManager::config_path() const
{
    return m_config_path;
}

QString ConfigManager::cache_path() const
{
    return m_cache_path;
}

// ---- Folders

bool ConfigManager::add_folder(const QString &folder_path, bool include_sub)
{
    QMutexLocker lock(&m_mutex);
    // The normalised text is the stored key, so on Windows "C:/Photos/" and "C:\Photos" name the
    // same entry.
    const std::string path = to_std(normalise_folder(folder_path));
    json &folders = _folders();
    for (const json &entry : folders) {
        const std::string *stored = entry_path(entry);
        // A folder already listed gives false, and nothing is written.
        if (stored && *stored == path)
            return false;
    }
    // The entry stays in memory even when the save fails; the return value tells only whether it
    // reached the file.
    folders.push_back(json { { "path", path }, { "include_sub", include_sub } });
    return _save_config();
}

bool ConfigManager::remove_folder(const QString &folder_path)
{
    QMutexLocker lock(&m_mutex);
    const std::string path = to_std(normalise_folder(folder_path));
    json &folders = _folders();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        const std::string *stored = entry_path(*it);
        if (stored && *stored == path) {
            // Only the first matching entry is removed, and the call returns at once.
            folders.erase(it);
            return _save_config();
        }
    }
    return false;
}

bool ConfigManager::update_folder_include_sub(const QString &folder_path, bool include_sub)
{
    QMutexLocker lock(&m_mutex);
    const std::string path = to_std(normalise_folder(folder_path));
    for (json &entry : _folders()) {
        const std::string *stored = entry_path(entry);
        if (stored && *stored == path) {
            entry["include_sub"] = include_sub;
            return _save_config();
        }
    }
    return false;
}

QList<FolderEntry> ConfigManager::get_folders() const
{
    QMutexLocker lock(&m_mutex);
    return _folder_entries();
}

QList<FolderEntry> ConfigManager::get_valid_folders() const
{
    QMutexLocker lock(&m_mutex);
    QList<FolderEntry> valid;
    const QList<FolderEntry> entries = _folder_entries();
    for (const FolderEntry &entry : entries) {
        // Looks at the disk for each entry while the lock is held.
        if (QFileInfo(entry.path).isDir())
            valid.append(entry);
    }
    return valid;
}

int ConfigManager::clear_invalid_folders()
{
    QMutexLocker lock(&m_mutex);
    json &folders = _folders();
    json kept = json::array();
    int removed = 0;
    // Entries without a string path count as removed too. The moved-from entries are dropped when
    // `kept` replaces the array.
    for (json &entry : folders) {
        const std::string *path = entry_path(entry);
        if (path && QFileInfo(QString::fromStdString(*path)).isDir())
            kept.push_back(std::move(entry));
        else
            ++removed;
    }
    folders = std::move(kept);
    // The count is returned whatever the save gives.
    if (removed > 0)
        _save_config();
    return removed;
}

bool ConfigManager::clear_folders()
{
    QMutexLocker lock(&m_mutex);
    _folders() = json::array();
    return _save_config();
}

// ---- Settings

QVariant ConfigManager::get_setting(const QString &key, const QVariant &default_value) const
{
    QMutexLocker lock(&m_mutex);
    const json *settings = member(m_config, "settings");
    // A missing key gives `default_value`; a stored null gives an invalid QVariant instead.
    const json *value = settings ? member(*settings, to_std(key).c_str()) : nullptr;
    return value ? to_variant(*value) : default_value;
}

bool ConfigManager::update_setting(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&m_mutex);
    // The whole value under `key` is replaced, including any nested map or list.
    m_config["settings"][to_std(key)] = to_json(value);
    return _save_config();
}

// ---- Location cache

QString ConfigManager::location_key(double latitude, double longitude)
{
    return QString::fromStdString(LocationCache::key(latitude, longitude));
}

bool ConfigManager::cache_location(double latitude, double longitude, const QString &address)
{
    QMutexLocker lock(&m_mutex);
    // The entry is stamped with the clock's time in seconds since the epoch.
    m_cache.put(latitude, longitude, address, _now_seconds());
    return _save_cache();
}

std::optional<QString> ConfigManager::get_cached_location(double latitude, double longitude) const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.find(latitude, longitude);
}

std::optional<QString> ConfigManager::get_cached_location_with_tolerance(
    double latitude, double longitude, double tolerance) const
{
    QMutexLocker lock(&m_mutex);
    return m_cache.find_near(latitude, longitude, tolerance);
}

bool ConfigManager::clear_location_cache()
{
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
    return _save_cache();
}

// Does the same as clear_location_cache.
bool ConfigManager::clear_locations()
{
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
    return _save_cache();
}

int ConfigManager::cached_location_count() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_cache.size());
}

// ---- AMap budget

bool ConfigManager::can_call_gaode_api()
{
    QMutexLocker lock(&m_mutex);
    // A new day resets the count and is written at once, even though this call otherwise only
    // reads.
    if (_reset_budget_if_new_day())
        _save_config();
    const json &gaode = _gaode();
    // Missing or non-numeric members read as 0 calls and a limit of 500. With 500 calls made and a
    // limit of 500, the answer is false.
    return integer_or(member(gaode, "daily_calls"), 0) < integer_or(member(gaode, "max_daily_calls"), 500);
}

bool ConfigManager::record_gaode_api_call()
{
    QMutexLocker lock(&m_mutex);
    // Whatever the reset changed is written by the save below together with the new count.
    _reset_budget_if_new_day();
    json &gaode = _gaode();
    // Example: a stored 499 becomes 500, which with the default limit makes can_call_gaode_api
    // false for the rest of that day.
    gaode["daily_calls"] = integer_or(member(gaode, "daily_calls"), 0) + 1;
    return _save_config();
}

// Reads without resetting, so after midnight the stats still show the previous day's count and
// date until a budget check or a recorded call resets them.
GaodeStats ConfigManager::get_gaode_api_stats() const
{
    QMutexLocker lock(&m_mutex);
    GaodeStats stats;
    const json *limits = member(m_config, "api_limits");
    const json *gaode = limits ? member(*limits, "gaode") : nullptr;
    if (!gaode)
        return stats;
    stats.daily_calls = integer_or(member(*gaode, "daily_calls"), stats.daily_calls);
    stats.max_daily_calls = integer_or(member(*gaode, "max_daily_calls"), stats.max_daily_calls);
    const json *date = member(*gaode, "last_reset_date");
    if (date && date->is_string())
        stats.last_reset_date = QString::fromStdString(date->get<std::string>());
    return stats;
}

// ---- Internals (m_mutex held)

namespace {

// Reads and parses a whole JSON file, keeping its member order.
bool read_json_file(QFile &file, nlohmann::ordered_json &parsed, QString *error)
{
    // `error` must not be null; it receives the reason on each failure.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    std::string parse_error;
    if (!OrderedJson::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
            parsed, parse_error)) {
        *error = QString::fromStdString(parse_error);
        return false;
    }
    return true;
}

} // namespace

void ConfigManager::_load_config()
{
    // Defaults come first, so a missing file leaves them in place without the broken flag, and the
    // first save creates the file.
    m_config = default_config();
    QFile file(m_config_path);
    if (!file.exists())
        return;
    const auto fail = [this](const QString &error) {
        write_diagnostic(QStringLiteral("加载配置文件时出错了: ") + error);
        m_config = default_config();
        m_config_broken = true;
    };
    json loaded;
    QString error;
    if (!read_json_file(file, loaded, &error))
        return fail(error);
    // Members of the wrong kind would be lost or misread by the next save: treat the file as
    // unreadable, so it is kept aside rather than overwritten.
    if (!loaded.is_object())
        return fail(QStringLiteral("the content is not a JSON object"));
    const json *folders = member(loaded, "folders");
    if (folders && !folders->is_array())
        return fail(QStringLiteral("\"folders\" is not an array"));
    const json *settings = member(loaded, "settings");
    if (settings && !settings->is_object())
        return fail(QStringLiteral("\"settings\" is not an object"));
    const json *limits = member(loaded, "api_limits");
    if (limits && !limits->is_object())
        return fail(QStringLiteral("\"api_limits\" is not an object"));
    const json *gaode = limits ? member(*limits, "gaode") : nullptr;
    if (gaode && !gaode->is_object())
        return fail(QStringLiteral("\"gaode\" is not an object"));

    // Only missing parts are filled in; unknown members are kept and written back on the next
    // save.
    if (!folders)
        loaded["folders"] = json::array();
    if (!limits) {
        loaded["api_limits"] = json { { "gaode", default_gaode() } };
    } else if (!gaode) {
        loaded["api_limits"]["gaode"] = default_gaode();
    } else {
        // Only absent keys are added. A present key of the wrong type stays as it is, and
        // integer_or then reads it as its fallback.
        json &record = loaded["api_limits"]["gaode"];
        const json defaults = default_gaode();
        for (const auto &[key, value] : defaults.items()) {
            if (!record.contains(key))
                record[key] = value;
        }
    }
    if (!settings)
        loaded["settings"] = json::object();
    m_config = std::move(loaded);
}

void ConfigManager::_load_cache()
{
    m_cache.clear();
    QFile file(m_cache_path);
    if (!file.exists())
        return;
    const auto fail = [this](const QString &error) {
        write_diagnostic(QStringLiteral("加载位置缓存文件时出错了: ") + error);
        m_cache.clear();
        m_cache_broken = true;
    };
    json loaded;
    QString error;
    if (!read_json_file(file, loaded, &error))
        return fail(error);
    // Only the top-level shape is checked here before the content goes to the cache.
    if (!loaded.is_object())
        return fail(QStringLiteral("the content is not a JSON object"));
    m_cache.assign(std::move(loaded));
}

bool ConfigManager::_save_config()
{
    // The configuration and the cache each pass their own broken flag, so each file is set aside
    // on its own first save.
    return _write_file(m_config_path, m_config, m_config_broken, "保存配置文件时出错了: ");
}

bool ConfigManager::_save_cache()
{
    return _write_file(m_cache_path, m_cache.entries(), m_cache_broken, "保存位置缓存文件时出错了: ");
}

bool ConfigManager::_write_file(
    const QString &path, const json &content, bool &broken, const char *error_prefix)
{
    // Every failure is written to standard error and reported as false, and the in-memory content
    // is left as it is.
    const auto fail = [error_prefix](const QString &error) {
        write_diagnostic(QString::fromUtf8(error_prefix) + error);
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also creates missing parents and succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder)));

    // The file that could not be read at start may still hold the user's folders: keep it.
    if (broken) {
        if (QFileInfo::exists(path)) {
            // Example: "config.json" becomes "config.json.broken". An older ".broken" file is
            // removed first, so only the latest unreadable file is kept.
            const QString aside = path + QStringLiteral(".broken");
            if (QFileInfo::exists(aside) && !QFile::remove(aside))
                return fail(QStringLiteral("cannot replace %1").arg(QDir::toNativeSeparators(aside)));
            QFile damaged(path);
            if (!damaged.rename(aside))
                return fail(damaged.errorString());
        }
        // Cleared even when the file no longer exists, so the move aside happens at most once per
        // load.
        broken = false;
    }

    // m_text is reused from one save to the next, so its storage is not allocated again each time.
    std::string &text = m_text;
    try {
        OrderedJson::to_text(content, text, kLineBreak);
    } catch (const std::exception &ex) {
        return fail(QString::fromStdString(ex.what()));
    }
    // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
    // leaves the old file in place.
    QSaveFile file(path);
    // Unbuffered: a buffered write that fails part way (disk full) surfaces only at close, and
    // Qt 6.4's commit() then renames the truncated file over the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    const auto size = static_cast<qint64>(text.size());
    const qint64 written = file.write(text.data(), size);
    if (written != size) {
        // A short write sets no error of its own (the file system refused the rest).
        const QString error = file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("only %1 of %2 bytes written").arg(written).arg(size);
        // Discards the temporary file; the file at `path` stays as it was.
        file.cancelWriting();
        return fail(error);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

json &ConfigManager::_folders()
{
    // Loading guarantees "folders" exists as an array, which the callers' iteration and push_back
    // rely on.
    return m_config["folders"];
}

json &ConfigManager::_gaode()
{
    // Loading guarantees both levels exist as objects, so this reference always points at the
    // budget record.
    return m_config["api_limits"]["gaode"];
}

QList<FolderEntry> ConfigManager::_folder_entries() const
{
    // Entries without a string path are skipped. A missing or non-boolean "include_sub" reads as
    // true.
    QList<FolderEntry> entries;
    const json *folders = member(m_config, "folders");
    if (!folders || !folders->is_array())
        return entries;
    for (const json &entry : *folders) {
        const std::string *path = entry_path(entry);
        if (!path)
            continue;
        const json *include_sub = member(entry, "include_sub");
        entries.append(FolderEntry { QString::fromStdString(*path),
            include_sub && include_sub->is_boolean() ? include_sub->get<bool>() : true });
    }
    return entries;
}

bool ConfigManager::_reset_budget_if_new_day()
{
    // Returns true when it reset, and the caller decides whether to save. Any stored date other
    // than today's "yyyy-MM-dd" text, including a day in the future, sets the count to 0 and
    // stamps today.
    json &gaode = _gaode();
    const QString today = _today();
    const json *date = member(gaode, "last_reset_date");
    if (date && date->is_string() && QString::fromStdString(date->get<std::string>()) == today)
        return false;
    gaode["daily_calls"] = 0;
    gaode["last_reset_date"] = to_std(today);
    return true;
}

QString ConfigManager::_today() const
{
    // The day is taken from the clock's time converted to local time.
    return m_clock().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

qint64 ConfigManager::_now_seconds() const
{
    return m_clock().toSecsSinceEpoch();
}

// ---- The process-wide store

namespace {
// Atomic so that any thread sees the pointer once it has been installed. The store is never
// deleted here.
std::atomic<ConfigManager *> g_store { nullptr };
}

ConfigManager &config_manager()
{
    // With no store installed, qFatal ends the process.
    if (ConfigManager *store = g_store.load())
        return *store;
    // A store made quietly on the working folder would read and write files nobody chose.
    qFatal("config_manager(): no configuration store is installed");
}

// The caller keeps `store` alive for as long as config_manager() may be called; null removes it.
void set_config_manager(ConfigManager *store)
{
    g_store.store(store);
}
