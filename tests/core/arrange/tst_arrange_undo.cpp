// Taking an arrange run back: real runs over trees of real camera files, undone from their
// journals and compared with the tree before the run (paths, contents, modification times);
// files changed or blocked after the run; journals cut short by a killed process (in a child
// that is killed at each step of a transfer) and damaged journals.
// Runs with TZ=Asia/Shanghai (UTC+8).

#include "ArrangeTestSupport.h"
#include "FixedTimeZone.h"
#include "TreeSnapshot.h"

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeRecovery.h"
#include "core/arrange/NamePart.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/Settings.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FileTransferSystemCalls.h"
#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"

#include <QDirIterator>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace {

const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);

QString describe(const Tree &expected, const Tree &actual)
{
    QStringList lines;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing: ") + QString::fromUtf8(it.key());
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("changed: ") + QString::fromUtf8(it.key());
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("extra: ") + QString::fromUtf8(it.key());
    }
    return lines.join(QLatin1Char('\n'));
}

struct Counts {
    int returned = 0; // moved back or, for a copy run, deleted
    int deleted = 0;
    int left = 0;
    int failed = 0;
    bool already = false;
    QString refusal;
    QStringList lines;
};

} // namespace

class TestArrangeUndo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void undo_gives_back_the_tree_data();
    void undo_gives_back_the_tree();
    void changed_and_blocked_files_stay();
    void damaged_journal_changes_nothing_data();
    void damaged_journal_changes_nothing();
    void journal_cut_short_is_read_to_the_cut_data();
    void journal_cut_short_is_read_to_the_cut();
    void killed_transfer_is_recovered_then_undone_data();
    void killed_transfer_is_recovered_then_undone();
    void killed_run_is_undone_data();
    void killed_run_is_undone();
    void stopped_run_leaves_nothing_half_begun();
    void next_run_finishes_a_killed_move_first();
    void killed_undo_is_finished_by_the_next();
    void journal_of_a_live_run_is_left_alone();
    void old_journals_are_pruned();
    void journals_sort_by_when_runs_began();
    void recovery_acts_only_on_proof_data();
    void recovery_acts_only_on_proof();
    void failed_transfers_are_undone_around();

private:
    QString at(const QString &relative) const { return QDir(m_root->path()).filePath(relative); }
    void make_photo_tree();
    // Runs the arrange worker to its end; returns its journal.
    QString arrange(const QStringList &levels, const QStringList &tags, bool copy);
    Counts undo(const QString &journal, bool dry_run = false);
    QString journal_folder() const { return ArrangeJournal::folder(); }
    QString lock_folder() const { return FolderLock::default_folder(); }
    int recover() const
    {
        return ArrangeRecovery::recover_interrupted(
            ArrangeJournal::list(journal_folder()), lock_folder(), [](const QString &, const QString &) {});
    }

    std::unique_ptr<QTemporaryDir> m_state; // the per-user state folder of each test
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TemporaryStore> m_store;
};

void TestArrangeUndo::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_state->path()));
    m_root = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<TemporaryStore>();
    QVERIFY(m_root->isValid());
}

void TestArrangeUndo::cleanup()
{
    m_store.reset();
    m_root.reset();
    m_state.reset();
}

