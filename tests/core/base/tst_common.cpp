// Resource paths, stylesheets, the shipped resource files, and judging files by their content.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtEndian>

#include "core/base/common.h"
#include "core/media/MediaType.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Folder of sample camera and media files, fixed at build time. Tests copy samples from here into
// temporary folders before calling detect_media_type on them.
const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

// What detect_media_type should report for one file. A null QString in type, mime or extension
// means the record's optional must be empty. An empty but non-null string would instead demand a
// present, empty value, because compare_record tests isNull and not isEmpty.
struct Expected {
    bool valid;
    QString type; // null = absent
    QString mime;
    QString extension;
    // Expected value of the record's extension_match flag.
    bool match;
};

// What each sample camera file is, by content.
const QHash<QString, Expected> &samples()
{
    // Built on first call and then shared by every test. A name missing from this table makes
    // value() return a value-initialised Expected: all strings null and both flags false.
    static const QHash<QString, Expected> table {
        { QStringLiteral("Arbitro.tiff"), { true, "image", "image/tiff", "tiff", true } },
        { QStringLiteral("CanonRaw.cr2"), { true, "image", "image/x-canon-cr2", "cr2", true } },
        { QStringLiteral("Canon_40D.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        // A DNG carries DNGVersion in its first directory.
        { QStringLiteral("DNG.dng"), { true, "image", "image/x-adobe-dng", "dng", true } },
        { QStringLiteral("DSCN0010.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("DSCN0021.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("FujiFilm.raf"), { true, "image", "image/x-fuji-raf", "raf", true } },
        { QStringLiteral("GPS.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("IMG_5195.HEIC"), { true, "image", "image/heic", "heic", true } },
        { QStringLiteral("Matroska.mkv"), { true, "video", "video/x-matroska", "mkv", true } },
        // A NEF is a plain TIFF to any signature check.
        { QStringLiteral("Nikon.nef"), { true, "image", "image/tiff", "tiff", false } },
        { QStringLiteral("Nikon_D70.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("OlympusE1.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("Ricoh2.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("canon_hdr_NO.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        { QStringLiteral("PNG.png"), { true, "image", "image/png", "png", true } },
        { QStringLiteral("QuickTime.mov"), { true, "video", "video/quicktime", "mov", true } },
        { QStringLiteral("RIFF.webp"), { true, "image", "image/webp", "webp", true } },
        { QStringLiteral("image01551.jpg"), { true, "image", "image/jpeg", "jpg", true } },
        // HEVC-coded HEIF is HEIC by its brand, whatever the name says.
        { QStringLiteral("samplefilehub.heif"), { true, "image", "image/heic", "heic", false } },
    };
    return table;
}

QStringList sample_files()
{
    // Lists regular files only, sorted by name, so the data rows always come out in the same
    // order. SOURCES.md is removed because it is not a sample.
    QStringList names = QDir(media_dir).entryList(QDir::Files, QDir::Name);
    names.removeAll(QStringLiteral("SOURCES.md"));
    return names;
}

// Returns an empty array when the file cannot be opened. A missing sample therefore shows up later
// as zero-byte content rather than as an error here.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Writes data to dir/name and returns that path. It returns an empty string if the open fails or
// fewer than data.size() bytes were written, and callers check for that empty result.
QString write_file(const QString &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return QString();
    return path;
}

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

// Two bytes, least significant first: le16(0x0102) yields the bytes 02 01.
QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Four bytes, least significant first, as the little-endian TIFF below needs: le32(8) yields 08 00
// 00 00.
QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// A minimal little-endian TIFF, with or without the DNGVersion tag.
QByteArray tiff(bool dng)
{
    QByteArray ifd;
    int count = 0;
    // Appends one 12-byte directory entry: tag, type, count, then a value padded with zero bytes
    // to four. Every value passed here is at most four bytes, so leftJustified only pads and never
    // cuts. ifd and count are captured by reference, so the header line below must run after the
    // last entry.
    auto entry = [&](quint16 tag, quint16 type, quint32 n, const QByteArray &value) {
        ifd += le16(tag) + le16(type) + le32(n) + value.leftJustified(4, '\0');
        ++count;
    };
    entry(0x0100, 3, 1, le16(1));
    entry(0x0101, 3, 1, le16(1));
    entry(0x0102, 3, 1, le16(8));
    // Only the dng variant gets this fourth entry, so the two results differ in nothing but this
    // tag and the entry count.
    if (dng)
        entry(0xC612, 1, 4, QByteArray("\x01\x04\x00\x00", 4));
    // Little-endian TIFF header, then offset 8 to the first directory, which starts right after
    // the 8-byte header. After that come the entry count, the entries, a zero next-directory
    // offset and 64 padding bytes. Sizes: 8 + 2 + 3 × 12 + 4 + 64 = 114 bytes without the tag, and
    // 126 with it.
    return QByteArray("II*\0", 4) + le32(8) + le16(quint16(count)) + ifd + le32(0) + zeros(64);
}

QByteArray mpeg_frames()
{
    QByteArray frames;
    // Eight identical 417-byte frames, each a 4-byte header plus 413 zeros, 3336 bytes in all.
    // Consecutive headers therefore sit exactly 417 bytes apart.
    for (int i = 0; i < 8; ++i)
        frames += QByteArray("\xff\xfb\x90\x64", 4) + zeros(413);
    return frames;
}

QByteArray id3_tag(int body_size)
{
    // The 6-byte start of the tag. The length is passed because the literal holds zero bytes that
    // would otherwise end it.
    QByteArray tag("ID3\x04\x00\x00", 6);
    // Writes body_size as four 7-bit groups, most significant first, each with its top bit clear.
    // For 300 × 1024 = 307200 the bytes are 0, 18, 96, 0, since 18 × 16384 + 96 × 128 = 307200.
    for (int shift : { 21, 14, 7, 0 })
        tag += char((body_size >> shift) & 0x7f);
    // The body is filled with 0x11 bytes. With the 300 KiB tag used below, the first frame header
    // therefore starts 10 + 307200 = 307210 bytes into the file.
    return tag + QByteArray(body_size, '\x11');
}

QByteArray ogg_vorbis()
{
    // The packet comes to 30 bytes: the 7-byte marker plus the fields appended after it (4 + 1 + 4
    // + 4 + 4 + 4 + 2).
    QByteArray packet("\x01vorbis", 7);
    packet += le32(0) + QByteArray(1, '\x02') + le32(44100) + le32(0) + le32(128000) + le32(0)
        + QByteArray("\xb8\x01", 2);
    QByteArray page("OggS\x00\x02", 6);
    // The page header is 28 bytes. Its last field is one segment length taken from packet.size(),
    // which fits in one byte only because the packet is 30 bytes long.
    page += zeros(8) + le32(1) + le32(0) + le32(0) + QByteArray(1, '\x01')
        + QByteArray(1, char(packet.size()));
    return page + packet + zeros(100);
}

QByteArray ftyp(const char *brands, int size)
{
    // The big-endian box size counts the 4-byte size, the 4-byte type and the brand bytes, so
    // brands must hold exactly size - 8 bytes. For the CR3 row, size 24 takes 16 brand bytes. The
    // 200 trailing zeros lie outside the box.
    QByteArray box(4, '\0');
    qToBigEndian(quint32(size), box.data());
    // Passing size - 8 as the length keeps the zero bytes inside brands; a plain C-string
    // conversion would stop at the first of them.
    return box + QByteArray("ftyp") + QByteArray(brands, size - 8) + zeros(200);
}

// For each optional it compares presence first and then the value, so an absent value and an empty
// one are told apart. QCOMPARE returns from this helper at the first difference.
void compare_record(const MediaTypeRecord &record, const Expected &e)
{
    QCOMPARE(record.valid, e.valid);
    QCOMPARE(record.type.has_value(), !e.type.isNull());
    QCOMPARE(record.type.value_or(QString()), e.type.isNull() ? QString() : e.type);
    QCOMPARE(record.mime.has_value(), !e.mime.isNull());
    QCOMPARE(record.mime.value_or(QString()), e.mime.isNull() ? QString() : e.mime);
    QCOMPARE(record.extension.has_value(), !e.extension.isNull());
    QCOMPARE(record.extension.value_or(QString()), e.extension.isNull() ? QString() : e.extension);
    QCOMPARE(record.extension_match, e.match);
}

} // namespace

// Registers Expected with the meta-type system. QTest::addColumn<Expected> and QFETCH need this to
// carry the struct through a data table.
Q_DECLARE_METATYPE(Expected)

class TestCommon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_sample_has_an_expectation();
    // Each *_data slot fills the table for the slot of the same name, and QTest runs that slot
    // once per row.
    void detects_sample_files_data();
    void detects_sample_files();
    void detects_made_up_files_data();
    void detects_made_up_files();
    void refuses_what_is_no_regular_file_data();
    void refuses_what_is_no_regular_file();
    void follows_a_link_to_a_regular_file();
    void unreadable_file_is_a_read_error();
    void detects_from_many_threads();
    void resource_path_is_absolute_canonical_and_forward();
    void resource_path_follows_links_for_missing_resources();
    void resources_are_found_beside_the_program();
    void every_named_resource_exists_and_loads();
    void camera_data_files_fit_together();
};

void TestCommon::every_sample_has_an_expectation()
{
    // Fails if the media folder is empty or unreadable, so the data-driven tests below cannot pass
    // by having no rows at all.
    const QStringList names = sample_files();
    QVERIFY(!names.isEmpty());
    // Checks only that each file has an entry; table entries without a matching file are allowed.
    for (const QString &name : names)
        QVERIFY2(samples().contains(name), qPrintable(name));
}

void TestCommon::detects_sample_files_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Expected>("expected");
    // One row per file, named after the file, so a failure report names the sample.
    for (const QString &name : sample_files())
        QTest::newRow(qPrintable(name)) << name << samples().value(name);
}

void TestCommon::detects_sample_files()
{
    QFETCH(QString, name);
    QFETCH(Expected, expected);
    // The sample is copied into a fresh temporary folder, so detection runs on a copy whose folder
    // holds nothing else.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    QVERIFY(QFile::copy(media_dir + QLatin1Char('/') + name, path));

    // Pre-filled so that, if detection fails without writing an error, the failure message is not
    // empty.
    QString error = QStringLiteral("untouched");
    const auto record = detect_media_type(path, &error);
    QVERIFY2(record.has_value(), qPrintable(error));
    compare_record(*record, expected);
}

void TestCommon::detects_made_up_files_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Expected>("expected");

    // Real sample bytes are reused, so the extension rows differ from each other only in the file
    // name.
    const QByteArray jpeg = read_file(media_dir + QStringLiteral("/Canon_40D.jpg"));
    const QByteArray tiff_scan = read_file(media_dir + QStringLiteral("/Arbitro.tiff"));
    // Expectation for content nothing recognises: invalid, with type, MIME type and extension all
    // absent.
    const Expected none { false, QString(), QString(), QString(), false };
    const Expected jpg_match { true, "image", "image/jpeg", "jpg", true };
    // Same content as jpg_match; only the row's file name is meant to turn extension_match false.
    const Expected jpg_mismatch { true, "image", "image/jpeg", "jpg", false };

    QTest::newRow("text") << "notes.txt" << QByteArray("Shopping list\nmilk\neggs\n") << none;
    QTest::newRow("text named jpg") << "fake.jpg" << QByteArray("not a picture at all\n") << none;
    // An empty file is still a regular file and must give a record, not an error, because
    // detects_made_up_files requires has_value for every row.
    QTest::newRow("zero bytes") << "empty.jpg" << QByteArray() << none;
    // Eight bytes repeated 64 times, 512 bytes with no known signature at the start.
    QTest::newRow("noise") << "noise.bin" << QByteArray("\x13\x37\xde\xad\xbe\xef\x00\x42", 8).repeated(64)
                           << none;
    // The detected extension is jpg, so .jpeg counts as a mismatch even for the same content.
    QTest::newRow("jpeg named .jpeg") << "photo.jpeg" << jpeg << jpg_mismatch;
    // Upper-case JPG still matches: the comparison ignores letter case.
    QTest::newRow("jpeg named .JPG") << "photo.JPG" << jpeg << jpg_match;
    // Only the part after the last dot is compared, so the .2023 in the middle is ignored.
    QTest::newRow("last dot counts") << "holiday.2023.Jpg" << jpeg << jpg_match;
    // With no extension, an empty one, or a name that is only a dot and an extension, the content
    // is still found but extension_match is false.
    QTest::newRow("no extension") << "photo" << jpeg << jpg_mismatch;
    QTest::newRow("trailing dot") << "photo." << jpeg << jpg_mismatch;
    QTest::newRow("leading dot only") << ".jpg" << jpeg << jpg_mismatch;
    // tif against the detected tiff: another spelling is a mismatch.
    QTest::newRow("tiff named .tif") << "scan.tif" << tiff_scan
                                     << Expected { true, "image", "image/tiff", "tiff", false };
    // A MIME type with no type, no extension and valid false: content that is recognised but not
    // among the kinds counted as valid media.
    QTest::newRow("pdf, outside the table")
        << "doc.pdf"
        << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n")
        << Expected { false, QString(), "application/pdf", QString(), false };

    // Synthetic TIFFs from tiff() above; the DNGVersion entry alone switches the result from TIFF
    // to DNG.
    QTest::newRow("tiff without DNGVersion")
        << "plain.tiff" << tiff(false) << Expected { true, "image", "image/tiff", "tiff", true };
    QTest::newRow("tiff with DNGVersion")
        << "raw.dng" << tiff(true) << Expected { true, "image", "image/x-adobe-dng", "dng", true };
    // The literal is split after the hex escape so the following c is not read as another hex
    // digit. 16 brand bytes plus the 8-byte header give the box size 24.
    QTest::newRow("cr3") << "IMG_0001.CR3"
                         << ftyp("crx \x00\x00\x00\x01"
                                 "crx isom",
                                24)
                         << Expected { true, "image", "image/x-canon-cr3", "cr3", true };
    // RW2 content is reported with extension raw, so the .RW2 name is a mismatch.
    QTest::newRow("panasonic rw2") << "P1000001.RW2" << QByteArray("IIU\0\x18\0\0\0", 8) + zeros(200)
                                   << Expected { true, "image", "image/x-panasonic-raw", "raw", false };
    QTest::newRow("minolta mrw") << "PICT0001.MRW" << QByteArray("\0MRM\0\0\0\0", 8) + zeros(200)
                                 << Expected { true, "image", "image/x-minolta-mrw", "mrw", true };
    QTest::newRow("sigma x3f") << "SDIM0001.X3F" << QByteArray("FOVb\0\0\0\0", 8) + zeros(200)
                               << Expected { true, "image", "image/x-sigma-x3f", "x3f", true };

    QTest::newRow("mp3") << "song.mp3" << mpeg_frames()
                         << Expected { true, "audio", "audio/mpeg", "mp3", true };
    // The tag puts the first frame header 307210 bytes in, so detection must look well past the
    // start of the file.
    QTest::newRow("mp3 behind big ID3 tag") << "cover.mp3" << id3_tag(300 * 1024) + mpeg_frames()
                                            << Expected { true, "audio", "audio/mpeg", "mp3", true };
    // A 44-byte RIFF header with a format chunk and an empty data chunk. The length is passed
    // because the literal contains zero bytes.
    QTest::newRow("wav") << "voice.wav"
                         << QByteArray(
                                "RIFF\x24\0\0\0WAVEfmt "
                                "\x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0",
                                44)
                         << Expected { true, "audio", "audio/x-wav", "wav", true };
    QTest::newRow("flac") << "track.flac" << QByteArray("fLaC\0\0\0\x22", 8) + zeros(100)
                          << Expected { true, "audio", "audio/flac", "flac", true };
    QTest::newRow("aac adts") << "radio.aac" << QByteArray("\xff\xf1\x50\x80\x02\x1f\xfc", 7) + zeros(300)
                              << Expected { true, "audio", "audio/aac", "aac", true };
    // 20 brand bytes after the 8-byte header, matching the declared size 28.
    QTest::newRow("m4a") << "memo.m4a" << ftyp("M4A \0\0\0\0M4A mp42isom", 28)
                         << Expected { true, "audio", "audio/x-m4a", "m4a", true };
    QTest::newRow("ogg vorbis") << "tune.ogg" << ogg_vorbis()
                                << Expected { true, "audio", "audio/ogg", "ogg", true };
    // The detected extension is midi, so a .mid name counts as a mismatch.
    QTest::newRow("midi") << "tune.mid" << QByteArray("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk", 18) + zeros(100)
                          << Expected { true, "audio", "audio/x-midi", "midi", false };
    QTest::newRow("avi") << "clip.avi" << QByteArray("RIFF\0\0\0\0AVI LIST\0\0\0\0hdrlavih", 28) + zeros(100)
                         << Expected { true, "video", "video/x-msvideo", "avi", true };
    // 24 brand bytes after the header, box size 32.
    QTest::newRow("mp4") << "clip.mp4" << ftyp("isom\0\0\x02\0isomiso2avc1mp41", 32)
                         << Expected { true, "video", "video/mp4", "mp4", true };
    // Split so the last octal escape does not swallow the following 3. 16 brand bytes give box
    // size 24.
    QTest::newRow("3gp") << "clip.3gp"
                         << ftyp("3gp5\0\0\0\0"
                                 "3gp5isom",
                                24)
                         << Expected { true, "video", "video/3gpp", "3gp", true };
    // Six 188-byte packets, each a 4-byte header plus 184 zeros, 1128 bytes in all. The same first
    // byte repeats every 188 bytes.
    QTest::newRow("mpeg-ts") << "stream.ts" << (QByteArray("G\x40\x00\x10", 4) + zeros(184)).repeated(6)
                             << Expected { true, "video", "video/MP2T", "ts", true };
    // A 16-byte header followed by 300 zeros. The detected extension is asf, so the .wmv name is a
    // mismatch.
    QTest::newRow("asf") << "clip.wmv"
                         << QByteArray("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c", 16)
            + zeros(300) << Expected { true, "video", "video/x-ms-asf", "asf", false };
}

void TestCommon::detects_made_up_files()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(Expected, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Content is written under the row's own file name, because that name decides extension_match.
    const QString path = write_file(dir.path(), name, content);
    QVERIFY(!path.isEmpty());

    // Every made-up row, the unrecognised ones included, must give a record; only paths that
    // cannot be judged at all give none.
    QString error;
    const auto record = detect_media_type(path, &error);
    QVERIFY2(record.has_value(), qPrintable(error));
    compare_record(*record, expected);
}

void TestCommon::refuses_what_is_no_regular_file_data()
{
    QTest::addColumn<QString>("kind");
    // The path for this kind is never created.
    QTest::newRow("missing file") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("dangling link") << "dangling";
    QTest::newRow("fifo named photo.jpg") << "fifo";
    QTest::newRow("character device") << "device";
}

void TestCommon::refuses_what_is_no_regular_file()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path;
    if (kind == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("gone.jpg"));
    } else if (kind == QLatin1String("folder")) {
        path = dir.filePath(QStringLiteral("album.jpg"));
        // A folder with a photo's name, so the extension alone cannot make it pass.
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("dangling")) {
        path = dir.filePath(QStringLiteral("link.jpg"));
        // A symbolic link whose target does not exist.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere.jpg")), path));
    } else if (kind == QLatin1String("fifo")) {
#ifdef Q_OS_WIN
        QSKIP("no FIFOs here");
#else
        // A FIFO with a photo name. With no writer attached, opening it for reading would block,
        // so it has to be refused by its file type.
        path = dir.filePath(QStringLiteral("photo.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    } else {
#ifdef Q_OS_WIN
        QSKIP("no device files here");
#else
        // A character device that exists and can be opened, yet is not a regular file.
        path = QStringLiteral("/dev/null");
#endif
    }

    QString error;
    QVERIFY(!detect_media_type(path, &error).has_value());
    // Every kind, the existing folder, FIFO and device included, gets the same not-exists message
    // with the path appended.
    QCOMPARE(error, QStringLiteral("这个文件不存在: ") + path);
    // The error pointer is optional.
    QVERIFY(!detect_media_type(path).has_value());
}

void TestCommon::follows_a_link_to_a_regular_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("real.png"));
    QVERIFY(QFile::copy(media_dir + QStringLiteral("/PNG.png"), target));
    const QString link = dir.filePath(QStringLiteral("alias.png"));
    // The link itself has a .png name and points at a real PNG; the record must describe the
    // target's content.
    QVERIFY(QFile::link(target, link));

    const auto record = detect_media_type(link);
    QVERIFY(record.has_value());
    compare_record(*record, Expected { true, "image", "image/png", "png", true });
}

void TestCommon::unreadable_file_is_a_read_error()
{
#ifdef Q_OS_WIN
    QSKIP("file modes are POSIX only");
#else
    // Used by both runs: detection must fail, and the error must be the read-error prefix followed
    // by some detail, not the prefix alone.
    const auto check = [](const QString &path) {
        QString error;
        QVERIFY(!detect_media_type(path, &error).has_value());
        const QString prefix = QStringLiteral("读文件时出错了: ");
        QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
    };
    // Set only for the child started further down. That run checks the parent's path and returns
    // without making files of its own.
    const QByteArray given = qgetenv("MOXAFEN_UNREADABLE_FILE");
    if (!given.isEmpty()) { // the unprivileged run started below
        check(QFile::decodeName(given));
        return;
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder is opened to other users for reading and traversal, so the unprivileged
    // child can reach the file inside it.
    QVERIFY(QFile::setPermissions(dir.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    const QString path = dir.filePath(QStringLiteral("locked.jpg"));
    QVERIFY(QFile::copy(media_dir + QStringLiteral("/Canon_40D.jpg"), path));
    // With no permission bits at all, reading the file is denied to every non-root user.
    QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    // Without root rights the file mode alone denies access, so the check can run here directly.
    if (::geteuid() != 0) {
        check(path);
        return;
    }

    // Root reads any file: an unprivileged copy of this test checks instead.
    QProcess child;
    // The child inherits this environment plus the file's path, which sends it down the early
    // branch above.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOXAFEN_UNREADABLE_FILE"), path);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Re-runs this test binary, limited to this one test function, under user and group 65534 with
    // no supplementary groups.
    child.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QCoreApplication::applicationFilePath(), QStringLiteral("unreadable_file_is_a_read_error") });
    if (!child.waitForStarted())
        QSKIP("setpriv is missing, so root cannot drop its rights for this check");
    // Waits up to two minutes for the child run.
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    // Exit codes 126 and 127 are taken to mean the child program could not be run by that user;
    // the test then skips and shows the child's output.
    if (child.exitCode() == 126 || child.exitCode() == 127)
        QSKIP(qPrintable(QStringLiteral("an unprivileged user cannot run this test program: ")
            + QString::fromLocal8Bit(output)));
    // Any other failure of the child fails this test, with the child's merged output as the
    // message.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
#endif
}

void TestCommon::detects_from_many_threads()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The inputs cover all three outcomes: recognised samples, an unrecognised text file, and a
    // missing path that returns an error.
    QStringList paths;
    for (const QString &name : sample_files()) {
        paths << dir.filePath(name);
        QVERIFY(QFile::copy(media_dir + QLatin1Char('/') + name, paths.last()));
    }
    paths << write_file(dir.path(), QStringLiteral("notes.txt"), QByteArray("plain words\n"));
    paths << dir.filePath(QStringLiteral("missing.jpg"));

    // Captures everything a call returns, the error text included, so parallel results can be
    // compared field by field with the serial ones.
    struct Outcome {
        bool ok = false;
        QString error;
        MediaTypeRecord record;
    };
    const auto judge = [](const QString &path) {
        Outcome o;
        const auto record = detect_media_type(path, &o.error);
        o.ok = record.has_value();
        if (record)
            o.record = *record;
        return o;
    };
    // Reference results from this one thread, computed before any parallel call.
    QList<Outcome> reference;
    for (const QString &path : std::as_const(paths))
        reference << judge(path);

    // Twelve copies of the path list back to back, so path k sits at every index i with i %
    // paths.size() == k.
    QStringList many;
    for (int round = 0; round < 12; ++round)
        many += paths;
    QThreadPool pool;
    // At most six threads run judge at once.
    pool.setMaxThreadCount(6);
    pool.setExpiryTimeout(0); // threads end (and drop their cookies) while the test runs
    // blockingMapped returns results in input order. That order is what lets result i be matched
    // with reference entry i % paths.size().
    const QList<Outcome> results = QtConcurrent::blockingMapped<QList<Outcome>>(&pool, many, judge);
    QCOMPARE(results.size(), many.size());
    for (qsizetype i = 0; i < results.size(); ++i) {
        const Outcome &want = reference.at(i % paths.size());
        const Outcome &got = results.at(i);
        QCOMPARE(got.ok, want.ok);
        QCOMPARE(got.error, want.error);
        QCOMPARE(got.record.valid, want.record.valid);
        QCOMPARE(got.record.mime, want.record.mime);
        QCOMPARE(got.record.type, want.record.type);
        QCOMPARE(got.record.extension, want.record.extension);
        QCOMPARE(got.record.extension_match, want.record.extension_match);
    }

    // Short-lived threads, each loading and closing its own database.
    for (int i = 0; i < 4; ++i) {
        Outcome got;
        // Each thread is created, started, awaited for up to 60 seconds and deleted before the
        // next one starts, so the four runs never overlap.
        QThread *thread = QThread::create([&] { got = judge(paths.first()); });
        thread->start();
        QVERIFY(thread->wait(60000));
        delete thread;
        // Only the MIME type is compared for these short-lived runs.
        QCOMPARE(got.record.mime, reference.first().record.mime);
    }
}

void TestCommon::resource_path_is_absolute_canonical_and_forward()
{
    // Canonical path of the icon in the source tree. It is empty if the file is missing, which the
    // next check rejects.
    const QString source_icon
        = QFileInfo(QStringLiteral(MOXAFEN_SOURCE_DIR "/resources/img/icon.ico")).canonicalFilePath();
    QVERIFY(!source_icon.isEmpty());
    // The base directory must resolve to _internal inside the build tree.
    QCOMPARE(QFileInfo(base_directory()).canonicalFilePath(),
        QFileInfo(QStringLiteral(MOXAFEN_BINARY_DIR "/_internal")).canonicalFilePath());

    // Three spellings of the same file, with . and .. segments, must all resolve to one canonical
    // path.
    for (const QString &relative :
        { QStringLiteral("resources/img/icon.ico"), QStringLiteral("resources/img/list/../icon.ico"),
            QStringLiteral("./resources/json/../img/./icon.ico") }) {
        const QString path = get_resource_path(relative);
        // The result may hold forward slashes only.
        QVERIFY2(!path.contains(QLatin1Char('\\')), qPrintable(path));
        QVERIFY(QDir::isAbsolutePath(path));
        // _internal/resources is a link into the source tree: the link is followed.
        QCOMPARE(path, source_icon);
    }
}

void TestCommon::resource_path_follows_links_for_missing_resources()
{
    // For files that do not exist the whole path cannot be canonicalised, yet the result must
    // still pass through the resources link into the source tree.
    const QString source_img
        = QFileInfo(QStringLiteral(MOXAFEN_SOURCE_DIR "/resources/img")).canonicalFilePath();
    // not-there/.. is removed although not-there does not exist, so .. is resolved from the text
    // of the path, not from the file system.
    QCOMPARE(get_resource_path(QStringLiteral("resources/img/not-there/../nothing.svg")),
        source_img + QStringLiteral("/nothing.svg"));
    // Nested missing folders are kept as written beneath the resolved folder.
    QCOMPARE(get_resource_path(QStringLiteral("resources/img/a/b/c.png")),
        source_img + QStringLiteral("/a/b/c.png"));
}

void TestCommon::resources_are_found_beside_the_program()
{
    // The build tree's layout, which every program and test here relies on: the first place
    // looked in holds them, and nothing is said about the others.
    QStringList tried;
    // find_resource_base records in tried each resources folder it looks at.
    const std::optional<QString> base = find_resource_base(&tried);
    QVERIFY(base);
    QCOMPARE(QFileInfo(*base).canonicalFilePath(),
        QFileInfo(QStringLiteral(MOXAFEN_BINARY_DIR "/_internal")).canonicalFilePath());
    // Only one place was tried, so the search stopped at the first folder that has resources.
    QCOMPARE(tried, QStringList { *base + QStringLiteral("/resources") });
    QCOMPARE(base_directory(), *base);
    // With the resources found, the missing-resources message is empty.
    QCOMPARE(missing_resources_message(), QString());
}

void TestCommon::every_named_resource_exists_and_loads()
{
    const QStringList named {
        "resources/img/icon.ico",
        "resources/img/list/媒体导入.svg",
        "resources/img/list/图像识别.svg",
        "resources/img/list/智能整理.svg",
        "resources/img/list/文件去重.svg",
        "resources/img/list/属性写入.svg",
        "resources/img/窗口控制/服务.svg",
        "resources/img/窗口控制/设置.svg",
        "resources/img/窗口控制/最小化.svg",
        "resources/img/窗口控制/最大化.svg",
        "resources/img/窗口控制/关闭.svg",
        "resources/img/窗口控制/关闭作者.svg",
        "resources/img/activity/QQ_名片.png",
        "resources/img/page_0/空状态.svg",
        "resources/img/page_0/导入文件夹.svg",
        "resources/img/page_2/位置.svg",
        "resources/img/page_4/星级_亮.svg",
        "resources/img/page_4/星级_暗.svg",
        "resources/img/page_4/位置.svg",
        "resources/json/City_Reverse_Geocode.json",
        "resources/json/Province_Reverse_Geocode.json",
        "resources/json/camera_brand_model.json",
        "resources/json/camera_lens_mapping.json",
        "resources/stylesheet/author.dialog.setStyleSheet.css",
        "resources/stylesheet/close_button.setStyleSheet.css",
        "resources/img/icon.png",
        "resources/img/icon.svg",
        "resources/exiftool/README.md",
    };
    // Each named file must exist. SVG files must also parse and PNG files must decode; other types
    // are checked for existence only.
    for (const QString &relative : named) {
        const QString path = get_resource_path(relative);
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(relative));
        if (relative.endsWith(QLatin1String(".svg"))) {
            QSvgRenderer svg(path);
            QVERIFY2(svg.isValid(), qPrintable(relative));
        } else if (relative.endsWith(QLatin1String(".png"))) {
            QVERIFY2(!QImage(path).isNull(), qPrintable(relative));
        }
    }

    // The PNG icon must be exactly 256 pixels square.
    QCOMPARE(QImage(get_resource_path(QStringLiteral("resources/img/icon.png"))).size(), QSize(256, 256));
    const QSize card = QImage(get_resource_path(QStringLiteral("resources/img/activity/QQ_名片.png"))).size();
    QVERIFY(card.width() <= 296 && card.height() <= 400); // fits the 320 × 450 dialog

    // Every frame of the ICO must decode, be square and carry an alpha channel.
    QImageReader ico(get_resource_path(QStringLiteral("resources/img/icon.ico")));
    QSet<int> sizes;
    for (int i = 0; i < ico.imageCount(); ++i) {
        QVERIFY(ico.jumpToImage(i));
        const QImage frame = ico.read();
        QVERIFY2(!frame.isNull(), qPrintable(ico.errorString()));
        QCOMPARE(frame.width(), frame.height());
        QVERIFY(frame.hasAlphaChannel());
        sizes.insert(frame.width());
    }
    // The widths must be exactly these four; frames that repeat a size collapse into one entry of
    // the set.
    QCOMPARE(sizes, (QSet<int> { 16, 32, 48, 256 }));
}

void TestCommon::camera_data_files_fit_together()
{
    // One error object serves both parses. After the second parse its message describes that parse
    // only.
    QJsonParseError error;
    const QJsonDocument models = QJsonDocument::fromJson(
        read_file(get_resource_path(QStringLiteral("resources/json/camera_brand_model.json"))), &error);
    QVERIFY2(models.isObject(), qPrintable(error.errorString()));
    const QJsonDocument lenses = QJsonDocument::fromJson(
        read_file(get_resource_path(QStringLiteral("resources/json/camera_lens_mapping.json"))), &error);
    QVERIFY2(lenses.isObject(), qPrintable(error.errorString()));

    const QJsonObject brands = models.object();
    // There must be at least eight brands, and these eight must be present by name.
    QVERIFY(brands.size() >= 8);
    for (const char *brand : { "Canon", "Nikon", "Sony", "Fujifilm", "Apple", "Huawei", "Xiaomi", "DJI" })
        QVERIFY2(brands.contains(QLatin1String(brand)), brand);
    // Each brand maps to a non-empty array of non-blank model names, with no name repeated inside
    // one brand. The same name under two brands is allowed.
    for (auto it = brands.begin(); it != brands.end(); ++it) {
        QVERIFY2(it.value().isArray() && !it.value().toArray().isEmpty(), qPrintable(it.key()));
        QSet<QString> seen;
        for (const QJsonValue &model : it.value().toArray()) {
            QVERIFY(model.isString() && !model.toString().trimmed().isEmpty());
            QVERIFY2(
                !seen.contains(model.toString()), qPrintable(it.key() + QLatin1Char(' ') + model.toString()));
            seen.insert(model.toString());
        }
    }

    // Every lens belongs to a camera that the model list offers.
    const QJsonObject by_brand = lenses.object();
    QVERIFY(!by_brand.isEmpty());
    for (auto brand = by_brand.begin(); brand != by_brand.end(); ++brand) {
        QVERIFY2(brand.value().isObject(), qPrintable(brand.key()));
        // value() gives an undefined value for a brand missing from the model list. That converts
        // to an empty array and fails the next check.
        const QJsonArray offered = brands.value(brand.key()).toArray();
        QVERIFY2(!offered.isEmpty(), qPrintable(brand.key()));
        const QJsonObject by_model = brand.value().toObject();
        for (auto model = by_model.begin(); model != by_model.end(); ++model) {
            // Each model named in the lens file must appear in that brand's model array as an
            // exact string.
            QVERIFY2(offered.contains(QJsonValue(model.key())),
                qPrintable(brand.key() + QLatin1Char(' ') + model.key()));
            QVERIFY(model.value().isString() && !model.value().toString().isEmpty());
            // The lens text goes into an ASCII EXIF field.
            for (const QChar c : model.value().toString())
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7f, qPrintable(model.value().toString()));
        }
    }
}

// Creates a non-GUI application object and runs every private slot as a test. The moc include
// supplies the meta-object for TestCommon, which is declared in this file.
QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
