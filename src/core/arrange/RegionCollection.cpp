#include "core/arrange/RegionCollection.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// One step of the ray test: whether the edge p1 -> p2 flips "inside" for the point (x, y).
inline bool edge_flips(double x, double y, double p1x, double p1y, double p2x, double p2y)
{
    if (y > std::min(p1y, p2y) && y <= std::max(p1y, p2y) && x <= std::max(p1x, p2x)) {
        double xcross = 0;
        if (p1y != p2y)
            xcross = (y - p1y) * (p2x - p1x) / (p2y - p1y) + p1x;
        return p1x == p2x || x <= xcross;
    }
    return false;
}

} // namespace

bool point_in_ring(double x, double y, const double *xy, std::size_t count)
{
    if (count < 3)
        return false;
    bool inside = false;
    double p1x = xy[0];
    double p1y = xy[1];
    // n + 1 steps: the first pairs position 0 with itself, the last closes the ring.
    for (std::size_t i = 0; i <= count; ++i) {
        const std::size_t k = i % count;
        const double p2x = xy[2 * k];
        const double p2y = xy[2 * k + 1];
        if (edge_flips(x, y, p1x, p1y, p2x, p2y))
            inside = !inside;
        p1x = p2x;
        p1y = p2y;
    }
    return inside;
}

// Named rather than anonymous: RegionCollection::Builder holds one, and a member of a class
// with linkage may not have a type without it.
namespace region_json {

// A compact JSON tree built from nlohmann's SAX events: the city file holds over a million
// numbers, which a general-purpose DOM holds in several times the memory and time. An array
// made only of numbers (a position) is one node whose numbers lie in one flat block.
class JsonArena {
public:
    enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object, Numbers };
    struct Node {
        Type type;
        std::uint32_t count; // Array, Numbers: elements; Object: members
        union {
            double number; // Number, Bool
            std::uint32_t first; // Array: into m_children; Object: into m_children as key,
                                 // value pairs; String: into m_strings; Numbers: into m_numbers
        };
    };

    // Index of the root node, or nothing when the text is not one JSON value.
    std::optional<std::uint32_t> parse(const char *begin, const char *end)
    {
        const auto size = std::size_t(end - begin);
        // Sized for position-heavy text (about 20 bytes per [x, y]), so that the
        // blocks rarely move while they grow.
        m_nodes.reserve(size / 18);
        m_children.reserve(size / 18);
        m_numbers.reserve(size / 9);
        Events events(*this);
        if (!nlohmann::json::sax_parse(begin, end, &events) || !events.root)
            return std::nullopt;
        return events.root;
    }

    std::size_t number_count() const { return m_numbers.size(); }
    Type type(std::uint32_t index) const { return m_nodes[index].type; }
    bool is_array(std::uint32_t index) const
    {
        return type(index) == Type::Array || type(index) == Type::Numbers;
    }
    std::uint32_t size(std::uint32_t index) const { return is_array(index) ? m_nodes[index].count : 0; }
    // Element k of an Array (not of a Numbers array, whose elements are not nodes).
    std::uint32_t element(std::uint32_t array, std::uint32_t k) const
    {
        return m_children[m_nodes[array].first + k];
    }
    double number_at(std::uint32_t numbers, std::uint32_t k) const
    {
        return m_numbers[m_nodes[numbers].first + k];
    }
    const std::string &text(std::uint32_t string) const { return m_strings[m_nodes[string].first]; }

    // Whether element 0 of an array is a number.
    bool first_is_number(std::uint32_t index) const
    {
        return type(index) == Type::Numbers
            || (type(index) == Type::Array && m_nodes[index].count > 0
                && type(element(index, 0)) == Type::Number);
    }