// photos/ holds real camera files, two copies of one photo under one name in two folders (the
// second gets a counter), a file that is not a photo, and an empty folder the run removes.
void TestArrangeUndo::make_photo_tree()
{
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/a/deep"))));
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/b"))));
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/empty/inner"))));
    const QStringList names { QStringLiteral("Canon_40D.jpg"), QStringLiteral("DSCN0010.jpg"),
        QStringLiteral("Nikon_D70.jpg"), QStringLiteral("GPS.jpg"), QStringLiteral("PNG.png") };
    for (const QString &name : names)
        QVERIFY(QFile::copy(QDir(media_dir).filePath(name), at(QStringLiteral("photos/") + name)));
    QVERIFY(QFile::copy(
        QDir(media_dir).filePath(QStringLiteral("DSCN0021.jpg")), at(QStringLiteral("photos/a/twin.jpg"))));
    QVERIFY(QFile::copy(
        QDir(media_dir).filePath(QStringLiteral("DSCN0021.jpg")), at(QStringLiteral("photos/b/twin.jpg"))));
    QVERIFY(QFile::copy(QDir(media_dir).filePath(QStringLiteral("RIFF.webp")),
        at(QStringLiteral("photos/a/deep/风景 1.webp"))));
    QFile notes(at(QStringLiteral("photos/a/notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("notes\n");
}

QString TestArrangeUndo::arrange(const QStringList &levels, const QStringList &tags, bool copy)
{
    std::optional<QList<Level>> level_list;
    for (const QString &name : levels) {
        if (!level_list)
            level_list.emplace();
        level_list->append(*Vocabulary::parse_level(name));
    }
    std::optional<QList<NamePart>> parts;
    for (const QString &name : tags) {
        if (!parts)
            parts.emplace();
        parts->append({ *Vocabulary::parse_tag(name), std::nullopt });
    }
    std::optional<QString> destination;
    if (copy)
        destination = at(QStringLiteral("dest"));
    SmartArrangeThread worker(
        nullptr, { { at(QStringLiteral("photos")), true } }, level_list, parts, destination);
    worker.set_environment({ &m_store->store(), QString(), QString() });
    worker.start();
    worker.wait();
    if (worker.failure_count() != 0 || !worker.refusal().isEmpty())
        qWarning("the arrange run had failures");
    return worker.journal_path();
}

Counts TestArrangeUndo::undo(const QString &journal, bool dry_run)
{
    UndoArrangeThread worker(journal, lock_folder(), dry_run);
    Counts counts;
    QObject::connect(
        &worker, &UndoArrangeThread::log_signal, &worker,
        [&counts](const QString &, const QString &line) { counts.lines << line; }, Qt::DirectConnection);
    worker.start();
    worker.wait();
    counts.returned = worker.returned_count() + worker.deleted_count();
    counts.deleted = worker.deleted_count();
    counts.left = worker.left_count();
    counts.failed = worker.failure_count();
    counts.already = worker.was_already_undone();
    counts.refusal = worker.refusal();
    return counts;
}

void TestArrangeUndo::undo_gives_back_the_tree_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("copy");

    QTest::newRow("move into levels with new names, counters and removed folders")
        << QStringList { QStringLiteral("年份"), QStringLiteral("月份") }
        << QStringList { QStringLiteral("原名"), QStringLiteral("年份") } << false;
    QTest::newRow("rename in place") << QStringList {}
                                     << QStringList { QStringLiteral("年份"), QStringLiteral("原名") }
                                     << false;
    QTest::newRow("flatten") << QStringList {} << QStringList {} << false;
    QTest::newRow("copy into a new folder")
        << QStringList { QStringLiteral("年份") } << QStringList {} << true;
}

void TestArrangeUndo::undo_gives_back_the_tree()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, tags);
    QFETCH(bool, copy);
    make_photo_tree();
    const Tree before = snapshot(m_root->path());

    const QString journal = arrange(levels, tags, copy);
    QVERIFY(!journal.isEmpty());
    const Tree arranged = snapshot(m_root->path());
    QVERIFY2(arranged != before, "the run changed nothing");

    // A dry run says what would happen and changes nothing.
    const Counts planned = undo(journal, true);
    QCOMPARE(snapshot(m_root->path()), arranged);
    QVERIFY(planned.returned > 0);

    const Counts first = undo(journal);
    const Tree after = snapshot(m_root->path());
    QVERIFY2(after == before,
        qPrintable(describe(before, after) + QLatin1Char('\n') + first.lines.join(QLatin1Char('\n'))));
    QCOMPARE(first.returned, planned.returned);
    QCOMPARE(first.left, 0);
    QCOMPARE(first.failed, 0);

    // A second undo finds the journal marked and does nothing.
    const Counts second = undo(journal);
    QVERIFY(second.already);
    QCOMPARE(second.returned, 0);
    QCOMPARE(snapshot(m_root->path()), before);
}

// After the run the user edits one arranged file, deletes another and puts a new file where a
// third came from: those three stay as they are, each named in a line; the rest go back.
void TestArrangeUndo::changed_and_blocked_files_stay()
{
    make_photo_tree();
    const QString journal = arrange({ QStringLiteral("年份") }, { QStringLiteral("原名") }, false);
    QString why;
    const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(journal, &why);
    QVERIFY2(run, qPrintable(why));
    QList<ArrangeJournal::Transfer> moved;
    for (const ArrangeJournal::Transfer &transfer : run->transfers) {
        if (transfer.target && transfer.source.endsWith(QStringLiteral(".jpg")))
            moved << transfer;
    }
    QVERIFY(moved.size() >= 3);

    QFile edited(*moved[0].target);
    QVERIFY(edited.open(QIODevice::Append));
    edited.write("edited");
    edited.close();
    QVERIFY(QFile::remove(*moved[1].target));
    QFile blocker(moved[2].source);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("a new file at the old place");
    blocker.close();

    const Counts counts = undo(journal);
    const QString log = counts.lines.join(QLatin1Char('\n'));
    QCOMPARE(counts.left, 3);
    QCOMPARE(counts.failed, 0);
    QCOMPARE(counts.returned, run->transfer_count() - 3);
    QVERIFY2(
        log.contains(*moved[0].target) && log.contains(*moved[1].target) && log.contains(moved[2].source),
        qPrintable(log));
    QVERIFY(QFileInfo::exists(*moved[0].target)); // edited: stays where the run put it
    QVERIFY(!QFileInfo::exists(moved[0].source));
    QVERIFY(QFileInfo::exists(*moved[2].target)); // blocked: stays, and the new file too
    QFile kept(moved[2].source);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("a new file at the old place"));
    for (int i = 3; i < moved.size(); ++i) {
        QVERIFY(QFileInfo::exists(moved[i].source));
        QVERIFY(!QFileInfo::exists(*moved[i].target));
    }
}

