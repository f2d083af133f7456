// moxafen-cli arrange: options, refusals with a clear message, the dry run and a real run;
// runs and undo over the journal the run wrote; a run whose output pipe closes stops.

#include "CliRun.h"
#include "FixedTimeZone.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// Each test slot runs moxafen-cli as a separate process against a fresh temporary folder filled by
// init(). run() starts the CLI there, and tree() snapshots file lists for before-and-after
// comparisons. start_held and release_gate freeze a run inside ExifTool, so a second command can
// be tried while the first still holds its locks.
class TestCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void refusals_data();
    void refusals();
    void dryRunChangesNothing();
    void dryRunMarksGroups();
    void moveRun();
    void copyRunLeavesSources();
    void folderNamedLikeTheOldSuffix();
    void exitCodes_data();
    void exitCodes();
    void hangUpStopsTheRun();
    void secondRunOverTheSameFoldersIsRefused_data();
    void secondRunOverTheSameFoldersIsRefused();
    void undoTakesTheRunBack();
    void stateIsSharedByEveryWorkingFolder();
    void arrangingTheFolderThatHoldsTheState();
    void undoKeepsCopiesWhoseSourceIsGone_data();
    void undoKeepsCopiesWhoseSourceIsGone();
    void olderJournalsAreStillUndone();
    void controlCharactersInNamesAreEscaped();
    void closedOutputStopsTheRun();

private:
    using Run = CliRun;
    Run run(const QStringList &arguments);
    QStringList tree(const QString &folder) const;
    // Starts a run whose first RAW file holds the worker inside ExifTool until release_gate():
    // a stand-in "exiftool" first on the PATH waits on a FIFO, then hands over to the real one.
    void start_held(QProcess &process, const QStringList &arguments);
    void release_gate();

    QString last_state();

    // Replaced by init() before each test, so the previous test's folder and everything in it goes
    // away when the old QTemporaryDir is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The folder most tests arrange: Canon_40D.jpg and PNG.png at the top, DSCN0010.jpg inside
    // sub.
    QString m_photos;
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Each test has a state folder of its own (journals, locks), shared by every command it
    // starts, whichever folder they start from.
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    m_photos = m_dir->filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/sub")));
    // One sample is placed in sub, so runs with and without --no-subfolders give different
    // results.
    const struct {
        const char *sample;
        const char *target;
    } files[] = { { "Canon_40D.jpg", "Canon_40D.jpg" }, { "DSCN0010.jpg", "sub/DSCN0010.jpg" },
        { "PNG.png", "PNG.png" } };
    for (const auto &file : files) {
        const QString target = m_photos + QLatin1Char('/') + QString::fromUtf8(file.target);
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + QString::fromUtf8(file.sample), target));
        // Owner read and write make every copy movable and removable, whatever permissions the
        // samples carried.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
}

TestCli::Run TestCli::run(const QStringList &arguments)
{
    // Runs in the temporary folder rather than in m_photos, so the relative argument "photos"
    // names m_photos and targets such as "out" land beside it.
    return run_cli(m_dir->path(), arguments);
}

// How `runs` names the last run (it lists the newest first).
QString TestCli::last_state()
{
    const Run listed = run({ QStringLiteral("runs") });
    // runs prints one line per run. section(..., 4) takes everything from the fifth tab-separated
    // field to the end, so the state comes back whole.
    const QStringList lines = listed.out.trimmed().split(QLatin1Char('\n'));
    return lines.first().section(QLatin1Char('\t'), 4);
}

