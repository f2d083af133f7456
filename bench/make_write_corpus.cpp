// Writes the JPEG corpus of write.sh: COUNT photos of 1, 2 and 3 megapixels (in turn),
// each carrying the EXIF segment of a real camera file (maker note and thumbnail included),
// so that a write has a real block to rewrite. Usage: make_write_corpus DIR COUNT SAMPLE.jpg

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// The first APP1 "Exif" segment of a JPEG, whole (marker and length included).
QByteArray exif_segment(const QByteArray &jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF) {
        const quint8 marker = quint8(jpeg.at(at + 1));
        const qsizetype length = (quint8(jpeg.at(at + 2)) << 8) | quint8(jpeg.at(at + 3));
        if (marker == 0xE1 && jpeg.mid(at + 4, 6) == QByteArrayLiteral("Exif\0\0"))
            return jpeg.mid(at, 2 + length);
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return {};
}

QByteArray photo(int width, int height, const QByteArray &exif)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(240, 200, 120));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random { quint32(width) };
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate()));
        painter.drawEllipse(QPoint(random.bounded(width), random.bounded(height)), 10 + random.bounded(80),
            10 + random.bounded(80));
    }
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return jpeg.left(2) + exif + jpeg.mid(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_write_corpus DIR COUNT SAMPLE.jpg\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    QFile sample(QString::fromLocal8Bit(argv[3]));
    if (!sample.open(QIODevice::ReadOnly) || !QDir().mkpath(folder))
        return 1;
    const QByteArray exif = exif_segment(sample.readAll());
    const QList<QByteArray> photos
        = { photo(1152, 864, exif), photo(1632, 1224, exif), photo(2000, 1500, exif) };
    for (int i = 0; i < count; ++i) {
        QFile file(QDir(folder).filePath(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(photos[i % 3]) != photos[i % 3].size())
            return 1;
    }
    return 0;
}
