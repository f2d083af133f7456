#pragma once

// The carrying-out half of an arrange run: takes planned transfers one by one and moves or
// copies each file under its planned name, or the first free counter name beside it, never
// replacing anything. Makes the target folders, refuses targets that lead through a link or
// out of the run's tree, leaves out a copy whose destination already holds the same bytes,
// and writes each transfer to the run's journal before and after it happens. One sequence
// for plans of levels and names and for flatten plans. Used on the arrange worker's thread.

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangePlanner.h"
#include "core/base/LogSink.h"
#include "core/fs/FileTransfer.h"

#include <QByteArray>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// What became of one planned transfer.
struct TransferOutcome {
    enum class Kind {
        Moved, // moved to another folder
        Renamed, // renamed inside its own folder
        Copied, // copied; the source is untouched
        Identical, // not copied: the destination already holds a file with the same bytes
        Changed, // not transferred: the file is no longer what the preview of the plan saw
        Failed,
    };
    Kind kind = Kind::Failed;
    QString final_path; // where the file (or its copy, or the identical file) now is
    bool counter = false; // the planned name was taken: the file took a counter name
    QString error; // why it failed, or why it was left as it is
    // The source as it was looked at just before (nothing when it was no regular file).
    std::optional<ArrangeJournal::SourceStamp> stamp;
    bool transferred() const { return kind == Kind::Moved || kind == Kind::Renamed || kind == Kind::Copied; }
};

class TransferExecutor {
public:
    // A copy run when `copy`; `journal` (may be null) records every transfer and every folder
    // made; `log` takes the lines of the executor's own housekeeping.
    TransferExecutor(bool copy, ArrangeJournal::Writer *journal, LogSink log);

    // From now on decides each transfer as carrying it out now would, and changes nothing: no
    // folder made, no file moved, copied or removed. The outcomes say what a run would do: a
    // preview of the plan. Folders it would make count as made for the transfers after.
    void rehearse() { m_rehearsal = true; }

    // Makes `folder` before its transfers begin (a flatten copy's destination); a failure
    // shows in each of its transfers.
    void prepare_folder(const QString &folder);

    // Carries out one planned transfer. Renames inside one file system reach the disk with
    // `renamed`'s flush.
    TransferOutcome carry_out(
        const ArrangePlan &plan, const PlanEntry &entry, FileTransfer::FolderSync &renamed);

    // Carries out the plan's entries from `first` to `end` in order, handing each outcome to
    // `noted`; false when `stopping` ended it early (the entries left are not begun). With a
    // journal, a move run's intents reach it a batch at a time, each before its move; the
    // batches grow from one transfer over the calls of a run. A plan may be carried out a part
    // at a time while it is still being made.
    bool carry_out(const ArrangePlan &plan, qsizetype first, qsizetype end, FileTransfer::FolderSync &renamed,
        const std::function<bool()> &stopping,
        const std::function<void(const PlanEntry &, const TransferOutcome &)> &noted);
    // The whole plan.
    bool carry_out_all(const ArrangePlan &plan, FileTransfer::FolderSync &renamed,
        const std::function<bool()> &stopping,
        const std::function<void(const PlanEntry &, const TransferOutcome &)> &noted)
    {
        return carry_out(plan, 0, plan.size(), renamed, stopping, noted);
    }

    // Makes the journal and the renamed folders durable; false (with an ERROR line) when the
    // system could not say the folders are on disk.
    bool flush(FileTransfer::FolderSync &renamed);

    // The folders this run made, each with the folders it made inside it and whether a file
    // was transferred into it: what they hold without a look at the disk (see
    // EmptyFolderSweeper::take_made_folders).
    struct MadeFolder {
        QStringList folders;
        bool filled = false;
    };
    const QHash<QString, MadeFolder> &made_folders() const { return m_made; }

private:
    static constexpr qsizetype kMoveBatch = 64;
    qsizetype m_batch_size = 1; // of the next batch (see carry_out)
    // A transfer checked, its folder made and its intent recorded, ready to be carried out.
    struct Prepared {
        QString source;
        QString planned;
        QString folder;
        QString base;
        QString ext;
        bool numbered = false;
        QString free_name;
        std::optional<ArrangeJournal::SourceStamp> stamp;
        qint64 id = 0; // in the journal
        bool ready = false; // false: `outcome` says why not (failed, or an identical copy)
        bool deferred = false; // to be prepared again in the next batch (see _prepare)
        TransferOutcome outcome;
    };
    // What the transfers prepared before in the same batch will do: the names they will take and
    // the files they will move away.
    struct Batch {
        QSet<QString> claimed;
        QSet<QString> leaving;
    };
    Prepared _prepare(const ArrangePlan &plan, const PlanEntry &entry, Batch *batch);
    // What _prepare does in two steps: the file and its target folder looked at (and, for a
    // file `alone`, a copy there already), then its free name claimed and its intent recorded.
    Prepared _check(const ArrangePlan &plan, const PlanEntry &entry, bool alone);
    void _claim(Prepared &prepared, Batch *batch);
    // The entries from `first` to `end`, a leader and the members that follow it, under one
    // counter; all deferred when a file the batch moves away holds a name they need.
    std::vector<Prepared> _prepare_group(
        const ArrangePlan &plan, qsizetype first, qsizetype end, Batch &batch, bool may_defer);
    TransferOutcome _commit(const Prepared &prepared, FileTransfer::FolderSync &renamed);
    void _abandon(const std::vector<Prepared> &prepared, size_t from, qsizetype made_before);
    void _note_made(const QStringList &made);

    bool _ready_folder(const QString &root, const QString &folder, QString *why);
    // A name not free for the next transfer: taken on disk (and, rehearsing, not left by a
    // file moved away before), or given to a transfer rehearsed before.
    bool _taken(const QString &name) const;
    TransferOutcome _rehearse(const Prepared &prepared);
    FileTransfer::Candidate _candidates(
        const QString &folder, const QString &base, const QString &ext, bool numbered) const;
    void _remember_counter(
        const QString &folder, const QString &base, const QString &ext, const QString &final_path);
    std::optional<QString> _identical_copy(
        const QString &source, const QString &folder, const QString &base, const QString &ext, bool numbered);
    void _look_at_destination_folder(const QString &folder);
    void _note_copy(const QString &final_path);

    bool m_copy;
    bool m_rehearsal = false;
    // Rehearsing: the names the transfers before took, and those moved away from.
    QSet<QString> m_rehearsed_names;
    QSet<QString> m_rehearsed_left;
    ArrangeJournal::Writer *m_journal;
    LogSink m_log;
    // Target folders made or found, and those that could not be made, with the reason: their
    // files fail, the others go on.
    QSet<QString> m_made_folders;
    QHash<QString, QString> m_unmade_folders;
    QHash<QString, MadeFolder> m_made;
    // Target folders made while the current batch was prepared: empty when made, they hold no
    // name but those the batch has claimed, so a name there needs no look on disk.
    QSet<QString> m_fresh_folders;
    QSet<QString> m_plain_folders; // folders of target paths found to be no link
    QStringList m_made_order; // as they were made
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
};
