#pragma once

// One smart-arrange run on its own thread: plans every file of the registered folders into
// a folder tree with new names (or flattens them to the top), then moves or copies them
// without ever replacing a file, and removes the folders a move run emptied. It talks to
// its page only through progress_signal and log_signal. One worker serves one run.

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/arrange/NamePart.h"
#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"

namespace ArrangeJournal {
class Writer;
}

class ArrangeNaming;
class LocationNaming;
class MediaMetadataReader;

struct PlanEntry {
    QString old_path;
    QString new_path;
    QString root; // the root of the target tree the new path lies in
    // The new name is a bare counter ("_1", "_2", ... plus the extension): the naming gave an
    // empty base name.
    bool numbered = false;
};

// What a run takes from outside besides the user's choices, handed in before it starts: the
// store (the location cache and the daily call budget; the locks of runs live beside it) and
// the address service's key and host.
struct ArrangeEnvironment {
    ConfigManager *store = nullptr;
    QString amap_key;
    QString amap_host;
};

class SmartArrangeThread : public WorkerThread {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("整理文件"); }
    SmartArrangeThread(QObject *parent = nullptr, QList<FolderEntry> folders = {},
        std::optional<QList<Level>> classification_structure = std::nullopt,
        std::optional<QList<NamePart>> file_name_structure = std::nullopt,
        std::optional<QString> destination_root = std::nullopt, QString separator = QStringLiteral("-"),
        TimeSource time_derive = TimeSource::Earliest);
    ~SmartArrangeThread() override;

    void stop() override;

    // Emits one log line "[HH:mm:ss] [LEVEL] message" with its level.
    void log(const QString &level, const QString &message);

    // Plans (or, in flatten mode, lists the transfers) without touching any file; the plan
    // is read with plan() once the run has finished. Used by the command line's --dry-run.
    void set_plan_only(bool plan_only) { m_plan_only = plan_only; }
    QList<PlanEntry> plan() const { return files_to_rename; }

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

    // What the run came to, read once it has finished: files transferred, files failed
    // (with folder and phase failures), copies left out because the destination already held
    // the same bytes, whether a stop request cut the run short, and why it could not start at
    // all (another run holds one of its folders); an empty refusal means it ran.
    int success_count() const { return m_success; }
    int failure_count() const { return m_failed; }
    int skipped_count() const { return m_skipped; }
    bool was_stopped() const { return m_stopped; }
    QString refusal() const { return m_refusal; }

Q_SIGNALS:
    void progress_signal(int percent);
    void log_signal(const QString &level, const QString &line);

protected:
    void execute() override;
    void finish() override;
    void deliver_line(const QString &level, const QString &message) override;

private:
    void _run();
    int calculate_total_files();
    void process_folder_with_classification(const FolderEntry &entry);
    void process_single_file(const QString &path, const QString &root);
    void process_renaming();
    void organize_without_classification(const FolderEntry &entry);
    void delete_empty_folders();
    int _recursive_delete_empty_folders(const QString &folder);
    int _remove_empty_folders_below(const QString &folder, bool *gone);
    bool _is_protected_folder(const QString &folder) const;
    bool _is_protected_canonical(const QString &path) const;
    static QStringList _protected_roots();
    void _visit_file(const QString &path, const QString &root);
    bool _first_visit(const QString &path);
    void _emit_collection_progress();
    bool _has_levels() const;
    bool _has_name_parts() const;
    bool _uses_regions() const;
    void stop_quietly_and_wait();
    bool _lock_folders();
    void _note_listing_problems(const QString &folder, int error);
    void _leave_links(const QStringList &links);
    void _remove_stale_temporaries(const QStringList &temporaries);
    void _look_at_destination_folder(const QString &folder);
    bool _inside_target_tree(const PlanEntry &entry, const QString &name, QString *why) const;
    FileTransfer::Candidate _candidates(
        const QString &folder, const QString &base, const QString &ext, bool numbered) const;
    void _remember_counter(
        const QString &folder, const QString &base, const QString &ext, const QString &final_path);
    std::optional<QString> _identical_copy(
        const QString &source, const QString &folder, const QString &base, const QString &ext, bool numbered);
    void _note_copy(const QString &final_path);
    void _fail_file(const QString &path, const QString &error);
    void _flush(FileTransfer::FolderSync &renamed);
    void _begin_journal();
    FileTransfer::Outcome _transfer(const QString &source, const QString &planned,
        const FileTransfer::Candidate &candidates, FileTransfer::FolderSync *renamed);
    void _sync_journal();

    QList<FolderEntry> m_folders;
    std::optional<QList<Level>> m_levels;
    std::optional<QList<NamePart>> m_name_parts;
    std::optional<QString> m_destination;
    QString m_separator;
    TimeSource m_time_derive;
    bool m_plan_only = false;
    QString m_province_path;
    QString m_city_path;
    ArrangeEnvironment m_environment;
    QString m_lock_folder;
    std::unique_ptr<FolderLock> m_lock;
    QString m_journal_folder;
    QString m_legacy_journal_folder; // older versions' journals: still finished when interrupted
    QString m_journal_path;
    std::unique_ptr<ArrangeJournal::Writer> m_journal;
    // The next counter to try for a planned name ("folder/base" and extension): thousands of
    // files planned to one name probe each counter once, not from 1 again every time.
    QHash<QString, int> m_next_counter;
    // Copy runs: the files of each destination folder looked at so far, by size, each with the
    // digest of its first bytes once it was needed, so that a file copied by an earlier run is
    // found reading each file at most once, however many share a size.
    struct KnownFile {
        QString name;
        QByteArray head_digest; // empty until needed
    };
    QHash<QString, QMultiHash<qint64, KnownFile>> m_folder_sizes;

    int total_files = 0;
    int processed_files = 0;
    QList<PlanEntry> files_to_rename;
    // Files this run has already planned or transferred (and where moves put them): a folder
    // registered inside another one that includes its subfolders reaches them a second time.
    QSet<QString> m_visited;
    int m_success = 0;
    int m_failed = 0;
    int m_skipped = 0;
    bool m_stopped = false;
    QString m_refusal;
    QStringList m_source_folders; // canonical registered folders, for protection
    // During the removal of emptied folders: the protected roots, taken once; the folders
    // whose visit left them standing without a log line; and the count of such lines.
    QStringList m_protected_roots;
    QSet<QString> m_settled_folders;
    int m_folder_problems = 0;
    // The folders the walk for candidates listed: their subfolders, and whether files were
    // among the entries (kept rather than the files, which may be hundreds of thousands).
    struct WalkedFolder {
        QStringList folders;
        bool has_files = false;
    };
    QHash<QString, WalkedFolder> m_walked_folders;

    std::unique_ptr<LocationNaming> m_location;
    std::unique_ptr<MediaMetadataReader> m_reader;
    std::unique_ptr<ArrangeNaming> m_naming;
};
