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
#include "core/arrange/ArrangeWorker.h"
#include "core/fs/FileTransfer.h"

class UndoArrangeThread : public ArrangeWorker {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("撤销整理"); }
    // `lock_folder` is where arrange runs keep their folder locks: an undo holds the same
    // locks as the run it takes back, so no run works on those folders meanwhile.
    UndoArrangeThread(
        QString journal_path, QString lock_folder, bool dry_run = false, QObject *parent = nullptr);
    ~UndoArrangeThread() override;

    // Read once the run has finished; summary() holds the totals: done (files put back plus
    // copies deleted), skipped (files left as they are, each named in the log with the
    // reason), failed, stopped, and the refusal (unreadable journal, folders held by a run).
    int returned_count() const { return m_returned; }
    int deleted_count() const { return m_deleted; }
    int left_count() const { return _summary.skipped; }
    int failure_count() const { return _summary.failed; }
    bool was_stopped() const { return _summary.stopped; }
    bool was_already_undone() const { return m_already_undone; }
    QString refusal() const { return _summary.refusal; }
    // The closing sentence (for a dry run: what would happen); empty when it did not end.
    QString closing_sentence() const { return m_closing_sentence; }

protected:
    void execute() override;
    void finish() override;

private:
    void _undo_transfer(const ArrangeJournal::Transfer &transfer, bool run_ended);
    void _flush();
    void _keep(const QString &message);
    QString _closing_sentence(bool copy_run) const;

    QString m_journal_path;
    QString m_lock_folder;
    bool m_dry_run;
    int m_returned = 0;
    int m_deleted = 0;
    bool m_already_undone = false;
    QString m_closing_sentence;
    FileTransfer::FolderSync m_renamed;
    int m_since_flush = 0;
};
