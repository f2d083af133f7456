// The format writers called directly, without a run or a thread: real camera files copied into
// a sandbox, each written by the writer of its format, its outcome and lines checked, the new
// version put in place where the writer hands one back, and the values read back with ExifTool
// and Exiv2. Runs with TZ=Asia/Shanghai (UTC+8).

#include "FixedTimeZone.h"

#include "core/media/ExifTagReader.h"
#include "core/metadata/FormatWriter.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <exiv2/exiv2.hpp>

#include <memory>

// Both enums are registered as metatypes so QTest data columns can hold them and QFETCH can read
// them back.
Q_DECLARE_METATYPE(WriteOutcome)
Q_DECLARE_METATYPE(MetadataWriterKind)

namespace {

const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

// Returns an empty array when the file cannot be opened, so comparing two unreadable paths would
// also match.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What ExifTool reads in a file: "Group:Tag" → value as text.
QJsonObject exiftool_tags(const QString &path)
{
    // -j prints JSON, -G1 prefixes each key with its group, -a keeps duplicate tags, and -n gives
    // numbers unconverted. A timeout yields an empty object, and so does output that is not a JSON
    // array, because at(0) of an empty array is not an object.
    QProcess process;
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-a"), QStringLiteral("-n"), path });
    if (!process.waitForFinished(60000))
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

// The values of every tag named `tag` in any group, as text.
QStringList exiftool_values(const QString &path, const QString &tag)
{
    const QJsonObject tags = exiftool_tags(path);
    QStringList values;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        // Matching on ':' plus the tag keeps "DateTimeOriginal" from also taking
        // "ExifIFD:SubSecDateTimeOriginal". Values go through QVariant, so numbers from -n become
        // text such as "-33.856784".
        if (it.key().endsWith(QLatin1Char(':') + tag))
            values << it.value().toVariant().toString();
    }
    return values;
}

// Reads one Exif key through Exiv2 as a second, independent reader. An absent key gives an empty
// string.
QString exiv2_value(const QString &path, const char *key)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    const Exiv2::ExifData &data = image->exifData();
    const auto found = data.findKey(Exiv2::ExifKey(key));
    return found == data.end() ? QString() : QString::fromStdString(found->toString());
}

// The fields of a row: "title=...;model=...;time=name|<fixed>;position=lat,lon;subject=...".
WriteExifFields fields_of(const QString &recipe)
{
    // Each part is split at its first '=', so a value may itself hold '='. A part without '='
    // becomes its own key with itself as value. Unknown keys are ignored. A fixed time goes to
    // ShootTime::at unchecked, so the invalid-date row depends on the writer rejecting it.
    WriteExifFields fields;
    for (const QString &part : recipe.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString key = part.left(equals);
        const QString value = part.mid(equals + 1);
        if (key == QLatin1String("title"))
            fields.title = value;
        else if (key == QLatin1String("subject"))
            fields.subject = value;
        else if (key == QLatin1String("rating"))
            fields.rating = value;
        else if (key == QLatin1String("model"))
            fields.cameraModel = value;
        else if (key == QLatin1String("position"))
            fields.position = value;
        else if (key == QLatin1String("time"))
            fields.shootTime = value == QLatin1String("name") ? ShootTime::from_name() : ShootTime::at(value);
    }
    return fields;
}

} // namespace

class TestFormatWriters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void writes_data();
    void writes();
    void leftAlone_data();
    void leftAlone();
    void gpsData();

private:
    QString copy_sample(const QString &sample, const QString &name);
    WriteOptions options() const;

    // Recreated by init() before every row, so each row starts in an empty folder; the final
    // entryList checks rely on this.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFormatWriters::initTestCase()
{
    ExifTagReader::initialize_library();
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QFAIL("exiftool is needed (scripts/install-deps.sh installs it)");
}

