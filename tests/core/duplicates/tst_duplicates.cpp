// The look-alike finder's engine: fingerprints and their limits, the guards against hostile
// images, the fingerprinting run (filter, progress, stop), grouping, the fingerprint cache and
// a run over the sample media with resized and re-encoded copies.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <numeric>
#include <optional>
#include <sys/stat.h>

#include <jpeglib.h>

#include "Crc32.h"
#include "core/duplicates/ContrastWorker.h"
#include "core/duplicates/FingerprintCache.h"
#include "core/duplicates/HashWorker.h"
#include "core/duplicates/ImageCollection.h"
#include "core/duplicates/ImageHasher.h"
#include "core/media/ImageDecoder.h"

namespace {

// Four bytes, most significant first, used for PNG chunk lengths, sizes and checksums.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// One PNG chunk; `claimed` replaces the true length in the header when set.
QByteArray png_chunk(const QByteArray &type, const QByteArray &data, std::optional<quint32> claimed = {})
{
    // The layout is length, type, data, then a CRC over type and data. When claimed is set, the
    // CRC still matches, so the false length is the only fault a reader can find.
    return be32(claimed.value_or(quint32(data.size()))) + type + data + be32(crc32_of(type + data));
}

// A PNG signature and an IHDR chunk holding the given width and height, with no image data after
// it.
QByteArray png_header(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8)
        + png_chunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5));
}

// A picture with detail, so that fingerprints carry information.
QImage photo_like(int width, int height, quint32 seed)
{
    // The generator is seeded, so each seed gives the same picture on every run. Different seeds
    // give pictures whose fingerprints differ.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    image.fill(QColor::fromHsv(int(random.bounded(360)), 120, 160));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(
            QColor::fromHsv(int(random.bounded(360)), int(random.bounded(256)), int(random.bounded(256))));
        painter.setPen(Qt::NoPen);
        // Adding 5 to each radius keeps every ellipse at least a few pixels across.
        painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)),
            random.bounded(width / 3) + 5, random.bounded(height / 3) + 5);
    }
    return image;
}

QImage gradient(int width, int height, bool rising)
{
    // A horizontal grey ramp in which every row is the same. Values run from 0 at x = 0 to 255 at
    // x = width - 1; for width 640, x = 320 gives 320*255/639 = 127. The width must be at least 2,
    // or the division is by zero.
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int value = x * 255 / (width - 1);
            // rising goes from dark to light left to right, and falling is its mirror.
            // knownFingerprints expects all 64 bits set for the first and none for the second.
            line[x] = uchar(rising ? value : 255 - value);
        }
    }
    return image;
}

// A JPEG in CMYK (which has no luma channel), written with libjpeg since Qt writes none.
bool write_cmyk_jpeg(const QString &path, const QImage &image)
{
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    // CMYK input has four components per pixel, so each row needs four bytes per pixel.
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row buffer is refilled for every scanline and handed to libjpeg one line at a time.
    QByteArray row(image.width() * 4, Qt::Uninitialized);
    while (info.next_scanline < info.image_height) {
        // The pixels are read as QRgb, so the image must be 32-bit; the caller converts it to
        // RGB32 first.
        const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(int(info.next_scanline)));
        for (int x = 0; x < image.width(); ++x) {
            // Adobe's inverted CMYK, as Photoshop writes it: K = 0, C, M, Y from R, G, B.
            row[4 * x] = char(qRed(pixels[x]));
            row[4 * x + 1] = char(qGreen(pixels[x]));
            row[4 * x + 2] = char(qBlue(pixels[x]));
            row[4 * x + 3] = char(255);
        }
        JSAMPROW line = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The result of fclose is checked because buffered output can still fail when it is flushed.
    return std::fclose(file) == 0;
}

// A Windows bitmap header (24 bits, uncompressed) claiming the size given.
QByteArray bmp_header(quint32 width, quint32 height)
{
    // 54 bytes hold the 14-byte file header and the 40-byte info header. The file size written is
    // 54 + 64, matching the 64 zero bytes the test appends. 16000 x 16000 at 3 bytes per pixel
    // would need about 768 MB.
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    qToLittleEndian<quint32>(54 + 64, bytes.data() + 2);
    qToLittleEndian<quint32>(54, bytes.data() + 10);
    qToLittleEndian<quint32>(40, bytes.data() + 14);
    qToLittleEndian<quint32>(width, bytes.data() + 18);
    qToLittleEndian<quint32>(height, bytes.data() + 22);
    qToLittleEndian<quint16>(1, bytes.data() + 26);
    qToLittleEndian<quint16>(24, bytes.data() + 28);
    return bytes;
}

// A little-endian TIFF of one 8-bit grey strip claiming the size given.
QByteArray tiff_header(quint32 width, quint32 height)
{
    // Tags 256 and 257 carry the claimed width and height. The strip is declared at offset 200
    // with 16 bytes (tags 273 and 279), and the padding below supplies those bytes.
    const QList<std::array<quint32, 3>> tags = { { 256, 4, width }, { 257, 4, height }, { 258, 3, 8 },
        { 259, 3, 1 }, { 262, 3, 1 }, { 273, 4, 200 }, { 277, 3, 1 }, { 278, 4, height }, { 279, 4, 16 } };
    QByteArray bytes("II*\0", 4);
    bytes += QByteArray(4, '\0');
    // The first directory starts at offset 8, right after the byte-order mark, the magic number
    // and this offset field.
    qToLittleEndian<quint32>(8, bytes.data() + 4);
    QByteArray count(2, '\0');
    qToLittleEndian<quint16>(quint16(tags.size()), count.data());
    bytes += count;
    for (const auto &[tag, type, value] : tags) {
        QByteArray entry(12, '\0');
        qToLittleEndian<quint16>(quint16(tag), entry.data());
        qToLittleEndian<quint16>(quint16(type), entry.data() + 2);
        qToLittleEndian<quint32>(1, entry.data() + 4);
        // Type 3 is a 16-bit value stored in the first two bytes of the value field. Type 4 fills
        // all four bytes.
        if (type == 3)
            qToLittleEndian<quint16>(quint16(value), entry.data() + 8);
        else
            qToLittleEndian<quint32>(value, entry.data() + 8);
        bytes += entry;
    }
    bytes += QByteArray(4, '\0'); // no next directory
    // The header is 8 bytes, the count 2, the nine 12-byte entries 108 and the next-directory
    // field 4, making 122 bytes. Padding to 216 places the declared 16-byte strip at 200 inside
    // the file.
    bytes += QByteArray(200 + 16 - bytes.size(), '\0');
    return bytes;
}