QStringList TestCli::tree(const QString &folder) const
{
    QStringList files;
    // Only files are listed, so empty folders left behind do not change a snapshot. Hidden entries
    // are included so a state folder such as .local is seen, and the relative, sorted paths
    // compare equal only when the same files sit in the same places.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

void TestCli::refusals_data()
{
    // A row's message only needs to appear somewhere in standard error; every row is also expected
    // to exit with code 2.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList {} << "Usage: moxafen-cli [-q|-v] COMMAND";
    QTest::newRow("unknown command") << QStringList { "tidy" } << "未知的命令: tidy";
    QTest::newRow("no folder") << QStringList { "arrange" } << "没有指定要整理的文件夹";
    QTest::newRow("missing folder") << QStringList { "arrange", "nowhere" } << "文件夹不存在: nowhere";
    QTest::newRow("unknown option") << QStringList { "arrange", "--fast", "photos" }
                                    << "Unknown option 'fast'";
    QTest::newRow("unknown level") << QStringList { "arrange", "--levels", "年份,季节", "photos" }
                                   << "未知的文件夹层级: 季节";
    QTest::newRow("six levels") << QStringList { "arrange", "--levels", "年份,月份,年份,月份,年份,月份",
        "photos" } << "最多五个文件夹层级";
    QTest::newRow("unknown tag") << QStringList { "arrange", "--tags", "年份,颜色", "photos" }
                                 << "未知的命名标签: 颜色";
    QTest::newRow("empty custom tag")
        << QStringList { "arrange", "--tags", "自定义=", "photos" } << "自定义标签没有内容";
    // A custom text is refused before the run, with the window's message, not renamed to "_1".
    const auto bad_custom = [](const char *row, const QString &text) {
        QTest::newRow(row) << QStringList { "arrange", "--tags", QStringLiteral("自定义=") + text, "photos" }
                           << QStringLiteral(
                                  "moxafen-cli: 输入的文件名 '%1' 不符合Windows命名规范！\n\n"
                                  "不允许的字符不能使用保留文件名: CON, PRN, AUX, NUL, COM1-9, LPT1-9\n")
                                  .arg(text);
    };
    bad_custom("custom tag of two dots", QStringLiteral(".."));
    bad_custom("custom tag with a slash", QStringLiteral("a/b"));
    bad_custom("custom tag with a backslash", QStringLiteral("a\\b"));
    bad_custom("custom tag with a colon", QStringLiteral("a:b"));
    bad_custom("custom tag naming a device", QStringLiteral("CON"));
    bad_custom("custom tag naming a printer port", QStringLiteral("LPT1"));
    bad_custom("custom tag ending in a dot", QStringLiteral("旅行."));
    bad_custom("custom tag of 256 characters", QString(256, QLatin1Char('x')));
    // A bad custom tag is caught even after a valid tag, and here only the start of the message,
    // up to the offending text, is matched.
    QTest::newRow("bad custom tag after a good one")
        << QStringList { "arrange", "--tags", "年份,自定义=?", "photos" } << "输入的文件名 '?' 不符合";
    QTest::newRow("bad separator") << QStringList { "arrange", "--tags", "年份", "--separator", "/",
        "photos" } << "不支持的分隔符: /";
    QTest::newRow("bad time source") << QStringList { "arrange", "--time", "拍照", "photos" }
                                     << "未知的时间来源: 拍照";
    QTest::newRow("copy target is a file") << QStringList { "arrange", "--tags", "年份", "--copy-to",
        "photos/PNG.png", "photos" } << "复制目标不是文件夹";
    QTest::newRow("nothing chosen") << QStringList { "arrange", "photos" }
                                    << "请指定 --levels、--tags 或 --flatten 之一";
    QTest::newRow("flatten with levels") << QStringList { "arrange", "--flatten", "--levels", "年份",
        "photos" } << "--flatten 不能与 --levels 或 --tags 同时使用";
    // The missing folder is reported even when --no-subfolders is given.
    QTest::newRow("missing folder without subfolders") << QStringList { "arrange", "--tags", "年份",
        "--no-subfolders", "nowhere" } << "文件夹不存在: nowhere";
    // out lies inside photos/sub, which is inside the photos being arranged, so the copy target
    // counts as its subfolder.
    QTest::newRow("copies into the folder arranged") << QStringList { "arrange", "--tags", "年份",
        "--copy-to", "photos/sub/out", "photos" } << "目标文件夹不能是要整理的文件夹的子文件夹";
}

void TestCli::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The snapshot shows that a refusal leaves every file in photos where it was.
    const QStringList before = tree(m_photos);
    const Run result = run(arguments);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(tree(m_photos), before);
    // A refused command must not write a configuration file into the working folder either.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json"))));
}

void TestCli::dryRunChangesNothing()
{
    const QStringList before = tree(m_photos);
    const Run result = run({ QStringLiteral("arrange"), QStringLiteral("--levels"),
        QStringLiteral("年份,月份"), QStringLiteral("--tags"), QStringLiteral("年份,月份,原名"),
        QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("--dry-run"),
        QStringLiteral("-v"), QStringLiteral("photos") });
    QCOMPARE(result.code, 0);
    QCOMPARE(tree(m_photos), before);
    // The expected lines use the canonical path, so any symlink in the temporary folder's path
    // resolves the same way as in the CLI's output.
    const QString photos = QDir(m_photos).canonicalPath();
    QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted because the order in which files are planned is not part of the check.
    lines.sort();
    // Worked case: Canon_40D.jpg dates from May 2008, so it lands in 2008/05/图像 as
    // 2008-05-Canon_40D.jpg. The PNG has no shooting date, so both levels become 未知, and the empty
    // year and month tags leave only the two "-" separators before its name.
    QCOMPARE(lines,
        (QStringList {
            photos + QStringLiteral("/Canon_40D.jpg -> ") + photos
                + QStringLiteral("/2008/05/图像/2008-05-Canon_40D.jpg"),
            photos + QStringLiteral("/PNG.png -> ") + photos + QStringLiteral("/未知/未知/图像/--PNG.png"),
            photos + QStringLiteral("/sub/DSCN0010.jpg -> ") + photos
                + QStringLiteral("/2008/10/图像/2008-10-DSCN0010.jpg"),
        }));
    // -v lets debug lines through on standard error, and one of them reports the total of 3 files.
    QVERIFY2(result.err.contains(QStringLiteral("[DEBUG] 总文件数: 3")), qPrintable(result.err));
}

