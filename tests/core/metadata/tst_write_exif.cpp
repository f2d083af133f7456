// The metadata write worker run for real on copies of camera files: every value read back
// with ExifTool and Exiv2, the image data and everything not written compared byte for byte,
// hostile files left exactly as they were, the size limit, a stop, and the ExifTool command
// lines recorded by a stand-in program. Runs with TZ=Asia/Shanghai (UTC+8).

#include "FixedTimeZone.h"

#include "core/media/ExifWriter.h"
#include "core/metadata/WriteExifThread.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Sets up each test row in a fresh temporary folder, copies camera samples into it, runs the write
// worker and checks both what it reported and what it left on disk. run_worker starts the worker,
// blocks on wait() and then takes a Recorder snapshot, so a Run holds every log line, progress
// value and finished signal together with the worker's counters. Written files are read back
// through two independent readers: ExifTool's JSON output and Exiv2's typed raw bytes. Small
// parsers for JPEG, WebP, PNG and TIFF directory layouts let untouched bytes be compared exactly.
// Tests that must see ExifTool's command lines use a shell script from fake_exiftool, whose
// argument log recorded_calls splits back into one list per call.
const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &content)
{
    // Creates the parent folders first, so rows can write straight into nested paths such as
    // a/sub/deep.mp4. A failing QVERIFY here returns from this helper only; the calling test goes
    // on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A writable copy of a sample file.
QString copy_sample(const QString &sample, const QString &target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy refuses to overwrite an existing target, so a copy left by an earlier step is
    // removed first.
    QFile::remove(target);
    // An empty return tells the caller the sample could not be copied; callers check it with
    // QVERIFY(!path.isEmpty()).
    if (!QFile::copy(media_dir + QLatin1Char('/') + sample, target))
        return {};
    // Owner write permission is set explicitly, so the worker can rewrite the copy whatever mode
    // the sample itself carries.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

// One log signal as received: the level text (ERROR, WARNING, INFO or DEBUG as the tests use them)
// and its message.
struct Line {
    QString level;
    QString message;
};

// Everything one run reported, in arrival order. written, failed and total are filled from the
// worker's counters after wait(), not from signals.
struct Run {
    QList<Line> lines;
    QList<int> progress;
    int finished = 0;
    int written = 0;
    int failed = 0;
    int total = 0;

    // Keeps the order of arrival, so a test can compare a level's whole sequence, such as the
    // start line followed by the format warnings.
    QStringList messages(const QString &level) const
    {
        QStringList found;
        for (const Line &line : lines) {
            if (line.level == level)
                found << line.message;
        }
        return found;
    }
};

// Collects what a worker reports; its lines come from the pool's threads.
class Recorder {
public:
    explicit Recorder(WriteExifThread &worker)
    {
        QObject::connect(
            &worker, &WriteExifThread::log, &worker,
            [this](const QString &level, const QString &message) {
                QMutexLocker lock(&m_mutex);
                m_run.lines.append({ level, message });
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &WriteExifThread::progress_updated, &worker,
            [this](int percent) {
                QMutexLocker lock(&m_mutex);
                m_run.progress.append(percent);
            },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &WriteExifThread::finished_conversion, &worker,
            [this]() {
                QMutexLocker lock(&m_mutex);
                // Counted rather than flagged, so a test can prove the signal arrives exactly
                // once.
                ++m_run.finished;
            },
            Qt::DirectConnection);
    }
    Run run() const
    {
        // Returns a copy taken under the lock, so the caller reads a consistent Run even while
        // pool threads may still append.
        QMutexLocker lock(&m_mutex);
        return m_run;
    }

private:
    // Mutable so that the const run() can lock it.
    mutable QMutex m_mutex;
    Run m_run;
};

Run run_worker(const QList<FolderEntry> &folders, const WriteExifFields &fields,
    const WriteExifEnvironment &environment = {})
{
    // Blocks the test thread until the worker's thread ends. The recorded signals are then copied,
    // and the three counters are added from the worker after wait() returns.
    WriteExifThread worker(folders, fields, environment);
    Recorder recorder(worker);
    worker.start();
    worker.wait();
    Run run = recorder.run();
    run.written = worker.written_count();
    run.failed = worker.failed_count();
    run.total = worker.total_count();
    return run;
}

Run run_on(const QString &folder, const WriteExifFields &fields, const WriteExifEnvironment &environment = {})
{
    // One folder, scanned with its subfolders (the true in the pair).
    return run_worker({ { folder, true } }, fields, environment);
}

// `written` counts the files partly written too.
QString end_line(int written, int failed, int total, int partly = 0, int not_written = 0)
{
    // For end_line(2, 0, 5, 1, 3), the fourth figure is 2 − 1 = 1 file written in full, followed
    // by 1 partly written and 3 not written. The defaults fit runs where every counted file was
    // written in full.
    return QStringLiteral(
        "属性写入完成了，成功写入了 %1 张，失败了 %2 张，共 %3。已写入 %4 张，部分写入 %5 张，未写入 %6 张。")
        .arg(written)
        .arg(failed)
        .arg(total)
        .arg(written - partly)
        .arg(partly)
        .arg(not_written);
}

// What ExifTool reads in a file: "Group:Tag" → value, numbers as numbers (-n).
QJsonObject exiftool_tags(const QString &path)
{
    QProcess process;
    // -G1 prefixes each tag with its specific group (IFD0, ExifIFD, GPS, XMP-exif and so on). -a
    // keeps duplicated tags, -n gives values unconverted, and -b includes binary values, which is
    // what lets IFD1:ThumbnailImage be compared. A run that does not finish within 60 seconds
    // yields an empty object, so every later value check fails.
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-a"), QStringLiteral("-n"),
            QStringLiteral("-b"), path });
    if (!process.waitForFinished(60000))
        return {};
    // ExifTool prints a JSON array with one object per file; only one path is given, so the first
    // object belongs to that file.
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

// Exiv2's view of a tag: its type and its raw bytes as stored.
struct Stored {
    Exiv2::TypeId type = Exiv2::invalidTypeId;
    QByteArray bytes;
    // Two tags are equal only when both the Exiv2 type and the stored bytes match, so a value
    // re-encoded under another type counts as changed.
    bool operator==(const Stored &other) const { return type == other.type && bytes == other.bytes; }
};
using StoredTags = QMap<QString, Stored>;

StoredTags stored_tags_of(const Exiv2::ExifData &data)
{
    StoredTags tags;
    for (const Exiv2::Exifdatum &datum : data) {
        Stored stored;
        stored.type = datum.typeId();
        // Bytes are copied in little-endian order whatever the file's own order. A Motorola-order
        // file and an Intel-order file therefore give the same bytes for the same value; for
        // example, a short Rating of 4 is always 04 00.
        QByteArray bytes(qsizetype(datum.size()), '\0');
        datum.copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::littleEndian);
        stored.bytes = bytes;
        // Keyed by Exiv2's full key, such as Exif.Image.Make. A key repeated in the data keeps
        // only its last value, since QMap::insert replaces.
        tags.insert(QString::fromStdString(datum.key()), stored);
    }
    return tags;
}

StoredTags exiv2_tags(const QString &path)
{
    // The path goes through QFile::encodeName, so folders with Chinese names and spaces open.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    return stored_tags_of(image->exifData());
}

QByteArray exiv2_thumbnail(const QString &path)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    // Reads the thumbnail that IFD1 points at. A file without one gives an empty array, which
    // still compares equal before and after a write.
    const Exiv2::ExifThumbC thumbnail(image->exifData());
    const Exiv2::DataBuf data = thumbnail.copy();
    return QByteArray(reinterpret_cast<const char *>(data.pData_), qsizetype(data.size_));
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    // Stores each UTF-16 code unit low byte first, the form in which XPSubject is compared; "AB"
    // becomes 41 00 42 00.
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

QByteArray ascii_value(const QString &text)
{
    // EXIF ASCII values count their terminating NUL, so "t" is compared as the two bytes t and \0.
    // Non-ASCII text is compared as its UTF-8 bytes.
    return text.toUtf8() + '\0';
}

QByteArray rationals_le(const QList<quint32> &values)
{
    // Takes numerators and denominators as one flat list in order, each written as four
    // little-endian bytes to match stored_tags_of. For example, { 33, 1, 51, 1, 2442, 100 } is
    // 33°, 51', 24.42".
    QByteArray bytes;
    for (const quint32 v : values) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char((v >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Everything of a JPEG that is not its first EXIF segment.
QByteArray jpeg_without_exif(const QByteArray &file)
{
    QString error;
    // A file that jpeg_layout rejects, or one without an EXIF segment, comes back whole, so
    // comparing two such files compares every byte. Otherwise exif_segment_size bytes are cut from
    // the segment's start.
    const std::optional<ExifWriter::JpegLayout> layout = ExifWriter::jpeg_layout(file, &error);
    if (!layout || !layout->exif_segment)
        return file;
    return file.left(*layout->exif_segment) + file.mid(*layout->exif_segment + layout->exif_segment_size);
}

// An APP2 segment (as an ICC profile is stored) with `length` bytes after its marker.
QByteArray app2_segment(int length, int seed)
{
    // The length field counts its own two bytes, and the marker adds two more, so the segment is
    // length + 2 bytes long: app2_segment(65533, s) takes 65535 bytes. The seed varies the filler
    // so that neighbouring segments differ.
    QByteArray segment("\xFF\xE2", 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    for (int i = 0; i < length - 2; ++i)
        segment.append(char(i * seed + 1));
    return segment;
}

// WebP chunks by type, in order, with their bytes.
QList<QPair<QByteArray, QByteArray>> webp_chunks(const QByteArray &file)
{
    QList<QPair<QByteArray, QByteArray>> chunks;
    // Chunks start after the 12-byte RIFF header (RIFF, size, WEBP). Each pair holds the type and
    // only the data, so a chunk compares equal when its payload is unchanged.
    qsizetype at = 12;
    // A trailing fragment shorter than an 8-byte chunk header is ignored.
    while (at + 8 <= file.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(file.constData() + at + 4);
        const qsizetype length = qsizetype(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24));
        chunks.append({ file.mid(at, 4), file.mid(at + 8, length) });
        // An odd length is followed by one pad byte, so a 5-byte chunk moves the cursor 8 + 5 + 1
        // = 14 bytes.
        at += 8 + length + (length & 1);
    }
    return chunks;
}

// PNG chunks by type, each with its whole bytes (length, type, data, CRC).
QList<QPair<QByteArray, QByteArray>> png_chunks(const QByteArray &file)
{
    QList<QPair<QByteArray, QByteArray>> chunks;
    // Starts after the 8-byte PNG signature. Each chunk takes 12 bytes of length, type and CRC
    // plus its data, and the big-endian length counts only the data. The whole chunk, CRC
    // included, is kept for comparison.
    qsizetype at = 8;
    while (at + 12 <= file.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(file.constData() + at);
        const qsizetype length = qsizetype((quint32(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        chunks.append({ file.mid(at + 4, 4), file.mid(at, 12 + length) });
        at += 12 + length;
    }
    return chunks;
}

QByteArray png_chunk(const QByteArray &type, const QByteArray &data)
{
    // Builds a chunk the way PNG readers check it: big-endian data length, then type, then data,
    // then the CRC of type and data. This makes the file built in pngCreationTime well formed, and
    // lets the expected new entry be built byte for byte.
    QByteArray chunk;
    const quint32 length = quint32(data.size());
    chunk.append(char(length >> 24))
        .append(char(length >> 16))
        .append(char(length >> 8))
        .append(char(length));
    chunk += type + data;
    // zlib's CRC-32 over type and data.
    quint32 c = 0xFFFFFFFFu;
    for (const char byte : type + data) {
        c ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    c ^= 0xFFFFFFFFu;
    chunk.append(char(c >> 24)).append(char(c >> 16)).append(char(c >> 8)).append(char(c));
    return chunk;
}

// The decoded pixels of a HEIF file's primary image.
QByteArray heif_pixels(const QString &path)
{
    // Decodes to interleaved RGB and copies stride × height bytes, row padding included. Any
    // failed step leaves the result empty, and whatever was allocated is released in reverse
    // order.
    heif_context *context = heif_context_alloc();
    QByteArray pixels;
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;
    if (heif_context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code
            == heif_error_Ok
        && heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok
        && heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code
            == heif_error_Ok) {
        int stride = 0;
        const uint8_t *data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int height = heif_image_get_height(image, heif_channel_interleaved);
        pixels = QByteArray(reinterpret_cast<const char *>(data), qsizetype(stride) * height);
    }
    if (image)
        heif_image_release(image);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(context);
    return pixels;
}

// A stand-in ExifTool that records its arguments, one per line, and exits with 0; with a
// `body`, that shell text runs first (its "$@" are the arguments).
QString fake_exiftool(const QString &folder, const QString &body = {})
{
    const QString program = folder + QStringLiteral("/fake-exiftool");
    const QString record = folder + QStringLiteral("/calls");
    QByteArray script = "#!/bin/sh\n";
    // Each argument is appended to the calls file on its own line, followed by a line "--". This
    // happens before `body` runs, so a call is logged even when the body then sleeps or waits.
    script += "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf -- '--\\n'; } >> '"
        + QFile::encodeName(record) + "'\n";
    // The final exit 0 makes every call report success, unless the body leaves the shell first, as
    // exec does in rawTimeOut.
    script += body.toUtf8() + "\nexit 0\n";
    write_file(program, script);
    // Owner execute permission lets the worker start the script as a program; the #! line picks
    // the shell.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// The argument lists the stand-in recorded, one list per run.
QList<QStringList> recorded_calls(const QString &folder)
{
    // Starts with one open list; each "--" closes it and opens the next. After the last call there
    // is therefore an empty list, which removeLast drops. Without a calls file, the text splits
    // into one empty line, so the result is empty, which the tests read as ExifTool never having
    // been started.
    QList<QStringList> calls { {} };
    const QStringList lines
        = QString::fromUtf8(read_file(folder + QStringLiteral("/calls"))).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line == QLatin1String("--"))
            calls.append(QStringList());
        else if (!line.isEmpty())
            calls.last().append(line);
    }
    calls.removeLast();
    return calls;
}

// The maker note of a JPEG as stored: its offset from the TIFF header and its bytes (empty
// when there is none).
QPair<qint64, QByteArray> maker_note_of(const QString &path)
{
    const QByteArray file = read_file(path);
    QString error;
    const std::optional<ExifWriter::JpegLayout> layout = ExifWriter::jpeg_layout(file, &error);
    if (!layout || !layout->exif_segment)
        return {};
    // The first 10 bytes of the segment are the marker, the length and the Exif\0\0 header. The
    // block thus starts at the TIFF header, and the offsets its directories hold index straight
    // into it.
    const QByteArray block = file.mid(*layout->exif_segment + 10, layout->exif_segment_size - 10);
    // MM marks big-endian order; anything else is read as little-endian.
    const bool big = block.startsWith("MM");
    const auto u16 = [&](qint64 at) {
        const auto *p = reinterpret_cast<const unsigned char *>(block.constData() + at);
        return big ? quint32((p[0] << 8) | p[1]) : quint32((p[1] << 8) | p[0]);
    };
    const auto u32
        = [&](qint64 at) { return big ? (u16(at) << 16) | u16(at + 2) : (u16(at + 2) << 16) | u16(at); };
    // Scans one directory, which is a 2-byte count followed by 12-byte entries whose first two
    // bytes are the tag. Returns the entry's position, or -1 when the tag is absent.
    const auto find = [&](qint64 ifd, quint32 tag) -> qint64 {
        for (quint32 i = 0; i < u16(ifd); ++i) {
            if (u16(ifd + 2 + 12 * i) == tag)
                return ifd + 2 + 12 * i;
        }
        return -1;
    };
    // IFD0 starts at the offset held in header bytes 4 to 7. Its tag 0x8769 points at the Exif
    // directory, which in turn holds the maker note as tag 0x927C.
    const qint64 exif_entry = find(u32(4), 0x8769);
    if (exif_entry < 0)
        return {};
    const qint64 entry = find(u32(exif_entry + 8), 0x927C);
    if (entry < 0)
        return {};
    // Bytes 4 to 7 of an entry hold its count and bytes 8 to 11 its value offset. The maker note
    // is returned with that offset, so callers can check that it stayed in place and not only that
    // its bytes match.
    const qint64 at = u32(entry + 8);
    return { at, block.mid(at, u32(entry + 4)) };
}

// ExifTool's warnings on a file, validation included.
QSet<QString> exiftool_warnings(const QString &path)
{
    QProcess process;
    // -validate adds ExifTool's structural checks to its warnings. Only the text after the first
    // colon of each Warning line is kept, so the same warning from two runs compares equal. A run
    // that does not finish yields a warning of its own instead.
    process.start(QStringLiteral("exiftool"),
        { QStringLiteral("-validate"), QStringLiteral("-warning"), QStringLiteral("-a"), QStringLiteral("-s"),
            path });
    if (!process.waitForFinished(60000))
        return { QStringLiteral("exiftool did not finish") };
    QSet<QString> warnings;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Warning")))
            warnings.insert(line.section(QLatin1Char(':'), 1).trimmed());
    }
    return warnings;
}

WriteExifFields all_fields()
{
    // Every field is set, using text that needs UTF-8 or UTF-16 and a position in the southern and
    // eastern hemispheres. This way the S reference, the rational triples and the numeric rating
    // are all exercised.
    WriteExifFields fields;
    fields.title = QStringLiteral("西湖 日落");
    fields.author = QStringLiteral("张三");
    fields.subject = QStringLiteral("风景 Landscape");
    fields.rating = QStringLiteral("4");
    fields.copyright = QStringLiteral("© 2024 张三");
    fields.cameraBrand = QStringLiteral("Samsung");
    fields.cameraModel = QStringLiteral("Galaxy Z Fold5");
    fields.lensBrand = QStringLiteral("Canon");
    fields.lensModel = QStringLiteral("EF 50mm f/1.8");
    fields.shootTime = ShootTime::at(QStringLiteral("2023:05:06 12:34:56"));
    fields.position = QStringLiteral("-33.856784, 151.215297");
    return fields;
}

} // namespace

// Lets QFETCH carry WriteExifFields in the rows of exiftoolCommandLines_data.
Q_DECLARE_METATYPE(WriteExifFields)

class TestWriteExif : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void noFileFound();
    void collection();
    void positionParsing_data();
    void positionParsing();
    void jpegFieldsReadBack_data();
    void jpegFieldsReadBack();
    void newMakeKeepsMakerNote();
    void cameraJpegsKeepEveryOtherTag_data();
    void cameraJpegsKeepEveryOtherTag();
    void makerNoteNeverDroppedToFit_data();
    void makerNoteNeverDroppedToFit();
    void jpegWithoutExifGetsOne();
    void segmentsBeyondTheFirstBytes_data();
    void segmentsBeyondTheFirstBytes();
    void nothingToWriteLeavesFileAlone();
    void timeChoices_data();
    void timeChoices();
    void webpThroughItsExifChunk();
    void pngDataInJpgName();
    void hostileFilesLeftIntact_data();
    void hostileFilesLeftIntact();
    void fileReplacedByFolderMidway();
    void sizeLimit_data();
    void sizeLimit();
    void everyFileTooLarge();
    void pngCreationTime_data();
    void pngCreationTime();
    void heicRealFile();
    void heicWithoutExifTool();
    void heicWithDamagedExif();
    void exiftoolCommandLines_data();
    void exiftoolCommandLines();
    void videoInChinesePathWorksOnACopy();
    void rawTimeOut();
    void realExifToolOnVideoAndRaw_data();
    void realExifToolOnVideoAndRaw();
    void videoPositionKeepsItsSign_data();
    void videoPositionKeepsItsSign();
    void runWithoutFieldsIsRefused();
    void countsTellWhatWasWritten();
    void stopLeavesWaitingFilesUnopened();

private:
    // Replaced in init(), so each row gets an empty folder and the previous row's folder is
    // removed with the old QTemporaryDir.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root;
    QHash<QString, QSet<QString>> m_sample_warnings; // ExifTool's warnings on an unwritten sample
};

void TestWriteExif::initTestCase()
{
    ExifTagReader::initialize_library();
    // Every read-back check and the prepared samples need the real ExifTool, so the whole case
    // fails at once when it is missing.
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty())
        QFAIL("exiftool is needed (scripts/install-deps.sh installs it)");
}

void TestWriteExif::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The root holds a Chinese name with a space, so every path the worker handles goes through
    // encoding and argument passing.
    m_root = m_dir->filePath(QStringLiteral("照片 库"));
    QVERIFY(QDir().mkpath(m_root));
}

void TestWriteExif::noFileFound()
{
    write_file(m_root + QStringLiteral("/notes.txt"), "x");
    const Run run = run_on(m_root, all_fields());
    // A folder with no supported file gives exactly three lines: the warning, the 40-character
    // separator and an end line of zeros. It also gives one finished signal and no progress value
    // at all.
    QCOMPARE(run.lines.size(), 3);
    QCOMPARE(run.lines[0].level, QStringLiteral("WARNING"));
    QCOMPARE(run.lines[0].message,
        QStringLiteral("没有找到任何可以处理的图像文件\n\n请检查：\n• 您选择的文件夹路径是否正确\n• "
                       "文件夹里是否有.jpg、.jpeg、.png、.webp等格式的图片"));
    QCOMPARE(run.lines[1].level, QStringLiteral("DEBUG"));
    QCOMPARE(run.lines[1].message, QString(40, QLatin1Char('=')));
    QCOMPARE(run.lines[2].level, QStringLiteral("INFO"));
    QCOMPARE(run.lines[2].message, end_line(0, 0, 0));
    QCOMPARE(run.finished, 1);
    QVERIFY(run.progress.isEmpty());
}

void TestWriteExif::collection()
{
    const QString a = m_root + QStringLiteral("/a");
    const QString b = m_root + QStringLiteral("/b");
    for (const char *name : { "a/IMG_1.JPG", "a/x.heif", "a/sub/deep.mp4", "a/a.jpg.txt", "a/noext",
             "b/one.NEF", "b/sub/two.jpg", "b/.moxafen-x.part" })
        write_file(m_root + QLatin1Char('/') + QString::fromUtf8(name), "x");
    // A symlink inside b that points to a's JPEG.
    QVERIFY(QFile::link(a + QStringLiteral("/IMG_1.JPG"), b + QStringLiteral("/link.jpg")));

    // b is listed twice: first place, later flag (without subfolders); a missing folder adds nothing.
    WriteExifThread worker(
        { { b, true }, { m_root + QStringLiteral("/gone"), true }, { a, true }, { b, false } }, {});
    // Called directly, without start(), to test the listing alone.
    QStringList got = worker._collect_image_paths();
    for (QString &path : got)
        path = QDir(m_root).relativeFilePath(path);
    QStringList first_folder = got.mid(0, 1);
    // b comes first because it was listed first, and its single entry shows the later flag
    // applied. b's subfolder file, the hidden .part file and the symlink are all left out.
    QCOMPARE(first_folder, QStringList { "b/one.NEF" });
    QStringList rest = got.mid(1);
    // Three of a's five files are listed: the .txt name and the name without an extension are left
    // out, while the video in a subfolder is kept.
    QCOMPARE(rest.size(), 3);
    QVERIFY(rest.contains(QStringLiteral("a/IMG_1.JPG")));
    QVERIFY(rest.contains(QStringLiteral("a/x.heif")));
    QCOMPARE(
        rest.last(), QStringLiteral("a/sub/deep.mp4")); // top-down: a folder's files before its subfolders'
}

void TestWriteExif::positionParsing_data()
{
    QTest::addColumn<QString>("position");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::newRow("plain") << "39.916527,116.397128" << true << 39.916527 << 116.397128;
    QTest::newRow("white space") << " -33.856784 ,  151.215297 " << true << -33.856784 << 151.215297;
    QTest::newRow("bounds") << "-90,180" << true << -90.0 << 180.0;
    QTest::newRow("latitude 91") << "91,10" << false << 0.0 << 0.0;
    QTest::newRow("longitude -180.5") << "10,-180.5" << false << 0.0 << 0.0;
    QTest::newRow("not numbers") << "north,east" << false << 0.0 << 0.0;
    QTest::newRow("three parts") << "1,2,3" << false << 0.0 << 0.0;
    QTest::newRow("no comma") << "39.9 116.3" << false << 0.0 << 0.0;
    QTest::newRow("empty") << "" << false << 0.0 << 0.0;
    QTest::newRow("not a number") << "nan,1" << false << 0.0 << 0.0;
}

void TestWriteExif::positionParsing()
{
    QFETCH(QString, position);
    QFETCH(bool, taken);
    QFETCH(double, lat);
    QFETCH(double, lon);
    WriteExifFields fields;
    fields.position = position;
    // No run is needed: the position is readable from the constructed worker, and a rejected text
    // leaves latitude() empty.
    const WriteExifThread worker({}, fields);
    QCOMPARE(worker.latitude().has_value(), taken);
    if (taken) {
        QCOMPARE(*worker.latitude(), lat);
        QCOMPARE(*worker.longitude(), lon);
    }
}

void TestWriteExif::jpegFieldsReadBack_data()
{
    QTest::addColumn<QString>("sample");
    QTest::newRow("Canon, maker note and thumbnail") << "Canon_40D.jpg";
    QTest::newRow("Nikon, GPS with altitude") << "DSCN0010.jpg";
    QTest::newRow("GPS only") << "GPS.jpg";
    QTest::newRow("Nikon D70") << "Nikon_D70.jpg";
}

// After a write, ExifTool and Exiv2 both read exactly the values and types written; every
// other tag, the maker note, IFD1 with its thumbnail, and every byte outside the EXIF
// segment are as they were.
void TestWriteExif::jpegFieldsReadBack()
{
    QFETCH(QString, sample);
    // A subfolder whose name has a space and Chinese characters, reached through run_on's
    // recursion.
    const QString path = copy_sample(sample, m_root + QStringLiteral("/子 文件夹/") + sample);
    QVERIFY(!path.isEmpty());
    const QByteArray before = read_file(path);
    const StoredTags tags_before = exiv2_tags(path);
    const QByteArray thumbnail_before = exiv2_thumbnail(path);

    // The make stays the camera's own, so that its maker note reads back entry by entry.
    WriteExifFields fields = all_fields();
    fields.cameraBrand = exiftool_tags(path).value(QStringLiteral("IFD0:Make")).toString();
    QVERIFY(!fields.cameraBrand.isEmpty());
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(run.messages(QStringLiteral("INFO")),
        QStringList(
            { QStringLiteral("写入成功 %1: 标题: 西湖 日落; 作者: 张三; 主题: 风景 Landscape; 评分: 4星; "
                             "版权: © 2024 张三; 相机品牌: %2; 相机型号: Galaxy Z Fold5; 镜头品牌: Canon; "
                             "镜头型号: EF 50mm f/1.8; 拍摄时间: 2023:05:06 12:34:56; GPS坐标: "
                             "33.856784°S, 151.215297°E")
                    .arg(sample, fields.cameraBrand),
                end_line(1, 0, 1) }));
    QCOMPARE(run.finished, 1);
    // With one file, progress reports 0 before it and 100 after it.
    QCOMPARE(run.progress, QList<int>({ 0, 100 }));

    const QByteArray after = read_file(path);
    // Every byte outside the first EXIF segment, image data and other segments included, is
    // unchanged.
    QCOMPARE(jpeg_without_exif(after), jpeg_without_exif(before));
    QCOMPARE(exiv2_thumbnail(path), thumbnail_before);

    const StoredTags tags = exiv2_tags(path);
    const auto expect = [&tags](const char *key, Exiv2::TypeId type, const QByteArray &bytes) {
        const Stored stored = tags.value(QString::fromLatin1(key));
        QVERIFY2(stored.type == type, key);
        QVERIFY2(stored.bytes == bytes, key);
    };
    expect("Exif.Image.ImageDescription", Exiv2::asciiString, ascii_value(fields.title));
    expect("Exif.Image.Artist", Exiv2::asciiString, ascii_value(fields.author));
    expect("Exif.Image.XPSubject", Exiv2::unsignedByte, utf16le(fields.subject));
    expect("Exif.Image.Rating", Exiv2::unsignedShort, QByteArray("\x04\x00", 2));
    expect("Exif.Image.Copyright", Exiv2::asciiString, ascii_value(fields.copyright));
    expect("Exif.Image.Make", Exiv2::asciiString, ascii_value(fields.cameraBrand));
    expect("Exif.Image.Model", Exiv2::asciiString, ascii_value(fields.cameraModel));
    expect("Exif.Photo.LensMake", Exiv2::asciiString, ascii_value(fields.lensBrand));
    expect("Exif.Photo.LensModel", Exiv2::asciiString, ascii_value(fields.lensModel));
    expect("Exif.Photo.DateTimeOriginal", Exiv2::asciiString,
        ascii_value(QStringLiteral("2023:05:06 12:34:56")));
    expect("Exif.GPSInfo.GPSLatitudeRef", Exiv2::asciiString, QByteArray("S\0", 2));
    // -33.856784 becomes 33°; 0.856784 × 60 = 51.40704 gives 51'; 0.40704 × 60 = 24.4224 gives
    // 24.42", stored as 2442/100. The sign goes to the S reference.
    expect("Exif.GPSInfo.GPSLatitude", Exiv2::unsignedRational, rationals_le({ 33, 1, 51, 1, 2442, 100 }));
    expect("Exif.GPSInfo.GPSLongitudeRef", Exiv2::asciiString, QByteArray("E\0", 2));
    // 151.215297: 0.215297 × 60 = 12.91782 gives 12'; 0.91782 × 60 = 55.0692 gives 55.06", stored
    // as 5506/100.
    expect("Exif.GPSInfo.GPSLongitude", Exiv2::unsignedRational, rationals_le({ 151, 1, 12, 1, 5506, 100 }));
    expect("Exif.GPSInfo.GPSProcessingMethod", Exiv2::undefined, QByteArray("GPS"));
    // Only the size is checked: a YYYY:MM:DD stamp with its NUL is 10 + 1 = 11 bytes.
    QCOMPARE(tags.value(QStringLiteral("Exif.GPSInfo.GPSDateStamp")).bytes.size(), 11);
    QVERIFY(tags.value(QStringLiteral("Exif.GPSInfo.GPSTimeStamp")).type == Exiv2::unsignedRational);

    QStringList gps_keys;
    const QStringList changed = { "Exif.Image.ImageDescription", "Exif.Image.Artist", "Exif.Image.XPSubject",
        "Exif.Image.Rating", "Exif.Image.Copyright", "Exif.Image.Make", "Exif.Image.Model",
        "Exif.Photo.LensMake", "Exif.Photo.LensModel", "Exif.Photo.DateTimeOriginal" };
    // Tags outside GPS that were not written must keep their type and bytes. Excluded are the
    // directory pointers, the maker note and its decoded entries, the thumbnail's location and
    // every offset, since all of these may move when the block is rebuilt.
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (it.key().startsWith(QLatin1String("Exif.GPSInfo.")))
            gps_keys << it.key().mid(13);
        else if (!changed.contains(it.key()) && !it.key().startsWith(QLatin1String("Exif.Image.GPSTag"))
            && !it.key().startsWith(QLatin1String("Exif.Image.ExifTag"))
            && !it.key().startsWith(QLatin1String("Exif.Photo.InteroperabilityTag"))
            && it.key() != QLatin1String("Exif.Photo.MakerNote")
            && !it.key().startsWith(QLatin1String("Exif.MakerNote."))
            && !it.key().startsWith(QLatin1String("Exif.Thumbnail.JPEGInterchangeFormat"))
            && !it.key().endsWith(QLatin1String("Offset")))
            QVERIFY2(tags_before.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    // No tag outside GPS may disappear. Inside GPS the exact set is checked below instead.
    for (auto it = tags_before.cbegin(); it != tags_before.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String("Exif.GPSInfo.")))
            QVERIFY2(tags.contains(it.key()), qPrintable(it.key()));
    }
    gps_keys.sort();
    // Exactly these seven GPS tags remain; anything else the sample's GPS directory held, such as
    // an altitude, is gone.
    QCOMPARE(gps_keys,
        QStringList({ "GPSDateStamp", "GPSLatitude", "GPSLatitudeRef", "GPSLongitude", "GPSLongitudeRef",
            "GPSProcessingMethod", "GPSTimeStamp" }));

    // ExifTool reads the same.
    const QJsonObject read = exiftool_tags(path);
    QCOMPARE(read.value(QStringLiteral("IFD0:ImageDescription")).toString(), fields.title);
    QCOMPARE(read.value(QStringLiteral("IFD0:Artist")).toString(), fields.author);
    QCOMPARE(read.value(QStringLiteral("IFD0:XPSubject")).toString(), fields.subject);
    QCOMPARE(read.value(QStringLiteral("IFD0:Rating")).toInt(), 4);
    QCOMPARE(read.value(QStringLiteral("IFD0:Copyright")).toString(), fields.copyright);
    QCOMPARE(read.value(QStringLiteral("IFD0:Model")).toString(), fields.cameraModel);
    QCOMPARE(read.value(QStringLiteral("ExifIFD:LensModel")).toString(), fields.lensModel);
    QCOMPARE(read.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(),
        QStringLiteral("2023:05:06 12:34:56"));
    QCOMPARE(read.value(QStringLiteral("GPS:GPSLatitudeRef")).toString(), QStringLiteral("S"));
    // ExifTool recomputes 33 + 51/60 + 24.42/3600 = 33.8567833, hence the expected 33.856783, with
    // 1e-5 allowing for the rounding to hundredths of a second.
    QVERIFY(qAbs(read.value(QStringLiteral("GPS:GPSLatitude")).toDouble() - 33.856783) < 1e-5);
    QVERIFY(!read.contains(QStringLiteral("GPS:GPSAltitude")));
    QVERIFY(!read.contains(QStringLiteral("GPS:GPSVersionID")));
    // Compared with the untouched sample: the write must leave the modify date, the create date
    // and the thumbnail as they were.
    const QJsonObject original = exiftool_tags(media_dir + QLatin1Char('/') + sample);
    for (const QString &kept : { QStringLiteral("IFD0:ModifyDate"), QStringLiteral("ExifIFD:CreateDate"),
             QStringLiteral("IFD1:ThumbnailImage") })
        QCOMPARE(read.value(kept), original.value(kept));
}

// A new make leaves the maker note in place (it then reads as one opaque tag).
void TestWriteExif::newMakeKeepsMakerNote()
{
    const QString path = copy_sample(QStringLiteral("DSCN0010.jpg"), m_root + QStringLiteral("/a.jpg"));
    WriteExifFields fields;
    fields.cameraBrand = QStringLiteral("Samsung");
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    const StoredTags tags = exiv2_tags(path);
    QCOMPARE(tags.value(QStringLiteral("Exif.Image.Make")).bytes, ascii_value(fields.cameraBrand));
    // The maker note's own bytes still begin with the header the sample's note had, even under a
    // make it no longer matches.
    QVERIFY(tags.value(QStringLiteral("Exif.Photo.MakerNote")).bytes.startsWith("Nikon\0"));
}

void TestWriteExif::cameraJpegsKeepEveryOtherTag_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QStringList>("prepare"); // ExifTool arguments run on the copy first
    QTest::addColumn<QString>("what"); // position, make, title or all
    // Each of the nine samples is written four ways: a position only, a make only, a title only,
    // or every field.
    const QStringList samples = { "canon_hdr_NO.jpg", "OlympusE1.jpg", "Ricoh2.jpg", "Canon_40D.jpg",
        "DSCN0010.jpg", "DSCN0021.jpg", "GPS.jpg", "Nikon_D70.jpg", "image01551.jpg" };
    for (const QString &sample : samples) {
        for (const char *what : { "position", "make", "title", "all" })
            QTest::addRow("%s, %s", qPrintable(sample), what)
                << sample << QStringList() << QString::fromLatin1(what);
    }
    // Two more rows first give one sample a PhotometricInterpretation tag through ExifTool (the #
    // writes the number as given), so IFD0 holds a tag the plain sample lacks.
    const QStringList photometric = { "-IFD0:PhotometricInterpretation#=2", "-overwrite_original" };
    for (const char *what : { "title", "all" })
        QTest::addRow("Canon_40D.jpg with PhotometricInterpretation, %s", what)
            << "Canon_40D.jpg" << photometric << QString::fromLatin1(what);
}