// Sets the file's modification time to `seconds` and `nanoseconds`.
bool set_mtime(const QString &path, qint64 seconds, long nanoseconds)
{
    // UTIME_OMIT leaves the access time as it is. Only the modification time is set, to the
    // nanosecond, which is what cacheTellsNanoseconds needs.
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(seconds), nanoseconds } };
    // Returns false on failure, so callers can QVERIFY the result.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

FingerprintMap map_of(const QList<QPair<QString, Fingerprint>> &entries)
{
    // Entries keep the order given. The grouping rows depend on this, because groups come out in
    // the order their members first occur.
    FingerprintMap map;
    for (const auto &[path, fingerprint] : entries)
        map.append({ path, fingerprint });
    return map;
}

} // namespace

// Registers both types, so they can serve as columns in the data-driven grouping rows.
Q_DECLARE_METATYPE(FingerprintMap)
Q_DECLARE_METATYPE(GroupList)

class TestDuplicates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Replacing m_dir deletes the previous test's directory, so every test starts with an empty
    // folder.
    void init();

    void sizeAndRatioLimits_data();
    void sizeAndRatioLimits();
    void knownFingerprints_data();
    void knownFingerprints();
    void cmykJpegIsFingerprinted();
    void hammingDistance();
    void hostileImages_data();
    void hostileImages();
    void badImagesNeverStopARun();

    void extensionFilter();
    void progressEveryTenth();
    void stopMidHashEndsWithinTasksInFlight();
    void emptyListDeliversEmptyMap();

    void grouping_data();
    void grouping();
    void emptyMapIsWarned();
    void completeFindsPairsAcrossPrefixes();
    void completeMatchesAllPairs();

    void collectionWalksTopDown();
    void sampleMediaWithCopies();

    void livePhotoHalves();
    void cacheSparesDecoding();
    void damagedCacheIsSetAside();
    void cacheTellsNanoseconds();
    void earlierCacheIsAdopted();

private:
    // With no format given, QImage picks the format from the file extension, and quality applies
    // only to lossy formats. A failed save only warns; the path is returned anyway and later
    // checks catch the missing file.
    QString write(const QString &name, const QImage &image, const char *format = nullptr, int quality = -1);
    QString write_bytes(const QString &name, const QByteArray &bytes);
    // Runs a HashWorker to its end; the map, or absent when it delivered none.
    std::optional<FingerprintMap> hash(const QStringList &paths, const QString &cache = QString(),
        QList<int> *progress = nullptr, QStringList *log = nullptr);

    // Owned here so init() can replace it for every test.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDuplicates::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestDuplicates::write(const QString &name, const QImage &image, const char *format, int quality)
{
    const QString path = m_dir->filePath(name);
    // Creates any subfolders in the name, so names such as root/a/x.png work.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, format, quality))
        qWarning() << "could not write" << path;
    return path;
}

QString TestDuplicates::write_bytes(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

std::optional<FingerprintMap> TestDuplicates::hash(
    const QStringList &paths, const QString &cache, QList<int> *progress, QStringList *log)
{
    // The worker lives on this stack frame, while its signals are emitted from its own thread. The
    // lambdas are tied to this object, which lives in the test's thread, so each call arrives as a
    // posted event.
    HashWorker worker(paths);
    worker.set_cache_file(cache);
    std::optional<FingerprintMap> result;
    connect(
        &worker, &HashWorker::hash_completed, this, [&result](const FingerprintMap &map) { result = map; });
    if (progress)
        connect(&worker, &HashWorker::progress_updated, this, [progress](int value) { *progress << value; });
    if (log) {
        connect(&worker, &HashWorker::log_signal, this, [log](const QString &level, const QString &message) {
            *log << level + QLatin1Char(' ') + message;
        });
    }
    // Waits on the thread itself: a spy on QThread::finished is written from the worker's
    // thread while this one reads it.
    worker.start();
    // Gives up after two minutes and reports no map.
    if (!worker.wait(QDeadlineTimer(120000)))
        return std::nullopt;
    // Delivers the posted signal calls, so result, progress and log are filled before returning. A
    // result still absent afterwards means hash_completed was never emitted.
    QCoreApplication::sendPostedEvents();
    return result;
}

// The edges are 50 pixels per side and a ratio of 0.2 to 5 inclusive. 1000 x 199 gives 1000/199 ≈
// 5.03, just over 5, while 1000 x 200 is exactly 5 and passes.
void TestDuplicates::sizeAndRatioLimits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("fingerprinted");
    QTest::newRow("49 x 100") << 49 << 100 << false;
    QTest::newRow("100 x 49") << 100 << 49 << false;
    QTest::newRow("50 x 50") << 50 << 50 << true;
    QTest::newRow("1000 x 200 (exactly 5)") << 1000 << 200 << true;
    QTest::newRow("200 x 1000 (exactly 0.2)") << 200 << 1000 << true;
    QTest::newRow("1000 x 199") << 1000 << 199 << false;
    QTest::newRow("199 x 1000") << 199 << 1000 << false;
}

void TestDuplicates::sizeAndRatioLimits()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, fingerprinted);
    // As PNG (decoded whole) and as JPEG (decoded at a reduced scale): the limits are judged on
    // the true size either way.
    for (const char *extension : { "png", "jpg" }) {
        const QString path
            = write(QStringLiteral("image.%1").arg(QLatin1String(extension)), photo_like(width, height, 7));
        // An empty optional means the image was refused.
        QCOMPARE(ImageHasher::dhash(path).has_value(), fingerprinted);
    }
}

