// moxafen-cli write-exif: options and their refusals, exit codes, values read back, and a
// run killed again and again in the middle of its writes: every file is always either its
// old or its new version, never a damaged one. ExifTool ends with its run, whether the run is
// killed or stopped; what a killed one leaves (ExifTool's temporary file beside a photo, its
// temporary folder) is cleared by the next run, and a live run's folder is not. A run whose
// output pipe closes stops, with every file whole.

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

#include "core/base/StateFolder.h"
#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"
#include "core/fs/TemporaryFolder.h"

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

// The ExifTool processes at work on files of `folder` (their command line names it), read
// from /proc; processes already ended are not counted.
QList<pid_t> exiftools_in(const QString &folder)
{
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLongLong(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const qsizetype state_at = fields.lastIndexOf(')') + 2;
        if (state_at < 2 || state_at >= fields.size() || fields.at(state_at) == 'Z')
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!command.open(QIODevice::ReadOnly))
            continue;
        // ExifTool itself, never a program that merely has the word in its path.
        const QList<QByteArray> arguments = command.readAll().split('\0');
        bool exiftool = false, in_folder = false;
        for (const QByteArray &argument : arguments) {
            exiftool = exiftool || argument == "exiftool" || argument.endsWith("/exiftool");
            in_folder = in_folder || argument.contains(folder.toUtf8());
        }
        if (exiftool && in_folder)
            found << pid;
    }
    return found;
}

// Whether every child of `parent` runs ExifTool by now (a child just forked still runs the
// parent's program until it execs).
bool children_all_exiftool(pid_t parent)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> after_name = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after_name.size() < 2 || after_name.at(1).toLongLong() != parent)
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!command.open(QIODevice::ReadOnly))
            continue;
        bool exiftool = false;
        for (const QByteArray &argument : command.readAll().split('\0'))
            exiftool = exiftool || argument == "exiftool" || argument.endsWith("/exiftool");
        if (!exiftool)
            return false;
    }
    return true;
}

// Kills what the test stopped (SIGSTOP), should a run have left it alive.
struct KillLeftovers {
    QString folder;
    ~KillLeftovers()
    {
        const QList<pid_t> left = exiftools_in(folder);
        for (const pid_t pid : left)
            ::kill(pid, SIGKILL);
    }
};

// A state folder of the test's own for the runs it starts: they inherit the environment.
struct OwnStateFolder {
    QTemporaryDir dir;
    QByteArray before = qgetenv("MOXAFEN_STATE_DIR");
    OwnStateFolder() { qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(dir.path())); }
    ~OwnStateFolder() { qputenv("MOXAFEN_STATE_DIR", before); }
};

QStringList entries(const QString &folder, const QString &pattern, QDir::Filters filters)
{
    return QDir(folder).entryList({ pattern }, filters | QDir::Hidden, QDir::Name);
}

// One tag of every file of a folder, by file name, in one ExifTool call.
QHash<QString, QString> exiftool_values(const QString &folder, const QString &tag)
{
    QProcess process;
    process.start(QStringLiteral("exiftool"), { QStringLiteral("-j"), QLatin1Char('-') + tag, folder });
    process.waitForFinished(120000);
    QHash<QString, QString> values;
    const QJsonArray files = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    for (const QJsonValue &file : files) {
        const QJsonObject object = file.toObject();
        values.insert(QFileInfo(object.value(QStringLiteral("SourceFile")).toString()).fileName(),
            object.value(tag).toVariant().toString());
    }
    return values;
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
    void killedRunTakesItsExifToolAlong();
    void stoppedRunEndsItsExifTool();
    void closedOutputStopsTheRun();

private:
    // Copies the HEIC sample `count` times into the photos folder; their bytes by path.
    QHash<QString, QByteArray> copy_heic(int count);
    // Starts a write over the photos folder and waits until it is inside ExifTool; the run
    // itself and its ExifTool processes are then held (SIGSTOP), so that none ends on its own
    // and no other starts: the run's pool would otherwise start one after the test looked.
    // SIGCONT the run before asking it to stop.
    QList<pid_t> start_held_in_exiftool(QProcess &process, const QString &title);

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
    QTest::newRow("no folder") << QStringList { "--title", "t" } << "没有指定要写入的文件或文件夹";
    QTest::newRow("missing folder") << QStringList { "--title", "t", "/nonexistent/x" } << "文件夹不存在";
    QTest::newRow("rating 6") << QStringList { "--rating", "6", "{photos}" } << "评分必须是 0 到 5";
    QTest::newRow("time in another form")
        << QStringList { "--time", "2023-05-06 12:00:00", "{photos}" } << "拍摄时间格式无效";
    QTest::newRow("no such day") << QStringList { "--time", "2023:02:29 12:00:00", "{photos}" }
                                 << "拍摄时间格式无效";
    QTest::newRow("latitude 91") << QStringList { "--position", "91,10", "{photos}" } << "无效的GPS坐标";
    QTest::newRow("unknown option") << QStringList { "--colour", "red", "{photos}" } << "colour";
    QTest::newRow("no field") << QStringList { "{photos}" } << "没有要写入的属性";
    QTest::newRow("rating 0 only") << QStringList { "--rating", "0", "{photos}" } << "没有要写入的属性";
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
    QVERIFY(result.err.contains(QStringLiteral("已写入 1 张，部分写入 0 张，未写入 0 张。")));

    // An AVI takes none of the fields: named, not counted written, left as it was.
    const QString avi = m_photos + QStringLiteral("/clip.avi");
    {
        QFile file(avi);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("RIFF....AVI LIST");
    }
    result = run({ QStringLiteral("--title"), QStringLiteral("西湖"), QStringLiteral("--rating"),
        QStringLiteral("3"), m_photos });
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.contains(QStringLiteral("AVI 文件不支持写入：标题、评分")), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral(
                 "成功写入了 1 张，失败了 0 张，共 2。已写入 1 张，部分写入 0 张，未写入 1 张。")),
        qPrintable(result.err));
    QCOMPARE(read_file(avi), QByteArray("RIFF....AVI LIST"));
    QFile::remove(avi);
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
        // One ExifTool for the folder: a start of ExifTool per file made this the slowest test.
        const QHash<QString, QString> titles = exiftool_values(m_photos, QStringLiteral("ImageDescription"));
        for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
            const QByteArray now = read_file(it.key());
            if (!all_new && now == it.value())
                continue;
            QVERIFY2(without_exif(now) == without_exif(it.value()), qPrintable(it.key()));
            QCOMPARE(titles.value(QFileInfo(it.key()).fileName()), QStringLiteral("killed"));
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