void TestArrangeUndo::damaged_journal_changes_nothing_data()
{
    QTest::addColumn<QByteArray>("damage"); // how the journal is spoiled
    QTest::newRow("a line in the middle garbled") << QByteArray("middle");
    QTest::newRow("not a journal at all") << QByteArray("foreign");
    QTest::newRow("empty file") << QByteArray("empty");
    QTest::newRow("a completion for a transfer never begun") << QByteArray("orphan");
    QTest::newRow("a source outside the run's folders") << QByteArray("outside");
    QTest::newRow("a source reaching out with ..") << QByteArray("dots");
}

void TestArrangeUndo::damaged_journal_changes_nothing()
{
    QFETCH(QByteArray, damage);
    make_photo_tree();
    const QString journal = arrange({ QStringLiteral("年份") }, {}, false);
    QFile file(journal);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    if (damage == "middle")
        lines[lines.size() / 2] = "{\"kind\":\"intent\",\"id\":";
    else if (damage == "foreign")
        lines = { "{\"name\":\"something else\"}" };
    else if (damage == "empty")
        lines.clear();
    else if (damage == "orphan")
        lines.insert(2, "{\"kind\":\"done\",\"id\":999,\"target\":\"/x\"}");
    else {
        // The first transfer's source moved to a place the run never touched.
        const QByteArray photos = QFile::encodeName(at(QStringLiteral("photos")));
        const QByteArray elsewhere = damage == "outside" ? QFile::encodeName(at(QStringLiteral("elsewhere")))
                                                         : photos + "/../elsewhere";
        for (QByteArray &line : lines) {
            if (line.contains("\"intent\"")) {
                const int at_source = line.indexOf("\"source\":\"") + 10;
                line.replace(at_source, photos.size(), elsewhere);
                break;
            }
        }
    }
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    file.close();

    QVERIFY(QDir().mkpath(at(QStringLiteral("elsewhere"))));
    const Tree arranged = snapshot(m_root->path());
    const Counts counts = undo(journal);
    QVERIFY(!counts.refusal.isEmpty());
    QVERIFY2(counts.refusal.contains(QStringLiteral("整理记录")), qPrintable(counts.refusal));
    QCOMPARE(snapshot(m_root->path()), arranged);
}

// A process killed while writing a record leaves that line cut short. It is read as the end of
// the journal, also when recovery and undo appended their marks after it; anywhere else a
// cut line means the journal was damaged.
void TestArrangeUndo::journal_cut_short_is_read_to_the_cut_data()
{
    QTest::addColumn<QByteArray>("tail"); // what follows a whole head, intent and completion
    QTest::addColumn<int>("damaged_line"); // 0: the journal is read
    QTest::addColumn<bool>("recovered");
    QTest::addColumn<bool>("undone");
    const QByteArray cut = "{\"kind\":\"intent\",\"id\":2,\"op\":\"move\",\"sou";
    const QByteArray recovered = "{\"kind\":\"recovered\"}";
    const QByteArray undone = "{\"kind\":\"undone\"}";
    QTest::newRow("nothing cut") << QByteArray() << 0 << false << false;
    QTest::newRow("cut at the very end") << cut << 0 << false << false;
    QTest::newRow("cut, then its line's end") << cut + "\n" << 0 << false << false;
    QTest::newRow("cut, then recovery's and undo's marks") << cut + "\n" + recovered + "\n\n" + undone + "\n"
                                                           << 0 << true << true;
    QTest::newRow("cut, then a record")
        << cut + "\n" + recovered + "\n{\"kind\":\"done\",\"id\":1,\"target\":\"/p/b.jpg\"}\n"
        << 4 << false << false;
    QTest::newRow("a mark, then cut at the end") << recovered + "\n" + cut << 0 << true << false;
}

void TestArrangeUndo::journal_cut_short_is_read_to_the_cut()
{
    QFETCH(QByteArray, tail);
    QFETCH(int, damaged_line);
    QFETCH(bool, recovered);
    QFETCH(bool, undone);
    const QString path = m_root->filePath(QStringLiteral("cut.jsonl"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"kind\":\"run\",\"started\":\"2024-05-01T10:00:00.000\",\"operation\":\"move\","
               "\"folders\":[\"/p\"]}\n"
               "{\"kind\":\"intent\",\"id\":1,\"op\":\"move\",\"source\":\"/p/a.jpg\","
               "\"planned\":\"/p/2024/a.jpg\",\"size\":3,\"mtime_ns\":\"7\"}\n"
               "{\"kind\":\"done\",\"id\":1,\"target\":\"/p/2024/a.jpg\"}\n");
    file.write(tail);
    file.close();

    QString why;
    const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(path, &why);
    if (damaged_line > 0) {
        QVERIFY(!run);
        QCOMPARE(why, QStringLiteral("整理记录已损坏 (第 %1 行): %2").arg(damaged_line).arg(path));
        return;
    }
    QVERIFY2(run, qPrintable(why));
    QCOMPARE(run->transfers.size(), 1);
    QCOMPARE(run->transfers.first().source, QStringLiteral("/p/a.jpg"));
    QCOMPARE(run->transfers.first().target, std::optional<QString>(QStringLiteral("/p/2024/a.jpg")));
    QCOMPARE(run->recovered, recovered);
    QCOMPARE(run->undone, undone);
}

// A child process moves one file with the journal's records around it, as a run does, and is
// killed at one step of the transfer. Recovery then finishes or cleans what it left, and undo
// gives back the tree before the run.
void TestArrangeUndo::killed_transfer_is_recovered_then_undone_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("across file systems: copy in place, source not yet removed") << QStringLiteral("copied");
    QTest::newRow("no-replace rename refused: name reserved, rename not done") << QStringLiteral("reserved");
    QTest::newRow("across file systems: temporary copy written, not yet renamed")
        << QStringLiteral("temporary");
    QTest::newRow("after the transfer, before its completion record") << QStringLiteral("moved");
}