// A uniform image gives 0, a left-to-right rise sets every bit, and a fall sets none. These are
// exact values, so any change to how bits are ordered or compared shows up here.
void TestDuplicates::knownFingerprints_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint64>("fingerprint");
    QImage grey(300, 200, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    QTest::newRow("uniform grey") << grey << QStringLiteral("grey.png") << quint64(0);
    QTest::newRow("black to white") << gradient(640, 480, true) << QStringLiteral("rising.png")
                                    << ~quint64(0);
    QTest::newRow("white to black") << gradient(640, 480, false) << QStringLiteral("falling.png")
                                    << quint64(0);
    // Large enough for a reduced DCT scale, under a name in capitals.
    QTest::newRow("black to white, JPEG")
        << gradient(2400, 1600, true) << QStringLiteral("RISING.JPG") << ~quint64(0);
}

void TestDuplicates::knownFingerprints()
{
    QFETCH(QImage, image);
    QFETCH(QString, name);
    QFETCH(quint64, fingerprint);
    // Quality 95 affects only the JPEG row; the PNG rows ignore it.
    const std::optional<Fingerprint> found = ImageHasher::dhash(write(name, image, nullptr, 95));
    QVERIFY(found);
    QCOMPARE(*found, fingerprint);
}

void TestDuplicates::cmykJpegIsFingerprinted()
{
    // libjpeg gives no luma of a CMYK JPEG: Qt's reader takes it, as a colour image.
    const QImage image = gradient(640, 480, true).convertToFormat(QImage::Format_RGB32);
    const QString path = m_dir->filePath(QStringLiteral("cmyk.jpg"));
    QVERIFY(write_cmyk_jpeg(path, image));
    const std::optional<Fingerprint> found = ImageHasher::dhash(path);
    QVERIFY(found);
    // The same bits as the grey rising gradient: the colour path must reach the same fingerprint.
    QCOMPARE(*found, ~quint64(0));
}

void TestDuplicates::hammingDistance()
{
    QCOMPARE(ImageHasher::hamming_distance(0, 0), 0);
    QCOMPARE(ImageHasher::hamming_distance(0, ~quint64(0)), 64);
    // 0xF0 XOR 0x0F is 0xFF, which has eight bits set.
    QCOMPARE(ImageHasher::hamming_distance(0xF0, 0x0F), 8);
}

void TestDuplicates::hostileImages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // a part of the refusal, when the guard is ours

    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // A valid small JPEG that several rows below corrupt in different ways.
        photo_like(200, 150, 3).save(&buffer, "JPEG", 90);
    }
    QByteArray huge_jpeg = jpeg;
    // The first SOF0 marker's height and width: 60000 x 60000 from a few kilobytes.
    const qsizetype sof = huge_jpeg.indexOf(QByteArray("\xff\xc0", 2));
    QVERIFY(sof > 0);
    // In a SOF segment the marker (2 bytes), length (2) and precision (1) come first, so the
    // height sits at +5 and the width at +7.
    qToBigEndian<quint16>(60000, huge_jpeg.data() + sof + 5);
    qToBigEndian<quint16>(60000, huge_jpeg.data() + sof + 7);

    const QByteArray iend = png_chunk("IEND", QByteArray());
    const QByteArray idat = png_chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));

    // Rows with an empty reason are refused by a decoder rather than by the code's own guard. Only
    // a non-empty error is checked for them.
    QTest::newRow("empty file") << QStringLiteral("empty.jpg") << QByteArray() << QString();
    QTest::newRow("text named .png") << QStringLiteral("text.png") << QByteArray("not an image at all\n")
                                     << QString();
    QTest::newRow("JPEG header only")
        << QStringLiteral("head.jpg") << jpeg.left(20) << QStringLiteral("JPEG");
    QTest::newRow("JPEG cut in the middle of its data")
        << QStringLiteral("cut.jpg") << jpeg.left(jpeg.size() / 2) << QStringLiteral("ends before");
    QByteArray bad_table = jpeg;
    // The first quantisation table's precision and index nibbles set to an impossible 0xF.
    const qsizetype dqt = bad_table.indexOf(QByteArray("\xff\xdb", 2));
    QVERIFY(dqt > 0);
    // After the marker and the two-byte length, the byte at +4 holds the table's precision and
    // index.
    bad_table[dqt + 4] = char(0xff);
    QTest::newRow("JPEG with a broken table")
        << QStringLiteral("table.jpg") << bad_table << QStringLiteral("JPEG");
    QTest::newRow("JPEG claiming 60000 x 60000")
        << QStringLiteral("huge.jpg") << huge_jpeg << QStringLiteral("more than the limit");
    QTest::newRow("PNG claiming 100000 x 100000")
        << QStringLiteral("huge.png") << png_header(100000, 100000) + idat + iend
        << QStringLiteral("more than the limit");
    // The chunk claims nearly 2 GB inside a file only a few hundred bytes long, so a reader that
    // trusts the length reads far past the end.
    QTest::newRow("PNG text chunk claiming 2 GB")
        << QStringLiteral("chunk.png")
        << png_header(100, 100) + png_chunk("tEXt", QByteArray("Comment\0x", 9), 0x7ffffff0u) + idat + iend
        << QStringLiteral("past the end");
    // 0xfffffff0 is above the 2^31 - 1 limit PNG sets on chunk lengths, and it would be negative
    // if read as a signed 32-bit number.
    QTest::newRow("PNG chunk length above 2^31")
        << QStringLiteral("negative.png")
        << png_header(100, 100) + png_chunk("IDAT", QByteArray(), 0xfffffff0u)
        << QStringLiteral("past the end");
    QTest::newRow("GIF claiming 65535 x 65535")
        << QStringLiteral("huge.gif")
        << QByteArray(
               "GIF89a\xff\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\xff\xff\xff\xff\x00\x02\x02\x44\x01\x00;",
               30)
        << QString();
    QTest::newRow("BMP claiming 16000 x 16000")
        << QStringLiteral("huge.bmp") << bmp_header(16000, 16000) + QByteArray(64, '\0')
        << QStringLiteral("more than the limit");
    QTest::newRow("TIFF claiming 20000 x 20000")
        << QStringLiteral("huge.tif") << tiff_header(20000, 20000) << QStringLiteral("more than the limit");
    QByteArray huge_webp;
    {
        QBuffer buffer(&huge_webp);
        buffer.open(QIODevice::WriteOnly);
        photo_like(200, 150, 3).save(&buffer, "WEBP", 80);
    }
    // The VP8 frame's 14-bit width and height after its start code: 16383 x 16383.
    const qsizetype start = huge_webp.indexOf(QByteArray("\x9d\x01\x2a", 3));
    QVERIFY(start > 0);
    // 0x3fff fills all 14 size bits and leaves the two scaling bits at the top at zero.
    qToLittleEndian<quint16>(0x3fff, huge_webp.data() + start + 3);
    qToLittleEndian<quint16>(0x3fff, huge_webp.data() + start + 5);
    QTest::newRow("WebP claiming 16383 x 16383")
        << QStringLiteral("huge.webp") << huge_webp << QStringLiteral("more than the limit");
    QFile heic(QStringLiteral(MOXAFEN_MEDIA_DIR "/IMG_5195.HEIC"));
    QVERIFY(heic.open(QIODevice::ReadOnly));
    QByteArray huge_heic = heic.readAll();
    // The primary (grid) image's spatial extent, after the tiles' own: 16000 x 16000.
    const qsizetype ispe = huge_heic.lastIndexOf(QByteArray("ispe"));
    QVERIFY(ispe > 0);
    qToBigEndian<quint32>(16000, huge_heic.data() + ispe + 8);
    qToBigEndian<quint32>(16000, huge_heic.data() + ispe + 12);
    QTest::newRow("HEIC claiming 16000 x 16000")
        << QStringLiteral("huge.heic") << huge_heic << QStringLiteral("more than the limit");
    // Real JPEG bytes under a .heic name, with no guard reason expected.
    QTest::newRow("HEIC that is not one") << QStringLiteral("fake.heic") << jpeg << QString();
    // Only the start of an ftyp box, with nothing after it.
    QTest::newRow("HEIC cut short") << QStringLiteral("short.HEIC")
                                    << QByteArray("\x00\x00\x00\x18"
                                                  "ftypheic",
                                           12)
                                    << QString();
}

