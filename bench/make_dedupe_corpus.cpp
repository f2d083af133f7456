// Writes the corpus of dedupe.sh: COUNT photo-like JPEGs of WIDTH x HEIGHT (soft shapes over a
// gradient, with grain), a quarter of them near-duplicates of another image of the corpus
// (resized, re-encoded at a lower quality, brightened or cropped by 1 %), and the planted
// pairs, one "a<TAB>b" a line, in FOLDER/../truth.tsv.
//
//   make_dedupe_corpus FOLDER [COUNT (400)] [WIDTH (4000)] [HEIGHT (3000)]

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextStream>
#include <QtConcurrent>

#include <cstdio>

namespace {

QImage picture(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, random.bounded(width), height);
    sky.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 90, 230));
    sky.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 160, 90));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 30; ++i) {
        QRadialGradient blob(
            QPointF(random.bounded(width), random.bounded(height)), width / 8 + random.bounded(width / 4));
        blob.setColorAt(
            0, QColor::fromHsv(int(random.bounded(360)), int(random.bounded(256)), int(random.bounded(256))));
        blob.setColorAt(1, QColor(0, 0, 0, 0));
        painter.setBrush(blob);
        painter.drawEllipse(blob.center(), blob.radius(), blob.radius() * (0.5 + random.bounded(1.0)));
    }
    painter.end();
    // Grain, so that the files weigh what camera JPEGs weigh.
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(17)) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(
                qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    return image;
}

QImage altered(const QImage &image, int kind)
{
    switch (kind % 4) {
    case 0:
        return image.scaled(image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    case 1:
        return image; // saved again at a lower quality below
    case 2: {
        QImage brighter = image.copy();
        QPainter painter(&brighter);
        painter.fillRect(brighter.rect(), QColor(255, 255, 255, 20));
        return brighter;
    }
    default:
        return image.copy(
            image.width() / 200, image.height() / 200, image.width() * 99 / 100, image.height() * 99 / 100);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen"); // no window: images only
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_dedupe_corpus FOLDER [COUNT] [WIDTH] [HEIGHT]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = argc > 2 ? std::atoi(argv[2]) : 400;
    const int width = argc > 3 ? std::atoi(argv[3]) : 4000;
    const int height = argc > 4 ? std::atoi(argv[4]) : 3000;
    QDir().mkpath(folder);
    const int duplicates = count / 4;
    const int originals = count - duplicates;

    QList<int> indexes(originals);
    std::iota(indexes.begin(), indexes.end(), 0);
    auto name_of = [&folder](int i) {
        return QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
    };
    QtConcurrent::blockingMap(indexes, [&](int i) {
        const QImage image = picture(width, height, quint32(i) * 7919u + 1);
        image.save(name_of(i), "JPEG", 90);
        // The first `duplicates` originals each get one near-duplicate.
        if (i < duplicates) {
            const QString copy = QStringLiteral("%1/copy_%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
            altered(image, i).save(copy, "JPEG", i % 4 == 1 ? 60 : 85);
        }
    });

    QFile truth(QDir(folder).absoluteFilePath(QStringLiteral("../truth.tsv")));
    if (!truth.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    QTextStream out(&truth);
    for (int i = 0; i < duplicates; ++i)
        out << name_of(i) << '\t'
            << QStringLiteral("%1/copy_%2.jpg").arg(folder).arg(i, 5, 10, QLatin1Char('0')) << '\n';
    return 0;
}
