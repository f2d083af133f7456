/*
 * Decides what kind of media a file holds from its leading bytes rather than its name.
 * detect_media_type opens only a regular file and reads up to 64 KiB from the start. It asks
 * libmagic, through a cookie kept per thread, first about the audio behind any ID3v2 tags and then
 * about the head itself. When libmagic names nothing, a few fixed RAW signatures are tried, and a
 * TIFF answer becomes DNG when its first directory has the DNG tag. The MIME type found is looked
 * up in one static table, which gives the canonical extension and kind to compare with the file's
 * own extension.
 */
#include "core/media/MediaType.h"

#include "core/fs/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <magic.h>

#include <cerrno>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One row's value: the extension in lower case without a dot, and one of the kinds image, video,
// audio or other.
struct MimeEntry {
    QString extension;
    QString kind;
};

// MIME types are matched exactly as written, case included ("video/MP2T" next to "video/mp2t").
const QHash<QString, MimeEntry> &mime_table()
{
    // Built once, on the first call, from the rows below; C++ runs this static initialisation
    // exactly once even when callers race. Several MIME types share an extension (webm for
    // video/webm and audio/webm, wav, ts, m3u8), so the table only maps MIME type to extension,
    // never back.
    static const QHash<QString, MimeEntry> table = [] {
        const char *const rows[][3] = {
            { "image/jpeg", "jpg", "image" },
            { "image/png", "png", "image" },
            { "image/gif", "gif", "image" },
            { "image/tiff", "tiff", "image" },
            { "image/webp", "webp", "image" },
            { "image/heic", "heic", "image" },
            { "image/avif", "avif", "image" },
            { "image/heif", "heif", "image" },
            { "image/x-canon-cr2", "cr2", "image" },
            { "image/x-canon-cr3", "cr3", "image" },
            { "image/x-nikon-nef", "nef", "image" },
            { "image/x-sony-arw", "arw", "image" },
            { "image/x-olympus-orf", "orf", "image" },
            { "image/x-panasonic-raw", "raw", "image" },
            { "image/x-fuji-raf", "raf", "image" },
            { "image/x-adobe-dng", "dng", "image" },
            { "image/x-samsung-srw", "srw", "image" },
            { "image/x-pentax-pef", "pef", "image" },
            { "image/x-kodak-dcr", "dcr", "image" },
            { "image/x-kodak-k25", "k25", "image" },
            { "image/x-kodak-kdc", "kdc", "image" },
            { "image/x-minolta-mrw", "mrw", "image" },
            { "image/x-sigma-x3f", "x3f", "image" },
            { "video/mp4", "mp4", "video" },
            { "video/x-msvideo", "avi", "video" },
            { "video/x-matroska", "mkv", "video" },
            { "video/quicktime", "mov", "video" },
            { "video/x-ms-wmv", "wmv", "video" },
            { "video/mpeg", "mpeg", "video" },
            { "video/webm", "webm", "video" },
            { "video/x-flv", "flv", "video" },
            { "video/3gpp", "3gp", "video" },
            { "video/3gpp2", "3g2", "video" },
            { "video/x-m4v", "m4v", "video" },
            { "video/x-ms-asf", "asf", "video" },
            { "video/x-mng", "mng", "video" },
            { "video/x-sgi-movie", "movie", "video" },
            { "application/vnd.apple.mpegurl", "m3u8", "video" },
            { "application/x-mpegurl", "m3u8", "video" },
            { "video/mp2t", "ts", "video" },
            { "video/MP2T", "ts", "video" },
            { "audio/mpeg", "mp3", "audio" },
            { "audio/wav", "wav", "audio" },
            { "audio/x-wav", "wav", "audio" },
            { "audio/flac", "flac", "audio" },
            { "audio/aac", "aac", "audio" },
            { "audio/x-m4a", "m4a", "audio" },
            { "audio/ogg", "ogg", "audio" },
            { "audio/webm", "webm", "audio" },
            { "audio/amr", "amr", "audio" },
            { "audio/x-ms-wma", "wma", "audio" },
            { "audio/x-aiff", "aiff", "audio" },
            { "audio/x-midi", "midi", "audio" },
            { "application/octet-stream", "bin", "other" },
        };
        QHash<QString, MimeEntry> t;
        for (const auto &row : rows)
            t.insert(QString::fromLatin1(row[0]),
                MimeEntry { QString::fromLatin1(row[1]), QString::fromLatin1(row[2]) });
        return t;
    }();
    return table;
}

