#pragma once

// One collection of named region outlines (the province or the city file), held flat in
// memory for the whole arrange run and asked by the worker's thread only; read-only after
// loading, so lookups need no lock.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// A feature that lacks its name or coordinates, or a position that is not two numbers.
// Raised by a lookup that reaches such a feature; it fails the file being planned.
class RegionDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ray casting over a ring of `count` positions stored as x0, y0, x1, y1, ... The edge rules
// (lower end excluded, upper end included, points on a sloping or vertical edge crossing it,
// no tolerance) are part of the naming contract: keep them exactly.
bool point_in_ring(double x, double y, const double *xy, std::size_t count);

class RegionCollection {
public:
    RegionCollection() = default;

    // Parses a GeoJSON-like feature collection; nothing when the text is not JSON or has no
    // `features` array. Malformed features are kept in place and fail the lookups that reach
    // them. `label` names the source in those failures.
    static std::optional<RegionCollection> parse(const QByteArray &json, const QString &label);
    static std::optional<RegionCollection> load(const QString &path);

    bool empty() const { return m_features.empty(); }
    int feature_count() const { return int(m_features.size()); }
    // The name of feature `index` (file order); empty for a feature without a usable name.
    QString feature_name(int index) const { return m_features[std::size_t(index)].name; }
    std::size_t position_count() const { return m_xy.size() / 2; }
    // Every position of every usable ring, as x0, y0, x1, y1, ...
    const std::vector<double> &positions() const { return m_xy; }

    // Name of the first feature, in file order, with a ring that holds (x = longitude,
    // y = latitude). Bounding boxes skip rings that cannot flip a single edge, and latitude
    // bands skip edges that cannot, so the answer is the one of the plain scan. Throws
    // RegionDataError.
    std::optional<QString> find(double x, double y) const;

    // The plain scan, every ring of every feature: the reference for find().
    std::optional<QString> find_linear(double x, double y) const;

private:
    struct Ring {
        double min_x, min_y, max_x, max_y;
        std::uint32_t first; // index of the ring's first position in m_xy / 2
        std::uint32_t count;
        bool broken;
        // Edges bucketed by latitude band, so that a lookup tests only the edges of the
        // point's band: band b's edges are m_band_edges[m_band_offsets[band_first + b] ..
        // m_band_offsets[band_first + b + 1]). No bands (band_count 0): every edge is tested.
        std::uint32_t band_first;
        std::uint32_t band_count;
        double band_height;
    };
    struct Feature {
        QString name;
        QString error; // non-empty: the feature is unusable, lookups reaching it fail
        QString ring_error; // why a broken ring of the feature fails the lookup reaching it
        std::uint32_t first_ring = 0;
        std::uint32_t ring_count = 0;
        bool has_broken_ring = false;
        double min_x, min_y, max_x, max_y;
    };
    class Builder;

    template<bool UseIndex> std::optional<QString> _find(double x, double y) const;
    void _build_bands();
    std::uint32_t _band_of(const Ring &ring, double y) const;
    bool _ring_holds(const Ring &ring, double x, double y) const;
    [[noreturn]] static void _fail(const QString &message);

    QString m_label;
    std::vector<Feature> m_features;
    std::vector<Ring> m_rings;
    std::vector<double> m_xy;
    std::vector<std::uint32_t> m_band_offsets;
    std::vector<std::uint32_t> m_band_edges; // edge i joins position i - 1 to position i mod count
};