// Every tag not written reads back with the same type and bytes, the maker note keeps its
// bytes and its place, and ExifTool finds nothing new to warn about.
void TestWriteExif::cameraJpegsKeepEveryOtherTag()
{
    QFETCH(QString, sample);
    QFETCH(QStringList, prepare);
    QFETCH(QString, what);
    const QString path = copy_sample(sample, m_root + QLatin1Char('/') + sample);
    QVERIFY(!path.isEmpty());
    // The preparation runs on the copy before anything is read, so the state before the write
    // includes it; -q keeps ExifTool quiet, and 0 is its success status.
    if (!prepare.isEmpty())
        QCOMPARE(QProcess::execute(
                     QStringLiteral("exiftool"), QStringList(prepare) << QStringLiteral("-q") << path),
            0);
    const StoredTags before = exiv2_tags(path);
    const QPair<qint64, QByteArray> maker_before = maker_note_of(path);
    // A sample prepared alike warns alike before anything is written: ExifTool is asked once.
    const QString sample_key = sample + QLatin1Char('|') + prepare.join(QLatin1Char(' '));
    if (!m_sample_warnings.contains(sample_key))
        m_sample_warnings.insert(sample_key, exiftool_warnings(path));
    const QSet<QString> warnings_before = m_sample_warnings.value(sample_key);
    const QByteArray thumbnail_before = exiv2_thumbnail(path);

    // A longer make of the same maker: the maker note is still read as that maker's.
    const QString make = before.value(QStringLiteral("Exif.Image.Make")).bytes.isEmpty()
        ? QStringLiteral("Moxafen")
        : QString::fromUtf8(before.value(QStringLiteral("Exif.Image.Make")).bytes).remove(QChar(0)).trimmed()
            + QStringLiteral(" 测试");
    WriteExifFields fields;
    QStringList written;
    if (what == QLatin1String("all")) {
        fields = all_fields();
        fields.cameraBrand = make;
        written = QStringList { "Exif.Image.ImageDescription", "Exif.Image.Artist", "Exif.Image.XPSubject",
            "Exif.Image.Rating", "Exif.Image.Copyright", "Exif.Image.Make", "Exif.Image.Model",
            "Exif.Photo.LensMake", "Exif.Photo.LensModel", "Exif.Photo.DateTimeOriginal" };
    } else if (what == QLatin1String("position")) {
        fields.position = QStringLiteral("-33.856784, 151.215297");
    } else if (what == QLatin1String("make")) {
        fields.cameraBrand = make;
        written << QStringLiteral("Exif.Image.Make");
    } else {
        fields.title = QStringLiteral("西湖 日落，一个很长的标题 with some words in it");
        written << QStringLiteral("Exif.Image.ImageDescription");
    }
    // Only the position brings GPS, and then the whole GPS directory, not just the keys written,
    // is left out of the comparison below.
    const bool gps = !fields.position.isEmpty();
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(run.written, 1);

    const StoredTags after = exiv2_tags(path);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString &key = it.key();
        // Offsets of directories that may move, and what was written.
        if (written.contains(key) || key == QLatin1String("Exif.Image.ExifTag")
            || key == QLatin1String("Exif.Image.GPSTag")
            || (gps && key.startsWith(QLatin1String("Exif.GPSInfo."))))
            continue;
        QVERIFY2(after.contains(key), qPrintable(key + QStringLiteral(" is gone")));
        QVERIFY2(after.value(key) == it.value(), qPrintable(key + QStringLiteral(" changed")));
    }
    for (const QString &key : std::as_const(written))
        QVERIFY2(after.contains(key), qPrintable(key));
    // The prepared tag must survive the rewrite of IFD0.
    if (!prepare.isEmpty())
        QVERIFY(after.contains(QStringLiteral("Exif.Image.PhotometricInterpretation")));

    const QPair<qint64, QByteArray> maker_after = maker_note_of(path);
    // The maker note keeps both its offset from the TIFF header and its bytes.
    QCOMPARE(maker_after.first, maker_before.first);
    QCOMPARE(maker_after.second, maker_before.second);
    QCOMPARE(exiv2_thumbnail(path), thumbnail_before);

    // Only warnings the sample did not already raise count.
    QSet<QString> added = exiftool_warnings(path) - warnings_before;
    // What ExifTool says of the tags written themselves: the GPS directory holds its seven tags
    // and no version, Rating is a Windows tag, LensMake and LensModel belong to EXIF 2.3. A
    // file without EXIF gets a block with only the written tags, not the ones EXIF asks for.
    QStringList names;
    for (const QString &key : std::as_const(written))
        names << key.section(QLatin1Char('.'), -1);
    if (gps)
        names << QStringLiteral("GPSVersionID");
    // A new warning is excused if it names a written tag, or GPSVersionID, as a whole word. For a
    // file that had no EXIF at all, warnings about missing required JPEG tags are excused too.
    // Anything left over fails the row, with the warnings joined in the message.
    for (auto it = added.begin(); it != added.end();) {
        bool expected = before.isEmpty() && it->startsWith(QLatin1String("Missing required JPEG"));
        for (const QString &name : std::as_const(names))
            expected = expected || it->contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name)));
        if (expected)
            it = added.erase(it);
        else
            ++it;
    }
    QCOMPARE(QStringList(added.cbegin(), added.cend()).join(QStringLiteral(" | ")), QString());
}

