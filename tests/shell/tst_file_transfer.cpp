// Moving and copying user files: taken names are never replaced, copies keep their times,
// no temporary file is left behind, and only regular files are read.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "shell/FileTransfer.h"

using namespace FileTransfer;

namespace {

// Creates the parent folders first, so rows can write straight into nested paths such as
// "dst/a.jpg". A failing QVERIFY here returns only from this helper, but Qt Test still records the
// failure and the test fails.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Yields an empty array when the file can't be opened, so a missing file shows up as a failed
// comparison instead of an error.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists the files in the folder whose names begin with temporary_prefix(), including hidden ones.
// An empty list means no temporary file from a transfer was left there.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({ temporary_prefix() + QLatin1Char('*') }, QDir::Files | QDir::Hidden);
}

} // namespace

class TestFileTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void counterNames_data();
    void counterNames();
    void moveTakesFirstFreeName_data();
    void moveTakesFirstFreeName();
    void copyKeepsContentAndTimes();
    void copyToTakenNameFails();
    void fixedTargetMoveNeverReplaces();
    void specialFilesAreRefused();
    void moveAcrossFileSystems();
    void deferredFolderFlush_data();
    void deferredFolderFlush();
};

// Each row gives the planned path and the names for counters 1 and 2. The counter goes before the
// last extension only ("archive.tar.gz" becomes "archive.tar_1.gz"). A leading dot is not an
// extension (".hidden" becomes ".hidden_1"), a trailing dot stays before the counter, and the case
// of every part is kept.
void TestFileTransfer::counterNames_data()
{
    QTest::addColumn<QString>("planned");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("extension") << "/d/a.jpg"
                               << "/d/a_1.jpg"
                               << "/d/a_2.jpg";
    QTest::newRow("last extension only") << "/d/archive.tar.gz"
                                         << "/d/archive.tar_1.gz"
                                         << "/d/archive.tar_2.gz";
    QTest::newRow("no extension") << "/d/README"
                                  << "/d/README_1"
                                  << "/d/README_2";
    QTest::newRow("leading dot only") << "/d/.hidden"
                                      << "/d/.hidden_1"
                                      << "/d/.hidden_2";
    QTest::newRow("trailing dot") << "/d/name."
                                  << "/d/name._1"
                                  << "/d/name._2";
    QTest::newRow("case kept") << "/d/IMG.JPG"
                               << "/d/IMG_1.JPG"
                               << "/d/IMG_2.JPG";
}

void TestFileTransfer::counterNames()
{
    QFETCH(QString, planned);
    QFETCH(QString, first);
    QFETCH(QString, second);
    // The Candidate is called with an index: 0 gives the planned path unchanged, and n gives the
    // name with counter n.
    const Candidate candidates = counter_candidates(planned);
    QCOMPARE(candidates(0), planned);
    QCOMPARE(candidates(1), first);
    QCOMPARE(candidates(2), second);
}

void TestFileTransfer::moveTakesFirstFreeName_data()
{
    QTest::addColumn<QStringList>("taken"); // names already in the target folder
    // When true, the taken names are made as folders instead of files, to show that a folder also
    // blocks a name.
    QTest::addColumn<bool>("takenAsFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList {} << false << "a.jpg";
    QTest::newRow("plain taken") << QStringList { "a.jpg" } << false << "a_1.jpg";
    QTest::newRow("plain and _1 taken") << QStringList { "a.jpg", "a_1.jpg" } << false << "a_2.jpg";
    QTest::newRow("a folder takes a name too") << QStringList { "a.jpg" } << true << "a_1.jpg";
    // Candidates are tried from 0 upward and the first free one wins. With a.jpg and a_2.jpg
    // taken, a_1.jpg is chosen, not a name after the highest counter.
    QTest::newRow("gap is used") << QStringList { "a.jpg", "a_2.jpg" } << false << "a_1.jpg";
}

void TestFileTransfer::moveTakesFirstFreeName()
{
    QFETCH(QStringList, taken);
    QFETCH(bool, takenAsFolder);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src/photo.jpg"));
    write_file(source, "new content");
    QDir().mkpath(dir.filePath(QStringLiteral("dst")));
    for (const QString &name : taken) {
        if (takenAsFolder)
            QDir().mkpath(dir.filePath(QStringLiteral("dst/") + name));
        else
            write_file(dir.filePath(QStringLiteral("dst/") + name), "old " + name.toUtf8());
    }

    // move gets the whole candidate sequence rather than one path, and reports the name it settled
    // on in final_path.
    const Outcome outcome = move(source, counter_candidates(dir.filePath(QStringLiteral("dst/a.jpg"))));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Moved);
    QCOMPARE(outcome.final_path, dir.filePath(QStringLiteral("dst/") + expected));
    QCOMPARE(read_file(outcome.final_path), QByteArray("new content"));
    QVERIFY(!QFileInfo::exists(source));
    // Nothing that was there before changed.
    for (const QString &name : taken) {
        // Folders have no content to compare, so only the rows with taken files are checked for
        // being untouched.
        if (!takenAsFolder)
            QCOMPARE(read_file(dir.filePath(QStringLiteral("dst/") + name)), "old " + name.toUtf8());
    }
    QVERIFY(leftovers(dir.filePath(QStringLiteral("dst"))).isEmpty());
}