// libmagic's names for kinds that the table spells differently.
QString table_name(const QString &magic_name)
{
    static const QHash<QString, QString> aliases {
        { QStringLiteral("image/x-x3f"), QStringLiteral("image/x-sigma-x3f") },
        { QStringLiteral("audio/x-hx-aac-adts"), QStringLiteral("audio/aac") },
        { QStringLiteral("audio/x-hx-aac-adif"), QStringLiteral("audio/aac") },
        { QStringLiteral("audio/mp4"), QStringLiteral("audio/x-m4a") },
        { QStringLiteral("audio/midi"), QStringLiteral("audio/x-midi") },
        { QStringLiteral("audio/mid"), QStringLiteral("audio/x-midi") },
    };
    // Names without an alias pass through unchanged: "image/png" stays as it is, while "audio/mp4"
    // becomes "audio/x-m4a" so that it finds the m4a row.
    return aliases.value(magic_name, magic_name);
}

// One libmagic cookie per thread: a cookie must not be shared between threads, and loading
// the database takes a while, so each thread loads it once and closes it when the thread ends.
class MagicCookie {
public:
    // On any failure cookie stays null and error keeps the reason. The constructor is not retried,
    // so every later sniff on this thread reports that same reason.
    MagicCookie()
    {
        // No decompression and none of the text, token, JSON or CSV scans: only the file's
        // signature matters here, and text counts as "not recognised" anyway.
        cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_BUILTIN);
        if (!cookie) {
            error = qt_error_string(errno);
            return;
        }
        // A null path loads libmagic's default database.
        if (magic_load(cookie, nullptr) != 0) {
            error = QString::fromLocal8Bit(magic_error(cookie));
            magic_close(cookie);
            cookie = nullptr;
        }
    }
    ~MagicCookie()
    {
        if (cookie)
            magic_close(cookie);
    }
    // Copying is disabled so that the one owner closes the cookie exactly once.
    MagicCookie(const MagicCookie &) = delete;
    MagicCookie &operator=(const MagicCookie &) = delete;

    magic_t cookie = nullptr;
    QString error;
};

MagicCookie &thread_cookie()
{
    thread_local MagicCookie cookie;
    return cookie;
}

// Every signature the table needs lies in the first few kilobytes, except behind an ID3 tag,
// which is skipped separately.
constexpr qint64 head_bytes = 64 * 1024;

// not_regular covers both a missing path and one that is not a regular file; detect_media_type
// reports both with the same message.
enum class Opened { ok, not_regular, failed };

// Opens only a regular file (a link to one is fine): a FIFO or a device would block or never end.
Opened open_regular(const QString &path, QFile &file, QString *error)
{
#ifdef Q_OS_WIN
    // On Windows the type is checked only before opening, through Paths::is_regular_file.
    if (!Paths::is_regular_file(path))
        return Opened::not_regular;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return Opened::failed;
    }
    return Opened::ok;
#else
    if (!Paths::is_regular_file(path))
        return Opened::not_regular;
    // QFile::encodeName gives the path in the byte encoding the local file system expects.
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that a FIFO swapped in after the check cannot hang the open.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return Opened::failed;
    }
    struct stat st;
    // Checking the opened descriptor, not the path, catches a file replaced between the check and
    // the open. The descriptor is closed here because QFile does not own it yet.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::not_regular;
    }
    // On success the QFile owns the descriptor and closes it with itself; on failure it is closed
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = file.errorString();
        ::close(fd);
        return Opened::failed;
    }
    return Opened::ok;