void TestFormatWriters::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestFormatWriters::copy_sample(const QString &sample, const QString &name)
{
    // The copy is named after the row's name, not the sample. This lets a row test a date taken
    // from the name, or a mismatched extension.
    const QString target = m_dir->filePath(name);
    if (!QFile::copy(media_dir + QLatin1Char('/') + sample, target))
        return {};
    // The copy is made owner-writable, since QFile::copy may carry over a read-only mode from the
    // sample folder.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

WriteOptions TestFormatWriters::options() const
{
    WriteOptions options;
    // Found on PATH; initTestCase has already failed the run if it is missing.
    options.exiftool_program = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    return options;
}

void TestFormatWriters::writes_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("name");
    QTest::addColumn<MetadataWriterKind>("kind");
    QTest::addColumn<QString>("recipe");
    // True when the writer leaves the original untouched and returns new contents, which
    // put_in_place must then install.
    QTest::addColumn<bool>("handed_back"); // a new version for the caller to put in place
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::addColumn<QString>("line"); // the last INFO line
    QTest::addColumn<QString>("tag"); // read back by ExifTool in any group
    QTest::addColumn<QString>("value");

    QTest::newRow("JPEG")
        << "Canon_40D.jpg"
        << "a.jpg" << MetadataWriterKind::JpegWebp
        << "title=西湖 日落;model=Galaxy Z Fold5;time=2023:05:06 12:34:56" << true << WriteOutcome::Written
        << "写入成功 a.jpg: 标题: 西湖 日落; 相机型号: Galaxy Z Fold5; 拍摄时间: 2023:05:06 12:34:56"
        << "DateTimeOriginal"
        << "2023:05:06 12:34:56";
    QTest::newRow("WebP") << "RIFF.webp"
                          << "b.webp" << MetadataWriterKind::JpegWebp << "title=西湖 日落" << true
                          << WriteOutcome::Written << "写入成功 b.webp: 标题: 西湖 日落"
                          << "ImageDescription"
                          << "西湖 日落";
    // The time comes from the name "IMG_20230506_123456". PNG holds no title, so the write is only
    // partial and the last line reports the time alone.
    QTest::newRow("PNG, time from its name, title not held")
        << "PNG.png"
        << "IMG_20230506_123456.png" << MetadataWriterKind::Png << "title=西湖;time=name" << true
        << WriteOutcome::PartlyWritten << "成功写入 IMG_20230506_123456.png 的拍摄时间 2023-05-06 12:34:56"
        << "CreationTime"
        << "2023-05-06 12:34:56";
    QTest::newRow("HEIC") << "IMG_5195.HEIC"
                          << "IMG_5195.HEIC" << MetadataWriterKind::Heif << "title=西湖 日落;rating=4"
                          << false << WriteOutcome::Written
                          << "写入成功 IMG_5195.HEIC: 标题: 西湖 日落; 评分: 4星"
                          << "Rating"
                          << "4";
    // The fixed time is local to UTC+8 and stored as UTC: 2023-05-06 03:00 minus 8 h gives
    // 2023-05-05 19:00, which ExifTool reads back. The title "x" is not held, hence PartlyWritten
    // and no title in the line.
    QTest::newRow("video, time as UTC")
        << "QuickTime.mov"
        << "clip.mov" << MetadataWriterKind::Video << "title=x;model=Galaxy Z Fold5;time=2023:05:06 03:00:00"
        << false << WriteOutcome::PartlyWritten
        << "写入成功 clip.mov: 相机型号: Galaxy Z Fold5; 拍摄时间: 2023:05:06 03:00:00 (已调整为UTC时间)"
        << "CreateDate"
        << "2023:05:05 19:00:00";
    // The subject is not held, so the outcome is PartlyWritten. With -n the latitude reads back as
    // a signed decimal rather than a south reference.
    QTest::newRow("RAW, subject not held")
        << "CanonRaw.cr2"
        << "c.cr2" << MetadataWriterKind::Raw
        << "subject=s;model=Galaxy Z Fold5;position=-33.856784,151.215297" << false
        << WriteOutcome::PartlyWritten
        << "成功写入 c.cr2: 相机型号: Galaxy Z Fold5; GPS坐标: -33.856784, 151.215297"
        << "GPSLatitude"
        << "-33.856784";
    QTest::newRow("TIFF through ExifTool")
        << "Arbitro.tiff"
        << "d.tiff" << MetadataWriterKind::Raw << "title=西湖 日落" << false << WriteOutcome::Written
        << "成功写入 d.tiff: 标题: 西湖 日落"
        << "ImageDescription"
        << "西湖 日落";
}

