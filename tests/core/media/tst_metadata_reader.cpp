// Reading real camera files and files made here: EXIF of JPEG and TIFF, HEIC, PNG text, RAW
// and video through ExifTool (real, missing, hanging and failing), the time sources, and
// broken or hostile input, which must end in at most one log line naming the file.
// Runs in Asia/Shanghai (UTC+8), set by FixedTimeZone.h.

#include "Crc32.h"
#include "FixedTimeZone.h"
#include "core/arrange/ArrangeVocabulary.h"
#include "core/base/common.h"
#include "core/media/ExifTagReader.h"
#include "core/media/ExifTool.h"
#include "core/media/FileTimes.h"
#include "core/media/HeifFile.h"
#include "core/media/MediaMetadataReader.h"

#include <QtTest>

#include <exiv2/exiv2.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

using Reader = MediaMetadataReader;

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer, and Clang reports the same through
// __has_feature, hence two branches. Either one makes address_space_capped skip its cap.
#define MOXAFEN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOXAFEN_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

// Folder of the sample files, fixed at build time. copy_sample and the data tables read from it,
// and initTestCase fails at once if DSCN0010.jpg is not there.
const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);
// Shorthands for the two sources most tests use. Under shot, a readable file without a capture
// time leaves DateTime empty. Under earliest, the file's own times can supply it.
const TimeSource shot = TimeSource::Shot;
const TimeSource earliest = TimeSource::Earliest;

// Collects everything a reader logs as "LEVEL message" lines, so a test can demand exactly one
// line, or none.
struct Log {
    QStringList lines;
    LogSink sink()
    {
        // The sink captures this, so the Log must outlive every reader given its sink. The tests
        // declare it above the readers that use it.
        return [this](const QString &level, const QString &message) {
            lines.append(level + QLatin1Char(' ') + message);
        };
    }
};

QString value_or_absent(const std::optional<QString> &value)
{
    // Turns an unset field into the word "absent", so one QCOMPARE against a table string covers
    // both the present and the missing case.
    return value.value_or(QStringLiteral("absent"));
}

QString degrees_or_absent(const std::optional<double> &value)
{
    // Four decimals make table values exact strings: 30 degrees 30 minutes is 30.5, printed
    // "30.5000".
    return value ? QString::number(*value, 'f', 4) : QStringLiteral("absent");
}

QString local_text(const QDateTime &time)
{
    // Converts to local time, Asia/Shanghai here, in a fixed-width form whose text order is also
    // time order. That lets qMin pick the earlier of two such strings.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The creation time as the file system reports it, independently of the reader.
QString creation_text(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime birth = info.birthTime();
    // File systems without a birth time give an invalid one, and the status change time then
    // stands in for it.
    return local_text(birth.isValid() ? birth : info.metadataChangeTime());
}

QString modification_text(const QString &path)
{
    return local_text(QFileInfo(path).lastModified());
}

void set_modification_time(const QString &path, const QDateTime &time)
{
    // utimes takes the access time, then the modification time. Both are set to the same whole
    // second, dropping any milliseconds.
    struct timeval times[2];
    times[0].tv_sec = time.toSecsSinceEpoch();
    times[0].tv_usec = 0;
    times[1] = times[0];
    // On failure, QVERIFY returns only from this helper, but the test is still recorded as failed.
    QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
}

QByteArray read_all(const QString &path)
{
    QFile file(path);
    // An unreadable file yields an empty array, which callers that need content reject with
    // QVERIFY.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, so a half-written fixture is caught by the caller instead
    // of being read as broken input.
    return file.write(bytes) == bytes.size();
}

// --- PNG fixtures ---

QByteArray be32(quint32 value)
{
    // PNG stores chunk lengths and CRCs big-endian.
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data, bool good_crc = true)
{
    // The CRC covers type and data but not the length, as PNG requires. Flipping its lowest bit
    // when good_crc is false gives a chunk a checking reader must reject.
    const quint32 crc = crc32_of(type + data);
    return be32(quint32(data.size())) + type + data + be32(good_crc ? crc : crc ^ 1u);
}

// A chunk header that claims `length` bytes, followed by nothing of it.
QByteArray lying_chunk(const QByteArray &type, quint32 length)
{
    // Only the 14-byte keyword follows, with no rest of the data and no CRC. A reader that trusts
    // the length runs off the end, or, if it allocates first, asks for that much memory.
    return be32(length) + type + QByteArray("Creation Time\0", 14);
}

QByteArray zlib(const QByteArray &bytes)
{
    return qCompress(bytes).mid(4); // qCompress prefixes the plain size
}

QByteArray text_chunk(const QByteArray &type, const QByteArray &keyword, const QByteArray &text)
{
    // Every text chunk starts with its keyword and a zero separator.
    QByteArray data = keyword + '\0';
    // tEXt then holds the raw text. zTXt holds a compression method byte 0 and a zlib stream. iTXt
    // holds an uncompressed flag, method 0, language tag "en", an empty translated keyword, then
    // the text. "iTXt-z" names a compressed iTXt: flag 1, method 0, empty language and translated
    // keyword, then the zlib stream.
    if (type == "tEXt")
        data += text;
    else if (type == "zTXt")
        data += '\0' + zlib(text);
    else if (type == "iTXt")
        data += QByteArray("\0\0", 2) + QByteArray("en\0", 3) + QByteArray("\0", 1) + text;
    else if (type == "iTXt-z")
        return chunk("iTXt", keyword + '\0' + QByteArray("\1\0", 2) + QByteArray("\0\0", 2) + zlib(text));
    // Any other type gets the keyword and separator only.
    return chunk(type, data);
}

QByteArray png(const QByteArray &before_image, const QByteArray &after_image, bool with_end = true)
{
    QByteArray ihdr;
    // IHDR: width 1, height 1, then bit depth 8, colour type 0 (greyscale) and zero compression,
    // filter and interlace methods.
    ihdr += be32(1) + be32(1);
    ihdr += QByteArray("\x08\x00\x00\x00\x00", 5);
    // The IDAT payload inflates to two zero bytes: the filter byte and the one grey pixel of the
    // single row.
    QByteArray file = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + before_image
        + chunk("IDAT", zlib(QByteArray(2, '\0'))) + after_image;
    // Leaving out IEND gives a file without its end chunk, which png_text expects to be reported
    // as an error.
    if (with_end)
        file += chunk("IEND", {});
    return file;
}

// --- TIFF fixtures ---
//
// A little-endian TIFF with IFD0 (Make, DateTime, Exif and GPS pointers), an Exif directory
// (DateTimeOriginal) and a GPS directory (S and W references), at fixed offsets that the
// broken variants patch.

namespace tiff {
// The offsets follow from the layout. IFD0 at 8 holds 4 entries of 12 bytes after its 2-byte
// count, so its next pointer is at 8+2+48 = 58 and the Exif directory starts at 62. That
// directory's one entry ends at 62+2+12 = 76 and its next pointer fills 76..80. The GPS directory
// at 80 has 4 entries, so its next pointer is at 80+2+48 = 130.
constexpr int ifd0 = 8, ifd0_next = 58, exif_ifd = 62, gps_ifd = 80, gps_next = 130;
// Entries sit 12 bytes apart from their directory's count: Make at 10, DateTime at 22, the Exif
// pointer at 34, the GPS pointer at 46. lat_entry is the second GPS entry, at 94.
constexpr int make_entry = 10, exif_entry = 34, gps_entry = 46, lat_entry = gps_ifd + 2 + 12;
// Out-of-line values follow the GPS next pointer in turn: 8 bytes of Make from 134, 20 of DateTime
// from 142, 20 of DateTimeOriginal from 162. Then come two sets of three rationals, 24 bytes each,
// from 182 and 206, ending at 230, the file size.
constexpr int make_data = 134, datetime_data = 142, original_data = 162, lat_data = 182, lon_data = 206;
} // namespace tiff

void put16(QByteArray &bytes, int at, quint16 value)
{
    // Little-endian, matching the "II" byte order the TIFF header declares.
    qToLittleEndian(value, bytes.data() + at);
}

void put32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void entry(QByteArray &bytes, int at, quint16 tag, quint16 type, quint32 count, quint32 value)
{
    put16(bytes, at, tag);
    put16(bytes, at + 2, type);
    put32(bytes, at + 4, count);
    put32(bytes, at + 8, value);
}

QByteArray make_tiff(const QByteArray &original = "2021:02:03 04:05:06", quint32 lat_denominator = 1)
{
    using namespace tiff;
    // Zero-filled, so every next-directory pointer left unwritten reads 0 and ends its chain.
    QByteArray bytes(230, '\0');
    bytes.replace(0, 4, QByteArray("II*\0", 4));
    put32(bytes, 4, ifd0);
    // IFD0's entry count. It must match the four entries below, or the next pointer at ifd0_next
    // would be misplaced.
    put16(bytes, ifd0, 4);
    // Tags 0x010F Make and 0x0132 DateTime are ASCII (type 2), and 0x8769 and 0x8825 point to the
    // Exif and GPS directories (LONG, type 4). 0x9003 is DateTimeOriginal. GPS tags 1 to 4 are
    // latitude reference, latitude, longitude reference and longitude, with coordinates as
    // RATIONAL (type 5) triples.
    entry(bytes, make_entry, 0x010F, 2, 8, make_data);
    entry(bytes, make_entry + 12, 0x0132, 2, 20, datetime_data);
    entry(bytes, exif_entry, 0x8769, 4, 1, exif_ifd);
    entry(bytes, gps_entry, 0x8825, 4, 1, gps_ifd);
    put16(bytes, exif_ifd, 1);
    entry(bytes, exif_ifd + 2, 0x9003, 2, 20, original_data);
    put16(bytes, gps_ifd, 4);
    // A one-letter reference plus its terminator is two bytes, so it fits inside the value field
    // and is stored inline, not by offset.
    entry(bytes, gps_ifd + 2, 1, 2, 2, quint32('S'));
    entry(bytes, lat_entry, 2, 5, 3, lat_data);
    entry(bytes, lat_entry + 12, 3, 2, 2, quint32('W'));
    entry(bytes, lat_entry + 24, 4, 5, 3, lon_data);
    bytes.replace(make_data, 8, QByteArray("Crafted\0", 8));
    bytes.replace(datetime_data, 20, QByteArray("2020:01:01 00:00:00\0", 20));
    // Padded or cut to 19 characters plus the terminator, so any date text fills exactly its
    // 20-byte slot and never shifts the values after it.
    bytes.replace(original_data, 20, original.leftJustified(19, ' ', true) + '\0');
    // Degrees, minutes, seconds as numerator/denominator pairs. 30/1 30/1 0/1 is 30.5, which S
    // makes -30.5. 100/1 15/1 0/1 is 100.25, which W makes -100.25. A lat_denominator of 0 makes
    // the degrees a division by zero.
    const quint32 lat[6] = { 30, lat_denominator, 30, 1, 0, 1 };
    const quint32 lon[6] = { 100, 1, 15, 1, 0, 1 };
    for (int i = 0; i < 6; ++i) {
        put32(bytes, lat_data + 4 * i, lat[i]);
        put32(bytes, lon_data + 4 * i, lon[i]);
    }
    return bytes;
}

// --- Exiv2 in the test: writes the tags a row needs into a JPEG copy ---

void write_tags(const QString &path, const QMap<QString, QString> &tags, bool clear_all = false)
{
    // Opens the file in place and writeMetadata rewrites it, so callers pass a copy, never a
    // sample.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData &data = image->exifData();
    // With clear_all the image's metadata is emptied before any tag is added, so an empty tag map
    // leaves the copy without EXIF.
    if (clear_all)
        image->clearMetadata();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const Exiv2::ExifKey key(it.key().toStdString());
        // An existing tag is removed first so the new value replaces it instead of adding a second
        // copy.
        const auto found = data.findKey(key);
        if (found != data.end())
            data.erase(found);
        // A null value only deletes the tag, which is how a row leaves a tag out.
        if (it.value().isNull())
            continue;
        // The value takes the key's standard type and parses the text into it, so "30/1 30/1 0/1"
        // becomes three rationals.
        auto value = Exiv2::Value::create(key.defaultTypeId());
        value->read(it.value().toStdString());
        data.add(key, value.get());
    }
    image->writeMetadata();
}