    // Member of an object by name (the last one if repeated), or nothing.
    std::optional<std::uint32_t> member(std::uint32_t object, const char *name) const
    {
        const Node &n = m_nodes[object];
        if (n.type != Type::Object)
            return std::nullopt;
        std::optional<std::uint32_t> found;
        for (std::uint32_t k = 0; k < n.count; ++k) {
            if (m_strings[m_nodes[m_children[n.first + 2 * k]].first] == name)
                found = m_children[n.first + 2 * k + 1];
        }
        return found;
    }

private:
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::uint32_t kNumberFlag = 0x80000000u; // scratch entry is a pending number

    // The receiver of nlohmann's events. Children are collected on a scratch stack while
    // nested values arrive, then copied in one block so that each container's children are
    // contiguous; an array's numbers wait apart until the array turns out to hold only numbers.
    class Events {
    public:
        explicit Events(JsonArena &arena)
            : m(arena)
        {
        }

        std::optional<std::uint32_t> root;

        bool null() { return _value(m._add(Type::Null, 0, 0)); }
        bool boolean(bool value) { return _value(m._add_number(Type::Bool, value ? 1 : 0)); }
        bool number_integer(std::int64_t value) { return _number(double(value)); }
        bool number_unsigned(std::uint64_t value) { return _number(double(value)); }
        bool number_float(double value, const std::string &) { return _number(value); }
        bool string(std::string &value) { return _value(m._add_string(std::move(value))); }
        bool binary(nlohmann::json::binary_t &) { return false; }
        bool key(std::string &name)
        {
            m.m_scratch.push_back(m._add_string(std::move(name)));
            return true;
        }
        bool start_object(std::size_t) { return _open(false); }
        bool end_object()
        {
            const Frame frame = m_frames.back();
            m_frames.pop_back();
            const std::uint32_t node
                = m._close(Type::Object, frame.mark, std::uint32_t((m.m_scratch.size() - frame.mark) / 2));
            m.m_scratch.resize(frame.mark);
            return _value(node);
        }
        bool start_array(std::size_t) { return _open(true); }
        bool end_array()
        {
            const Frame frame = m_frames.back();
            m_frames.pop_back();
            const auto count = std::uint32_t(m.m_scratch.size() - frame.mark);
            std::uint32_t node = 0;
            // An empty array is an ordinary one.
            if (count > 0 && frame.only_numbers) {
                const auto first = std::uint32_t(m.m_numbers.size());
                m.m_numbers.insert(m.m_numbers.end(),
                    m.m_pending_numbers.begin() + std::ptrdiff_t(frame.number_mark),
                    m.m_pending_numbers.end());
                node = m._add(Type::Numbers, count, first);
            } else {
                // A mixed array: its numbers become nodes of their own.
                for (std::size_t k = frame.mark; k < m.m_scratch.size(); ++k) {
                    if (m.m_scratch[k] & kNumberFlag)
                        m.m_scratch[k]
                            = m._add_number(Type::Number, m.m_pending_numbers[m.m_scratch[k] & ~kNumberFlag]);
                }
                node = m._close(Type::Array, frame.mark, count);
            }
            m.m_scratch.resize(frame.mark);
            m.m_pending_numbers.resize(frame.number_mark);
            return _value(node);
        }
        bool parse_error(std::size_t, const std::string &, const nlohmann::json::exception &)
        {
            return false;
        }

    private:
        struct Frame {
            bool array;
            bool only_numbers;
            std::size_t mark;
            std::size_t number_mark;
        };

        bool _open(bool array)
        {
            if (m_frames.size() >= kMaxDepth)
                return false;
            m_frames.push_back(Frame { array, true, m.m_scratch.size(), m.m_pending_numbers.size() });
            return true;
        }

        bool _number(double value)
        {
            if (m_frames.empty() || !m_frames.back().array)
                return _value(m._add_number(Type::Number, value));
            m.m_scratch.push_back(kNumberFlag | std::uint32_t(m.m_pending_numbers.size()));
            m.m_pending_numbers.push_back(value);
            return true;
        }

