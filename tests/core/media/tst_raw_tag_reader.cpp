// RAW files read through Exiv2 against the same files read through the real ExifTool: the real
// camera samples and variants of them that ExifTool itself writes here (capture times with
// and without zones and sub-seconds, missing times, makes and models with odd spaces and case,
// positions in every quarter of the globe, half a position). Every field the arrange reader
// takes must come out the same both ways. Broken and hostile files read as ExifTool reads what
// is left of them, or end in "no time": never a crash.
// Runs in Asia/Shanghai (UTC+8), set by FixedTimeZone.h.

#include "FixedTimeZone.h"
#include "MetadataFields.h"
#include "core/media/ExifTagReader.h"
#include "core/media/MediaMetadataReader.h"
#include "core/media/RawTagReader.h"

#include <QtTest>

namespace {

const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

const QStringList samples = { QStringLiteral("CanonRaw.cr2"), QStringLiteral("DNG.dng"),
    QStringLiteral("FujiFilm.raf"), QStringLiteral("Nikon.nef") };

// A variant: its name, the ExifTool assignments that make it from a sample, and whether Exiv2
// stands in for ExifTool on it (not where ExifTool would take a tag from XMP, or finds no time).
struct Variant {
    const char *name;
    QStringList assignments;
    bool by_exiv2 = true;
};

QList<Variant> variants()
{
    const auto gps = [](const QString &latitude, const QString &lat_ref, const QString &longitude,
                         const QString &lon_ref) {
        return QStringList { QStringLiteral("-GPSLatitude=") + latitude,
            QStringLiteral("-GPSLatitudeRef=") + lat_ref, QStringLiteral("-GPSLongitude=") + longitude,
            QStringLiteral("-GPSLongitudeRef=") + lon_ref };
    };
    return {
        { "as shot", {} },
        { "midnight", { QStringLiteral("-DateTimeOriginal=2020:01:01 00:00:00") } },
        { "last second of a year", { QStringLiteral("-DateTimeOriginal=2019:12:31 23:59:59") } },
        { "zone east",
            { QStringLiteral("-DateTimeOriginal=2021:06:15 12:30:45"),
                QStringLiteral("-OffsetTimeOriginal=+08:00") } },
        { "zone west",
            { QStringLiteral("-DateTimeOriginal=2021:06:15 12:30:45"),
                QStringLiteral("-OffsetTimeOriginal=-05:00") } },
        { "sub-seconds",
            { QStringLiteral("-DateTimeOriginal=2022:03:04 05:06:07"),
                QStringLiteral("-SubSecTimeOriginal=123") } },
        { "no original time", { QStringLiteral("-DateTimeOriginal=") } },
        { "modify date only", { QStringLiteral("-DateTimeOriginal="), QStringLiteral("-CreateDate=") } },
        { "no time at all", { QStringLiteral("-AllDates=") }, false },
        // ExifTool shows an XMP tag where the EXIF one is missing, and the EXIF one over it.
        { "original time only in XMP",
            { QStringLiteral("-EXIF:DateTimeOriginal="),
                QStringLiteral("-XMP-exif:DateTimeOriginal=2011:11:11 11:11:11") },
            false },
        { "make only in XMP", { QStringLiteral("-EXIF:Make="), QStringLiteral("-XMP-tiff:Make=Xmp Camera") },
            false },
        { "original times differ in EXIF and XMP",
            { QStringLiteral("-EXIF:DateTimeOriginal=2012:12:12 12:12:12"),
                QStringLiteral("-XMP-exif:DateTimeOriginal=2013:01:01 01:01:01") } },
        { "make with trailing spaces", { QStringLiteral("-Make=Canon   ") } },
        { "make in odd case", { QStringLiteral("-Make=nIkOn CorpORATION") } },
        { "model with spaces", { QStringLiteral("-Model=  EOS  R5  ") } },
        { "no make or model", { QStringLiteral("-Make="), QStringLiteral("-Model=") } },
        { "lens", { QStringLiteral("-LensModel=EF 24-70mm f/2.8L II USM") } },
        { "north east",
            gps(QStringLiteral("31.2304"), QStringLiteral("N"), QStringLiteral("121.4737"),
                QStringLiteral("E")) },
        { "south west",
            gps(QStringLiteral("33.4489"), QStringLiteral("S"), QStringLiteral("70.6693"),
                QStringLiteral("W")) },
        { "north west",
            gps(QStringLiteral("40.712776"), QStringLiteral("N"), QStringLiteral("74.005974"),
                QStringLiteral("W")) },
        { "south east",
            gps(QStringLiteral("33.8688"), QStringLiteral("S"), QStringLiteral("151.2093"),
                QStringLiteral("E")) },
        { "a second short of a minute",
            gps(QStringLiteral("43 28 59.999"), QStringLiteral("N"), QStringLiteral("11 52 59.9999"),
                QStringLiteral("E")) },
        { "position without references",
            { QStringLiteral("-GPSLatitude=43.5"), QStringLiteral("-GPSLongitude=11.25"),
                QStringLiteral("-GPSLatitudeRef="), QStringLiteral("-GPSLongitudeRef=") } },
        { "references without a position",
            { QStringLiteral("-GPSLatitudeRef=S"), QStringLiteral("-GPSLongitudeRef=W") } },
        { "on the equator and the prime meridian",
            gps(QStringLiteral("0"), QStringLiteral("N"), QStringLiteral("0"), QStringLiteral("E")) },
        { "everything at once",
            QStringList { QStringLiteral("-DateTimeOriginal=2018:08:08 08:08:08"),
                QStringLiteral("-Make= Sony "), QStringLiteral("-Model=ILCE-7M3"),
                QStringLiteral("-LensModel=FE 35mm F1.8") }
                + gps(QStringLiteral("22.5431"), QStringLiteral("N"), QStringLiteral("114.0579"),
                    QStringLiteral("E")) },
    };
}

using MetadataFields::fields_of;

} // namespace

class TestRawTagReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void same_fields_as_exiftool_data();
    void same_fields_as_exiftool();
    void printed_positions_data();
    void printed_positions();
    void hostile_files_fall_back_data();
    void hostile_files_fall_back();
    void cleanupTestCase();

private:
    QTemporaryDir _dir;
    QStringList _written; // the variants ExifTool wrote
    // Reads through one ExifTool kept running, as an arrange run does.
    std::unique_ptr<MediaMetadataReader> _exiftool;
};

void TestRawTagReader::initTestCase()
{
    QVERIFY(_dir.isValid());
    ExifTagReader::initialize_library();
    QVERIFY2(ExifTool().available(), "ExifTool is needed to make the variants");
    _exiftool = std::make_unique<MediaMetadataReader>(TimeSource::Shot);
    _exiftool->set_exiftool_only(true);
    _exiftool->set_exiftool_session(true);

    // One ExifTool process writes every variant: a command per file, ended by -execute.
    QByteArray commands;
    for (const QString &sample : samples) {
        const QList<Variant> all = variants();
        for (int v = 0; v < all.size(); ++v) {
            const QString path
                = _dir.filePath(QStringLiteral("v%1-%2").arg(v, 2, 10, QLatin1Char('0')).arg(sample));
            QVERIFY(QFile::copy(media_dir + QLatin1Char('/') + sample, path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            if (all.at(v).assignments.isEmpty())
                continue;
            // -m: the samples carry minor faults (an undersized strip) that would refuse a write.
            QStringList command { QStringLiteral("-m"), QStringLiteral("-q"),
                QStringLiteral("-overwrite_original") };
            command << all.at(v).assignments << path << QStringLiteral("-execute");
            commands += command.join(QLatin1Char('\n')).toUtf8() + '\n';
            _written << path;
        }
    }
    const QString argfile = _dir.filePath(QStringLiteral("commands.txt"));
    QFile file(argfile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(commands) == commands.size());
    file.close();
    QProcess exiftool;
    exiftool.start(ExifTool().program(), { QStringLiteral("-@"), argfile });
    QVERIFY(exiftool.waitForFinished(120000));
    QCOMPARE(exiftool.exitCode(), 0);
    // Each variant really was written.
    for (const QString &path : std::as_const(_written)) {
        const QString name = QFileInfo(path).fileName();
        const QString sample = name.mid(name.indexOf(QLatin1Char('-')) + 1);
        QFile variant(path), original(media_dir + QLatin1Char('/') + sample);
        QVERIFY(variant.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        QVERIFY2(variant.readAll() != original.readAll(), qPrintable(path));
    }
}

void TestRawTagReader::same_fields_as_exiftool_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("by_exiv2"); // Exiv2 stands in for ExifTool on this file
    const QList<Variant> all = variants();
    for (const QString &sample : samples) {
        for (int v = 0; v < all.size(); ++v) {
            QTest::addRow("%s, %s", qPrintable(sample), all.at(v).name)
                << _dir.filePath(QStringLiteral("v%1-%2").arg(v, 2, 10, QLatin1Char('0')).arg(sample))
                << all.at(v).by_exiv2;
        }
    }
}

void TestRawTagReader::same_fields_as_exiftool()
{
    QFETCH(QString, path);
    QFETCH(bool, by_exiv2);

    QStringList fallbacks;
    MediaMetadataReader fast(
        TimeSource::Shot, [&fallbacks](const QString &, const QString &message) { fallbacks << message; });
    const std::optional<MediaMetadata> read_fast = fast.get_exif_data(path);
    const std::optional<MediaMetadata> read_slow = _exiftool->get_exif_data(path);
    QCOMPARE(fields_of(read_fast), fields_of(read_slow));
    // ExifTool was asked only where the fast reader could not stand in for it.
    QCOMPARE(fallbacks.isEmpty(), by_exiv2);
}

void TestRawTagReader::printed_positions_data()
{
    using Rationals = QList<std::pair<quint32, quint32>>;
    QTest::addColumn<Rationals>("rationals");
    QTest::addColumn<bool>("longitude");
    QTest::addColumn<QString>("reference"); // "-": no reference tag
    QTest::addColumn<QString>("printed");

    const Rationals one_two_three { { 1, 1 }, { 2, 1 }, { 3, 1 } };
    QTest::newRow("whole degrees, north") << Rationals { { 43, 1 }, { 28, 1 }, { 0, 1 } } << false << "N"
                                          << "43 deg 28' 0.00\" N";
    QTest::newRow("hundredths of seconds, west")
        << Rationals { { 11, 1 }, { 52, 1 }, { 5988, 100 } } << true << "W"
        << "11 deg 52' 59.88\" W";
    QTest::newRow("a lower-case reference") << one_two_three << false << "s"
                                            << "1 deg 2' 3.00\" S";
    QTest::newRow("an unknown reference is positive") << one_two_three << true << "X"
                                                      << "1 deg 2' 3.00\" E";
    QTest::newRow("an empty reference is positive") << one_two_three << false << ""
                                                    << "1 deg 2' 3.00\" N";
    QTest::newRow("no reference tag: no letter") << one_two_three << false << "-"
                                                 << "1 deg 2' 3.00\"";
    QTest::newRow("decimal minutes") << Rationals { { 31, 1 }, { 138240, 10000 }, { 0, 1 } } << false << "N"
                                     << "31 deg 13' 49.44\" N";
    QTest::newRow("a zero denominator") << Rationals { { 31, 1 }, { 13, 0 }, { 0, 1 } } << false << "N"
                                        << "";
    QTest::newRow("two values only") << Rationals { { 31, 1 }, { 13, 1 } } << false << "N"
                                     << "";
    // Seconds that round to 60 carry over, as far as the degrees.
    QTest::newRow("seconds carried into minutes")
        << Rationals { { 11, 1 }, { 52, 1 }, { 599999, 10000 } } << true << "E"
        << "11 deg 53' 0.00\" E";
    QTest::newRow("minutes carried into degrees")
        << Rationals { { 11, 1 }, { 59, 1 }, { 599999, 10000 } } << true << "E"
        << "12 deg 0' 0.00\" E";
}

void TestRawTagReader::printed_positions()
{
    using Rationals = QList<std::pair<quint32, quint32>>;
    QFETCH(Rationals, rationals);
    QFETCH(bool, longitude);
    QFETCH(QString, reference);
    QFETCH(QString, printed);
    const std::optional<QString> tag
        = reference == QLatin1String("-") ? std::nullopt : std::optional(reference);
    const QChar positive = longitude ? QLatin1Char('E') : QLatin1Char('N');
    const QChar negative = longitude ? QLatin1Char('W') : QLatin1Char('S');
    QCOMPARE(RawTagReader::print_position(rationals, tag, positive, negative), printed);
}

void TestRawTagReader::hostile_files_fall_back_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    QFile sample(media_dir + QStringLiteral("/CanonRaw.cr2"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray cr2 = sample.readAll();
    QTest::newRow("empty") << "empty.cr2" << QByteArray();
    QTest::newRow("the header alone") << "header.cr2" << cr2.left(16);
    QTest::newRow("cut short at 1 KB") << "cut1k.cr2" << cr2.left(1024);
    QTest::newRow("cut short at half") << "half.cr2" << cr2.left(cr2.size() / 2);
    // IFD0 at 8 with one entry (Make, ASCII, 6 bytes at 26) whose next-IFD pointer is 8 again.
    QByteArray loop("II*\0\x08\0\0\0", 8);
    loop += QByteArray("\x01\0", 2) + QByteArray("\x0f\x01\x02\0\x06\0\0\0\x1a\0\0\0", 12)
        + QByteArray("\x08\0\0\0", 4) + QByteArray("Canon\0", 6);
    QTest::newRow("an IFD that points to itself") << "loop.nef" << loop;
    // The same entry claiming four billion bytes of value far beyond the file.
    QByteArray huge = loop;
    huge.replace(14, 4, QByteArray("\xff\xff\xff\xff", 4));
    QTest::newRow("a value larger than the file") << "huge.dng" << huge;
    QTest::newRow("not a TIFF at all") << "text.arw" << QByteArray("hello, world\n");
}

void TestRawTagReader::hostile_files_fall_back()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString path = _dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    // What is left of the file reads as ExifTool reads it; without a capture time the reader
    // turns to ExifTool, which finds none either.
    QStringList lines;
    MediaMetadataReader reader(
        TimeSource::Shot, [&lines](const QString &, const QString &message) { lines << message; });
    const std::optional<MediaMetadata> metadata = reader.get_exif_data(path);
    QVERIFY(metadata);
    QCOMPARE(fields_of(metadata), fields_of(_exiftool->get_exif_data(path)));
    if (!metadata->DateTime)
        QVERIFY2(!lines.isEmpty() && lines.first().startsWith(QStringLiteral("改用 exiftool 读取 ") + path),
            qPrintable(lines.join(QLatin1Char('\n'))));
}

void TestRawTagReader::cleanupTestCase()
{
    _exiftool.reset(); // its ExifTool ends on the thread that started it
}

QTEST_GUILESS_MAIN(TestRawTagReader)
#include "tst_raw_tag_reader.moc"