// --- Fake ExifTool programs ---

QString write_script(const QString &folder, const QString &body)
{
    // Each fake lives in its own folder as a file named exiftool. Putting that folder on PATH, or
    // passing the path, makes it the program the reader runs.
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/exiftool");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n" + body.toUtf8() + '\n');
    file.close();
    // The owner execute bit lets the shebang line run the script.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Qt Test runs these slots in the order declared, after initTestCase and with cleanup after each
// one.
class TestMetadataReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    // First: every test after it runs under the cap.
    void address_space_capped();

    void real_files_data();
    void real_files();
    void heic_without_exif_block();
    void heif_exif_tiff_data();
    void heif_exif_tiff();

    void jpeg_tags_written_by_exiv2_data();
    void jpeg_tags_written_by_exiv2();
    void jpeg_without_exif();

    void time_sources_data();
    void time_sources();

    void png_text_data();
    void png_text();

    void crafted_tiff_data();
    void crafted_tiff();

    void bad_input_data();
    void bad_input();
    void exif_segment_far_into_the_file_data();
    void exif_segment_far_into_the_file();
    void fifo_named_like_a_photo_data();
    void fifo_named_like_a_photo();
    void symbolic_link_to_a_photo_is_read();
    void missing_file_fails_to_the_caller();

    void exiftool_locator();
    void exiftool_missing();
    void exiftool_hanging_is_killed_at_the_bound();
    void exiftool_failures_data();
    void exiftool_failures();
    void exiftool_arguments_are_absolute_paths();
    void exiftool_video_output();

    void mutated_samples_never_crash();

private:
    QString copy_sample(const QString &name, const QString &as = QString());
    // A path in the temporary root with nothing written yet. Callers create the file themselves.
    QString fresh_path(const QString &name) { return _dir.filePath(name); }

    // Deleted with everything in it when the test object is destroyed.
    QTemporaryDir _dir;
    // Incremented for each file or folder made, so names stay unique across rows and tests.
    int _serial = 0;
};

void TestMetadataReader::initTestCase()
{
    QVERIFY(_dir.isValid());
    QVERIFY(QFileInfo::exists(media_dir + QStringLiteral("/DSCN0010.jpg")));
    // Called once, before any test builds a reader.
    ExifTagReader::initialize_library();
}

void TestMetadataReader::address_space_capped()
{
#ifdef MOXAFEN_ADDRESS_SANITIZER
    QSKIP("AddressSanitizer maps terabytes of shadow memory, so no address-space cap can be set; it "
          "reports an oversized allocation itself");
#else
    // No claim in a file may make the reader reserve gigabytes: cap the address space so that
    // such an allocation fails loudly here instead of passing unnoticed.
    struct rlimit limit;
    // 3 GiB is 3 × 1024³ = 3 221 225 472 bytes. setrlimit acts on the whole process and nothing
    // lifts it, so it holds for every later test.
    limit.rlim_cur = limit.rlim_max = rlim_t(3) * 1024 * 1024 * 1024;
    QVERIFY(setrlimit(RLIMIT_AS, &limit) == 0);
#endif
}

void TestMetadataReader::cleanup()
{
    // Undoes any program or timeout override a test made. Both are defaults shared by every later
    // ExifTool, which the next test's readers would otherwise pick up.
    ExifTool::set_default_program(QString());
    ExifTool::set_default_timeout(0);
}

QString TestMetadataReader::copy_sample(const QString &name, const QString &as)
{
    // Each copy gets a fresh numbered folder, so a sample can be copied again under the same or
    // another name without colliding.
    const QString folder = _dir.filePath(QString::number(++_serial));
    QDir().mkpath(folder);
    // An `as` name changes only the name the reader sees, such as GPS.jpg saved as GPS.JPEG. The
    // bytes stay the sample's.
    const QString target = folder + QLatin1Char('/') + (as.isEmpty() ? name : as);
    if (!QFile::copy(media_dir + QLatin1Char('/') + name, target))
        return {};
    // Owner read and write, so write_tags and set_modification_time can change the copy whatever
    // mode the sample had.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

void TestMetadataReader::real_files_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("saved_as");
    // Rows marked true are skipped when ExifTool cannot be located.
    QTest::addColumn<bool>("needs_exiftool");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");

    // JPEG and TIFF: zone-less EXIF times are taken as local, unchanged.
    QTest::newRow("DSCN0010.jpg, N/E") << "DSCN0010.jpg"
                                       << "" << false << "2008-10-22 16:28:39"
                                       << "NIKON"
                                       << "COOLPIX P6000"
                                       << "43.4674"
                                       << "11.8851";
    QTest::newRow("Canon_40D.jpg") << "Canon_40D.jpg"
                                   << "" << false << "2008-05-30 15:56:01"
                                   << "Canon"
                                   << "Canon EOS 40D"
                                   << "absent"
                                   << "absent";
    QTest::newRow("Nikon_D70.jpg") << "Nikon_D70.jpg"
                                   << "" << false << "2008-03-15 09:52:01"
                                   << "NIKON CORPORATION"
                                   << "NIKON D70"
                                   << "absent"
                                   << "absent";
    QTest::newRow("GPS.jpg, N/W") << "GPS.jpg"
                                  << "" << false << "2002-07-13 15:58:28"
                                  << "FUJIFILM"
                                  << "FinePixS1Pro"
                                  << "54.9897"
                                  << "-1.9142";
    // The same file as the row above under an upper-case extension must read identically.
    QTest::newRow("upper-case extension") << "GPS.jpg"
                                          << "GPS.JPEG" << false << "2002-07-13 15:58:28"
                                          << "FUJIFILM"
                                          << "FinePixS1Pro"
                                          << "54.9897"
                                          << "-1.9142";
    QTest::newRow("TIFF without camera tags") << "Arbitro.tiff"
                                              << "" << false << "absent"
                                              << "absent"
                                              << "absent"
                                              << "absent"
                                              << "absent";
    QTest::newRow("HEIC, N/W") << "IMG_5195.HEIC"
                               << "" << false << "2021-04-11 15:47:53"
                               << "Apple"
                               << "iPhone 11 Pro Max"
                               << "39.0513"
                               << "-94.2888";
    // All fields are absent with no log line: an EXIF block without these tags is not an error.
    QTest::newRow("HEIF with a bare EXIF block") << "samplefilehub.heif"
                                                 << "samplefilehub.heic" << false << "absent"
                                                 << "absent"
                                                 << "absent"
                                                 << "absent"
                                                 << "absent";
    QTest::newRow("PNG without text") << "PNG.png"
                                      << "" << false << "absent"
                                      << "absent"
                                      << "absent"
                                      << "absent"
                                      << "absent";
    // RAW times are EXIF times: the camera's clock, no zone; the camera's own make and model.
    QTest::newRow("CR2") << "CanonRaw.cr2"
                         << "" << true << "2005-08-03 18:59:18"
                         << "Canon"
                         << "Canon EOS 350D DIGITAL"
                         << "absent"
                         << "absent";
    QTest::newRow("DNG") << "DNG.dng"
                         << "" << true << "2005-08-03 18:59:18"
                         << "Canon"
                         << "Canon EOS 350D DIGITAL"
                         << "absent"
                         << "absent";
    QTest::newRow("RAF") << "FujiFilm.raf"
                         << "" << true << "2007-05-22 13:58:30"
                         << "FUJIFILM"
                         << "FinePix S5Pro"
                         << "absent"
                         << "absent";
    QTest::newRow("NEF") << "Nikon.nef"
                         << "" << true << "2004-06-09 16:02:35"
                         << "NIKON CORPORATION"
                         << "NIKON D70"
                         << "absent"
                         << "absent";
    QTest::newRow("MOV, UTC create date") << "QuickTime.mov"
                                          << "" << true << "2005-08-11 22:03:54"
                                          << "PENTAX DIGITAL CAMERA"
                                          << "absent"
                                          << "absent"
                                          << "absent";
    // A Matroska file under an .mp4 name goes to the video path and on to ExifTool, so this row
    // needs it. Under its own .mkv name, the row after expects it left unread.
    QTest::newRow("MP4 reader on a Matroska file, Z date") << "Matroska.mkv"
                                                           << "clip.mp4" << true << "2010-02-04 05:17:48"
                                                           << "absent"
                                                           << "absent"
                                                           << "absent"
                                                           << "absent";
    QTest::newRow("MKV is not read") << "Matroska.mkv"
                                     << "" << false << "absent"
                                     << "absent"
                                     << "absent"
                                     << "absent"
                                     << "absent";
    QTest::newRow("WebP is not read") << "RIFF.webp"
                                      << "" << false << "absent"
                                      << "absent"
                                      << "absent"
                                      << "absent"
                                      << "absent";
    // HEIF photos under their other names are read like HEIC ones.
    QTest::newRow("HEIF extension") << "samplefilehub.heif"
                                    << "" << false << "absent"
                                    << "absent"
                                    << "absent"
                                    << "absent"
                                    << "absent";
    QTest::newRow("HIF, as cameras name HEIF") << "IMG_5195.HEIC"
                                               << "IMG_5195.hif" << false << "2021-04-11 15:47:53"
                                               << "Apple"
                                               << "iPhone 11 Pro Max"
                                               << "39.0513"
                                               << "-94.2888";
}