namespace {
QString kill_step;
int renames_seen = 0;

// The calls of a child that dies at `kill_step`.
FileTransfer::SystemCalls dying_calls()
{
    FileTransfer::SystemCalls calls = FileTransfer::testing::real_system_calls();
    if (kill_step == QLatin1String("copied")) {
        calls.renameat2 = [](int, const char *from, int, const char *to, unsigned) -> int {
            // The source's rename is refused as across devices; the temporary's goes through.
            if (QByteArray(from).contains(".moxafen-"))
                return ::rename(from, to);
            errno = EXDEV;
            return -1;
        };
        calls.copied = [](const char *) { ::_exit(0); };
    } else if (kill_step == QLatin1String("temporary")) {
        calls.renameat2 = [](int, const char *, int, const char *, unsigned) -> int {
            if (renames_seen++ > 0)
                ::_exit(0);
            errno = EXDEV;
            return -1;
        };
    } else if (kill_step == QLatin1String("reserved")) {
        calls.renameat2 = [](int, const char *, int, const char *, unsigned) -> int {
            errno = EINVAL;
            return -1;
        };
        calls.rename = [](const char *, const char *) -> int { ::_exit(0); };
    }
    return calls;
}
} // namespace

void TestArrangeUndo::killed_transfer_is_recovered_then_undone()
{
    QFETCH(QString, step);
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/2008"))));
    QVERIFY(QFile::copy(
        QDir(media_dir).filePath(QStringLiteral("Canon_40D.jpg")), at(QStringLiteral("photos/a.jpg"))));
    const Tree before = snapshot(m_root->path());
    const QString source = at(QStringLiteral("photos/a.jpg"));
    const QString planned = at(QStringLiteral("photos/2008/a.jpg"));

    kill_step = step;
    renames_seen = 0;
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        QString why;
        auto journal = ArrangeJournal::Writer::begin(
            journal_folder(), false, { at(QStringLiteral("photos")) }, QString(), {}, &why);
        if (!journal)
            ::_exit(3);
        journal->intent(false, source, planned, planned);
        {
            const FileTransfer::testing::SystemCallsOverride dying(dying_calls());
            const FileTransfer::Outcome outcome
                = FileTransfer::move(source, FileTransfer::counter_candidates(planned));
            if (step != QLatin1String("moved"))
                ::_exit(4); // the step should have ended the process
            if (!outcome.ok())
                ::_exit(5);
        }
        ::_exit(0); // killed before the completion record and the end of the run
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    const QStringList journals = ArrangeJournal::list(journal_folder());
    QCOMPARE(journals.size(), 1);
    QVERIFY(ArrangeRecovery::is_interrupted(journals.first()));

    QStringList lines;
    const int recovered = ArrangeRecovery::recover_interrupted(
        journals, lock_folder(), [&lines](const QString &level, const QString &message) {
            lines << level + QLatin1Char(' ') + message;
        });
    QCOMPARE(recovered, 1);
    QVERIFY(!ArrangeRecovery::is_interrupted(journals.first()));
    // Finished by recovery, it is still a run that was killed.
    QString why;
    const std::optional<ArrangeJournal::Run> killed = ArrangeJournal::read(journals.first(), &why);
    QVERIFY2(killed, qPrintable(why));
    QCOMPARE(ArrangeJournal::state_text(*killed), QStringLiteral("被中断"));
    // The photo is in one place, under a real name, and no leftover remains.
    const Tree recovered_tree = snapshot(m_root->path());
    int copies = 0;
    for (auto it = recovered_tree.cbegin(); it != recovered_tree.cend(); ++it) {
        QVERIFY2(!it.key().contains(".moxafen-"), it.key().constData());
        if (it->kind == 'f') {
            QCOMPARE(it->data, before.value("photos/a.jpg").data);
            ++copies;
        }
    }
    QVERIFY2(copies == 1,
        qPrintable(describe(before, recovered_tree) + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));

    const Counts counts = undo(journals.first());
    QCOMPARE(counts.failed, 0);
    const Tree after = snapshot(m_root->path());
    QVERIFY2(after == before,
        qPrintable(describe(before, after) + QLatin1Char('\n') + counts.lines.join(QLatin1Char('\n'))));
}

