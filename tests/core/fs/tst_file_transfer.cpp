// Moving and copying user files: taken names are never replaced, copies keep their times,
// no temporary file is left behind, and only regular files are read. Failures of the system
// calls (a refused no-replace rename, a failed flush, a short write) and a source written to
// during a move are injected through FileTransfer's table of system calls.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "core/fs/FileTransfer.h"
#include "core/fs/FileTransferSystemCalls.h"
#include "core/fs/ReplaceQueue.h"

using namespace FileTransfer;

namespace {

// Creates any missing parent folders first, so tests can name a file in a subfolder that does not
// exist yet. A failed open records a failure and returns from this helper only, and the calling
// test then goes on.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike here.
// Tests that care about absence check QFileInfo::exists or entries() instead.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists only files whose names start with the transfer's temporary prefix. Hidden files are
// included, and folders are not counted.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({ temporary_prefix() + QLatin1Char('*') }, QDir::Files | QDir::Hidden);
}

// Lists every name, hidden ones included, sorted by name without ignoring case. Tests compare the
// whole list, e.g. {"a.jpg", "a_1.jpg"}, so any extra file such as a leftover temporary makes them
// fail. Upper case sorts first, so "IMG.JPG" comes before "img.jpg".
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Uses lstat, so a symbolic link is described itself and not its target. If lstat fails, the
// zero-initialised struct comes back, so every field reads as zero.
struct stat status_of(const QString &path)
{
    struct stat st { };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Two paths are on one file system when their st_dev values match.
bool same_device(const QString &a, const QString &b)
{
    return status_of(a).st_dev == status_of(b).st_dev;
}

// A folder on another file system than the temporary folders: a small tmpfs mounted for the
// test where that is allowed (CI runs as root), else /dev/shm when it is another device.
class OtherFileSystem {
public:
    // First tries to mount a fresh tmpfs on a new temporary folder. If that fails, it falls back
    // to a temporary folder under /dev/shm. Either result is dropped when it turns out to be on
    // the same device as `here`, so path() is only non-empty when a move between the two really
    // crosses devices.
    explicit OtherFileSystem(const QString &here)
    {
        // mount takes a C string, so the folder's path is encoded to the local 8-bit form first;
        // m_mount_point is declared first, so it already exists here.
        const QByteArray mount_point = QFile::encodeName(m_mount_point.path());
        if (m_mount_point.isValid()
            && ::mount("tmpfs", mount_point.constData(), "tmpfs", 0, "size=8m,mode=0700") == 0) {
            m_mounted = true;
            m_path = m_mount_point.path();
        } else {
            m_shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/moxafen-test-XXXXXX"));
            if (m_shm->isValid())
                m_path = m_shm->path();
        }
        // This check also runs after a successful mount, so a mount that did not give a new device
        // still counts as none.
        if (!m_path.isEmpty() && same_device(here, m_path))
            m_path.clear();
    }
    // The unmount runs in the destructor body, before m_mount_point is destroyed. The temporary
    // folder's removal then sees the empty mount point, not the tmpfs. MNT_DETACH lets the unmount
    // go ahead even while something on it is still open.
    ~OtherFileSystem()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mount_point.path()).constData(), MNT_DETACH);
    }
    // Copying is forbidden: two owners would unmount and remove the same folders twice.
    OtherFileSystem(const OtherFileSystem &) = delete;
    OtherFileSystem &operator=(const OtherFileSystem &) = delete;

    // Empty when there is none.
    QString path() const { return m_path; }

private:
    // Always created, even when only /dev/shm ends up used; it is the mount point when the mount
    // succeeds.
    QTemporaryDir m_mount_point;
    // Built only when the mount fails, so /dev/shm is touched only in that case.
    std::unique_ptr<QTemporaryDir> m_shm;
    // Set only after a successful mount; it decides whether the destructor unmounts.
    bool m_mounted = false;
    // Either the mount point, the /dev/shm folder, or empty.
    QString m_path;
};

// Used both to skip tests and, in pendingReplaces, to fail the row that needs two file systems.
constexpr const char *no_other_file_system
    = "No second file system: a tmpfs could not be mounted (not root?) and /dev/shm is on the same device.";

// What the injected system calls do differently from the real ones.
enum class Refusal {
    // Every rename goes to the real system call.
    None,
    NoReplaceUnsupported, // every no-replace rename answers EINVAL, as on exFAT
    CrossDevice, // renames of the user's files answer EXDEV; our temporary files still rename
};

// Each value makes exactly one kind of system call fail; None leaves them all real.
enum class Fault {
    None,
    ReadFails, // EIO
    WriteDropsByte, // each write stores one byte less than it reports
    DiskFull, // ENOSPC
    FileFlushFails, // fsync of a file: EIO
    FolderFlushFails, // fsync of a folder: EIO
    CloseFails, // close of a file written to: EIO
    FileSystemFlushFails, // syncfs: EIO
    CopyFails, // copy_file_range: EIO
};

// change_source applies these to a file path, keeping the file's size where the name says so.
enum class Change {
    None,
    Appended,
    RewrittenSameSize, // other bytes of the same length, another modification time
    Replaced, // another file of the same size and time renamed over it
};

// One set of injections, read by the override functions built in injecting_calls. The fields are
// applied independently, so one run can combine a fault, a change and an unsupported copy.
struct Injected {
    Refusal refusal = Refusal::None;
    Fault fault = Fault::None;
    Change change = Change::None; // made when a move across file systems has its copy
    Change change_while_reading = Change::None; // made to `source` at the first read or copy
    // The native path that change_while_reading is applied to; it is needed only with that field.
    QByteArray source = QByteArray();
    bool copy_unsupported = false; // copy_file_range answers ENOSYS: copies go through memory
};

// The overrides capture nothing, so they read this global. Injection sets it on construction and
// resets it to all defaults on destruction.
Injected injected;

// Only the last path component is compared with the prefix, so a relative path against a folder
// descriptor works as well as a full path.
bool is_temporary(const char *path)
{
    return QFileInfo(QFile::decodeName(path)).fileName().startsWith(temporary_prefix());
}

// A failed fstat counts as not a folder, so its fsync is treated as the fsync of a file.
bool is_folder(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Any descriptor not opened read-only counts as written, so a write-only or read-write descriptor
// both match. Close faults then spare the descriptors of sources that are only read.
bool is_written(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
}

// Follows the system call convention: errno holds the code and the return value is -1.
int fail_with(int code)
{
    errno = code;
    return -1;
}

// Takes the file's status before changing it, so each change can reuse the original size and
// times.
void change_source(const char *name, Change change)
{
    const QString source = QFile::decodeName(name);
    // Taken with lstat before any write; both the same-size rewrite and the replacement depend on
    // these values.
    const struct stat before = status_of(source);
    switch (change) {
    case Change::None:
        return;
    // Adds text at the end, so both the size and the time change. "original photo" becomes
    // "original photoappended while copying", the value the data rows expect.
    case Change::Appended: {
        QFile file(source);
        if (file.open(QIODevice::Append))
            file.write("appended while copying");
        return;
    }
    // Overwrites every byte with 'x' without truncating, so the size stays the same. The 14 bytes
    // of "original photo" become 14 'x', and only the content and the modification time change.
    case Change::RewrittenSameSize: {
        QFile file(source);
        if (file.open(QIODevice::ReadWrite)) {
            file.write(QByteArray(int(before.st_size), 'x'));
            file.close();
        }
        // Set apart explicitly: the clock may not have moved since the first write.
        const timespec times[2] = { before.st_atim, { before.st_mtim.tv_sec + 1, before.st_mtim.tv_nsec } };
        ::utimensat(AT_FDCWD, name, times, 0);
        // The access time is restored and the modification time moved one second past the old one,
        // with its nanoseconds kept.
        return;
    }
    // Writes a sibling file of the same size filled with 'y' and gives it the original's access
    // and modification times before renaming it over the name. Size and time then match the old
    // file, and only the inode and content differ.
    case Change::Replaced: {
        const QString other = source + QStringLiteral(".new");
        QFile file(other);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray(int(before.st_size), 'y'));
            file.close();
        }
        // The old times go onto the new file before the rename, so the name never shows different
        // times.
        const timespec times[2] = { before.st_atim, before.st_mtim };
        ::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0);
        ::rename(QFile::encodeName(other).constData(), name);
        return;
    }
    }
}