void TestDuplicates::hostileImages()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = write_bytes(name, bytes);
    // Passed by reference, so the test can see how much the decoder allocated into it.
    QImage buffer;
    const ImageHasher::Outcome outcome = ImageHasher::fingerprint_file(path, buffer);
    QCOMPARE(int(outcome.kind), int(ImageHasher::Outcome::Kind::Unreadable));
    QVERIFY(!outcome.error.isEmpty());
    if (!reason.isEmpty())
        QVERIFY2(outcome.error.contains(reason), qPrintable(outcome.error));
    // Nothing of the claimed size was ever allocated.
    QVERIFY(qint64(buffer.sizeInBytes()) < 64 * 1024 * 1024);
    // The header alone tells a run (finder or recognition) to refuse it before any decode.
    if (reason == QLatin1String("more than the limit")) {
        // For guard refusals, the header read on its own must already report the size as too
        // large.
        const std::optional<ImageDecoder::Header> header = ImageDecoder::read_header(path);
        QVERIFY(header);
        QVERIFY(header->too_large());
    }
    // The decoder this thread keeps is still good for the next image.
    QVERIFY(
        ImageHasher::fingerprint_file(write(QStringLiteral("next.jpg"), photo_like(200, 150, 4)), buffer).kind
        == ImageHasher::Outcome::Kind::Fingerprinted);
}

void TestDuplicates::badImagesNeverStopARun()
{
    // A garbage JPEG and a PNG claiming a huge size sit around a good image. The huge PNG's name
    // starts with a dash and holds a line break, and its path must still appear in exactly one log
    // line.
    const QString good = write(QStringLiteral("good.png"), photo_like(200, 150, 1));
    const QString bad = write_bytes(QStringLiteral("bad.jpg"), QByteArray("garbage"));
    const QString worse = write_bytes(QStringLiteral("-n\nworse.png"), png_header(100000, 100000));
    QStringList log;
    const std::optional<FingerprintMap> map = hash({ bad, good, worse }, QString(), nullptr, &log);
    QVERIFY(map);
    QCOMPARE(map->size(), 1);
    QCOMPARE(map->first().path, good);
    // Two log lines, one per bad file; the good image adds none.
    QCOMPARE(log.size(), 2);
    QVERIFY(log.filter(bad).size() == 1 && log.filter(worse).size() == 1);
}

void TestDuplicates::extensionFilter()
{
    const QImage image = photo_like(120, 100, 5);
    const QString kept = write(QStringLiteral("IMG.JPG"), image, "JPEG");
    // Real images under names that are not fingerprinted: no task may even open them.
    const QString raw = write(QStringLiteral("photo.nef"), image, "PNG");
    const QString text = write(QStringLiteral("notes.txt"), image, "PNG");
    const quint64 before = ImageHasher::decode_count();
    const std::optional<FingerprintMap> map = hash({ raw, kept, text });
    QVERIFY(map);
    QCOMPARE(map->size(), 1);
    QCOMPARE(map->first().path, kept);
    // decode_count is a process-wide counter, so only differences mean anything. A difference of 1
    // shows that the .nef and .txt files were never decoded.
    QCOMPARE(ImageHasher::decode_count() - before, quint64(1));
}

void TestDuplicates::progressEveryTenth()
{
    QStringList paths;
    for (int i = 0; i < 25; ++i)
        paths << write(QStringLiteral("p%1.png").arg(i), photo_like(60, 60, quint32(i)));
    QList<int> progress;
    const std::optional<FingerprintMap> map = hash(paths, QString(), &progress);
    QVERIFY(map);
    QCOMPARE(map->size(), 25);
    // Progress reaches 40 at the end, reported after the 10th, 20th and 25th of 25 files. For
    // example, 10 of 25 gives 10*40/25 = 16.
    QCOMPARE(progress, QList<int>({ 16, 32, 40 }));
}

