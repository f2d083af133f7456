#pragma once

// Reads the few boxes of an ISO base media file (MOV, MP4, M4V, 3GP) that tell when, with
// which camera and where a video was taken: the movie header's times, Apple's metadata keys
// and the user-data items. Only the top-level boxes' headers and the movie box itself are
// read; a box that claims more than its container holds, or a header too short, ends the
// read as broken, so a hostile file can neither crash nor hang it. Any thread may read.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace IsoBoxReader {

// A movie or track header's times in seconds since 1904-01-01 UTC; absent when zero or missing.
struct Times {
    std::optional<quint64> created;
    std::optional<quint64> modified;
};

struct Track {
    Times header; // the track header's
    Times media; // the media header's
    // The types of the track's own boxes and of its media box's, in order: what else the
    // track holds (its own user data or metadata) shows here.
    QList<QByteArray> boxes;
};

// One value of Apple's metadata: its key's namespace and name, the value's well-known type
// (1 for UTF-8 text) and locale, and its bytes.
struct Key {
    QByteArray space;
    QByteArray name;
    quint32 type = 0;
    quint32 locale = 0;
    QByteArray value;
};

struct Movie {
    QByteArray brand; // the file type box's major brand; empty without one
    QList<QByteArray> top_level; // the types of the file's boxes, in order
    QList<QByteArray> boxes; // the types of the movie box's own boxes, in order
    Times header; // the movie header's
    bool short_header = false; // a movie, track or media header too short for its times
    QList<Track> tracks;
    QList<QByteArray> handlers; // the handler type of each metadata box of the movie
    // Apple's metadata ("mdta" keys), in the order of the item list; an item with several
    // values gives one entry for each.
    QList<Key> keys;
    // The user-data items of the movie: their four-character type and whole content.
    QList<std::pair<QByteArray, QByteArray>> user_data;
};

// The movie of the file at `path`, or nothing with why in `why` when it is no ISO base media
// file, has no movie box, or its boxes are broken. Only regular files are opened; a movie box
// larger than `largest_movie` bytes is refused.
std::optional<Movie> read(const QString &path, QString *why = nullptr, qint64 largest_movie = 64 << 20);

// The same for the bytes of a whole file.
std::optional<Movie> read_bytes(const QByteArray &bytes, QString *why = nullptr);

} // namespace IsoBoxReader
