// The preview of an arrange run and the run started from it, on folders built here. A preview
// touches nothing and says, file by file, what the run would do; a run would then do exactly
// that. A previewed plan is carried out only for the files still as the preview saw them.
// Runs with TZ=Asia/Shanghai (UTC+8).

#include "ArrangeTestSupport.h"
#include "FixedTimeZone.h"
#include "TreeSnapshot.h"

#include "core/arrange/ArrangePreview.h"
#include "core/arrange/NamePart.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/base/Settings.h"
#include "core/fs/FolderLock.h"

#include <QtTest>

#include <QMutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Samples named after "=@" in lay() are read from this folder.
const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

// A file of `text` modified at `when` (local time).
bool write_file(const QString &path, const QByteArray &text, const QDateTime &when = {})
{
    // Missing parent folders are made here, so lay() can place "photos/x/b.txt" without laying
    // "photos/x/" first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open or a short write returns false, which lay() passes on so the caller's QVERIFY
    // fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    // Closed before the time is set, so any buffered bytes are flushed first; a flush after
    // utimensat would move the modification time to the moment of writing.
    file.close();
    // A default QDateTime is invalid and means keeping whatever time the write left.
    if (!when.isValid())
        return true;
    // Access and modification times are both set to the whole second of `when`, with zero
    // nanoseconds.
    const timespec times[2] = { { when.toSecsSinceEpoch(), 0 }, { when.toSecsSinceEpoch(), 0 } };
    // With flags 0 the call follows a link at `path` rather than changing the link itself.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as a fixed marker instead of empty bytes, so a missing
    // file never compares equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// The three times fall in different months, and the last in another year, so with year and month
// levels they land in 2024/05, 2024/06 and 2025/03.
const QDateTime may2024(QDate(2024, 5, 1), QTime(10, 0));
const QDateTime june2024(QDate(2024, 6, 2), QTime(11, 0));
const QDateTime march2025(QDate(2025, 3, 3), QTime(12, 0));

// Gives the word rows_of() writes for an outcome; Failed leaves the switch and, like any kind not
// listed, reads "refused".
QString kind_word(TransferOutcome::Kind kind)
{
    switch (kind) {
    case TransferOutcome::Kind::Moved:
        return QStringLiteral("moved");
    case TransferOutcome::Kind::Renamed:
        return QStringLiteral("renamed");
    case TransferOutcome::Kind::Copied:
        return QStringLiteral("copied");
    case TransferOutcome::Kind::Identical:
        return QStringLiteral("identical");
    case TransferOutcome::Kind::Changed:
        return QStringLiteral("changed");
    case TransferOutcome::Kind::Failed:
        break;
    }
    return QStringLiteral("refused");
}

// Log lines arrive on the worker's thread through a direct connection while the test thread reads
// them, so both sides take the mutex.
struct Lines {
    void add(const QString &level, const QString &line)
    {
        QMutexLocker lock(&mutex);
        // section("] ", 2) keeps what follows the second "] ", e.g. "[a] [b] text" keeps "text";
        // the level is put in front, giving lines such as "WARNING text" that the tests match.
        lines << level + QLatin1Char(' ') + line.section(QStringLiteral("] "), 2);
    }
    QStringList all()
    {
        QMutexLocker lock(&mutex);
        // A copy is returned under the lock, so the caller can filter it while the worker may
        // still add.
        return lines;
    }
    QMutex mutex;
    QStringList lines;
};

} // namespace

// Each test function (and each data row) gets a fresh fixture from init(), lays files under it
// with lay(), runs a preview worker to its end and then, in most tests, a second worker built from
// that preview, comparing outcomes, counts, log lines and snapshots of the tree.
class TestArrangePreview : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init() before each test function and each of its data rows, so every row starts
    // from an empty tree and state folder.
    void init();
    void cleanup();

    void preview_says_what_the_run_does_data();
    void preview_says_what_the_run_does();
    void previewed_plan_carried_out_as_shown_data();
    void previewed_plan_carried_out_as_shown();
    void previewed_run_meets_another_run_and_a_rerun();
    void stop_while_previewing_data();
    void stop_while_previewing();

