#pragma once

// One smart-arrange run on its own thread: plans every file of the registered folders into
// a folder tree with new names, or to the top of its folder (ArrangePlanner), then moves or
// copies them without ever replacing a file (TransferExecutor), and removes the folders a
// move run emptied (EmptyFolderSweeper); it holds the folder locks and the journal around all
// this. It talks to its page only through progress_signal and log_signal. One worker serves
// one run.

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/arrange/ArrangePlanner.h"
#include "core/arrange/ArrangePreview.h"
#include "core/arrange/ArrangeWorker.h"
#include "core/arrange/NamePart.h"
#include "core/base/config_manager.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"

namespace ArrangeJournal {
class Writer;
}

class ArrangeNaming;
class LocationNaming;
class MediaMetadataReader;
class TransferExecutor;
struct TransferOutcome;

// What a run takes from outside besides the user's choices, handed in before it starts: the
// store (the location cache and the daily call budget; the locks of runs live beside it) and
// the address service's key and host.
struct ArrangeEnvironment {
    ConfigManager *store = nullptr;
    QString amap_key;
    QString amap_host;
};

class SmartArrangeThread : public ArrangeWorker {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("整理文件"); }
    SmartArrangeThread(QObject *parent = nullptr, QList<FolderEntry> folders = {},
        std::optional<QList<Level>> classification_structure = std::nullopt,
        std::optional<QList<NamePart>> file_name_structure = std::nullopt,
        std::optional<QString> destination_root = std::nullopt, QString separator = QStringLiteral("-"),
        TimeSource time_derive = TimeSource::Earliest);
    // Carries out the plan of `preview` as it stands, with the preview's folders and choices:
    // no planning, and only the files still as the preview saw them (the others are left as
    // they are, each named in the log).
    SmartArrangeThread(QObject *parent, std::shared_ptr<const ArrangePreview> preview);
    ~SmartArrangeThread() override;

    void stop() override;

    // Plans (or, in flatten mode, lists the transfers) without touching any file; the plan
    // is read with plan() once the run has finished. Used by the command line's --dry-run.
    // A run that transfers keeps only the old paths of what it carried out (the log and the
    // journal name the new ones).
    void set_plan_only(bool plan_only) { m_plan_only = plan_only; }
    const ArrangePlan &plan() const { return m_plan; }
    // Plans, as set_plan_only, then decides each transfer as carrying it out now would,
    // without touching a file: preview() holds the outcome once the run has finished whole
    // (null when it was stopped).
    void set_preview(bool preview)
    {
        m_preview_asked = preview;
        m_plan_only = m_plan_only || preview;
    }
    std::shared_ptr<const ArrangePreview> preview() const { return m_preview; }
    // Reads RAW and video files through ExifTool alone, as before (to compare the ways).
    void set_exiftool_only(bool only) { m_exiftool_only = only; }
    // Keeps Live Photos, RAW+JPEG pairs and sidecars with their photo (on unless switched off).
    void set_keep_groups(bool keep) { m_keep_groups = keep; }

    // Where the region polygons come from; empty paths take the program's resources.
    void set_geographic_data_paths(const QString &province_path, const QString &city_path);

    // Everything from outside the run needs; without a store, a run that would change files
    // refuses to start, since it could not keep a second run off its folders.
    void set_environment(ArrangeEnvironment environment);

    // Where the run keeps the lock files that keep a second run off its folders; by default
    // "locks" beside the store's configuration file.
    void set_lock_folder(const QString &folder) { m_lock_folder = folder; }

    // Where the run writes its journal (every transfer, for undo); by default "journal" in the
    // per-user state folder. Interrupted journals found there are finished
    // first (see ArrangeRecovery). An empty folder, set after the environment, keeps no journal.
    void set_journal_folder(const QString &folder) { m_journal_folder = folder; }
    // The journal this run wrote; empty before the run, for a plan, or when it could not be made.
    QString journal_path() const { return m_journal_path; }

    // What the run came to, read once it has finished; summary() holds it: files transferred
    // (done), copies left out because the destination already held the same bytes (skipped),
    // files failed with folder and phase failures, whether a stop request cut the run short,
    // and why it could not start at all (another run holds one of its folders).
    int success_count() const { return _summary.done; }
    int failure_count() const { return _summary.failed; }
    int skipped_count() const { return _summary.skipped; }
    bool was_stopped() const { return _summary.stopped; }
    QString refusal() const { return _summary.refusal; }
    // Of the skipped files, those left as they were because they changed after the preview.
    int changed_count() const { return m_changed; }

protected:
    void execute() override;
    void finish() override;

private:
    bool _begin();
    void _flatten(ArrangePlanner &planner, TransferExecutor &executor, int index);
    // Rehearses the plan's entries not rehearsed yet; false when a stop ended it.
    bool _rehearse(bool to_the_end);
    void _keep_preview();
    void _carry_out(TransferExecutor &executor, FileTransfer::FolderSync &renamed);
    void _report_progress();
    void _note_outcome(const QString &source, const TransferOutcome &outcome);
    bool _has_levels() const;
    bool _has_name_parts() const;
    bool _uses_regions() const;
    void stop_quietly_and_wait();
    bool _lock_folders();
    void _begin_journal();

    QList<FolderEntry> m_folders;
    std::optional<QList<Level>> m_levels;
    std::optional<QList<NamePart>> m_name_parts;
    std::optional<QString> m_destination;
    QString m_separator;
    TimeSource m_time_derive;
    bool m_plan_only = false;
    bool m_preview_asked = false;
    std::shared_ptr<ArrangePreview> m_preview; // what set_preview made
    std::shared_ptr<ArrangePreview> m_preview_made; // while it is being made
    std::unique_ptr<TransferExecutor> m_rehearsal;
    qsizetype m_rehearsed = 0; // entries of m_plan rehearsed
    bool m_rehearsal_ended = false;
    std::shared_ptr<const ArrangePreview> m_previewed; // the preview this run carries out
    int m_changed = 0;
    bool m_exiftool_only = false;
    bool m_keep_groups = true;
    QString m_province_path;
    QString m_city_path;
    ArrangeEnvironment m_environment;
    QString m_lock_folder;
    std::unique_ptr<FolderLock> m_lock;
    QString m_journal_folder;
    QString m_legacy_journal_folder; // older versions' journals: still finished when interrupted
    QString m_journal_path;
    std::unique_ptr<ArrangeJournal::Writer> m_journal;
    ArrangePlan m_plan;
    // The carrying out of the plan, which runs while the plan is still being made.
    qsizetype m_carried = 0; // entries of m_plan handed to the executor
    int m_carried_done = 0; // of them, those that did not fail
    bool m_carry_started = false;
    bool m_carry_ended = false; // a stop or an error ended it: nothing more is begun
    bool m_planned_whole = false;
    int m_plan_percent = 0; // the planning's part of the progress (0 to 80)
    int m_total = 0; // files the progress counts

    std::unique_ptr<LocationNaming> m_location;
    std::unique_ptr<MediaMetadataReader> m_reader;
    std::unique_ptr<ArrangeNaming> m_naming;
};
