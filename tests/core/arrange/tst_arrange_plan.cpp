// The two halves of an arrange run on their own: the planner's plan against the worker's dry
// run over the same tree, and the typed outcome the executor gives each kind of transfer.

#include "ArrangeTestSupport.h"
#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeNaming.h"
#include "core/arrange/ArrangePlanner.h"
#include "core/arrange/LocationNaming.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/arrange/TransferExecutor.h"
#include "core/media/FileTypes.h"
#include "core/media/MediaMetadataReader.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

bool write_file(const QString &path, const QByteArray &bytes, const QDateTime &modified = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    return true;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "old -> new" per entry, both relative to `root`.
QStringList lines_of(const ArrangePlan &plan, const QString &root)
{
    const QDir base(root);
    QStringList lines;
    for (const PlanEntry &entry : plan)
        lines << base.relativeFilePath(plan.old_path(entry)) + QStringLiteral(" -> ")
                + base.relativeFilePath(plan.new_path(entry));
    return lines;
}

} // namespace

class TestArrangePlan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void folders_made_before_a_failure_are_recorded();
    void init();
    void cleanup();

    void planner_matches_dry_run_data();
    void planner_matches_dry_run();
    void reading_ahead_plans_as_reading_inline_data();
    void reading_ahead_plans_as_reading_inline();
    void executor_outcomes_data();
    void executor_outcomes();
    void journal_names_the_name_each_file_took();

private:
    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TemporaryStore> m_store;
    QString m_root;
};

void TestArrangePlan::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_root = QFileInfo(m_dir->path()).canonicalFilePath();
    m_store = std::make_unique<TemporaryStore>();
}

void TestArrangePlan::cleanup()
{
    m_store.reset();
    m_dir.reset();
}

void TestArrangePlan::folders_made_before_a_failure_are_recorded()
{
    // The target's last level cannot be made (a name longer than any file system takes), so
    // making the path fails after its first two levels: those two are this run's, and known as
    // made, so the sweep and the undo take them away and the user's folders count alone.
    const QString folder = at(QStringLiteral("2008/05/")) + QString(300, QLatin1Char('x'));
    TransferExecutor executor(false, nullptr, {});
    executor.prepare_folder(folder);
    QVERIFY(QFileInfo(at(QStringLiteral("2008/05"))).isDir());
    QVERIFY(executor.made_folders().contains(at(QStringLiteral("2008"))));
    QVERIFY(executor.made_folders().contains(at(QStringLiteral("2008/05"))));
    QVERIFY(!executor.made_folders().contains(folder));
}

// --- The planner ------------------------------------------------------------------------------

void TestArrangePlan::planner_matches_dry_run_data()
{
    QTest::addColumn<bool>("levels"); // the level 年份 (else flatten)
    QTest::addColumn<bool>("include_sub");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("flatten, move") << false << true << false
                                   << QStringList { QStringLiteral("photos/sub/b.txt -> photos/b.txt"),
                                          QStringLiteral("photos/sub/deep/c.txt -> photos/c.txt"),
                                          QStringLiteral("photos/sub/deep/a.txt -> photos/a.txt") };
    // Flatten takes the subfolders even of a folder registered without them.
    QTest::newRow("flatten, copy, without subfolders")
        << false << false << true
        << QStringList { QStringLiteral("photos/a.txt -> dest/a.txt"),
               QStringLiteral("photos/sub/b.txt -> dest/b.txt"),
               QStringLiteral("photos/sub/deep/c.txt -> dest/c.txt"),
               QStringLiteral("photos/sub/deep/a.txt -> dest/a.txt") };
    QTest::newRow("levels, move") << true << true << false
                                  << QStringList { QStringLiteral("photos/a.txt -> photos/2021/文档/a.txt"),
                                         QStringLiteral("photos/sub/b.txt -> photos/2022/文档/b.txt"),
                                         QStringLiteral("photos/sub/deep/c.txt -> photos/2022/文档/c.txt"),
                                         QStringLiteral("photos/sub/deep/a.txt -> photos/2021/文档/a.txt") };
    QTest::newRow("levels, copy, without subfolders")
        << true << false << true << QStringList { QStringLiteral("photos/a.txt -> dest/2021/文档/a.txt") };
}