// The worker itself, run in a child process that dies at its n-th rename: before the rename
// (the journal holds the intent only) or just after it (the completion record never written).
void TestArrangeUndo::killed_run_is_undone_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<int>("dies_at");
    QTest::addColumn<bool>("after_rename");
    const QStringList levels { QStringLiteral("年份"), QStringLiteral("月份") };
    QTest::newRow("levels, killed before the third rename") << levels << 3 << false;
    QTest::newRow("levels, killed after the third rename") << levels << 3 << true;
    QTest::newRow("flatten, killed after the second rename") << QStringList {} << 2 << true;
    QTest::newRow("levels, killed before the first rename") << levels << 1 << false;
}

namespace {
int renames_left = 0;
bool die_after_rename = false;

class RunHere : public SmartArrangeThread {
public:
    using SmartArrangeThread::SmartArrangeThread;
    void run_here() { run(); }
};

// A forked child of this threaded program must not start threads (a lock another thread held
// at the fork stays held in the child forever): the undo runs on the child's only thread.
class UndoHere : public UndoArrangeThread {
public:
    using UndoArrangeThread::UndoArrangeThread;
    void run_here() { run(); }
};
} // namespace

void TestArrangeUndo::killed_run_is_undone()
{
    QFETCH(QStringList, levels);
    QFETCH(int, dies_at);
    QFETCH(bool, after_rename);
    make_photo_tree();
    const Tree before = snapshot(m_root->path());

    renames_left = dies_at;
    die_after_rename = after_rename;
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        FileTransfer::SystemCalls calls = FileTransfer::testing::real_system_calls();
        calls.renameat2
            = [](int old_dir, const char *from, int new_dir, const char *to, unsigned flags) -> int {
            // Only renames that move a file count; one refused for a taken name does not.
            if (renames_left == 1 && !die_after_rename && ::access(to, F_OK) != 0)
                ::_exit(0);
            const int result
                = FileTransfer::testing::real_system_calls().renameat2(old_dir, from, new_dir, to, flags);
            if (result == 0 && --renames_left == 0)
                ::_exit(0);
            return result;
        };
        const FileTransfer::testing::SystemCallsOverride dying(calls);
        std::optional<QList<Level>> level_list;
        for (const QString &name : std::as_const(levels)) {
            if (!level_list)
                level_list.emplace();
            level_list->append(*Vocabulary::parse_level(name));
        }
        // On this thread: the child has no other.
        RunHere worker(nullptr, { { at(QStringLiteral("photos")), true } }, level_list);
        worker.set_environment({ &m_store->store(), QString(), QString() });
        worker.run_here();
        ::_exit(7); // it should have died on the way
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    const Tree killed = snapshot(m_root->path());
    QVERIFY2(killed != before || !after_rename, "the killed run moved nothing");

    const QStringList journals = ArrangeJournal::list(journal_folder());
    QCOMPARE(journals.size(), 1);
    QVERIFY(ArrangeRecovery::is_interrupted(journals.first()));
    const Counts counts = undo(journals.first());
    QCOMPARE(counts.failed, 0);
    QCOMPARE(counts.left, 0);
    QCOMPARE(counts.returned, dies_at - (after_rename ? 0 : 1));
    const Tree after = snapshot(m_root->path());
    QVERIFY2(after == before,
        qPrintable(describe(before, after) + QLatin1Char('\n') + counts.lines.join(QLatin1Char('\n'))));
}

namespace {
SmartArrangeThread *stop_after_second_move = nullptr;
int moves_made = 0;

QStringList empty_folders(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString folder = it.next();
        if (QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            found << folder;
    }
    found.sort();
    return found;
}
} // namespace