void TestMetadataReader::real_files()
{
    QFETCH(QString, sample);
    QFETCH(QString, saved_as);
    QFETCH(bool, needs_exiftool);
    QFETCH(QString, time);
    QFETCH(QString, make);
    QFETCH(QString, model);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);

    if (needs_exiftool && ExifTool::locate().isEmpty())
        QSKIP("ExifTool is not installed (scripts/install-deps.sh installs it)");
    const QString path = copy_sample(sample, saved_as);
    QVERIFY(!path.isEmpty());
    Log log;
    // The sink lets the end of the test demand the exact log lines this one file produced.
    Reader reader(shot, log.sink());
    QString error;
    // The result is empty only when the file cannot be read at all. The error then says why.
    const std::optional<MediaMetadata> metadata = reader.get_exif_data(path, &error);
    QVERIFY2(metadata, qPrintable(error));
    QCOMPARE(value_or_absent(metadata->DateTime), time);
    // "*" in the make or model column skips that comparison.
    if (make != QLatin1String("*"))
        QCOMPARE(value_or_absent(metadata->Make), make);
    if (model != QLatin1String("*"))
        QCOMPARE(value_or_absent(metadata->Model), model);
    QCOMPARE(degrees_or_absent(metadata->GPSLatitude), latitude);
    QCOMPARE(degrees_or_absent(metadata->GPSLongitude), longitude);

    const QString extension = QFileInfo(path).suffix().toLower();
    // An unsupported type gives exactly one debug line, ending in the lower-cased extension with
    // its dot.
    if (extension == QLatin1String("mkv") || extension == QLatin1String("webp"))
        QCOMPARE(
            log.lines, QStringList { QStringLiteral("DEBUG 不支持的文件类型或无EXIF数据: .") + extension });
    else if (extension == QLatin1String("mov") || extension == QLatin1String("mp4"))
        // The QuickTime sample holds XMP and a maker's own items, a Matroska file no boxes of a
        // movie: the box reader leaves both to ExifTool.
        QVERIFY2(log.lines.size() == 1
                && log.lines.first().startsWith(QStringLiteral("DEBUG 改用 exiftool 读取 %1: ").arg(path)),
            qPrintable(log.lines.join(QLatin1Char('\n'))));
    else
        QCOMPARE(log.lines, QStringList());
}

void TestMetadataReader::heic_without_exif_block()
{
    // The same HEIF with its EXIF item renamed inside the meta box: libheif then finds none.
    QByteArray bytes = read_all(media_dir + QStringLiteral("/samplefilehub.heif"));
    // Only the boxes before the image data are changed, so the image stays intact and only the
    // item's type stops saying "Exif".
    const qsizetype media_data = bytes.indexOf("mdat");
    QVERIFY(media_data > 0);
    QByteArray head = bytes.left(media_data);
    QVERIFY(head.contains("Exif"));
    head.replace("Exif", "Exiq");
    const QString path = fresh_path(QStringLiteral("no_exif.heic"));
    QVERIFY(write_all(path, head + bytes.mid(media_data)));

    Log log;
    Reader reader(shot, log.sink());
    const auto metadata = reader.get_exif_data(path);
    QVERIFY(metadata);
    // A HEIC without an EXIF item is logged once, with a line that names no file.
    QCOMPARE(log.lines, QStringList { QStringLiteral("DEBUG HEIC文件没有EXIF数据") });
    QVERIFY(!metadata->DateTime);
    QVERIFY(!metadata->Make && !metadata->Model && !metadata->GPSLatitude);

    // The earliest time source then falls back to the file's own times.
    Reader fallback(earliest);
    // Both texts share one sortable format, so qMin picks the earlier of creation and modification
    // time.
    QCOMPARE(value_or_absent(fallback.get_exif_data(path)->DateTime),
        qMin(creation_text(path), modification_text(path)));
}

void TestMetadataReader::heif_exif_tiff_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QByteArray>("find");
    QTest::addColumn<QByteArray>("replace");
    // "MM" or "II": the TIFF structure's byte order, where it must begin; "empty"; "absent";
    // "cut short": absent for a block that ends before its TIFF header.
    QTest::addColumn<QString>("expected");

    // libheif's block: a 4-byte offset to the TIFF header, then "Exif\0\0" and the header.
    const QByteArray block_start("\0\0\0\x06"
                                 "Exif\0\0",
        10);
    QTest::newRow("camera HEIC") << "IMG_5195.HEIC" << QByteArray() << QByteArray() << "MM";
    QTest::newRow("HEIF") << "samplefilehub.heif" << QByteArray() << QByteArray() << "MM";
    // The offset field reads 0 instead of 6. The block is still unwrapped to a TIFF starting with
    // "MM".
    QTest::newRow("header within the offset's reach as well")
        << "samplefilehub.heif" << block_start << QByteArray("\0\0\0\0Exif\0\0", 10) << "MM";
    // An offset of 0x00ffffff points far past the block's end. The header cannot be reached, so
    // the call fails with its short-block error.
    QTest::newRow("offset past the block's end") << "samplefilehub.heif" << block_start
                                                 << QByteArray("\0\xff\xff\xff"
                                                               "Exif\0\0",
                                                        10)
                                                 << "cut short";
    // With the item's type renamed, the file still opens but carries no EXIF. That comes back as
    // an empty array, not as a failure.
    QTest::newRow("no EXIF item") << "samplefilehub.heif" << QByteArray("Exif") << QByteArray("Exiq")
                                  << "empty";
    // A file that is not HEIF at all fails with some error text.
    QTest::newRow("not HEIF") << "PNG.png" << QByteArray() << QByteArray() << "absent";
}

// The one unwrapping of libheif's EXIF block, which the reader and the HEIC writer share.
void TestMetadataReader::heif_exif_tiff()
{
    QFETCH(QString, sample);
    QFETCH(QByteArray, find);
    QFETCH(QByteArray, replace);
    QFETCH(QString, expected);

    QByteArray bytes = read_all(media_dir + QLatin1Char('/') + sample);
    if (!find.isEmpty()) {
        // Only inside the boxes before the image data ("Exif" names the item there).
        const qsizetype media_data = bytes.indexOf("mdat");
        QVERIFY(media_data > 0);
        // A four-byte find is the item type, searched from the start where the boxes are. The
        // longer block prefix is searched from mdat on, where the item's data lies.
        const qsizetype at = find.size() == 4 ? bytes.indexOf(find) : bytes.indexOf(find, media_data);
        QVERIFY(at >= 0);
        bytes.replace(at, find.size(), replace);
    }
    // The serial keeps each row's file distinct in the shared temporary folder.
    const QString path = fresh_path(QStringLiteral("exif_%1.heic").arg(++_serial));
    QVERIFY(write_all(path, bytes));

    QString error;
    const std::optional<QByteArray> tiff = HeifFile::primary_exif_tiff(path, &error);
    if (expected == QLatin1String("absent")) {
        QVERIFY(!tiff);
        QVERIFY(!error.isEmpty());
    } else if (expected == QLatin1String("cut short")) {
        QVERIFY(!tiff);
        QCOMPARE(error, QStringLiteral("EXIF数据不完整"));
    } else if (expected == QLatin1String("empty")) {
        QVERIFY(tiff);
        QVERIFY(tiff->isEmpty());
    } else {
        QVERIFY2(tiff, qPrintable(error));
        QCOMPARE(tiff->left(2), expected.toLatin1());
        // Longer than the 8-byte TIFF header, so some directory data came with it.
        QVERIFY(tiff->size() > 8);
    }
}