        bool _value(std::uint32_t node)
        {
            if (m_frames.empty()) {
                root = node;
                return true;
            }
            if (m_frames.back().array)
                m_frames.back().only_numbers = false;
            m.m_scratch.push_back(node);
            return true;
        }

        JsonArena &m;
        std::vector<Frame> m_frames;
    };

    std::uint32_t _add(Type type, std::uint32_t count, std::uint32_t first)
    {
        Node node;
        node.type = type;
        node.count = count;
        node.first = first;
        m_nodes.push_back(node);
        return std::uint32_t(m_nodes.size() - 1);
    }

    std::uint32_t _add_number(Type type, double value)
    {
        Node node;
        node.type = type;
        node.count = 0;
        node.number = value;
        m_nodes.push_back(node);
        return std::uint32_t(m_nodes.size() - 1);
    }

    std::uint32_t _add_string(std::string &&text)
    {
        m_strings.push_back(std::move(text));
        return _add(Type::String, 0, std::uint32_t(m_strings.size() - 1));
    }

    std::uint32_t _close(Type type, std::size_t mark, std::uint32_t count)
    {
        const auto first = std::uint32_t(m_children.size());
        m_children.insert(m_children.end(), m_scratch.begin() + std::ptrdiff_t(mark), m_scratch.end());
        return _add(type, count, first);
    }

    std::vector<Node> m_nodes;
    std::vector<std::uint32_t> m_children;
    std::vector<double> m_numbers;
    std::vector<std::uint32_t> m_scratch;
    std::vector<double> m_pending_numbers;
    std::vector<std::string> m_strings;
};

} // namespace region_json

using region_json::JsonArena;

// Turns the parsed tree into the flat rings of the collection.
class RegionCollection::Builder {
    using Type = JsonArena::Type;
    static constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

public:
    Builder(const JsonArena &json, RegionCollection &out)
        : m_json(json)
        , m_out(out)
    {
    }

    void add_feature(std::uint32_t node, int number)
    {
        Feature feature;
        feature.first_ring = std::uint32_t(m_out.m_rings.size());
        feature.min_x = feature.min_y = std::numeric_limits<double>::infinity();
        feature.max_x = feature.max_y = -std::numeric_limits<double>::infinity();
        const QString where = QStringLiteral("区域文件 %1 的第 %2 个区域").arg(m_out.m_label).arg(number);

        const auto properties = m_json.member(node, "properties");
        const auto name = properties ? m_json.member(*properties, "name") : std::nullopt;
        const auto geometry = m_json.member(node, "geometry");
        // A node index, or past the end for none (plain, so that no optimiser doubts it is set).
        const std::uint32_t coordinates
            = geometry ? m_json.member(*geometry, "coordinates").value_or(kNoNode) : kNoNode;
        if (!name || m_json.type(*name) != Type::String) {
            feature.error = where + QStringLiteral("缺少名称");
        } else if (coordinates == kNoNode || !m_json.is_array(coordinates)) {
            feature.error = where + QStringLiteral("缺少坐标");
        } else {
            feature.name = QString::fromStdString(m_json.text(*name));
            m_position_error = where + QStringLiteral("的坐标点不是两个数字");
            if (!_add_areas(coordinates, feature))
                feature.error = where + QStringLiteral("的坐标嵌套不是多边形");
        }
        feature.ring_count = std::uint32_t(m_out.m_rings.size()) - feature.first_ring;
        m_out.m_features.push_back(std::move(feature));
    }

private:
    // A polygon is an array of rings and a multipolygon an array of polygons; an element whose
    // first element starts with a number is a ring.
    bool _add_areas(std::uint32_t coordinates, Feature &feature)
    {
        if (m_json.type(coordinates) != Type::Array)
            return m_json.size(coordinates) == 0;
        for (std::uint32_t k = 0; k < m_json.size(coordinates); ++k) {
            const std::uint32_t element = m_json.element(coordinates, k);
            if (m_json.type(element) != Type::Array || m_json.size(element) == 0)
                return false;
            const std::uint32_t head = m_json.element(element, 0);
            if (m_json.size(head) == 0)
                return false;
            if (m_json.first_is_number(head)) {
                _add_ring(element, feature);
            } else {
                for (std::uint32_t r = 0; r < m_json.size(element); ++r)
                    _add_ring(m_json.element(element, r), feature);
            }
        }
        return true;
    }

