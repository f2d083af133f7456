/*
 * Parses JSON through a SAX handler that builds an ordered_json tree, and writes a tree back with
 * a custom pretty-printer. The Builder keeps a stack of open containers and a pointer to the
 * member awaiting its value: key() sets that pointer and place() fills it. The Writer emits
 * two-space indentation from one cached line-break-plus-spaces string and escapes strings itself,
 * handing invalid UTF-8 and floating-point numbers to nlohmann's dump.
 */
#include "core/base/OrderedJson.h"

#include <charconv>
#include <unordered_map>
#include <vector>

namespace OrderedJson {

using json = nlohmann::ordered_json;
using object_t = json::object_t;

namespace {

// Builds the document like nlohmann's DOM parser, but finds a repeated key through a hash
// index once an object has more than a handful of members.
class Builder : public nlohmann::json_sax<json> {
public:
    explicit Builder(json &root)
        : m_root(root)
    {
    }

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool value) override { return put(json(value)); }
    bool number_integer(number_integer_t value) override { return put(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(json(value)); }
    bool number_float(number_float_t value, const string_t &) override { return put(json(value)); }
    bool string(string_t &value) override { return put(json(std::move(value))); }
    bool binary(binary_t &value) override { return put(json::binary(std::move(value))); }

    // Each container starts with an empty index; it is filled only if the object grows past
    // kLinearLimit members.
    bool start_object(std::size_t) override
    {
        json *object = place(json(json::value_t::object));
        m_stack.push_back(Frame { object, {} });
        return true;
    }

    bool key(string_t &name) override
    {
        Frame &frame = m_stack.back();
        object_t &members = *frame.value->get_ptr<object_t *>();
        // Small objects are scanned directly: an object of five members never builds a map.
        if (frame.index.empty() && members.size() < kLinearLimit) {
            for (auto &member : members) {
                if (member.first == name) {
                    // A repeated key reuses the existing member, so it keeps its first position
                    // and the coming value overwrites the old one.
                    m_member = &member.second;
                    return true;
                }
            }
        } else {
            // The first key seen once an object has 8 members indexes all members so far; after
            // that each new key is added as it is appended.
            if (frame.index.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i)
                    frame.index.emplace(members.begin()[i].first, i);
            }
            const auto found = frame.index.find(name);
            if (found != frame.index.end()) {
                m_member = &members.begin()[found->second].second;
                return true;
            }
            // Registered as members.size() before the emplace_back below, which is exactly the
            // position the new member takes.
            frame.index.emplace(name, members.size());
        }
        members.emplace_back(std::move(name), json());
        // Frame and member pointers point into the parent's storage; they stay valid because a
        // parent gets no new member or item until its open child closes.
        m_member = &members.back().second;
        return true;
    }

    bool end_object() override
    {
        m_stack.pop_back();
        return true;
    }

    bool start_array(std::size_t) override
    {
        json *array = place(json(json::value_t::array));
        m_stack.push_back(Frame { array, {} });
        return true;
    }

    bool end_array() override
    {
        m_stack.pop_back();
        return true;
    }

    // Returning false makes sax_parse stop and return false; the message is kept for parse() to
    // report.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &ex) override
    {
        m_error = ex.what();
        return false;
    }

    const std::string &error() const { return m_error; }

private:
    static constexpr std::size_t kLinearLimit = 8;

    struct Frame {
        json *value;
        std::unordered_map<std::string, std::size_t> index;
    };

    bool put(json &&value)
    {
        place(std::move(value));
        return true;
    }

    // Stores a finished scalar or an empty container where the parser stands and returns it.
    json *place(json &&value)
    {
        // With no open container, the value is the whole document.
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json *parent = m_stack.back().value;
        if (parent->is_array()) {
            // The returned pointer is the new last element, which start_object or start_array push
            // as a frame.
            parent->get_ptr<json::array_t *>()->push_back(std::move(value));
            return &parent->get_ptr<json::array_t *>()->back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    json &m_root;
    std::vector<Frame> m_stack;
    json *m_member = nullptr;
    std::string m_error;
};

// Length of the well-formed UTF-8 sequence that starts at `p` with a byte >= 0x80 (no
// overlongs, no surrogates, nothing past U+10FFFF), or 0 if it is not one.
int utf8_sequence_length(const unsigned char *p, const unsigned char *end)
{
    // Example: E0 80 80 is rejected because after E0 the second byte must be A0..BF, which
    // excludes overlong forms; ED caps it at 9F to exclude surrogates, and F4 caps it at 8F to
    // stay at or below U+10FFFF.
    const unsigned char c = *p;
    int follow = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        follow = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        // C0, C1, F5..FF and stray continuation bytes cannot start a sequence.
        return 0;
    }
    // end - p <= follow means fewer than `follow` bytes remain after the lead byte, so a truncated
    // sequence fails.
    if (end - p <= follow || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i <= follow; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return follow + 1;
}

// Control characters, '"' and '\\' are escaped; everything else, non-ASCII included, is
// copied as it is.
constexpr bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void append_string(std::string &out, const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    // Remembered so that on invalid UTF-8 everything this call wrote can be dropped and the string
    // written again.
    const std::size_t start = out.size();
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    // Start of the stretch not yet copied; plain bytes and valid UTF-8 are copied in one append
    // when an escape or the end is reached.
    const auto *run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x80) {
            const int length = utf8_sequence_length(p, end);
            if (length == 0) {
                // Not UTF-8: let nlohmann write it with U+FFFD for the bad bytes.
                out.resize(start);
                // The whole string is dumped again, with invalid bytes replaced.
                out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
                return;
            }
            p += length;
            continue;
        }
        if (!needs_escape(c)) {
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char *>(run), reinterpret_cast<const char *>(p));
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            const char escape[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F] };
            out.append(escape, sizeof escape);
        }
        }
        // The escaped byte is consumed and the next unescaped stretch starts after it.
        run = ++p;
    }
    out.append(reinterpret_cast<const char *>(run), reinterpret_cast<const char *>(end));
    out += '"';
}