void TestDuplicates::stopMidHashEndsWithinTasksInFlight()
{
    QStringList paths;
    // Large images make each decode slow enough that the stop can catch some in flight. The copies
    // are byte-identical, so every decode costs the same.
    const QString first = write(QStringLiteral("big0.png"), photo_like(1600, 1200, 1));
    for (int i = 0; i < 60; ++i) {
        const QString copy = m_dir->filePath(QStringLiteral("big%1.png").arg(i + 1));
        QVERIFY(QFile::copy(first, copy));
        paths << copy;
    }
    HashWorker worker(paths);
    bool delivered = false;
    connect(&worker, &HashWorker::hash_completed, this, [&delivered] { delivered = true; });
    // Stopped from the worker's own thread at its first report, after the tenth result.
    std::atomic<quint64> at_stop { 0 };
    connect(
        &worker, &HashWorker::progress_updated, &worker,
        [&worker, &at_stop](int) {
            // The direct connection runs this on the worker's thread. The is_stopping() check
            // makes only the first report record the count and stop the run.
            if (!worker.is_stopping()) {
                at_stop = ImageHasher::decode_count();
                worker.stop();
            }
        },
        Qt::DirectConnection);
    worker.start();
    QVERIFY(worker.wait(QDeadlineTimer(120000)));
    QCoreApplication::sendPostedEvents();
    // A stopped run delivers no map at all, not even a partial one.
    QVERIFY(!delivered);
    QVERIFY(at_stop > 0);
    // At most the four decodes under way when the stop came were finished after it.
    QVERIFY2(ImageHasher::decode_count() - at_stop <= 4,
        qPrintable(QString::number(ImageHasher::decode_count() - at_stop)));
}

void TestDuplicates::emptyListDeliversEmptyMap()
{
    QList<int> progress;
    // The one path has an unsupported extension in a folder that does not exist. The run must
    // still deliver a map, empty, and report no progress.
    const std::optional<FingerprintMap> map
        = hash({ QStringLiteral("/nowhere/a.txt") }, QString(), &progress);
    QVERIFY(map);
    QVERIFY(map->isEmpty());
    QVERIFY(progress.isEmpty());
}

void TestDuplicates::grouping_data()
{
    QTest::addColumn<FingerprintMap>("map");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<GroupList>("groups");

    const Fingerprint base = 0xABCD'0123'4567'89EFull;
    // Bit n counts from the most significant end (63 - n), so bits 0 to 15 are the fingerprint's
    // first 16 bits. For example, flip({0}) toggles 0x8000'0000'0000'0000.
    auto flip = [](std::initializer_list<int> bits) {
        Fingerprint result = base;
        for (const int bit : bits)
            result ^= Fingerprint(1) << (63 - bit);
        return result;
    };
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"),
                  d = QStringLiteral("d");
    QTest::newRow("threshold 0 groups identical fingerprints only")
        << map_of({ { a, base }, { c, base }, { b, flip({ 40 }) } }) << 0 << GroupList({ { a, c } });
    // Bit 3 lies in the first 16 bits, so a and b fall into different buckets. They never group
    // here, even though their distance of 1 is within 64.
    QTest::newRow("bit 3 apart never groups, even at 64")
        << map_of({ { a, base }, { b, flip({ 3 }) } }) << 64 << GroupList();
    QList<int> low48;
    for (int bit = 16; bit < 64; ++bit)
        low48 << bit;
    Fingerprint far = base;
    for (const int bit : low48)
        far ^= Fingerprint(1) << (63 - bit);
    // Bits 16 to 63 flipped give distance 48 with the first 16 bits shared. At threshold 48 they
    // must group.
    QTest::newRow("a shared prefix always groups at 48")
        << map_of({ { a, base }, { b, far } }) << 48 << GroupList({ { a, b } });
    // C is farther than 4 from A and B; D is within 4 of C (and of A, which no longer counts).
    QTest::newRow("chaining: (A, B) then (C, D)") << map_of({ { a, base }, { b, flip({ 20, 21 }) },
        { c, flip({ 30, 31, 32, 33, 34 }) }, { d, flip({ 30, 31 }) } })
                                                  << 4 << GroupList({ { a, b }, { c, d } });
    // A–B is 3 and B–C is 3, while A–C is 6, above the threshold of 3. All three still form one
    // group through B.
    QTest::newRow("a run chains members whose ends are far apart")
        << map_of({ { a, base }, { b, flip({ 20, 21, 22 }) }, { c, flip({ 20, 21, 22, 23, 24, 25 }) } }) << 3
        << GroupList({ { a, b, c } });
    // The distance is 6, one over the threshold of 5.
    QTest::newRow("two images farther apart than the threshold")
        << map_of({ { a, base }, { b, flip({ 20, 21, 22, 23, 24, 25 }) } }) << 5 << GroupList();
    // a and c share one key and b and d another. a's group comes first because its key occurs
    // first.
    QTest::newRow("buckets in the order their keys first occur")
        << map_of({ { a, base }, { b, flip({ 0 }) }, { c, base }, { d, flip({ 0 }) } }) << 0
        << GroupList({ { a, c }, { b, d } });
    QTest::newRow("empty map") << FingerprintMap() << 10 << GroupList();
}

void TestDuplicates::grouping()
{
    QFETCH(FingerprintMap, map);
    QFETCH(int, threshold);
    QFETCH(GroupList, groups);
    const std::optional<GroupList> found = ContrastWorker::group_by_prefix(map, threshold);
    QVERIFY(found);
    QCOMPARE(*found, groups);
}