// Starts from a copy of the real table and overrides only the calls the tests disturb. Each
// override first checks the global `injected`; if nothing applies, it calls the real function with
// the same arguments.
SystemCalls injecting_calls()
{
    // Static, so it is built once and the capture-free overrides can still call through it.
    static const SystemCalls real = testing::real_system_calls();
    SystemCalls calls = real;
    // With NoReplaceUnsupported, every renameat2 call fails with EINVAL whatever its flags. With
    // CrossDevice, only renames whose source name lacks the temporary prefix fail with EXDEV.
    calls.renameat2
        = [](int old_dir, const char *old_path, int new_dir, const char *new_path, unsigned flags) {
              if (injected.refusal == Refusal::NoReplaceUnsupported)
                  return fail_with(EINVAL);
              if (injected.refusal == Refusal::CrossDevice && !is_temporary(old_path))
                  return fail_with(EXDEV);
              return real.renameat2(old_dir, old_path, new_dir, new_path, flags);
          };
    // On the first read while a change is pending, the change is made just before the real read,
    // so that read already sees it. std::exchange clears the pending change, so it happens only
    // once.
    calls.read = [](int fd, void *buffer, size_t size) -> ssize_t {
        if (injected.fault == Fault::ReadFails)
            return fail_with(EIO);
        if (injected.change_while_reading != Change::None) {
            change_source(
                injected.source.constData(), std::exchange(injected.change_while_reading, Change::None));
        }
        return real.read(fd, buffer, size);
    };
    // With DiskFull, every write fails with ENOSPC before any byte is stored.
    calls.write = [](int fd, const void *buffer, size_t size) -> ssize_t {
        if (injected.fault == Fault::DiskFull)
            return fail_with(ENOSPC);
        // The real write gets one byte less. If it stores all of that, the full size is reported,
        // e.g. a 4096-byte request stores 4095 and answers 4096. A shorter real result passes
        // through as it is, and a size of zero goes to the real write.
        if (injected.fault == Fault::WriteDropsByte && size > 0) {
            const ssize_t written = real.write(fd, buffer, size - 1);
            return written == ssize_t(size - 1) ? ssize_t(size) : written;
        }
        return real.write(fd, buffer, size);
    };
    // ENOSYS is checked first, so copy_unsupported wins over CopyFails. A pending change is made
    // once, just before the first real copy, as in read.
    calls.copy_file_range = [](int in, off_t *in_offset, int out, off_t *out_offset, size_t size) -> ssize_t {
        if (injected.copy_unsupported)
            return fail_with(ENOSYS);
        if (injected.fault == Fault::CopyFails)
            return fail_with(EIO);
        if (injected.change_while_reading != Change::None) {
            change_source(
                injected.source.constData(), std::exchange(injected.change_while_reading, Change::None));
        }
        return real.copy_file_range(in, in_offset, out, out_offset, size);
    };
    // fstat tells a folder's fsync from a file's, so each Fault value fails only its own kind.
    calls.fsync = [](int fd) {
        const Fault fails = is_folder(fd) ? Fault::FolderFlushFails : Fault::FileFlushFails;
        if (injected.fault == fails)
            return fail_with(EIO);
        return real.fsync(fd);
    };
    // syncfs is the flush of a whole file system, which deferred and batched flushes reach for.
    calls.syncfs = [](int fd) {
        if (injected.fault == Fault::FileSystemFlushFails)
            return fail_with(EIO);
        return real.syncfs(fd);
    };
    // is_written must run before the real close, because the descriptor is gone afterwards. The
    // real close always runs, so no descriptor stays open even when EIO is reported.
    calls.close = [](int fd) {
        const bool fails = injected.fault == Fault::CloseFails && is_written(fd);
        const int result = real.close(fd);
        return fails ? fail_with(EIO) : result;
    };
    // Called by FileTransfer with the source path once a copy across file systems is made. It
    // applies injected.change to that path, between the copy and the removal of the source.
    calls.copied = [](const char *source) { change_source(source, injected.change); };
    return calls;
}

// Routes FileTransfer's system calls through the injections while it lives.
class Injection {
public:
    explicit Injection(const Injected &what)
        : m_override(injecting_calls())
    {
        // Setting the global after the override exists means the overrides never run with stale
        // settings from an earlier test.
        injected = what;
    }
    ~Injection() { injected = {}; }
    // Copying is forbidden: a copy would reset the global and remove the override a second time.
    Injection(const Injection &) = delete;
    Injection &operator=(const Injection &) = delete;

private:
    testing::SystemCallsOverride m_override;
};

} // namespace

// Each *_data slot fills the table of rows that QtTest runs the slot of the same name with, once
// per row. cleanup runs after every test function.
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
    void moveAcrossFileSystems_data();
    void moveAcrossFileSystems();
    void sourceChangedDuringMoveIsKept_data();
    void sourceChangedDuringMoveIsKept();
    void sourceWrittenDuringCopyFails_data();
    void sourceWrittenDuringCopyFails();
    void failedCopyKeepsSource_data();
    void failedCopyKeepsSource();
    void noReplaceRenameRefused_data();
    void noReplaceRenameRefused();
    void sameFileUnderAnotherCase_data();
    void sameFileUnderAnotherCase();
    void caseOnlyRenameNeverReplaces_data();
    void caseOnlyRenameNeverReplaces();
    void deferredFolderFlush_data();
    void deferredFolderFlush();
    void failedFolderFlushIsReported_data();
    void failedFolderFlushIsReported();
    void replaceKeepsPermissionsNotTimes();
    void failedReplaceKeepsOriginal_data();
    void failedReplaceKeepsOriginal();
    void replaceRefused_data();
    void replaceRefused();
    void copyBackTakesTheCopysTimes();
    void replaceKeepsTail_data();
    void replaceKeepsTail();
    void failedTailCopyKeepsOriginal_data();
    void failedTailCopyKeepsOriginal();
    void pendingReplaces_data();
    void pendingReplaces();
    void replaceQueueFinishesEveryVersion();
    void cleanup();
    void liveTemporaryFilesAreNotCleaned_data();
    void liveTemporaryFilesAreNotCleaned();
    void rewriteByAnotherUserKeepsTheGroup_data();
    void rewriteByAnotherUserKeepsTheGroup();
};

// The counter goes before the last dot only, so "archive.tar.gz" keeps ".tar" in the base. A name
// that is only a leading dot, or that ends in a dot, gets the counter at the very end, e.g.
// "name." becomes "name._1". The letter case of the name is kept.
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
    // A Candidate is called with an index, and index 0 yields the planned path unchanged.
    const Candidate candidates = counter_candidates(planned);
    QCOMPARE(candidates(0), planned);
    QCOMPARE(candidates(1), first);
    QCOMPARE(candidates(2), second);
}

