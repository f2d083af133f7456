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

private:
    using Run = CliRun;
    Run run(const QStringList &arguments);
    QByteArray digest_of_tree() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_photos;
};

void TestCliDedupe::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Each test's runs share a state folder of their own.
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    m_photos = m_dir->filePath(QStringLiteral("photos -x 照片"));
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/sub")));
    for (int seed = 1; seed <= 2; ++seed) {
        QImage image(200, 150, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int i = 0; i < 12; ++i)
            painter.fillRect((i * 37 * seed) % 180, (i * 23 + seed * 11) % 130, 30, 20,
                QColor::fromHsv(i * 30, 200, 60 * seed));
        painter.end();
        QVERIFY(image.save(m_photos + QStringLiteral("/p%1.png").arg(seed)));
        QVERIFY(image.save(m_photos + QStringLiteral("/sub/-p%1 copy.bmp").arg(seed)));
    }
}

TestCliDedupe::Run TestCliDedupe::run(const QStringList &arguments)
{
    return run_cli(m_dir->path(), arguments);
}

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
        members.sort();
        QCOMPARE(members.size(), 2);
        QVERIFY(members.at(0).endsWith(QStringLiteral(".png")));
        QCOMPARE(QFileInfo(members.at(1)).fileName(),
            QStringLiteral("-%1 copy.bmp").arg(QFileInfo(members.at(0)).completeBaseName()));
    }
    // The second run reads the cache in the state folder; none is made beside the configuration.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("state/fingerprints.sqlite"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("_internal/fingerprints.sqlite"))));
    const Run json = run({ QStringLiteral("dedupe"), m_photos, QStringLiteral("--json"),
        QStringLiteral("--similarity"), QStringLiteral("100") });
    QCOMPARE(json.code, 0);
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
    QCOMPARE(digest_of_tree(), before);
}

void TestCliDedupe::unreadableImageFailsTheRun()
{
    QFile broken(m_photos + QStringLiteral("/broken.jpg"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg");
    broken.close();
    const Run result = run({ QStringLiteral("dedupe"), m_photos });
    QCOMPARE(result.code, 1);
    QVERIFY(result.err.contains(QStringLiteral("无法读取图片 ") + broken.fileName()));
    QCOMPARE(result.out.trimmed().split(QStringLiteral("\n\n")).size(), 2);
}

QTEST_GUILESS_MAIN(TestCliDedupe)
#include "tst_cli_dedupe.moc"