private:
    bool lay(const QStringList &files) const;
    // at() and relative() are inverses over m_root; rows are compared in relative form so expected
    // rows do not depend on the temporary folder's name.
    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString relative(const QString &path) const { return QDir(m_root).relativeFilePath(path); }
    // A worker over photos/ into year/month folders by modification time, keeping the
    // original names; a copy run into dest/ when `copy`.
    std::unique_ptr<SmartArrangeThread> worker(bool copy, bool rename_only = false) const;
    // Runs `worker` to its end, its lines into `lines`.
    bool finish(SmartArrangeThread &worker, Lines &lines) const;
    // "source -> kind target (reason)" per previewed entry, relative to the fixture.
    QStringList rows_of(const ArrangePreview &preview) const;

    // Holds the fixture tree that m_root names.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Passed to every worker through set_environment().
    std::unique_ptr<TemporaryStore> m_store;
    // The folder MOXAFEN_STATE_DIR points at during a test.
    std::unique_ptr<QTemporaryDir> m_state;
    QString m_root;
};

void TestArrangePreview::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The canonical form is used so paths built by at() have the same spelling as paths read back
    // from the worker's preview and log lines, even if the temporary folder is reached through a
    // link.
    m_root = QFileInfo(m_dir->path()).canonicalFilePath();
    m_store = std::make_unique<TemporaryStore>();
    m_state = std::make_unique<QTemporaryDir>();
    // Each test gets its own state folder, so nothing one test leaves there is seen by the next.
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_state->path()));
}

void TestArrangePreview::cleanup()
{
    // The store is dropped before the fixture folder.
    m_store.reset();
    m_dir.reset();
}

std::unique_ptr<SmartArrangeThread> TestArrangePreview::worker(bool copy, bool rename_only) const
{
    // Year then month: a May 2024 file is planned under photos/2024/05/, and the expected rows
    // show one more folder below the month.
    std::optional<QList<Level>> levels = QList<Level> { Level::Year, Level::Month };
    // Without levels the files are renamed where they are, from year and month name parts; the
    // data rows expect names such as photos/2024-05.txt.
    if (rename_only)
        levels.reset();
    const QList<NamePart> parts = rename_only ? QList<NamePart> { { Tag::Year, {} }, { Tag::Month, {} } }
                                              : QList<NamePart> { { Tag::OriginalName, {} } };
    std::optional<QString> destination;
    // With a destination the plan copies into dest/ and the sources stay.
    if (copy)
        destination = at(QStringLiteral("dest"));
    auto made = std::make_unique<SmartArrangeThread>(nullptr,
        QList<FolderEntry> { { at(QStringLiteral("photos")), true } }, levels, parts, destination,
        QStringLiteral("-"), TimeSource::Modified);
    // Every worker in this file, preview or run, is given the same store and two empty strings.
    made->set_environment({ &m_store->store(), QString(), QString() });
    return made;
}

bool TestArrangePreview::finish(SmartArrangeThread &worker, Lines &lines) const
{
    // The lambda runs on the worker's thread as the signal is sent; this test has no event loop,
    // so a queued connection would deliver nothing before wait() returns.
    QObject::connect(
        &worker, &SmartArrangeThread::log_signal, &worker,
        [&lines](const QString &level, const QString &line) { lines.add(level, line); },
        Qt::DirectConnection);
    worker.start();
    // Waits at most 120 seconds; a hung worker makes this false and fails the test instead of
    // blocking it.
    return worker.wait(QDeadlineTimer(120000));
}

QStringList TestArrangePreview::rows_of(const ArrangePreview &preview) const
{
    QStringList rows;
    // Plan and outcomes run in parallel: entry k's outcome is outcomes[k], and the tests check
    // that both sizes match.
    for (qsizetype k = 0; k < preview.plan.size(); ++k) {
        const TransferOutcome &outcome = preview.outcomes.at(size_t(k));
        // E.g. "photos/a.txt -> moved photos/2024/05/<folder>/a_1.txt (counter)"; a refusal with
        // no final path reads "photos/b.txt -> refused (<reason>)".
        QString row = relative(preview.plan.old_path(preview.plan.at(k))) + QStringLiteral(" -> ")
            + kind_word(outcome.kind);
        if (!outcome.final_path.isEmpty())
            row += QLatin1Char(' ') + relative(outcome.final_path);
        if (outcome.counter)
            row += QStringLiteral(" (counter)");
        // Only the error text before its first ':' is kept, so an error "X: detail" adds " (X)".
        if (!outcome.error.isEmpty())
            row += QStringLiteral(" (") + outcome.error.section(QLatin1Char(':'), 0, 0) + QLatin1Char(')');
        rows << row;
    }
    return rows;
}