void TestArrangePlan::planner_matches_dry_run()
{
    QFETCH(bool, levels);
    QFETCH(bool, include_sub);
    QFETCH(bool, copy);
    QFETCH(QStringList, expected);

    const QDateTime early(QDate(2021, 3, 4), QTime(5, 6, 7));
    const QDateTime late(QDate(2022, 8, 9), QTime(10, 11, 12));
    QVERIFY(write_file(at(QStringLiteral("photos/a.txt")), "a", early));
    QVERIFY(write_file(at(QStringLiteral("photos/sub/b.txt")), "b", late));
    QVERIFY(write_file(at(QStringLiteral("photos/sub/deep/c.txt")), "c", late));
    // Planned to the name of photos/a.txt: the plan names it plainly, the executor counts.
    QVERIFY(write_file(at(QStringLiteral("photos/sub/deep/a.txt")), "a2", early));
    const QList<FolderEntry> folders { { at(QStringLiteral("photos")), include_sub } };
    const std::optional<QString> destination
        = copy ? std::optional<QString>(at(QStringLiteral("dest"))) : std::nullopt;
    const std::optional<QList<Level>> level_list
        = levels ? std::optional<QList<Level>>(QList<Level> { Level::Year }) : std::nullopt;

    // The worker's dry run.
    SmartArrangeThread worker(
        nullptr, folders, level_list, std::nullopt, destination, QStringLiteral("-"), TimeSource::Modified);
    worker.set_plan_only(true);
    worker.start();
    QVERIFY(worker.wait(QDeadlineTimer(60000)));
    QCOMPARE(worker.summary().failed, 0);

    // The planner on its own, over the same tree.
    int failed = 0;
    ArrangePlanner planner(folders, !levels, false,
        { [](const QString &, const QString &) {}, [] { return false; }, [](int) {},
            [&failed] { ++failed; } });
    // Flatten mode takes every subfolder's files, and counts them.
    QCOMPARE(planner.walk(), include_sub || !levels ? 4 : 1);
    ArrangePlan plan;
    const QString root = destination.value_or(folders.first().path);
    if (levels) {
        LocationNaming location;
        MediaMetadataReader reader(TimeSource::Modified);
        NamingChoices choices;
        choices.classification_structure = *level_list;
        choices.destination_root = destination.value_or(QString());
        ArrangeNaming naming(choices, location, [](const QString &path) { return get_file_type(path); });
        planner.plan_folder(0, root, naming, reader, plan);
    } else {
        planner.plan_flatten(0, root, plan);
    }
    QCOMPARE(failed, 0);

    const QStringList planned = lines_of(plan, m_root);
    QCOMPARE(planned, lines_of(worker.plan(), m_root));
    // The order is the file system's listing order; what is planned is fixed.
    QCOMPARE(
        QSet<QString>(planned.cbegin(), planned.cend()), QSet<QString>(expected.cbegin(), expected.cend()));
}

// A folder read ahead on other threads gives the plan, the log lines (the readers' own among
// them, each before its file's) and the failures that reading each file as it is planned gives.
void TestArrangePlan::reading_ahead_plans_as_reading_inline_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("stopped"); // stopped half way through the folder
    QTest::newRow("a few files, read as planned") << 6 << false;
    QTest::newRow("a folder of files") << 90 << false;
    QTest::newRow("a folder of files, stopped half way") << 90 << true;
}

