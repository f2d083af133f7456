// moxafen-cli write-exif: options and their refusals, exit codes, values read back, and a
// run killed again and again in the middle of its writes: every file is always either its
// old or its new version, never a damaged one.

#include "CliRun.h"
#include "ExifToolValue.h"
#include "FixedTimeZone.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"

namespace {

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The JPEG without its first EXIF segment: what a write must never change.
QByteArray without_exif(const QByteArray &file)
{
    qsizetype at = 2;
    while (at + 4 <= file.size() && quint8(file.at(at)) == 0xFF) {
        const quint8 marker = quint8(file.at(at + 1));
        if (marker == 0xDA)
            break;
        const qsizetype length = (quint8(file.at(at + 2)) << 8) | quint8(file.at(at + 3));
        if (marker == 0xE1 && file.mid(at + 4, 6) == QByteArrayLiteral("Exif\0\0"))
            return file.left(at) + file.mid(at + 2 + length);
        at += 2 + length;
    }
    return file;
}

} // namespace

class TestCliWriteExif : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void refusals_data();
    void refusals();
    void writesAndExitCodes();
    void killedMidwayLeavesEveryFileWhole();
    void heldFolderIsRefused();

private:
    using Run = CliRun;
    Run run(const QStringList &arguments);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_photos;
};

void TestCliWriteExif::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_photos = m_dir->filePath(QStringLiteral("照片"));
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/sub")));
}

TestCliWriteExif::Run TestCliWriteExif::run(const QStringList &arguments)
{
    return run_cli(m_dir->path(), QStringList { QStringLiteral("write-exif") } + arguments, 120000);
}

void TestCliWriteExif::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no folder") << QStringList { "--title", "t" } << "没有指定要写入的文件夹";
    QTest::newRow("missing folder") << QStringList { "--title", "t", "/nonexistent/x" } << "文件夹不存在";
    QTest::newRow("rating 6") << QStringList { "--rating", "6", "{photos}" } << "评分必须是 0 到 5";
    QTest::newRow("time in another form")
        << QStringList { "--time", "2023-05-06 12:00:00", "{photos}" } << "拍摄时间格式无效";
    QTest::newRow("no such day") << QStringList { "--time", "2023:02:29 12:00:00", "{photos}" }
                                 << "拍摄时间格式无效";
    QTest::newRow("latitude 91") << QStringList { "--position", "91,10", "{photos}" } << "无效的GPS坐标";
    QTest::newRow("unknown option") << QStringList { "--colour", "red", "{photos}" } << "colour";
}

void TestCliWriteExif::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/GPS.jpg"), m_photos + QStringLiteral("/a.jpg")));
    const QByteArray before = read_file(m_photos + QStringLiteral("/a.jpg"));
    arguments.replaceInStrings(QStringLiteral("{photos}"), m_photos);
    const Run result = run(arguments);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(read_file(m_photos + QStringLiteral("/a.jpg")), before);
}