void TestFormatWriters::writes()
{
    QFETCH(QString, sample);
    QFETCH(QString, name);
    QFETCH(MetadataWriterKind, kind);
    QFETCH(QString, recipe);
    QFETCH(bool, handed_back);
    QFETCH(WriteOutcome, outcome);
    QFETCH(QString, line);
    QFETCH(QString, tag);
    QFETCH(QString, value);

    const QString path = copy_sample(sample, name);
    QVERIFY(!path.isEmpty());
    // The format is decided from the file, and the row's kind must agree before the writer for
    // that kind is taken.
    QCOMPARE(metadata_writer_of(path), kind);
    const FormatWriter *writer = FormatWriter::of(kind);
    QVERIFY(writer);

    const WriteRequest request(path, fields_of(recipe), options());
    WriteResult result = writer->write(request);
    QCOMPARE(result.replacement.has_value(), handed_back);
    QCOMPARE(result.outcome, outcome);
    // Until put_in_place runs, the file must still equal the sample byte for byte. Afterwards no
    // replacement remains and the outcome is unchanged.
    if (handed_back) {
        // Nothing changed yet: the new version waits beside the file.
        QCOMPARE(read_file(path), read_file(media_dir + QLatin1Char('/') + sample));
        result = FormatWriter::put_in_place(path, std::move(result));
        QVERIFY(!result.replacement);
        QCOMPARE(result.outcome, outcome);
    }
    QVERIFY(!result.lines.isEmpty());
    QCOMPARE(result.lines.last().level, QStringLiteral("INFO"));
    QCOMPARE(result.lines.last().message, line);
    // Every line is checked, not just the last: no ERROR may appear anywhere in a successful
    // write.
    for (const WriteLine &written : std::as_const(result.lines))
        QVERIFY2(written.level != QLatin1String("ERROR"), qPrintable(written.message));

    QVERIFY2(exiftool_values(path, tag).contains(value), qPrintable(exiftool_values(path, tag).join(u'|')));
    // Only the JPEG row sets a model and has an Exif block Exiv2 reads here. It confirms the model
    // through a second library.
    if (kind == MetadataWriterKind::JpegWebp && name.endsWith(QLatin1String(".jpg")))
        QCOMPARE(exiv2_value(path, "Exif.Image.Model"), QStringLiteral("Galaxy Z Fold5"));
    // Nothing of the writer's is left beside the file.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { name });
}

void TestFormatWriters::leftAlone_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("recipe");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("exiftool");
    QTest::addColumn<WriteOutcome>("outcome");
    QTest::addColumn<QString>("line"); // "LEVEL message", or empty for no line

    QTest::newRow("a stop before the write")
        << "Canon_40D.jpg"
        << "a.jpg"
        << "title=t" << true << true << WriteOutcome::Cancelled << "WARNING 处理被取消: a.jpg";
    QTest::newRow("a stop before ExifTool starts")
        << "CanonRaw.cr2"
        << "a.cr2"
        << "title=t" << true << true << WriteOutcome::Cancelled << "WARNING 处理被取消: a.cr2";
    QTest::newRow("PNG without a time holds nothing asked")
        << "PNG.png"
        << "a.png"
        << "title=t;rating=3" << false << true << WriteOutcome::Unchanged << QString();
    QTest::newRow("PNG whose name holds no date")
        << "PNG.png"
        << "a.png"
        << "time=name" << false << true << WriteOutcome::Unchanged << QString();
    QTest::newRow("JPEG with nothing to write") << "Canon_40D.jpg"
                                                << "a.jpg"
                                                << "time=name" << false << true << WriteOutcome::Unchanged
                                                << "WARNING 未对 a.jpg 进行任何更改\n\n可能的原因：\n• "
                                                   "所有EXIF字段均为空";
    QTest::newRow("PNG bytes under a JPEG name")
        << "PNG.png"
        << "a.jpg"
        << "title=t" << false << true << WriteOutcome::Failed
        << "ERROR a.jpg 扩展名不匹配，实际格式为 png\n\n请检查文件格式";
    QTest::newRow("RAW without ExifTool") << "Nikon.nef"
                                          << "a.nef"
                                          << "title=t" << false << false << WriteOutcome::Failed
                                          << "ERROR exiftool工具不存在，无法处理RAW格式文件";
    QTest::newRow("HEIC without ExifTool")
        << "samplefilehub.heif"
        << "a.heif"
        << "title=t" << false << false << WriteOutcome::Failed
        << "ERROR 无法写入 a.heif: 缺少写入HEIC/HEIF文件所需的组件 ExifTool";
    QTest::newRow("RAW with only what it cannot hold")
        << "DNG.dng"
        << "a.dng"
        << "subject=s;rating=5" << false << true << WriteOutcome::Unchanged << QString();
    QTest::newRow("video with an invalid fixed time")
        << "QuickTime.mov"
        << "a.mov"
        << "time=2023:02:30 10:00:00" << false << true << WriteOutcome::Unchanged
        << "ERROR 拍摄时间格式无效: 2023:02:30 10:00:00，请使用 YYYY:MM:DD HH:MM:SS 格式";
}

