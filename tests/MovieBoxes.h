#pragma once

// MOV and MP4 files built box by box, for the tests of the video readers and for the videos of
// the arrange benchmark: a plain movie with one video track, laid out fully enough that
// ExifTool can read it and write into it, and Apple's metadata and user-data items to add.

#include <QByteArray>
#include <QList>

#include <utility>

namespace MovieBoxes {

inline QByteArray be16(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + QByteArray(1, char(value & 0xff));
}

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 3; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xff);
    return bytes;
}

inline QByteArray be64(quint64 value)
{
    return be32(quint32(value >> 32)) + be32(quint32(value));
}

inline QByteArray box(const QByteArray &type, const QByteArray &content)
{
    return be32(quint32(8 + content.size())) + type + content;
}

inline QByteArray full_box(
    const QByteArray &type, quint8 version, const QByteArray &content, quint32 flags = 0)
{
    return box(type, QByteArray(1, char(version)) + be32(flags).right(3) + content);
}

inline QByteArray ftyp(const QByteArray &brand)
{
    return box("ftyp", brand + be32(0) + brand);
}

// Times in seconds since 1904; version 1 writes them in 64 bits.
inline QByteArray movie_header(quint64 created, quint64 modified, quint8 version = 0)
{
    const QByteArray times = version == 0
        ? be32(quint32(created)) + be32(quint32(modified)) + be32(600) + be32(600)
        : be64(created) + be64(modified) + be32(600) + be64(600);
    // rate, volume, reserved, matrix, preview, poster, selection and current times, next track
    const QByteArray rest = be32(0x10000) + be16(0x100) + QByteArray(10, '\0') + QByteArray(36, '\0')
        + QByteArray(24, '\0') + be32(2);
    return full_box("mvhd", version, times + rest);
}

inline QByteArray track_header(quint64 created, quint64 modified, quint8 version = 0)
{
    const QByteArray times = version == 0
        ? be32(quint32(created)) + be32(quint32(modified)) + be32(1) + be32(0) + be32(600)
        : be64(created) + be64(modified) + be32(1) + be32(0) + be64(600);
    return full_box("tkhd", version,
        times + QByteArray(16, '\0') + QByteArray(36, '\0') + be32(320u << 16) + be32(240u << 16), 7);
}

inline QByteArray media_header(quint64 created, quint64 modified, quint8 version = 0)
{
    const QByteArray times = version == 0
        ? be32(quint32(created)) + be32(quint32(modified)) + be32(600) + be32(600)
        : be64(created) + be64(modified) + be32(600) + be64(600);
    return full_box("mdhd", version, times + be16(0x55c4) + be16(0)); // language "und"
}

inline QByteArray handler(const QByteArray &type)
{
    return full_box("hdlr", 0, be32(0) + type + QByteArray(12, '\0') + QByteArray(1, '\0'));
}

// A video track of one JPEG sample description and empty sample tables: enough for ExifTool
// to find the data reference it updates when it moves the media data.
inline QByteArray video_track(quint64 created, quint64 modified, quint8 version = 0)
{
    const QByteArray entry = box("jpeg",
        QByteArray(6, '\0') + be16(1) + QByteArray(16, '\0') + be16(320) + be16(240) + be32(0x480000)
            + be32(0x480000) + be32(0) + be16(1) + QByteArray(32, '\0') + be16(24) + be16(0xffff));
    const QByteArray tables = box("stbl",
        full_box("stsd", 0, be32(1) + entry) + full_box("stts", 0, be32(0)) + full_box("stsc", 0, be32(0))
            + full_box("stsz", 0, be32(0) + be32(0)) + full_box("stco", 0, be32(0)));
    const QByteArray information = box("minf",
        full_box("vmhd", 0, QByteArray(8, '\0'), 1)
            + box("dinf", full_box("dref", 0, be32(1) + full_box("url ", 0, {}, 1))) + tables);
    return box("trak",
        track_header(created, modified, version)
            + box("mdia", media_header(created, modified, version) + handler("vide") + information));
}

// Apple's metadata: the keys, each "mdta" and its name, and the items numbered after them,
// each one UTF-8 value.
inline QByteArray apple_metadata(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray keys = QByteArray(4, '\0') + be32(quint32(entries.size()));
    QByteArray items;
    for (int i = 0; i < entries.size(); ++i) {
        keys += be32(quint32(8 + entries.at(i).first.size())) + "mdta" + entries.at(i).first;
        items += box(be32(quint32(i + 1)), box("data", be32(1) + be32(0) + entries.at(i).second));
    }
    return box("meta", handler("mdta") + box("keys", keys) + box("ilst", items));
}

// A user-data text item ("\xA9" and three letters): the text's size, its language, the text.
inline QByteArray text_item(const QByteArray &type, const QByteArray &text, quint16 language = 0x55c4)
{
    return box(type, be16(quint16(text.size())) + be16(language) + text);
}

// A whole movie: a file type box, the movie box (header, one video track, then `extra`) and
// some media data after it.
inline QByteArray movie(const QByteArray &brand, quint64 created, const QByteArray &extra = {})
{
    return ftyp(brand) + box("moov", movie_header(created, created) + video_track(created, created) + extra)
        + box("mdat", QByteArray(16, 'v'));
}

} // namespace MovieBoxes
