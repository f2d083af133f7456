// moxafen-cli dedupe: the groups on standard output (lines and JSON), refusals, an unreadable
// image in the exit code, the cache in the state folder, and no file changed.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "CliRun.h"

class TestCliDedupe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void refusals_data();
    void refusals();
    void groupsAsLinesAndJson();
    void unreadableImageFailsTheRun();
    void sameBytesEveryRun_data();
    void sameBytesEveryRun();
    void filesFactsAndStandardInput();
    void smallImagesAreCounted();

private:
    using Run = CliRun;
    Run run(const QStringList &arguments);
    Run run_with_input(const QStringList &arguments, const QByteArray &input);
    QByteArray digest_of_tree() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_photos;
};

// Runs before each test, so each test gets a fresh temporary folder and fresh photos, and cache
// files from one test never reach another.
void TestCliDedupe::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Each test's runs share a state folder of their own.
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    // The folder name holds spaces, a "-x" and non-ASCII characters, so every path the command
    // line prints or reads must survive quoting, option parsing and file-name encoding.
    m_photos = m_dir->filePath(QStringLiteral("photos -x 照片"));
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/sub")));
    // Two distinct pictures, each saved twice, give exactly two groups of two that later tests
    // count on.
    for (int seed = 1; seed <= 2; ++seed) {
        QImage image(200, 150, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        // The seed moves the rectangles and darkens them, so the two pictures differ: for i = 1,
        // seed 1 paints at (37, 34) with value 60 and seed 2 at (74, 45) with value 120.
        for (int i = 0; i < 12; ++i)
            painter.fillRect((i * 37 * seed) % 180, (i * 23 + seed * 11) % 130, 30, 20,
                QColor::fromHsv(i * 30, 200, 60 * seed));
        painter.end();
        QVERIFY(image.save(m_photos + QStringLiteral("/p%1.png").arg(seed)));
        // The BMP copy has the same pixels as the PNG but different bytes, so grouping it with the
        // PNG shows that matching goes by picture and not by file contents; its name starts with
        // "-" like an option.
        QVERIFY(image.save(m_photos + QStringLiteral("/sub/-p%1 copy.bmp").arg(seed)));
    }
}

TestCliDedupe::Run TestCliDedupe::run(const QStringList &arguments)
{
    // Every run starts with the temporary folder as its working directory.
    return run_cli(m_dir->path(), arguments);
}

TestCliDedupe::Run TestCliDedupe::run_with_input(const QStringList &arguments, const QByteArray &input)
{
    // Like run, but the given bytes are passed to the command's standard input.
    return run_cli(m_dir->path(), arguments, 60000, input);
}

// Hashes each photo's bytes and its modification time in milliseconds, so a rewrite that leaves
// the bytes unchanged still changes the digest.
QByteArray TestCliDedupe::digest_of_tree() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &name : { QStringLiteral("p1.png"), QStringLiteral("p2.png"),
             QStringLiteral("sub/-p1 copy.bmp"), QStringLiteral("sub/-p2 copy.bmp") }) {
        QFile file(m_photos + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
        hash.addData(QByteArray::number(QFileInfo(file).lastModified().toMSecsSinceEpoch()));
    }
    return hash.result();
}

void TestCliDedupe::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no folder") << QStringList({ QStringLiteral("dedupe") });
    QTest::newRow("missing folder") << QStringList(
        { QStringLiteral("dedupe"), QStringLiteral("/nowhere/at/all") });
    QTest::newRow("similarity above 100") << QStringList({ QStringLiteral("dedupe"), QStringLiteral("."),
        QStringLiteral("--similarity"), QStringLiteral("101") });
    QTest::newRow("similarity not a number") << QStringList({ QStringLiteral("dedupe"), QStringLiteral("."),
        QStringLiteral("--similarity"), QStringLiteral("high") });
}

void TestCliDedupe::refusals()
{
    QFETCH(QStringList, arguments);
    const Run result = run(arguments);
    // Exit code 2 marks a refusal: nothing may reach standard output, and the message carries the
    // program-name prefix.
    QCOMPARE(result.code, 2);
    QVERIFY(result.out.isEmpty());
    QVERIFY(result.err.contains(QStringLiteral("moxafen-cli: ")));
}