void TestWriteExif::makerNoteNeverDroppedToFit_data()
{
    QTest::addColumn<int>("title_length");
    // The 100-character title fits in the roughly 2 KB left beside the maker note; the
    // 4000-character one does not.
    QTest::newRow("fits beside the maker note") << 100;
    QTest::newRow("does not fit") << 4000;
}

// A maker note that fills the segment nearly to its limit: a long title is refused with the
// file untouched, never written by dropping the maker note.
void TestWriteExif::makerNoteNeverDroppedToFit()
{
    QFETCH(int, title_length);
    const QString path = m_root + QStringLiteral("/big.jpg");
    // A plain 32×32 JPEG made here, so the only large thing in its EXIF is the maker note ExifTool
    // adds next.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    QVERIFY(image.save(path, "JPEG"));
    // A Canon-like file whose maker note leaves about 2 KB of the segment's 64 KB free.
    const QByteArray note(63 * 1024, 'n');
    const QString note_file = m_dir->filePath(QStringLiteral("note.bin"));
    write_file(note_file, note);
    // -MakerNotes<= takes the tag's value from the bytes of note_file, and the make is set in the
    // same call.
    QCOMPARE(QProcess::execute(QStringLiteral("exiftool"),
                 { QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                     QStringLiteral("-Make=Moxafen"), QStringLiteral("-MakerNotes<=") + note_file, path }),
        0);
    const QPair<qint64, QByteArray> maker_before = maker_note_of(path);
    // The note must be stored whole, 63 × 1024 = 64512 bytes, or the row would not test a nearly
    // full segment.
    QCOMPARE(maker_before.second.size(), note.size());
    const QByteArray before = read_file(path);

    WriteExifFields fields;
    fields.title = QString(title_length, QLatin1Char('t'));
    const Run run = run_on(m_root, fields);
    // 1000 separates the two rows: 100 takes the first branch and 4000 the second.
    if (title_length < 1000) {
        QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
        QCOMPARE(run.written, 1);
        QCOMPARE(maker_note_of(path), maker_before);
        QCOMPARE(exiv2_tags(path).value(QStringLiteral("Exif.Image.ImageDescription")).bytes,
            ascii_value(fields.title));
    } else {
        // Refused: the file is counted failed, with one error naming the 64KB limit, and every
        // byte is as before, maker note included.
        QCOMPARE(run.failed, 1);
        QCOMPARE(run.messages(QStringLiteral("ERROR")).size(), 1);
        QVERIFY(run.messages(QStringLiteral("ERROR")).first().contains(QStringLiteral("64KB")));
        QCOMPARE(read_file(path), before);
    }
}