// --- What a preview says ------------------------------------------------------------------------

// Lays each of `files`: "path" a small file of its own bytes modified in May 2024, "path+" the
// same in June, "path!" in March 2025, "path=other" a copy of a file laid before it, "path=@sample"
// a copy of a media sample (May), "path>target" a link, "path/" a folder.
bool TestArrangePreview::lay(const QStringList &files) const
{
    // Taken by value because suffixes and "=..." are cut off the entry below.
    for (QString file : files) {
        if (file.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(at(file)))
                return false;
            continue;
        }
        // The link is named by the text before '>' and points at the text after it as written, so
        // "photos/2025>../elsewhere" makes photos/2025 lead to elsewhere/.
        if (const qsizetype arrow = file.indexOf(QLatin1Char('>')); arrow > 0) {
            QDir().mkpath(QFileInfo(at(file.left(arrow))).absolutePath());
            if (!QFile::link(file.mid(arrow + 1), at(file.left(arrow))))
                return false;
            continue;
        }
        QDateTime when = may2024;
        // The time suffix is cut before '=' is looked for, so "photos/c.txt+" becomes
        // photos/c.txt, modified 2 June 2024 at 11:00.
        if (file.endsWith(QLatin1Char('+')) || file.endsWith(QLatin1Char('!'))) {
            when = file.endsWith(QLatin1Char('+')) ? june2024 : march2025;
            file.chop(1);
        }
        // By default a file holds its own relative path as text, so photos/x/b.txt and
        // photos/y/b.txt differ in bytes although they share a name.
        QByteArray bytes = file.toUtf8();
        const qsizetype equals = file.indexOf(QLatin1Char('='));
        if (equals > 0) {
            const QString from = file.mid(equals + 1);
            // "=other" reads a file laid earlier in the same list, so it must come after that
            // file; the copy keeps May as its time unless a suffix is given.
            bytes = from.startsWith(QLatin1Char('@')) ? read_file(media_dir + QLatin1Char('/') + from.mid(1))
                                                      : read_file(at(from));
            file = file.left(equals);
        }
        if (!write_file(at(file), bytes, when))
            return false;
    }
    return true;
}