void TestArrangePlan::reading_ahead_plans_as_reading_inline()
{
    QFETCH(int, files);
    QFETCH(bool, stopped);
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos"))));
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("photos/f%1").arg(i, 3, 10, QLatin1Char('0'));
        switch (i % 5) {
        case 0:
        case 1: {
            // Camera files of several years and months.
            static const char *const samples[]
                = { "Canon_40D.jpg", "DSCN0010.jpg", "Nikon_D70.jpg", "GPS.jpg" };
            QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + QLatin1String(samples[i % 4]),
                at(name + QStringLiteral(".jpg"))));
            break;
        }
        case 2: // a JPEG cut short: the reader says why, and the file takes its file times
            QVERIFY(write_file(at(name + QStringLiteral(".jpg")), QByteArray("\xFF\xD8\xFF\xE1\x00", 5)));
            break;
        case 3: // no reader for it: a DEBUG line
            QVERIFY(write_file(at(name + QStringLiteral(".txt")), "notes"));
            break;
        case 4: // a FIFO named like a photo: refused, never opened
            QCOMPARE(::mkfifo(QFile::encodeName(at(name + QStringLiteral(".jpg"))).constData(), 0600), 0);
            break;
        }
    }
    const QList<FolderEntry> folders { { at(QStringLiteral("photos")), true } };

    struct Outcome {
        QStringList planned;
        QStringList lines;
        int failed = 0;
    };
    const auto plan_with = [&](bool ahead) {
        Outcome outcome;
        int seen = 0;
        ArrangePlanner planner(folders, false, false,
            { [&outcome](const QString &level, const QString &line) {
                 outcome.lines << level + QLatin1Char(' ') + line;
             },
                [&] { return stopped && seen > files / 2; }, [&seen](int) { ++seen; },
                [&outcome] { ++outcome.failed; } });
        if (ahead) {
            planner.read_ahead_with([](LogSink sink) {
                return std::make_unique<MediaMetadataReader>(TimeSource::Shot, std::move(sink));
            });
        }
        planner.walk();
        LocationNaming location;
        MediaMetadataReader reader(TimeSource::Shot, [&outcome](const QString &level, const QString &line) {
            outcome.lines << level + QLatin1Char(' ') + line;
        });
        NamingChoices choices;
        choices.classification_structure = QList<Level> { Level::Year, Level::Month };
        ArrangeNaming naming(choices, location, [](const QString &path) { return get_file_type(path); });
        ArrangePlan plan;
        planner.plan_folder(0, folders.first().path, naming, reader, plan);
        outcome.planned = lines_of(plan, m_root);
        return outcome;
    };
    const Outcome inline_read = plan_with(false);
    const Outcome read_ahead = plan_with(true);
    QVERIFY(!inline_read.planned.isEmpty());
    QVERIFY(inline_read.lines.size() >= 3);
    QVERIFY(inline_read.failed > 0); // the FIFOs
    QCOMPARE(read_ahead.planned, inline_read.planned);
    QCOMPARE(read_ahead.lines, inline_read.lines);
    QCOMPARE(read_ahead.failed, inline_read.failed);
    if (stopped)
        QVERIFY(inline_read.planned.size() < files / 2);
}

// --- The executor -----------------------------------------------------------------------------

void TestArrangePlan::executor_outcomes_data()
{
    using Kind = TransferOutcome::Kind;
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("target"); // relative; "dest/..." or "src/..." (in place)
    QTest::addColumn<QByteArray>("taken"); // what stands at the target already; empty: nothing
    QTest::addColumn<bool>("block_folder"); // a file where the target folder should be
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("final_path"); // relative; empty for a failure
    QTest::addColumn<bool>("counter");

    // 100 KB: the first 64 KB alike, the rest not, so only the whole comparison tells them apart.
    const QByteArray source = QByteArray(64 * 1024, 'x') + QByteArray(36 * 1024, 's');
    const QByteArray same_head = QByteArray(64 * 1024, 'x') + QByteArray(36 * 1024, 'd');

    QTest::newRow("move") << false << "dest/a.jpg" << QByteArray() << false << int(Kind::Moved)
                          << "dest/a.jpg" << false;
    QTest::newRow("rename in place") << false << "src/b.jpg" << QByteArray() << false << int(Kind::Renamed)
                                     << "src/b.jpg" << false;
    QTest::newRow("move, name taken: a counter") << false << "dest/a.jpg" << QByteArray("other") << false
                                                 << int(Kind::Moved) << "dest/a_1.jpg" << true;
    QTest::newRow("copy") << true << "dest/a.jpg" << QByteArray() << false << int(Kind::Copied)
                          << "dest/a.jpg" << false;
    QTest::newRow("copy, the same bytes there: skipped")
        << true << "dest/a.jpg" << source << false << int(Kind::Identical) << "dest/a.jpg" << false;
    QTest::newRow("copy, same size and head, other bytes: copied beside")
        << true << "dest/a.jpg" << same_head << false << int(Kind::Copied) << "dest/a_1.jpg" << true;
    QTest::newRow("move, target folder cannot be made")
        << false << "dest/a.jpg" << QByteArray() << true << int(Kind::Failed) << QString() << false;
    QTest::newRow("copy, target folder cannot be made")
        << true << "dest/a.jpg" << QByteArray() << true << int(Kind::Failed) << QString() << false;
}

