/*
 * Undoes one arrange run from its journal on a worker thread. It reads the journal and refuses it
 * when any recorded path lies outside the run's folders, stops early when the journal is already
 * marked undone, and otherwise takes the run folders' lock (not in a dry run). It then walks the
 * transfers from last to first: a moved file goes back under its source name only when that name
 * is free, and a copy is deleted only while its source still holds the same bytes. Afterwards it
 * flushes the folder renames, brings back removed folders, removes empty made folders and appends
 * an "undone" record to the journal; a dry run only counts and logs.
 */
#include "core/arrange/UndoArrangeThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "core/arrange/ArrangeRecovery.h"
#include "core/fs/FileCompare.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"

using ArrangeJournal::Transfer;
using ArrangeRecovery::inside_run;
using ArrangeRecovery::now_text;
using ArrangeRecovery::same_stamp;

UndoArrangeThread::UndoArrangeThread(QString journal_path, QString lock_folder, bool dry_run, QObject *parent)
    : ArrangeWorker(parent)
    , m_journal_path(std::move(journal_path))
    , m_lock_folder(std::move(lock_folder))
    , m_dry_run(dry_run)
{
}

UndoArrangeThread::~UndoArrangeThread()
{
    // Stop is asked before the wait, so the loop in execute can return at its next is_stopping
    // check instead of running to the end.
    _stop_flag.store(true);
    wait();
}

void UndoArrangeThread::finish()
{
    // Both kinds of undone transfer count as done; in a dry run these are the ones that would be
    // done.
    _summary.done = m_returned + m_deleted;
}

void UndoArrangeThread::execute()
{
    QString why;
    const std::optional<ArrangeJournal::Run> journal = ArrangeJournal::read(m_journal_path, &why);
    if (!journal) {
        _summary.refusal = why;
        log(QStringLiteral("ERROR"), why);
        return;
    }
    // Every path of the journal must lie in the run's folders before anything is touched.
    for (const Transfer &transfer : journal->transfers) {
        // A target or free name that was never recorded is not checked; each one that was recorded
        // must lie inside the run.
        const bool inside = inside_run(transfer.source, *journal) && inside_run(transfer.planned, *journal)
            && (!transfer.target || inside_run(*transfer.target, *journal))
            && (transfer.free_name.isEmpty() || inside_run(transfer.free_name, *journal));
        if (!inside) {
            _summary.refusal
                = QStringLiteral("整理记录已损坏 (路径不在整理的文件夹中): %1").arg(m_journal_path);
            log(QStringLiteral("ERROR"), _summary.refusal);
            return;
        }
    }
    for (const QString &folder : journal->made_folders + journal->removed_folders) {
        // A copy run may have made the folders above its destination as well.
        const bool above_destination = !journal->destination.isEmpty() && QDir::cleanPath(folder) == folder
            && Paths::is_at_or_below(journal->destination, folder)
            && !Paths::same_path(journal->destination, folder);
        if (!inside_run(folder, *journal) && !above_destination) {
            _summary.refusal
                = QStringLiteral("整理记录已损坏 (路径不在整理的文件夹中): %1").arg(m_journal_path);
            log(QStringLiteral("ERROR"), _summary.refusal);
            return;
        }
    }
    // This check comes after the path checks, so a damaged journal is refused even when it says it
    // was undone.
    if (journal->undone) {
        m_already_undone = true;
        log(QStringLiteral("INFO"), QStringLiteral("这次整理已经撤销过了，没有需要恢复的文件"));
        report_progress(100);
        return;
    }
    FolderLock folder_lock;
    // A dry run changes nothing, so it takes no lock.
    if (!m_dry_run && !ArrangeRecovery::lock_run_folders(folder_lock, m_lock_folder, *journal, &why)) {
        _summary.refusal = why;
        log(QStringLiteral("ERROR"), why);
        return;
    }

    const QList<Transfer> &transfers = journal->transfers;
    const int total = int(transfers.size());
    // Last to first: when a later transfer took a name an earlier one freed, undoing the later one
    // first frees that name before the earlier file needs it.
    for (int i = total - 1; i >= 0; --i) {
        if (is_stopping()) {
            // Renames done before the stop still reach the disk.
            _flush();
            log(QStringLiteral("WARNING"), QStringLiteral("撤销操作被用户中断"));
            return;
        }
        _undo_transfer(transfers.at(i), journal->ended);
        // With 200 transfers, the first step gives 0 and the last gives 100, capped at 99; 100 is
        // only reported once everything after the loop is done. With no transfers the loop never
        // divides.
        report_progress(qMin(99, int(double(total - i) / total * 100)));
    }

    _flush();
    if (!m_dry_run) {
        // The folders the run removed come back, so the tree is the one before the run; the
        // folders it made go when nothing is left in them.
        for (auto it = journal->removed_folders.crbegin(); it != journal->removed_folders.crend(); ++it) {
            // mkpath also makes any missing parents; the list is walked in reverse order.
            if (!QFileInfo(*it).exists() && !QDir().mkpath(*it))
                log(QStringLiteral("WARNING"), QStringLiteral("无法重新创建文件夹: %1").arg(*it));
        }
        for (auto it = journal->made_folders.crbegin(); it != journal->made_folders.crend(); ++it)
            QDir().rmdir(*it); // only when empty
        // Only a real run is marked undone, so a dry run can be followed by the real one.
        if (!ArrangeJournal::append(m_journal_path,
                { { QStringLiteral("kind"), QStringLiteral("undone") },
                    { QStringLiteral("at"), now_text() } },
                &why)) {
            log(QStringLiteral("ERROR"), why);
            ++_summary.failed;
        }
    }
    m_closing_sentence = _closing_sentence(journal->copy);
    log(QStringLiteral("INFO"), m_closing_sentence);
    report_progress(100);
}