void TestArrangePreview::preview_says_what_the_run_does_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("rename_only");
    QTest::addColumn<QStringList>("files");
    // Rows the preview must hold, "source -> kind target (counter) (reason)"; where the order of
    // a folder's listing decides, only that the run does what the preview said.
    QTest::addColumn<QStringList>("expected");

    // photos/2024/05/<folder>/a.txt already exists, so photos/a.txt needs the counter; which of
    // the two b.txt takes a counter depends on listing order, so neither is listed.
    QTest::newRow("moves and names taken")
        << false << false
        << QStringList { "photos/2024/05/文档/a.txt", "photos/a.txt", "photos/x/b.txt", "photos/y/b.txt",
               "photos/c.txt+" }
        << QStringList { "photos/a.txt -> moved photos/2024/05/文档/a_1.txt (counter)",
               "photos/c.txt -> moved photos/2024/06/文档/c.txt" };
    // Rename only: b.txt (June) wants 2024-06.txt, which is free only once 2024-06.txt (March
    // 2025) has moved to 2025-03.txt, and likewise for a.txt and 2024-05.txt; since the order
    // decides, only the run matching the preview is checked.
    QTest::newRow("names freed by the moves before")
        << false << true
        << QStringList { "photos/2024-05.txt+", "photos/2024-06.txt!", "photos/a.txt", "photos/b.txt+" }
        << QStringList {};
    // The laid aae already takes the pair's name in the target, so the photo and its sidecar move
    // together under the same counter, IMG_1_1.
    QTest::newRow("a group takes one counter")
        << false << false
        << QStringList { "photos/IMG_1.HEIC=@IMG_5195.HEIC", "photos/IMG_1.aae",
               "photos/2024/05/图像/IMG_1.aae" }
        << QStringList { "photos/IMG_1.HEIC -> moved photos/2024/05/图像/IMG_1_1.HEIC (counter)",
               "photos/IMG_1.aae -> moved photos/2024/05/图像/IMG_1_1.aae (counter)" };
    // A file named photos/2024 stands where the year folder must be, so it and a.txt (June 2024)
    // are refused; photos/2025 is a link, so b.txt (March 2025) is refused too. keep.txt only
    // gives the link somewhere to point.
    QTest::newRow("a file where a folder must go, a link")
        << false << false
        << QStringList { "photos/2024", "photos/a.txt+", "elsewhere/keep.txt", "photos/2025>../elsewhere",
               "photos/b.txt!" }
        << QStringList { "photos/2024 -> refused (无法创建文件夹 '"
                   + QStringLiteral("%1/photos/2024/05/其他'") + ")",
               "photos/a.txt -> refused (无法创建文件夹 '" + QStringLiteral("%1/photos/2024/06/文档'") + ")",
               "photos/b.txt -> refused (目标文件夹 %1/photos/2025 是一个链接)" };
    // a.txt's bytes are already at the target, so it is identical and nothing is copied; dest's
    // b.txt holds other bytes, so the copy takes b_1.txt; the stale ".part" file must survive the
    // preview.
    QTest::newRow("copies: the same bytes there already, other bytes under the name")
        << true << false
        << QStringList { "photos/a.txt", "dest/2024/05/文档/a.txt=photos/a.txt", "photos/b.txt",
               "dest/2024/05/文档/b.txt", "dest/2024/05/文档/.moxafen-k3j2.part", "photos/c.txt+" }
        << QStringList { "photos/a.txt -> identical dest/2024/05/文档/a.txt",
               "photos/b.txt -> copied dest/2024/05/文档/b_1.txt (counter)",
               "photos/c.txt -> copied dest/2024/06/文档/c.txt" };
}

void TestArrangePreview::preview_says_what_the_run_does()
{
    QFETCH(bool, copy);
    QFETCH(bool, rename_only);
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QVERIFY(lay(files));
    // Taken before the preview, so the comparison after it also covers the stale temporary of the
    // copy row.
    const Tree before = snapshot(m_root);

    const std::unique_ptr<SmartArrangeThread> previewing = worker(copy, rename_only);
    // Must be set before start() for the worker to plan only.
    previewing->set_preview(true);
    Lines preview_lines;
    QVERIFY(finish(*previewing, preview_lines));
    const std::shared_ptr<const ArrangePreview> preview = previewing->preview();
    QVERIFY(preview);
    QCOMPARE(preview->outcomes.size(), size_t(preview->plan.size()));
    // Nothing touched: no folder made, no stale temporary removed.
    QVERIFY(snapshot(m_root) == before);
    // A preview writes no journal.
    QCOMPARE(previewing->journal_path(), QString());

    const QStringList rows = rows_of(*preview);
    // Copied per row so %1 can be filled with the fixture root.
    for (QString row : std::as_const(expected)) {
        if (row.contains(QLatin1String("%1")))
            row = row.arg(m_root);
        QVERIFY2(rows.contains(row),
            qPrintable(row + QStringLiteral("\nnot in:\n") + rows.join(QLatin1Char('\n'))));
    }

    // The run from the preview does what it said, file by file.
    QHash<QString, QByteArray> bytes;
    // Bytes are read before the run, keyed by source path, because a move takes the source away.
    for (const PlanEntry &entry : preview->plan)
        bytes.insert(preview->plan.old_path(entry), read_file(preview->plan.old_path(entry)));
    // A worker built from the preview carries out its plan instead of planning again.
    SmartArrangeThread running(nullptr, preview);
    running.set_environment({ &m_store->store(), QString(), QString() });
    Lines run_lines;
    QVERIFY(finish(running, run_lines));
    int transferred = 0, refused = 0, identical = 0;
    for (qsizetype k = 0; k < preview->plan.size(); ++k) {
        const QString source = preview->plan.old_path(preview->plan.at(k));
        const TransferOutcome &said = preview->outcomes.at(size_t(k));
        const QString row = rows.at(k);
        // Moved, renamed and copied files must hold the source's earlier bytes at the previewed
        // target, and a copy also leaves the source as it was; identical files stay on both sides;
        // any other kind must leave the source untouched and name it in an error line.
        switch (said.kind) {
        case TransferOutcome::Kind::Moved:
        case TransferOutcome::Kind::Renamed:
        case TransferOutcome::Kind::Copied:
            ++transferred;
            QVERIFY2(read_file(said.final_path) == bytes.value(source), qPrintable(row));
            if (said.kind == TransferOutcome::Kind::Copied)
                QVERIFY2(read_file(source) == bytes.value(source), qPrintable(row));
            break;
        case TransferOutcome::Kind::Identical:
            ++identical;
            QVERIFY2(read_file(source) == bytes.value(source), qPrintable(row));
            QVERIFY2(read_file(said.final_path) == bytes.value(source), qPrintable(row));
            break;
        default:
            ++refused;
            QVERIFY2(read_file(source) == bytes.value(source), qPrintable(row));
            QVERIFY2(!run_lines.all().filter(QStringLiteral("处理文件 %1 时出错").arg(source)).isEmpty(),
                qPrintable(row));
        }
    }
    // The run's counts must add up to the preview's own tally; nothing changed between the two, so
    // changed_count is zero.
    QCOMPARE(running.success_count(), transferred);
    QCOMPARE(running.failure_count(), refused);
    QCOMPARE(running.skipped_count(), identical);
    QCOMPARE(running.changed_count(), 0);
    // The run reports the size of the plan it was given.
    QVERIFY(!run_lines.all()
                 .filter(QStringLiteral("按预览的计划整理 %1 个文件").arg(preview->plan.size()))
                 .isEmpty());
}