// A run stopped between two moves has already made the folders and written the intents of the
// moves after them: those moves say they did not happen, the folders made for them go again,
// and the undo gives back the tree as it was.
void TestArrangeUndo::stopped_run_leaves_nothing_half_begun()
{
    make_photo_tree();
    const Tree before = snapshot(m_root->path());
    const QStringList empty_before = empty_folders(m_root->path());

    FileTransfer::SystemCalls calls = FileTransfer::testing::real_system_calls();
    calls.renameat2 = [](int old_dir, const char *from, int new_dir, const char *to, unsigned flags) -> int {
        const int result
            = FileTransfer::testing::real_system_calls().renameat2(old_dir, from, new_dir, to, flags);
        if (result == 0 && ++moves_made == 2)
            stop_after_second_move->stop();
        return result;
    };
    moves_made = 0;
    RunHere worker(nullptr, { { at(QStringLiteral("photos")), true } },
        QList<Level> { Level::Year, Level::Month, Level::Device });
    worker.set_environment({ &m_store->store(), QString(), QString() });
    stop_after_second_move = &worker;
    {
        const FileTransfer::testing::SystemCallsOverride stopping(calls);
        worker.run_here();
    }
    stop_after_second_move = nullptr;
    QCOMPARE(moves_made, 2);
    QVERIFY(worker.was_stopped());
    QCOMPARE(worker.success_count(), 2);
    QCOMPARE(empty_folders(m_root->path()), empty_before);

    QString why;
    const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(worker.journal_path(), &why);
    QVERIFY2(run, qPrintable(why));
    QVERIFY(run->transfers.size() > 2);
    int done = 0;
    for (const ArrangeJournal::Transfer &transfer : run->transfers) {
        QVERIFY2(transfer.target || transfer.failed, qPrintable(transfer.source));
        done += transfer.target ? 1 : 0;
    }
    QCOMPARE(done, 2);

    const Counts counts = undo(worker.journal_path());
    QCOMPARE(counts.failed, 0);
    QCOMPARE(counts.returned, 2);
    const Tree after = snapshot(m_root->path());
    QVERIFY2(after == before, qPrintable(describe(before, after)));
}

// A run killed after copying a photo across file systems and before removing its source left
// the photo twice. The next run finishes that move first, so it does not arrange the photo a
// second time under a counter name.
void TestArrangeUndo::next_run_finishes_a_killed_move_first()
{
    make_photo_tree();
    const Tree before = snapshot(m_root->path());
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        FileTransfer::SystemCalls calls = FileTransfer::testing::real_system_calls();
        calls.renameat2 = [](int, const char *from, int, const char *to, unsigned) -> int {
            if (QByteArray(from).contains(".moxafen-"))
                return ::rename(from, to);
            errno = EXDEV; // every move is a copy and a removal
            return -1;
        };
        calls.copied = [](const char *) { ::_exit(0); };
        const FileTransfer::testing::SystemCallsOverride dying(calls);
        RunHere worker(nullptr, { { at(QStringLiteral("photos")), true } }, QList<Level> { Level::Year });
        worker.set_environment({ &m_store->store(), QString(), QString() });
        worker.run_here();
        ::_exit(7);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QStringList journals = ArrangeJournal::list(journal_folder());
    QCOMPARE(journals.size(), 1);
    QString why;
    const std::optional<ArrangeJournal::Run> killed = ArrangeJournal::read(journals.first(), &why);
    QVERIFY2(killed && killed->transfers.size() == 1, qPrintable(why));
    const QByteArray photo = before
                                 .value(QFile::encodeName(
                                     QDir(m_root->path()).relativeFilePath(killed->transfers.first().source)))
                                 .data;
    QVERIFY(!photo.isEmpty());
    const auto count_of = [&photo](const Tree &tree) {
        int count = 0;
        for (const Node &node : tree)
            count += node.kind == 'f' && node.data == photo ? 1 : 0;
        return count;
    };
    QCOMPARE(count_of(snapshot(m_root->path())), count_of(before) + 1); // the photo twice

    const QString journal = arrange({ QStringLiteral("年份") }, {}, false);
    QVERIFY(!journal.isEmpty());
    QCOMPARE(count_of(snapshot(m_root->path())), count_of(before));
    journals = ArrangeJournal::list(journal_folder());
    QCOMPARE(journals.size(), 2);
    QVERIFY(!ArrangeRecovery::is_interrupted(journals.first()));
}

// An undo killed half way leaves some files back and some not; the next undo puts back the
// rest and says nothing of those already back.
void TestArrangeUndo::killed_undo_is_finished_by_the_next()
{
    make_photo_tree();
    const Tree before = snapshot(m_root->path());
    const QString journal
        = arrange({ QStringLiteral("年份"), QStringLiteral("月份") }, { QStringLiteral("原名") }, false);
    QVERIFY(!journal.isEmpty());
    renames_left = 3;
    die_after_rename = true;
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        FileTransfer::SystemCalls calls = FileTransfer::testing::real_system_calls();
        calls.renameat2
            = [](int old_dir, const char *from, int new_dir, const char *to, unsigned flags) -> int {
            const int result
                = FileTransfer::testing::real_system_calls().renameat2(old_dir, from, new_dir, to, flags);
            if (result == 0 && --renames_left == 0)
                ::_exit(0);
            return result;
        };
        const FileTransfer::testing::SystemCallsOverride dying(calls);
        UndoHere worker(journal, lock_folder());
        worker.run_here();
        ::_exit(7);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(snapshot(m_root->path()) != before);

    const Counts counts = undo(journal);
    QCOMPARE(counts.left, 0);
    QCOMPARE(counts.failed, 0);
    QVERIFY(!counts.already);
    QString why;
    QCOMPARE(counts.returned, ArrangeJournal::read(journal, &why)->transfer_count() - 3);
    const Tree after = snapshot(m_root->path());
    QVERIFY2(after == before, qPrintable(describe(before, after)));
}