void TestCliDedupe::groupsAsLinesAndJson()
{
    const QByteArray before = digest_of_tree();
    const Run lines = run({ QStringLiteral("dedupe"), m_photos });
    QCOMPARE(lines.code, 0);
    // Two groups, a blank line between them; each a picture and its copy.
    const QStringList blocks = lines.out.trimmed().split(QStringLiteral("\n\n"));
    QCOMPARE(blocks.size(), 2);
    for (const QString &block : blocks) {
        QStringList members = block.split(QLatin1Char('\n'));
        // Sorting puts the PNG first, since "p1.png" sorts before "sub/-p1 copy.bmp" ('p' before
        // 's').
        members.sort();
        QCOMPARE(members.size(), 2);
        QVERIFY(members.at(0).endsWith(QStringLiteral(".png")));
        // For p1.png, completeBaseName is "p1", so the copy must be named "-p1 copy.bmp".
        QCOMPARE(QFileInfo(members.at(1)).fileName(),
            QStringLiteral("-%1 copy.bmp").arg(QFileInfo(members.at(0)).completeBaseName()));
    }
    // The second run reads the cache in the state folder; none is made beside the configuration.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("state/fingerprints.sqlite"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("_internal/fingerprints.sqlite"))));
    const Run json = run({ QStringLiteral("dedupe"), m_photos, QStringLiteral("--json"),
        QStringLiteral("--similarity"), QStringLiteral("100") });
    QCOMPARE(json.code, 0);
    // The first run fingerprinted all four images, so this run reports all 4 as taken from the
    // cache.
    QVERIFY(json.err.contains(QStringLiteral("4 张来自缓存")));
    const QJsonArray groups
        = QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("groups")).toArray();
    QCOMPARE(groups.size(), 2);
    QCOMPARE(groups.at(0).toArray().size(), 2);
    const Run complete = run(
        { QStringLiteral("dedupe"), m_photos, QStringLiteral("--complete"), QStringLiteral("--no-cache") });
    QCOMPARE(complete.code, 0);
    QVERIFY(complete.err.contains(QStringLiteral("0 张来自缓存")));
    QCOMPARE(complete.out.trimmed().split(QStringLiteral("\n\n")).size(), 2);
    // Three runs later, every photo has the same bytes and modification time as before: dedupe
    // only reads.
    QCOMPARE(digest_of_tree(), before);
}