void TestCliWriteExif::writesAndExitCodes()
{
    const QString jpeg = m_photos + QStringLiteral("/sub/-IMG_20230506_123456.jpg");
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), jpeg));
    QFile::setPermissions(jpeg, QFile::ReadOwner | QFile::WriteOwner);
    Run result = run({ QStringLiteral("--title"), QStringLiteral("西湖"), QStringLiteral("--rating"),
        QStringLiteral("3"), QStringLiteral("--model"), QStringLiteral("Galaxy Z Fold5"),
        QStringLiteral("--time"), QStringLiteral("1"), QStringLiteral("--position"),
        QStringLiteral("39.916527,116.397128"), m_photos });
    QCOMPARE(result.code, 0);
    QVERIFY2(
        result.err.contains(QStringLiteral("写入成功 -IMG_20230506_123456.jpg")), qPrintable(result.err));
    QVERIFY(result.err.contains(QStringLiteral("成功写入了 1 张，失败了 0 张，共 1。")));
    QCOMPARE(exiftool_value(jpeg, QStringLiteral("ImageDescription")), QStringLiteral("西湖"));
    QCOMPARE(exiftool_value(jpeg, QStringLiteral("Rating")), QStringLiteral("3"));
    QCOMPARE(exiftool_value(jpeg, QStringLiteral("Model")), QStringLiteral("Galaxy Z Fold5"));
    QCOMPARE(exiftool_value(jpeg, QStringLiteral("DateTimeOriginal")), QStringLiteral("2023:05:06 12:34:56"));
    QCOMPARE(exiftool_value(jpeg, QStringLiteral("GPSLatitudeRef")), QStringLiteral("N"));

    // A file that fails makes the exit code 1; the others are still written.
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/PNG.png"), m_photos + QStringLiteral("/fake.jpg")));
    result = run({ QStringLiteral("--author"), QStringLiteral("me"), m_photos });
    QCOMPARE(result.code, 1);
    QVERIFY(result.err.contains(QStringLiteral("fake.jpg 扩展名不匹配，实际格式为 png")));
    QCOMPARE(exiftool_value(jpeg, QStringLiteral("Artist")), QStringLiteral("me"));
}

// The command line is killed (SIGKILL, no chance to clean up) at many moments of a run over
// large photos; after each kill every photo is its old version or its new one, whole. A
// last run then writes them all.
void TestCliWriteExif::killedMidwayLeavesEveryFileWhole()
{
    QImage noise(1600, 1200, QImage::Format_RGB32);
    QRandomGenerator random(14);
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = random.generate();
    }
    const QString first = m_photos + QStringLiteral("/p00.jpg");
    QVERIFY(noise.save(first, "JPEG", 100));
    QHash<QString, QByteArray> originals;
    for (int i = 0; i < 24; ++i) {
        const QString path = m_photos + QStringLiteral("/p%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        if (i > 0)
            QVERIFY(QFile::copy(first, path));
        originals.insert(path, read_file(path));
    }
    const QStringList arguments
        = { QStringLiteral("write-exif"), QStringLiteral("--title"), QStringLiteral("killed"), m_photos };

    const auto check_all = [&](bool all_new) {
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            const QByteArray now = read_file(it.key());
            if (!all_new && now == it.value())
                continue;
            QVERIFY2(without_exif(now) == without_exif(it.value()), qPrintable(it.key()));
            QCOMPARE(exiftool_value(it.key(), QStringLiteral("ImageDescription")), QStringLiteral("killed"));
        }
    };
    for (const int delay : { 40, 90, 150, 220, 300, 420 }) {
        QProcess process;
        process.setWorkingDirectory(m_dir->path());
        process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"), arguments);
        QVERIFY(process.waitForStarted());
        QTest::qWait(delay); // the moment of the kill is the variable here, not a wait for a result
        process.kill();
        process.waitForFinished();
        check_all(false);
    }
    Run result = run(arguments.mid(1));
    QCOMPARE(result.code, 0);
    check_all(true);
    // What the killed runs were writing is gone with the run that finished.
    QCOMPARE(QDir(m_photos).entryList({ QStringLiteral(".moxafen-*") }, QDir::Files | QDir::Hidden),
        QStringList());
}

// A second run over folders another run holds is refused before it reads a file.
void TestCliWriteExif::heldFolderIsRefused()
{
    const QString photo = m_photos + QStringLiteral("/held.jpg");
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), photo));
    const QByteArray before = read_file(photo);
    FolderLock other_run;
    QString problem;
    // The command started from its own folder sees the locks of a run started from anywhere.
    QCOMPARE(other_run.acquire(FolderLock::default_folder(), { Paths::canonical(m_photos) }, &problem),
        FolderLock::Outcome::Taken);
    const Run result = run({ QStringLiteral("--title"), QStringLiteral("held"), m_photos });
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(QStringLiteral("另一个任务正在处理文件夹")), qPrintable(result.err));
    QCOMPARE(read_file(photo), before);
}

QTEST_GUILESS_MAIN(TestCliWriteExif)
#include "tst_cli_write_exif.moc"