// A journal without its end is also what a run still going in another process looks like:
// while that run holds its folders, recovery leaves its journal and its files alone.
void TestArrangeUndo::journal_of_a_live_run_is_left_alone()
{
    make_photo_tree();
    QString why;
    auto journal = ArrangeJournal::Writer::begin(
        journal_folder(), false, { at(QStringLiteral("photos")) }, QString(), {}, &why);
    QVERIFY2(journal, qPrintable(why));
    // Its copy in place and its source not yet removed, as in the middle of a move.
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/2008"))));
    journal->intent(false, at(QStringLiteral("photos/GPS.jpg")), at(QStringLiteral("photos/2008/GPS.jpg")),
        at(QStringLiteral("photos/2008/GPS.jpg")));
    journal->sync();
    QVERIFY(QFile::copy(at(QStringLiteral("photos/GPS.jpg")), at(QStringLiteral("photos/2008/GPS.jpg"))));
    FolderLock live;
    QString problem;
    QCOMPARE(live.acquire(lock_folder(), { Paths::canonical(at(QStringLiteral("photos"))) }, &problem),
        FolderLock::Outcome::Taken);

    const Tree before = snapshot(m_root->path());
    QCOMPARE(recover(), 0);
    QCOMPARE(snapshot(m_root->path()), before);
    QVERIFY(ArrangeRecovery::is_interrupted(journal->path()));

    live.release();
    QCOMPARE(recover(), 1);
}

// Journals named in local time (written before) and in universal time ("Z") sort as their runs
// began: the zone is UTC+8 here, so 15:00 local is 07:00 universal. The last run is the one
// undone, whatever the zone when each began.
void TestArrangeUndo::journals_sort_by_when_runs_began()
{
    QVERIFY(QDir().mkpath(journal_folder()));
    const QStringList names { "20261216-080000-000Z.jsonl", "20261216-150000-000.jsonl",
        "renamed by hand.jsonl", "20261216-170000-000.jsonl", "20261216-080000-000Z-1.jsonl",
        "20261216-070000-500Z.jsonl" };
    for (const QString &name : names) {
        QFile journal(QDir(journal_folder()).filePath(name));
        QVERIFY(journal.open(QIODevice::WriteOnly));
    }
    QStringList listed;
    for (const QString &path : ArrangeJournal::list(journal_folder()))
        listed << QFileInfo(path).fileName();
    QCOMPARE(listed,
        (QStringList { "renamed by hand.jsonl", "20261216-150000-000.jsonl", "20261216-070000-500Z.jsonl",
            "20261216-080000-000Z.jsonl", "20261216-080000-000Z-1.jsonl", "20261216-170000-000.jsonl" }));

    // A run now is named in universal time and comes last.
    make_photo_tree();
    const QString journal = arrange({ QStringLiteral("年份") }, {}, false);
    QVERIFY(QFileInfo(journal).completeBaseName().endsWith(QLatin1Char('Z')));
    QCOMPARE(ArrangeJournal::list(journal_folder()).last(), journal);
}

void TestArrangeUndo::old_journals_are_pruned()
{
    QVERIFY(QDir().mkpath(journal_folder()));
    // Older runs' journals, named by their start times.
    for (int i = 0; i < ArrangeJournal::kKeptRuns + 5; ++i) {
        QFile old(QDir(journal_folder())
                      .filePath(QStringLiteral("20200101-0000%1-000.jsonl").arg(i, 2, 10, QLatin1Char('0'))));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{\"kind\":\"run\",\"started\":\"2020-01-01T00:00:00.000\",\"operation\":\"move\"}\n{"
                  "\"kind\":\"end\"}\n");
    }
    make_photo_tree();
    const QString journal = arrange({ QStringLiteral("年份") }, {}, false);
    const QStringList left = ArrangeJournal::list(journal_folder());
    QCOMPARE(left.size(), ArrangeJournal::kKeptRuns);
    QCOMPARE(left.last(), journal);
    QVERIFY(!left.contains(QDir(journal_folder()).filePath(QStringLiteral("20200101-000005-000.jsonl"))));
    QVERIFY(left.contains(QDir(journal_folder()).filePath(QStringLiteral("20200101-000006-000.jsonl"))));
}

// A run killed between its intent and its completion: recovery finishes the move only onto the
// name that was free when the intent was written, and only inside the run's folders. Anything
// else that looks like the run's copy was there before, and stays.
void TestArrangeUndo::recovery_acts_only_on_proof_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("finished"); // the source goes: the copy at the free name was the run's
    QTest::newRow("the run's copy at the free name") << QStringLiteral("copied") << true;
    QTest::newRow("an identical photo was at the planned name before") << QStringLiteral("twin") << false;
    QTest::newRow("an older journal, without the free name") << QStringLiteral("no free name") << false;
    QTest::newRow("a user's old empty file at a counter name") << QStringLiteral("old empty") << false;
    QTest::newRow("the source in a folder sharing the run's prefix")
        << QStringLiteral("sibling source") << false;
    QTest::newRow("the free name in a folder sharing the run's prefix")
        << QStringLiteral("sibling free") << false;
}