void TestDuplicates::emptyMapIsWarned()
{
    for (const bool empty : { true, false }) {
        const FingerprintMap map = empty
            ? FingerprintMap()
            : map_of({ { QStringLiteral("x"), 1 }, { QStringLiteral("y"), 1 }, { QStringLiteral("z"), 2 } });
        ContrastWorker worker(map, 0);
        QStringList log;
        QList<int> progress;
        std::optional<GroupList> groups;
        connect(
            &worker, &ContrastWorker::log_signal, this, [&log](const QString &level, const QString &message) {
                log << level + QLatin1Char(' ') + message;
            });
        connect(
            &worker, &ContrastWorker::progress_signal, this, [&progress](int value) { progress << value; });
        connect(&worker, &ContrastWorker::result_signal, this,
            [&groups](const GroupList &list) { groups = list; });
        QSignalSpy finished(&worker, &ContrastWorker::finished_signal);
        worker.start();
        QVERIFY(worker.wait(QDeadlineTimer(10000)));
        // Delivers the signals posted from the worker's thread before they are checked.
        QCoreApplication::sendPostedEvents();
        QVERIFY(groups);
        if (empty) {
            QCOMPARE(log, QStringList({ QStringLiteral("WARNING 没有可对比的图片哈希数据") }));
            QVERIFY(groups->isEmpty());
            // An empty map gets the warning and an empty result, but finished_signal is never
            // emitted.
            QCOMPARE(finished.size(), 0);
        } else {
            QCOMPARE(log,
                QStringList({ QStringLiteral("INFO 开始对比 3 张图片的相似度，共需进行 3 次对比"),
                    QStringLiteral("DEBUG 相似度对比完成，发现 1 组相似图片") }));
            QCOMPARE(*groups, GroupList({ { QStringLiteral("x"), QStringLiteral("y") } }));
            QCOMPARE(finished.size(), 1);
            QCOMPARE(progress.last(), 100);
            // Progress must never go back and must end at 100.
            QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        }
    }
}

void TestDuplicates::completeFindsPairsAcrossPrefixes()
{
    const Fingerprint base = 0x1234'5678'9ABC'DEF0ull;
    // Apart in three of the first 16 bits only.
    const Fingerprint near = base ^ (Fingerprint(0b1000'0100'0100'0000) << 48);
    const FingerprintMap map = map_of({ { QStringLiteral("a"), base }, { QStringLiteral("b"), near } });
    QCOMPARE(*ContrastWorker::group_by_prefix(map, 6), GroupList());
    QCOMPARE(
        *ContrastWorker::group_complete(map, 3), GroupList({ { QStringLiteral("a"), QStringLiteral("b") } }));
    QCOMPARE(*ContrastWorker::group_complete(map, 2), GroupList());
}

void TestDuplicates::completeMatchesAllPairs()
{
    // Against comparing every pair: random fingerprints, with planted neighbours at every
    // distance up to 20, at thresholds below and above the 16-block limit of the index.
    QRandomGenerator random(42);
    FingerprintMap map;
    for (int i = 0; i < 300; ++i) {
        const Fingerprint fingerprint = random.generate64();
        map.append({ QStringLiteral("r%1").arg(i), fingerprint });
        // Every third fingerprint gets a neighbour with 0 to 20 random flips. Flipping the same
        // bit twice cancels out, so the true distance is at most the number of flips.
        if (i % 3 == 0) {
            Fingerprint near = fingerprint;
            const int flips = int(random.bounded(21));
            for (int k = 0; k < flips; ++k)
                near ^= Fingerprint(1) << random.bounded(64);
            map.append({ QStringLiteral("n%1").arg(i), near });
        }
    }
    // The reference is union-find over every pair, compared with group_complete at thresholds on
    // both sides of 16.
    for (const int threshold : { 0, 1, 4, 6, 10, 15, 20 }) {
        const int n = int(map.size());
        QList<int> parent(n);
        std::iota(parent.begin(), parent.end(), 0);
        std::function<int(int)> root
            = [&](int i) { return parent[i] == i ? i : parent[i] = root(parent[i]); };
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                if (ImageHasher::hamming_distance(map[i].fingerprint, map[j].fingerprint) <= threshold) {
                    const int x = root(i), y = root(j);
                    // The smaller index becomes the root, so each component's root is its first
                    // member in map order.
                    parent[qMax(x, y)] = qMin(x, y);
                }
            }
        }
        QMap<int, QStringList> components;
        QList<int> order;
        // order lists components by their first member. Only components with more than one member
        // count as groups, with members in map order.
        for (int i = 0; i < n; ++i) {
            if (!components.contains(root(i)))
                order << root(i);
            components[root(i)] << map[i].path;
        }
        GroupList expected;
        for (const int r : order) {
            if (components[r].size() > 1)
                expected << components[r];
        }
        // The comparison includes the order of the groups and of the members within them.
        QCOMPARE(*ContrastWorker::group_complete(map, threshold), expected);
    }
}

void TestDuplicates::collectionWalksTopDown()
{
    const QImage image = photo_like(60, 60, 1);
    const QString root = m_dir->filePath(QStringLiteral("root"));
    // Every file holds PNG data, so only the name decides. Five files are expected: b.jpg, c.NEF,
    // x.png, y.heic and w.Tiff. The bare .jpg name and notes.txt must be left out.
    for (const char *name : { "root/b.jpg", "root/c.NEF", "root/a/x.png", "root/a/deep/y.heic", "root/.jpg",
             "root/notes.txt", "root/z/w.Tiff" }) {
        write(QString::fromUtf8(name), image, "PNG");
    }
    // root/a is listed again though it lies under root. The set size of 5 below shows that each
    // file is collected once.
    const QStringList all
        = ImageCollection::collect_images({ { root, true }, { root + QStringLiteral("/a"), true } });
    QCOMPARE(all.size(), 5);
    QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), 5); // each file once
    // The folder's own files first, then each subfolder with everything below it.
    QVERIFY(
        all.indexOf(root + QStringLiteral("/b.jpg")) < 2 && all.indexOf(root + QStringLiteral("/c.NEF")) < 2);
    // x.png and y.heic are adjacent, so a subfolder's whole tree comes out together.
    QVERIFY(qAbs(all.indexOf(root + QStringLiteral("/a/x.png"))
                - all.indexOf(root + QStringLiteral("/a/deep/y.heic")))
        == 1);
    // Without recursion, only the folder's own files are collected.
    const QStringList top = ImageCollection::collect_images({ { root, false } });
    QCOMPARE(QSet<QString>(top.cbegin(), top.cend()),
        QSet<QString>({ root + QStringLiteral("/b.jpg"), root + QStringLiteral("/c.NEF") }));
}