QString UndoArrangeThread::_closing_sentence(bool copy_run) const
{
    // A dry run's sentence reports no failures, since nothing was attempted.
    if (m_dry_run) {
        const QString what = copy_run ? QStringLiteral("将删除 %1 个复制的文件").arg(m_deleted)
                                      : QStringLiteral("将恢复 %1 个文件").arg(m_returned);
        return QStringLiteral("%1，%2 个文件保留原样（未做任何改动）").arg(what).arg(_summary.skipped);
    }
    const QString what = copy_run ? QStringLiteral("已删除 %1 个复制的文件").arg(m_deleted)
                                  : QStringLiteral("%1 个文件已恢复").arg(m_returned);
    return QStringLiteral("撤销完成：%1，%2 个文件保留原样，%3 个文件失败")
        .arg(what)
        .arg(_summary.skipped)
        .arg(_summary.failed);
}

void UndoArrangeThread::_keep(const QString &message)
{
    ++_summary.skipped;
    log(QStringLiteral("WARNING"), message);
}

void UndoArrangeThread::_flush()
{
    m_since_flush = 0;
    QString error;
    // The counter is reset even when the flush fails; a failure counts once in the summary.
    if (!m_renamed.flush(&error)) {
        log(QStringLiteral("ERROR"), QStringLiteral("无法把文件夹的改动写入磁盘: %1").arg(error));
        ++_summary.failed;
    }
}

