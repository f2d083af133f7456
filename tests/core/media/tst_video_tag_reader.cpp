// MOV and MP4 files read through the box reader against the same files read through the real
// ExifTool: the real QuickTime sample, plain movies built here and variants of them that
// ExifTool itself writes (movie, track and media times, Apple's dates with and without zones,
// makes and models with odd spaces and case in either place, positions in every quarter of
// the globe, with and without altitude) or that are built here where ExifTool writes no such
// file (64-bit and 1970-based times, other date and position forms, text in other languages).
// Every field the arrange reader takes must come out the same both ways; where the box reader
// cannot be sure, it must leave the file to ExifTool. Broken files end in ExifTool too.
// Runs in Asia/Shanghai (UTC+8), set by FixedTimeZone.h.

#include "FixedTimeZone.h"
#include "MetadataFields.h"
#include "MovieBoxes.h"
#include "core/media/MediaMetadataReader.h"
#include "core/media/VideoTagReader.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

using MovieBoxes::apple_metadata;
using MovieBoxes::be16;
using MovieBoxes::be32;
using MovieBoxes::box;
using MovieBoxes::text_item;

const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

// Which of the two kinds the box reader reads itself; the rest it leaves to ExifTool.
enum Fast { Neither = 0, MovOnly = 1, Mp4Only = 2, Both = 3 };

// 2019-05-12 06:30:22 UTC in seconds since 1904.
constexpr quint64 shot = 3'640'487'422ull;

// A variant ExifTool writes: its name, the assignments, and where the box reader stands in.
struct Written {
    const char *name;
    QStringList assignments;
    Fast fast = Both;
};

QList<Written> written()
{
    const auto zero_times
        = QStringList { QStringLiteral("-QuickTime:CreateDate="), QStringLiteral("-QuickTime:ModifyDate="),
              QStringLiteral("-TrackCreateDate="), QStringLiteral("-MediaCreateDate=") };
    const auto apple = [](const QString &date) {
        return QStringList { QStringLiteral("-QuickTime:CreateDate="),
            QStringLiteral("-Keys:CreationDate=") + date };
    };
    const auto keys_position = [](const QString &position) {
        return QStringList { QStringLiteral("-Keys:GPSCoordinates=") + position };
    };
    return {
        { "as built", {} },
        { "midnight", { QStringLiteral("-QuickTime:CreateDate=2020:01:01 00:00:00") } },
        { "last second of a year", { QStringLiteral("-QuickTime:CreateDate=2019:12:31 23:59:59") } },
        { "no movie time: the media's", { QStringLiteral("-QuickTime:CreateDate=") } },
        // An MP4 takes the track's time next; a MOV has none left, and ExifTool finds none.
        { "only the track's time",
            { QStringLiteral("-QuickTime:CreateDate="), QStringLiteral("-MediaCreateDate=") }, Mp4Only },
        { "no time at all", zero_times, Neither },
        { "Apple's time, east", apple(QStringLiteral("2021:06:15 12:30:45+08:00")) },
        { "Apple's time, west", apple(QStringLiteral("2021:06:15 12:30:45-05:00")) },
        { "Apple's time in UTC", apple(QStringLiteral("2021:06:15 23:59:59+00:00")) },
        { "Apple's time without a zone", apple(QStringLiteral("2021:06:15 00:00:00")) },
        { "Apple's time beside the movie's",
            { QStringLiteral("-Keys:CreationDate=2001:02:03 04:05:06+09:00") } },
        { "make and model with spaces and odd case",
            { QStringLiteral("-Keys:Make=  cAnOn  "), QStringLiteral("-Keys:Model=EOS r5 ") } },
        { "make and model in the user data",
            { QStringLiteral("-UserData:Make=SONY"), QStringLiteral("-UserData:Model=ILCE-7M4") } },
        { "the same make in both places",
            { QStringLiteral("-Keys:Make=Apple"), QStringLiteral("-UserData:Make=Apple") } },
        { "two different makes",
            { QStringLiteral("-Keys:Make=Apple"), QStringLiteral("-UserData:Make=Samsung") }, Neither },
        { "north and east", keys_position(QStringLiteral("31.2304, 121.4737")) },
        { "south and east, with altitude", keys_position(QStringLiteral("-33.8688, 151.2093, 58")) },
        { "north and west, below the sea", keys_position(QStringLiteral("40.7128, -74.006, -5")) },
        { "south and west, in the user data",
            { QStringLiteral("-UserData:GPSCoordinates=-22.9068, -43.1729") } },
        { "seconds that round up to a degree", keys_position(QStringLiteral("11.9999999, 121.4737")) },
        { "the same position in both places",
            { QStringLiteral("-Keys:GPSCoordinates=31.2304, 121.4737"),
                QStringLiteral("-UserData:GPSCoordinates=31.2304, 121.4737") } },
        { "two different positions",
            { QStringLiteral("-Keys:GPSCoordinates=31.2304, 121.4737"),
                QStringLiteral("-UserData:GPSCoordinates=39.9042, 116.4074") },
            Neither },
        { "a title, software and Android's version",
            { QStringLiteral("-UserData:Title=Holiday"), QStringLiteral("-Keys:Software=17.1"),
                QStringLiteral("-Keys:AndroidVersion=13"),
                QStringLiteral("-UserData:ContentCreateDate=2019") } },
        { "an XMP time beside", { QStringLiteral("-XMP:DateTimeOriginal=2011:11:11 11:11:11") }, Neither },
        { "a key this reader does not know", { QStringLiteral("-Keys:Director=Somebody") }, Neither },
    };
}