QHash<QString, QByteArray> TestCliWriteExif::copy_heic(int count)
{
    QHash<QString, QByteArray> originals;
    for (int i = 0; i < count; ++i) {
        const QString path = m_photos + QStringLiteral("/h%1.HEIC").arg(i);
        if (!QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/IMG_5195.HEIC"), path))
            return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        originals.insert(path, read_file(path));
    }
    return originals;
}

QList<pid_t> TestCliWriteExif::start_held_in_exiftool(QProcess &process, const QString &title)
{
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"),
        { QStringLiteral("write-exif"), QStringLiteral("--title"), title, m_photos });
    if (!process.waitForStarted())
        return {};
    if (!QTest::qWaitFor([this]() { return !exiftools_in(m_photos).isEmpty(); }, 60000))
        return {};
    const pid_t run = pid_t(process.processId());
    ::kill(run, SIGSTOP);
    if (!QTest::qWaitFor([run]() { return children_all_exiftool(run); }, 60000))
        return {};
    const QList<pid_t> held = exiftools_in(m_photos);
    for (const pid_t pid : held)
        ::kill(pid, SIGSTOP);
    return held;
}

// kill -9 of a run in the middle of its ExifTool writes: the ExifTool processes die with it
// (even ones that could not have finished by themselves), and the next run writes every photo
// although a temporary file of ExifTool's was left beside one, and clears the dead run's
// temporary folder.
void TestCliWriteExif::killedRunTakesItsExifToolAlong()
{
    const OwnStateFolder state;
    const KillLeftovers leftovers { m_photos };
    const QHash<QString, QByteArray> originals = copy_heic(6);
    QCOMPARE(originals.size(), 6);
    QProcess process;
    QVERIFY(!start_held_in_exiftool(process, QStringLiteral("killed")).isEmpty());
    QCOMPARE(::kill(pid_t(process.processId()), SIGKILL), 0);
    QVERIFY(process.waitForFinished(60000));
    QTRY_VERIFY_WITH_TIMEOUT(exiftools_in(m_photos).isEmpty(), 2000);
    for (auto it = originals.cbegin(); it != originals.cend(); ++it)
        QCOMPARE(read_file(it.key()), it.value()); // the held writes never finished
    QVERIFY(!entries(StateFolder::temporary(), QStringLiteral("moxafen_exif_*"), QDir::Dirs).isEmpty());

    // What ExifTool leaves when it dies in the middle of a write.
    QFile leftover(m_photos + QStringLiteral("/h0.HEIC_exiftool_tmp"));
    if (!leftover.exists()) {
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    const Run result = run({ QStringLiteral("--title"), QStringLiteral("after"), m_photos });
    QVERIFY2(!result.err.contains(QStringLiteral("Temporary file already exists")), qPrintable(result.err));
    QCOMPARE(result.code, 0);
    QVERIFY2(result.err.contains(QStringLiteral("删除 ExifTool 残留的临时文件: ") + leftover.fileName()),
        qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("删除残留的临时文件夹")), qPrintable(result.err));
    QCOMPARE(
        entries(m_photos, QStringLiteral("*_exiftool_tmp"), QDir::AllEntries | QDir::System), QStringList());
    QCOMPARE(entries(StateFolder::temporary(), QStringLiteral("*"), QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
    const QHash<QString, QString> titles = exiftool_values(m_photos, QStringLiteral("ImageDescription"));
    for (auto it = originals.cbegin(); it != originals.cend(); ++it)
        QCOMPARE(titles.value(QFileInfo(it.key()).fileName()), QStringLiteral("after"));
}

// A run's own stop ends its ExifTool at once, however long its write would take, and leaves
// every photo whole; while that run lives, another run clears the temporary folders of dead
// runs and leaves the live one's.
void TestCliWriteExif::stoppedRunEndsItsExifTool()
{
    const OwnStateFolder state;
    const KillLeftovers leftovers { m_photos };
    const QHash<QString, QByteArray> originals = copy_heic(4);
    QCOMPARE(originals.size(), 4);
    const QString other = m_dir->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other));
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/GPS.jpg"), other + QStringLiteral("/a.jpg")));
    QFile::setPermissions(other + QStringLiteral("/a.jpg"), QFile::ReadOwner | QFile::WriteOwner);
    QProcess first;
    QVERIFY(!start_held_in_exiftool(first, QStringLiteral("stopped")).isEmpty());
    const QString temporary = StateFolder::temporary();
    const QStringList live = entries(temporary, QStringLiteral("moxafen_exif_*"), QDir::Dirs);
    QVERIFY(!live.isEmpty());
    // Left by dead runs: one whose lock file nobody holds, one that has none.
    for (const char *name : { "moxafen_exif_deadrun1", "moxafen_exif_deadrun2" })
        QVERIFY(QDir().mkpath(temporary + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/sub")));
    QFile lock(TemporaryFolder::lock_file_of(QStringLiteral("moxafen_exif_deadrun1")));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();

    const Run second = run({ QStringLiteral("--title"), QStringLiteral("other"), other });
    QCOMPARE(second.code, 0);
    QCOMPARE(entries(temporary, QStringLiteral("moxafen_exif_*"), QDir::Dirs), live);
    QVERIFY(!lock.exists());
    QVERIFY2(second.err.contains(QStringLiteral("删除残留的临时文件夹")), qPrintable(second.err));

    QCOMPARE(::kill(pid_t(first.processId()), SIGCONT), 0);
    QCOMPARE(::kill(pid_t(first.processId()), SIGTERM), 0);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 130);
    QTRY_VERIFY_WITH_TIMEOUT(exiftools_in(m_photos).isEmpty(), 2000);
    QCOMPARE(
        entries(m_photos, QStringLiteral("*_exiftool_tmp"), QDir::AllEntries | QDir::System), QStringList());
    QCOMPARE(entries(temporary, QStringLiteral("*"), QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    const QHash<QString, QString> titles = exiftool_values(m_photos, QStringLiteral("ImageDescription"));
    for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
        if (read_file(it.key()) != it.value())
            QCOMPARE(titles.value(QFileInfo(it.key()).fileName()), QStringLiteral("stopped"));
    }
}

// Standard output and error into a pipe whose reader leaves after the first line: the run
// stops as on SIGTERM instead of dying of SIGPIPE, ends with 141, and every photo is whole,
// written or untouched, with nothing of ours left beside it.
void TestCliWriteExif::closedOutputStopsTheRun()
{
    QHash<QString, QByteArray> originals;
    for (int i = 0; i < 300; ++i) {
        const QString path = m_photos + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        originals.insert(path, read_file(path));
    }
    const ClosedPipeRun result = run_cli_into_closed_pipe(m_dir->path(),
        { QStringLiteral("write-exif"), QStringLiteral("--title"), QStringLiteral("piped"), m_photos });
    QVERIFY(!result.first_line.isEmpty());
    QCOMPARE(result.code, 141);
    QCOMPARE(entries(m_photos, QStringLiteral(".moxafen-*"), QDir::Files), QStringList());
    const QHash<QString, QString> titles = exiftool_values(m_photos, QStringLiteral("ImageDescription"));
    int written = 0;
    for (auto it = originals.cbegin(); it != originals.cend(); ++it) {
        const QByteArray now = read_file(it.key());
        if (now == it.value())
            continue;
        ++written;
        QVERIFY2(without_exif(now) == without_exif(it.value()), qPrintable(it.key()));
        QCOMPARE(titles.value(QFileInfo(it.key()).fileName()), QStringLiteral("piped"));
    }
    QVERIFY2(written < originals.size(), "the run went to its end: it was never stopped");
}

QTEST_GUILESS_MAIN(TestCliWriteExif)
#include "tst_cli_write_exif.moc"