void TestFileTransfer::moveTakesFirstFreeName_data()
{
    // With takenAsFolder, each taken name is made as a folder instead of a file.
    QTest::addColumn<QStringList>("taken"); // names already in the target folder
    QTest::addColumn<bool>("takenAsFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList {} << false << "a.jpg";
    QTest::newRow("plain taken") << QStringList { "a.jpg" } << false << "a_1.jpg";
    QTest::newRow("plain and _1 taken") << QStringList { "a.jpg", "a_1.jpg" } << false << "a_2.jpg";
    QTest::newRow("a folder takes a name too") << QStringList { "a.jpg" } << true << "a_1.jpg";
    // With a.jpg and a_2.jpg taken, a_1.jpg is chosen: the search starts at the lowest counter and
    // does not go one past the highest.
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

    // Source and target are in one temporary folder, so this move is done on one file system.
    const Outcome outcome = move(source, counter_candidates(dir.filePath(QStringLiteral("dst/a.jpg"))));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Moved);
    QCOMPARE(outcome.final_path, dir.filePath(QStringLiteral("dst/") + expected));
    QCOMPARE(read_file(outcome.final_path), QByteArray("new content"));
    QVERIFY(!QFileInfo::exists(source));
    // Nothing that was there before changed.
    for (const QString &name : taken) {
        if (!takenAsFolder)
            QCOMPARE(read_file(dir.filePath(QStringLiteral("dst/") + name)), "old " + name.toUtf8());
    }
    // No temporary file may be left next to the result.
    QVERIFY(leftovers(dir.filePath(QStringLiteral("dst"))).isEmpty());
}

// 3 MiB plus 17 bytes needs several chunks and ends in an odd tail. The byte pattern i*31+7 makes
// a misplaced or dropped chunk show up as a mismatch.
void TestFileTransfer::copyKeepsContentAndTimes()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("a.jpg"));
    QByteArray content(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 31 + 7);
    write_file(source, content);
    QFile file(source);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The access time is set one day after the modification time, so a copy that swapped the two
    // would fail.
    const QDateTime modified(QDate(2019, 5, 4), QTime(3, 2, 1), Qt::UTC);
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    QVERIFY(file.setFileTime(modified.addDays(1), QFileDevice::FileAccessTime));
    file.close();
    // The planned name is taken, so the copy must land on a_1.jpg and leave "taken" as it is.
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

// copy_to names a fixed target: a taken name makes it fail instead of trying a counter name.
void TestFileTransfer::copyToTakenNameFails()
{
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("a.jpg")), "source");
    write_file(dir.filePath(QStringLiteral("out/a.jpg")), "taken");
    const Outcome outcome
        = copy_to(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("out/a.jpg")));
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("out/a.jpg"))), QByteArray("taken"));
    QVERIFY(leftovers(dir.filePath(QStringLiteral("out"))).isEmpty());
}

// First a move onto a taken fixed name fails and both files stay. Then a move to a free name in
// the same folder succeeds and reports Renamed rather than Moved.
void TestFileTransfer::fixedTargetMoveNeverReplaces()
{
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("a.jpg")), "source");
    write_file(dir.filePath(QStringLiteral("b.jpg")), "taken");
    const Outcome outcome
        = move_to(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("b.jpg")));
    QVERIFY(!outcome.ok());
    QCOMPARE(read_file(dir.filePath(QStringLiteral("a.jpg"))), QByteArray("source"));
    QCOMPARE(read_file(dir.filePath(QStringLiteral("b.jpg"))), QByteArray("taken"));

    const Outcome renamed
        = move_to(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("c.jpg")));
    QVERIFY(renamed.ok());
    QCOMPARE(renamed.result, Result::Renamed);
}

// The FIFO has a photo's name, so only its file type can tell it apart. A blocking open of a FIFO
// for reading waits for a writer, so the test would hang if the transfer opened it.
void TestFileTransfer::specialFilesAreRefused()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("photo.jpg"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(!is_regular_file(fifo));
    // Neither may block on the FIFO nor create anything.
    QVERIFY(!copy_to(fifo, dir.filePath(QStringLiteral("out.jpg"))).ok());
    // The move's target folder "sub" does not exist beforehand.
    QVERIFY(!move_to(fifo, dir.filePath(QStringLiteral("sub/out.jpg"))).ok());
    QVERIFY(QFileInfo(fifo).exists());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("out.jpg"))));
    QVERIFY(leftovers(dir.path()).isEmpty());

    // A missing source and a folder given as the source are refused as well.
    QVERIFY(
        !copy_to(dir.filePath(QStringLiteral("missing.jpg")), dir.filePath(QStringLiteral("x.jpg"))).ok());
    QVERIFY(!copy_to(dir.path(), dir.filePath(QStringLiteral("x.jpg"))).ok());
}

void TestFileTransfer::moveAcrossFileSystems_data()
{
    QTest::addColumn<bool>("secondFileSystem"); // else the system answers EXDEV for the rename
    QTest::newRow("second file system") << true;
    QTest::newRow("rename refused across devices") << false;
}

