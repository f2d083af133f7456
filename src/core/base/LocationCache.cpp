/*
 * Keeps the address cache as an ordered JSON object plus a hash map from each key to its member
 * position, so finding or replacing an entry skips the linear scan. put appends or overwrites
 * through the map, and _trim rebuilds the object from the newest entries once it passes kLimit.
 * assign and _trim rebuild the map from scratch, and clear empties it, so positions always match
 * the object after each call.
 */
#include "core/base/LocationCache.h"

#include "core/base/OrderedJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

using json = nlohmann::ordered_json;
using object_t = json::object_t;
using OrderedJson::member;

namespace {

// A missing or non-numeric timestamp counts as 0, so such entries sort last and are the first
// dropped when trimming.
double timestamp_of(const json &entry)
{
    const json *stamp = member(entry, "timestamp");
    return stamp && stamp->is_number() ? stamp->get<double>() : 0.0;
}

// Empty when the entry is null, not an object, or its address is not a string; a stored empty
// string is still returned as a value.
std::optional<QString> address_of(const json *entry)
{
    const json *address = entry ? member(*entry, "address") : nullptr;
    if (!address || !address->is_string())
        return std::nullopt;
    return QString::fromStdString(address->get<std::string>());
}

// Succeeds only if the whole text is one number: "1.5x" or an empty piece fails.
bool parse_number(std::string_view text, double &number)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "lat,lon" as made by key(); anything else is skipped by the tolerance scan.
bool split_key(std::string_view key, double &latitude, double &longitude)
{
    const auto comma = key.find(',');
    // More than one comma is rejected, so "1,2,3" is skipped rather than read as latitude 1.
    if (comma == std::string_view::npos || key.find(',', comma + 1) != std::string_view::npos)
        return false;
    return parse_number(key.substr(0, comma), latitude) && parse_number(key.substr(comma + 1), longitude);
}

std::string fixed_six(double value)
{
    // 400 characters hold the fixed form of any double (up to 309 integer digits, sign, point and
    // six decimals); if conversion fails the text is empty.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    std::string_view text(
        buffer, result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - buffer) : 0);
    // A tiny negative value rounds to zero; "-0.000000" would be a second key for the same place.
    if (text.size() > 1 && text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos)
        text.remove_prefix(1);
    return std::string(text);
}

} // namespace

std::string LocationCache::key(double latitude, double longitude)
{
    return fixed_six(latitude) + ',' + fixed_six(longitude);
}

void LocationCache::assign(json entries)
{
    m_entries = std::move(entries);
    _rebuild_index();
}

void LocationCache::clear()
{
    m_entries = json::object();
    m_index.clear();
}

void LocationCache::put(double latitude, double longitude, const QString &address, qint64 timestamp)
{
    std::string name = key(latitude, longitude);
    json value { { "address", address.toStdString() }, { "timestamp", timestamp } };
    object_t &entries = *m_entries.get_ptr<object_t *>();
    const auto found = m_index.find(name);
    if (found != m_index.end()) {
        // Replacing the value in place keeps the key at its position, so the index needs no
        // update.
        entries.begin()[static_cast<std::ptrdiff_t>(found->second)].second = std::move(value);
    } else {
        // The new member goes at the end, so its position is the size before the append.
        m_index.emplace(name, entries.size());
        entries.emplace_back(std::move(name), std::move(value));
    }
    // Example: storing the 50,001st distinct key triggers _trim, which leaves the 25,000 entries
    // with the highest timestamps.
    if (entries.size() > kLimit)
        _trim();
}

std::optional<QString> LocationCache::find(double latitude, double longitude) const
{
    return address_of(_value(key(latitude, longitude)));
}

std::optional<QString> LocationCache::find_near(double latitude, double longitude, double tolerance) const
{
    // An exact entry with an empty address falls through to the scan, which may return a nearby
    // entry or that same empty one if it comes first.
    const std::optional<QString> exact = find(latitude, longitude);
    if (exact && !exact->isEmpty())
        return exact;
    for (const auto &[name, value] : *m_entries.get_ptr<const object_t *>()) {
        double cached_latitude = 0, cached_longitude = 0;
        if (!split_key(name, cached_latitude, cached_longitude))
            continue;
        const double d_latitude = latitude - cached_latitude;
        const double d_longitude = longitude - cached_longitude;
        // Latitude and longitude degrees are weighed alike: with tolerance 0.001, an entry 0.0006
        // north and 0.0006 east is about 0.00085 away and matches.
        if (std::sqrt(d_latitude * d_latitude + d_longitude * d_longitude) > tolerance)
            continue;
        // An entry without a string address is passed over and the scan goes on.
        if (std::optional<QString> address = address_of(&value))
            return address;
    }
    return std::nullopt;
}

const json *LocationCache::_value(const std::string &name) const
{
    const auto found = m_index.find(name);
    if (found == m_index.end())
        return nullptr;
    // Between rebuilds members are only appended or replaced in place, so a stored position still
    // names the same key.
    return &m_entries.get_ptr<const object_t *>()->begin()[static_cast<std::ptrdiff_t>(found->second)].second;
}

void LocationCache::_trim()
{
    object_t &entries = *m_entries.get_ptr<object_t *>();
    std::vector<std::pair<double, std::size_t>> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        order.emplace_back(timestamp_of(entries.begin()[static_cast<std::ptrdiff_t>(i)].second), i);
    // Newest first; equal timestamps keep their order.
    std::stable_sort(
        order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // Survivors are moved in newest-first order, so after a trim the cache's order is by timestamp
    // rather than by first storage.
    object_t kept;
    kept.reserve(kKeep);
    for (std::size_t i = 0; i < kKeep && i < order.size(); ++i) {
        auto &entry = entries.begin()[static_cast<std::ptrdiff_t>(order[i].second)];
        kept.emplace_back(entry.first, std::move(entry.second));
    }
    entries = std::move(kept);
    // Every position changed, so the whole index must be rebuilt.
    _rebuild_index();
}

void LocationCache::_rebuild_index()
{
    m_index.clear();
    const object_t &entries = *m_entries.get_ptr<const object_t *>();
    m_index.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        m_index.emplace(entries.begin()[static_cast<std::ptrdiff_t>(i)].first, i);
}
