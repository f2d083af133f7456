#pragma once

// Reading and writing the store's JSON files in linear time. nlohmann's ordered_json keeps
// member order but finds keys by a linear scan, so its own parser is quadratic in the number
// of members (seconds for a 50,000-entry location cache), and its writer is slower than the
// cache's save budget allows. Pure functions; safe on any thread.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace OrderedJson {

// Parses JSON text (strict, UTF-8, an optional BOM). A key repeated within one object keeps
// its first place and takes the last value, as nlohmann's own parser does. On failure
// returns false and sets `error`; `out` is then unspecified.
bool parse(std::string_view text, nlohmann::ordered_json &out, std::string &error);

// The same text as dump(2, ' ', false, error_handler_t::replace), with `line_break` between
// lines (the platform's). Never throws for a bad UTF-8 string: invalid bytes become U+FFFD.
std::string to_text(const nlohmann::ordered_json &value, std::string_view line_break = "\n");

// The same into `out`, replacing its content but keeping its capacity, so that a caller that
// writes a large file again and again reuses one buffer.
void to_text(const nlohmann::ordered_json &value, std::string &out, std::string_view line_break = "\n");

// The member `key` of an object; null when `object` is not an object or lacks the key.
const nlohmann::ordered_json *member(const nlohmann::ordered_json &object, const char *key);

} // namespace OrderedJson