// Either a real second file system or an injected EXDEV forces the move to copy and then remove
// the source. Both ways must give the same result.
void TestFileTransfer::moveAcrossFileSystems()
{
    QFETCH(bool, secondFileSystem);
    QTemporaryDir here;
    // Held through pointers, so only the setup that the row asks for is built.
    std::unique_ptr<OtherFileSystem> other;
    std::unique_ptr<Injection> injection;
    QString there;
    if (secondFileSystem) {
        other = std::make_unique<OtherFileSystem>(here.path());
        if (other->path().isEmpty())
            QSKIP(no_other_file_system);
        there = other->path();
    } else {
        there = here.filePath(QStringLiteral("there"));
        QVERIFY(QDir().mkpath(there));
        // Only the refusal is given; the other fields keep their defaults.
        injection = std::make_unique<Injection>(Injected { Refusal::CrossDevice });
    }

    const QString source = here.filePath(QStringLiteral("a.jpg"));
    write_file(source, "across");
    // utimensat takes the access time first and the modification time second. Both have non-zero
    // nanoseconds, so the copy has to carry them exactly.
    const timespec times[2] = { { 1557000000, 987654321 }, { 1556939321, 123456789 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    const ino_t inode = status_of(source).st_ino;
    write_file(there + QStringLiteral("/a.jpg"), "taken");

    const Outcome outcome = move(source, counter_candidates(there + QStringLiteral("/a.jpg")));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Moved);
    QCOMPARE(outcome.final_path, there + QStringLiteral("/a_1.jpg"));
    // A copy (a new file), not a rename, with the times to the nanosecond.
    const struct stat moved = status_of(outcome.final_path);
    // A new inode on the same device, or any other device, shows that a new file was written.
    QVERIFY(moved.st_ino != inode || moved.st_dev != status_of(here.path()).st_dev);
    QCOMPARE(moved.st_mtim.tv_sec, times[1].tv_sec);
    QCOMPARE(moved.st_mtim.tv_nsec, times[1].tv_nsec);
    QCOMPARE(read_file(outcome.final_path), QByteArray("across"));
    QCOMPARE(read_file(there + QStringLiteral("/a.jpg")), QByteArray("taken"));
    QVERIFY(!QFileInfo::exists(source));
    // The exact list rules out any temporary file left on the target side.
    QCOMPARE(entries(there), (QStringList { "a.jpg", "a_1.jpg" }));
}

// Each row runs on a real second file system or through an injected EXDEV. The 14-byte
// expectations match the length of "original photo", which a same-size rewrite or replacement
// keeps.
void TestFileTransfer::sourceChangedDuringMoveIsKept_data()
{
    QTest::addColumn<bool>("secondFileSystem");
    QTest::addColumn<int>("change");
    QTest::addColumn<QByteArray>("changed"); // the source's content after the change
    for (const bool second : { true, false }) {
        const char *where = second ? "second file system" : "rename refused across devices";
        QTest::addRow("%s, appended", where)
            << second << int(Change::Appended) << QByteArray("original photoappended while copying");
        QTest::addRow("%s, same size rewritten", where)
            << second << int(Change::RewrittenSameSize) << QByteArray(14, 'x');
        QTest::addRow("%s, replaced by another file", where)
            << second << int(Change::Replaced) << QByteArray(14, 'y');
    }
}

// A writer changes the source between the copy and the removal of the source: the source,
// with everything it wrote, stays, and the copy goes.
void TestFileTransfer::sourceChangedDuringMoveIsKept()
{
    QFETCH(bool, secondFileSystem);
    QFETCH(int, change);
    QFETCH(QByteArray, changed);
    QTemporaryDir here;
    std::unique_ptr<OtherFileSystem> other;
    QString there;
    if (secondFileSystem) {
        other = std::make_unique<OtherFileSystem>(here.path());
        if (other->path().isEmpty())
            QSKIP(no_other_file_system);
        there = other->path();
    } else {
        there = here.filePath(QStringLiteral("there"));
        QVERIFY(QDir().mkpath(there));
    }
    const QString source = here.filePath(QStringLiteral("a.jpg"));
    write_file(source, "original photo");

    // The third field is Change, used by the copied hook; change_while_reading stays None.
    const Injection injection(
        { secondFileSystem ? Refusal::None : Refusal::CrossDevice, Fault::None, Change(change) });
    const Outcome outcome = move(source, counter_candidates(there + QStringLiteral("/a.jpg")));
    QVERIFY(!outcome.ok());
    // The message is compared character for character, so any change to its wording in
    // FileTransfer breaks this test.
    QCOMPARE(outcome.error, QStringLiteral("文件在复制期间被修改，已保留原文件"));
    QCOMPARE(read_file(source), changed);
    // Not even a temporary file or the finished copy may stay in the target folder.
    QCOMPARE(entries(there), QStringList());
}

// A replacement by another file is not among these rows; only appending and a same-size rewrite
// happen during reading.
void TestFileTransfer::sourceWrittenDuringCopyFails_data()
{
    QTest::addColumn<bool>("moveAcross"); // else a copy
    QTest::addColumn<int>("change");
    QTest::addColumn<QByteArray>("changed");
    for (const bool move_across : { true, false }) {
        const char *operation = move_across ? "move across devices" : "copy";
        QTest::addRow("%s, appended", operation)
            << move_across << int(Change::Appended) << QByteArray("original photoappended while copying");
        QTest::addRow("%s, same size rewritten", operation)
            << move_across << int(Change::RewrittenSameSize) << QByteArray(14, 'x');
    }
}

// A writer changes the source while it is being read: no torn copy takes a real name.
void TestFileTransfer::sourceWrittenDuringCopyFails()
{
    QFETCH(bool, moveAcross);
    QFETCH(int, change);
    QFETCH(QByteArray, changed);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src/a.jpg"));
    write_file(source, "original photo");
    const QString target = dir.filePath(QStringLiteral("dst/a.jpg"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("dst"))));

    // The Injection lives only in the inner block, so the global is reset before the checks run.
    Outcome outcome;
    {
        // The fourth and fifth fields make the first read or copy call change the source file at
        // that path.
        const Injection injection({ moveAcross ? Refusal::CrossDevice : Refusal::None, Fault::None,
            Change::None, Change(change), QFile::encodeName(source) });
        outcome = moveAcross ? move(source, counter_candidates(target))
                             : copy(source, counter_candidates(target));
    }
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.error, QStringLiteral("文件在复制期间被修改，已保留原文件"));
    QCOMPARE(read_file(source), changed);
    QCOMPARE(entries(dir.filePath(QStringLiteral("dst"))), QStringList());
}

// Six faults, each with a move across devices and with a copy, make twelve rows.
void TestFileTransfer::failedCopyKeepsSource_data()
{
    QTest::addColumn<bool>("moveAcross"); // else a copy
    QTest::addColumn<int>("fault");
    const QList<QPair<Fault, const char *>> faults = {
        { Fault::ReadFails, "read fails" },
        { Fault::WriteDropsByte, "write stores less than it says" },
        { Fault::DiskFull, "disk full" },
        { Fault::FileFlushFails, "file flush fails" },
        { Fault::FolderFlushFails, "folder flush fails" },
        { Fault::CloseFails, "close fails" },
    };
    for (const bool move_across : { true, false }) {
        for (const auto &[fault, name] : faults)
            QTest::addRow("%s, %s", move_across ? "move across devices" : "copy", name)
                << move_across << int(fault);
    }
}

// Whatever step of a copy fails, the transfer fails: the source is untouched and nothing is
// left in the target folder, neither a copy nor a temporary file.
void TestFileTransfer::failedCopyKeepsSource()
{
    QFETCH(bool, moveAcross);
    QFETCH(int, fault);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src/a.jpg"));
    // The size is over 3 MiB, so faults in later chunks are reached too.
    QByteArray content(3 * 1024 * 1024 + 5, Qt::Uninitialized); // several reads and writes
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + 1);
    write_file(source, content);
    const QString target = dir.filePath(QStringLiteral("dst/a.jpg"));
    write_file(target, "taken");

    Outcome outcome;
    {
        const Injection injection({ moveAcross ? Refusal::CrossDevice : Refusal::None, Fault(fault) });
        outcome = moveAcross ? move(source, counter_candidates(target))
                             : copy(source, counter_candidates(target));
    }
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(read_file(source), content);
    // Only the file that was there before may remain.
    QCOMPARE(entries(dir.filePath(QStringLiteral("dst"))), QStringList { "a.jpg" });
    QCOMPARE(read_file(target), QByteArray("taken"));
}

// An empty expected name marks the rows where a fixed target must be refused.
void TestFileTransfer::noReplaceRenameRefused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected"); // the name the file lands under; empty: refused
    QTest::newRow("move") << "move"
                          << "a_1.jpg";
    QTest::newRow("copy") << "copy"
                          << "a_1.jpg";
    QTest::newRow("move to a fixed name") << "move_to" << QString();
    QTest::newRow("copy to a fixed name") << "copy_to" << QString();
}

// A file system that refuses a no-replace rename (EINVAL, as exFAT): the taken name is still
// never replaced, and no placeholder is left behind.
void TestFileTransfer::noReplaceRenameRefused()
{
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src/a.jpg"));
    write_file(source, "new photo");
    const QString target = dir.filePath(QStringLiteral("dst/a.jpg"));
    write_file(target, "old photo");

    Outcome outcome;
    {
        const Injection injection({ Refusal::NoReplaceUnsupported });
        if (operation == QLatin1String("move"))
            outcome = move(source, counter_candidates(target));
        else if (operation == QLatin1String("copy"))
            outcome = copy(source, counter_candidates(target));
        else if (operation == QLatin1String("move_to"))
            outcome = move_to(source, target);
        else
            outcome = copy_to(source, target);
    }
    QCOMPARE(read_file(target), QByteArray("old photo"));
    // Copies keep their source and moves remove it; the last check relies on this.
    const bool copying = operation.startsWith(QLatin1String("copy"));
    if (expected.isEmpty()) {
        QVERIFY(!outcome.ok());
        QCOMPARE(entries(dir.filePath(QStringLiteral("dst"))), QStringList { "a.jpg" });
        QCOMPARE(read_file(source), QByteArray("new photo"));
        return;
    }
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, copying ? Result::Copied : Result::Moved);
    QCOMPARE(outcome.final_path, dir.filePath(QStringLiteral("dst/") + expected));
    QCOMPARE(read_file(outcome.final_path), QByteArray("new photo"));
    QCOMPARE(entries(dir.filePath(QStringLiteral("dst"))), (QStringList { "a.jpg", expected }));
    QCOMPARE(QFileInfo::exists(source), copying);
}