void TestWriteExif::jpegWithoutExifGetsOne()
{
    const QString path = m_root + QStringLiteral("/plain.jpg");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The comparison after the write holds only if this saved image has no EXIF segment, so that
    // everything except the added segment is the original file.
    QVERIFY(image.save(path, "JPEG"));
    const QByteArray before = read_file(path);
    WriteExifFields fields;
    fields.title = QStringLiteral("t");
    fields.rating = QStringLiteral("5");
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("INFO")).first(),
        QStringLiteral("写入成功 plain.jpg: 标题: t; 评分: 5星"));
    QCOMPARE(jpeg_without_exif(read_file(path)), before);
    const StoredTags tags = exiv2_tags(path);
    QCOMPARE(tags.value(QStringLiteral("Exif.Image.ImageDescription")).bytes, QByteArray("t\0", 2));
    // The image still decodes, so the new segment went in at a valid place.
    QVERIFY(!QImage(path).isNull());
}

void TestWriteExif::segmentsBeyondTheFirstBytes_data()
{
    // The APP2 bytes per row: 60000 in a single segment; three full segments of 65535 bytes; five
    // full segments ahead of the image data in a file whose EXIF segment was removed first.
    QTest::addColumn<int>("ahead"); // bytes of APP2 segments ahead of the EXIF segment
    QTest::addColumn<bool>("exif");
    QTest::newRow("EXIF segment cut by the first read") << 60000 << true;
    QTest::newRow("EXIF segment far into the file") << 3 * 65535 << true;
    QTest::newRow("no EXIF, image data far into the file") << 5 * 65535 << false;
}

// Segments that reach past the first bytes read are read too: the new block lands where the
// old one was, and every other byte of the file is kept.
void TestWriteExif::segmentsBeyondTheFirstBytes()
{
    QFETCH(int, ahead);
    QFETCH(bool, exif);
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QStringLiteral("/a.jpg"));
    QByteArray file = read_file(path);
    if (!exif)
        file = jpeg_without_exif(file);
    QByteArray segments;
    // Each segment takes min(left, 65535) bytes in total: app2_segment is given two less because
    // it adds two more. 3 × 65535 therefore gives three 65535-byte segments, with seeds 1 to 3.
    for (int left = ahead, seed = 1; left > 0; left -= 65535, ++seed)
        segments += app2_segment(qMin(left, 65535) - 2, seed);
    // Inserted right after the SOI marker, the first two bytes, so the segments come ahead of
    // every original segment.
    file = file.left(2) + segments + file.mid(2);
    write_file(path, file);
    WriteExifFields fields;
    fields.title = QStringLiteral("远处的标题");
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(run.written, 1);
    const QByteArray after = read_file(path);
    QCOMPARE(jpeg_without_exif(after), jpeg_without_exif(file));
    QCOMPARE(exiv2_tags(path).value(QStringLiteral("Exif.Image.ImageDescription")).bytes,
        ascii_value(fields.title));
    // When there was an old block, the new one starts at the same offset.
    if (exif)
        QCOMPARE(after.indexOf("Exif\0\0"), file.indexOf("Exif\0\0"));
}