void TestCli::dryRunMarksGroups()
{
    // A RAW file and the JPEG beside it: the JPEG's line names the file it goes with.
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Nikon.nef"), m_photos + QStringLiteral("/sub/DSC_1.NEF")));
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/DSCN0010.jpg"), m_photos + QStringLiteral("/sub/DSC_1.JPG")));
    const QString photos = QDir(m_photos).canonicalPath();
    const QStringList arguments { QStringLiteral("arrange"), QStringLiteral("--levels"),
        QStringLiteral("年份"), QStringLiteral("--time"), QStringLiteral("拍摄日期"),
        QStringLiteral("--dry-run"), QStringLiteral("photos") };
    Run result = run(arguments);
    QCOMPARE(result.code, 0);
    // On its own, DSC_1.JPG dates from 2008, as the --no-pairs run below shows. Here it follows
    // the NEF into 2004, and its line ends with a note naming the NEF.
    QVERIFY2(result.out.contains(photos + QStringLiteral("/sub/DSC_1.NEF -> ") + photos
                 + QStringLiteral("/2004/图像/DSC_1.NEF\n") + photos + QStringLiteral("/sub/DSC_1.JPG -> ")
                 + photos + QStringLiteral("/2004/图像/DSC_1.JPG  (随 DSC_1.NEF)\n")),
        qPrintable(result.out));

    result = run(QStringList(arguments) << QStringLiteral("--json"));
    QCOMPARE(result.code, 0);
    const QJsonArray transfers
        = QJsonDocument::fromJson(result.out.toUtf8()).object().value("transfers").toArray();
    int members = 0;
    // In the JSON output only the paired JPEG carries a "with" field, holding the NEF's source
    // path. Every other transfer must lack the field, and exactly one member is counted.
    for (const QJsonValue &transfer : transfers) {
        const QJsonObject object = transfer.toObject();
        if (object.value("source").toString().endsWith(QLatin1String("DSC_1.JPG"))) {
            QCOMPARE(object.value("with").toString(), photos + QStringLiteral("/sub/DSC_1.NEF"));
            ++members;
        } else {
            QVERIFY(!object.contains("with"));
        }
    }
    QCOMPARE(members, 1);

    // Without pairs, each file alone: the JPEG goes by its own time.
    result = run(QStringList(arguments) << QStringLiteral("--no-pairs"));
    QVERIFY2(result.out.contains(photos + QStringLiteral("/sub/DSC_1.JPG -> ") + photos
                 + QStringLiteral("/2008/图像/DSC_1.JPG\n")),
        qPrintable(result.out));
}

void TestCli::moveRun()
{
    const Run result = run({ QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
        QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("--no-subfolders"),
        QStringLiteral("photos") });
    QCOMPARE(result.code, 0);
    // Without its subfolders, the folder's own files only; the sub folder stays.
    QCOMPARE(tree(m_photos),
        (QStringList { QStringLiteral("2008/图像/Canon_40D.jpg"), QStringLiteral("sub/DSCN0010.jpg"),
            QStringLiteral("未知/图像/PNG.png") }));
    // The count is 2 because DSCN0010.jpg sits in sub, which --no-subfolders leaves out of the
    // run.
    QVERIFY2(result.err.contains(QStringLiteral("[INFO] 整理完成：移动了 2 个文件，跳过 0 个，失败 0 个")),
        qPrintable(result.err));
    // The progress line reaches 100% on a finished run; the stopped run in hangUpStopsTheRun must
    // not print it.
    QVERIFY(result.err.contains(QStringLiteral("进度: 100%")));
}

void TestCli::copyRunLeavesSources()
{
    const QStringList before = tree(m_photos);
    const Run result = run({ QStringLiteral("arrange"), QStringLiteral("--tags"),
        QStringLiteral("原名,自定义=旅行记录"), QStringLiteral("--separator"), QStringLiteral("_"),
        QStringLiteral("--copy-to"), QStringLiteral("out"), QStringLiteral("photos") });
    QCOMPARE(result.code, 0);
    QCOMPARE(tree(m_photos), before);
    // With tags and no levels, the copies land flat in out. Each is named by its original name and
    // the custom text, joined by the "_" separator.
    QCOMPARE(tree(m_dir->filePath(QStringLiteral("out"))),
        (QStringList { QStringLiteral("Canon_40D_旅行记录.jpg"), QStringLiteral("DSCN0010_旅行记录.jpg"),
            QStringLiteral("PNG_旅行记录.png") }));
}

