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

struct Movie {
    // The movie header's times in seconds since 1904-01-01 UTC; absent when zero or missing.
    std::optional<quint64> created;
    std::optional<quint64> modified;
    // Apple's metadata ("mdta" keys), in the order of the item list: the key's name and the
    // value's bytes (UTF-8 text for the text types).
    QList<std::pair<QString, QByteArray>> keys;
    // The user-data items of the movie: their four-character type and content, for the text
    // items ("\xA9xyz", "\xA9mak", ...) without the size and language before the text.
    QList<std::pair<QByteArray, QByteArray>> user_data;
};

// The movie of the file at `path`, or nothing with why in `why` when it is no ISO base media
// file, has no movie box, or its boxes are broken. Only regular files are opened; a movie box
// larger than `largest_movie` bytes is refused.
std::optional<Movie> read(const QString &path, QString *why = nullptr, qint64 largest_movie = 64 << 20);

// The same for the bytes of a whole file.
std::optional<Movie> read_bytes(const QByteArray &bytes, QString *why = nullptr);

} // namespace IsoBoxReader