void TestFileTransfer::copyKeepsContentAndTimes()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("a.jpg"));
    // Just over 3 MiB, with 17 extra bytes so the size is not a whole number of MiB. Each byte is
    // i*31+7 cut to a char, so a copy that drops, repeats or reorders a block won't compare equal.
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 + 7);
    write_file(source, content);
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The access time is set one day after the modification time so the two can be told apart; a
    // copy that gave both the same value would fail one of the checks below.
    const QDateTime modified(QDate(2019, 5, 4), QTime(3, 2, 1), Qt::UTC);
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    QVERIFY(file.setFileTime(modified.addDays(1), QFileDevice::FileAccessTime));
    file.close();
    // Taking out/a.jpg forces the copy onto the counter name a_1.jpg.
    write_file(dir.filePath(QStringLiteral("out/a.jpg")), "taken");

    const Outcome outcome = copy(source, counter_candidates(dir.filePath(QStringLiteral("out/a.jpg"))));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Copied);
    QCOMPARE(outcome.final_path, dir.filePath(QStringLiteral("out/a_1.jpg")));
    // Times first: reading the copy would move its access time.
    const QFileInfo copied(outcome.final_path);
    QCOMPARE(copied.lastModified().toUTC(), modified);
    QCOMPARE(copied.lastRead().toUTC(), modified.addDays(1));
    QCOMPARE(read_file(outcome.final_path), content);
    QCOMPARE(read_file(source), content);
    QCOMPARE(read_file(dir.filePath(QStringLiteral("out/a.jpg"))), QByteArray("taken"));
    QVERIFY(leftovers(dir.filePath(QStringLiteral("out"))).isEmpty());
}

void TestFileTransfer::copyToTakenNameFails()
{
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("a.jpg")), "source");
    write_file(dir.filePath(QStringLiteral("out/a.jpg")), "taken");
    // copy_to has one fixed target, so a taken target must fail with an error text and leave the
    // old file and the folder as they were.
    const Outcome outcome
        = copy_to(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("out/a.jpg")));
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("out/a.jpg"))), QByteArray("taken"));
    QVERIFY(leftovers(dir.filePath(QStringLiteral("out"))).isEmpty());
}

void TestFileTransfer::fixedTargetMoveNeverReplaces()
{
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("a.jpg")), "source");
    write_file(dir.filePath(QStringLiteral("b.jpg")), "taken");
    // A fixed-target move onto a taken name must fail and leave both the source and the target
    // with their old content.
    const Outcome outcome
        = move_to(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("b.jpg")));
    QVERIFY(!outcome.ok());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("a.jpg"))), QByteArray("source"));
    QCOMPARE(read_file(dir.filePath(QStringLiteral("b.jpg"))), QByteArray("taken"));

    // Moving to a free name in the same folder reports Renamed rather than Moved.
    const Outcome renamed
        = move_to(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("c.jpg")));
    QVERIFY(renamed.ok());
    QCOMPARE(renamed.result, Result::Renamed);
}

void TestFileTransfer::specialFilesAreRefused()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("photo.jpg"));
    // mkfifo returns 0 on success. Opening a FIFO for reading blocks until a writer shows up, so
    // any transfer that opened it would hang here.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!is_regular_file(fifo));
    // Neither may block on the FIFO nor create anything.
    QVERIFY(!copy_to(fifo, dir.filePath(QStringLiteral("out.jpg"))).ok());
    QVERIFY(!move_to(fifo, dir.filePath(QStringLiteral("sub/out.jpg"))).ok());
    QVERIFY(QFileInfo(fifo).exists());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("out.jpg"))));
    QVERIFY(leftovers(dir.path()).isEmpty());

    // A missing source and a folder given as the source are refused as well.
    QVERIFY(
        !copy_to(dir.filePath(QStringLiteral("missing.jpg")), dir.filePath(QStringLiteral("x.jpg"))).ok());
    QVERIFY(!copy_to(dir.path(), dir.filePath(QStringLiteral("x.jpg"))).ok());
}