template<typename Number> void append_number(std::string &out, Number value)
{
    // 32 bytes hold any 64-bit integer in decimal (at most 20 digits plus a sign).
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

class Writer {
public:
    Writer(std::string &out, std::string_view line_break)
        : m_out(out)
        , m_break_size(line_break.size())
    {
        m_break_and_indent.assign(line_break);
    }

    void write(const json &value, std::size_t indent)
    {
        switch (value.type()) {
        case json::value_t::object: {
            const auto &members = *value.get_ptr<const object_t *>();
            if (members.empty()) {
                m_out += "{}";
                return;
            }
            m_out += '{';
            bool first = true;
            for (const auto &member : members) {
                // Each item starts on a new line two spaces deeper than its container; close()
                // puts the bracket back at the container's indent.
                open_item(first, indent + 2);
                append_string(m_out, member.first);
                m_out += ": ";
                write(member.second, indent + 2);
            }
            close(indent, '}');
            return;
        }
        case json::value_t::array: {
            const auto &items = *value.get_ptr<const json::array_t *>();
            if (items.empty()) {
                m_out += "[]";
                return;
            }
            m_out += '[';
            bool first = true;
            for (const auto &item : items) {
                open_item(first, indent + 2);
                write(item, indent + 2);
            }
            close(indent, ']');
            return;
        }
        case json::value_t::string:
            append_string(m_out, *value.get_ptr<const json::string_t *>());
            return;
        case json::value_t::number_integer:
            append_number(m_out, value.get<json::number_integer_t>());
            return;
        case json::value_t::number_unsigned:
            append_number(m_out, value.get<json::number_unsigned_t>());
            return;
        case json::value_t::boolean:
            m_out += value.get<bool>() ? "true" : "false";
            return;
        case json::value_t::null:
            m_out += "null";
            return;
        default:
            // Floats keep nlohmann's shortest round-trip form ("1.0", NaN as null). Binary values
            // and discarded ones never come out of JSON text.
            m_out += value.dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
    }

private:
    void open_item(bool &first, std::size_t indent)
    {
        if (!first)
            m_out += ',';
        first = false;
        line(indent);
    }

    void close(std::size_t indent, char bracket)
    {
        line(indent);
        m_out += bracket;
    }

    void line(std::size_t indent)
    {
        // The cached string only grows, so deep nesting pays for its spaces once and later lines
        // copy a prefix: with "\n" and indent 4 this appends "\n" and four spaces.
        if (m_break_and_indent.size() < m_break_size + indent)
            m_break_and_indent.resize(m_break_size + indent, ' ');
        m_out.append(m_break_and_indent, 0, m_break_size + indent);
    }

    std::string &m_out;
    std::size_t m_break_size;
    std::string m_break_and_indent; // the line break followed by as many spaces as needed so far
};

} // namespace

bool parse(std::string_view text, json &out, std::string &error)
{
    Builder builder(out);
    try {
        // sax_parse can report failure by returning false or by throwing; both paths leave a
        // message, with a generic one if neither gave any.
        if (json::sax_parse(text.begin(), text.end(), &builder))
            return true;
        error = builder.error();
    } catch (const std::exception &ex) {
        error = ex.what();
    }
    if (error.empty())
        error = "invalid JSON text";
    return false;
}

std::string to_text(const json &value, std::string_view line_break)
{
    std::string out;
    to_text(value, out, line_break);
    return out;
}

void to_text(const json &value, std::string &out, std::string_view line_break)
{
    out.clear();
    Writer(out, line_break).write(value, 0);
}

const nlohmann::ordered_json *member(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace OrderedJson