    void _add_ring(std::uint32_t node, Feature &feature)
    {
        if (m_json.size(node) < 3)
            return; // not an array, or too short to hold anything
        const std::uint32_t count = m_json.size(node);
        Ring out { std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            std::uint32_t(m_out.m_xy.size() / 2), 0, false, 0, 0, 0 };
        out.broken = m_json.type(node) != Type::Array;
        for (std::uint32_t k = 0; k < count && !out.broken; ++k) {
            const std::uint32_t position = m_json.element(node, k);
            if (m_json.type(position) != Type::Numbers || m_json.size(position) != 2) {
                out.broken = true;
                break;
            }
            const double x = m_json.number_at(position, 0);
            const double y = m_json.number_at(position, 1);
            m_out.m_xy.push_back(x);
            m_out.m_xy.push_back(y);
            out.min_x = std::min(out.min_x, x);
            out.min_y = std::min(out.min_y, y);
            out.max_x = std::max(out.max_x, x);
            out.max_y = std::max(out.max_y, y);
        }
        if (out.broken) {
            m_out.m_xy.resize(std::size_t(out.first) * 2);
            feature.has_broken_ring = true;
            feature.ring_error = m_position_error;
        } else {
            out.count = count;
            feature.min_x = std::min(feature.min_x, out.min_x);
            feature.min_y = std::min(feature.min_y, out.min_y);
            feature.max_x = std::max(feature.max_x, out.max_x);
            feature.max_y = std::max(feature.max_y, out.max_y);
        }
        m_out.m_rings.push_back(out);
    }

    const JsonArena &m_json;
    RegionCollection &m_out;
    QString m_position_error;
};

std::optional<RegionCollection> RegionCollection::parse(const QByteArray &json, const QString &label)
{
    JsonArena arena;
    const auto root = arena.parse(json.constData(), json.constData() + json.size());
    if (!root)
        return std::nullopt;
    const auto features = arena.member(*root, "features");
    if (!features || arena.type(*features) != JsonArena::Type::Array)
        return std::nullopt;

    RegionCollection collection;
    collection.m_label = label;
    collection.m_xy.reserve(arena.number_count());
    Builder builder(arena, collection);
    const std::uint32_t count = arena.size(*features);
    collection.m_features.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k)
        builder.add_feature(arena.element(*features, k), int(k) + 1);
    collection._build_bands();
    return collection;
}

std::optional<RegionCollection> RegionCollection::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return parse(bytes, QFileInfo(path).fileName());
}

void RegionCollection::_fail(const QString &message)
{
    throw RegionDataError(message.toStdString());
}