// A variant built here: its name, the movie's bytes for a brand, and where the box reader
// stands in.
struct Built {
    const char *name;
    std::function<QByteArray(const QByteArray &brand)> bytes;
    Fast fast = Both;
};

QList<Built> built()
{
    using MovieBoxes::ftyp;
    using MovieBoxes::movie;
    using MovieBoxes::movie_header;
    using MovieBoxes::video_track;
    // Apple's keys in a movie whose own header holds no time (zero) or `created`; its track
    // holds the shot's.
    const auto with_keys = [](quint64 created, const QList<std::pair<QByteArray, QByteArray>> &keys) {
        return [created, keys](const QByteArray &brand) {
            return ftyp(brand)
                + box("moov", movie_header(created, created) + video_track(shot, shot) + apple_metadata(keys))
                + box("mdat", "v");
        };
    };
    const auto with_user_data = [](const QByteArray &items) {
        return [items](const QByteArray &brand) { return movie(brand, shot, box("udta", items)); };
    };
    const QByteArray xyz("\xA9xyz");
    const QByteArray mak("\xA9mak");
    return {
        { "64-bit times past 2040",
            [](const QByteArray &brand) {
                const quint64 later = 4'500'000'000ull;
                return ftyp(brand)
                    + box("moov", movie_header(later, later, 1) + video_track(later, later, 1));
            } },
        { "a time counted from 1970",
            [](const QByteArray &brand) { return movie(brand, 1'600'000'000ull); } },
        { "no file type box",
            [](const QByteArray &) {
                return box("moov", movie_header(shot, shot) + video_track(shot, shot)) + box("mdat", "v");
            } },
        { "tracks of different times",
            [](const QByteArray &brand) {
                return ftyp(brand)
                    + box("moov",
                        movie_header(shot, shot) + video_track(shot, shot) + video_track(shot + 60, shot));
            },
            Neither },
        { "Apple's time without seconds",
            with_keys(0, { { "com.apple.quicktime.creationdate", "2021-06-15T12:30+0800" } }) },
        { "Apple's time in another form",
            with_keys(0, { { "com.apple.quicktime.creationdate", "2021/06/15 12:30:45" } }) },
        { "Apple's time as a date alone",
            with_keys(0, { { "com.apple.quicktime.creationdate", "20210615" } }) },
        { "Apple's short keys", with_keys(shot, { { "make", "Apple" }, { "com.model", "iPhone 12" } }) },
        { "a make in UTF-8", with_keys(shot, { { "com.apple.quicktime.make", "Caf\xC3\xA9" } }), Neither },
        { "a position in degrees and minutes", with_user_data(text_item(xyz, "+3113.824+12128.422/")) },
        { "a position in degrees, minutes and seconds",
            with_user_data(text_item(xyz, "-331349.44-0702825.32+10.5/")) },
        { "a position ExifTool cannot read", with_user_data(text_item(xyz, "somewhere")), Neither },
        { "a position on the equator", with_user_data(text_item(xyz, "+00.0000+121.4737/")), Neither },
        { "a make in French", with_user_data(text_item(mak, "Canon", 0x1a41)), Neither },
        { "a make in Macintosh English, ended by zeros",
            with_user_data(text_item(mak, QByteArray("Canon\0\0", 7), 0)) },
        { "two makes in one item",
            with_user_data(box(mak, be16(5) + be16(0x55c4) + "Canon" + be16(4) + be16(0x55c4) + "Sony")),
            Neither },
    };
}

using MetadataFields::fields_of;

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

const QList<std::pair<QString, QByteArray>> kinds
    = { { QStringLiteral("mov"), QByteArray("qt  ") }, { QStringLiteral("mp4"), QByteArray("isom") } };

} // namespace

class TestVideoTagReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void same_fields_as_exiftool_data();
    void same_fields_as_exiftool();
    void hostile_files_fall_back_data();
    void hostile_files_fall_back();
    void media_data_over_2_gb();
    void cleanupTestCase();

private:
    QTemporaryDir _dir;
    // Reads through one ExifTool kept running, as an arrange run does.
    std::unique_ptr<MediaMetadataReader> _exiftool;
};

void TestVideoTagReader::initTestCase()
{
    QVERIFY(_dir.isValid());
    QVERIFY2(ExifTool().available(), "ExifTool is needed to make the variants");
    _exiftool = std::make_unique<MediaMetadataReader>(TimeSource::Shot);
    _exiftool->set_exiftool_only(true);
    _exiftool->set_exiftool_session(true);

    // One ExifTool process writes every variant: a command per file, ended by -execute.
    QByteArray commands;
    QStringList changed;
    const QList<Written> all = written();
    for (const auto &[extension, brand] : kinds) {
        const QByteArray base = MovieBoxes::movie(brand, shot);
        for (int v = 0; v < all.size(); ++v) {
            const QString path
                = _dir.filePath(QStringLiteral("w%1.%2").arg(v, 2, 10, QLatin1Char('0')).arg(extension));
            QVERIFY(write_file(path, base));
            if (all.at(v).assignments.isEmpty())
                continue;
            QStringList command { QStringLiteral("-q"), QStringLiteral("-overwrite_original") };
            command << all.at(v).assignments << path << QStringLiteral("-execute");
            commands += command.join(QLatin1Char('\n')).toUtf8() + '\n';
            changed << path;
        }
        const QList<Built> made = built();
        for (int b = 0; b < made.size(); ++b) {
            QVERIFY(write_file(
                _dir.filePath(QStringLiteral("b%1.%2").arg(b, 2, 10, QLatin1Char('0')).arg(extension)),
                made.at(b).bytes(brand)));
        }
        QVERIFY(QFile::copy(media_dir + QStringLiteral("/QuickTime.mov"),
            _dir.filePath(QStringLiteral("sample.") + extension)));
    }
    const QString argfile = _dir.filePath(QStringLiteral("commands.txt"));
    QVERIFY(write_file(argfile, commands));
    QProcess exiftool;
    exiftool.start(ExifTool().program(), { QStringLiteral("-@"), argfile });
    QVERIFY(exiftool.waitForFinished(120000));
    QCOMPARE(exiftool.exitCode(), 0);
    // Each variant really was written.
    for (const QString &path : std::as_const(changed)) {
        QFile variant(path);
        QVERIFY(variant.open(QIODevice::ReadOnly));
        QVERIFY2(variant.readAll()
                != MovieBoxes::movie(path.endsWith(QLatin1String("mov")) ? "qt  " : "isom", shot),
            qPrintable(path));
    }
}

void TestVideoTagReader::same_fields_as_exiftool_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fast"); // the box reader stands in for ExifTool on this file
    const QList<Written> all = written();
    const QList<Built> made = built();
    for (int k = 0; k < kinds.size(); ++k) {
        const QString &extension = kinds.at(k).first;
        const int bit = k == 0 ? MovOnly : Mp4Only;
        for (int v = 0; v < all.size(); ++v) {
            QTest::addRow("%s, %s", qPrintable(extension), all.at(v).name)
                << _dir.filePath(QStringLiteral("w%1.%2").arg(v, 2, 10, QLatin1Char('0')).arg(extension))
                << bool(all.at(v).fast & bit);
        }
        for (int b = 0; b < made.size(); ++b) {
            QTest::addRow("%s, %s", qPrintable(extension), made.at(b).name)
                << _dir.filePath(QStringLiteral("b%1.%2").arg(b, 2, 10, QLatin1Char('0')).arg(extension))
                << bool(made.at(b).fast & bit);
        }
        // The sample holds XMP and a maker's own items: ExifTool reads it.
        QTest::addRow("%s, the QuickTime sample", qPrintable(extension))
            << _dir.filePath(QStringLiteral("sample.") + extension) << false;
    }
}