#endif
}

// Reads up to size bytes at offset. Reaching the end of the file counts as success, with out short
// or empty. Only a failed seek, or a read that yields nothing while the file reports an error, is
// failure.
bool read_at(QFile &file, qint64 offset, qint64 size, QByteArray *out, QString *error)
{
    if (!file.seek(offset)) {
        *error = file.errorString();
        return false;
    }
    *out = file.read(size);
    if (out->isEmpty() && file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Where the audio behind a chain of ID3v2 tags starts, or 0 when the file has none. MP3 files
// often carry cover art of several megabytes in front of the first frame.
qint64 after_id3_tags(QFile &file, const QByteArray &head)
{
    qint64 offset = 0;
    QByteArray header = head.left(10);
    // Follows a chain of at most eight tags. Each 10-byte header stores the tag size as four 7-bit
    // bytes, so a set top bit means it is no valid header and the walk stops.
    for (int tags = 0; tags < 8; ++tags) {
        if (header.size() < 10 || !header.startsWith("ID3"))
            break;
        const auto *b = reinterpret_cast<const uchar *>(header.constData());
        if ((b[6] | b[7] | b[8] | b[9]) & 0x80)
            break;
        // Example: size bytes 00 00 02 01 give (2 << 7) | 1 = 257, so the next tag or the audio
        // starts 10 + 257 = 267 bytes on, or 277 with a footer.
        const qint64 size = (qint64(b[6]) << 21) | (qint64(b[7]) << 14) | (qint64(b[8]) << 7) | b[9];
        const bool footer = b[5] & 0x10;
        offset += 10 + size + (footer ? 10 : 0);
        // Fewer than ten bytes read, for example at the end of the file, end the walk at the next
        // check.
        if (!file.seek(offset))
            break;
        header = file.read(10);
    }
    return offset;
}

// A DNG is a TIFF whose first directory carries the DNGVersion tag; libmagic calls it a TIFF.
bool has_dng_version(QFile &file, const QByteArray &head)
{
    // The TIFF header gives the byte order: "II" for little-endian, "MM" for big-endian.
    const bool little = head.startsWith(QByteArrayLiteral("II*\0"));
    if (head.size() < 8 || (!little && !head.startsWith(QByteArrayLiteral("MM\0*"))))
        return false;
    const auto u16 = [little](const char *p) {
        return little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
    };
    // Bytes 4 to 7 hold the first directory's offset. It is read through the file, not from head,
    // because it may lie past the first 64 KiB.
    const quint32 ifd = little ? qFromLittleEndian<quint32>(head.constData() + 4)
                               : qFromBigEndian<quint32>(head.constData() + 4);
    if (!file.seek(ifd))
        return false;
    const QByteArray count = file.read(2);
    if (count.size() < 2)
        return false;
    // A directory is a 2-byte entry count followed by 12-byte entries, each starting with its
    // 2-byte tag. At most 1024 entries are read, so a count of 5000 reads 12288 bytes; after a
    // short read only the whole entries that arrived are checked.
    const QByteArray entries = file.read(qint64(qMin<quint16>(u16(count.constData()), 1024)) * 12);
    for (qsizetype at = 0; at + 12 <= entries.size(); at += 12)
        if (u16(entries.constData() + at) == 0xC612)
            return true;
    return false;
}

// RAW formats that libmagic does not name, told by their fixed signatures.
QString raw_signature(const QByteArray &head)
{
    // CR3 names the "crx " brand in the ftyp box at offset 4; the other two signatures sit at
    // offset 0.
    if (head.size() >= 12 && head.mid(4, 8) == QByteArrayLiteral("ftypcrx "))
        return QStringLiteral("image/x-canon-cr3");
    if (head.startsWith(QByteArrayLiteral("\0MRM")))
        return QStringLiteral("image/x-minolta-mrw");
    if (head.startsWith(QByteArrayLiteral("IIU\0")))
        return QStringLiteral("image/x-panasonic-raw");
    return QString();
}

// libmagic's answer for a buffer; empty when it recognised no signature.
bool sniff(const QByteArray &data, QString *mime, QString *error)
{
    // The cookie is created on this thread's first call; if it could not be made, every call
    // reports its stored error.
    MagicCookie &magic = thread_cookie();
    if (!magic.cookie) {
        *error = magic.error;
        return false;
    }
    const char *answer = magic_buffer(magic.cookie, data.constData(), size_t(data.size()));
    if (!answer) {
        *error = QString::fromLocal8Bit(magic_error(magic.cookie));
        return false;
    }
    const QString name = QString::fromLatin1(answer);
    // Generic, empty and text answers all count as unrecognised, so the caller falls back to the
    // head or the RAW signatures. Returning true with an empty mime means no error, only no match.
    if (name == QLatin1String("application/octet-stream") || name == QLatin1String("inode/x-empty")
        || name == QLatin1String("application/x-empty") || name.startsWith(QLatin1String("text/")))
        mime->clear();
    else
        *mime = table_name(name);
    return true;
}

// Leading dots are skipped, so ".bashrc" has no extension (the last dot is at 0, before first =
// 1). "a.tar.GZ" gives "gz", and "file." gives an empty string.
QString own_extension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char('.'))
        ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < first)
        return QString();
    return name.mid(dot + 1).toLower();
}

} // namespace