void RegionCollection::_build_bands()
{
    constexpr std::uint32_t kSmallRing = 32; // a plain scan is as quick below this
    for (Ring &ring : m_rings) {
        if (ring.broken || ring.count < kSmallRing || !(ring.max_y > ring.min_y))
            continue;
        ring.band_count = std::min<std::uint32_t>(256, ring.count / 8);
        ring.band_height = (ring.max_y - ring.min_y) / ring.band_count;
        ring.band_first = std::uint32_t(m_band_offsets.size());
        m_band_offsets.resize(m_band_offsets.size() + ring.band_count + 1, 0);
        std::uint32_t *offsets = m_band_offsets.data() + ring.band_first;
        const double *xy = m_xy.data() + 2 * std::size_t(ring.first);

        // Counting sort of the edges into every band their latitude span touches. Horizontal
        // edges never flip and are left out. _band_of is monotonic, so an edge that can flip
        // at latitude y (lower end < y <= upper end) lies in y's band.
        const auto for_each_edge = [&](auto &&visit) {
            for (std::uint32_t i = 1; i <= ring.count; ++i) {
                const double a = xy[2 * (i - 1) + 1];
                const double b = xy[2 * (i % ring.count) + 1];
                if (a == b)
                    continue;
                const std::uint32_t low = _band_of(ring, std::min(a, b));
                const std::uint32_t high = _band_of(ring, std::max(a, b));
                for (std::uint32_t band = low; band <= high; ++band)
                    visit(band, i);
            }
        };
        for_each_edge([&](std::uint32_t band, std::uint32_t) { ++offsets[band + 1]; });
        for (std::uint32_t band = 0; band < ring.band_count; ++band)
            offsets[band + 1] += offsets[band];
        const auto base = std::uint32_t(m_band_edges.size());
        m_band_edges.resize(base + offsets[ring.band_count]);
        std::vector<std::uint32_t> fill(offsets, offsets + ring.band_count);
        for_each_edge(
            [&](std::uint32_t band, std::uint32_t edge) { m_band_edges[base + fill[band]++] = edge; });
        for (std::uint32_t band = 0; band <= ring.band_count; ++band)
            offsets[band] += base;
    }
}

std::uint32_t RegionCollection::_band_of(const Ring &ring, double y) const
{
    const double band = (y - ring.min_y) / ring.band_height;
    if (!(band > 0))
        return 0;
    return std::min(ring.band_count - 1, std::uint32_t(std::min(band, 4294967295.0)));
}

bool RegionCollection::_ring_holds(const Ring &ring, double x, double y) const
{
    const double *xy = m_xy.data() + 2 * std::size_t(ring.first);
    if (ring.band_count == 0)
        return point_in_ring(x, y, xy, ring.count);
    // The same edges, oriented as in the plain scan, minus those that cannot flip at y;
    // flips commute, so the parity is the plain scan's.
    const std::uint32_t band = _band_of(ring, y);
    const std::uint32_t *offsets = m_band_offsets.data() + ring.band_first;
    bool inside = false;
    for (std::uint32_t k = offsets[band]; k < offsets[band + 1]; ++k) {
        const std::uint32_t i = m_band_edges[k];
        const double *p1 = xy + 2 * std::size_t(i - 1);
        const double *p2 = xy + 2 * std::size_t(i % ring.count);
        if (edge_flips(x, y, p1[0], p1[1], p2[0], p2[1]))
            inside = !inside;
    }
    return inside;
}

template<bool UseIndex> std::optional<QString> RegionCollection::_find(double x, double y) const
{
    for (const Feature &feature : m_features) {
        if (!feature.error.isEmpty())
            _fail(feature.error);
        // No edge can flip the ray test when the point is level with or below the lowest
        // position, above the highest, or right of the rightmost: those rings hold nothing.
        if (UseIndex && !feature.has_broken_ring
            && (y <= feature.min_y || y > feature.max_y || x > feature.max_x))
            continue;
        for (std::uint32_t r = 0; r < feature.ring_count; ++r) {
            const Ring &ring = m_rings[feature.first_ring + r];
            if (ring.broken)
                _fail(feature.ring_error);
            if (UseIndex) {
                if (y <= ring.min_y || y > ring.max_y || x > ring.max_x)
                    continue;
                if (_ring_holds(ring, x, y))
                    return feature.name;
            } else if (point_in_ring(x, y, m_xy.data() + 2 * std::size_t(ring.first), ring.count)) {
                return feature.name;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> RegionCollection::find(double x, double y) const
{
    return _find<true>(x, y);
}

std::optional<QString> RegionCollection::find_linear(double x, double y) const
{
    return _find<false>(x, y);
}
