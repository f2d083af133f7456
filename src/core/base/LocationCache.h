#pragma once

// The street addresses already looked up, by WGS-84 position rounded to six decimals, in the
// order they were first stored: the content of cache_location.json. Not locked: the
// configuration store owns one and uses it under its own mutex. Lookups by key go through an
// index, since ordered_json finds a member by a linear scan.

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

class LocationCache {
public:
    // Beyond this many entries, storing one more trims the cache to the newest kKeep.
    static constexpr std::size_t kLimit = 50000;
    static constexpr std::size_t kKeep = 25000;

    // "{latitude},{longitude}", each with six decimals; a value that rounds to zero is "0.000000".
    static std::string key(double latitude, double longitude);

    // Takes a JSON object as read from the file as the whole content.
    void assign(nlohmann::ordered_json entries);
    void clear();
    const nlohmann::ordered_json &entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }

    // Stores or replaces the address of a position; a replaced entry keeps its place.
    void put(double latitude, double longitude, const QString &address, qint64 timestamp);
    std::optional<QString> find(double latitude, double longitude) const;
    // The exact entry if it holds an address, else the first entry in the cache's order
    // within `tolerance` degrees (straight-line distance), not the nearest.
    std::optional<QString> find_near(double latitude, double longitude, double tolerance) const;

private:
    const nlohmann::ordered_json *_value(const std::string &key) const;
    void _trim();
    void _rebuild_index();

    nlohmann::ordered_json m_entries = nlohmann::ordered_json::object();
    // Position of each key in m_entries.
    std::unordered_map<std::string, std::size_t> m_index;
};