void TestArrangePlan::executor_outcomes()
{
    QFETCH(bool, copy);
    QFETCH(QString, target);
    QFETCH(QByteArray, taken);
    QFETCH(bool, block_folder);
    QFETCH(int, kind);
    QFETCH(QString, final_path);
    QFETCH(bool, counter);

    const QByteArray source_bytes = QByteArray(64 * 1024, 'x') + QByteArray(36 * 1024, 's');
    const QString source = at(QStringLiteral("src/a.jpg"));
    QVERIFY(write_file(source, source_bytes));
    if (!taken.isEmpty())
        QVERIFY(write_file(at(target), taken));
    if (block_folder)
        QVERIFY(write_file(at(QStringLiteral("dest")), "a file, not a folder"));

    ArrangePlan plan;
    plan.add(source, at(target), m_root, false);
    QStringList lines;
    TransferExecutor executor(
        copy, nullptr, [&lines](const QString &level, const QString &message) { lines << level + message; });
    FileTransfer::FolderSync renamed;
    const TransferOutcome outcome = executor.carry_out(plan, plan.at(0), renamed);
    QVERIFY(executor.flush(renamed));

    QCOMPARE(int(outcome.kind), kind);
    QCOMPARE(outcome.counter, counter);
    QCOMPARE(outcome.transferred(),
        kind != int(TransferOutcome::Kind::Identical) && kind != int(TransferOutcome::Kind::Failed));
    if (kind == int(TransferOutcome::Kind::Failed)) {
        QVERIFY(outcome.final_path.isEmpty());
        QVERIFY2(outcome.error.contains(QStringLiteral("无法创建文件夹")), qPrintable(outcome.error));
    } else {
        QCOMPARE(outcome.final_path, at(final_path));
        QCOMPARE(read_file(outcome.final_path), source_bytes);
    }
    // The source goes only when it was moved; what stood at the target stays as it was.
    QCOMPARE(QFileInfo::exists(source), copy || kind == int(TransferOutcome::Kind::Failed));
    if (!taken.isEmpty())
        QCOMPARE(read_file(at(target)), kind == int(TransferOutcome::Kind::Identical) ? source_bytes : taken);
    QCOMPARE(lines, QStringList());
}

// The free name each intent records is the proof a lost completion is resolved by: it must be
// where the file went, never a name taken before or given to another file of the run, in a
// folder the run has just made as in one that held files already.
void TestArrangePlan::journal_names_the_name_each_file_took()
{
    QVERIFY(write_file(at(QStringLiteral("old/y.txt")), "a user's y"));
    QVERIFY(write_file(at(QStringLiteral("old/y_2.txt")), "a user's y_2"));
    ArrangePlan plan;
    for (int i = 0; i < 40; ++i) {
        const QString name
            = i % 3 == 0 ? QStringLiteral("old/y.txt") : QStringLiteral("new/%1/x.txt").arg(i / 6);
        const QString source = at(QStringLiteral("in/%1/file.txt").arg(i));
        QVERIFY(write_file(source, QByteArray::number(i)));
        plan.add(source, at(name), m_root, false);
    }
    QTemporaryDir journals;
    QString why;
    std::unique_ptr<ArrangeJournal::Writer> journal
        = ArrangeJournal::Writer::begin(journals.path(), false, { m_root }, QString(), {}, &why);
    QVERIFY2(journal, qPrintable(why));
    const QString path = journal->path();
    TransferExecutor executor(false, journal.get(), {});
    FileTransfer::FolderSync renamed;
    // Two parts, as a run carries out a plan while it is still being made.
    for (const auto &[first, end] : { std::pair<qsizetype, qsizetype> { 0, 7 }, { 7, plan.size() } })
        QVERIFY(executor.carry_out(
            plan, first, end, renamed, [] { return false; }, [](auto &, auto &) {}));
    QVERIFY(executor.flush(renamed));
    journal->end(false, {});
    journal.reset();

    QCOMPARE(read_file(at(QStringLiteral("old/y.txt"))), QByteArray("a user's y"));
    QCOMPARE(read_file(at(QStringLiteral("old/y_2.txt"))), QByteArray("a user's y_2"));
    const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(path, &why);
    QVERIFY2(run, qPrintable(why));
    QCOMPARE(run->transfers.size(), 40);
    QSet<QString> free_names;
    int index = 0;
    for (const ArrangeJournal::Transfer &transfer : run->transfers) {
        QVERIFY(transfer.target);
        QCOMPARE(transfer.free_name, *transfer.target);
        QVERIFY2(!free_names.contains(transfer.free_name), qPrintable(transfer.free_name));
        free_names.insert(transfer.free_name);
        QCOMPARE(read_file(*transfer.target), QByteArray::number(index++));
        QVERIFY(!QFileInfo::exists(transfer.source));
    }
    QVERIFY(!free_names.contains(at(QStringLiteral("old/y.txt"))));
    QVERIFY(!free_names.contains(at(QStringLiteral("old/y_2.txt"))));
}

QTEST_GUILESS_MAIN(TestArrangePlan)
#include "tst_arrange_plan.moc"