// One row uses the real no-replace rename and the other makes every rename fail with EINVAL.
void TestFileTransfer::sameFileUnderAnotherCase_data()
{
    QTest::addColumn<bool>("refused"); // the no-replace rename answers EINVAL
    QTest::newRow("no-replace rename") << false;
    QTest::newRow("no-replace rename refused") << true;
}

// On a case-blind file system, IMG.JPG to img.jpg finds its own name taken by itself. Two
// links to one file play that here: the rename must go ahead and lose nothing.
void TestFileTransfer::sameFileUnderAnotherCase()
{
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString upper = dir.filePath(QStringLiteral("IMG.JPG"));
    const QString lower = dir.filePath(QStringLiteral("img.jpg"));
    write_file(upper, "the photo");
    // A hard link, not a copy, so both names are the same file.
    QCOMPARE(::link(QFile::encodeName(upper).constData(), QFile::encodeName(lower).constData()), 0);

    Outcome outcome;
    {
        const Injection injection({ refused ? Refusal::NoReplaceUnsupported : Refusal::None });
        outcome = move(upper, counter_candidates(lower));
    }
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Renamed);
    QCOMPARE(outcome.final_path, lower);
    QCOMPARE(read_file(lower), QByteArray("the photo"));
    // Renaming one link onto another of the same file leaves both: nothing else appears.
    QCOMPARE(entries(dir.path()), (QStringList { "IMG.JPG", "img.jpg" }));
}

// Each combination of refusal and fixed or counter target must keep the other photo.
void TestFileTransfer::caseOnlyRenameNeverReplaces_data()
{
    QTest::addColumn<bool>("refused"); // the no-replace rename answers EINVAL
    QTest::addColumn<bool>("fixedTarget");
    QTest::newRow("counter names") << false << false;
    QTest::newRow("fixed name") << false << true;
    QTest::newRow("counter names, no-replace rename refused") << true << false;
    QTest::newRow("fixed name, no-replace rename refused") << true << true;
}

// IMG.JPG to img.jpg on a case-sensitive file system where img.jpg is another photo.
void TestFileTransfer::caseOnlyRenameNeverReplaces()
{
    QFETCH(bool, refused);
    QFETCH(bool, fixedTarget);
    QTemporaryDir dir;
    const QString upper = dir.filePath(QStringLiteral("IMG.JPG"));
    const QString lower = dir.filePath(QStringLiteral("img.jpg"));
    write_file(upper, "camera photo");
    write_file(lower, "another photo");
    // If the second write went to the same file, the folder ignores case, and this setup cannot be
    // built.
    if (read_file(upper) != "camera photo")
        QSKIP("The temporary folder compares names case-blind.");

    Outcome outcome;
    {
        const Injection injection({ refused ? Refusal::NoReplaceUnsupported : Refusal::None });
        outcome = fixedTarget ? move_to(upper, lower) : move(upper, counter_candidates(lower));
    }
    // Checked first for every row: the other photo is never replaced.
    QCOMPARE(read_file(lower), QByteArray("another photo"));
    if (fixedTarget) {
        QVERIFY(!outcome.ok());
        QCOMPARE(read_file(upper), QByteArray("camera photo"));
        QCOMPARE(entries(dir.path()), (QStringList { "IMG.JPG", "img.jpg" }));
    } else {
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
        // Counter names come from the planned lower-case name, so the photo lands on img_1.jpg and
        // IMG.JPG disappears.
        QCOMPARE(outcome.final_path, dir.filePath(QStringLiteral("img_1.jpg")));
        QCOMPARE(read_file(outcome.final_path), QByteArray("camera photo"));
        QCOMPARE(entries(dir.path()), (QStringList { "img.jpg", "img_1.jpg" }));
    }
}

// The row names say three folders are flushed one by one and forty through the file system. The
// test checks only the outcomes.
void TestFileTransfer::deferredFolderFlush_data()
{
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
    write_file(dir.filePath(QStringLiteral("dst0/a.jpg")), "taken");
    QList<Outcome> outcomes;
    {
        // Scoped, so the FolderSync is destroyed before the outcomes are checked.
        FolderSync deferred;
        for (int i = 0; i < folders; ++i) {
            const QString source = dir.filePath(QStringLiteral("src/%1.jpg").arg(i));
            write_file(source, QByteArray::number(i));
            QDir().mkpath(dir.filePath(QStringLiteral("dst%1").arg(i)));
            outcomes << move(
                source, counter_candidates(dir.filePath(QStringLiteral("dst%1/a.jpg").arg(i))), &deferred);
        }
        const QString renamed = dir.filePath(QStringLiteral("src/r.jpg"));
        write_file(renamed, "r");
        outcomes << move(renamed, counter_candidates(dir.filePath(QStringLiteral("src/s.jpg"))), &deferred);
        // A first flush with nothing failing returns true.
        QVERIFY(deferred.flush());
        QVERIFY(deferred.flush()); // nothing left to flush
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
    // src keeps only the renamed file; every numbered source left it.
    QCOMPARE(QDir(dir.filePath(QStringLiteral("src"))).entryList(QDir::Files | QDir::Hidden),
        QStringList { "s.jpg" });
}

// Each row fails the kind of flush that its number of folders leads to.
void TestFileTransfer::failedFolderFlushIsReported_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<int>("fault");
    QTest::newRow("a few folders, flushed one by one") << 3 << int(Fault::FolderFlushFails);
    QTest::newRow("many folders, flushed by file system") << 40 << int(Fault::FileSystemFlushFails);
}

// The renames are done when the flush fails: they stand, and the failure is told.
void TestFileTransfer::failedFolderFlushIsReported()
{
    QFETCH(int, folders);
    QFETCH(int, fault);
    QTemporaryDir dir;
    FolderSync deferred;
    for (int i = 0; i < folders; ++i) {
        const QString source = dir.filePath(QStringLiteral("src/%1.jpg").arg(i));
        write_file(source, QByteArray::number(i));
        QDir().mkpath(dir.filePath(QStringLiteral("dst%1").arg(i)));
        const Outcome outcome
            = move(source, counter_candidates(dir.filePath(QStringLiteral("dst%1/a.jpg").arg(i))), &deferred);
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    }
    QString error;
    {
        const Injection injection({ Refusal::None, Fault(fault) });
        // flush fails and writes its message into error.
        QVERIFY(!deferred.flush(&error));
    }
    // The message must name the affected folder, which lies under the temporary folder.
    QVERIFY2(error.contains(dir.path()), qPrintable(error));
    QVERIFY(deferred.flush()); // told once; nothing left to flush
    // The renamed files stay in place even though their flush failed.
    for (int i = 0; i < folders; ++i)
        QCOMPARE(read_file(dir.filePath(QStringLiteral("dst%1/a.jpg").arg(i))), QByteArray::number(i));
}