void TestVideoTagReader::same_fields_as_exiftool()
{
    QFETCH(QString, path);
    QFETCH(bool, fast);

    QStringList fallbacks;
    MediaMetadataReader reader(
        TimeSource::Shot, [&fallbacks](const QString &, const QString &message) { fallbacks << message; });
    const std::optional<MediaMetadata> read_fast = reader.get_exif_data(path);
    const std::optional<MediaMetadata> read_slow = _exiftool->get_exif_data(path);
    QCOMPARE(fields_of(read_fast), fields_of(read_slow));
    // ExifTool was asked only where the box reader could not stand in for it.
    QVERIFY2(fallbacks.isEmpty() == fast, qPrintable(fallbacks.join(QLatin1Char('\n'))));
}

void TestVideoTagReader::hostile_files_fall_back_data()
{
    QTest::addColumn<QByteArray>("bytes");

    using MovieBoxes::ftyp;
    const QByteArray whole = MovieBoxes::movie("isom", shot);
    const QByteArray header = MovieBoxes::movie_header(shot, shot);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a box larger than the file") << ftyp("isom") + be32(1'000'000) + "moov" + header;
    QTest::newRow("a zero-byte movie header") << ftyp("isom") + box("moov", box("mvhd", {}));
    QTest::newRow("a track header cut short")
        << ftyp("isom") + box("moov", header + box("trak", box("tkhd", QByteArray(6, '\0'))));
    QTest::newRow("cut short in the movie box") << whole.left(whole.indexOf("trak"));
    QTest::newRow("user data of a box that runs to its end")
        << ftyp("isom") + box("moov", header + box("udta", QByteArray(64, '\0'))) + box("mdat", "v");
}

