// Apple's content identifier of a Live Photo's halves: the real iPhone HEIC sample, a JPEG and a
// movie built here, and broken maker notes, EXIF blocks and JPEG segments that must give no
// identifier (never a crash or a read beyond the bytes).

#include "MovieBoxes.h"
#include "core/media/ContentIdentifier.h"

#include <QtTest>

namespace {

using MovieBoxes::be16;
using MovieBoxes::be32;

const QString sample_identifier = QStringLiteral("570F1469-09C7-4E50-9875-05F21D5BD166");

// One directory entry, big-endian.
QByteArray entry(quint16 tag, quint16 type, quint32 count, quint32 value)
{
    return be16(tag) + be16(type) + be32(count) + be32(value);
}

// An iPhone's maker note holding `identifier` as tag 17.
QByteArray maker_note(const QByteArray &identifier)
{
    // header (14), count (2), one entry (12), next directory (4), then the text
    const QByteArray text = identifier + '\0';
    return QByteArray("Apple iOS\0\0\x01MM", 14) + be16(1) + entry(0x0011, 2, quint32(text.size()), 32)
        + be32(0) + text;
}

// A TIFF structure whose EXIF directory holds `note` as its maker note.
QByteArray tiff_with(const QByteArray &note)
{
    // header (8), IFD0 at 8: one entry, next; Exif IFD at 26: one entry, next; the note at 44
    return QByteArray("MM\0*", 4) + be32(8) + be16(1) + entry(0x8769, 4, 1, 26) + be32(0) + be16(1)
        + entry(0x927C, 7, quint32(note.size()), 44) + be32(0) + note;
}

QByteArray jpeg_with(const QByteArray &tiff)
{
    const QByteArray segment = QByteArray("Exif\0\0", 6) + tiff;
    return QByteArray("\xFF\xD8", 2) + QByteArray("\xFF\xE1", 2) + be16(quint16(segment.size() + 2)) + segment
        + QByteArray("\xFF\xDA\x00\x02", 4) + QByteArray(16, '\x55') + QByteArray("\xFF\xD9", 2);
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestContentIdentifier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void files_data();
    void files();
    void broken_blocks_data();
    void broken_blocks();
};

void TestContentIdentifier::files_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: the real HEIC sample
    QTest::addColumn<QString>("identifier"); // empty: none

    QTest::newRow("the iPhone HEIC sample") << "IMG_1.HEIC" << QByteArray() << sample_identifier;
    QTest::newRow("a JPEG") << "IMG_2.JPG" << jpeg_with(tiff_with(maker_note("ABC-123"))) << "ABC-123";
    QTest::newRow("a movie") << "IMG_3.MOV"
                             << MovieBoxes::movie("qt  ", 3'640'487'422ull,
                                    MovieBoxes::apple_metadata(
                                        { { "com.apple.quicktime.content.identifier", "ABC-123" } }))
                             << "ABC-123";
    QTest::newRow("a movie without one") << "IMG_4.MP4" << MovieBoxes::movie("isom", 3'640'487'422ull) << "";
    QTest::newRow("a JPEG of another camera")
        << "IMG_5.JPG" << jpeg_with(tiff_with(QByteArray("Nikon\0\x02\x10\0\0MM", 12))) << "";
    QTest::newRow("a JPEG with a segment longer than the file") << "IMG_6.JPG"
                                                                << QByteArray("\xFF\xD8\xFF\xE1\xFF\xFF"
                                                                              "Exif\0\0MM",
                                                                       14)
                                                                << "";
    QTest::newRow("a text file named as a photo") << "IMG_7.HEIC" << QByteArray("not a photo\n") << "";
}

void TestContentIdentifier::files()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, identifier);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (bytes.isEmpty())
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/IMG_5195.HEIC"), path));
    else
        QVERIFY(write_file(path, bytes));
    const std::optional<QString> found = ContentIdentifier::of(path);
    QCOMPARE(found.value_or(QString()), identifier);
}

void TestContentIdentifier::broken_blocks_data()
{
    QTest::addColumn<QByteArray>("tiff");
    const QByteArray good = tiff_with(maker_note("ABC-123"));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short in the maker note") << good.left(good.size() - 10);
    QTest::newRow("cut short in the EXIF directory") << good.left(30);
    QByteArray far = good;
    far.replace(18, 4, be32(0x7FFFFFF0)); // the EXIF directory far beyond the block
    QTest::newRow("the EXIF directory beyond the block") << far;
    QByteArray many = good;
    many.replace(8, 2, be16(0xFFFF)); // IFD0 claims 65535 entries
    many.replace(10, 2, be16(0x0100)); // and its one real entry is not the EXIF pointer
    QTest::newRow("a directory of more entries than bytes") << many;
    QByteArray note_far = tiff_with(maker_note("ABC-123"));
    note_far.replace(26 + 2 + 8, 4, be32(0xFFFFFFF0)); // the note's offset
    QTest::newRow("the maker note beyond the block") << note_far;
    QByteArray text_far = good;
    text_far.replace(44 + 14 + 2 + 8, 4, be32(0xFFFFFFF0)); // the identifier's offset in the note
    QTest::newRow("the identifier beyond the note") << text_far;
    QTest::newRow("a wrong byte-order mark") << QByteArray("XX") + good.mid(2);
}

void TestContentIdentifier::broken_blocks()
{
    QFETCH(QByteArray, tiff);
    QVERIFY(!ContentIdentifier::of_tiff(tiff));
}

QTEST_GUILESS_MAIN(TestContentIdentifier)
#include "tst_content_identifier.moc"