// --- Running a previewed plan -------------------------------------------------------------------

void TestArrangePreview::previewed_plan_carried_out_as_shown_data()
{
    // An entry reads "verb:path": the verb picks the change below and the path is taken relative
    // to the fixture.
    QTest::addColumn<QStringList>(
        "changes"); // "edit:", "replace:", "touch:", "link:", "remove:", "add:" and a path
    QTest::addColumn<QStringList>("stay"); // files left where they are, with the bytes they have then
    QTest::addColumn<QStringList>("reasons"); // in the WARNING lines, one per file left

    QTest::newRow("nothing changed") << QStringList {} << QStringList {} << QStringList {};
    // Four changes, four reason lines, so changed_count must be 4; c.txt is removed and so is
    // absent from `stay`.
    QTest::newRow("edited, replaced by other bytes, touched, removed")
        << QStringList { "edit:photos/a.txt", "replace:photos/b.txt", "touch:photos/sub/d.txt",
               "remove:photos/c.txt" }
        << QStringList { "photos/a.txt", "photos/b.txt", "photos/sub/d.txt" }
        << QStringList { "文件预览之后被修改过，已跳过: %1/photos/a.txt",
               "文件预览之后被修改过，已跳过: %1/photos/b.txt",
               "文件预览之后被修改过，已跳过: %1/photos/sub/d.txt",
               "文件预览之后被删除或移走了，已跳过: %1/photos/c.txt" };
    // b.txt is renamed to b.real and a link named b.txt, pointing at it, takes its place; both
    // stay.
    QTest::newRow("replaced by a link to itself")
        << QStringList { "link:photos/b.txt" } << QStringList { "photos/b.txt", "photos/b.real" }
        << QStringList { "文件预览之后已不是普通文件，已跳过: %1/photos/b.txt" };
    // e.txt is not in the plan, so it stays without a reason and is not counted as changed.
    QTest::newRow("a file added after the preview stays")
        << QStringList { "add:photos/e.txt" } << QStringList { "photos/e.txt" } << QStringList {};
    // Editing the photo of a pair keeps its sidecar back as well, with a line naming the photo.
    QTest::newRow("the photo of a pair changed")
        << QStringList { "edit:photos/IMG_1.HEIC" } << QStringList { "photos/IMG_1.HEIC", "photos/IMG_1.aae" }
        << QStringList { "文件预览之后被修改过，已跳过: %1/photos/IMG_1.HEIC",
               "文件随 IMG_1.HEIC 保持原样，已跳过: %1/photos/IMG_1.aae" };
    // Editing only the sidecar keeps just the sidecar; the photo is not in `stay` and so must
    // still move.
    QTest::newRow("the sidecar of a pair changed")
        << QStringList { "edit:photos/IMG_1.aae" } << QStringList { "photos/IMG_1.aae" }
        << QStringList { "文件预览之后被修改过，已跳过: %1/photos/IMG_1.aae" };
}