void TestMetadataReader::jpeg_tags_written_by_exiv2_data()
{
    QTest::addColumn<QString>("latitude_ref");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude_ref");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("make");
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("expected_latitude");
    QTest::addColumn<QString>("expected_longitude");
    QTest::addColumn<QString>("expected_make");
    QTest::addColumn<QString>("expected_time");

    // 30 degrees 30 minutes is 30.5, and 100 degrees 15 minutes is 100.25. As the four rows below
    // show, the reference letters only set the signs.
    const QString lat = QStringLiteral("30/1 30/1 0/1");
    const QString lon = QStringLiteral("100/1 15/1 0/1");
    const QString date = QStringLiteral("2024:05:01 10:00:00");
    QTest::newRow("S and W") << "S" << lat << "W" << lon << "Canon" << date << ""
                             << "-30.5000"
                             << "-100.2500"
                             << "Canon"
                             << "2024-05-01 10:00:00";
    QTest::newRow("N and E") << "N" << lat << "E" << lon << "Canon" << date << ""
                             << "30.5000"
                             << "100.2500"
                             << "Canon"
                             << "2024-05-01 10:00:00";
    QTest::newRow("S and E") << "S" << lat << "E" << lon << "Canon" << date << ""
                             << "-30.5000"
                             << "100.2500"
                             << "Canon"
                             << "2024-05-01 10:00:00";
    QTest::newRow("N and W") << "N" << lat << "W" << lon << "Canon" << date << ""
                             << "30.5000"
                             << "-100.2500"
                             << "Canon"
                             << "2024-05-01 10:00:00";
    // A zero denominator in the latitude drops both coordinates, though the longitude is valid.
    QTest::newRow("zero denominators") << "N"
                                       << "30/0 30/0 0/0"
                                       << "E" << lon << "Canon" << date << ""
                                       << "absent"
                                       << "absent"
                                       << "Canon"
                                       << "2024-05-01 10:00:00";
    // With the longitude tags deleted, the latitude alone is not reported either.
    QTest::newRow("latitude only") << "N" << lat << "" << QString() << "Canon" << date << ""
                                   << "absent"
                                   << "absent"
                                   << "Canon"
                                   << "2024-05-01 10:00:00";
    // A make that looks like a path is kept verbatim.
    QTest::newRow("make with a path") << "" << QString() << "" << QString() << "../../etc" << date << ""
                                      << "absent"
                                      << "absent"
                                      << "../../etc"
                                      << "2024-05-01 10:00:00";
    // Quotes are stripped, and a make left empty by that counts as absent.
    QTest::newRow("make of quotes only") << "" << QString() << "" << QString() << "\"''\"" << date << ""
                                         << "absent"
                                         << "absent"
                                         << "absent"
                                         << "2024-05-01 10:00:00";
    // Surrounding spaces and single quotes are trimmed.
    QTest::newRow("make padded") << "" << QString() << "" << QString() << "  'Leica' " << date << ""
                                 << "absent"
                                 << "absent"
                                 << "Leica"
                                 << "2024-05-01 10:00:00";
    // An all-zero DateTimeOriginal gives no time at all, even though a valid DateTime is present.
    QTest::newRow("all-zero original hides DateTime") << "" << QString() << "" << QString() << "Canon"
                                                      << "0000:00:00 00:00:00"
                                                      << "2020:01:01 00:00:00"
                                                      << "absent"
                                                      << "absent"
                                                      << "Canon"
                                                      << "absent";
    // Month 13, day 45, hour 25: an impossible original also gives no time.
    QTest::newRow("impossible original") << "" << QString() << "" << QString() << "Canon"
                                         << "2024:13:45 25:61:61"
                                         << ""
                                         << "absent"
                                         << "absent"
                                         << "Canon"
                                         << "absent";
    // With DateTimeOriginal deleted, the DateTime tag is used.
    QTest::newRow("DateTime when original is missing")
        << "" << QString() << "" << QString() << "Canon" << QString() << "2020:01:01 00:00:00"
        << "absent"
        << "absent"
        << "Canon"
        << "2020-01-01 00:00:00";
}

void TestMetadataReader::jpeg_tags_written_by_exiv2()
{
    QFETCH(QString, latitude_ref);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude_ref);
    QFETCH(QString, longitude);
    QFETCH(QString, make);
    QFETCH(QString, original);
    QFETCH(QString, plain);
    QFETCH(QString, expected_latitude);
    QFETCH(QString, expected_longitude);
    QFETCH(QString, expected_make);
    QFETCH(QString, expected_time);

    // Canon_40D.jpg supplies a model no row touches, so every row expects "Canon EOS 40D".
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), QStringLiteral("made.jpg"));
    // Empty table cells arrive as empty but non-null strings. Mapping them to null makes
    // write_tags delete the tag instead of writing an empty value.
    auto optional = [](const QString &text) { return text.isEmpty() ? QString() : text; };
    const QMap<QString, QString> tags = {
        { QStringLiteral("Exif.GPSInfo.GPSLatitudeRef"), optional(latitude_ref) },
        { QStringLiteral("Exif.GPSInfo.GPSLatitude"), optional(latitude) },
        { QStringLiteral("Exif.GPSInfo.GPSLongitudeRef"), optional(longitude_ref) },
        { QStringLiteral("Exif.GPSInfo.GPSLongitude"), optional(longitude) },
        { QStringLiteral("Exif.Image.Make"), optional(make) },
        { QStringLiteral("Exif.Photo.DateTimeOriginal"), optional(original) },
        { QStringLiteral("Exif.Image.DateTime"), optional(plain) },
    };
    write_tags(path, tags);

    Log log;
    Reader reader(shot, log.sink());
    const auto metadata = reader.get_exif_data(path);
    QVERIFY(metadata);
    // Tags rewritten in any of these ways still read without a log line.
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(degrees_or_absent(metadata->GPSLatitude), expected_latitude);
    QCOMPARE(degrees_or_absent(metadata->GPSLongitude), expected_longitude);
    QCOMPARE(value_or_absent(metadata->Make), expected_make);
    QCOMPARE(value_or_absent(metadata->Model), QStringLiteral("Canon EOS 40D"));
    QCOMPARE(value_or_absent(metadata->DateTime), expected_time);
}

void TestMetadataReader::jpeg_without_exif()
{
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), QStringLiteral("bare.jpg"));
    // An empty map with clear_all strips all metadata from the copy.
    write_tags(path, {}, true);
    // A 2030 modification time makes the copy's creation time, from now, the earlier of the two.
    set_modification_time(path, QDateTime(QDate(2030, 1, 1), QTime(12, 0)));

    Log log;
    const auto by_shot = Reader(shot, log.sink()).get_exif_data(path);
    QVERIFY(by_shot);
    // A valid JPEG without EXIF read under shot gives no time, no camera and no log line.
    QVERIFY(!by_shot->DateTime);
    QVERIFY(!by_shot->Make && !by_shot->Model);
    QCOMPARE(log.lines, QStringList());

    const auto by_earliest = Reader(earliest).get_exif_data(path);
    // Under earliest the time falls back to the file's times, and with modification pushed to 2030
    // the creation time wins.
    QCOMPARE(value_or_absent(by_earliest->DateTime), creation_text(path));
}

void TestMetadataReader::time_sources_data()
{
    // Holds the vocabulary words parse_time_source takes. An empty cell means the reader's default
    // constructor.
    QTest::addColumn<QString>("time_derive");
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QString>("expected"); // "capture", "creation" or a time

    // Both times are local, Asia/Shanghai here, so they come back unchanged in the expected
    // strings.
    const QDateTime old_time(QDate(2001, 1, 1), QTime(8, 30));
    const QDateTime future(QDate(2030, 6, 1), QTime(9, 0));
    // A 2001 modification is earlier than the 2008 capture, so earliest picks it.
    QTest::newRow("earliest: modification before capture") << "最早时间" << old_time << "2001-01-01 08:30:00";
    // A 2030 modification loses to the 2008 capture. The copy's creation time, made now, is later
    // than 2008 too.
    QTest::newRow("earliest: capture before modification") << "最早时间" << future << "capture";
    QTest::newRow("capture time") << "拍摄日期" << old_time << "capture";
    QTest::newRow("creation time") << "创建时间" << old_time << "creation";
    QTest::newRow("modification time") << "修改时间" << old_time << "2001-01-01 08:30:00";
    // The default Reader() behaves as earliest here: the 2001 modification wins.
    QTest::newRow("the reader's default is the earliest") << "" << old_time << "2001-01-01 08:30:00";
}