void TestWriteExif::nothingToWriteLeavesFileAlone()
{
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QStringLiteral("/a.jpg"));
    const QByteArray before = read_file(path);
    WriteExifFields fields;
    // A 0 rating, a position out of range and a time taken from a name without a date all count as
    // nothing to write. The file is left unchanged and counted as not written.
    fields.rating = QStringLiteral("0");
    fields.position = QStringLiteral("91,10");
    fields.shootTime = ShootTime::from_name(); // no date in the name: nothing, and nothing said
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("WARNING")),
        QStringList({ QStringLiteral("开始处理 1 张图片"),
            QStringLiteral("未对 a.jpg 进行任何更改\n\n可能的原因：\n• 所有EXIF字段均为空") }));
    QCOMPARE(run.messages(QStringLiteral("INFO")), QStringList { end_line(0, 0, 1, 0, 1) });
    QCOMPARE(read_file(path), before);
}

void TestWriteExif::timeChoices_data()
{
    // Whenever no time is taken, DateTimeOriginal keeps the sample's own 2008:05:30 15:56:01.
    // 2020:02:29 is a real leap day, 2021:02:29 is not, and a date with dashes is not the accepted
    // form.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QString>("written"); // DateTimeOriginal afterwards
    QTest::addColumn<QString>("fragment"); // empty: none
    QTest::addColumn<QString>("error");
    QTest::newRow("from the name") << "IMG_20230506_123456.jpg" << 1 << QString() << "2023:05:06 12:34:56"
                                   << "文件名识别拍摄时间: 2023:05:06 12:34:56" << QString();
    QTest::newRow("no date in the name")
        << "IMG_0001.jpg" << 1 << QString() << "2008:05:30 15:56:01" << QString() << QString();
    QTest::newRow("fixed") << "a.jpg" << 2 << "2020:02:29 23:59:59"
                           << "2020:02:29 23:59:59"
                           << "拍摄时间: 2020:02:29 23:59:59" << QString();
    QTest::newRow("fixed, no such day")
        << "a.jpg" << 2 << "2021:02:29 10:00:00"
        << "2008:05:30 15:56:01" << QString()
        << "拍摄时间格式无效: 2021:02:29 10:00:00，请使用 YYYY:MM:DD HH:MM:SS 格式";
    QTest::newRow("fixed, wrong form")
        << "a.jpg" << 2 << "2021-01-01 10:00:00"
        << "2008:05:30 15:56:01" << QString()
        << "拍摄时间格式无效: 2021-01-01 10:00:00，请使用 YYYY:MM:DD HH:MM:SS 格式";
}

// The time comes from the name or the fixed text; an invalid fixed time is told and the
// other fields are still written.
void TestWriteExif::timeChoices()
{
    QFETCH(QString, name);
    QFETCH(int, choice);
    QFETCH(QString, fixed);
    QFETCH(QString, written);
    QFETCH(QString, fragment);
    QFETCH(QString, error);
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QLatin1Char('/') + name);
    WriteExifFields fields;
    fields.author = QStringLiteral("me");
    // choice 1 takes the time from the file name; 2 takes the fixed text.
    fields.shootTime = choice == 1 ? ShootTime::from_name() : ShootTime::at(fixed);
    const Run run = run_on(m_root, fields);
    // An invalid fixed time adds exactly one error, yet the author is still written and the file
    // gets its success line.
    QCOMPARE(run.messages(QStringLiteral("ERROR")), error.isEmpty() ? QStringList() : QStringList { error });
    QCOMPARE(run.messages(QStringLiteral("INFO")).first(),
        QStringLiteral("写入成功 %1: 作者: me%2")
            .arg(name, fragment.isEmpty() ? QString() : QStringLiteral("; ") + fragment));
    const StoredTags tags = exiv2_tags(path);
    QCOMPARE(tags.value(QStringLiteral("Exif.Photo.DateTimeOriginal")).bytes, ascii_value(written));
    QCOMPARE(tags.value(QStringLiteral("Exif.Image.Artist")).bytes, ascii_value(QStringLiteral("me")));
}

void TestWriteExif::webpThroughItsExifChunk()
{
    const QString path = copy_sample(QStringLiteral("RIFF.webp"), m_root + QStringLiteral("/a.webp"));
    // A simple (lossy, no header chunk) WebP gets the header chunk with the EXIF flag.
    const QString simple = m_root + QStringLiteral("/simple.webp");
    QImage image(33, 17, QImage::Format_RGB32);
    image.fill(Qt::red);
    // A WebP written by Qt here, checked afterwards to still decode at its 33×17 size.
    QVERIFY(image.save(simple, "WEBP"));
    const QByteArray before = read_file(path);
    const QByteArray simple_before = read_file(simple);
    WriteExifFields fields = all_fields();
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    // Both files count as written.
    QCOMPARE(run.written, 2);

    for (const QString &file : { path, simple }) {
        const QJsonObject read = exiftool_tags(file);
        QCOMPARE(read.value(QStringLiteral("IFD0:ImageDescription")).toString(), fields.title);
        QCOMPARE(read.value(QStringLiteral("IFD0:XPSubject")).toString(), fields.subject);
        QCOMPARE(read.value(QStringLiteral("GPS:GPSLatitudeRef")).toString(), QStringLiteral("S"));
        QCOMPARE(read.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(),
            QStringLiteral("2023:05:06 12:34:56"));
        // ExifTool reports no warning on either rebuilt file.
        QVERIFY2(!read.contains(QStringLiteral("ExifTool:Warning")),
            qPrintable(read.value(QStringLiteral("ExifTool:Warning")).toString()));
    }
    // Every chunk but EXIF is kept byte for byte, in its order.
    auto without_exif = [](const QByteArray &file) {
        auto chunks = webp_chunks(file);
        // VP8X is left out as well, since its flags change when EXIF is added and the simple file
        // has no VP8X before the write.
        chunks.removeIf([](const auto &chunk) { return chunk.first == "EXIF" || chunk.first == "VP8X"; });
        return chunks;
    };
    QCOMPARE(without_exif(read_file(path)), without_exif(before));
    QCOMPARE(without_exif(read_file(simple)), without_exif(simple_before));
    QCOMPARE(exiv2_tags(path).value(QStringLiteral("Exif.Image.Artist")).bytes, ascii_value(fields.author));
    const QImage decoded(simple);
    QCOMPARE(decoded.size(), QSize(33, 17));
}

void TestWriteExif::pngDataInJpgName()
{
    const QString path = copy_sample(QStringLiteral("PNG.png"), m_root + QStringLiteral("/photo.jpg"));
    const QByteArray before = read_file(path);
    WriteExifFields fields;
    fields.title = QStringLiteral("t");
    const Run run = run_on(m_root, fields);
    // The content decides the format: PNG data under a .jpg name fails with the mismatch error,
    // counts as failed and stays unchanged.
    QCOMPARE(run.messages(QStringLiteral("ERROR")),
        QStringList { QStringLiteral("photo.jpg 扩展名不匹配，实际格式为 png\n\n请检查文件格式") });
    QCOMPARE(run.messages(QStringLiteral("INFO")), QStringList { end_line(0, 1, 1) });
    QCOMPARE(read_file(path), before);
}

void TestWriteExif::hostileFilesLeftIntact_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("EXIF block cut short") << "cut";
    QTest::newRow("IFD pointing at itself") << "loop";
    QTest::newRow("70 KB block") << "huge";
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("broken JPEG") << "broken";
    QTest::newRow("broken JPEG, far from its start") << "broken-far";
}

// Each hostile file gets one ERROR line and keeps every byte.
void TestWriteExif::hostileFilesLeftIntact()
{
    QFETCH(QString, kind);
    // A name that begins with a dash and holds a space, which must reach every step as one file
    // name.
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QStringLiteral("/-h 1.jpg"));
    QByteArray file = read_file(path);
    QString error;
    const std::optional<ExifWriter::JpegLayout> layout = ExifWriter::jpeg_layout(file, &error);
    QVERIFY(layout && layout->exif_segment);
    const qsizetype segment = *layout->exif_segment;
    WriteExifFields fields;
    fields.title = QStringLiteral("t");
    if (kind == QLatin1String("cut")) {
        // The segment ends 300 bytes into the block: its directories point past the end.
        const QByteArray head = file.left(segment + 10 + 300);
        QByteArray cut = head;
        // The length field counts itself and the six Exif\0\0 bytes, so 300 + 8 = 308 is written
        // big-endian into the two bytes after the marker.
        cut[segment + 2] = char((300 + 8) >> 8);
        cut[segment + 3] = char((300 + 8) & 0xFF);
        file = cut + file.mid(segment + layout->exif_segment_size);
    } else if (kind == QLatin1String("loop")) {
        // A block whose IFD0 points on to itself as the next directory.
        const QByteArray block("II*\0\x08\0\0\0\x01\0\x0f\x01\x02\0\x02\0\0\0X\0\0\0\x08\0\0\0", 26);
        QByteArray seg("\xFF\xE1", 2);
        // The length is 2 + 6 + 26 = 34, under 256, so its high byte is 0.
        seg.append(char(0)).append(char(8 + block.size())).append("Exif\0\0", 6).append(block);
        file = file.left(segment) + seg + file.mid(segment + layout->exif_segment_size);
    } else if (kind == QLatin1String("huge")) {
        // 70 KB of title cannot fit in the 64 KB segment.
        fields.title = QString(70 * 1024, QLatin1Char('a'));
    } else if (kind == QLatin1String("broken")) {
        // The file ends 40 bytes into the EXIF segment.
        file = file.left(segment + 40);
    } else if (kind == QLatin1String("broken-far")) {
        // Three full segments ahead of the EXIF segment, the file ends inside the last one.
        file = file.left(2) + app2_segment(65533, 1) + app2_segment(65533, 2) + app2_segment(65533, 3)
            + file.mid(2);
        // Each APP2 segment is 65535 bytes, so after the 2-byte SOI the cut falls 30000 bytes into
        // the third segment.
        file = file.left(2 + 2 * 65535 + 30000);
    }
    write_file(path, file);
    // Permissions are reduced only after the content is written, so the worker meets a file it may
    // read but not write.
    if (kind == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    const QByteArray before = read_file(path);

    const Run run = run_on(m_root, fields);
    const QStringList errors = run.messages(QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("-h 1.jpg")), qPrintable(errors.first()));
    QCOMPARE(run.failed, 1);
    QCOMPARE(read_file(path), before);
    // No temporary or backup file is left beside it.
    QCOMPARE(QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("-h 1.jpg") });
}

void TestWriteExif::fileReplacedByFolderMidway()
{
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QStringLiteral("/a.jpg"));
    WriteExifFields fields;
    fields.title = QStringLiteral("t");
    WriteExifThread worker({ { m_root, true } }, fields);
    Recorder recorder(worker);
    // The listing is taken first, as a run would take it, while the path is still a file.
    QCOMPARE(worker._collect_image_paths(), QStringList { path });
    // Between the listing and the write, the file becomes a folder.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    // process_image runs on this thread directly, so its single outcome and its error can be read
    // without a full run.
    const std::optional<WriteOutcome> outcome = worker.process_image(path);
    const QStringList errors = recorder.run().messages(QStringLiteral("ERROR"));
    QVERIFY(outcome.has_value());
    QCOMPARE(*outcome, WriteOutcome::Failed);
    QCOMPARE(errors.size(), 1);
    // The folder and its content stay as they were.
    QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
}

