// The one collecting walk and the one content check every engine shares.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "core/fs/FileCompare.h"
#include "core/fs/FolderWalk.h"

namespace {

// Parent folders are created first so that nested names such as "sub/deep/d.jpg" can be written in
// one call; the written byte count is checked against the input size.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Paths below `root`, for comparing walk orders.
QStringList relative(const QStringList &paths, const QString &root)
{
    // Input order is kept, so callers sort the result themselves whenever the walk's order within
    // a folder does not matter.
    QStringList names;
    for (const QString &path : paths)
        names << QDir(root).relativeFilePath(path);
    return names;
}

} // namespace

// Each collect test builds its own tree under a QTemporaryDir, which removes the tree when the
// test function returns, so no rows share files.
class TestFolderWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void collectWalksTopDownEachFileOnce_data();
    void collectWalksTopDownEachFileOnce();
    void collectTakesNamedFiles_data();
    void collectTakesNamedFiles();
    void collectStopsWhenAsked();
    void collectNamesWhatItCannotList();
    void sameContentNeedsEveryByte_data();
    void sameContentNeedsEveryByte();
};

// The third row also registers "sub" as a root of its own, yet expects the same list as the first
// row: files reachable from two roots must appear only once.
void TestFolderWalk::collectWalksTopDownEachFileOnce_data()
{
    QTest::addColumn<bool>("include_sub");
    QTest::addColumn<bool>("nested_root");
    QTest::addColumn<QStringList>("expected");
    // Listing order inside one folder is the file system's: each row sorts within a folder.
    QTest::newRow("with subfolders") << true << false
                                     << QStringList { "a.jpg", "b.png", "sub/c.jpg", "sub/deep/d.jpg" };
    QTest::newRow("top folder only") << false << false << QStringList { "a.jpg", "b.png" };
    QTest::newRow("a subfolder registered too")
        << true << true << QStringList { "a.jpg", "b.png", "sub/c.jpg", "sub/deep/d.jpg" };
}

void TestFolderWalk::collectWalksTopDownEachFileOnce()
{
    QFETCH(bool, include_sub);
    QFETCH(bool, nested_root);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("lib"));
    // "skip.txt" exists only to be refused by the keep filter set below, so it must not appear in
    // any expected list.
    for (const char *name : { "a.jpg", "b.png", "sub/c.jpg", "sub/deep/d.jpg", "sub/deep/skip.txt" })
        write_file(QDir(root).filePath(QString::fromLatin1(name)), "x");
    // A file named like a partial download is expected in collection.temporaries and not in
    // collection.files.
    write_file(QDir(root).filePath(QStringLiteral(".moxafen-1.part")), "half");
    // "loop" is a link back to "sub"; if the walk followed it, "loop/c.jpg" would appear, and no
    // expected list has it.
    QVERIFY(
        QFile::link(QDir(root).filePath(QStringLiteral("sub")), QDir(root).filePath(QStringLiteral("loop"))));

    QList<FolderEntry> roots { { root, include_sub } };
    if (nested_root)
        roots.append({ QDir(root).filePath(QStringLiteral("sub")), true });
    FolderWalk::CollectOptions options;
    options.keep = [](const QString &path) { return !path.endsWith(QLatin1String(".txt")); };
    QStringList entered;
    // The callback records every entry it is given; the test expects one call per registered root,
    // which is 1 or 2 depending on the row.
    options.entering = [&entered](const FolderEntry &entry) { entered << entry.path; };
    const FolderWalk::Collection collection = FolderWalk::collect(roots, options);

    QStringList files = relative(collection.files, root);
    // Top-down: every file of a folder comes before any file of its subfolders.
    for (int i = 1; i < files.size(); ++i)
        QVERIFY2(files[i - 1].count(QLatin1Char('/')) <= files[i].count(QLatin1Char('/')),
            qPrintable(files.join(',')));
    // The order has been checked already, so sorting here only removes the file system's order
    // within a folder before the list comparison.
    files.sort();
    QCOMPARE(files, expected);
    QCOMPARE(relative(collection.temporaries, root), QStringList { ".moxafen-1.part" });
    QCOMPARE(entered.size(), roots.size());
    QVERIFY(collection.problems.isEmpty());
    QVERIFY(!collection.stopped);
}

void TestFolderWalk::collectTakesNamedFiles_data()
{
    QTest::addColumn<QStringList>("given"); // relative to the fixture; "lib" is a folder
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("links");
    // Naming a file and also its folder must still give "lib/a.jpg" once, in either order; a
    // refused, linked or missing name yields no file.
    QTest::newRow("one file") << QStringList { "lib/a.jpg" } << QStringList { "lib/a.jpg" } << QStringList();
    QTest::newRow("a file and its folder, the file first")
        << QStringList { "lib/a.jpg", "lib" } << QStringList { "lib/a.jpg", "lib/b.jpg" } << QStringList();
    QTest::newRow("a file and its folder, the folder first")
        << QStringList { "lib", "lib/a.jpg" } << QStringList { "lib/a.jpg", "lib/b.jpg" } << QStringList();
    QTest::newRow("a file the filter refuses")
        << QStringList { "lib/notes.txt" } << QStringList() << QStringList();
    QTest::newRow("a link to a file is not followed")
        << QStringList { "link.jpg" } << QStringList() << QStringList { "link.jpg" };
    QTest::newRow("a missing path") << QStringList { "gone.jpg" } << QStringList() << QStringList();
}

