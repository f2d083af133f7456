// The boxes of MOV and MP4 files: the real QuickTime sample, movies built here box by box
// (32- and 64-bit headers, Apple's metadata keys, user-data items) and hostile ones (a box
// larger than the file or than its container, a header cut short, a zero-byte movie header,
// a million empty boxes, a 64-bit size beyond the file). A broken file gives no movie, never
// a crash or a hang.

#include "MovieBoxes.h"
#include "core/media/IsoBoxReader.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

using MovieBoxes::apple_metadata;
using MovieBoxes::be32;
using MovieBoxes::be64;
using MovieBoxes::box;
using MovieBoxes::full_box;
using MovieBoxes::movie_header;
using MovieBoxes::text_item;

const QByteArray ftyp = MovieBoxes::ftyp("qt  ");
const QByteArray xyz("\xA9xyz", 4);
const QByteArray mak("\xA9mak", 4);

} // namespace

class TestIsoBoxReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void the_real_sample();
    void built_movies();
    void hostile_files_data();
    void hostile_files();
    void only_regular_files();
};

void TestIsoBoxReader::the_real_sample()
{
    QString why;
    const std::optional<IsoBoxReader::Movie> movie
        = IsoBoxReader::read(QStringLiteral(MOXAFEN_MEDIA_DIR "/QuickTime.mov"), &why);
    QVERIFY2(movie, qPrintable(why));
    // ExifTool: Create Date 2005:08:11 14:03:54, Modify Date 2010:07:30 15:43:59 (UTC).
    const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), QTimeZone::utc());
    QVERIFY(movie->header.created && movie->header.modified);
    const QDateTime created(QDate(2005, 8, 11), QTime(14, 3, 54), QTimeZone::utc());
    QCOMPARE(epoch.addSecs(qint64(*movie->header.created)), created);
    QCOMPARE(epoch.addSecs(qint64(*movie->header.modified)),
        QDateTime(QDate(2010, 7, 30), QTime(15, 43, 59), QTimeZone::utc()));
    // Both tracks (video and sound) and their media: Track Create Date and Media Create Date.
    QCOMPARE(movie->tracks.size(), 2);
    for (const IsoBoxReader::Track &track : movie->tracks) {
        QVERIFY(track.header.created && track.media.created);
        QCOMPARE(epoch.addSecs(qint64(*track.header.created)), created);
        QCOMPARE(epoch.addSecs(qint64(*track.media.created)), created);
    }
    QVERIFY(!movie->short_header);
    QVERIFY(movie->boxes.contains("udta"));
    QVERIFY(!movie->user_data.isEmpty());
}