void TestCliDedupe::unreadableImageFailsTheRun()
{
    QFile broken(m_photos + QStringLiteral("/broken.jpg"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // Text under a .jpg name, so the file is found as an image but cannot be decoded.
    broken.write("not a jpeg");
    broken.close();
    const Run result = run({ QStringLiteral("dedupe"), m_photos });
    // Exit code 1 reports the unreadable image, yet the groups of the readable ones are still
    // printed.
    QCOMPARE(result.code, 1);
    QVERIFY(result.err.contains(QStringLiteral("无法读取图片 ") + broken.fileName()));
    QCOMPARE(result.out.trimmed().split(QStringLiteral("\n\n")).size(), 2);
}

void TestCliDedupe::sameBytesEveryRun_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("lines") << QStringList();
    QTest::newRow("json") << QStringList { QStringLiteral("--json") };
    QTest::newRow("bucketed") << QStringList { QStringLiteral("--bucketed") };
}

// The first run fingerprints, the second reads the cache, the third neither reads nor keeps
// it: a script that diffs them sees nothing, and the groups come sorted.
void TestCliDedupe::sameBytesEveryRun()
{
    QFETCH(QStringList, options);
    // A third copy in a subfolder whose path sorts before every other: the walk meets it last
    // (a folder's own files come before its subfolders), the sorted output names it first.
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/a")));
    // A byte-for-byte copy of p2.png, which makes the second picture's group three files long.
    QVERIFY(QFile::copy(m_photos + QStringLiteral("/p2.png"), m_photos + QStringLiteral("/a/third.png")));
    const QStringList arguments = QStringList { QStringLiteral("dedupe"), m_photos } + options;
    const Run first = run(arguments);
    const Run cached = run(arguments);
    const Run uncached = run(arguments + QStringList { QStringLiteral("--no-cache") });
    QCOMPARE(first.code, 0);
    // Five images now (four photos and the third copy), all fingerprinted by the first run.
    QVERIFY2(cached.err.contains(QStringLiteral("5 张来自缓存")), qPrintable(cached.err));
    QCOMPARE(cached.out, first.out);
    QCOMPARE(uncached.out, first.out);

    QList<QStringList> groups;
    if (options.contains(QStringLiteral("--json"))) {
        const QJsonArray list
            = QJsonDocument::fromJson(first.out.toUtf8()).object().value(QStringLiteral("groups")).toArray();
        for (const QJsonValue &group : list) {
            QStringList paths;
            for (const QJsonValue &path : group.toArray())
                paths << path.toString();
            groups << paths;
        }
    } else {
        const QStringList blocks = first.out.trimmed().split(QStringLiteral("\n\n"));
        for (const QString &block : blocks)
            groups << block.split(QLatin1Char('\n'));
    }
    QCOMPARE(groups.size(), 2);
    // "a/third.png" sorts before "p2.png" and "sub/", so it leads the first group even though the
    // walk reaches it last.
    QCOMPARE(groups.at(0).first(), m_photos + QStringLiteral("/a/third.png"));
    QCOMPARE(groups.at(0).size(), 3);
    for (const QStringList &group : std::as_const(groups)) {
        QStringList sorted = group;
        sorted.sort();
        // Within a group, paths must already be in sorted order.
        QCOMPARE(group, sorted);
    }
    // Groups are ordered by their first path.
    QVERIFY(groups.at(0).first() < groups.at(1).first());
}

// Files named one by one, on the command line or NUL-separated on standard input, and what
// --json tells of each.
void TestCliDedupe::filesFactsAndStandardInput()
{
    const QString p1 = m_photos + QStringLiteral("/p1.png");
    const QString copy = m_photos + QStringLiteral("/sub/-p1 copy.bmp");
    // The copy is named before the original, but the output group lists p1 first, because groups
    // come sorted.
    const Run named = run({ QStringLiteral("dedupe"), QStringLiteral("--json"), copy, p1 });
    QCOMPARE(named.code, 0);
    const QJsonObject document = QJsonDocument::fromJson(named.out.toUtf8()).object();
    QCOMPARE(document.value(QStringLiteral("groups")).toArray(),
        QJsonArray { QJsonValue(QJsonArray { p1, copy }) });
    const QJsonObject facts = document.value(QStringLiteral("files")).toObject().value(p1).toObject();
    QCOMPARE(facts.value(QStringLiteral("size")).toInteger(), QFileInfo(p1).size());
    QCOMPARE(facts.value(QStringLiteral("width")).toInt(), 200);
    QCOMPARE(facts.value(QStringLiteral("height")).toInt(), 150);
    // The JSON time carries whole seconds only, so the expected time drops the file time's
    // milliseconds before comparing.
    QCOMPARE(QDateTime::fromString(facts.value(QStringLiteral("modified")).toString(), Qt::ISODate),
        QFileInfo(p1).lastModified().addMSecs(-QFileInfo(p1).lastModified().time().msec()));

    const Run piped = run_with_input({ QStringLiteral("dedupe"), QStringLiteral("-") },
        QFile::encodeName(p1) + '\0' + QFile::encodeName(copy) + '\0');
    QCOMPARE(piped.code, 0);
    // Without --json, the single group prints one path per line, in sorted order, with no blank
    // line after it.
    QCOMPARE(piped.out, p1 + QLatin1Char('\n') + copy + QLatin1Char('\n'));
    const Run lines = run_with_input({ QStringLiteral("dedupe"), QStringLiteral("-") },
        QFile::encodeName(copy) + "\n" + QFile::encodeName(p1) + "\n");
    QCOMPARE(lines.out, piped.out);

    const Run missing = run({ QStringLiteral("dedupe"), p1, m_photos + QStringLiteral("/gone.png") });
    // A named file that does not exist is a refusal (2), not an unreadable image (1).
    QCOMPARE(missing.code, 2);
    QVERIFY2(missing.err.contains(QStringLiteral("文件或文件夹不存在")), qPrintable(missing.err));
}

void TestCliDedupe::smallImagesAreCounted()
{
    // 40 by 40 is too small to fingerprint, and the 600 by 60 image below is too narrow; both
    // count as images, but neither gets a fingerprint.
    QImage tiny(40, 40, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QVERIFY(tiny.save(m_photos + QStringLiteral("/tiny.png")));
    QImage thin(600, 60, QImage::Format_RGB32);
    thin.fill(Qt::blue);
    QVERIFY(thin.save(m_photos + QStringLiteral("/thin.png")));
    const Run result = run({ QStringLiteral("dedupe"), m_photos });
    QCOMPARE(result.code, 0);
    // Six images: the four photos fingerprinted from scratch, plus the two skipped ones, with the
    // two groups unchanged.
    QVERIFY2(result.err.contains(
                 QStringLiteral("6 张图片, 4 张有指纹 (0 张来自缓存), 2 张太小或太窄未取指纹, 2 组相似图片")),
        qPrintable(result.err));
    // Errors only: the summary is not one.
    const Run quiet = run({ QStringLiteral("-q"), QStringLiteral("dedupe"), m_photos });
    QCOMPARE(quiet.code, 0);
    QCOMPARE(quiet.err, QString());
    // Quiet changes standard error only; the groups on standard output are the same.
    QCOMPARE(quiet.out, result.out);
}

QTEST_GUILESS_MAIN(TestCliDedupe)
#include "tst_cli_dedupe.moc"