void TestCli::folderNamedLikeTheOldSuffix()
{
    // "photos:nosub" is a folder of its own: it is arranged, its sibling "photos" is not.
    const QString odd = m_dir->filePath(QStringLiteral("photos:nosub"));
    QVERIFY(QDir().mkpath(odd + QStringLiteral("/sub")));
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), odd + QStringLiteral("/sub/c.jpg")));
    const QStringList photos_before = tree(m_photos);
    const Run result = run({ QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
        QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("photos:nosub") });
    QCOMPARE(result.code, 0);
    QCOMPARE(tree(m_photos), photos_before);
    // c.jpg was in sub and still got arranged, so subfolders were included despite the suffix-like
    // folder name.
    QCOMPARE(tree(odd), QStringList { QStringLiteral("2008/图像/c.jpg") });
}

void TestCli::exitCodes_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<int>("code");
    QTest::newRow("clean run") << false << 0;
    QTest::newRow("a target folder cannot be made") << true << 1;
}

void TestCli::exitCodes()
{
    QFETCH(bool, blocked);
    QFETCH(int, code);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    if (blocked) {
        // A file where the run needs the folder "2008": both 2008 photos fail, the rest go on.
        QFile file(out + QStringLiteral("/2008"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const Run result = run({ QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
        QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("--copy-to"), out,
        QStringLiteral("photos") });
    // A run that finishes with some failures exits 1; refusals before any work exit 2.
    QCOMPARE(result.code, code);
    // The PNG has no date, so it goes under 未知 and is copied whether or not the 2008 folder is
    // blocked.
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/未知/图像/PNG.png")));
    if (blocked) {
        QVERIFY2(
            result.err.contains(QStringLiteral("[ERROR] 整理完成：复制了 1 个文件，跳过 0 个，失败 2 个")),
            qPrintable(result.err));
        QCOMPARE(result.err.count(QStringLiteral("无法创建文件夹")), 2); // one line per file
        // runs shows a run with failures as a state carrying the failure count, here the two
        // blocked photos.
        QCOMPARE(last_state(), QStringLiteral("有失败 (2)"));
    } else {
        QVERIFY2(
            result.err.contains(QStringLiteral("[INFO] 整理完成：复制了 3 个文件，跳过 0 个，失败 0 个")),
            qPrintable(result.err));
        QCOMPARE(last_state(), QStringLiteral("已完成"));
    }
}

void TestCli::start_held(QProcess &process, const QStringList &arguments)
{
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString gate = m_dir->filePath(QStringLiteral("gate"));
    // The FIFO is made once per test. When the wrapper script's cat opens it for reading, it
    // blocks until release_gate opens the write end, then sees end of file when that end closes.
    if (!QFileInfo::exists(gate))
        QCOMPARE(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    // The real ExifTool is found before PATH is changed, so the script can exec it by absolute
    // path instead of finding itself again.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    // Fails the test when no exiftool is on PATH, since the hold depends on wrapping it.
    QVERIFY2(!real.isEmpty(), "ExifTool is not installed");
    QFile script(bin + QStringLiteral("/exiftool"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script touches the mark file, blocks in cat on the FIFO, then execs the real ExifTool
    // with the same arguments.
    script.write("#!/bin/sh\n: > \"$MOXAFEN_TEST_MARK\"\ncat \"$MOXAFEN_TEST_GATE\" > /dev/null\nexec \""
        + QFile::encodeName(real) + "\" \"$@\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // A video: ExifTool reads it (RAW files are read without it).
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/QuickTime.mov"), m_photos + QStringLiteral("/QuickTime.mov")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Putting bin first on PATH makes the wrapper win over the real exiftool, and only for the
    // child process.
    environment.insert(
        QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("MOXAFEN_TEST_MARK"), m_dir->filePath(QStringLiteral("mark")));
    environment.insert(QStringLiteral("MOXAFEN_TEST_GATE"), gate);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"), arguments);
    QVERIFY(process.waitForStarted());
    // The worker is inside ExifTool for the video once the stand-in has left its mark.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_dir->filePath(QStringLiteral("mark"))), 60000);
}

void TestCli::release_gate()
{
    QFile gate(m_dir->filePath(QStringLiteral("gate")));
    QVERIFY(gate.open(QIODevice::WriteOnly)); // the stand-in's reader sees the end at once
    gate.close();
}

void TestCli::hangUpStopsTheRun()
{
    const QStringList before_names = tree(m_photos);
    QProcess process;
    start_held(process,
        { QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
            QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("photos") });
    // A QVERIFY failure inside start_held returns only from start_held, so the caller checks for a
    // recorded failure and stops there.
    if (QTest::currentTestFailed())
        return;
    const QStringList before = tree(m_photos);
    // SIGHUP arrives while the worker is blocked in the wrapper, and the CLI must treat it as a
    // stop request. The test first waits to see the stopping message.
    QCOMPARE(::kill(pid_t(process.processId()), SIGHUP), 0);
    QString err;
    // Standard error is accumulated on each retry, because readAllStandardError drains only what
    // has arrived so far.
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(process.readAllStandardError()),
                                 err.contains(QStringLiteral("正在停止智能整理操作..."))),
        60000);
    // The gate opens only after the stop has been requested, so the run cannot finish planning
    // first.
    release_gate();
    QVERIFY(process.waitForFinished(60000));
    err += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // A stopped run exits normally with code 130, not by the signal itself.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY2(err.contains(QStringLiteral("您已经取消了")), qPrintable(err));
    QVERIFY(!err.contains(QStringLiteral("进度: 100%")));
    QCOMPARE(tree(m_photos), before); // stopped while planning: nothing was touched
    QCOMPARE(last_state(), QStringLiteral("已停止"));
    Q_UNUSED(before_names)
}

void TestCli::secondRunOverTheSameFoldersIsRefused_data()
{
    QTest::addColumn<QStringList>("second");
    QTest::newRow("the same folder") << QStringList { "arrange", "--tags", "年份", "photos" };
    QTest::newRow("a folder inside it") << QStringList { "arrange", "--tags", "年份", "photos/sub" };
    QTest::newRow("copying into it") << QStringList { "arrange", "--tags", "年份", "--copy-to", "photos/sub",
        "other" };
}

void TestCli::secondRunOverTheSameFoldersIsRefused()
{
    QFETCH(QStringList, second);
    // other exists so the copy-into row is refused only because of the lock, never because a
    // source folder is missing.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("other"))));
    QProcess first; // a copy run: the folders are as they were when it ends
    start_held(first,
        { QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
            QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("--copy-to"),
            QStringLiteral("out"), QStringLiteral("photos") });
    if (QTest::currentTestFailed())
        return;
    const QStringList before = tree(m_photos);
    // The first run holds its locks while blocked in the wrapper. The second command is refused
    // with code 2 and the canonical path of the locked folder, whether it names the same folder,
    // one inside it, or copies into it.
    const Run refused = run(second);
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains(
                 QStringLiteral("另一个整理任务正在处理文件夹 ") + QDir(m_photos).canonicalPath()),
        qPrintable(refused.err));
    QCOMPARE(tree(m_photos), before);

    release_gate();
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    // The lock ends with the run: the same command now runs.
    QCOMPARE(run(second).code, 0);
}

void TestCli::undoTakesTheRunBack()
{
    const QStringList before = tree(m_photos);
    const Run arranged = run({ QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
        QStringLiteral("--tags"), QStringLiteral("年份,原名"), QStringLiteral("photos") });
    QCOMPARE(arranged.code, 0);
    const QStringList moved = tree(m_photos);
    QVERIFY(moved != before);

    Run listed = run({ QStringLiteral("runs") });
    QCOMPARE(listed.code, 0);
    // With a single run recorded, runs prints one line. Field 0 is the id that undo accepts, and
    // fields 2 to 4 are the mode, the file count and the state.
    const QStringList fields = listed.out.trimmed().split(QLatin1Char('\t'));
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields.at(2), QStringLiteral("移动"));
    QCOMPARE(fields.at(3), QStringLiteral("3 个文件"));
    QCOMPARE(fields.at(4), QStringLiteral("已完成"));

    // A path-like argument names no recorded run, so undo refuses it with code 2.
    const Run unknown = run({ QStringLiteral("undo"), QStringLiteral("../../etc/passwd") });
    QCOMPARE(unknown.code, 2);
    QVERIFY2(unknown.err.contains(QStringLiteral("没有这次整理的记录")), qPrintable(unknown.err));

    // The dry run names each restore on standard error and puts the summary on standard output,
    // and it must leave the moved tree as it is.
    const Run planned = run({ QStringLiteral("undo"), QStringLiteral("--dry-run"), fields.at(0) });
    QCOMPARE(planned.code, 0);
    QVERIFY2(planned.err.contains(QStringLiteral("将恢复: ")), qPrintable(planned.err));
    QCOMPARE(planned.out, QStringLiteral("将恢复 3 个文件，0 个文件保留原样（未做任何改动）\n"));
    QVERIFY(!planned.err.contains(QStringLiteral("撤销完成")));
    QCOMPARE(tree(m_photos), moved);

    // Given no id, undo takes a recorded run on its own; with just one recorded, it is this one.
    const Run undone = run({ QStringLiteral("undo") });
    QCOMPARE(undone.code, 0);
    QVERIFY2(undone.err.contains(QStringLiteral("3 个文件已恢复")), qPrintable(undone.err));
    QCOMPARE(tree(m_photos), before);
    listed = run({ QStringLiteral("runs") });
    QVERIFY2(listed.out.trimmed().endsWith(QStringLiteral("已撤销")), qPrintable(listed.out)); // the only run

    // A second undo of the same run still exits 0, with a notice, and moves nothing.
    const Run again = run({ QStringLiteral("undo") });
    QCOMPARE(again.code, 0);
    QVERIFY2(again.err.contains(QStringLiteral("已经撤销过了")), qPrintable(again.err));
    QCOMPARE(tree(m_photos), before);
}

// The journals and locks do not follow the folder a command is started from: a run started in
// one folder is listed, locked against and undone from any other.
void TestCli::stateIsSharedByEveryWorkingFolder()
{
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    QProcess first;
    start_held(first,
        { QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
            QStringLiteral("--time"), QStringLiteral("拍摄日期"), m_photos });
    if (QTest::currentTestFailed())
        return;
    const QStringList before = tree(m_photos); // held while planning: nothing moved yet
    // Started from another folder with an absolute path, the second run still meets the first
    // run's lock. MOXAFEN_STATE_DIR, not the working folder, decides where locks live.
    const Run refused = run_cli(
        elsewhere, { QStringLiteral("arrange"), QStringLiteral("--tags"), QStringLiteral("年份"), m_photos });
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("另一个整理任务正在处理文件夹")), qPrintable(refused.err));
    release_gate();
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    // Once released, the first run finishes and moves the photos, so the snapshot now differs.
    QVERIFY(tree(m_photos) != before);

    const Run listed = run_cli(elsewhere, { QStringLiteral("runs") });
    QCOMPARE(listed.code, 0);
    QVERIFY2(listed.out.trimmed().endsWith(QStringLiteral("已完成")), qPrintable(listed.out));
    // undo from elsewhere finds the journal in the same state folder and restores the original
    // tree.
    const Run undone = run_cli(elsewhere, { QStringLiteral("undo") });
    QCOMPARE(undone.code, 0);
    QCOMPARE(tree(m_photos), before);
}

// `cd LIB && moxafen-cli arrange .` with the state folder (and the configuration) inside the
// library: the run arranges the photos and never its own state, which it can then undo.
void TestCli::arrangingTheFolderThatHoldsTheState()
{
    const QString state = m_photos + QStringLiteral("/.local/state/moxafen");
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(state));
    // The program's own folder beside its configuration, with an older version's journal.
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/_internal/journal")));
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/GPS.jpg"), m_photos + QStringLiteral("/_internal/GPS.jpg")));
    QFile config(m_photos + QStringLiteral("/_internal/moxafen_config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("{}");
    config.close();
    const QStringList before = tree(m_photos);
    const Run arranged = run_cli(m_photos,
        { QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份,月份"),
            QStringLiteral(".") });
    QCOMPARE(arranged.code, 0);
    // Exactly one journal and a locks folder under the state path show that the run kept its state
    // there.
    const QStringList journals = QDir(state + QStringLiteral("/journal")).entryList(QDir::Files);
    QCOMPARE(journals.size(), 1);
    QVERIFY(QFileInfo(state + QStringLiteral("/locks")).isDir());
    // Lock and journal files may exist only under .local/state, so the run moved none of its own
    // state into year or month folders.
    for (const QString &file : tree(m_photos)) {
        QVERIFY2(!file.endsWith(QStringLiteral(".lock")) || file.startsWith(QStringLiteral(".local/state/")),
            qPrintable(file));
        QVERIFY2(!file.endsWith(QStringLiteral(".jsonl")) || file.startsWith(QStringLiteral(".local/state/")),
            qPrintable(file));
    }
    // The photo inside _internal stays in place, so the program's folder beside the configuration
    // is not arranged.
    QVERIFY(QFileInfo::exists(m_photos + QStringLiteral("/_internal/GPS.jpg")));
    QVERIFY2(run_cli(m_photos, { QStringLiteral("runs") }).out.contains(QStringLiteral("3 个文件")),
        "the run is listed");
    const Run undone = run_cli(m_photos, { QStringLiteral("undo") });
    QCOMPARE(undone.code, 0);
    // The .local tree is dropped from both snapshots, because the run added journal and lock files
    // there that undo leaves in place.
    QStringList after;
    for (const QString &file : tree(m_photos)) {
        if (!file.startsWith(QStringLiteral(".local/")))
            after << file;
    }
    QStringList expected;
    for (const QString &file : before) {
        if (!file.startsWith(QStringLiteral(".local/")))
            expected << file;
    }
    QCOMPARE(after, expected);
}

// Journals that an older version kept beside the configuration are still listed and undone.
void TestCli::olderJournalsAreStillUndone()
{
    const QStringList before = tree(m_photos);
    QCOMPARE(run({ QStringLiteral("arrange"), QStringLiteral("--tags"), QStringLiteral("年份,原名"),
                     QStringLiteral("photos") })
                 .code,
        0);
    const QString state_journals = m_dir->filePath(QStringLiteral("state/journal"));
    const QStringList names = QDir(state_journals).entryList(QDir::Files);
    QCOMPARE(names.size(), 1);
    const QString older = m_dir->filePath(QStringLiteral("_internal/journal"));
    QVERIFY(QDir().mkpath(older));
    // Moving the journal into _internal/journal, under the working folder, puts it where an older
    // version kept it. runs must still list it, named by the file's base name, and undo must still
    // use it.
    QVERIFY(QFile::rename(
        state_journals + QLatin1Char('/') + names.first(), older + QLatin1Char('/') + names.first()));
    const Run listed = run({ QStringLiteral("runs") });
    QVERIFY2(listed.out.startsWith(QFileInfo(names.first()).completeBaseName()), qPrintable(listed.out));
    QCOMPARE(run({ QStringLiteral("undo") }).code, 0);
    QCOMPARE(tree(m_photos), before);
}

void TestCli::undoKeepsCopiesWhoseSourceIsGone_data()
{
    QTest::addColumn<QString>("change"); // what happens to the originals after the copy run
    QTest::newRow("originals deleted") << QStringLiteral("deleted");
    QTest::newRow("an original changed, same size and time")
        << QStringLiteral("changed"); // only the bytes tell
    QTest::newRow("originals untouched") << QStringLiteral("none");
}

// A copy whose original is gone or differs may be the only copy left: undo keeps it, names it,
// and exits 1 so that the user reads why.
void TestCli::undoKeepsCopiesWhoseSourceIsGone()
{
    QFETCH(QString, change);
    const QString out = m_dir->filePath(QStringLiteral("out"));
    const Run copied = run({ QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
        QStringLiteral("--copy-to"), out, QStringLiteral("photos") });
    QCOMPARE(copied.code, 0);
    const QStringList copies = tree(out);
    QCOMPARE(copies.size(), 3);
    const QString canon = m_photos + QStringLiteral("/Canon_40D.jpg");
    if (change == QLatin1String("deleted")) {
        for (const QString &file : tree(m_photos))
            QVERIFY(QFile::remove(m_photos + QLatin1Char('/') + file));
    } else if (change == QLatin1String("changed")) {
        const QDateTime modified = QFileInfo(canon).lastModified();
        // One byte near the end is flipped and the modification time put back, so size and time
        // still match and only comparing the bytes shows the change.
        QFile file(canon);
        const qint64 at = file.size() - 10;
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(at));
        const char byte = file.read(1).at(0);
        QVERIFY(file.seek(at));
        file.write(QByteArray(1, char(byte ^ 0x5a)));
        file.close();
        // Reopened so the time is set after close has flushed the written byte; setting it earlier
        // would let that write move the time again.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
    }
    const Run planned = run({ QStringLiteral("undo"), QStringLiteral("--dry-run") });
    // The dry run alone must leave every copy in place.
    QCOMPARE(tree(out), copies);
    const Run undone = run({ QStringLiteral("undo") });
    if (change == QLatin1String("none")) {
        QCOMPARE(planned.out, QStringLiteral("将删除 3 个复制的文件，0 个文件保留原样（未做任何改动）\n"));
        QCOMPARE(undone.code, 0);
        // With the originals untouched, every copy is deleted and out is left with no files.
        QCOMPARE(tree(out), QStringList());
        QVERIFY2(undone.err.contains(QStringLiteral("已删除复制的文件: ")), qPrintable(undone.err));
        return;
    }
    // All originals deleted keeps all 3 copies; one changed original keeps only its copy,
    // Canon_40D.jpg, so 1.
    const int kept = change == QLatin1String("deleted") ? 3 : 1;
    // Keeping any copy makes both the dry run and the real undo exit 1.
    QCOMPARE(planned.code, 1);
    QCOMPARE(undone.code, 1);
    QCOMPARE(tree(out).size(), kept);
    QVERIFY2(undone.err.contains(QStringLiteral("%1 个文件保留原样").arg(kept)), qPrintable(undone.err));
    QVERIFY2(undone.err.contains(change == QLatin1String("deleted")
                     ? QStringLiteral("已不存在，保留复制的文件")
                     : QStringLiteral("原文件 %1 在整理后被修改过，保留复制的文件").arg(canon)),
        qPrintable(undone.err));
    if (change == QLatin1String("changed"))
        QVERIFY(tree(out).first().endsWith(QStringLiteral("Canon_40D.jpg")));
}

// Standard output and error into a pipe whose reader leaves after the first line: the run
// stops as on SIGTERM instead of dying of SIGPIPE, ends with 141, leaves every file whole in
// its old place or its new one, and its journal tells that it was stopped.
void TestCli::closedOutputStopsTheRun()
{
    // A private state folder for this test, with the previous value restored by the scope guard on
    // every exit path, so only this run's journal can be found.
    QTemporaryDir state;
    const QByteArray state_before = qgetenv("MOXAFEN_STATE_DIR");
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(state.path()));
    const auto restore = qScopeGuard([&state_before]() { qputenv("MOXAFEN_STATE_DIR", state_before); });

    const QString many = m_photos + QStringLiteral("/many");
    QVERIFY(QDir().mkpath(many));
    QFile sample(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray bytes = sample.readAll();
    // Enough files that the run outlasts the short wait with which its lines reach the pipe.
    QHash<QString, QByteArray> contents; // each file made different, so that each is found again
    for (int i = 0; i < 3000; ++i) {
        // Zero-padded four-digit names, f0000 to f2999, so the names sort in creation order.
        const QString name = QStringLiteral("f%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
        QFile file(many + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Appending the name makes each file's bytes unique, and the name can be read back from
        // the bytes after the sample's length, wherever the file ended up.
        const QByteArray content = bytes + name.toUtf8();
        QCOMPARE(file.write(content), content.size());
        contents.insert(name, content);
    }
    const ClosedPipeRun result = run_cli_into_closed_pipe(m_dir->path(),
        { QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
            QStringLiteral("--tags"), QStringLiteral("年份,原名"), QStringLiteral("photos") });
    // The reader got at least part of a first line before it closed, so the CLI was writing when
    // the pipe went away.
    QVERIFY(!result.first_line.isEmpty());
    // 141 is 128 plus SIGPIPE's number 13, returned as a normal exit code; a death by the signal
    // itself would show as -1 here.
    QCOMPARE(result.code, 141);

    QHash<QString, int> found;
    QDirIterator it(m_photos, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Any file ending in .part fails the test, so no partial transfer may be left behind.
        QVERIFY2(!path.endsWith(QStringLiteral(".part")), qPrintable(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        const QString name = QString::fromUtf8(content.mid(bytes.size()));
        if (contents.value(name) == content)
            ++found[name];
    }
    // Each name must be found exactly once with its full bytes: none lost and none duplicated by
    // an interrupted move.
    for (auto entry = contents.cbegin(); entry != contents.cend(); ++entry)
        QVERIFY2(found.value(entry.key()) == 1, qPrintable(entry.key()));

    QStringList journals;
    // Journals are searched in the private state folder and in _internal/journal, and exactly one
    // must exist across both.
    for (const QString &folder :
        { state.filePath(QStringLiteral("journal")), m_dir->filePath(QStringLiteral("_internal/journal")) }) {
        const QFileInfoList files = QDir(folder).entryInfoList({ QStringLiteral("*.jsonl") }, QDir::Files);
        for (const QFileInfo &file : files)
            journals << file.filePath();
    }
    QCOMPARE(journals.size(), 1);
    QFile journal(journals.first());
    QVERIFY(journal.open(QIODevice::ReadOnly));
    // The journal holds one JSON record per line; the last must be an end record marked as
    // stopped.
    const QList<QByteArray> records = journal.readAll().trimmed().split('\n');
    const QJsonObject last = QJsonDocument::fromJson(records.last()).object();
    QCOMPARE(last.value(QStringLiteral("kind")).toString(), QStringLiteral("end"));
    QCOMPARE(last.value(QStringLiteral("stopped")).toBool(), true);
}

// A name can carry terminal escape sequences: every line that names it shows them escaped,
// the failing file's own error line included.
void TestCli::controlCharactersInNamesAreEscaped()
{
    // ESC, carriage return and bell in a name would act on a terminal if printed raw.
    const QString moved = m_photos + QStringLiteral("/a\x1b[2Jb\rc.jpg");
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/GPS.jpg"), moved));
    const QString fifo = m_photos + QStringLiteral("/d\x1b[31me\x07.jpg");
    // A FIFO cannot be arranged as a file, so it fails, and its own error line must show the name
    // escaped as well.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const Run result = run({ QStringLiteral("arrange"), QStringLiteral("--tags"), QStringLiteral("年份,原名"),
        QStringLiteral("photos") });
    QCOMPARE(result.code, 1); // the FIFO is not a file to arrange
    QVERIFY2(!result.err.contains(QLatin1Char('\x1b')) && !result.err.contains(QLatin1Char('\r'))
            && !result.err.contains(QLatin1Char('\x07')),
        qPrintable(result.err));
    // Escaped forms are backslash-x with two hex digits, and \r for carriage return.
    QVERIFY2(result.err.contains(QStringLiteral("d\\x1b[31me\\x07.jpg")), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("a\\x1b[2Jb\\rc.jpg")), qPrintable(result.err));
}

// Runs the tests with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