void TestIsoBoxReader::built_movies()
{
    // 32-bit header, Apple keys, user data; the data box after a free box.
    const QByteArray keys
        = apple_metadata({ { "com.apple.quicktime.creationdate", "2021-06-15T12:30:45+0800" },
            { "com.apple.quicktime.make", "Apple" } });
    const QByteArray user = box("udta", text_item(xyz, "+31.2304+121.4737/") + text_item(mak, "Canon"));
    const QByteArray plain = ftyp + box("free", QByteArray(10, 'x'))
        + box("moov", movie_header(3'000'000'000u, 3'000'000'100u) + keys + user) + box("mdat", "data");
    QString why;
    std::optional<IsoBoxReader::Movie> movie = IsoBoxReader::read_bytes(plain, &why);
    QVERIFY2(movie, qPrintable(why));
    QCOMPARE(movie->brand, QByteArray("qt  "));
    QCOMPARE(movie->top_level, (QList<QByteArray> { "ftyp", "free", "moov", "mdat" }));
    QCOMPARE(movie->boxes, (QList<QByteArray> { "mvhd", "meta", "udta" }));
    QCOMPARE(movie->header.created, std::optional<quint64>(3'000'000'000u));
    QCOMPARE(movie->header.modified, std::optional<quint64>(3'000'000'100u));
    QCOMPARE(movie->handlers, QList<QByteArray> { "mdta" });
    QCOMPARE(movie->keys.size(), 2);
    QCOMPARE(movie->keys.at(0).space, QByteArray("mdta"));
    QCOMPARE(movie->keys.at(0).name, QByteArray("com.apple.quicktime.creationdate"));
    QCOMPARE(movie->keys.at(0).type, 1u);
    QCOMPARE(movie->keys.at(0).value, QByteArray("2021-06-15T12:30:45+0800"));
    QCOMPARE(movie->keys.at(1).name, QByteArray("com.apple.quicktime.make"));
    QCOMPARE(movie->keys.at(1).value, QByteArray("Apple"));
    // User-data items come whole: the text items with their size and language.
    QCOMPARE(movie->user_data.size(), 2);
    QCOMPARE(movie->user_data.at(0).first, xyz);
    QCOMPARE(movie->user_data.at(0).second, QByteArray("\0\x12\x55\xc4+31.2304+121.4737/", 22));
    QCOMPARE(
        movie->user_data.at(1), (std::pair<QByteArray, QByteArray>(mak, text_item(mak, "Canon").mid(8))));

    // A track: its header's and its media's times, and what it holds.
    movie = IsoBoxReader::read_bytes(MovieBoxes::movie("isom", 3'000'000'000u), &why);
    QVERIFY2(movie, qPrintable(why));
    QCOMPARE(movie->brand, QByteArray("isom"));
    QCOMPARE(movie->tracks.size(), 1);
    QCOMPARE(movie->tracks.at(0).header.created, std::optional<quint64>(3'000'000'000u));
    QCOMPARE(movie->tracks.at(0).media.created, std::optional<quint64>(3'000'000'000u));
    QCOMPARE(movie->tracks.at(0).boxes, (QList<QByteArray> { "tkhd", "mdia", "mdhd", "hdlr", "minf" }));

    // Version 1 (64-bit times), the movie box with a 64-bit size, and a last box "to the end".
    const QByteArray wide_header
        = full_box("mvhd", 1, be64(5'000'000'000ull) + be64(5'000'000'001ull) + be32(600) + be64(0));
    const QByteArray content = wide_header;
    const QByteArray large_moov = be32(1) + "moov" + be64(quint64(16 + content.size())) + content;
    const QByteArray to_end = be32(0) + "mdat" + QByteArray(100, 'v');
    movie = IsoBoxReader::read_bytes(ftyp + large_moov + to_end, &why);
    QVERIFY2(movie, qPrintable(why));
    QCOMPARE(movie->header.created, std::optional<quint64>(5'000'000'000ull));
    QCOMPARE(movie->header.modified, std::optional<quint64>(5'000'000'001ull));
    // Any version but 0 holds 64-bit times, as ExifTool reads them.
    QByteArray version_2 = wide_header;
    version_2[8] = 2;
    movie = IsoBoxReader::read_bytes(ftyp + box("moov", version_2), &why);
    QVERIFY2(movie, qPrintable(why));
    QCOMPARE(movie->header.created, std::optional<quint64>(5'000'000'000ull));

    // Zero times are no times; an item numbered beyond the keys is passed over.
    const QByteArray handler = full_box("hdlr", 0, be32(0) + "mdta" + QByteArray(13, '\0'));
    const QByteArray one_key
        = box("keys", QByteArray(4, '\0') + be32(1) + be32(8 + 25) + "mdta" + "com.apple.quicktime.model");
    const QByteArray two_items = box("ilst",
        box(be32(1), box("data", be32(1) + be32(0) + "iPhone"))
            + box(be32(2), box("data", be32(1) + be32(0) + "stray")));
    movie = IsoBoxReader::read_bytes(
        ftyp + box("moov", movie_header(0, 0) + box("meta", handler + one_key + two_items)), &why);
    QVERIFY2(movie, qPrintable(why));
    QVERIFY(!movie->header.created && !movie->header.modified);
    QCOMPARE(movie->keys.size(), 1);
    QCOMPARE(movie->keys.at(0).value, QByteArray("iPhone"));
}

void TestIsoBoxReader::hostile_files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("movie"); // a movie comes out (without times)

    const QByteArray header = movie_header(3'000'000'000u, 0);
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not a movie at all") << QByteArray("hello, world, this is text\n") << false;
    QTest::newRow("a box larger than the file") << ftyp + be32(1'000'000) + "moov" + header << false;
    QTest::newRow("a box larger than its container")
        << ftyp + box("moov", be32(500) + "udta" + QByteArray(8, '\0')) << false;
    QTest::newRow("a header cut short") << ftyp + box("moov", header).left(6) << false;
    QTest::newRow("a size smaller than a header") << ftyp + be32(4) + "moov" << false;
    QTest::newRow("a 64-bit size beyond the file")
        << ftyp + be32(1) + "moov" + be64(~quint64(0)) + header << false;
    QTest::newRow("a zero-byte movie header") << ftyp + box("moov", box("mvhd", {})) << true;
    QTest::newRow("a movie header cut short") << ftyp + box("moov", box("mvhd", QByteArray(6, '\0'))) << true;
    QTest::newRow("no movie box") << ftyp + box("mdat", "x") << false;
    QTest::newRow("two movie boxes") << ftyp + box("moov", header) + box("moov", header) << false;
    QTest::newRow("keys counting more than they hold") << ftyp
            + box("moov",
                box("meta", full_box("hdlr", 0, be32(0) + "mdta") + box("keys", be32(0) + be32(1000))))
                                                       << false;
    // A million empty boxes: the walk moves on by each box's size, so it ends.
    QByteArray many = ftyp;
    for (int i = 0; i < 1'000'000; ++i)
        many += box("free", {});
    QTest::newRow("a million empty boxes before the movie") << many + box("moov", header) << true;
}

void TestIsoBoxReader::hostile_files()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, movie);
    QString why;
    const std::optional<IsoBoxReader::Movie> read = IsoBoxReader::read_bytes(bytes, &why);
    QCOMPARE(read.has_value(), movie);
    if (!movie)
        QVERIFY(!why.isEmpty());
    else if (QTest::currentDataTag() != QLatin1String("a million empty boxes before the movie"))
        QVERIFY(!read->header.created && read->short_header);

    // The same from a file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mov"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(IsoBoxReader::read(path).has_value(), movie);
}

void TestIsoBoxReader::only_regular_files()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString why;
    QVERIFY(!IsoBoxReader::read(fifo, &why)); // at once: nothing blocks on the FIFO
    QCOMPARE(why, QStringLiteral("not a regular file"));
    QVERIFY(!IsoBoxReader::read(dir.filePath(QStringLiteral("gone.mov")), &why));
    // A movie box beyond the bound is refused.
    const QString big = dir.filePath(QStringLiteral("big.mov"));
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ftyp + box("moov", movie_header(1, 1) + box("free", QByteArray(4096, '\0'))));
    file.close();
    QVERIFY(!IsoBoxReader::read(big, &why, 1024));
    QCOMPARE(why, QStringLiteral("movie box too large"));
    QVERIFY(IsoBoxReader::read(big, &why, 1 << 20));
}

QTEST_GUILESS_MAIN(TestIsoBoxReader)
#include "tst_iso_box_reader.moc"