void UndoArrangeThread::_undo_transfer(const Transfer &transfer, bool run_ended)
{
    // A failed transfer moved or copied nothing, so there is nothing to undo.
    if (transfer.failed)
        return;
    const std::optional<QString> target = ArrangeRecovery::locate_target(transfer);
    const bool source_there = FileTransfer::is_regular_file(transfer.source);

    if (transfer.copy) {
        if (!target) {
            // The recorded copy is still there, but it was not accepted as the target, so it
            // changed after the run.
            if (transfer.target && QFileInfo::exists(*transfer.target))
                _keep(QStringLiteral("复制的文件在整理后被修改过，保留: %1").arg(*transfer.target));
            return; // never made, or removed already
        }
        // A copy may be the only one left: it goes only while its source holds the same bytes.
        if (!source_there) {
            _keep(QStringLiteral("原文件 %1 已不存在，保留复制的文件: %2").arg(transfer.source, *target));
            return;
        }
        if (!QFileInfo(transfer.source).isReadable()) {
            _keep(QStringLiteral("原文件 %1 无法读取，保留复制的文件: %2").arg(transfer.source, *target));
            return;
        }
        if (!fs::same_content(*target, transfer.source)) {
            // same_stamp picks the message: when the source still matches its recorded stamp, the
            // copy is the one that differs.
            _keep(same_stamp(transfer.source, transfer)
                    ? QStringLiteral("复制的文件与原文件 %1 内容不同，保留: %2").arg(transfer.source, *target)
                    : QStringLiteral("原文件 %1 在整理后被修改过，保留复制的文件: %2")
                          .arg(transfer.source, *target));
            return;
        }
        if (m_dry_run) {
            log(QStringLiteral("INFO"), QStringLiteral("将删除复制的文件: %1").arg(*target));
            ++m_deleted;
            return;
        }
        if (QFile::remove(*target)) {
            ++m_deleted;
            log(QStringLiteral("INFO"), QStringLiteral("已删除复制的文件: %1").arg(*target));
        } else {
            ++_summary.failed;
            log(QStringLiteral("ERROR"), QStringLiteral("无法删除复制的文件: %1").arg(*target));
        }
        return;
    }

    if (!target) {
        // Nothing was found at the target and the source is unchanged, so there is nothing to put
        // back.
        if (source_there && same_stamp(transfer.source, transfer))
            return; // never moved (a run cut short), or put back by an earlier undo
        if (!run_ended && !transfer.target)
            return; // a transfer that never happened
        const QString where = transfer.target.value_or(transfer.planned);
        _keep(QFileInfo::exists(where) ? QStringLiteral("文件在整理后被修改过，保留原样: %1").arg(where)
                                       : QStringLiteral("文件已不在整理后的位置，无法恢复: %1").arg(where));
        return;
    }
    // QFileInfo::exists follows links, so a broken link at the source is caught only by isSymLink.
    if (QFileInfo::exists(transfer.source) || QFileInfo(transfer.source).isSymLink()) {
        // A cut-short move across file systems left the source and its copy: the copy goes.
        if (source_there && !transfer.target && same_stamp(transfer.source, transfer)
            && fs::same_content(*target, transfer.source)) {
            if (!m_dry_run)
                QFile::remove(*target);
            return;
        }
        _keep(QStringLiteral("原位置已有其他文件，保留在 %1: %2").arg(*target, transfer.source));
        return;
    }
    if (m_dry_run) {
        ++m_returned;
        log(QStringLiteral("INFO"), QStringLiteral("将恢复: %1 -> %2").arg(*target, transfer.source));
        return;
    }
    const QString parent = QFileInfo(transfer.source).absolutePath();
    // The source's folder may have been removed after the run; it is made again, parents included.
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
        ++_summary.failed;
        log(QStringLiteral("ERROR"), QStringLiteral("无法创建文件夹 %1，文件保留在 %2").arg(parent, *target));
        return;
    }
    // Back under its old name or not at all: never a counter, never over another file. The
    // folders reach the disk together, every thousand files and at the end.
    const QString source = transfer.source;
    const FileTransfer::Outcome outcome = FileTransfer::move(
        *target, [source](int attempt) { return attempt == 0 ? source : QString(); }, &m_renamed);
    // The counter adds up moves whatever their outcome, failed ones included.
    if (++m_since_flush >= ArrangeJournal::kSyncEvery)
        _flush();
    if (!outcome.ok()) {
        ++_summary.failed;
        log(QStringLiteral("ERROR"), QStringLiteral("无法移回 %1: %2").arg(*target, outcome.error));
        return;
    }
    ++m_returned;
    log(QStringLiteral("INFO"), QStringLiteral("已恢复: %1 -> %2").arg(*target, transfer.source));
}