void TestArrangePreview::previewed_plan_carried_out_as_shown()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, stay);
    QFETCH(QStringList, reasons);
    // Six files, one of them a photo-and-sidecar pair, giving the plan of six entries checked
    // below.
    const QStringList files { "photos/a.txt", "photos/b.txt", "photos/c.txt+", "photos/sub/d.txt",
        "photos/IMG_1.HEIC=@IMG_5195.HEIC", "photos/IMG_1.aae" };
    QVERIFY(lay(files));

    const std::unique_ptr<SmartArrangeThread> previewing = worker(false);
    previewing->set_preview(true);
    Lines preview_lines;
    QVERIFY(finish(*previewing, preview_lines));
    const std::shared_ptr<const ArrangePreview> preview = previewing->preview();
    QVERIFY(preview);
    QCOMPARE(preview->plan.size(), 6);

    for (const QString &change : std::as_const(changes)) {
        // section(':', 1) keeps everything after the first colon, so the path may hold colons of
        // its own.
        const QString path = at(change.section(QLatin1Char(':'), 1));
        const QString what = change.section(QLatin1Char(':'), 0, 0);
        const QFileInfo info(path);
        if (what == QLatin1String("edit")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append) && file.write("edited") == 6);
        } else if (what == QLatin1String("replace")) {
            // Other bytes of the same size and time under the same name: a new file all the same.
            const QByteArray other = QByteArray(info.size(), 'x');
            QVERIFY(write_file(path + QStringLiteral(".new"), other, info.lastModified()));
            QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                        QFile::encodeName(path).constData())
                == 0);
            // Confirms the time is unchanged, so only the bytes or the file's identity can show
            // the replacement.
            QCOMPARE(QFileInfo(path).lastModified(), info.lastModified());
        } else if (what == QLatin1String("touch")) {
            // Same bytes, but the time moves from May to June 2024.
            QVERIFY(write_file(path, read_file(path), june2024));
        } else if (what == QLatin1String("link")) {
            // The same file under another name, a link to it in its place: what a run would move
            // is the link.
            const QString real = path.chopped(4) + QStringLiteral(".real");
            QVERIFY(QFile::rename(path, real));
            QVERIFY(QFile::link(QFileInfo(real).fileName(), path));
        } else if (what == QLatin1String("remove")) {
            QVERIFY(QFile::remove(path));
        } else {
            // Any other verb, here only "add", lays a new file.
            QVERIFY(write_file(path, "new", may2024));
        }
    }
    // Bytes of the files that must stay are read after the changes, just before the run.
    QHash<QString, QByteArray> staying;
    for (const QString &path : std::as_const(stay))
        staying.insert(path, read_file(at(path)));

    SmartArrangeThread running(nullptr, preview);
    running.set_environment({ &m_store->store(), QString(), QString() });
    Lines lines;
    QVERIFY(finish(running, lines));
    // A change since the preview is not a failure: each changed file is skipped and counted once.
    QCOMPARE(running.failure_count(), 0);
    QCOMPARE(running.changed_count(), reasons.size());
    for (const QString &path : std::as_const(stay))
        QVERIFY2(read_file(at(path)) == staying.value(path), qPrintable(path));
    // Every entry neither kept nor removed must have left its source and reached the final path
    // the preview gave it.
    for (qsizetype k = 0; k < preview->plan.size(); ++k) {
        const QString source = preview->plan.old_path(preview->plan.at(k));
        const QString relative_source = relative(source);
        if (stay.contains(relative_source) || changes.contains(QStringLiteral("remove:") + relative_source))
            continue;
        QVERIFY2(!QFileInfo::exists(source), qPrintable(relative_source));
        QVERIFY2(QFileInfo::exists(preview->outcomes.at(size_t(k)).final_path), qPrintable(relative_source));
    }
    const QStringList warnings = lines.all().filter(QRegularExpression(QStringLiteral("^WARNING ")));
    for (const QString &reason : std::as_const(reasons))
        QVERIFY2(warnings.contains(QStringLiteral("WARNING ") + reason.arg(m_root)),
            qPrintable(
                reason.arg(m_root) + QStringLiteral("\nnot in:\n") + warnings.join(QLatin1Char('\n'))));
    // Whenever anything was skipped, one summary warning gives the count.
    if (!reasons.isEmpty())
        QVERIFY(warnings.contains(
            QStringLiteral("WARNING 预览之后有 %1 个文件发生了变化，已跳过，保持原样").arg(reasons.size())));
}