void TestVideoTagReader::hostile_files_fall_back()
{
    QFETCH(QByteArray, bytes);
    const QString path = _dir.filePath(QStringLiteral("hostile.mp4"));
    QVERIFY(write_file(path, bytes));

    QString why;
    QVERIFY(!VideoTagReader::read(path, &why));
    QVERIFY(!why.isEmpty());
    // The reader turns to ExifTool, and reads what ExifTool reads of the file.
    QStringList lines;
    MediaMetadataReader reader(
        TimeSource::Shot, [&lines](const QString &, const QString &message) { lines << message; });
    const std::optional<MediaMetadata> metadata = reader.get_exif_data(path);
    QVERIFY(metadata);
    QCOMPARE(fields_of(metadata), fields_of(_exiftool->get_exif_data(path)));
    QVERIFY2(!lines.isEmpty() && lines.first().startsWith(QStringLiteral("改用 exiftool 读取 ") + path),
        qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestVideoTagReader::media_data_over_2_gb()
{
    // As a phone writes a long film: 3 GB of media data first (a hole in the file here), then
    // the movie box. ExifTool stops at such a box unless told to read on; both ways must find
    // the time.
    const QString path = _dir.filePath(QStringLiteral("long.mov"));
    const qint64 media = 3ll << 30;
    const QByteArray head = MovieBoxes::ftyp("qt  ") + be32(1) + "mdat" + MovieBoxes::be64(quint64(media));
    const QByteArray movie
        = box("moov", MovieBoxes::movie_header(shot, shot) + MovieBoxes::video_track(shot, shot));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(head), head.size());
    QVERIFY(file.seek(head.size() - 16 + media));
    QCOMPARE(file.write(movie), movie.size());
    file.close();
    struct stat status { };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    if (status.st_blocks * 512 > (64 << 20)) {
        QFile::remove(path);
        QSKIP("the temporary folder's file system keeps no holes in files: 3 GB would be written");
    }

    QStringList fallbacks;
    MediaMetadataReader reader(
        TimeSource::Shot, [&fallbacks](const QString &, const QString &message) { fallbacks << message; });
    const std::optional<MediaMetadata> read_fast = reader.get_exif_data(path);
    QVERIFY2(fallbacks.isEmpty(), qPrintable(fallbacks.join(QLatin1Char('\n'))));
    QVERIFY(read_fast && read_fast->DateTime);
    QCOMPARE(*read_fast->DateTime, QStringLiteral("2019-05-12 14:30:22"));
    QCOMPARE(fields_of(read_fast), fields_of(_exiftool->get_exif_data(path)));
    QFile::remove(path);
}

void TestVideoTagReader::cleanupTestCase()
{
    _exiftool.reset(); // its ExifTool ends on the thread that started it
}

QTEST_GUILESS_MAIN(TestVideoTagReader)
#include "tst_video_tag_reader.moc"