void TestMetadataReader::time_sources()
{
    QFETCH(QString, time_derive);
    QFETCH(QDateTime, modified);
    QFETCH(QString, expected);

    const QString path = copy_sample(QStringLiteral("DSCN0010.jpg"));
    set_modification_time(path, modified);
    // Placeholders resolved per row: capture is DSCN0010.jpg's own time, and creation is read only
    // once the copy exists.
    if (expected == QLatin1String("capture"))
        expected = QStringLiteral("2008-10-22 16:28:39");
    else if (expected == QLatin1String("creation"))
        expected = creation_text(path);
    const std::optional<TimeSource> source = Vocabulary::parse_time_source(time_derive);
    QVERIFY(source || time_derive.isEmpty());
    const auto metadata = (source ? Reader(*source) : Reader()).get_exif_data(path);
    QVERIFY(metadata);
    QCOMPARE(value_or_absent(metadata->DateTime), expected);

    // read_file_times must agree with QFileInfo on both times once formatted, so the reader and
    // these helpers see the same values.
    const std::optional<FileTimes> times = read_file_times(path);
    QVERIFY(times && times->regular_file);
    QCOMPARE(Reader::format_datetime(times->modification), modification_text(path));
    QCOMPARE(Reader::format_datetime(times->creation), creation_text(path));
}

void TestMetadataReader::png_text_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // a time, "absent", or "error"

    // The keyword match is case-sensitive, so "creation time" in a row below is ignored.
    const QByteArray key("Creation Time");
    const QByteArray date("2024:05:01 10:00:00");
    // A zone-less PNG time is taken as UTC: 10:00 UTC is 18:00 in UTC+8.
    QTest::newRow("tEXt before the image, read as UTC")
        << png(text_chunk("tEXt", key, date), {}) << "2024-05-01 18:00:00";
    QTest::newRow("zTXt after the image") << png({}, text_chunk("zTXt", key, date)) << "2024-05-01 18:00:00";
    // An explicit +08:00 equals the local zone, so 10:00 stays 10:00.
    QTest::newRow("iTXt with a zone")
        << png(text_chunk("iTXt", key, "2024-05-01 10:00:00+08:00"), {}) << "2024-05-01 10:00:00";
    // A date alone comes out as local midnight.
    QTest::newRow("compressed iTXt after the image")
        << png({}, text_chunk("iTXt-z", key, "2024/05/01")) << "2024-05-01 00:00:00";
    QTest::newRow("other keywords ignored")
        << png(text_chunk("tEXt", "Title", date) + text_chunk("tEXt", "creation time", date), {}) << "absent";
    // With two matching chunks, the one after the image data overrides the earlier one.
    QTest::newRow("the last chunk wins") << png(text_chunk("tEXt", key, "2020:01:01 00:00:00"),
        text_chunk("tEXt", key, date)) << "2024-05-01 18:00:00";
    // The second chunk fails its CRC, so the first one's 2020-01-01 00:00 UTC is kept, shown as
    // 08:00 local.
    QTest::newRow("a chunk with a bad checksum is ignored")
        << png(text_chunk("tEXt", key, "2020:01:01 00:00:00"), chunk("tEXt", key + '\0' + date, false))
        << "2020-01-01 08:00:00";
    QTest::newRow("empty value") << png(text_chunk("tEXt", key, ""), {}) << "absent";
    QTest::newRow("unparsable value") << png(text_chunk("tEXt", key, "yesterday"), {}) << "absent";
    // 4 MiB of one repeated byte compresses to little but inflates past what the reader allows. It
    // is skipped, not reported.
    QTest::newRow("inflating past the bound is skipped")
        << png(text_chunk("zTXt", key, QByteArray(4 * 1024 * 1024, '1')), {}) << "absent";
    // 0x78 0x9c is a zlib header, but what follows is not valid deflate data.
    QTest::newRow("broken deflate stream is skipped")
        << png(chunk("zTXt", key + '\0' + '\0' + QByteArray("\x78\x9c garbage", 10)), {}) << "absent";
    // 2 MiB of uncompressed text is skipped as too large, with no error.
    QTest::newRow("oversized text chunk is skipped")
        << png(chunk("tEXt", key + '\0' + QByteArray(2 * 1024 * 1024, ' ')), {}) << "absent";
    // Lengths of about 4 GiB, 1.5 GiB and 2 GiB with nothing behind them and no IEND. Each must
    // end as one error line, without reserving that much memory under the 3 GiB cap.
    QTest::newRow("chunk claiming 4 GB") << png(lying_chunk("tEXt", 0xfffffff0u), {}, false) << "error";
    QTest::newRow("chunk claiming 1.5 GB") << png(lying_chunk("zTXt", 0x60000000u), {}, false) << "error";
    QTest::newRow("image chunk claiming 2 GB") << png({}, lying_chunk("IDAT", 0x7fffffffu), false) << "error";
    QTest::newRow("no end chunk") << png(text_chunk("tEXt", key, date), {}, false) << "error";
    // 60 bytes stop inside the tEXt chunk. The signature and IHDR take 8 + 25 = 33 bytes, and the
    // text chunk runs 12 + 33 = 45 more, to 78.
    QTest::newRow("cut inside a chunk") << png(text_chunk("tEXt", key, date), {}).left(60) << "error";
    QTest::newRow("zero bytes") << QByteArray() << "error";
    // JPEG bytes lack the PNG signature, so reading them as PNG fails.
    QTest::newRow("a JPEG named .png") << read_all(media_dir + QStringLiteral("/GPS.jpg")) << "error";
}

void TestMetadataReader::png_text()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    const QString path = fresh_path(QStringLiteral("text%1.png").arg(++_serial));
    QVERIFY(write_all(path, bytes));
    Log log;
    const auto metadata = Reader(shot, log.sink()).get_exif_data(path);
    QVERIFY(metadata);
    // None of these PNGs yields a make, model or position, whatever its chunks hold.
    QVERIFY(!metadata->Make && !metadata->Model && !metadata->GPSLatitude);
    if (expected == QLatin1String("error")) {
        QCOMPARE(log.lines.size(), 1);
        // Whatever broke, the single line names the file after the common error prefix.
        QVERIFY2(log.lines.first().startsWith(QStringLiteral("DEBUG 获取 %1 的EXIF数据时出错: ").arg(path)),
            qPrintable(log.lines.first()));
        // A failed read falls back to the creation time, whatever the time source.
        QCOMPARE(value_or_absent(metadata->DateTime), creation_text(path));
    } else {
        QCOMPARE(log.lines, QStringList());
        QCOMPARE(value_or_absent(metadata->DateTime), expected);
    }
}

void TestMetadataReader::crafted_tiff_data()
{
    using namespace tiff;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("intact"); // the tags must come out exactly

    // The untouched structure; only this row checks exact tag values.
    QTest::newRow("well formed") << make_tiff() << true;
    {
        QByteArray b = make_tiff("0000:00:00 00:00:00");
        QTest::newRow("all-zero date") << b << false;
    }
    // A zero denominator in the latitude degrees; crafted_tiff then expects both coordinates
    // absent.
    QTest::newRow("zero denominator") << make_tiff("2021:02:03 04:05:06", 0) << false;
    {
        QByteArray b = make_tiff();
        // IFD0's next pointer leads back to IFD0 itself, an endless chain the reader must cut.
        put32(b, ifd0_next, ifd0);
        QTest::newRow("IFD0 loops to itself") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // The GPS directory's next pointer leads back to its own start.
        put32(b, gps_next, gps_ifd);
        QTest::newRow("GPS directory loops to itself") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // The Exif pointer aims at IFD0, so following it re-enters IFD0 and meets the same pointer
        // again.
        put32(b, exif_entry + 8, ifd0);
        QTest::newRow("Exif pointer back to IFD0") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // Each pointer aims at the other directory, so GPS entries are met where Exif ones are
        // expected, and the reverse.
        put32(b, gps_entry + 8, exif_ifd);
        put32(b, exif_entry + 8, gps_ifd);
        QTest::newRow("Exif and GPS pointers crossed") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // 65535 entries would need 65535 × 12 = 786 420 bytes of directory in a 230-byte file.
        put16(b, ifd0, 0xffff);
        QTest::newRow("IFD0 claims 65535 entries") << b << false;
    }
    {
        QByteArray b = make_tiff();
        put16(b, gps_ifd, 0xffff);
        QTest::newRow("GPS directory claims 65535 entries") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // Value offsets near 2 GiB and 4 GiB, far past the 230 bytes.
        put32(b, make_entry + 8, 0x7ffffff0u);
        put32(b, lat_entry + 8, 0xfffffff0u);
        QTest::newRow("value offsets past the end") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // The latitude claims 0x10000000 rationals, 2 GiB at 8 bytes each, and Make claims
        // 0xffffffff characters. Allocating on these counts would hit the address-space cap.
        put32(b, lat_entry + 4, 0x10000000u);
        put32(b, make_entry + 4, 0xffffffffu);
        QTest::newRow("component counts of gigabytes") << b << false;
    }
    {
        QByteArray b = make_tiff();
        // Both the GPS pointer and the header's first-directory offset point past the end.
        put32(b, gps_entry + 8, 0xffffff00u);
        put32(b, 4, 0xfffffff0u);
        QTest::newRow("directory offsets past the end") << b << false;
    }
    // 30 bytes end inside IFD0's second entry, which runs from 22 to 34. 8 bytes leave only the
    // header, with IFD0 missing.
    QTest::newRow("cut in IFD0") << make_tiff().left(30) << false;
    QTest::newRow("header only") << make_tiff().left(8) << false;
}