void TestWriteExif::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("taken");
    // 524288000 is 500 × 1024 × 1024, and the limit includes it.
    QTest::newRow("exactly 500 MB") << qint64(524288000) << true;
    QTest::newRow("one byte more") << qint64(524288001) << false;
}

// Sparse files: a file of exactly 524,288,000 bytes is processed, one byte more is refused
// without being opened and leaves the progress denominator.
void TestWriteExif::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, taken);
    const QString big = m_root + QStringLiteral("/big.png");
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
    }
    copy_sample(QStringLiteral("PNG.png"), m_root + QStringLiteral("/small.png"));
    WriteExifFields fields;
    fields.shootTime = ShootTime::from_name(); // no date in the names: nothing to do, nothing opened
    const Run run = run_on(m_root, fields);
    // Both files count in the total in either row.
    QCOMPARE(run.total, 2);
    if (taken) {
        QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
        QCOMPARE(run.written, 0);
        QCOMPARE(run.lines.last().message, end_line(0, 0, 2, 0, 2));
        // Two files processed: progress is 0 at the start, 50 after the first file and 100 after
        // the second.
        QCOMPARE(run.progress, QList<int>({ 0, 50, 100 }));
    } else {
        QCOMPARE(run.messages(QStringLiteral("ERROR")),
            QStringList { QStringLiteral("文件 big.png 太大了(超过500MB)，暂不支持处理") });
        QCOMPARE(run.written, 0);
        QCOMPARE(run.failed, 1);
        // The refused file leaves the progress denominator, so one file to go gives 0 then 100. It
        // is counted failed, not written or not-written.
        QCOMPARE(run.progress, QList<int>({ 0, 100 }));
        QCOMPARE(run.lines.last().message, end_line(0, 1, 2, 0, 1));
    }
}

void TestWriteExif::everyFileTooLarge()
{
    for (const char *name : { "a.jpg", "b.mov" }) {
        QFile file(m_root + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 600 MB each, both beyond the 500 MB limit.
        QVERIFY(file.resize(600 * 1024 * 1024));
    }
    const Run run = run_on(m_root, all_fields());
    // No file is processed, so progress reports only its starting 0; the run still ends with its
    // end line and one finished signal.
    QCOMPARE(run.progress, QList<int> { 0 });
    QCOMPARE(run.messages(QStringLiteral("ERROR")).size(), 2);
    QCOMPARE(run.lines.last().message, end_line(0, 2, 2));
    QCOMPARE(run.finished, 1);
}

void TestWriteExif::pngCreationTime_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("time"); // empty: the file stays untouched
    // A time from the name is written with dashes, while a fixed time is written as given. With no
    // date in the name, or no time chosen, the file stays exactly as built.
    QTest::newRow("from the name") << "20230506_123456.png" << 1 << "2023-05-06 12:34:56";
    QTest::newRow("fixed, unchanged") << "a.png" << 2 << "2023:05:06 12:34:56";
    QTest::newRow("no date in the name") << "a.png" << 1 << QString();
    QTest::newRow("no time chosen") << "20230506_123456.png" << 0 << QString();
}

// Only the "Creation Time" entry changes: an old one in any letter case goes, the other text
// entries stay in their order, every other chunk keeps its bytes.
void TestWriteExif::pngCreationTime()
{
    QFETCH(QString, name);
    QFETCH(int, choice);
    QFETCH(QString, time);
    const QByteArray sample = read_file(media_dir + QStringLiteral("/PNG.png"));
    const auto chunks = png_chunks(sample);
    QByteArray file = sample.left(8);
    // Three text entries go in ahead of each IDAT chunk: a title, an old creation time in upper
    // case that must be removed, and an iTXt comment.
    for (const auto &chunk : chunks) {
        if (chunk.first == "IDAT") {
            file += png_chunk("tEXt", QByteArray("Title\0first", 11));
            file += png_chunk("tEXt", QByteArray("CREATION TIME\0old", 17));
            file += png_chunk("iTXt", QByteArray("Comment\0\0\0\0\0second", 19));
        }
        file += chunk.second;
    }
    const QString path = m_root + QLatin1Char('/') + name;
    write_file(path, file);
    WriteExifFields fields = all_fields(); // the other fields never reach a PNG
    fields.shootTime = choice == 0 ? ShootTime::none()
        : choice == 1              ? ShootTime::from_name()
                                   : ShootTime::at(QStringLiteral("2023:05:06 12:34:56"));
    const Run run = run_on(m_root, fields);
    // Named once: what a PNG cannot hold.
    QCOMPARE(run.lines.at(1).message,
        QStringLiteral(
            "PNG "
            "文件不支持写入：标题、作者、主题、评分、版权、相机品牌、相机型号、镜头品牌、镜头型号、GPS坐标"));
    if (time.isEmpty()) {
        QCOMPARE(read_file(path), file);
        QCOMPARE(run.lines.size(), 4); // the start, the missing fields, the separator and the end line
        QCOMPARE(run.lines.last().message, end_line(0, 0, 1, 0, 1));
        return;
    }
    QCOMPARE(run.messages(QStringLiteral("INFO")),
        QStringList(
            { QStringLiteral("成功写入 %1 的拍摄时间 %2").arg(name, time), end_line(1, 0, 1, 1, 0) }));
    const auto after = png_chunks(read_file(path));
    // The new entry follows the last text chunk kept (the sample has some after its image data).
    QList<QPair<QByteArray, QByteArray>> expected;
    // last_text becomes the index just after the last text chunk kept, which is where the new
    // entry is expected; the chunk holding the old upper-case entry is dropped first.
    qsizetype last_text = -1;
    for (const auto &chunk : png_chunks(file)) {
        if (chunk.second.contains("CREATION TIME"))
            continue;
        expected << chunk;
        if (chunk.first == "tEXt" || chunk.first == "iTXt" || chunk.first == "zTXt")
            last_text = expected.size();
    }
    expected.insert(last_text,
        qMakePair(
            QByteArray("tEXt"), png_chunk("tEXt", QByteArray("Creation Time\0", 14) + time.toLatin1())));
    QCOMPARE(after, expected);
    // ExifTool reads the time back exactly as it was written.
    QCOMPARE(exiftool_tags(path).value(QStringLiteral("PNG:CreationTime")).toString(), time);
}