// A rewrite keeps what the user set on the file: its permissions and its times.
// The new version keeps the permissions but takes the time it was written: a backup that
// compares size and time must see the change even when the size stayed the same.
void TestFileTransfer::replaceKeepsPermissionsNotTimes()
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("相册 1/a.jpg"));
    write_file(original, "old version");
    const QByteArray name = QFile::encodeName(original);
    QCOMPARE(::chmod(name.constData(), 0640), 0);
    // Set in the past, so any rewrite now gives a later modification time.
    const timespec times[2] = { { 1500000000, 123 }, { 1600000000, 456000 } };
    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    struct stat before { };
    QCOMPARE(::stat(name.constData(), &before), 0);

    // The stamp is taken right before the replace, so the file is still the version it describes.
    const Outcome outcome = replace(original, "new_version", stamp_of(original));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Replaced);
    struct stat after { };
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(read_file(original), QByteArray("new_version"));
    QCOMPARE(after.st_size, before.st_size);
    QVERIFY(after.st_ino != before.st_ino); // a new file renamed over the old, never rewritten in place
    // Only the permission bits, including the special bits, are compared with 0640.
    QCOMPARE(after.st_mode & 07777, mode_t(0640));
    QVERIFY(after.st_mtim.tv_sec > times[1].tv_sec);
    QCOMPARE(entries(dir.filePath(QStringLiteral("相册 1"))), QStringList { "a.jpg" });
}

// Each row fails one step of writing the new version.
void TestFileTransfer::failedReplaceKeepsOriginal_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("write stores less than it says") << int(Fault::WriteDropsByte);
    QTest::newRow("disk full") << int(Fault::DiskFull);
    QTest::newRow("file flush fails") << int(Fault::FileFlushFails);
    QTest::newRow("close fails") << int(Fault::CloseFails);
}

// Whatever step of writing the new version fails, the original keeps its bytes and no
// temporary file is left beside it.
void TestFileTransfer::failedReplaceKeepsOriginal()
{
    QFETCH(int, fault);
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("d/a.jpg"));
    QByteArray content(2 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + 3);
    write_file(original, content);
    Outcome outcome;
    {
        const Injection injection({ Refusal::None, Fault(fault) });
        // The stamp is taken while the original is still as written, so only the injected fault
        // can make the replace fail.
        outcome = replace(original, QByteArray(3 * 1024 * 1024, 'n'), stamp_of(original));
    }
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(read_file(original), content);
    QCOMPARE(entries(dir.filePath(QStringLiteral("d"))), QStringList { "a.jpg" });
}

// Three rows refuse because of what the target is, one because it is missing, and two because it
// is no longer the version that was read.
void TestFileTransfer::replaceRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file") << "read-only";
    QTest::newRow("link to a file") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("missing") << "missing";
    QTest::newRow("changed since it was read") << "changed";
    QTest::newRow("replaced since it was read") << "replaced";
}

// A rewrite never goes through a read-only mark (even for root), never turns a link into a
// file, and never replaces a version it did not read: someone else's change is kept.
void TestFileTransfer::replaceRefused()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("a.jpg"));
    const QString target = dir.filePath(QStringLiteral("target.jpg"));
    write_file(target, "target");
    std::optional<FileStamp> stamp;
    if (kind == QLatin1String("read-only")) {
        write_file(original, "old");
        // Owner and group may read, and no one may write.
        QVERIFY(QFile::setPermissions(original, QFile::ReadOwner | QFile::ReadGroup));
    } else if (kind == QLatin1String("link")) {
        // QFile::link makes a symbolic link, so the name points to target.jpg.
        QVERIFY(QFile::link(target, original));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a.jpg")));
    } else if (kind == QLatin1String("changed")) {
        write_file(original, "old");
        stamp = stamp_of(original);
        // The other writer's text is longer, so this version differs from the stamp in size as
        // well.
        write_file(original, "someone else's longer version");
    } else if (kind == QLatin1String("replaced")) {
        // Another file with the same bytes is renamed over the name: only its identity differs
        // from what the stamp recorded.
        write_file(original, "old");
        stamp = stamp_of(original);
        write_file(dir.filePath(QStringLiteral("other")), "old");
        QVERIFY(::rename(QFile::encodeName(dir.filePath(QStringLiteral("other"))).constData(),
                    QFile::encodeName(original).constData())
            == 0);
    }
    // For the link row, isFile follows the link, so the content is read through it from
    // target.jpg.
    const QByteArray before = QFileInfo(original).isFile() ? read_file(original) : QByteArray();
    const Outcome outcome = replace(original, "new", stamp);
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    if (QFileInfo(original).isFile())
        QCOMPARE(read_file(original), before);
    QCOMPARE(read_file(target), QByteArray("target"));
    if (kind == QLatin1String("link"))
        QVERIFY(QFileInfo(original).isSymLink());
    if (kind == QLatin1String("folder"))
        QVERIFY(QFileInfo(original).isDir());
    // No name with the temporary prefix may remain in the folder.
    const QStringList left = entries(dir.path());
    for (const QString &name : left)
        QVERIFY2(!name.startsWith(temporary_prefix()), qPrintable(name));
}

