// Writes the JPEG corpus of bench/arrange.sh: small JPEGs whose EXIF block (written here by
// hand, little-endian TIFF) holds a capture time, a camera and a position inside China, spread
// over nested folders, plus PNGs with a "Creation Time" text, text files and files without an
// extension. A fixed seed makes every run build the same corpus.
//
//   make_arrange_corpus FOLDER [JPEG_COUNT] [--one-month]
//
// With --one-month every file is a JPEG taken in May 2024 by one camera, all in one folder:
// the corpus of names that clash.

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTextStream>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace {

// One IFD entry before layout: values of more than four bytes go to the data area.
struct Entry {
    quint16 tag;
    quint16 type;
    quint32 count;
    QByteArray data;
    bool is_pointer = false; // a LONG filled with the offset of another IFD
};

enum : quint16 { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7 };

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

Entry ascii(quint16 tag, const QByteArray &text)
{
    QByteArray data = text;
    data.append('\0');
    return { tag, Ascii, quint32(data.size()), data };
}

Entry rationals(quint16 tag, const std::vector<std::pair<quint32, quint32>> &values)
{
    QByteArray data;
    for (const auto &[numerator, denominator] : values) {
        put32(data, numerator);
        put32(data, denominator);
    }
    return { tag, Rational, quint32(values.size()), data };
}

Entry short_value(quint16 tag, quint16 value)
{
    QByteArray data;
    put16(data, value);
    data.append(2, '\0');
    return { tag, Short, 1, data };
}

Entry pointer(quint16 tag)
{
    return { tag, Long, 1, QByteArray(4, '\0'), true };
}

// Appends one IFD at the end of `tiff` (offsets count from the TIFF header) and returns where
// each pointer entry's value lies, so the caller can fill in the sub-IFD offsets.
std::vector<qsizetype> write_ifd(QByteArray &tiff, const std::vector<Entry> &entries)
{
    const qsizetype start = tiff.size();
    const qsizetype data_start = start + 2 + qsizetype(entries.size()) * 12 + 4;
    QByteArray data;
    std::vector<qsizetype> pointers;
    put16(tiff, quint16(entries.size()));
    for (const Entry &entry : entries) {
        put16(tiff, entry.tag);
        put16(tiff, entry.type);
        put32(tiff, entry.count);
        if (entry.is_pointer)
            pointers.push_back(tiff.size());
        if (entry.data.size() <= 4) {
            QByteArray inline_value = entry.data;
            inline_value.append(4 - inline_value.size(), '\0');
            tiff.append(inline_value);
        } else {
            put32(tiff, quint32(data_start + data.size()));
            data.append(entry.data);
            if (data.size() % 2)
                data.append('\0');
        }
    }
    put32(tiff, 0); // no next IFD
    tiff.append(data);
    return pointers;
}

void set32(QByteArray &tiff, qsizetype at, quint32 value)
{
    qToLittleEndian(value, tiff.data() + at);
}

std::vector<std::pair<quint32, quint32>> degrees_minutes_seconds(double value)
{
    value = std::abs(value);
    const quint32 degrees = quint32(value);
    const double minutes_full = (value - degrees) * 60.0;
    const quint32 minutes = quint32(minutes_full);
    const quint32 seconds_hundredths = quint32(std::lround((minutes_full - minutes) * 60.0 * 100.0));
    return { { degrees, 1 }, { minutes, 1 }, { seconds_hundredths, 100 } };
}

struct Shot {
    QDateTime taken;
    QByteArray make; // empty: no Make tag
    QByteArray model;
    bool gps = false;
    double latitude = 0;
    double longitude = 0;
};

QByteArray exif_app1(const Shot &shot)
{
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    const QByteArray stamp = shot.taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1();

    std::vector<Entry> ifd0;
    if (!shot.make.isEmpty())
        ifd0.push_back(ascii(0x010F, shot.make));
    if (!shot.model.isEmpty())
        ifd0.push_back(ascii(0x0110, shot.model));
    ifd0.push_back(short_value(0x0112, 1));
    ifd0.push_back(ascii(0x0132, stamp));
    ifd0.push_back(pointer(0x8769));
    if (shot.gps)
        ifd0.push_back(pointer(0x8825));
    const std::vector<qsizetype> pointers = write_ifd(tiff, ifd0);

    set32(tiff, pointers[0], quint32(tiff.size()));
    write_ifd(
        tiff, { { 0x9000, Undefined, 4, QByteArray("0232") }, ascii(0x9003, stamp), ascii(0x9004, stamp) });

    if (shot.gps) {
        set32(tiff, pointers[1], quint32(tiff.size()));
        write_ifd(tiff,
            { { 0x0000, Byte, 4, QByteArray("\x02\x03\x00\x00", 4) },
                ascii(0x0001, shot.latitude >= 0 ? "N" : "S"),
                rationals(0x0002, degrees_minutes_seconds(shot.latitude)),
                ascii(0x0003, shot.longitude >= 0 ? "E" : "W"),
                rationals(0x0004, degrees_minutes_seconds(shot.longitude)) });
    }

    QByteArray segment("\xFF\xE1", 2);
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    segment.append(char((body.size() + 2) >> 8));
    segment.append(char((body.size() + 2) & 0xFF));
    segment.append(body);
    return segment;
}

// A few tiny pictures; the corpus is about metadata, not pixels.
QList<QByteArray> jpeg_bodies(QRandomGenerator &random)
{
    QList<QByteArray> bodies;
    for (int i = 0; i < 8; ++i) {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(random.bounded(image.width()), y, random.generate());
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        bodies << bytes;
    }
    return bodies;
}

struct Camera {
    const char *make;
    const char *model;
};

const Camera cameras[] = {
    { "Canon", "Canon EOS 5D Mark IV" },
    { "NIKON CORPORATION", "NIKON D750" },
    { "SONY", "ILCE-7M3" },
    { "Apple", "iPhone 13 Pro" },
    { "HUAWEI", "ELS-AN00" },
    { "Xiaomi", "M2102K1C" },
    { "FUJIFILM", "X-T4" },
    { "OLYMPUS CORPORATION", "E-M10MarkIII" },
    { "Panasonic", "DC-GH5" },
    { "OPPO", "PEEM00" },
};

// Places in mainland China; positions are spread a few kilometres around them.
const std::pair<double, double> places[] = {
    { 39.9042, 116.4074 }, // Beijing
    { 31.2304, 121.4737 }, // Shanghai
    { 23.1291, 113.2644 }, // Guangzhou
    { 22.5431, 114.0579 }, // Shenzhen
    { 30.5728, 104.0668 }, // Chengdu
    { 34.3416, 108.9398 }, // Xi'an
    { 30.5928, 114.3055 }, // Wuhan
    { 30.2741, 120.1551 }, // Hangzhou
    { 25.0389, 102.7183 }, // Kunming
    { 45.8038, 126.5349 }, // Harbin
    { 43.8256, 87.6168 }, // Urumqi
    { 29.6520, 91.1721 }, // Lhasa
    { 36.0671, 103.8343 }, // Lanzhou
    { 26.0745, 119.2965 }, // Fuzhou
    { 28.2282, 112.9388 }, // Changsha
    { 32.0603, 118.7969 }, // Nanjing
    { 36.6512, 117.1201 }, // Jinan
    { 38.0428, 114.5149 }, // Shijiazhuang
    { 20.0440, 110.1999 }, // Haikou
    { 40.8426, 111.7492 }, // Hohhot
};

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: make_arrange_corpus FOLDER [JPEG_COUNT] [--one-month]\n";
        return 2;
    }
    const QString root = arguments.at(1);
    const int jpeg_count = arguments.size() > 2 ? arguments.at(2).toInt() : 5000;
    QRandomGenerator random(20240501);

    if (arguments.contains(QStringLiteral("--one-month"))) {
        const QString card = QDir(root).filePath(QStringLiteral("card"));
        if (!QDir().mkpath(card))
            return 1;
        const QList<QByteArray> bodies = jpeg_bodies(random);
        const QDateTime may(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < jpeg_count; ++i) {
            Shot shot;
            shot.taken = may.addSecs(qint64(random.bounded(30 * 24 * 3600)));
            shot.make = cameras[0].make;
            shot.model = cameras[0].model;
            const QByteArray &body = bodies.at(int(random.bounded(bodies.size())));
            const QByteArray bytes = body.left(2) + exif_app1(shot) + body.mid(2);
            if (!write_file(
                    QDir(card).filePath(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'))), bytes))
                return 1;
        }
        return 0;
    }

    // Nested albums: ten at the top, some with subfolders two levels deep.
    QStringList folders;
    for (int a = 0; a < 10; ++a) {
        const QString album = QStringLiteral("album_%1").arg(a, 2, 10, QLatin1Char('0'));
        folders << album;
        for (int s = 0; s < int(random.bounded(4)); ++s) {
            const QString sub = album + QStringLiteral("/day_%1").arg(s + 1);
            folders << sub;
            if (random.bounded(3) == 0)
                folders << sub + QStringLiteral("/raw export");
        }
    }
    for (const QString &folder : std::as_const(folders)) {
        if (!QDir(root).mkpath(folder)) {
            QTextStream(stderr) << "cannot create " << root << '/' << folder << '\n';
            return 1;
        }
    }
    auto some_folder = [&]() { return QDir(root).filePath(folders.at(int(random.bounded(folders.size())))); };

    const QList<QByteArray> bodies = jpeg_bodies(random);
    const QDateTime first(QDate(2005, 1, 1), QTime(0, 0), Qt::UTC);
    const qint64 span
        = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - first.toSecsSinceEpoch();
    const char *const extensions[] = { ".jpg", ".jpg", ".jpg", ".JPG", ".jpeg" };

    for (int i = 0; i < jpeg_count; ++i) {
        const QByteArray &body = bodies.at(int(random.bounded(bodies.size())));
        const int kind = int(random.bounded(100));
        QByteArray bytes = body.left(2); // SOI
        if (kind >= 3) { // 3 in 100 carry no EXIF block at all
            Shot shot;
            shot.taken = first.addSecs(qint64(random.bounded(double(span))));
            const Camera &camera = cameras[random.bounded(int(std::size(cameras)))];
            if (kind >= 8) // 5 in 100 without a make
                shot.make = camera.make;
            shot.model = camera.model;
            shot.gps = kind < 90; // 10 in 100 without a position
            const auto &[latitude, longitude] = places[random.bounded(int(std::size(places)))];
            shot.latitude = latitude + (random.generateDouble() - 0.5) * 0.1;
            shot.longitude = longitude + (random.generateDouble() - 0.5) * 0.1;
            bytes += exif_app1(shot);
        }
        bytes += body.mid(2);
        const QString name = QStringLiteral("IMG_%1%2")
                                 .arg(i, 5, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(extensions[random.bounded(int(std::size(extensions)))]));
        if (!write_file(QDir(some_folder()).filePath(name), bytes))
            return 1;
    }

    // About one other file per twenty photos of each kind.
    const int others = qMax(1, jpeg_count / 20);
    for (int i = 0; i < others; ++i) {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(random.generate()));
        image.setText(QStringLiteral("Creation Time"),
            first.addSecs(qint64(random.bounded(double(span))))
                .toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
        if (!image.save(QDir(some_folder()).filePath(QStringLiteral("Screenshot_%1.png").arg(i)), "PNG"))
            return 1;
        if (!write_file(QDir(some_folder()).filePath(QStringLiteral("note_%1.txt").arg(i)),
                QByteArrayLiteral("a note beside the photos\n")))
            return 1;
        if (!write_file(QDir(some_folder()).filePath(QStringLiteral("checksum_%1").arg(i)),
                QByteArray::number(random.generate64(), 16) + '\n'))
            return 1;
    }
    return 0;
}