// The sample HEIC gets its fields through ExifTool and keeps its image: the decoded pixels
// are the same and the file keeps its size but for the metadata; its time is the write's.
void TestWriteExif::heicRealFile()
{
    const QString path
        = copy_sample(QStringLiteral("IMG_5195.HEIC"), m_root + QStringLiteral("/手机/IMG_5195.HEIC"));
    // Decoded before the write for comparison afterwards; an empty decode fails here rather than
    // at the comparison.
    const QByteArray pixels = heif_pixels(path);
    QVERIFY(!pixels.isEmpty());
    const qint64 size_before = QFileInfo(path).size();
    // An old time: the written file must carry the time of the write.
    const QDateTime modified(QDate(2001, 2, 3), QTime(4, 5, 6));
    {
        QFile file(path);
        QVERIFY(
            file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    const WriteExifFields fields = all_fields();
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QVERIFY(run.messages(QStringLiteral("INFO"))
                .first()
                .startsWith(QStringLiteral("写入成功 IMG_5195.HEIC: 标题: 西湖 日落; ")));
    QCOMPARE(heif_pixels(path), pixels);
    QVERIFY(qAbs(QFileInfo(path).size() - size_before) < 4096);
    // Twenty years past 2001 shows that the modification time is the write's and not the old one.
    QVERIFY(QFileInfo(path).lastModified() > modified.addYears(20));
    const QJsonObject read = exiftool_tags(path);
    QCOMPARE(read.value(QStringLiteral("IFD0:ImageDescription")).toString(), fields.title);
    QCOMPARE(read.value(QStringLiteral("IFD0:XPSubject")).toString(), fields.subject);
    QCOMPARE(read.value(QStringLiteral("IFD0:Rating")).toInt(), 4);
    QCOMPARE(read.value(QStringLiteral("ExifIFD:LensMake")).toString(), fields.lensBrand);
    QCOMPARE(read.value(QStringLiteral("ExifIFD:DateTimeOriginal")).toString(),
        QStringLiteral("2023:05:06 12:34:56"));
    QCOMPARE(read.value(QStringLiteral("GPS:GPSLatitudeRef")).toString(), QStringLiteral("S"));
    QCOMPARE(read.value(QStringLiteral("GPS:GPSProcessingMethod")).toString(), QStringLiteral("GPS"));
    QVERIFY(!read.contains(QStringLiteral("GPS:GPSAltitude")));
    const QJsonObject original = exiftool_tags(media_dir + QStringLiteral("/IMG_5195.HEIC"));
    // Orientation and the XMP toolkit tag were not written, so they must match the untouched
    // sample.
    QCOMPARE(
        read.value(QStringLiteral("IFD0:Orientation")), original.value(QStringLiteral("IFD0:Orientation")));
    QCOMPARE(
        read.value(QStringLiteral("XMP-x:XMPToolkit")), original.value(QStringLiteral("XMP-x:XMPToolkit")));
    // Only the file itself remains in its folder, with no backup or temporary copy beside it.
    QVERIFY(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size() == 1);
}

void TestWriteExif::heicWithoutExifTool()
{
    const QString path
        = copy_sample(QStringLiteral("samplefilehub.heif"), m_root + QStringLiteral("/a.heif"));
    const QByteArray before = read_file(path);
    // The environment names a program that does not exist. The write through it cannot start, so
    // there is one error naming both the file and ExifTool, and the file is unchanged.
    const Run run
        = run_on(m_root, all_fields(), { m_dir->filePath(QStringLiteral("no-exiftool")), 30000, {} });
    const QStringList errors = run.messages(QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().contains(QStringLiteral("a.heif")));
    QVERIFY(errors.first().contains(QStringLiteral("ExifTool")));
    QCOMPARE(read_file(path), before);
}

namespace {

// Points one value of the Exif directory of the first EXIF block in `file` past the block's
// end, so the block no longer reads as a whole while IFD0 still does.
bool damage_exif_directory(QByteArray &file)
{
    // Looks for the EXIF header followed by either TIFF byte-order mark, big-endian first. tiff is
    // where the TIFF header begins, and every offset below counts from it.
    qsizetype exif = file.indexOf(QByteArrayLiteral("Exif\0\0MM\0*"));
    if (exif < 0)
        exif = file.indexOf(QByteArrayLiteral("Exif\0\0II*\0"));
    if (exif < 0)
        return false;
    const qsizetype tiff = exif + 6;
    const bool big = file.mid(tiff, 4) == QByteArrayLiteral("MM\0*");
    if (!big && file.mid(tiff, 4) != QByteArrayLiteral("II*\0"))
        return false;
    const auto u16 = [&](qsizetype at) {
        const auto b = [&](qsizetype i) { return quint32(quint8(file.at(tiff + at + i))); };
        return big ? (b(0) << 8 | b(1)) : (b(1) << 8 | b(0));
    };
    const auto u32 = [&](qsizetype at) {
        const auto b = [&](qsizetype i) { return quint32(quint8(file.at(tiff + at + i))); };
        return big ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                   : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
    };
    const auto put32 = [&](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            file[tiff + at + i] = char(big ? value >> (24 - 8 * i) : value >> (8 * i));
    };
    // IFD0's offset is in header bytes 4 to 7, and its entry for tag 0x8769 gives the Exif
    // directory's offset.
    const quint32 ifd0 = u32(4);
    quint32 exif_ifd = 0;
    for (quint32 i = 0; i < u16(ifd0); ++i) {
        if (u16(ifd0 + 2 + 12 * i) == 0x8769)
            exif_ifd = u32(ifd0 + 2 + 12 * i + 8);
    }
    if (exif_ifd == 0)
        return false;
    // The table gives a value's byte size by its type. A value whose count × size exceeds four
    // bytes is stored outside the entry, and the entry's last four bytes hold its offset.
    static const int sizes[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8 };
    for (quint32 i = 0; i < u16(exif_ifd); ++i) {
        const qsizetype entry = exif_ifd + 2 + 12 * i;
        const quint32 type = u16(entry + 2);
        if (type < 13 && quint64(sizes[type]) * u32(entry + 4) > 4) {
            // The first such entry gets offset 0x7ffffff0, far past the end of the file. That
            // value, and so the Exif directory, no longer reads whole, while IFD0 is untouched.
            put32(entry + 8, 0x7ffffff0);
            return true;
        }
    }
    // False when no entry stores its value outside itself; the test rejects that case.
    return false;
}

} // namespace

// A HEIC whose camera block no longer reads as a whole still takes the fields, in a new block
// that keeps what still reads of its basic tags.
void TestWriteExif::heicWithDamagedExif()
{
    const QString path
        = copy_sample(QStringLiteral("IMG_5195.HEIC"), m_root + QStringLiteral("/IMG_5195.HEIC"));
    QByteArray bytes = read_file(path);
    QVERIFY(damage_exif_directory(bytes));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // The untouched sample's tags are what the new block must keep.
    const QJsonObject original = exiftool_tags(media_dir + QStringLiteral("/IMG_5195.HEIC"));
    WriteExifFields fields;
    fields.title = QStringLiteral("西湖 日落");
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    // The damage is reported as a warning, not an error, and the write still succeeds.
    QVERIFY2(run.messages(QStringLiteral("WARNING"))
                 .join(QLatin1Char('\n'))
                 .contains(QStringLiteral("EXIF数据已损坏")),
        qPrintable(run.messages(QStringLiteral("WARNING")).join(QLatin1Char('\n'))));
    QVERIFY(run.messages(QStringLiteral("INFO"))
                .first()
                .startsWith(QStringLiteral("写入成功 IMG_5195.HEIC: 标题: 西湖 日落")));
    const QJsonObject read = exiftool_tags(path);
    QCOMPARE(read.value(QStringLiteral("IFD0:ImageDescription")).toString(), fields.title);
    // Make and Model sit in IFD0 and LensModel in the damaged Exif directory; each must read as in
    // the original.
    for (const char *tag : { "IFD0:Make", "IFD0:Model", "ExifIFD:LensModel" }) {
        const QString key = QString::fromLatin1(tag);
        QVERIFY2(original.contains(key), tag);
        QCOMPARE(read.value(key), original.value(key));
    }
}

void TestWriteExif::exiftoolCommandLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<WriteExifFields>("fields");
    QTest::addColumn<QStringList>("arguments"); // "{path}" stands for the file; empty: not run
    QTest::addColumn<QStringList>("lines"); // the file's lines, "level|message"

    WriteExifFields video_all;
    video_all.title = QStringLiteral("not for videos");
    video_all.cameraBrand = QStringLiteral("DJI");
    video_all.cameraModel = QStringLiteral("Galaxy Z Fold5");
    video_all.position = QStringLiteral("39.916527,116.397128");
    video_all.shootTime = ShootTime::at(QStringLiteral("2023:05:06 03:00:00"));
    // The test runs at UTC+8, so 2023:05:06 03:00:00 local is 2023:05:05 19:00:00 UTC, given in
    // every video date tag. 39.916527 becomes 39°; 0.916527 × 60 = 54.99162 gives 54'; 0.99162 ×
    // 60 = 59.4972 gives 59.50". The title is only warned about, not sent.
    QTest::newRow("video, every field")
        << "clip.mp4" << video_all
        << QStringList { "-overwrite_original", "-Make=DJI", "-Model=Galaxy Z Fold5",
               "-GPSLatitude=39 deg 54' 59.50\"", "-GPSLongitude=116 deg 23' 49.66\"", "-GPSLatitudeRef=N",
               "-GPSLongitudeRef=E", "-GPSCoordinates=39.916527, 116.397128",
               "-XMP-exif:GPSLatitude=39.916527", "-XMP-exif:GPSLongitude=116.397128",
               "-CreateDate=2023:05:05 19:00:00+00:00", "-CreationDate=2023:05:05 19:00:00+00:00",
               "-MediaCreateDate=2023:05:05 19:00:00+00:00", "-DateTimeOriginal=2023:05:05 19:00:00+00:00",
               "{path}" }
        << QStringList { "WARNING|MP4 文件不支持写入：标题",
               "INFO|写入成功 clip.mp4: 相机品牌: DJI; 相机型号: Galaxy Z Fold5; GPS坐标: "
               "39.916527°N, 116.397128°E; "
               "拍摄时间: 2023:05:06 03:00:00 (已调整为UTC时间)" };

    WriteExifFields whole;
    whole.position = QStringLiteral("-40,-75");
    whole.shootTime = ShootTime::from_name();
    // From the name, 2020:01:01 05:00:00 local minus 8 hours is 2019:12:31 21:00:00 UTC. Whole
    // degrees still carry a .0 in the decimal forms, and the signs become S and W.
    QTest::newRow("video, whole degrees, time from the name")
        << "VID_20200101_050000.MOV" << whole
        << QStringList { "-overwrite_original", "-GPSLatitude=40 deg 0' 0.00\"",
               "-GPSLongitude=75 deg 0' 0.00\"", "-GPSLatitudeRef=S", "-GPSLongitudeRef=W",
               "-GPSCoordinates=-40.0, -75.0", "-XMP-exif:GPSLatitude=-40.0", "-XMP-exif:GPSLongitude=-75.0",
               "-CreateDate=2019:12:31 21:00:00+00:00", "-CreationDate=2019:12:31 21:00:00+00:00",
               "-MediaCreateDate=2019:12:31 21:00:00+00:00", "-DateTimeOriginal=2019:12:31 21:00:00+00:00",
               "{path}" }
        << QStringList { "INFO|写入成功 VID_20200101_050000.MOV: GPS坐标: 40.000000°S, 75.000000°W; "
                         "文件名识别拍摄时间: "
                         "2020:01:01 05:00:00 (已调整为UTC时间)" };

    WriteExifFields title_only;
    title_only.title = QStringLiteral("t");
    // Nothing a video holds, so no program is started and only the warning is logged.
    QTest::newRow("video, title only")
        << "-x.mp4" << title_only << QStringList() << QStringList { "WARNING|MP4 文件不支持写入：标题" };
    WriteExifFields title_rating = title_only;
    title_rating.rating = QStringLiteral("4");
    QTest::newRow("AVI, nothing it can hold") << "clip.avi" << title_rating << QStringList()
                                              << QStringList { "WARNING|AVI 文件不支持写入：标题、评分" };
    WriteExifFields make_only;
    make_only.cameraBrand = QStringLiteral("DJI");
    // A make is a field the other video formats take, yet no call is made for this format.
    QTest::newRow("Matroska, which ExifTool cannot write")
        << "clip.mkv" << make_only << QStringList() << QStringList { "WARNING|MKV 文件不支持写入：相机品牌" };
    // TIF goes the raw way: written through ExifTool, with the rating named as unsupported and a
    // success line in the raw wording.
    QTest::newRow("TIFF, as a RAW file")
        << "scan.TIF" << title_rating
        << QStringList { "-overwrite_original", "-ImageDescription=t", "{path}" }
        << QStringList { "WARNING|TIF 文件不支持写入：评分", "INFO|成功写入 scan.TIF: 标题: t" };
    QTest::newRow("RW2, as a RAW file")
        << "a.rw2" << make_only << QStringList { "-overwrite_original", "-Make=DJI", "{path}" }
        << QStringList { "INFO|成功写入 a.rw2: 相机品牌: DJI" };

    WriteExifFields bad_time;
    bad_time.shootTime = ShootTime::at(QStringLiteral("2023:13:01 00:00:00"));
    // The only field is the invalid time, so nothing is run.
    QTest::newRow("video, invalid time")
        << "a.mov" << bad_time << QStringList()
        << QStringList { "ERROR|拍摄时间格式无效: 2023:13:01 00:00:00，请使用 YYYY:MM:DD HH:MM:SS 格式" };

    WriteExifFields raw_all = all_fields();
    raw_all.title = QStringLiteral("a \"quoted\" title\nwith a line break");
    // Raw files get the time unconverted in three tags and the position as signed decimals with
    // its references. The title, quotes and line break included, goes as one argument.
    QTest::newRow("raw, every field")
        << "a.NEF" << raw_all
        << QStringList { "-overwrite_original", "-DateTimeOriginal=2023:05:06 12:34:56",
               "-CreateDate=2023:05:06 12:34:56", "-ModifyDate=2023:05:06 12:34:56",
               "-ImageDescription=a \"quoted\" title", "with a line break", "-Artist=张三",
               "-Copyright=© 2024 张三", "-Make=Samsung", "-Model=Galaxy Z Fold5", "-LensMake=Canon",
               "-LensModel=EF 50mm f/1.8", "-GPSLatitude=-33.856784", "-GPSLongitude=151.215297",
               "-GPSLatitudeRef=S", "-GPSLongitudeRef=E", "{path}" }
        << QStringList { "WARNING|NEF 文件不支持写入：主题、评分",
               "INFO|成功写入 a.NEF: 拍摄时间: 2023:05:06 12:34:56; 标题: a \"quoted\" title\nwith "
               "a line break; 作者: "
               "张三; 版权: © 2024 张三; 相机品牌: Samsung; 相机型号: Galaxy Z Fold5; 镜头品牌: "
               "Canon; 镜头型号: EF 50mm "
               "f/1.8; GPS坐标: -33.856784, 151.215297" };

    WriteExifFields subject_rating;
    subject_rating.subject = QStringLiteral("s");
    subject_rating.rating = QStringLiteral("3");
    // Subject and rating are both fields raw files cannot hold, so no call is made.
    QTest::newRow("raw, subject and rating only") << "a.dng" << subject_rating << QStringList()
                                                  << QStringList { "WARNING|DNG 文件不支持写入：主题、评分" };

    WriteExifFields raw_bad_time;
    raw_bad_time.shootTime = ShootTime::at(QStringLiteral("yesterday"));
    raw_bad_time.cameraModel = QStringLiteral("X");
    // The invalid time is reported and the model is still written.
    QTest::newRow("raw, invalid time")
        << "a.cr2" << raw_bad_time << QStringList { "-overwrite_original", "-Model=X", "{path}" }
        << QStringList { "ERROR|拍摄时间格式无效: yesterday", "INFO|成功写入 a.cr2: 相机型号: X" };
}

// The exact arguments, each one argument (spaces, quotes and line breaks included), the file
// always absolute.
void TestWriteExif::exiftoolCommandLines()
{
    QFETCH(QString, name);
    QFETCH(WriteExifFields, fields);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, lines);
    const QString tools = m_dir->filePath(QStringLiteral("tools"));
    const QString program = fake_exiftool(tools);
    const QString folder = m_dir->filePath(QStringLiteral("plain"));
    const QString path = folder + QLatin1Char('/') + name;
    // The recording script never reads the file, so any content will do.
    write_file(path, "not really a video");
    const Run run = run_on(folder, fields, { program, 30000, {} });
    QList<QStringList> expected;
    if (!arguments.isEmpty()) {
        // {path} becomes the path the worker was given, which is absolute because folder comes
        // from the temporary folder's path.
        arguments.replace(arguments.indexOf(QStringLiteral("{path}")), path);
        expected << arguments;
    }
    QList<QStringList> calls = recorded_calls(tools);
    // The recorder writes one argument per line: a line break inside one shows as two lines.
    QCOMPARE(calls, expected);
    QStringList got;
    for (const Line &l : run.lines) {
        // The start line, the DEBUG separator and the end line are the same in every row and are
        // left out.
        if (l.message != QStringLiteral("开始处理 1 张图片") && l.level != QLatin1String("DEBUG")
            && !l.message.startsWith(QStringLiteral("属性写入完成了")))
            got << l.level + QLatin1Char('|') + l.message;
    }
    QCOMPARE(got, lines);
}