// The copy-back of a file written elsewhere takes the copy's bytes and times and keeps the
// original's permissions.
void TestFileTransfer::copyBackTakesTheCopysTimes()
{
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("a.mov"));
    const QString copy_path = dir.filePath(QStringLiteral("tmp/a.mov"));
    write_file(original, "old");
    // Owner read and write, others read, and no group bits, so lost permissions would be seen.
    QVERIFY(QFile::setPermissions(original, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    write_file(copy_path, "written by the tool");
    // Access time first and modification time second; the check below uses the second one.
    const timespec times[2] = { { 1400000000, 0 }, { 1400000001, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(copy_path).constData(), times, 0), 0);
    const Outcome outcome = replace_with_copy(original, copy_path);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(read_file(original), QByteArray("written by the tool"));
    QCOMPARE(QFileInfo(original).lastModified().toSecsSinceEpoch(), qint64(1400000001));
    // The User flags describe the current user and repeat the owner bits when the test user owns
    // the file, so they are masked out.
    QCOMPARE(QFile::permissions(original) & ~(QFile::ReadUser | QFile::WriteUser),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
}

// Byte i is i*seed+11 cut to a char, e.g. seed 7 gives 11, 18, 25. A different seed makes each
// file's bytes different.
QByteArray patterned(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * seed + 11);
    return bytes;
}

// keep_from -1 keeps nothing. The full size of the original keeps an empty tail, and an empty head
// with 0 keeps the whole old file.
void TestFileTransfer::replaceKeepsTail_data()
{
    QTest::addColumn<bool>("through_memory");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("keep_from");
    QTest::newRow("tail copied inside the system") << false << QByteArray("new head") << 100;
    QTest::newRow("tail copied through memory") << true << QByteArray("new head") << 100;
    QTest::newRow("nothing kept") << false << QByteArray("whole new file") << -1;
    QTest::newRow("kept from the very end") << false << QByteArray("new head") << 3 * 1024 * 1024 + 5;
    QTest::newRow("only the tail") << false << QByteArray() << 0;
}

// A rewrite of the start of a file carries the rest of it over byte for byte, whichever way
// the system lets it be copied, and keeps the original's permissions.
void TestFileTransfer::replaceKeepsTail()
{
    QFETCH(bool, through_memory);
    QFETCH(QByteArray, head);
    QFETCH(int, keep_from);
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("相册/a.jpg"));
    const QByteArray old_version = patterned(3 * 1024 * 1024 + 5, 7);
    write_file(original, old_version);
    QVERIFY(QFile::setPermissions(original, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QString error;
    std::optional<PendingReplace> pending;
    {
        Injected what;
        what.copy_unsupported = through_memory;
        const Injection injection(what);
        pending = prepare_replace(original, head, keep_from, stamp_of(original), &error);
    }
    QVERIFY2(pending, qPrintable(error));
    QCOMPARE(read_file(original), old_version); // nothing changes before the rename
    const Outcome outcome = finish_replace(std::move(*pending));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error));
    QCOMPARE(outcome.result, Result::Replaced);
    // E.g. keep_from 100 gives the 8 bytes of "new head" followed by every old byte from offset
    // 100 on.
    QCOMPARE(read_file(original), head + (keep_from >= 0 ? old_version.mid(keep_from) : QByteArray()));
    QCOMPARE(QFile::permissions(original) & ~(QFile::ReadUser | QFile::WriteUser),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QCOMPARE(entries(dir.filePath(QStringLiteral("相册"))), QStringList { "a.jpg" });
}

// Each row either fails one step of the tail copy or changes the original once, at the first read
// or copy of it.
void TestFileTransfer::failedTailCopyKeepsOriginal_data()
{
    QTest::addColumn<bool>("through_memory");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("change");
    QTest::newRow("copy fails") << false << int(Fault::CopyFails) << int(Change::None);
    QTest::newRow("through memory, read fails") << true << int(Fault::ReadFails) << int(Change::None);
    QTest::newRow("through memory, disk full") << true << int(Fault::DiskFull) << int(Change::None);
    QTest::newRow("written short") << true << int(Fault::WriteDropsByte) << int(Change::None);
    QTest::newRow("original appended to during the copy")
        << false << int(Fault::None) << int(Change::Appended);
    QTest::newRow("original rewritten during the copy")
        << false << int(Fault::None) << int(Change::RewrittenSameSize);
    QTest::newRow("original replaced during the copy") << false << int(Fault::None) << int(Change::Replaced);
    QTest::newRow("through memory, original rewritten")
        << true << int(Fault::None) << int(Change::RewrittenSameSize);
}

// A tail that cannot be copied whole, or an original that someone else changes while it is
// copied, never puts a new version in place: the original keeps what it holds (the other
// writer's version included) and no temporary file is left.
void TestFileTransfer::failedTailCopyKeepsOriginal()
{
    QFETCH(bool, through_memory);
    QFETCH(int, fault);
    QFETCH(int, change);
    QTemporaryDir dir;
    const QString original = dir.filePath(QStringLiteral("d/a.jpg"));
    const QByteArray old_version = patterned(2 * 1024 * 1024 + 3, 5);
    write_file(original, old_version);
    const QByteArray head("new head");
    QString error;
    Outcome outcome;
    QByteArray after_change;
    {
        Injected what;
        what.copy_unsupported = through_memory;
        what.fault = Fault(fault);
        what.change_while_reading = Change(change);
        what.source = QFile::encodeName(original);
        const Injection injection(what);
        std::optional<PendingReplace> pending
            = prepare_replace(original, head, 64, stamp_of(original), &error);
        // read_file uses QFile and not FileTransfer's calls, so this reads the original as the
        // change left it.
        after_change = read_file(original);
        // If prepare_replace fails already, its message becomes the outcome, so both ways are
        // checked alike.
        outcome = pending ? finish_replace(std::move(*pending)) : Outcome { Result::Failed, {}, error };
    }
    QVERIFY(!outcome.ok());
    QVERIFY(!outcome.error.isEmpty());
    if (Change(change) == Change::None)
        QCOMPARE(read_file(original), old_version);
    else
        QCOMPARE(read_file(original), after_change);
    // Whatever happened, the new head never replaces the start of the original.
    QVERIFY(!read_file(original).startsWith(head));
    QCOMPARE(leftovers(dir.filePath(QStringLiteral("d"))), QStringList());
}

// "abandoned" drops every prepared version unfinished. "changed" rewrites the originals after
// preparing. "two" puts odd-numbered files on the second file system.
void TestFileTransfer::pendingReplaces_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("meanwhile"); // "", "abandoned", "changed"; "two": half the files elsewhere
    QTest::addColumn<bool>("replaced");
    QTest::newRow("one file, flushed alone") << 1 << int(Fault::None) << QString() << true;
    QTest::newRow("three files, flushed together") << 3 << int(Fault::None) << QString() << true;
    QTest::newRow("four files on two file systems") << 4 << int(Fault::None) << QStringLiteral("two") << true;
    QTest::newRow("two file systems, their flush fails")
        << 4 << int(Fault::FileSystemFlushFails) << QStringLiteral("two") << false;
    QTest::newRow("one file, its flush fails") << 1 << int(Fault::FileFlushFails) << QString() << false;
    QTest::newRow("three files, the file system flush fails")
        << 3 << int(Fault::FileSystemFlushFails) << QString() << false;
    QTest::newRow("three files, the device flush fails")
        << 3 << int(Fault::FileFlushFails) << QString() << false;
    QTest::newRow("three files, closing fails") << 3 << int(Fault::CloseFails) << QString() << false;
    QTest::newRow("given up") << 3 << int(Fault::None) << QStringLiteral("abandoned") << false;
    QTest::newRow("originals changed before the rename")
        << 3 << int(Fault::None) << QStringLiteral("changed") << false;
}

// New versions prepared first and flushed together are put in place only when the flush
// succeeded and the originals are still the versions read; otherwise every original stays as
// it is and no temporary file is left.
void TestFileTransfer::pendingReplaces()
{
    QFETCH(int, files);
    QFETCH(int, fault);
    QFETCH(QString, meanwhile);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    const OtherFileSystem other(dir.path());
    if (meanwhile == QLatin1String("two") && other.path().isEmpty())
        QFAIL(no_other_file_system);
    QStringList originals;
    QList<QByteArray> old_versions;
    for (int i = 0; i < files; ++i) {
        // Odd indices go to the other file system, so each row of "two" has files on both.
        const bool elsewhere = meanwhile == QLatin1String("two") && i % 2 == 1;
        originals << QDir(elsewhere ? other.path() : dir.path()).filePath(QStringLiteral("d/%1.jpg").arg(i));
        // Sizes and seeds differ per file, so a version put under the wrong name would be caught.
        old_versions << patterned(300 * 1024 + i, 3 + i);
        write_file(originals.last(), old_versions.last());
    }
    std::vector<PendingReplace> pending;
    for (const QString &original : std::as_const(originals)) {
        QString error;
        // The head "NEW" is 3 bytes and the tail starts at 4, so each new version is one byte
        // shorter than the old one.
        std::optional<PendingReplace> one = prepare_replace(original, "NEW", 4, stamp_of(original), &error);
        QVERIFY2(one, qPrintable(error));
        pending.push_back(std::move(*one));
    }
    // Clearing destroys the prepared versions without finishing them, so outcomes stays empty and
    // only the file checks below apply.
    if (meanwhile == QLatin1String("abandoned"))
        pending.clear();
    QList<QByteArray> expected = old_versions;
    if (meanwhile == QLatin1String("changed")) {
        for (int i = 0; i < files; ++i) {
            // After preparing, every original gets a same-size rewrite with a later time, and that
            // rewritten content is what must remain.
            change_source(QFile::encodeName(originals[i]).constData(), Change::RewrittenSameSize);
            expected[i] = read_file(originals[i]);
        }
    }
    QList<Outcome> outcomes;
    {
        const Injection injection({ Refusal::None, Fault(fault) });
        // flush_replaces takes the whole batch at once, and then each version is finished on its
        // own.
        QList<PendingReplace *> batch;
        for (PendingReplace &one : pending)
            batch << &one;
        flush_replaces(batch);
        for (PendingReplace &one : pending)
            outcomes << finish_replace(std::move(one));
    }
    for (const Outcome &outcome : std::as_const(outcomes))
        QCOMPARE(outcome.ok(), replaced);
    for (int i = 0; i < files; ++i) {
        // E.g. file 0 ends as "NEW" followed by its old bytes from offset 4, or else keeps its
        // expected content unchanged.
        QCOMPARE(read_file(originals[i]), replaced ? "NEW" + old_versions[i].mid(4) : expected[i]);
        QCOMPARE(leftovers(QFileInfo(originals[i]).absolutePath()), QStringList());
    }
}