std::optional<MediaTypeRecord> detect_media_type(const QString &file_path, QString *error)
{
    // error may be null; fail then only returns the empty optional.
    QString reason;
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return std::nullopt;
    };

    QFile file;
    switch (open_regular(file_path, file, &reason)) {
    case Opened::not_regular:
        return fail(QStringLiteral("这个文件不存在: %1").arg(file_path));
    case Opened::failed:
        return fail(QStringLiteral("读文件时出错了: %1").arg(reason));
    case Opened::ok:
        break;
    }
    // Lower-cased, to compare with the table's lower-case extensions.
    const QString extension = own_extension(file_path);

    QByteArray head;
    if (!read_at(file, 0, head_bytes, &head, &reason))
        return fail(QStringLiteral("读文件时出错了: %1").arg(reason));

    QString mime;
    if (!head.isEmpty()) {
        // The audio behind ID3 tags is sniffed first. If nothing follows the tags, or libmagic
        // names nothing there, the head itself is sniffed instead.
        if (const qint64 audio = after_id3_tags(file, head); audio > 0) {
            QByteArray behind;
            if (!read_at(file, audio, head_bytes, &behind, &reason))
                return fail(QStringLiteral("读文件时出错了: %1").arg(reason));
            if (!behind.isEmpty() && !sniff(behind, &mime, &reason))
                return fail(QStringLiteral("读文件时出错了: %1").arg(reason));
        }
        if (mime.isEmpty() && !sniff(head, &mime, &reason))
            return fail(QStringLiteral("读文件时出错了: %1").arg(reason));
        // RAW signatures are tried only when libmagic named nothing, and DNG only when it said
        // TIFF. has_dng_version reads the file again and moves its position.
        if (mime.isEmpty())
            mime = raw_signature(head);
        else if (mime == QLatin1String("image/tiff") && has_dng_version(file, head))
            mime = QStringLiteral("image/x-adobe-dng");
    }

    MediaTypeRecord record;
    // An empty file or unrecognised content is not an error: the record comes back with valid
    // false and no mime.
    if (mime.isEmpty())
        return record;
    record.mime = mime;
    // A MIME type outside the table keeps mime but leaves valid false and type and extension
    // unset. extension_match compares the table's spelling: "photo.jpeg" judged image/jpeg gives
    // false, because the table says jpg.
    const auto found = mime_table().constFind(mime);
    if (found != mime_table().constEnd()) {
        record.valid = true;
        record.type = found->kind;
        record.extension = found->extension;
        record.extension_match = found->extension == extension;
    }
    return record;
}