void TestDuplicates::sampleMediaWithCopies()
{
    // Each sample image, a copy resized (halved, or enlarged by half when halving would leave it
    // too small for a fingerprint) and a copy re-encoded as JPEG of lower quality.
    const QDir media(QStringLiteral(MOXAFEN_MEDIA_DIR));
    const QStringList samples = media.entryList(QDir::Files);
    QStringList paths;
    QList<QStringList> families;
    for (const QString &name : samples) {
        // Files the hash worker does not take are skipped.
        if (!HashWorker::is_supported(name))
            continue;
        const QString original = m_dir->filePath(name);
        QVERIFY(QFile::copy(media.filePath(name), original));
        const QImage image = ImageDecoder::load(original);
        // Thumbnail-sized samples (61 x 58) are too coarse for a copy to keep its first 16 bits.
        if (!ImageHasher::dhash(original) || qMin(image.width(), image.height()) < 64)
            continue;
        const QSize resized_size
            = image.width() >= 200 && image.height() >= 200 ? image.size() / 2 : image.size() * 3 / 2;
        const QString half = write(name + QStringLiteral(".resized.jpg"),
            image.scaled(resized_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG", 90);
        const QString lower = write(name + QStringLiteral(".q60.jpg"), image, "JPEG", 60);
        paths << original << half << lower;
        families << QStringList({ original, half, lower });
    }
    // At least six families are required, so a media folder missing its samples cannot pass.
    QVERIFY(families.size() >= 6);
    const std::optional<FingerprintMap> map = hash(paths);
    QVERIFY(map);
    // Every original and every copy must have received a fingerprint.
    QCOMPARE(map->size(), paths.size());
    // At the command line's default similarity, 90 (threshold 6), and above.
    for (const int threshold : { 6, 10 }) {
        const GroupList groups = *ContrastWorker::group_by_prefix(*map, threshold);
        for (const QStringList &family : std::as_const(families)) {
            bool together = false;
            for (const QStringList &group : groups)
                together = together
                    || std::all_of(family.cbegin(), family.cend(),
                        [&group](const QString &p) { return group.contains(p); });
            // On failure, the message gives the family's fingerprints in hex for diagnosis.
            if (!together) {
                QStringList bits;
                for (const QString &member : family) {
                    for (const FingerprintEntry &entry : *map) {
                        if (entry.path == member)
                            bits << QString::number(entry.fingerprint, 16);
                    }
                }
                QFAIL(qPrintable(QStringLiteral("%1 at %2: %3")
                                     .arg(family.first())
                                     .arg(threshold)
                                     .arg(bits.join(QLatin1Char(' ')))));
            }
        }
        // Nothing groups across different samples.
        QCOMPARE(groups.size(), families.size());
    }
}

void TestDuplicates::livePhotoHalves()
{
    // A Live Photo's still as HEIC and as the JPEG an export made of it, its video, and another
    // photo: the two stills look alike and group; the video is no image, and nothing else joins.
    const QString root = m_dir->filePath(QStringLiteral("live"));
    QVERIFY(QDir().mkpath(root));
    const QString heic = root + QStringLiteral("/IMG_1.HEIC");
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/IMG_5195.HEIC"), heic));
    const QImage still = ImageDecoder::load(heic);
    QVERIFY(!still.isNull());
    const QString jpeg = root + QStringLiteral("/IMG_1.JPG");
    // The JPEG is re-encoded at quality 85 from the decoded HEIC, so it matches in content but not
    // in bytes.
    QVERIFY(still.save(jpeg, "JPEG", 85));
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/QuickTime.mov"), root + QStringLiteral("/IMG_1.MOV")));
    const QString other = root + QStringLiteral("/other.jpg");
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/DSCN0010.jpg"), other));

    const QStringList images = ImageCollection::collect_images({ { root, true } });
    // The .MOV is not collected, so only three images are fingerprinted.
    QCOMPARE(QSet<QString>(images.cbegin(), images.cend()), (QSet<QString> { heic, jpeg, other }));
    const std::optional<FingerprintMap> map = hash(images);
    QVERIFY(map);
    const GroupList groups = *ContrastWorker::group_by_prefix(*map, 6);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(QSet<QString>(groups.first().cbegin(), groups.first().cend()), (QSet<QString> { heic, jpeg }));
}

void TestDuplicates::cacheSparesDecoding()
{
    // The cache sits in a subfolder that does not exist yet, so the worker must create it.
    const QString cache = m_dir->filePath(QStringLiteral("_internal/fingerprints.sqlite"));
    QStringList paths;
    for (int i = 0; i < 6; ++i)
        paths << write(QStringLiteral("c%1.jpg").arg(i), photo_like(300, 200, quint32(i)), "JPEG");
    // 30 x 30 is below the 50-pixel minimum. It is decoded on the first run, but its missing
    // fingerprint is cached as well.
    paths << write(QStringLiteral("tiny.png"), photo_like(30, 30, 9)); // no fingerprint, also kept

    quint64 before = ImageHasher::decode_count();
    const std::optional<FingerprintMap> first = hash(paths, cache);
    QVERIFY(first);
    // Seven decodes: six JPEGs plus the tiny PNG. Only the six JPEGs get fingerprints.
    QCOMPARE(ImageHasher::decode_count() - before, quint64(7));
    QCOMPARE(first->size(), 6);

    before = ImageHasher::decode_count();
    const std::optional<FingerprintMap> second = hash(paths, cache);
    QVERIFY(second);
    // Zero decodes, so all seven files, the tiny PNG's refusal included, came from the cache.
    QCOMPARE(ImageHasher::decode_count() - before, quint64(0));
    QCOMPARE(second->size(), first->size());
    for (const FingerprintEntry &entry : *first) {
        auto same = [&entry](const FingerprintEntry &other) { return other.path == entry.path; };
        const auto found = std::find_if(second->cbegin(), second->cend(), same);
        QVERIFY(found != second->cend());
        QCOMPARE(found->fingerprint, entry.fingerprint);
    }

    // Another picture under the same name and size: only the time tells, and it is read again.
    QFile touched(paths.at(2));
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(
        touched.fileTime(QFileDevice::FileModificationTime).addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    before = ImageHasher::decode_count();
    QVERIFY(hash(paths, cache));
    // Only the touched file is decoded again.
    QCOMPARE(ImageHasher::decode_count() - before, quint64(1));
}

void TestDuplicates::damagedCacheIsSetAside()
{
    const QString cache = m_dir->filePath(QStringLiteral("fingerprints.sqlite"));
    // Twenty characters repeated 400 times make 8000 bytes that are not a database.
    const QByteArray garbage = QByteArray("this is no database ").repeated(400);
    write_bytes(QStringLiteral("fingerprints.sqlite"), garbage);
    const QStringList paths = { write(QStringLiteral("x.png"), photo_like(100, 100, 1)),
        write(QStringLiteral("y.png"), photo_like(100, 100, 2)) };
    QStringList log;
    const std::optional<FingerprintMap> map = hash(paths, cache, nullptr, &log);
    QVERIFY(map);
    QCOMPARE(map->size(), 2);
    // The single warning concerns the cache; both images are fingerprinted as normal.
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().startsWith(QStringLiteral("WARNING")));
    QFile aside(cache + QStringLiteral(".broken"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The damaged file is kept byte for byte under the .broken suffix.
    QCOMPARE(aside.readAll(), garbage);
    // The new cache serves the next run.
    const quint64 before = ImageHasher::decode_count();
    QVERIFY(hash(paths, cache));
    // No decodes, so the cache rebuilt on the previous run serves both images.
    QCOMPARE(ImageHasher::decode_count() - before, quint64(0));
}

void TestDuplicates::cacheTellsNanoseconds()
{
    const QString cache = m_dir->filePath(QStringLiteral("fingerprints.sqlite"));
    // A bitmap's size depends on its dimensions only: a new picture keeps the file's size.
    const QString changing = write(QStringLiteral("changing.bmp"), photo_like(300, 200, 1), "BMP");
    const QString other = write(QStringLiteral("other.bmp"), photo_like(300, 200, 2), "BMP");
    const qint64 size = QFileInfo(changing).size();
    // A fixed second gives both saves the same whole-second time.
    const qint64 second = 1700000000;
    QVERIFY(set_mtime(changing, second, 100));
    const std::optional<FingerprintMap> first = hash({ changing, other }, cache);
    QVERIFY(first);
    QCOMPARE(first->size(), 2);
    // Seeds 1 and 2 differ, so threshold 0 groups nothing.
    QCOMPARE(ContrastWorker::group_by_prefix(*first, 0).value().size(), 0);

    // Saved again within the same second with the other picture: only the nanoseconds differ.
    write(QStringLiteral("changing.bmp"), photo_like(300, 200, 2), "BMP");
    QCOMPARE(QFileInfo(changing).size(), size);
    // Same size, same second, nanoseconds 100 against 900. Only a cache check that compares
    // nanoseconds notices the change.
    QVERIFY(set_mtime(changing, second, 900));
    const quint64 before = ImageHasher::decode_count();
    const std::optional<FingerprintMap> second_run = hash({ changing, other }, cache);
    QVERIFY(second_run);
    // Only the changed bitmap is decoded again; the other comes from the cache.
    QCOMPARE(ImageHasher::decode_count() - before, quint64(1));
    // Grouped by what it shows now.
    const GroupList groups = ContrastWorker::group_by_prefix(*second_run, 0).value();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(
        QSet<QString>(groups.first().cbegin(), groups.first().cend()), QSet<QString>({ changing, other }));
}

void TestDuplicates::earlierCacheIsAdopted()
{
    const QString earlier = m_dir->filePath(QStringLiteral("_internal/fingerprints.sqlite"));
    const QString file = m_dir->filePath(QStringLiteral("state/fingerprints.sqlite"));
    QStringList paths;
    for (int i = 0; i < 3; ++i)
        paths << write(QStringLiteral("w%1.png").arg(i), photo_like(200, 150, quint32(i)));
    // This run fills the cache at the earlier location.
    QVERIFY(hash(paths, earlier));
    QFile old(earlier);
    QVERIFY(old.open(QIODevice::ReadOnly));
    const QByteArray old_bytes = old.readAll();
    old.close();

    // The first run with the new place reads the earlier cache's copy and decodes nothing.
    quint64 before = ImageHasher::decode_count();
    {
        HashWorker worker(paths);
        // The second argument names the earlier cache, whose copy seeds the new location on first
        // use.
        worker.set_cache_file(file, earlier);
        worker.start();
        QVERIFY(worker.wait(QDeadlineTimer(120000)));
        // All three fingerprints were served from the adopted copy.
        QCOMPARE(worker.cached_count(), 3);
    }
    QCOMPARE(ImageHasher::decode_count() - before, quint64(0));
    QVERIFY(QFileInfo(file).isFile());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), old_bytes); // copied, not moved
    old.close();

    // Copied once: a cache already in place is never replaced by the earlier one.
    QVERIFY(QFile::remove(earlier));
    // Adopting from a file that does not exist still returns true.
    QVERIFY(FingerprintCache::adopt(m_dir->filePath(QStringLiteral("none.sqlite")), file));
    // Junk at the earlier location: adoption must still succeed and must leave the existing cache
    // alone. The next run decoding nothing shows it was not replaced.
    write_bytes(QStringLiteral("_internal/fingerprints.sqlite"), "not a database");
    QVERIFY(FingerprintCache::adopt(earlier, file));
    before = ImageHasher::decode_count();
    QVERIFY(hash(paths, file));
    QCOMPARE(ImageHasher::decode_count() - before, quint64(0));
}

QTEST_GUILESS_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