// The queue puts every version handed to it in place and tells each outcome once, also for
// versions still waiting when it is destroyed.
void TestFileTransfer::replaceQueueFinishesEveryVersion()
{
    QTemporaryDir dir;
    QStringList originals;
    for (int i = 0; i < 6; ++i) {
        originals << dir.filePath(QStringLiteral("%1.jpg").arg(i));
        write_file(originals.last(), patterned(100 * 1024, i + 2));
    }
    // told is touched from the callbacks and from the test body, so every access holds this mutex.
    std::mutex mutex;
    QStringList told;
    {
        // Scoped, so the queue is destroyed at the end of the block with versions still in it.
        ReplaceQueue queue(FolderFlush::Caller, 2);
        for (int i = 0; i < 6; ++i) {
            QString error;
            std::optional<PendingReplace> one = prepare_replace(
                originals[i], "version " + QByteArray::number(i), -1, stamp_of(originals[i]), &error);
            QVERIFY2(one, qPrintable(error));
            // i is captured by value because the loop moves on before the callback runs; the list
            // and the mutex are captured by reference.
            queue.add(std::move(*one), [&, i](const Outcome &outcome) {
                const std::lock_guard lock(mutex);
                told << QStringLiteral("%1 %2").arg(i).arg(outcome.ok() ? "ok" : qPrintable(outcome.error));
            });
            // After the third add, waiting must leave exactly three outcomes told.
            if (i == 2) {
                queue.wait_until_done();
                const std::lock_guard lock(mutex);
                QCOMPARE(told.size(), 3);
            }
        }
    }
    // Sorted first, because the order of the callbacks is not part of what is checked.
    told.sort();
    QCOMPARE(told, (QStringList { "0 ok", "1 ok", "2 ok", "3 ok", "4 ok", "5 ok" }));
    for (int i = 0; i < 6; ++i)
        QCOMPARE(read_file(originals[i]), "version " + QByteArray::number(i));
    QCOMPARE(leftovers(dir.path()), QStringList());
}

// Every temporary file was renamed or removed, and its lock given back with it.
void TestFileTransfer::cleanup()
{
    QCOMPARE(held_temporary_count(), 0);
}

namespace {
// Only the forked child uses these. Its capture-free write override reaches them as globals.
int writing_signal = -1; // the child says here that it is writing its temporary file
int go_on = -1; // and waits here, forever unless the parent lets it go
} // namespace

void TestFileTransfer::liveTemporaryFilesAreNotCleaned_data()
{
    QTest::addColumn<bool>("rewrite"); // the temporary of a rewrite, else of a copy
    QTest::newRow("a copy being written") << false;
    QTest::newRow("a rewrite being written") << true;
}

// A second process cleaning the folder takes a temporary file only from a run that died: the
// one a live process is writing stays, and goes once that process is killed.
void TestFileTransfer::liveTemporaryFilesAreNotCleaned()
{
    QFETCH(bool, rewrite);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("a.jpg"));
    // 3 << 20 is 3 MiB of 'x'; it is checked unchanged at the end.
    write_file(source, QByteArray(3 << 20, 'x'));
    int to_parent[2], to_child[2];
    QCOMPARE(::pipe(to_parent), 0);
    QCOMPARE(::pipe(to_child), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(to_parent[0]);
        ::close(to_child[1]);
        writing_signal = to_parent[1];
        go_on = to_child[0];
        SystemCalls calls = testing::real_system_calls();
        calls.write = [](int fd, const void *buffer, size_t size) -> ssize_t {
            if (writing_signal >= 0) {
                (void)::write(std::exchange(writing_signal, -1), "w", 1);
                char ignored;
                (void)::read(go_on, &ignored, 1);
            }
            // Writes with a fresh copy of the real table, not the overridden one.
            return testing::real_system_calls().write(fd, buffer, size);
        };
        // The override lasts until _exit, which skips destructors and exit handlers in the child.
        const testing::SystemCallsOverride blocking(calls);
        if (rewrite)
            replace(source, QByteArray(1000, 'y'), std::nullopt);
        else
            copy_to(source, dir.filePath(QStringLiteral("b.jpg")));
        ::_exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    char said = 0;
    // Once 'w' arrives, the child is blocked inside its write, so exactly one temporary file
    // exists.
    QCOMPARE(::read(to_parent[0], &said, 1), ssize_t(1));
    const QStringList temporaries
        = QDir(dir.path())
              .entryList({ temporary_prefix() + QStringLiteral("*") }, QDir::Files | QDir::Hidden);
    QCOMPARE(temporaries.size(), 1);
    const QString temporary = dir.filePath(temporaries.first());

    // While the writer lives, removal is refused and the file stays.
    QVERIFY(!remove_abandoned_temporary(temporary));
    QVERIFY(QFileInfo::exists(temporary));

    QCOMPARE(::kill(child, SIGKILL), 0);
    int status = 0;
    // waitpid reaps the killed child, so it is really gone before the second attempt.
    QCOMPARE(::waitpid(child, &status, 0), child);
    ::close(to_parent[0]);
    ::close(to_child[1]);
    QVERIFY(remove_abandoned_temporary(temporary));
    QVERIFY(!QFileInfo::exists(temporary));
    // The source stays as it was in both rows.
    QCOMPARE(read_file(source), QByteArray(3 << 20, 'x'));
}

void TestFileTransfer::rewriteByAnotherUserKeepsTheGroup_data()
{
    QTest::addColumn<bool>("from_copy"); // replace_with_copy, else replace
    QTest::newRow("a rewrite") << false;
    QTest::newRow("a copy written back") << true;
}

// A photo of a folder shared through a group, rewritten by another member of the group: the
// new version is the writer's (it may not give it away) but keeps the shared group.
void TestFileTransfer::rewriteByAnotherUserKeepsTheGroup()
{
    QFETCH(bool, from_copy);
    if (::geteuid() != 0)
        QSKIP("needs root, to act as two users sharing a group");
    constexpr gid_t kShared = 4242; // no such group needs to exist
    constexpr uid_t kOther = 65534; // nobody
    QTemporaryDir dir;
    // Temporary folders are created private, so the other user could not reach the shared folder
    // without this.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString folder = dir.filePath(QStringLiteral("shared"));
    const QString original = folder + QStringLiteral("/a.jpg");
    const QString copy = dir.filePath(QStringLiteral("copy.jpg"));
    write_file(original, "old version");
    write_file(copy, "the copy");
    // Owner root and the shared group. The folder is 0775 and the files 0664, so any group member
    // may write.
    for (const QString &path : { folder, original, copy }) {
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 0, kShared), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), path == folder ? 0775 : 0664), 0);
    }
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const gid_t groups[] = { kShared };
        // setgroups and setgid have to come before setuid, which drops the right to change them.
        // Exit code 3 marks a failed switch, 4 a failed transfer, and the parent accepts only 0.
        if (::setgroups(1, groups) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0)
            ::_exit(3);
        const Outcome outcome
            = from_copy ? replace_with_copy(original, copy) : replace(original, "new version", std::nullopt);
        ::_exit(outcome.ok() ? 0 : 4);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    struct stat after { };
    QCOMPARE(::stat(QFile::encodeName(original).constData(), &after), 0);
    QCOMPARE(after.st_uid, kOther);
    QCOMPARE(after.st_gid, kShared);
    QCOMPARE(after.st_mode & 07777, mode_t(0664));
    QCOMPARE(read_file(original), from_copy ? QByteArray("the copy") : QByteArray("new version"));
}

// Runs the tests with a QCoreApplication, without a GUI application.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_file_transfer.moc"