// Every outcome that leaves the file as it was, with its one line or none.
void TestFormatWriters::leftAlone()
{
    QFETCH(QString, sample);
    QFETCH(QString, name);
    QFETCH(QString, recipe);
    QFETCH(bool, stopped);
    QFETCH(bool, exiftool);
    QFETCH(WriteOutcome, outcome);
    QFETCH(QString, line);

    const QString path = copy_sample(sample, name);
    QVERIFY(!path.isEmpty());
    const QByteArray before = read_file(path);
    WriteOptions taken = options();
    // A path inside the sandbox that is never created stands for an absent ExifTool. Because it
    // never exists, the folder check below still finds only the sample.
    if (!exiftool)
        taken.exiftool_program = m_dir->filePath(QStringLiteral("no-exiftool"));
    // The flag is already set when write is called, so a cancelling row proves the writer checks
    // it before touching the file.
    const std::atomic_bool stop { stopped };
    const WriteRequest request(path, fields_of(recipe), taken, &stop);
    const WriteResult result = FormatWriter::of(metadata_writer_of(path))->write(request);

    QCOMPARE(result.outcome, outcome);
    QVERIFY(!result.replacement);
    QStringList lines;
    for (const WriteLine &written : result.lines)
        lines << written.level + QLatin1Char(' ') + written.message;
    // Each line becomes "LEVEL message", and the row expects exactly that one line, or none when
    // its line is empty.
    QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList { line });
    // Every outcome here, including Failed and Cancelled, must leave the bytes as they were and
    // hand back no replacement.
    QCOMPARE(read_file(path), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { name });
}

void TestFormatWriters::gpsData()
{
    // 39.916527 gives 39°; 0.916527 × 60 = 54.99162 gives 54'; 0.99162 × 60 = 59.4972 s, stored as
    // 5949/100. The hundredths are dropped, not rounded.
    const ExifGps beijing = FormatWriter::create_gps_data(39.916527, 116.397128);
    QCOMPARE(beijing.latitude_ref, QStringLiteral("N"));
    QCOMPARE(beijing.latitude[0].numerator, 39);
    QCOMPARE(beijing.latitude[1].numerator, 54);
    QCOMPARE(beijing.latitude[2].numerator, 5949);
    QCOMPARE(beijing.latitude[2].denominator, 100);
    QCOMPARE(beijing.longitude_ref, QStringLiteral("E"));
    QCOMPARE(beijing.longitude[2].numerator, 4966);
    // The signs only choose S and W; the degree parts stay positive. 0.856784 × 60 = 51.40704
    // gives 51', and 0.40704 × 60 = 24.4224 s gives 2442/100.
    const ExifGps sydney = FormatWriter::create_gps_data(-33.856784, -151.215297);
    QCOMPARE(sydney.latitude_ref, QStringLiteral("S"));
    QCOMPARE(sydney.longitude_ref, QStringLiteral("W"));
    QCOMPARE(sydney.latitude[2].numerator, 2442);
    QCOMPARE(sydney.processing_method, QByteArray("GPS"));
    // The text form rounds the seconds to two places: 59.4972 shows as 59.50, unlike the
    // rational's 5949. A negative input prints without its sign: -116.397128 gives 116° 23'
    // 49.66".
    QCOMPARE(FormatWriter::decimal_to_dms(39.916527), QStringLiteral("39 deg 54' 59.50\""));
    QCOMPARE(FormatWriter::decimal_to_dms(-116.397128), QStringLiteral("116 deg 23' 49.66\""));
}

QTEST_GUILESS_MAIN(TestFormatWriters)
#include "tst_format_writers.moc"