// A video whose path holds Chinese characters is written as a copy in a folder of its own,
// copied back through a temporary file, and the folder is removed.
void TestWriteExif::videoInChinesePathWorksOnACopy()
{
    const QString tools = m_dir->filePath(QStringLiteral("tools"));
    // The stand-in changes the file it is given, as ExifTool would.
    const QString program
        = fake_exiftool(tools, QStringLiteral("for f; do :; done; printf 'written' >> \"$f\""));
    const QString path = m_root + QStringLiteral("/视频/旅行.mov");
    write_file(path, "video:");
    WriteExifFields fields;
    fields.cameraBrand = QStringLiteral("DJI");
    const Run run = run_on(m_root, fields, { program, 30000, {} });
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(
        run.messages(QStringLiteral("INFO")).first(), QStringLiteral("写入成功 旅行.mov: 相机品牌: DJI"));
    // The original holds the script's change, so the copy was written back.
    QCOMPARE(read_file(path), QByteArray("video:written"));
    const QList<QStringList> calls = recorded_calls(tools);
    QCOMPARE(calls.size(), 1);
    // The last argument is the file the script was given: a copy under the original name in its
    // own exiftool_temp_ folder, which must be gone afterwards.
    const QString working = calls.first().last();
    QVERIFY2(
        QFileInfo(working).dir().dirName().startsWith(QStringLiteral("exiftool_temp_")), qPrintable(working));
    QCOMPARE(QFileInfo(working).fileName(), QStringLiteral("旅行.mov"));
    QVERIFY(!QFileInfo::exists(QFileInfo(working).path()));
    // No temporary file is left beside the original.
    QCOMPARE(QDir(m_root + QStringLiteral("/视频")).entryList(QDir::Files | QDir::Hidden),
        QStringList { "旅行.mov" });
}

void TestWriteExif::rawTimeOut()
{
    const QString tools = m_dir->filePath(QStringLiteral("tools"));
    // exec turns the script into the sleep itself, so ending that process ends the sleep and
    // leaves no child behind.
    const QString program = fake_exiftool(tools, QStringLiteral("exec sleep 30"));
    write_file(m_root + QStringLiteral("/slow.cr3"), "raw");
    WriteExifFields fields;
    fields.cameraModel = QStringLiteral("X");
    QElapsedTimer timer;
    timer.start();
    // The environment's second value is 300 here against 30000 in the other runs, which is what
    // cuts the 30-second sleep short, well within the 20-second bound.
    const Run run = run_on(m_root, fields, { program, 300, {} });
    QVERIFY(timer.elapsed() < 20000);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList { QStringLiteral("处理 slow.cr3 超时") });
    QCOMPARE(run.failed, 1);
}

void TestWriteExif::realExifToolOnVideoAndRaw_data()
{
    QTest::addColumn<QString>("sample");
    QTest::newRow("QuickTime") << "QuickTime.mov";
    QTest::newRow("Canon CR2") << "CanonRaw.cr2";
    QTest::newRow("DNG") << "DNG.dng";
    QTest::newRow("Fujifilm RAF") << "FujiFilm.raf";
}

void TestWriteExif::realExifToolOnVideoAndRaw()
{
    QFETCH(QString, sample);
    const QString path = copy_sample(sample, m_root + QStringLiteral("/相机/") + sample);
    WriteExifFields fields;
    fields.cameraBrand = QStringLiteral("Moxafen Test");
    fields.cameraModel = QStringLiteral("Galaxy Z Fold5");
    fields.position = QStringLiteral("-33.856784,151.215297");
    fields.shootTime = ShootTime::at(QStringLiteral("2023:05:06 03:00:00"));
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(run.written, 1);
    const QJsonObject read = exiftool_tags(path);
    bool model_found = false;
    // Any group's Model counts, since videos and raw formats store it under different groups.
    for (auto it = read.begin(); it != read.end(); ++it) {
        if (it.key().endsWith(QLatin1String(":Model")) && it.value().toString() == fields.cameraModel)
            model_found = true;
    }
    QVERIFY(model_found);
    const bool video = sample.endsWith(QLatin1String(".mov"));
    bool time_found = false;
    // The video's date is stored in UTC, eight hours earlier, while raw files keep the local time.
    for (auto it = read.begin(); it != read.end(); ++it) {
        if (it.key().endsWith(QLatin1String(":CreateDate"))
            && it.value().toString().startsWith(
                video ? QStringLiteral("2023:05:05 19:00:00") : QStringLiteral("2023:05:06 03:00:00")))
            time_found = true;
    }
    QVERIFY(time_found);
    // No copy: the path is ASCII below the temporary folder? Only the Chinese one needs it.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList { sample });
}

void TestWriteExif::videoPositionKeepsItsSign_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::newRow("south, east") << -33.86 << 151.2;
    QTest::newRow("north, west") << 39.9 << -75.1;
    QTest::newRow("south, west") << -0.5 << -0.25;
}

// ExifTool keeps a movie's position in XMP and in QuickTime's GPSCoordinates: both read back
// with the sign of the hemisphere.
void TestWriteExif::videoPositionKeepsItsSign()
{
    QFETCH(double, lat);
    QFETCH(double, lon);
    const QString path = copy_sample(QStringLiteral("QuickTime.mov"), m_root + QStringLiteral("/clip.mov"));
    WriteExifFields fields;
    // QString::arg(double) writes the shortest form, so the first row sends "-33.86,151.2".
    fields.position = QStringLiteral("%1,%2").arg(lat).arg(lon);
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(run.written, 1);
    const QJsonObject read = exiftool_tags(path);
    // XMP keeps the signed decimal, which must equal the input exactly.
    QCOMPARE(read.value(QStringLiteral("XMP-exif:GPSLatitude")).toDouble(), lat);
    QCOMPARE(read.value(QStringLiteral("XMP-exif:GPSLongitude")).toDouble(), lon);
    QStringList coordinates;
    for (auto it = read.begin(); it != read.end(); ++it) {
        if (it.key().endsWith(QLatin1String(":GPSCoordinates")))
            coordinates << it.value().toString();
    }
    QVERIFY(!coordinates.isEmpty());
    for (const QString &text : std::as_const(coordinates)) {
        // Read with -n, GPSCoordinates is space-separated numbers, latitude then longitude, each
        // carrying its own sign.
        const QStringList parts = text.split(QLatin1Char(' '));
        QVERIFY2(parts.size() >= 2, qPrintable(text));
        QCOMPARE(parts[0].toDouble(), lat);
        QCOMPARE(parts[1].toDouble(), lon);
    }
}

void TestWriteExif::runWithoutFieldsIsRefused()
{
    const QString path = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QStringLiteral("/a.jpg"));
    const QByteArray before = read_file(path);
    WriteExifFields fields;
    fields.rating = QStringLiteral("0");
    fields.position = QStringLiteral("91,10");
    // A 0 rating and an out-of-range position count as no field at all.
    QVERIFY(!WriteExifThread::has_fields(fields));
    WriteExifThread worker({ { m_root, true } }, fields);
    Recorder recorder(worker);
    worker.start();
    worker.wait();
    const Run run = recorder.run();
    // The refusal comes before any file is listed: a single error line, one finished signal, a
    // total of 0 and the file unchanged.
    QCOMPARE(worker.refusal(), QStringLiteral("没有要写入的属性"));
    QCOMPARE(run.lines.size(), 1);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList { QStringLiteral("没有要写入的属性") });
    QCOMPARE(run.finished, 1);
    QCOMPARE(worker.total_count(), 0);
    QCOMPARE(read_file(path), before);
}

// A file takes what its format holds; what it cannot is named once per format, and a file
// that took nothing is not counted written.
void TestWriteExif::countsTellWhatWasWritten()
{
    const QString jpeg = copy_sample(QStringLiteral("Canon_40D.jpg"), m_root + QStringLiteral("/a.jpg"));
    for (const char *name : { "one.avi", "two.AVI", "sub/three.avi" })
        write_file(m_root + QLatin1Char('/') + QLatin1String(name), "RIFF....AVI LIST");
    const QString png
        = copy_sample(QStringLiteral("PNG.png"), m_root + QStringLiteral("/IMG_20230506_123456.png"));
    const QByteArray avi_before = read_file(m_root + QStringLiteral("/one.avi"));
    WriteExifFields fields;
    fields.title = QStringLiteral("西湖 日落");
    fields.rating = QStringLiteral("4");
    fields.shootTime = ShootTime::from_name();
    const Run run = run_on(m_root, fields);
    QCOMPARE(run.messages(QStringLiteral("ERROR")), QStringList());
    const QStringList warnings = run.messages(QStringLiteral("WARNING"));
    // An unsupported set is named once per format, not per file, so three AVIs give one line.
    QCOMPARE(warnings.count(QStringLiteral("AVI 文件不支持写入：标题、评分、拍摄时间")), 1);
    QCOMPARE(warnings.count(QStringLiteral("PNG 文件不支持写入：标题、评分")), 1);
    QCOMPARE(warnings.size(), 3); // and the start line
    // The JPEG takes the title and rating (its name holds no date), the PNG its time only.
    QCOMPARE(run.lines.last().message, end_line(2, 0, 5, 1, 3));
    // run.written counts the partly written PNG too, which makes it 2.
    QCOMPARE(run.written, 2);
    QCOMPARE(read_file(m_root + QStringLiteral("/one.avi")), avi_before);
    QCOMPARE(exiv2_tags(jpeg).value(QStringLiteral("Exif.Image.ImageDescription")).bytes,
        ascii_value(fields.title));
    QVERIFY(read_file(png).contains("Creation Time"));
}

// A stop while files wait: the files being written finish, the waiting ones are never
// opened, and the abort line comes before the end lines.
void TestWriteExif::stopLeavesWaitingFilesUnopened()
{
    const QString tools = m_dir->filePath(QStringLiteral("tools"));
    const QString gate = m_dir->filePath(QStringLiteral("gate"));
    // Each call blocks until the gate file exists, so the first calls hold every pool thread while
    // the remaining videos wait.
    const QString program
        = fake_exiftool(tools, QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done").arg(gate));
    for (int i = 0; i < 12; ++i)
        write_file(m_root + QStringLiteral("/v%1.mp4").arg(i, 2, 10, QLatin1Char('0')), "v");
    WriteExifFields fields;
    fields.cameraBrand = QStringLiteral("DJI");
    WriteExifThread worker({ { m_root, true } }, fields, { program, 30000, {} });
    Recorder recorder(worker);
    worker.start();
    // The expected pool size of one to four threads; the recorded calls reach it once every thread
    // is inside a call.
    const int pool = qMax(1, qMin(4, QThread::idealThreadCount()));
    QTRY_COMPARE_WITH_TIMEOUT(recorded_calls(tools).size(), pool, 10000);
    // The stop comes while the gate is still closed; opening it afterwards lets the running calls
    // finish.
    worker.stop();
    write_file(gate, "");
    QVERIFY(worker.wait(30000));
    const Run run = recorder.run();
    // No call was made after the stop, so the waiting videos never reached ExifTool.
    QCOMPARE(recorded_calls(tools).size(), pool);
    QCOMPARE(run.finished, 1);
    QVERIFY(worker.was_stopped());
    const QStringList debug = run.messages(QStringLiteral("DEBUG"));
    // The DEBUG lines are the abort line followed by the separator, and the run still closes with
    // its INFO end line.
    QCOMPARE(debug, QStringList({ QStringLiteral("EXIF写入操作已成功中止"), QString(40, QLatin1Char('=')) }));
    QCOMPARE(run.lines.last().level, QStringLiteral("INFO"));
    // Fewer than all 12 videos are counted as either written or failed.
    QVERIFY(worker.written_count() + worker.failed_count() < 12);
}

QTEST_GUILESS_MAIN(TestWriteExif)
#include "tst_write_exif.moc"