void TestFolderWalk::collectTakesNamedFiles()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, links);
    QTemporaryDir dir;
    for (const char *name : { "lib/a.jpg", "lib/b.jpg", "lib/notes.txt" })
        write_file(dir.filePath(QString::fromLatin1(name)), "x");
    // "link.jpg" points at a real, kept file, so its absence from files shows that links are
    // reported in collection.links instead of followed.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("lib/a.jpg")), dir.filePath(QStringLiteral("link.jpg"))));

    QList<FolderEntry> roots;
    // Every named path, file or folder, becomes a root with subfolders included.
    for (const QString &path : std::as_const(given))
        roots.append({ dir.filePath(path), true });
    FolderWalk::CollectOptions options;
    options.keep = [](const QString &path) { return !path.endsWith(QLatin1String(".txt")); };
    const FolderWalk::Collection collection = FolderWalk::collect(roots, options);
    QStringList files = relative(collection.files, dir.path());
    files.sort();
    QCOMPARE(files, expected);
    // This list is left unsorted because no row yields more than one link.
    QCOMPARE(relative(collection.links, dir.path()), links);
}

void TestFolderWalk::collectStopsWhenAsked()
{
    QTemporaryDir dir;
    for (int i = 0; i < 5; ++i)
        write_file(dir.filePath(QStringLiteral("f%1/x.jpg").arg(i)), "x");
    int asked = 0;
    FolderWalk::CollectOptions options;
    // The counter makes the first two calls return false and every later call true (3 > 2), so the
    // walk is told to stop partway through the five subfolders.
    options.stop = [&asked] { return ++asked > 2; };
    const FolderWalk::Collection collection = FolderWalk::collect({ { dir.path(), true } }, options);
    QVERIFY(collection.stopped);
    // Five subfolders hold one file each, so exactly one file means the walk stopped before
    // listing the other four.
    QCOMPARE(collection.files.size(), 1); // the root and one subfolder were listed
}

void TestFolderWalk::collectNamesWhatItCannotList()
{
    // The superuser can read a folder without read permission, so the unreadable case cannot be
    // built.
    if (::geteuid() == 0)
        QSKIP("running as root: a folder without read permission is still listed");
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("ok/a.jpg")), "x");
    write_file(dir.filePath(QStringLiteral("shut/b.jpg")), "x");
    // Owner write only, with no read or search bit, makes "shut" impossible to list for this user.
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("shut")), QFileDevice::WriteOwner));
    const FolderWalk::Collection collection = FolderWalk::collect({ { dir.path(), true } });
    // Full owner permissions are restored before any check can fail and end the test, so that the
    // temporary folder can still be deleted.
    QFile::setPermissions(dir.filePath(QStringLiteral("shut")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(relative(collection.files, dir.path()), QStringList { "ok/a.jpg" });
    QCOMPARE(collection.problems.size(), 1);
    QCOMPARE(collection.problems.front().folder, dir.filePath(QStringLiteral("shut")));
    // "shut" was reached by descending from the registered root, so the problem is not flagged as
    // a root.
    QVERIFY(!collection.problems.front().root);
    QVERIFY(collection.problems.front().error != 0);
}

void TestFolderWalk::sameContentNeedsEveryByte_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("second_exists");
    QTest::addColumn<bool>("same");
    // At 3 MiB plus 17 bytes the data ends partway through a later chunk, so both a first-chunk
    // and a last-chunk difference are exercised.
    const QByteArray big(3 * 1024 * 1024 + 17, 'p'); // more than one read's worth
    QByteArray last_differs = big;
    last_differs[last_differs.size() - 1] = 'q';
    QByteArray first_differs = big;
    first_differs[0] = 'q';
    QTest::newRow("equal, several chunks") << big << big << true << true;
    QTest::newRow("last byte differs") << big << last_differs << true << false;
    QTest::newRow("first byte differs") << big << first_differs << true << false;
    QTest::newRow("one is longer") << big << (big + 'p') << true << false;
    // Two empty files count as equal content.
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true << true;
    // With second_exists false, "b" is never written, so the check involves a missing file.
    QTest::newRow("second missing") << big << QByteArray() << false << false;
}

void TestFolderWalk::sameContentNeedsEveryByte()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, second_exists);
    QFETCH(bool, same);
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("a")), first);
    if (second_exists)
        write_file(dir.filePath(QStringLiteral("b")), second);
    QCOMPARE(fs::same_content(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("b"))), same);
    // Swapping the arguments must give the same answer, including when the missing file is given
    // first.
    QCOMPARE(fs::same_content(dir.filePath(QStringLiteral("b")), dir.filePath(QStringLiteral("a"))), same);
}

QTEST_GUILESS_MAIN(TestFolderWalk)
#include "tst_folder_walk.moc"
