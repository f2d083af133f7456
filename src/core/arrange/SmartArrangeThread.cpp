/*
 * Arranges media files from the chosen folders on a worker thread. A run first recovers
 * interrupted runs, locks the folders, opens a journal and builds the reader and namer. When there
 * are neither levels nor name parts, each folder is flattened and moved or copied entry by entry.
 * Otherwise every folder is planned into m_plan, which is carried out 256 entries at a time while
 * reading goes on. Then the renames are flushed and, when arranging in place, empty folders are
 * swept. When a preview is asked, the plan is also rehearsed and kept as an ArrangePreview, and a
 * thread built from one skips the walk and carries out its stored plan.
 */
#include "core/arrange/SmartArrangeThread.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <exception>
#include <functional>

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeNaming.h"
#include "core/arrange/ArrangeRecovery.h"
#include "core/arrange/EmptyFolderSweeper.h"
#include "core/arrange/LocationNaming.h"
#include "core/arrange/TransferExecutor.h"
#include "core/base/config_manager.h"
#include "core/fs/Paths.h"
#include "core/media/FileTypes.h"
#include "core/media/MediaMetadataReader.h"

namespace {

// Runs its action when the scope ends, however it ends.
struct AtEnd {
    // The action must be set: calling an empty std::function throws std::bad_function_call, and a
    // throw escaping this destructor ends the program.
    std::function<void()> action;
    ~AtEnd() { action(); }
};

// Reads the exception's message bytes as UTF-8 for the log.
QString what(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

// Optional structures with no value and empty ones are read alike by _has_levels and
// _has_name_parts.
SmartArrangeThread::SmartArrangeThread(QObject *parent, QList<FolderEntry> folders,
    std::optional<QList<Level>> classification_structure, std::optional<QList<NamePart>> file_name_structure,
    std::optional<QString> destination_root, QString separator, TimeSource time_derive)
    : ArrangeWorker(parent)
    , m_folders(std::move(folders))
    , m_levels(std::move(classification_structure))
    , m_name_parts(std::move(file_name_structure))
    , m_destination(std::move(destination_root))
    , m_separator(std::move(separator))
    , m_time_derive(time_derive)
{
    // An empty destination means no destination, so the run arranges files in their own folders,
    // and finish() counts moves instead of copies.
    if (m_destination && m_destination->isEmpty())
        m_destination.reset();
}

// The lock and journal folders are filled from defaults only when a store is given and they are
// still empty. Without a store they stay empty, so _begin skips recovery and _lock_folders refuses
// any run that is not plan-only.
void SmartArrangeThread::set_environment(ArrangeEnvironment environment)
{
    m_environment = std::move(environment);
    if (m_environment.store && m_lock_folder.isEmpty())
        m_lock_folder = FolderLock::default_folder();
    if (m_environment.store && m_journal_folder.isEmpty()) {
        m_journal_folder = ArrangeJournal::folder();
        // Journals kept under the store's configuration path are listed by _begin along with the
        // current folder, so interrupted runs from either place are recovered.
        m_legacy_journal_folder = ArrangeJournal::legacy_folder_for(m_environment.store->config_path());
    }
}

// Rebuilds a run from a stored preview: the same folders, naming choices, groups and plan, so
// execute() carries the plan out without walking again.
SmartArrangeThread::SmartArrangeThread(QObject *parent, std::shared_ptr<const ArrangePreview> preview)
    : SmartArrangeThread(parent, preview->folders, preview->levels, preview->name_parts, preview->destination,
        preview->separator, preview->time_source)
{
    m_keep_groups = preview->keep_groups;
    m_plan = preview->plan;
    // One stamp per recorded outcome, in order, handed to the plan through expect().
    std::vector<ArrangePlan::Stamp> stamps;
    stamps.reserve(preview->outcomes.size());
    for (const TransferOutcome &outcome : preview->outcomes)
        stamps.push_back(outcome.stamp);
    // Pads with default stamps, or drops extra ones, so exactly one stamp stands for each plan
    // entry.
    stamps.resize(size_t(m_plan.size()));
    m_plan.expect(std::move(stamps));
    // Moved last because every line above still reads through `preview`.
    m_previewed = std::move(preview);
}

SmartArrangeThread::~SmartArrangeThread()
{
    // The running execute() must return before the members it uses are destroyed.
    stop_quietly_and_wait();
}

void SmartArrangeThread::stop_quietly_and_wait()
{
    // Sets the flag directly instead of calling stop(), so no stopping message is logged while the
    // object is torn down.
    _stop_flag.store(true);
    wait();
}

void SmartArrangeThread::stop()
{
    WorkerThread::stop();
    log(QStringLiteral("INFO"), QStringLiteral("正在停止智能整理操作..."));
}

void SmartArrangeThread::set_geographic_data_paths(const QString &province_path, const QString &city_path)
{
    m_province_path = province_path;
    m_city_path = city_path;
}

bool SmartArrangeThread::_has_levels() const
{
    return m_levels && !m_levels->isEmpty();
}

bool SmartArrangeThread::_has_name_parts() const
{
    return m_name_parts && !m_name_parts->isEmpty();
}

void SmartArrangeThread::execute()
{
    if (!_begin())
        return;
    // Flattening is chosen only when neither a folder structure nor a file-name structure is
    // given.
    const bool flatten = !_has_levels() && !_has_name_parts();
    TransferExecutor executor(m_destination.has_value(), m_journal.get(),
        [this](const QString &level, const QString &message) { log(level, message); });
    // The callbacks give the planner the log, the stop check, its share of the progress bar, and a
    // way to count a failure.
    ArrangePlanner planner(m_folders, flatten, !m_plan_only,
        { [this](const QString &level, const QString &message) { log(level, message); },
            [this] { return is_stopping(); },
            [this](int percent) {
                // Keeps planning's share alone; _report_progress adds the transfers to it.
                m_plan_percent = percent;
                _report_progress();
            },
            [this] { ++_summary.failed; } });
    // Each read-ahead reader gets its own ExifTool session and the same settings as m_reader.
    planner.read_ahead_with([this](LogSink sink) {
        auto reader = std::make_unique<MediaMetadataReader>(m_time_derive, std::move(sink));
        reader->set_exiftool_session(true);
        reader->set_exiftool_only(m_exiftool_only);
        return reader;
    });
    planner.set_keep_groups(m_keep_groups);
    FileTransfer::FolderSync renamed;
    // The renames of the run reach the disk together, before the sweep, or however it ends.
    const auto flush_moves = [&] {
        if (std::exchange(m_carry_started, false) && !executor.flush(renamed))
            ++_summary.failed;
    };
    // Declared after executor and renamed, so it is destroyed first and flushes while both still
    // exist.
    const AtEnd flush_at_end { flush_moves };
    // The plan is carried out a part at a time while the files after it are read: the reading
    // threads go on ahead while this one renames. Each part is planned whole before it begins,
    // in the plan's order, so the names come out as if the plan had been made first.
    constexpr qsizetype kCarryPart = 256;
    if (!m_plan_only && !flatten) {
        planner.on_planned([&] {
            // For example, with 700 entries planned and 256 carried, 444 are waiting: the whole
            // range 256..700 is carried at once.
            if (m_plan.size() - m_carried >= kCarryPart)
                _carry_out(executor, renamed);
        });
    } else if (m_preview_asked && !flatten) {
        // A preview rehearses its plan the same way, a part at a time as it is made.
        planner.on_planned([&] {
            if (m_plan.size() - m_rehearsed >= kCarryPart)
                _rehearse(false);
        });
    }
    if (m_previewed) {
        // The plan was made and shown before: it is carried out as it stands.
        m_total = int(m_plan.size());
        log(QStringLiteral("INFO"), QStringLiteral("按预览的计划整理 %1 个文件").arg(m_total));
    } else {
        m_total = planner.walk();
        log(QStringLiteral("DEBUG"), QStringLiteral("总文件数: %1").arg(m_total));

        for (int i = 0; i < m_folders.size(); ++i) {
            const FolderEntry &entry = m_folders.at(i);
            if (is_stopping()) {
                log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了整理文件的操作"));
                break;
            }
            if (m_destination) {
                // Both sides are made canonical before comparing. The destination equal to the
                // folder is allowed; one below it is refused because it would be walked again.
                const QString dest = Paths::canonical(*m_destination);
                const QString folder = Paths::canonical(entry.path);
                if (Paths::is_at_or_below(dest, folder) && !Paths::same_path(dest, folder)) {
                    log(QStringLiteral("ERROR"),
                        QStringLiteral("目标文件夹不能是要整理的文件夹的子文件夹，这样会导致重复处理！"));
                    ++_summary.failed; // the entries from here on are left out
                    break;
                }
            }
            // A failure in one folder is logged and counted, and the loop goes on to the next
            // folder.
            try {
                if (flatten)
                    _flatten(planner, executor, i);
                else
                    planner.plan_folder(i, m_destination.value_or(entry.path), *m_naming, *m_reader, m_plan);
            } catch (const std::exception &e) {
                log(QStringLiteral("ERROR"),
                    QStringLiteral("处理文件夹 %1 时出错了: %2").arg(entry.path, what(e)));
                ++_summary.failed;
            }
            // Runs after every folder, failed or not.
            planner.release(i);
        }
    }

    // From here on, _report_progress weighs transfers against the plan's size instead of the
    // counted total.
    m_planned_whole = true;
    // Stopped before anything was moved: nothing more to tell.
    if (is_stopping() && !m_carry_started) {
        log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了整理文件的操作"));
        return;
    }

    // The preview is kept only when the rehearsal went through to its end; a stopped or broken
    // rehearsal keeps none.
    if (m_preview_asked && _rehearse(true))
        _keep_preview();
    if (!m_plan_only) {
        // Carries out whatever the part-wise carrying left, then flushes so the renames are on
        // disk before the sweep looks at the folders.
        _carry_out(executor, renamed);
        flush_moves();
        // Only a run that moves files in place can leave source folders empty; copying leaves the
        // sources untouched.
        if (!m_destination) {
            try {
                EmptyFolderSweeper sweeper(
                    m_folders, m_journal.get(),
                    [this](const QString &level, const QString &message) { log(level, message); },
                    [this] { return is_stopping(); });
                // Passes the folders the executor created during the run to the sweeper.
                sweeper.know_made_folders(executor.made_folders());
                sweeper.sweep();
            } catch (const std::exception &e) {
                log(QStringLiteral("WARNING"), QStringLiteral("删除空文件夹时出错了: %1").arg(what(e)));
            }
        }
    }
    log(QStringLiteral("DEBUG"), QString(40, QLatin1Char('=')));
    if (is_stopping()) {
        // A stopped run says so, as its box does: "完成" would tell a run that ended early
        // it went through.
        QString stopped
            = QStringLiteral("文件整理已停止：已处理 %1 个文件，其余文件保持原样。").arg(_summary.done);
        if (_summary.failed > 0)
            stopped += QStringLiteral("失败了 %1 个文件。").arg(_summary.failed);
        log(QStringLiteral("WARNING"), stopped);
    } else {
        log(QStringLiteral("DEBUG"),
            QStringLiteral("文件整理完成了，成功处理了 %1 个文件，失败了 %2 个文件")
                .arg(_summary.done)
                .arg(_summary.failed));
    }
    // Skipped files include the changed ones, so skipped minus changed counts identical files:
    // with 5 skipped and 2 changed, 3 are reported.
    if (_summary.skipped > m_changed)
        log(QStringLiteral("INFO"),
            QStringLiteral("目标位置已有相同的文件，跳过了 %1 个文件").arg(_summary.skipped - m_changed));
    if (m_changed > 0)
        log(QStringLiteral("WARNING"),
            QStringLiteral("预览之后有 %1 个文件发生了变化，已跳过，保持原样").arg(m_changed));
    // A stopped run left files untouched: its bar stays where it stood.
    if (!is_stopping())
        report_progress(100);
}

void SmartArrangeThread::finish()
{
    if (m_journal) {
        ArrangeJournal::Counts counts;
        (m_destination ? counts.copied : counts.moved) = _summary.done;
        counts.skipped = _summary.skipped;
        counts.failed = _summary.failed;
        m_journal->end(is_stopping(), counts);
        m_journal.reset();
    }
    // The reader's ExifTool process belongs to this thread: it ends here, with the run.
    m_reader.reset();
    m_lock.reset();
}

bool SmartArrangeThread::_begin()
{
    // A second run over the same folders would take every file twice; a plan only reads.
    const LogSink sink = [this](const QString &level, const QString &message) { log(level, message); };
    // Recovery runs only for runs that will transfer files and have both folders set.
    if (!m_plan_only && !m_journal_folder.isEmpty() && !m_lock_folder.isEmpty()) {
        QStringList journals = ArrangeJournal::list(m_journal_folder);
        if (!m_legacy_journal_folder.isEmpty())
            journals += ArrangeJournal::list(m_legacy_journal_folder);
        ArrangeRecovery::recover_interrupted(journals, m_lock_folder, sink);
    }
    // A plan-only run takes no lock and opens no journal.
    if (!m_plan_only && !_lock_folders())
        return false;
    if (!m_plan_only)
        _begin_journal();

    m_location = std::make_unique<LocationNaming>(
        sink, AddressService { m_environment.amap_key, m_environment.amap_host, m_environment.store });
    // Only the province and city levels and the location tag consult the polygons; loading
    // them takes longer than arranging thousands of photos without them.
    if (_uses_regions() && !m_previewed) {
        if (m_province_path.isEmpty())
            m_location->load_geographic_data();
        else
            m_location->load_geographic_data(m_province_path, m_city_path);
    }
    m_reader = std::make_unique<MediaMetadataReader>(m_time_derive, sink);
    // One ExifTool for every RAW and video file of the run, rather than one per file.
    m_reader->set_exiftool_session(true);
    m_reader->set_exiftool_only(m_exiftool_only);

    // Structures without a value are left at the defaults of NamingChoices; a missing destination
    // becomes an empty root.
    NamingChoices choices;
    if (m_levels)
        choices.classification_structure = *m_levels;
    if (m_name_parts)
        choices.file_name_structure = *m_name_parts;
    choices.separator = m_separator;
    choices.destination_root = m_destination.value_or(QString());
    m_naming = std::make_unique<ArrangeNaming>(
        choices, *m_location, [](const QString &path) { return get_file_type(path); }, m_environment.store);
    return true;
}

void SmartArrangeThread::_note_outcome(const QString &source, const TransferOutcome &outcome)
{
    using Kind = TransferOutcome::Kind;
    // Identical and Changed outcomes count as skipped, with Changed also counted in m_changed;
    // Failed counts as failed. Each of these returns, while the three transfer kinds break out and
    // count as done.
    switch (outcome.kind) {
    case Kind::Identical:
        log(QStringLiteral("INFO"),
            QStringLiteral("目标位置已有相同的文件，跳过: %1 -> %2").arg(source, outcome.final_path));
        ++_summary.skipped;
        return;
    case Kind::Changed:
        log(QStringLiteral("WARNING"), QStringLiteral("文件%1，已跳过: %2").arg(outcome.error, source));
        ++_summary.skipped;
        ++m_changed;
        return;
    case Kind::Failed:
        log(QStringLiteral("ERROR"), QStringLiteral("处理文件 %1 时出错: %2").arg(source, outcome.error));
        ++_summary.failed;
        return;
    case Kind::Copied:
        log(QStringLiteral("INFO"), QStringLiteral("复制文件: %1 -> %2").arg(source, outcome.final_path));
        break;
    case Kind::Renamed:
        log(QStringLiteral("DEBUG"),
            QStringLiteral("重命名文件: %1 -> %2")
                .arg(QFileInfo(source).fileName(), QFileInfo(outcome.final_path).fileName()));
        break;
    case Kind::Moved:
        log(QStringLiteral("INFO"), QStringLiteral("移动文件: %1 -> %2").arg(source, outcome.final_path));
        break;
    }
    ++_summary.done;
}

void SmartArrangeThread::_carry_out(TransferExecutor &executor, FileTransfer::FolderSync &renamed)
{
    // Once carrying has ended by a stop or an error, later calls do nothing, so the rest of the
    // plan stays untouched.
    if (m_carry_ended || m_carried >= m_plan.size())
        return;
    m_carry_started = true;
    // Takes the range [old m_carried, plan size): for example, 256 carried and 600 planned gives
    // entries 256..600.
    const qsizetype first = std::exchange(m_carried, m_plan.size());
    try {
        const bool finished = executor.carry_out(
            m_plan, first, m_carried, renamed, [this] { return is_stopping(); },
            [&](const PlanEntry &entry, const TransferOutcome &outcome) {
                _note_outcome(m_plan.old_path(entry), outcome);
                if (outcome.kind != TransferOutcome::Kind::Failed) {
                    // Skipped outcomes count here as well; only failures leave the bar where it
                    // stood.
                    ++m_carried_done;
                    _report_progress();
                }
            });
        // Called for the whole range, even when carrying stopped partway through it.
        m_plan.forget_new_names(first, m_carried);
        if (!finished) {
            m_carry_ended = true;
            log(QStringLiteral("WARNING"), QStringLiteral("文件重命名操作被用户中断"));
        }
    } catch (const std::exception &e) {
        // What is left of the plan is not begun: its files stay where they are.
        m_carry_ended = true;
        log(QStringLiteral("ERROR"), QStringLiteral("给文件重命名时出错了: %1").arg(what(e)));
        ++_summary.failed;
    }
}

void SmartArrangeThread::_report_progress()
{
    // Planning counts to 80 and the transfers the rest, both growing together while the plan
    // is carried out as it is made; only the end of the run shows 100.
    // Until the plan is whole, the transfers are weighed against every file counted; then
    // against the plan itself, as many as will be tried.
    // A previewed plan has nothing left to plan: its transfers are the whole bar.
    const qsizetype of = m_planned_whole ? m_plan.size() : m_total;
    const int share = m_previewed ? 100 : 20;
    const int transfers = of > 0 ? int(double(m_carried_done) / double(of) * share) : 0;
    report_progress(qMin(99, m_plan_percent + transfers));
}

void SmartArrangeThread::_flatten(ArrangePlanner &planner, TransferExecutor &executor, int index)
{
    const FolderEntry &entry = m_folders.at(index);
    log(QStringLiteral("DEBUG"), QStringLiteral("开始处理文件夹: %1").arg(entry.path));
    // Without a destination, the folder is flattened into itself.
    const QString top = m_destination.value_or(entry.path);
    // Only a copying run that transfers files prepares the destination folder.
    if (m_destination && !m_plan_only)
        executor.prepare_folder(top);
    int count = 0;
    const qsizetype first = m_plan.size();
    qsizetype reached = first; // a dry run keeps the entries it reached
    FileTransfer::FolderSync renamed;
    // When this folder is done, however it ends.
    const AtEnd flush_at_end { [&] {
        // A transferring run drops this folder's entries, since they are done; a plan-only run
        // keeps those up to the last one reached. This also runs when the loop is left by an
        // exception.
        m_plan.truncate(m_plan_only ? reached : first);
        if (!executor.flush(renamed))
            ++_summary.failed;
    } };

    // starts holds one more index than there are walked folders: the entries of folder f are
    // starts[f]..starts[f+1].
    const QList<qsizetype> starts = planner.plan_flatten(index, top, m_plan);
    const QList<WalkedFolder> &folders = planner.walked(index);
    for (qsizetype f = 0; f < folders.size(); ++f) {
        if (is_stopping()) {
            log(QStringLiteral("WARNING"), QStringLiteral("文件提取操作被用户中断"));
            break;
        }
        planner.note_folder(folders.at(f));
        for (qsizetype k = starts.at(f); k < starts.at(f + 1); ++k) {
            if (is_stopping()) {
                log(QStringLiteral("WARNING"), QStringLiteral("您已经取消了文件提取操作"));
                break;
            }
            const PlanEntry &planned = m_plan.at(k);
            const QString source = m_plan.old_path(planned);
            // Set before the plan-only check, so a dry run keeps the entry it just reached.
            reached = k + 1;
            if (m_plan_only) {
                planner.mark_visited(source);
                continue;
            }
            const TransferOutcome outcome = executor.carry_out(m_plan, planned, renamed);
            _note_outcome(source, outcome);
            if (outcome.kind == TransferOutcome::Kind::Failed)
                continue;
            // A failed file is never marked visited. A transferred file's new path is marked too,
            // and only transfers count toward the log's total.
            planner.mark_visited(source);
            if (outcome.transferred()) {
                planner.mark_visited(outcome.final_path);
                ++count;
            }
            planner.advance();
        }
    }
    log(QStringLiteral("INFO"),
        QStringLiteral("处理完成，共%1 %2 个文件")
            .arg(m_destination ? QStringLiteral("复制") : QStringLiteral("移动"))
            .arg(count));
}

bool SmartArrangeThread::_rehearse(bool to_the_end)
{
    if (m_rehearsal_ended)
        return false;
    // The rehearsal executor has no journal and is made once, on the first call, together with the
    // preview that collects its outcomes.
    if (!m_rehearsal) {
        m_rehearsal = std::make_unique<TransferExecutor>(m_destination.has_value(), nullptr,
            [this](const QString &level, const QString &message) { log(level, message); });
        m_rehearsal->rehearse();
        m_preview_made = std::make_shared<ArrangePreview>();
    }
    std::vector<TransferOutcome> &outcomes = m_preview_made->outcomes;
    FileTransfer::FolderSync untouched;
    // Rehearses the entries added since the last call and moves m_rehearsed to the plan's end.
    const qsizetype first = std::exchange(m_rehearsed, m_plan.size());
    // The planning counted to 80; what is left of the rehearsal once it ends takes the bar to 99.
    const int planned = m_plan_percent;
    const qsizetype left = m_plan.size() - first;
    const bool whole = m_rehearsal->carry_out(
        m_plan, first, m_rehearsed, untouched, [this] { return is_stopping(); },
        [&](const PlanEntry &, const TransferOutcome &outcome) {
            outcomes.push_back(outcome);
            if (to_the_end) {
                // For example, with planning at 80, 400 entries left and 100 outcomes in, the bar
                // shows 80 + int(100/400*19) = 84.
                m_plan_percent
                    = planned + int(double(outcomes.size() - size_t(first)) / double(left) * (99 - planned));
                _report_progress();
            }
        });
    // A cut or stopped rehearsal ends all later rehearsals and keeps no preview.
    if (!whole || is_stopping()) {
        m_rehearsal_ended = true;
        return false;
    }
    return true;
}

void SmartArrangeThread::_keep_preview()
{
    // Moved out, so the collected outcomes now belong to the preview handed on as m_preview.
    std::shared_ptr<ArrangePreview> preview = std::move(m_preview_made);
    preview->folders = m_folders;
    preview->levels = m_levels;
    preview->name_parts = m_name_parts;
    preview->destination = m_destination;
    preview->separator = m_separator;
    preview->time_source = m_time_derive;
    preview->keep_groups = m_keep_groups;
    preview->plan = m_plan;
    m_preview = std::move(preview);
}

bool SmartArrangeThread::_uses_regions() const
{
    // Province and City levels and the Location name tag are the only choices that need the region
    // data.
    if (m_levels && (m_levels->contains(Level::Province) || m_levels->contains(Level::City)))
        return true;
    if (m_name_parts) {
        for (const NamePart &part : *m_name_parts) {
            if (part.tag == Tag::Location)
                return true;
        }
    }
    return false;
}

bool SmartArrangeThread::_lock_folders()
{
    QStringList folders;
    // Paths are made canonical, so different spellings of one folder lock the same entry.
    for (const FolderEntry &entry : std::as_const(m_folders))
        folders << Paths::canonical(entry.path);
    if (m_destination)
        folders << Paths::canonical(*m_destination);
    // Without a lock folder, a transferring run is refused rather than run unlocked.
    if (m_lock_folder.isEmpty()) {
        _summary.refusal = QStringLiteral("无法锁定要整理的文件夹：没有配置存储");
        log(QStringLiteral("ERROR"), _summary.refusal);
        return false;
    }
    m_lock = std::make_unique<FolderLock>();
    QString problem;
    switch (m_lock->acquire(m_lock_folder, folders, &problem)) {
    case FolderLock::Outcome::Taken:
        return true;
    case FolderLock::Outcome::Busy:
        // For a Busy outcome, `problem` holds the busy folder, shown with native separators.
        _summary.refusal = QStringLiteral("另一个整理任务正在处理文件夹 %1，请等它结束后再开始。")
                               .arg(QDir::toNativeSeparators(problem));
        break;
    case FolderLock::Outcome::Failed:
        _summary.refusal = QStringLiteral("无法锁定要整理的文件夹：%1").arg(problem);
        break;
    }
    // A refused lock is dropped, so finish() has nothing to release.
    m_lock.reset();
    log(QStringLiteral("ERROR"), _summary.refusal);
    return false;
}

void SmartArrangeThread::_begin_journal()
{
    m_journal_path.clear();
    if (m_journal_folder.isEmpty())
        return;
    // The settings record the levels and name tags by their text, the separator and the time
    // source.
    QJsonObject settings;
    QJsonArray levels, parts;
    if (m_levels) {
        for (const Level level : std::as_const(*m_levels))
            levels.append(Vocabulary::text(level));
    }
    if (m_name_parts) {
        for (const NamePart &part : std::as_const(*m_name_parts))
            parts.append(part.tag == Tag::Custom
                    ? QStringLiteral("自定义=") + part.content.value_or(QString())
                    : Vocabulary::text(part.tag));
    }
    settings.insert(QStringLiteral("levels"), levels);
    settings.insert(QStringLiteral("tags"), parts);
    settings.insert(QStringLiteral("separator"), m_separator);
    settings.insert(QStringLiteral("time_source"), Vocabulary::text(m_time_derive));
    QStringList folders;
    for (const FolderEntry &entry : std::as_const(m_folders))
        folders << entry.path;
    QString why;
    m_journal = ArrangeJournal::Writer::begin(m_journal_folder, m_destination.has_value(), folders,
        m_destination.value_or(QString()), settings, &why);
    // When no journal can be opened the run still goes on, with a warning that it cannot be
    // undone.
    if (m_journal)
        m_journal_path = m_journal->path();
    else
        log(QStringLiteral("WARNING"), QStringLiteral("这次整理将无法撤销: %1").arg(why));
}