void TestMetadataReader::crafted_tiff()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, intact);

    // As a file...
    const QString path = fresh_path(QStringLiteral("crafted%1.tif").arg(++_serial));
    QVERIFY(write_all(path, bytes));
    Log log;
    const auto metadata = Reader(shot, log.sink()).get_exif_data(path);
    QVERIFY(metadata);
    // Whatever the damage, there is at most one log line, and it must name the file.
    QVERIFY2(log.lines.size() <= 1, qPrintable(log.lines.join(QLatin1Char('\n'))));
    for (const QString &line : std::as_const(log.lines))
        QVERIFY2(line.contains(path), qPrintable(line));

    // ...and as the bare EXIF payload that a HEIC file carries.
    QString error;
    // The same bytes without a file: either tags come back or an error says why not.
    const std::optional<ExifTagMap> tags = ExifTagReader::read_payload(bytes, &error);
    QVERIFY(tags || !error.isEmpty());

    if (intact) {
        QCOMPARE(log.lines, QStringList());
        QCOMPARE(value_or_absent(metadata->Make), QStringLiteral("Crafted"));
        // The time comes from DateTimeOriginal, 2021, not IFD0's 2020 DateTime, which the raw tag
        // map still holds.
        QCOMPARE(value_or_absent(metadata->DateTime), QStringLiteral("2021-02-03 04:05:06"));
        QCOMPARE(degrees_or_absent(metadata->GPSLatitude), QStringLiteral("-30.5000"));
        QCOMPARE(degrees_or_absent(metadata->GPSLongitude), QStringLiteral("-100.2500"));
        QVERIFY(tags);
        QCOMPARE(tags->value(QStringLiteral("Image Make")).text, QStringLiteral("Crafted"));
        QCOMPARE(tags->value(QStringLiteral("Image DateTime")).text, QStringLiteral("2020:01:01 00:00:00"));
        QCOMPARE(tags->value(QStringLiteral("GPS GPSLatitudeRef")).text, QStringLiteral("S"));
        QCOMPARE(tags->value(QStringLiteral("GPS GPSLatitude")).rationals.size(), 3);
    }
    // Damage that lies in the values only: the reader must drop the bad field, not report a
    // made-up one.
    if (QTest::currentDataTag() == QLatin1String("all-zero date"))
        QVERIFY(!metadata->DateTime);
    if (QTest::currentDataTag() == QLatin1String("zero denominator"))
        QVERIFY(!metadata->GPSLatitude && !metadata->GPSLongitude);
}

void TestMetadataReader::bad_input_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray jpeg = read_all(media_dir + QStringLiteral("/Canon_40D.jpg"));
    const QByteArray heic = read_all(media_dir + QStringLiteral("/IMG_5195.HEIC"));
    const QByteArray png_file = read_all(media_dir + QStringLiteral("/PNG.png"));
    // Each row pairs a name whose extension picks a format with content that cannot be read as
    // that format.
    QTest::newRow("zero-byte JPEG") << "empty.jpg" << QByteArray();
    QTest::newRow("JPEG cut in its EXIF segment") << "cut.jpg" << jpeg.left(300);
    QTest::newRow("JPEG of its start marker only") << "marker.jpg" << jpeg.left(2);
    QTest::newRow("PNG named .jpg") << "png.jpg" << png_file;
    QTest::newRow("text named .tiff") << "notes.tiff" << QByteArray("just some text\n");
    QTest::newRow("zero-byte TIFF") << "empty.tif" << QByteArray();
    QTest::newRow("JPEG named .heic") << "jpeg.heic" << jpeg;
    QTest::newRow("zero-byte HEIC") << "empty.heic" << QByteArray();
    QTest::newRow("HEIC cut in its boxes") << "cut.heic" << heic.left(1500);
    QTest::newRow("JPEG named .png") << "jpeg.png" << jpeg;
}

void TestMetadataReader::bad_input()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    // Each row gets its own folder, so the file keeps exactly its row's name.
    const QString folder = _dir.filePath(QStringLiteral("bad%1").arg(++_serial));
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    QVERIFY(write_all(path, bytes));
    Log log;
    const auto metadata = Reader(shot, log.sink()).get_exif_data(path);
    QVERIFY(metadata);
    // One line with the error prefix for this path, and a reason after it.
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(QStringLiteral("DEBUG 获取 %1 的EXIF数据时出错: ").arg(path)),
        qPrintable(log.lines.first()));
    QVERIFY(log.lines.first().size() > QStringLiteral("DEBUG 获取 %1 的EXIF数据时出错: ").arg(path).size());
    // A failed read falls back to the creation time even under the shot source.
    QCOMPARE(value_or_absent(metadata->DateTime), creation_text(path));
    QVERIFY(!metadata->Make && !metadata->Model && !metadata->GPSLatitude && !metadata->GPSLongitude);
}

// Editors put large segments (ICC profiles, XMP) before the EXIF one: the reader finds it
// however far in it starts, straddling its first read or beyond it.
void TestMetadataReader::exif_segment_far_into_the_file_data()
{
    QTest::addColumn<QList<int>>("padding"); // sizes of the segments put before the camera's own
    QTest::newRow("none") << QList<int> {};
    // SOI plus one 65000-byte segment with its 4-byte header puts the camera's EXIF at byte 65006.
    // It begins inside the first 64 KiB and ends beyond it.
    QTest::newRow("EXIF straddles the first 64 KiB") << QList<int> { 65000 };
    // Two segments of the largest size a 16-bit length allows (65533 + 2 = 65535) and one of 1000
    // put the EXIF at 2 + 65537 + 65537 + 1004 = 132080.
    QTest::newRow("EXIF well beyond them") << QList<int> { 65533, 65533, 1000 };
}

void TestMetadataReader::exif_segment_far_into_the_file()
{
    QFETCH(QList<int>, padding);
    const QByteArray original = read_all(media_dir + QStringLiteral("/Canon_40D.jpg"));
    QByteArray padded = original.left(2); // SOI
    for (const int size : padding) {
        // A JPEG segment length counts its own two length bytes but not the marker.
        const int length = size + 2;
        // FF E2 is an APP2 marker, the kind ICC profiles use, which the reader must step over by
        // its length.
        padded += "\xFF\xE2";
        padded += char(length >> 8);
        padded += char(length & 0xFF);
        padded += QByteArray(size, 'p');
    }
    // The rest of the original, its own segments in order, follows the padding.
    padded += original.mid(2);
    const QString path = fresh_path(QStringLiteral("padded%1.jpg").arg(++_serial));
    QVERIFY(write_all(path, padded));

    Log log;
    // The unpadded copy is read with the same log, so a line from either read fails the test.
    const auto expected
        = Reader(shot, log.sink()).get_exif_data(copy_sample(QStringLiteral("Canon_40D.jpg")));
    const auto metadata = Reader(shot, log.sink()).get_exif_data(path);
    QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join(QLatin1Char('\n'))));
    QVERIFY(expected && expected->DateTime && expected->Make);
    QVERIFY(metadata);
    QCOMPARE(metadata->DateTime, expected->DateTime);
    QCOMPARE(metadata->Make, expected->Make);
    QCOMPARE(metadata->Model, expected->Model);
}

void TestMetadataReader::fifo_named_like_a_photo_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
        { "photo.jpg", "photo.tif", "photo.heic", "photo.png", "photo.cr2", "clip.mp4", "clip.mov" })
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMetadataReader::fifo_named_like_a_photo()
{
    QFETCH(QString, name);
    if (ExifTool::locate().isEmpty())
        QSKIP("ExifTool is not installed");
    const QString folder = _dir.filePath(QStringLiteral("fifo%1").arg(++_serial));
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    // Mode 0600: owner read and write only.
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);

    // Opening the FIFO would block until a writer comes, and none ever does.
    Log log;
    const auto metadata = Reader(shot, log.sink()).get_exif_data(path);
    QVERIFY(metadata);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(QStringLiteral("DEBUG 获取 %1 的EXIF数据时出错: ").arg(path)),
        qPrintable(log.lines.first()));
    // A time still comes back, taken from the file's own times.
    QVERIFY(metadata->DateTime);

    // The readers refuse it on their own as well.
    MediaMetadata direct;
    Reader reader(shot, log.sink());
    QString error;
    // Each format reader must refuse the FIFO on its own. The two that return only a bool are
    // checked for that alone.
    QVERIFY(!ExifTagReader::read_file(path, &error) && !error.isEmpty());
    QVERIFY(!reader._process_raw_exif(path, direct));
    QVERIFY(!reader._process_mp4_exif(path, direct));
    QVERIFY(!reader._process_heic_exif(path, direct, &error) && !error.isEmpty());
}

void TestMetadataReader::symbolic_link_to_a_photo_is_read()
{
    const QString target = copy_sample(QStringLiteral("DSCN0010.jpg"));
    const QString link = fresh_path(QStringLiteral("link%1.jpg").arg(++_serial));
    QVERIFY(QFile::link(target, link));
    Log log;
    const auto metadata = Reader(shot, log.sink()).get_exif_data(link);
    QVERIFY(metadata);
    QCOMPARE(log.lines, QStringList());
    // Read through the link, with the target's values and no log line.
    QCOMPARE(value_or_absent(metadata->DateTime), QStringLiteral("2008-10-22 16:28:39"));
    QCOMPARE(value_or_absent(metadata->Make), QStringLiteral("NIKON"));
}