// A previewed plan started while another run holds the folder is refused whole; once it ran,
// a second preview of the same tree finds nothing left to do.
void TestArrangePreview::previewed_run_meets_another_run_and_a_rerun()
{
    QVERIFY(lay({ "photos/a.txt", "photos/b.txt+", "photos/sub/c.txt" }));
    const std::unique_ptr<SmartArrangeThread> previewing = worker(false);
    previewing->set_preview(true);
    Lines lines;
    QVERIFY(finish(*previewing, lines));
    const std::shared_ptr<const ArrangePreview> preview = previewing->preview();
    QVERIFY(preview);
    QCOMPARE(preview->plan.size(), 3);

    const Tree before = snapshot(m_root);
    {
        // While this lock holds photos/, a run of the preview must be refused whole and leave the
        // tree as it was; once `other` goes out of scope the same preview runs in full.
        FolderLock other;
        QString problem;
        QCOMPARE(other.acquire(FolderLock::default_folder(), { at(QStringLiteral("photos")) }, &problem),
            FolderLock::Outcome::Taken);
        SmartArrangeThread refused(nullptr, preview);
        refused.set_environment({ &m_store->store(), QString(), QString() });
        Lines refused_lines;
        QVERIFY(finish(refused, refused_lines));
        QVERIFY(!refused.refusal().isEmpty());
        QCOMPARE(refused.success_count(), 0);
        QVERIFY(snapshot(m_root) == before);
    }

    SmartArrangeThread running(nullptr, preview);
    running.set_environment({ &m_store->store(), QString(), QString() });
    Lines run_lines;
    QVERIFY(finish(running, run_lines));
    QCOMPARE(running.success_count(), 3);
    QCOMPARE(running.failure_count(), 0);

    // A new preview of the arranged tree finds every file already in its place and plans nothing.
    const std::unique_ptr<SmartArrangeThread> again = worker(false);
    again->set_preview(true);
    Lines again_lines;
    QVERIFY(finish(*again, again_lines));
    QVERIFY(again->preview());
    QCOMPARE(again->preview()->plan.size(), 0);
}

// --- Stopping a preview -------------------------------------------------------------------------

void TestArrangePreview::stop_while_previewing_data()
{
    // 0 stops at the first report; 81 lets planning finish and stops later.
    QTest::addColumn<int>("at_progress"); // the first value from which the preview is stopped
    QTest::newRow("while planning") << 0;
    QTest::newRow("while deciding the transfers") << 81;
}

void TestArrangePreview::stop_while_previewing()
{
    QFETCH(int, at_progress);
    QStringList files;
    // Forty files make the preview report progress several times before it ends.
    for (int i = 0; i < 40; ++i)
        files << QStringLiteral("photos/f%1.txt").arg(i);
    QVERIFY(lay(files));
    const Tree before = snapshot(m_root);

    const std::unique_ptr<SmartArrangeThread> previewing = worker(false);
    previewing->set_preview(true);
    QList<int> seen;
    // The lambda runs on the worker's thread through the direct connection and calls stop() there;
    // the unique_ptr keeps owning the worker.
    SmartArrangeThread *raw = previewing.get();
    QObject::connect(
        raw, &SmartArrangeThread::progress_signal, raw,
        [raw, at_progress, &seen](int value) {
            seen << value;
            if (value >= at_progress)
                raw->stop();
        },
        Qt::DirectConnection);
    Lines lines;
    QVERIFY(finish(*previewing, lines));
    // A stopped preview yields no preview, reported last a value below 100, and changed nothing in
    // the tree.
    QVERIFY(previewing->was_stopped());
    QVERIFY(!previewing->preview());
    QVERIFY(!seen.isEmpty() && seen.last() >= at_progress && seen.last() < 100);
    QVERIFY(snapshot(m_root) == before);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestArrangePreview)
#include "tst_arrange_preview.moc"
