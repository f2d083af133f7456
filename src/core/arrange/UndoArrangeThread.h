#pragma once

// Takes an arrange run back from its journal, and finishes what a killed run left half done.
//
// Undo walks the run's transfers in reverse: a moved file goes back to its source through
// FileTransfer (never replacing what now stands there), a copy is deleted only while its source
// still holds the same bytes (else it may be the only copy left), a file that is gone or
// changed is left alone and named. Folders the run removed
// are made again and folders it made are removed when empty. A journal cut short by a crash is
// resolved file by file from whichever of source and target exists. The journal then records
// that it was undone, so a second undo does nothing.

#include "core/arrange/ArrangeJournal.h"
#include "core/base/WorkerThread.h"
#include "core/fs/FileTransfer.h"

#include <functional>

class UndoArrangeThread : public WorkerThread {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("撤销整理"); }
    // `lock_folder` is where arrange runs keep their folder locks: an undo holds the same
    // locks as the run it takes back, so no run works on those folders meanwhile.
    UndoArrangeThread(
        QString journal_path, QString lock_folder, bool dry_run = false, QObject *parent = nullptr);
    ~UndoArrangeThread() override;

    void log(const QString &level, const QString &message);

    // Read once the run has finished. Moved files put back, copies deleted, files left as
    // they are (each named in the log with the reason), failures.
    int returned_count() const { return m_returned; }
    int deleted_count() const { return m_deleted; }
    int left_count() const { return m_left; }
    int failure_count() const { return m_failed; }
    bool was_stopped() const { return m_stopped; }
    bool was_already_undone() const { return m_already_undone; }
    // Why it could not start (unreadable journal, folders held by a run); empty when it ran.
    QString refusal() const { return m_refusal; }
    // The closing sentence (for a dry run: what would happen); empty when it did not end.
    QString closing_sentence() const { return m_closing_sentence; }

Q_SIGNALS:
    void progress_signal(int percent);
    void log_signal(const QString &level, const QString &line);

protected:
    void execute() override;
    void finish() override;
    void deliver_line(const QString &level, const QString &message) override;

private:
    void _run();
    void _undo_transfer(const ArrangeJournal::Transfer &transfer, bool run_ended);
    void _flush();
    void _keep(const QString &message);
    QString _closing_sentence(bool copy_run) const;

    QString m_journal_path;
    QString m_lock_folder;
    bool m_dry_run;
    int m_returned = 0;
    int m_deleted = 0;
    int m_left = 0;
    int m_failed = 0;
    bool m_stopped = false;
    bool m_already_undone = false;
    QString m_refusal;
    QString m_closing_sentence;
    FileTransfer::FolderSync m_renamed;
    int m_since_flush = 0;
};

namespace ArrangeRecovery {

using Log = std::function<void(const QString &level, const QString &message)>;

// Whether the journal's run ended neither normally nor by undo or recovery (looks at its tail).
bool is_interrupted(const QString &journal_path);

// Finishes, for every interrupted journal of `journals` whose folders no live run holds,
// what its run left half done: a verified copy whose source still exists has its source
// removed (the move is finished), an empty placeholder reserved for a name is removed, a stale
// temporary file is removed. Marks each journal recovered. Returns the number of journals
// recovered; problems go to `log`.
int recover_interrupted(const QStringList &journals, const QString &lock_folder, const Log &log);

// Where the file of a transfer is now, judged by size and modification time: its recorded
// target, else (a run cut short) its planned name or a counter name beside it.
std::optional<QString> locate_target(const ArrangeJournal::Transfer &transfer);

} // namespace ArrangeRecovery