void TestMetadataReader::missing_file_fails_to_the_caller()
{
    Log log;
    QString error;
    const QString path = fresh_path(QStringLiteral("gone.jpg"));
    // A missing file is the one case here that returns nothing: the error names the path, and
    // nothing is logged.
    QVERIFY(!Reader(shot, log.sink()).get_exif_data(path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(log.lines, QStringList());

    // A dangling link has no times either.
    const QString dangling = fresh_path(QStringLiteral("dangling.jpg"));
    QVERIFY(QFile::link(path, dangling));
    // A link whose target is gone fails the same way.
    QVERIFY(!Reader(shot).get_exif_data(dangling, &error));
}

void TestMetadataReader::exiftool_locator()
{
    const QFileInfo bundled(get_resource_path(QStringLiteral("resources/exiftool/exiftool")));
    if (bundled.isFile())
        QSKIP("a bundled ExifTool takes precedence over the PATH here");

    // PATH changes only around the locate calls and is put back before any check. A failed
    // QCOMPARE returns at once and would leave PATH changed for later tests.
    const QByteArray old_path = qgetenv("PATH");
    const QString empty = _dir.filePath(QStringLiteral("empty_path"));
    QDir().mkpath(empty);
    qputenv("PATH", QFile::encodeName(empty));
    // With an empty folder as the whole PATH, locate must return an empty string.
    const QString missing = ExifTool::locate();

    const QString folder = _dir.filePath(QStringLiteral("on_path"));
    const QString fake = write_script(folder, QStringLiteral("echo fake"));
    qputenv("PATH", QFile::encodeName(folder));
    const QString found = ExifTool::locate();
    // Constructed while the fake is on PATH, and it still reports that program once PATH is
    // restored.
    const ExifTool from_path;
    qputenv("PATH", old_path);

    QCOMPARE(missing, QString());
    QCOMPARE(found, fake);
    QCOMPARE(from_path.program(), fake);
    QVERIFY(from_path.available());
    // Earlier cleanups set the default timeout to 0, yet a new ExifTool still gets
    // default_timeout_ms.
    QCOMPARE(from_path.timeout_ms(), ExifTool::default_timeout_ms);

    // A default program wins over PATH even when no file is there, and the tool then reports
    // itself unavailable. cleanup clears it.
    ExifTool::set_default_program(QStringLiteral("/somewhere/else/exiftool"));
    QCOMPARE(ExifTool::locate(), QStringLiteral("/somewhere/else/exiftool"));
    QVERIFY(!ExifTool().available());
}

void TestMetadataReader::exiftool_missing()
{
    const ExifTool missing(_dir.filePath(QStringLiteral("no/such/exiftool")));
    const QString raw = copy_sample(QStringLiteral("CanonRaw.cr2"));
    const QString video = copy_sample(QStringLiteral("QuickTime.mov"));

    // A RAW file Exiv2 reads needs no ExifTool.
    Log log;
    // Exiv2 reads the CR2 itself, so the missing tool goes unnoticed and nothing is logged.
    const auto read_by_exiv2 = Reader(shot, log.sink(), missing).get_exif_data(raw);
    QVERIFY(read_by_exiv2);
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(value_or_absent(read_by_exiv2->DateTime), QStringLiteral("2005-08-03 18:59:18"));

    // Through ExifTool alone, it says that it is missing.
    Reader exiftool_only(shot, log.sink(), missing);
    // exiftool_only sends RAW files to ExifTool instead of Exiv2.
    exiftool_only.set_exiftool_only(true);
    const auto by_shot = exiftool_only.get_exif_data(raw);
    QVERIFY(by_shot);
    QCOMPARE(
        log.lines, QStringList { QStringLiteral("DEBUG exiftool工具不存在，无法读取RAW格式文件EXIF信息") });
    QVERIFY(!by_shot->DateTime);
    QVERIFY(!by_shot->Make && !by_shot->Model && !by_shot->LensModel && !by_shot->GPSLatitude);

    Reader earliest_reader(earliest, {}, missing);
    earliest_reader.set_exiftool_only(true);
    const auto by_earliest = earliest_reader.get_exif_data(raw);
    // Under earliest the missing tool still leaves a time: the earlier of the file's creation and
    // modification times.
    QCOMPARE(value_or_absent(by_earliest->DateTime), qMin(creation_text(raw), modification_text(raw)));

    // A video the box reader leaves to ExifTool (the sample holds XMP) says so, and no more.
    log.lines.clear();
    const auto movie = Reader(shot, log.sink(), missing).get_exif_data(video);
    QVERIFY(movie);
    QCOMPARE(log.lines.size(), 1);
    // One line naming the file, and no second line about the missing tool.
    QVERIFY(log.lines.first().startsWith(QStringLiteral("DEBUG 改用 exiftool 读取 ") + video));
    QVERIFY(!movie->DateTime && !movie->Make);

    // The file itself missing is named as such.
    log.lines.clear();
    MediaMetadata direct;
    const QString gone = fresh_path(QStringLiteral("gone.nef"));
    // Called directly on a path that does not exist, the RAW reader reports the missing file, not
    // the missing tool.
    QVERIFY(!exiftool_only._process_raw_exif(gone, direct));
    QCOMPARE(log.lines, QStringList { QStringLiteral("DEBUG 文件不存在: ") + gone });
}

void TestMetadataReader::exiftool_hanging_is_killed_at_the_bound()
{
    const QString folder = _dir.filePath(QStringLiteral("hanging"));
    // exec makes sleep replace the shell, so ending the process at the bound ends the sleep and
    // leaves no child running.
    const QString fake = write_script(folder, QStringLiteral("exec sleep 300"));
    const QByteArray old_path = qgetenv("PATH");
    // The fake goes first on PATH so locate finds it before any installed ExifTool.
    qputenv("PATH", QFile::encodeName(folder) + ':' + old_path);
    ExifTool::set_default_timeout(1500);
    const QFileInfo bundled(get_resource_path(QStringLiteral("resources/exiftool/exiftool")));
    // A bundled ExifTool would win over PATH, so the fake is made the default program as well.
    if (bundled.isFile())
        ExifTool::set_default_program(fake);

    const QString raw = copy_sample(QStringLiteral("Nikon.nef"));
    // The QuickTime sample under an .mp4 name.
    const QString video = copy_sample(QStringLiteral("QuickTime.mov"), QStringLiteral("clip.mp4"));
    Log log;
    Reader reader(shot, log.sink());
    reader.set_exiftool_only(true); // Exiv2 would read the RAW file without it
    // PATH is restored once the reader holds its ExifTool. The checks below confirm it kept the
    // fake and the 1500 ms bound.
    qputenv("PATH", old_path);
    QCOMPARE(reader.exiftool().program(), fake);
    QCOMPARE(reader.exiftool().timeout_ms(), 1500);

    QElapsedTimer clock;
    clock.start();
    const auto metadata = reader.get_exif_data(raw);
    const qint64 raw_ms = clock.restart();
    QVERIFY(metadata);
    // A timeout gives one line naming the file, and the fields stay empty.
    QCOMPARE(log.lines, QStringList { QStringLiteral("DEBUG 读取 %1 的EXIF数据超时").arg(raw) });
    QVERIFY(!metadata->DateTime && !metadata->Make);
    // Ended by the bound, far before the fake's own end.
    QVERIFY2(raw_ms < 60000, qPrintable(QString::number(raw_ms)));

    log.lines.clear();
    // restart above zeroed the clock, so this bounds the video read alone.
    const auto movie = reader.get_exif_data(video);
    QVERIFY(clock.elapsed() < 60000);
    QVERIFY(movie);
    // The video run, ended by the same bound since the fake would sleep 300 s, logs nothing and
    // fills no field.
    QCOMPARE(log.lines, QStringList());
    QVERIFY(!movie->DateTime && !movie->Make);
}

void TestMetadataReader::exiftool_failures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("line"); // expected DEBUG line after "读取 {path} 的EXIF数据"
    QTest::addColumn<QString>("make");

    // A non-zero exit reports standard error as the reason.
    QTest::newRow("exit code with a message") << "echo 'Error: File format error' >&2; exit 1"
                                              << "失败: Error: File format error"
                                              << "absent";
    // Exit 2 with output only on standard output gives an unknown reason, and the Make line it
    // printed is discarded.
    QTest::newRow("exit code without a message") << "echo 'Make : Canon'; exit 2"
                                                 << "失败: 未知错误"
                                                 << "absent";
    // kill -9 $$ kills the shell itself: no exit code and no message.
    QTest::newRow("killed by a signal") << "kill -9 $$"
                                        << "失败: 未知错误"
                                        << "absent";
    // In RAW output the byte 0xFF is dropped from the line, leaving "Canon", with no log line.
    QTest::newRow("undecodable bytes are dropped") << "printf 'Make : Ca\\377non\\n'"
                                                   << ""
                                                   << "Canon";
    // Carriage returns are trimmed, and the RAW Modify Date is kept as local time: 02:00 stays
    // 02:00.
    QTest::newRow("carriage returns are trimmed")
        << "printf 'Make : Canon\\r\\nModify Date : 2024:05:01 02:00:00\\r\\n'"
        << ""
        << "Canon";
}

void TestMetadataReader::exiftool_failures()
{
    QFETCH(QString, script);
    QFETCH(QString, line);
    QFETCH(QString, make);

    const QString fake = write_script(_dir.filePath(QStringLiteral("fail%1").arg(++_serial)), script);
    const QString raw = copy_sample(QStringLiteral("FujiFilm.raf"));
    Log log;
    // The fake is passed directly, so PATH plays no part.
    Reader reader(shot, log.sink(), ExifTool(fake));
    reader.set_exiftool_only(true); // Exiv2 would read the RAW file without it
    const auto metadata = reader.get_exif_data(raw);
    QVERIFY(metadata);
    if (line.isEmpty())
        QCOMPARE(log.lines, QStringList());
    else
        QCOMPARE(log.lines, QStringList { QStringLiteral("DEBUG 读取 %1 的EXIF数据").arg(raw) + line });
    QCOMPARE(value_or_absent(metadata->Make), make);
    if (QTest::currentDataTag() == QLatin1String("carriage returns are trimmed"))
        QCOMPARE(value_or_absent(metadata->DateTime), QStringLiteral("2024-05-01 02:00:00"));
}

void TestMetadataReader::exiftool_arguments_are_absolute_paths()
{
    const QString folder = _dir.filePath(QStringLiteral("args"));
    const QString record = folder + QStringLiteral("/arguments.txt");
    // The fake appends each argument it receives as one line of the record file, across all three
    // calls.
    const QString fake = write_script(
        folder, QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done").arg(record));
    const QString work = _dir.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    // Names starting with "-" look like ExifTool options, and a backslash looks like an escape.
    // All three copies are the QuickTime movie.
    for (const char *name : { "-odd.cr2", "-fast.mp4", "back\\slash.mov" })
        QVERIFY(QFile::copy(
            media_dir + QStringLiteral("/QuickTime.mov"), work + QLatin1Char('/') + QLatin1String(name)));

    const QString old_dir = QDir::currentPath();
    // Relative names resolve against the work folder, and the reader must pass them on as absolute
    // paths.
    QVERIFY(QDir::setCurrent(work));
    Reader reader(shot, {}, ExifTool(fake));
    for (const char *name : { "-odd.cr2", "-fast.mp4", "back\\slash.mov" })
        QVERIFY(reader.get_exif_data(QLatin1String(name)));
    QVERIFY(QDir::setCurrent(old_dir));

    const QString absolute = QFileInfo(work).absoluteFilePath();
    // For .mp4 and .mov these options come before the path. The .cr2 call passes the path alone.
    const QStringList video_options
        = { QStringLiteral("-fast"), QStringLiteral("-api"), QStringLiteral("LargeFileSupport=1") };
    const QStringList expected = QStringList { absolute + QStringLiteral("/-odd.cr2") } + video_options
        + QStringList { absolute + QStringLiteral("/-fast.mp4") } + video_options
        + QStringList { absolute + QStringLiteral("/back\\slash.mov") };
    // SkipEmptyParts drops the empty entry after the final newline.
    QCOMPARE(QString::fromUtf8(read_all(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

void TestMetadataReader::exiftool_video_output()
{
    const QString folder = _dir.filePath(QStringLiteral("video"));
    // "File Name" is an extra line the reader must ignore, and "Model :" has an empty value.
    const QString good = write_script(folder + QStringLiteral("/good"),
        QStringLiteral("printf 'File Name : x\\nCreate Date : 2024:05:01 02:00:00\\n"
                       "Make : \"DJI\"\\nModel : \\nGPS Position : 22.5 N, 114.1 E\\n'"));
    const QString undecodable = write_script(folder + QStringLiteral("/bad"),
        QStringLiteral("printf 'Create Date : 2024:05:01 02:00:00\\n"
                       "Make : D\\377JI\\n'"));
    const QString video = copy_sample(QStringLiteral("QuickTime.mov"), QStringLiteral("drone.mp4"));

    // Through ExifTool alone: the box reader would leave the sample to it, and say so.
    const auto exiftool_reader = [](const ExifTool &exiftool, Log &log) {
        auto reader = std::make_unique<Reader>(shot, log.sink(), exiftool);
        reader->set_exiftool_only(true);
        return reader;
    };
    Log log;
    const auto metadata = exiftool_reader(ExifTool(good), log)->get_exif_data(video);
    QVERIFY(metadata);
    QCOMPARE(log.lines, QStringList());
    // A video Create Date is read as UTC: 02:00 UTC is 10:00 in UTC+8.
    QCOMPARE(value_or_absent(metadata->DateTime), QStringLiteral("2024-05-01 10:00:00"));
    // The double quotes around DJI are stripped.
    QCOMPARE(value_or_absent(metadata->Make), QStringLiteral("DJI"));
    QVERIFY(!metadata->Model); // present but empty: not stored
    // "22.5 N, 114.1 E" splits into two degrees, with N and E keeping both positive.
    QCOMPARE(degrees_or_absent(metadata->GPSLatitude), QStringLiteral("22.5000"));
    QCOMPARE(degrees_or_absent(metadata->GPSLongitude), QStringLiteral("114.1000"));

    // Output that does not decode in the system's encoding gives nothing at all.
    const auto broken = exiftool_reader(ExifTool(undecodable), log)->get_exif_data(video);
    QVERIFY(broken);
    QCOMPARE(log.lines, QStringList());
    QVERIFY(!broken->DateTime && !broken->Make);
}

void TestMetadataReader::mutated_samples_never_crash()
{
    struct Sample {
        QString name;
        QString extension;
        // How many mutants are made from this sample.
        int mutants;
    };
    // A PNG with both a compressed zTXt and an iTXt time, so the mutants reach the text decoding
    // that PNG.png, which has no text, does not.
    const QString text_png = fresh_path(QStringLiteral("with_text.png"));
    QVERIFY(write_all(text_png,
        png(text_chunk("zTXt", "Creation Time", "2024:05:01 10:00:00"),
            text_chunk("iTXt", "Creation Time", "2024-05-01"))));
    // RAW and video samples are read through ExifTool, so they get only 4 mutants each, and none
    // when it is not installed.
    const bool have_exiftool = !ExifTool::locate().isEmpty();
    const QList<Sample> samples = {
        { media_dir + QStringLiteral("/DSCN0010.jpg"), QStringLiteral(".jpg"), 60 },
        { media_dir + QStringLiteral("/Canon_40D.jpg"), QStringLiteral(".jpg"), 60 },
        { media_dir + QStringLiteral("/Nikon_D70.jpg"), QStringLiteral(".jpeg"), 60 },
        { media_dir + QStringLiteral("/GPS.jpg"), QStringLiteral(".jpg"), 60 },
        { media_dir + QStringLiteral("/Arbitro.tiff"), QStringLiteral(".tiff"), 60 },
        { media_dir + QStringLiteral("/IMG_5195.HEIC"), QStringLiteral(".heic"), 40 },
        { media_dir + QStringLiteral("/samplefilehub.heif"), QStringLiteral(".heic"), 40 },
        { media_dir + QStringLiteral("/PNG.png"), QStringLiteral(".png"), 40 },
        { text_png, QStringLiteral(".png"), 60 },
        { media_dir + QStringLiteral("/CanonRaw.cr2"), QStringLiteral(".cr2"), have_exiftool ? 4 : 0 },
        { media_dir + QStringLiteral("/QuickTime.mov"), QStringLiteral(".mov"), have_exiftool ? 4 : 0 },
    };

    // A fixed seed gives every run the same mutants, so a failure can be repeated.
    QRandomGenerator random(4242);
    Log log;
    // Under earliest even a mutant that cannot be read at all must still yield a time.
    Reader reader(earliest, log.sink());
    const QString folder = _dir.filePath(QStringLiteral("mutants"));
    QDir().mkpath(folder);
    for (const Sample &sample : samples) {
        const QByteArray original = read_all(sample.name);
        QVERIFY(!original.isEmpty());
        for (int round = 0; round < sample.mutants; ++round) {
            QByteArray mutant = original;
            // Most structure sits near the start; flip there more often, but anywhere too.
            const int flips = random.bounded(1, 12);
            for (int i = 0; i < flips; ++i) {
                const qsizetype span
                    = random.bounded(4) == 0 ? mutant.size() : qMin<qsizetype>(mutant.size(), 4096);
                const qsizetype at = random.bounded(int(span));
                mutant[at] = char(random.bounded(256));
            }
            // One mutant in three is also cut to a random length below its size, zero included.
            if (random.bounded(3) == 0)
                mutant.truncate(random.bounded(int(mutant.size())));
            const QString path
                = folder + QStringLiteral("/m%1_%2%3").arg(++_serial).arg(round).arg(sample.extension);
            QVERIFY(write_all(path, mutant));

            log.lines.clear();
            const auto metadata = reader.get_exif_data(path);
            QVERIFY2(metadata, qPrintable(path));
            QVERIFY(metadata->DateTime);
            QVERIFY2(log.lines.size() <= 1, qPrintable(log.lines.join(QLatin1Char('\n'))));
            for (const QString &line : std::as_const(log.lines))
                QVERIFY2(line.contains(path) || line == QLatin1String("DEBUG HEIC文件没有EXIF数据"),
                    qPrintable(line));
            // Deleted at once so hundreds of mutants do not pile up in the temporary folder.
            QFile::remove(path);
        }
    }
}

// QTEST_GUILESS_MAIN creates a QCoreApplication rather than a GUI application before running the
// slots.
QTEST_GUILESS_MAIN(TestMetadataReader)
#include "tst_metadata_reader.moc"