void TestFileTransfer::moveAcrossFileSystems()
{
    QTemporaryDir here;
    // /dev/shm is normally a tmpfs, so it is usually on a different device from the default
    // temporary folder.
    QTemporaryDir there(QStringLiteral("/dev/shm/moxafen-test-XXXXXX"));
    struct stat a {
    }, b {};
    // The test is skipped when /dev/shm can't be used or both folders report the same st_dev,
    // since then the move would not cross file systems.
    if (!there.isValid() || ::stat(QFile::encodeName(here.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("No second file system (/dev/shm) to move across on this machine.");

    const QString source = here.filePath(QStringLiteral("a.jpg"));
    write_file(source, "across");
    write_file(there.filePath(QStringLiteral("a.jpg")), "taken");
    // rename(2) can't cross devices (it fails with EXDEV). Here the move has to produce the file
    // on the other file system, pick a_1.jpg past the taken name, remove the source and leave no
    // temporary file.
    const Outcome outcome = move(source, counter_candidates(there.filePath(QStringLiteral("a.jpg"))));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Moved);
    QCOMPARE(outcome.final_path, there.filePath(QStringLiteral("a_1.jpg")));
    QCOMPARE(read_file(outcome.final_path), QByteArray("across"));
    QCOMPARE(read_file(there.filePath(QStringLiteral("a.jpg"))), QByteArray("taken"));
    QVERIFY(!QFileInfo::exists(source));
    QVERIFY(leftovers(there.path()).isEmpty());
}

void TestFileTransfer::deferredFolderFlush_data()
{
    // Only the folder count differs between the two rows. Both rows must give the same outcomes as
    // moves made without deferral.
    QTest::addColumn<int>("folders");
    QTest::newRow("a few folders, flushed one by one") << 3;
    QTest::newRow("many folders, flushed by file system") << 40;
}

// Renames whose folders are flushed together at the end behave exactly like the others:
// the same outcomes and names, taken names skipped, nothing left behind.
void TestFileTransfer::deferredFolderFlush()
{
    QFETCH(int, folders);
    QTemporaryDir dir;
    // Only dst0 has a.jpg taken, so i == 0 expects a_1.jpg and every other folder expects a.jpg.
    write_file(dir.filePath(QStringLiteral("dst0/a.jpg")), "taken");
    QList<Outcome> outcomes;
    {
        // Scoped so that deferred has ended before any outcome is checked.
        FolderSync deferred;
        for (int i = 0; i < folders; ++i) {
            const QString source = dir.filePath(QStringLiteral("src/%1.jpg").arg(i));
            write_file(source, QByteArray::number(i));
            QDir().mkpath(dir.filePath(QStringLiteral("dst%1").arg(i)));
            // Passing &deferred hands the folder flushing of this move to the FolderSync, which
            // happens when flush() is called.
            outcomes << move(
                source, counter_candidates(dir.filePath(QStringLiteral("dst%1/a.jpg").arg(i))), &deferred);
        }
        const QString renamed = dir.filePath(QStringLiteral("src/r.jpg"));
        write_file(renamed, "r");
        // A rename within src is mixed into the same deferred batch and must come out as Renamed.
        outcomes << move(renamed, counter_candidates(dir.filePath(QStringLiteral("src/s.jpg"))), &deferred);
        deferred.flush();
        // A second flush with nothing pending must not fail or change anything.
        deferred.flush(); // nothing left to flush
    }
    for (int i = 0; i < folders; ++i) {
        QVERIFY2(outcomes[i].ok(), qPrintable(outcomes[i].error));
        QCOMPARE(outcomes[i].result, Result::Moved);
        const QString expected
            = dir.filePath(QStringLiteral("dst%1/%2").arg(i).arg(i == 0 ? "a_1.jpg" : "a.jpg"));
        QCOMPARE(outcomes[i].final_path, expected);
        QCOMPARE(read_file(expected), QByteArray::number(i));
    }
    QCOMPARE(outcomes.last().result, Result::Renamed);
    QCOMPARE(read_file(dir.filePath(QStringLiteral("dst0/a.jpg"))), QByteArray("taken"));
    // Only s.jpg may remain in src: every numbered source has moved out, r.jpg has been renamed,
    // and no file is left, hidden ones included.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("src"))).entryList(QDir::Files | QDir::Hidden),
        QStringList { "s.jpg" });
}

// Runs the tests with a QCoreApplication and no GUI. The included .moc file is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_file_transfer.moc"