void TestArrangeUndo::recovery_acts_only_on_proof()
{
    QFETCH(QString, setup);
    QFETCH(bool, finished);
    const QString photos = at(QStringLiteral("photos"));
    const QString sibling = at(QStringLiteral("photos2"));
    QVERIFY(QDir().mkpath(photos + QStringLiteral("/2021/图像")));
    QVERIFY(QDir().mkpath(sibling + QStringLiteral("/2021")));
    const QDateTime taken = QDateTime::fromMSecsSinceEpoch(1600000000123);
    const auto put = [&](const QString &path, bool empty) {
        QVERIFY(empty ? QFile(path).open(QIODevice::WriteOnly)
                      : QFile::copy(QDir(media_dir).filePath(QStringLiteral("Canon_40D.jpg")), path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(taken, QFileDevice::FileModificationTime));
    };
    QString source = photos + QStringLiteral("/a.jpg");
    QString planned = photos + QStringLiteral("/2021/图像/a.jpg");
    QString free_name = planned;
    if (setup == QLatin1String("sibling source"))
        source = sibling + QStringLiteral("/a.jpg");
    put(source, false);
    if (setup == QLatin1String("twin") || setup == QLatin1String("no free name")) {
        put(planned, false);
        free_name
            = setup == QLatin1String("twin") ? photos + QStringLiteral("/2021/图像/a_1.jpg") : QString();
    } else if (setup == QLatin1String("old empty")) {
        put(planned, false);
        QVERIFY(
            QFile::copy(QDir(media_dir).filePath(QStringLiteral("GPS.jpg")), planned + QStringLiteral(".x")));
        QVERIFY(QFile::remove(planned));
        QVERIFY(QFile::rename(planned + QStringLiteral(".x"), planned)); // another photo there
        put(photos + QStringLiteral("/2021/图像/a_1.jpg"), true);
        free_name = photos + QStringLiteral("/2021/图像/a_2.jpg");
    } else if (setup == QLatin1String("sibling free")) {
        free_name = sibling + QStringLiteral("/2021/a.jpg");
    }

    QString why;
    {
        auto journal
            = ArrangeJournal::Writer::begin(journal_folder(), false, { photos }, QString(), {}, &why);
        QVERIFY2(journal, qPrintable(why));
        journal->intent(false, source, planned, free_name);
        journal->sync();
        // Killed here: no completion, no end.
    }
    if (setup == QLatin1String("copied") || setup == QLatin1String("sibling source")
        || setup == QLatin1String("sibling free"))
        put(free_name, false); // the copy across file systems, complete
    const Tree before = snapshot(m_root->path());

    QCOMPARE(recover(), 1);
    const Tree after = snapshot(m_root->path());
    if (finished) {
        QVERIFY(!QFileInfo::exists(source));
        QVERIFY(QFileInfo::exists(free_name));
    } else {
        QVERIFY2(after == before, qPrintable(describe(before, after)));
    }
    // Undo, with the same proof, takes back only what the run made.
    const Counts counts = undo(ArrangeJournal::list(journal_folder()).constLast());
    const Tree undone = snapshot(m_root->path());
    if (finished) {
        QVERIFY(QFileInfo::exists(source));
        QVERIFY(!QFileInfo::exists(free_name));
    } else {
        QVERIFY2(undone == before,
            qPrintable(describe(before, undone) + QLatin1Char('\n') + counts.lines.join(QLatin1Char('\n'))));
    }
}

// Files that failed in the run are recorded as failed; undo leaves them where they are and
// puts every other file back.
void TestArrangeUndo::failed_transfers_are_undone_around()
{
    make_photo_tree();
    // A link where the run needs the folder "2008": the 2008 photos fail, the others move.
    // Links stay where they are; a file there would itself be moved, first or last as the
    // file system lists it.
    QVERIFY(QFile::link(QStringLiteral("nowhere"), at(QStringLiteral("photos/2008"))));
    const Tree before = snapshot(m_root->path());
    const QString journal = arrange({ QStringLiteral("年份") }, {}, false);
    QString why;
    const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(journal, &why);
    QVERIFY2(run, qPrintable(why));
    QVERIFY(run->counts && run->counts->failed > 0);
    QCOMPARE(ArrangeJournal::state_text(*run), QStringLiteral("有失败 (%1)").arg(run->counts->failed));
    QVERIFY(run->transfer_count() > 0);
    QVERIFY(snapshot(m_root->path()) != before);

    const Counts counts = undo(journal);
    QCOMPARE(counts.failed, 0);
    QCOMPARE(counts.left, 0);
    QCOMPARE(counts.returned, run->transfer_count());
    const Tree after = snapshot(m_root->path());
    QVERIFY2(after == before, qPrintable(describe(before, after)));
}

QTEST_GUILESS_MAIN(TestArrangeUndo)
#include "tst_arrange_undo.moc"
