#include "core/media/IsoBoxReader.h"

#include <QFile>

#include <functional>
#include <limits>

#include "core/fs/ReadOnlyFile.h"

namespace IsoBoxReader {

namespace {

quint64 big_endian(const char *data, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | quint8(data[i]);
    return value;
}

struct Box {
    QByteArray type;
    qint64 start = 0; // of the header
    qint64 content = 0; // where the content begins
    qint64 end = 0; // one past the last byte
};

// Reads `length` bytes at `offset`, fewer at the end of the file.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;

// The box whose header begins at `at` inside a container ending at `end`; nothing when the
// header is cut short or the box claims more than the container holds.
std::optional<Box> box_at(const ReadAt &read_at, qint64 at, qint64 end)
{
    if (end - at < 8)
        return std::nullopt;
    const QByteArray header = read_at(at, qMin<qint64>(16, end - at));
    if (header.size() < 8)
        return std::nullopt;
    Box box;
    box.type = header.mid(4, 4);
    box.start = at;
    const quint64 size = big_endian(header.constData(), 4);
    if (size == 1) {
        // A 64-bit size follows the type.
        if (header.size() < 16)
            return std::nullopt;
        const quint64 large = big_endian(header.constData() + 8, 8);
        if (large < 16 || large > quint64(end - at))
            return std::nullopt;
        box.content = at + 16;
        box.end = at + qint64(large);
    } else if (size == 0) {
        box.content = at + 8; // to the end of the container
        box.end = end;
    } else {
        if (size < 8 || size > quint64(end - at))
            return std::nullopt;
        box.content = at + 8;
        box.end = at + qint64(size);
    }
    return box;
}

// The boxes of a container's content, in order; nothing when one of them is broken.
std::optional<QList<Box>> children(const ReadAt &read_at, qint64 begin, qint64 end)
{
    QList<Box> boxes;
    for (qint64 at = begin; at < end;) {
        const std::optional<Box> box = box_at(read_at, at, end);
        if (!box)
            return std::nullopt;
        boxes << *box;
        at = box->end; // every box is at least its header long: the walk always moves on
    }
    return boxes;
}

// A movie, track or media header: version 0 holds 32-bit times after its version and flags,
// any other version 64-bit ones. Returns false for a header too short for its times.
bool read_header(const QByteArray &content, Times *times)
{
    if (content.isEmpty())
        return false;
    const int width = content.at(0) != 0 ? 8 : 4;
    if (content.size() < 4 + 2 * width)
        return false;
    const quint64 created = big_endian(content.constData() + 4, width);
    const quint64 modified = big_endian(content.constData() + 4 + width, width);
    if (created != 0)
        times->created = created;
    if (modified != 0)
        times->modified = modified;
    return true;
}

// Apple's metadata: a handler "mdta", the key names, then the item list whose items are
// numbered after the keys (1 for the first) and each hold a "data" box.
bool read_metadata(const ReadAt &read_at, const Box &meta, Movie *movie)
{
    // QuickTime's meta box has no version and flags before its children; the ISO one has.
    qint64 begin = meta.content;
    if (meta.end - begin >= 8 && read_at(begin + 4, 4) != QByteArrayLiteral("hdlr"))
        begin += 4;
    const std::optional<QList<Box>> boxes = children(read_at, begin, meta.end);
    if (!boxes)
        return false;
    QList<std::pair<QByteArray, QByteArray>> names; // namespace and name
    bool mdta = false;
    for (const Box &box : *boxes) {
        if (box.type == "hdlr") {
            const QByteArray handler = read_at(box.content + 8, 4);
            movie->handlers << handler;
            mdta = handler == QByteArrayLiteral("mdta");
        } else if (box.type == "keys") {
            const QByteArray content = read_at(box.content, box.end - box.content);
            if (content.size() < 8)
                return false;
            const quint64 count = big_endian(content.constData() + 4, 4);
            qint64 at = 8;
            for (quint64 k = 0; k < count; ++k) {
                if (content.size() - at < 8)
                    return false;
                const quint64 size = big_endian(content.constData() + at, 4);
                if (size < 8 || size > quint64(content.size() - at))
                    return false;
                names.append({ content.mid(at + 4, 4), content.mid(at + 8, qsizetype(size) - 8) });
                at += qint64(size);
            }
        }
    }
    if (!mdta)
        return true; // another kind of metadata: none of ours
    for (const Box &box : *boxes) {
        if (box.type != "ilst")
            continue;
        const std::optional<QList<Box>> items = children(read_at, box.content, box.end);
        if (!items)
            return false;
        for (const Box &item : *items) {
            const quint64 index = big_endian(item.type.constData(), 4);
            if (index == 0 || index > quint64(names.size()))
                continue;
            const std::optional<QList<Box>> parts = children(read_at, item.content, item.end);
            if (!parts)
                return false;
            for (const Box &part : *parts) {
                // The data box: its type and locale (eight bytes), then the value.
                if (part.type != "data" || part.end - part.content < 8)
                    continue;
                const QByteArray head = read_at(part.content, 8);
                Key key;
                key.space = names.at(qsizetype(index - 1)).first;
                key.name = names.at(qsizetype(index - 1)).second;
                key.type = quint32(big_endian(head.constData(), 4));
                key.locale = quint32(big_endian(head.constData() + 4, 4));
                key.value = read_at(part.content + 8, part.end - part.content - 8);
                movie->keys.append(key);
            }
        }
    }
    return true;
}

bool read_user_data(const ReadAt &read_at, const Box &udta, Movie *movie)
{
    const std::optional<QList<Box>> items = children(read_at, udta.content, udta.end);
    if (!items)
        return false;
    for (const Box &item : *items)
        movie->user_data.append({ item.type, read_at(item.content, item.end - item.content) });
    return true;
}

// A track: its header, and its media box's header; the types of both boxes' children.
bool read_track(const ReadAt &read_at, const Box &trak, Movie *movie)
{
    const std::optional<QList<Box>> boxes = children(read_at, trak.content, trak.end);
    if (!boxes)
        return false;
    Track track;
    for (const Box &box : *boxes) {
        track.boxes << box.type;
        if (box.type == "tkhd") {
            if (!read_header(read_at(box.content, box.end - box.content), &track.header))
                movie->short_header = true;
        } else if (box.type == "mdia") {
            const std::optional<QList<Box>> media = children(read_at, box.content, box.end);
            if (!media)
                return false;
            for (const Box &part : *media) {
                track.boxes << part.type;
                if (part.type == "mdhd"
                    && !read_header(read_at(part.content, part.end - part.content), &track.media))
                    movie->short_header = true;
            }
        }
    }
    movie->tracks << track;
    return true;
}

std::optional<Movie> read_with(const ReadAt &read_at, qint64 size, qint64 largest_movie, QString *why)
{
    const auto fail = [why](const QString &reason) -> std::optional<Movie> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Only the top-level headers are read on the way to the movie box.
    std::optional<Box> movie_box;
    bool first = true;
    Movie movie;
    for (qint64 at = 0; at < size;) {
        const std::optional<Box> box = box_at(read_at, at, size);
        if (!box)
            return fail(QStringLiteral("broken box at %1").arg(at));
        if (first && box->type != "ftyp" && box->type != "moov" && box->type != "wide" && box->type != "free"
            && box->type != "mdat" && box->type != "skip" && box->type != "pnot")
            return fail(QStringLiteral("not an ISO base media file"));
        if (first && box->type == "ftyp")
            movie.brand = read_at(box->content, qMin<qint64>(4, box->end - box->content));
        first = false;
        movie.top_level << box->type;
        if (box->type == "moov") {
            if (movie_box)
                return fail(QStringLiteral("two movie boxes"));
            movie_box = box;
        }
        at = box->end;
    }
    if (!movie_box)
        return fail(QStringLiteral("no movie box"));
    if (movie_box->end - movie_box->content > largest_movie)
        return fail(QStringLiteral("movie box too large"));

    // The movie box is read once, whole, and taken apart in memory.
    const QByteArray moov = read_at(movie_box->content, movie_box->end - movie_box->content);
    if (moov.size() != movie_box->end - movie_box->content)
        return fail(QStringLiteral("movie box cut short"));
    const ReadAt in_movie = [&moov](qint64 offset, qint64 length) {
        if (offset < 0 || offset >= moov.size())
            return QByteArray();
        return moov.mid(qsizetype(offset), qsizetype(qMin(length, moov.size() - offset)));
    };
    const std::optional<QList<Box>> boxes = children(in_movie, 0, moov.size());
    if (!boxes)
        return fail(QStringLiteral("broken box in the movie box"));
    for (const Box &box : *boxes) {
        movie.boxes << box.type;
        if (box.type == "mvhd") {
            if (!read_header(in_movie(box.content, box.end - box.content), &movie.header))
                movie.short_header = true;
        } else if (box.type == "trak") {
            if (!read_track(in_movie, box, &movie))
                return fail(QStringLiteral("broken track box"));
        } else if (box.type == "meta") {
            if (!read_metadata(in_movie, box, &movie))
                return fail(QStringLiteral("broken metadata box"));
        } else if (box.type == "udta") {
            if (!read_user_data(in_movie, box, &movie))
                return fail(QStringLiteral("broken user data box"));
        }
    }
    return movie;
}

} // namespace

std::optional<Movie> read_bytes(const QByteArray &bytes, QString *why)
{
    const ReadAt read_at = [&bytes](qint64 offset, qint64 length) {
        if (offset < 0 || offset >= bytes.size())
            return QByteArray();
        return bytes.mid(qsizetype(offset), qsizetype(qMin(length, bytes.size() - offset)));
    };
    return read_with(read_at, bytes.size(), std::numeric_limits<qint64>::max(), why);
}

std::optional<Movie> read(const QString &path, QString *why, qint64 largest_movie)
{
    QString reason;
    const std::unique_ptr<ReadOnlyFile> file = ReadOnlyFile::open(path, &reason);
    if (!file) {
        if (why)
            *why = reason;
        return std::nullopt;
    }
    const ReadAt read_at = [&file](qint64 offset, qint64 length) { return file->read_at(offset, length); };
    return read_with(read_at, file->size(), largest_movie, why);
}

} // namespace IsoBoxReader
