#include "core/arrange/UndoArrangeThread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "core/fs/FileCompare.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"

using ArrangeJournal::Transfer;

namespace {

bool same_stamp(const QString &path, const Transfer &transfer)
{
    const auto stamp = ArrangeJournal::size_and_time(path);
    return stamp && stamp->first == transfer.size && stamp->second == transfer.mtime_ns;
}

// Whether `path` is the transfer's source file itself (a rename keeps device and inode).
bool same_identity(const QString &path, const Transfer &transfer)
{
    if (transfer.inode == 0)
        return false;
    const std::optional<FileTransfer::FileStamp> stamp = FileTransfer::stamp_of(path);
    return stamp && stamp->device == transfer.device && stamp->inode == transfer.inode;
}

QString now_text()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// The names a transfer may have been given: its planned name, or that name with a counter.
bool is_candidate_name(const QString &name, const QString &planned_name)
{
    if (name == planned_name)
        return true;
    const int dot = planned_name.lastIndexOf(QLatin1Char('.'));
    const bool has_ext = dot > 0 && dot < planned_name.size() - 1;
    const QString base = has_ext ? planned_name.left(dot) : planned_name;
    const QString ext = has_ext ? planned_name.mid(dot) : QString();
    if (!name.startsWith(base + QLatin1Char('_')) || !name.endsWith(ext))
        return false;
    const QStringView digits
        = QStringView(name).mid(base.size() + 1, name.size() - base.size() - 1 - ext.size());
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The files beside a transfer's planned name that may be it, the planned name first.
QStringList candidate_files(const Transfer &transfer)
{
    const QFileInfo planned(transfer.planned);
    QStringList files;
    if (FileTransfer::is_regular_file(transfer.planned))
        files << transfer.planned;
    const QDir folder = planned.absoluteDir();
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (name != planned.fileName() && is_candidate_name(name, planned.fileName()))
            files << folder.filePath(name);
    }
    return files;
}

// Whether `path` lies at or below one of the run's folders, written plainly (absolute, no "."
// or ".." steps): a journal edited by hand can never send a file outside them.
bool inside_run(const QString &path, const ArrangeJournal::Run &run)
{
    if (!QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return false;
    const QStringList roots = run.lock_folders();
    for (const QString &root : roots) {
        if (!root.isEmpty() && Paths::is_at_or_below(path, QDir::cleanPath(root)))
            return true;
    }
    return false;
}

bool lock(FolderLock &folder_lock, const QString &lock_folder, const ArrangeJournal::Run &run, QString *why)
{
    QStringList folders;
    for (const QString &folder : run.lock_folders())
        folders << Paths::canonical(folder);
    QString problem;
    switch (folder_lock.acquire(lock_folder, folders, &problem)) {
    case FolderLock::Outcome::Taken:
        return true;
    case FolderLock::Outcome::Busy:
        *why = QStringLiteral("另一个整理任务正在处理文件夹 %1，请等它结束后再撤销。")
                   .arg(QDir::toNativeSeparators(problem));
        return false;
    case FolderLock::Outcome::Failed:
        *why = QStringLiteral("无法锁定文件夹：%1").arg(problem);
        return false;
    }
    return false;
}

} // namespace

namespace ArrangeRecovery {

std::optional<QString> locate_target(const Transfer &transfer)
{
    if (transfer.target)
        return same_stamp(*transfer.target, transfer) ? transfer.target : std::nullopt;
    // The completion was lost: only proof names the file. A file that looks the same at a name
    // that was taken before the transfer began is somebody else's.
    if (!transfer.copy && transfer.inode != 0) {
        const QStringList files = candidate_files(transfer);
        for (const QString &file : files) {
            if (file != transfer.source && same_identity(file, transfer) && same_stamp(file, transfer))
                return file;
        }
    }
    if (!transfer.free_name.isEmpty() && transfer.free_name != transfer.source
        && same_stamp(transfer.free_name, transfer))
        return transfer.free_name;
    return std::nullopt;
}

bool is_interrupted(const QString &journal_path)
{
    QFile file(journal_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 tail = 4096;
    if (file.size() > tail)
        file.seek(file.size() - tail);
    const QByteArray end = file.readAll();
    return !end.contains("\"kind\":\"end\"") && !end.contains("\"kind\":\"undone\"")
        && !end.contains("\"kind\":\"recovered\"");
}

int recover_interrupted(const QStringList &journals, const QString &lock_folder, const Log &log)
{
    int recovered = 0;
    for (const QString &path : journals) {
        if (!is_interrupted(path))
            continue;
        QString why;
        const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(path, &why);
        if (!run) {
            log(QStringLiteral("WARNING"), why);
            continue;
        }
        // A run still going (in another process) holds its folders: its journal is not ours.
        FolderLock folder_lock;
        if (!lock(folder_lock, lock_folder, *run, &why))
            continue;
        if (!is_interrupted(path)) // it ended while we were reading
            continue;
        log(QStringLiteral("INFO"),
            QStringLiteral("上次整理 (%1) 被中断，正在完成未完成的文件")
                .arg(run->started.toString(QStringLiteral("MM-dd HH:mm"))));
        for (const Transfer &transfer : run->transfers) {
            if (transfer.target || transfer.failed || !inside_run(transfer.source, *run)
                || !inside_run(transfer.planned, *run)
                || (!transfer.free_name.isEmpty() && !inside_run(transfer.free_name, *run)))
                continue;
            const QFileInfo source(transfer.source);
            const QFileInfo planned(transfer.planned);
            // Temporary files the transfer was writing.
            const QDir folder = planned.absoluteDir();
            const QStringList temporaries = folder.entryList(
                { FileTransfer::temporary_prefix() + QStringLiteral("*.part") }, QDir::Files | QDir::Hidden);
            for (const QString &name : temporaries) {
                if (FileTransfer::remove_abandoned_temporary(folder.filePath(name)))
                    log(QStringLiteral("INFO"),
                        QStringLiteral("删除残留的临时文件: %1").arg(folder.filePath(name)));
            }
            if (!source.isFile())
                continue; // the move went through, or the source went elsewhere
            // Only the name that was free when the transfer began can hold what it made; a
            // file anywhere else was there before and stays, whatever it holds.
            const QString file = transfer.free_name;
            if (file.isEmpty() || file == transfer.source || !FileTransfer::is_regular_file(file)
                || same_identity(file, transfer))
                continue;
            const QFileInfo info(file);
            if (info.size() == 0 && transfer.size > 0 && !info.isSymLink()) {
                // The name was reserved and the rename never came.
                if (QFile::remove(file))
                    log(QStringLiteral("INFO"), QStringLiteral("删除预留的空文件: %1").arg(file));
                continue;
            }
            if (!transfer.copy && same_stamp(file, transfer) && same_stamp(transfer.source, transfer)
                && fs::same_content(file, transfer.source)) {
                // The copy across file systems was complete: the move is finished.
                if (QFile::remove(transfer.source))
                    log(QStringLiteral("INFO"),
                        QStringLiteral("完成移动: %1 -> %2").arg(transfer.source, file));
            }
        }
        if (ArrangeJournal::append(path,
                { { QStringLiteral("kind"), QStringLiteral("recovered") },
                    { QStringLiteral("at"), now_text() } },
                &why))
            ++recovered;
        else
            log(QStringLiteral("WARNING"), why);
    }
    return recovered;
}

} // namespace ArrangeRecovery

UndoArrangeThread::UndoArrangeThread(QString journal_path, QString lock_folder, bool dry_run, QObject *parent)
    : WorkerThread(parent)
    , m_journal_path(std::move(journal_path))
    , m_lock_folder(std::move(lock_folder))
    , m_dry_run(dry_run)
{
}

UndoArrangeThread::~UndoArrangeThread()
{
    _stop_flag.store(true);
    wait();
}

void UndoArrangeThread::log(const QString &level, const QString &message)
{
    report(level, message);
}

void UndoArrangeThread::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log_signal(level, log_line(level, message));
}

void UndoArrangeThread::execute()
{
    _run();
}

void UndoArrangeThread::finish()
{
    m_failed += _summary.failed; // what escaped the run, caught by the base
    m_stopped = is_stopping() && m_refusal.isEmpty();
    _summary = { m_returned + m_deleted, m_left, m_failed, m_stopped, m_refusal };
}

void UndoArrangeThread::_run()
{
    QString why;
    const std::optional<ArrangeJournal::Run> journal = ArrangeJournal::read(m_journal_path, &why);
    if (!journal) {
        m_refusal = why;
        log(QStringLiteral("ERROR"), why);
        return;
    }
    // Every path of the journal must lie in the run's folders before anything is touched.
    for (const Transfer &transfer : journal->transfers) {
        const bool inside = inside_run(transfer.source, *journal) && inside_run(transfer.planned, *journal)
            && (!transfer.target || inside_run(*transfer.target, *journal))
            && (transfer.free_name.isEmpty() || inside_run(transfer.free_name, *journal));
        if (!inside) {
            m_refusal = QStringLiteral("整理记录已损坏 (路径不在整理的文件夹中): %1").arg(m_journal_path);
            log(QStringLiteral("ERROR"), m_refusal);
            return;
        }
    }
    for (const QString &folder : journal->made_folders + journal->removed_folders) {
        // A copy run may have made the folders above its destination as well.
        const bool above_destination = !journal->destination.isEmpty() && QDir::cleanPath(folder) == folder
            && Paths::is_at_or_below(journal->destination, folder)
            && !Paths::same_path(journal->destination, folder);
        if (!inside_run(folder, *journal) && !above_destination) {
            m_refusal = QStringLiteral("整理记录已损坏 (路径不在整理的文件夹中): %1").arg(m_journal_path);
            log(QStringLiteral("ERROR"), m_refusal);
            return;
        }
    }
    if (journal->undone) {
        m_already_undone = true;
        log(QStringLiteral("INFO"), QStringLiteral("这次整理已经撤销过了，没有需要恢复的文件"));
        Q_EMIT progress_signal(100);
        return;
    }
    FolderLock folder_lock;
    if (!m_dry_run && !lock(folder_lock, m_lock_folder, *journal, &why)) {
        m_refusal = why;
        log(QStringLiteral("ERROR"), why);
        return;
    }

    const QList<Transfer> &transfers = journal->transfers;
    const int total = int(transfers.size());
    for (int i = total - 1; i >= 0; --i) {
        if (is_stopping()) {
            _flush();
            log(QStringLiteral("WARNING"), QStringLiteral("撤销操作被用户中断"));
            return;
        }
        _undo_transfer(transfers.at(i), journal->ended);
        Q_EMIT progress_signal(qMin(99, int(double(total - i) / total * 100)));
    }

    _flush();
    if (!m_dry_run) {
        // The folders the run removed come back, so the tree is the one before the run; the
        // folders it made go when nothing is left in them.
        for (auto it = journal->removed_folders.crbegin(); it != journal->removed_folders.crend(); ++it) {
            if (!QFileInfo(*it).exists() && !QDir().mkpath(*it))
                log(QStringLiteral("WARNING"), QStringLiteral("无法重新创建文件夹: %1").arg(*it));
        }
        for (auto it = journal->made_folders.crbegin(); it != journal->made_folders.crend(); ++it)
            QDir().rmdir(*it); // only when empty
        if (!ArrangeJournal::append(m_journal_path,
                { { QStringLiteral("kind"), QStringLiteral("undone") },
                    { QStringLiteral("at"), now_text() } },
                &why)) {
            log(QStringLiteral("ERROR"), why);
            ++m_failed;
        }
    }
    m_closing_sentence = _closing_sentence(journal->copy);
    log(QStringLiteral("INFO"), m_closing_sentence);
    Q_EMIT progress_signal(100);
}

QString UndoArrangeThread::_closing_sentence(bool copy_run) const
{
    if (m_dry_run) {
        const QString what = copy_run ? QStringLiteral("将删除 %1 个复制的文件").arg(m_deleted)
                                      : QStringLiteral("将恢复 %1 个文件").arg(m_returned);
        return QStringLiteral("%1，%2 个文件保留原样（未做任何改动）").arg(what).arg(m_left);
    }
    const QString what = copy_run ? QStringLiteral("已删除 %1 个复制的文件").arg(m_deleted)
                                  : QStringLiteral("%1 个文件已恢复").arg(m_returned);
    return QStringLiteral("撤销完成：%1，%2 个文件保留原样，%3 个文件失败")
        .arg(what)
        .arg(m_left)
        .arg(m_failed);
}

void UndoArrangeThread::_keep(const QString &message)
{
    ++m_left;
    log(QStringLiteral("WARNING"), message);
}

void UndoArrangeThread::_flush()
{
    m_since_flush = 0;
    QString error;
    if (!m_renamed.flush(&error)) {
        log(QStringLiteral("ERROR"), QStringLiteral("无法把文件夹的改动写入磁盘: %1").arg(error));
        ++m_failed;
    }
}

void UndoArrangeThread::_undo_transfer(const Transfer &transfer, bool run_ended)
{
    if (transfer.failed)
        return;
    const std::optional<QString> target = ArrangeRecovery::locate_target(transfer);
    const bool source_there = FileTransfer::is_regular_file(transfer.source);

    if (transfer.copy) {
        if (!target) {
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
            ++m_failed;
            log(QStringLiteral("ERROR"), QStringLiteral("无法删除复制的文件: %1").arg(*target));
        }
        return;
    }

    if (!target) {
        if (source_there && same_stamp(transfer.source, transfer))
            return; // never moved (a run cut short), or put back by an earlier undo
        if (!run_ended && !transfer.target)
            return; // a transfer that never happened
        const QString where = transfer.target.value_or(transfer.planned);
        _keep(QFileInfo::exists(where) ? QStringLiteral("文件在整理后被修改过，保留原样: %1").arg(where)
                                       : QStringLiteral("文件已不在整理后的位置，无法恢复: %1").arg(where));
        return;
    }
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
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent)) {
        ++m_failed;
        log(QStringLiteral("ERROR"), QStringLiteral("无法创建文件夹 %1，文件保留在 %2").arg(parent, *target));
        return;
    }
    // Back under its old name or not at all: never a counter, never over another file. The
    // folders reach the disk together, every few hundred files and at the end.
    const QString source = transfer.source;
    const FileTransfer::Outcome outcome = FileTransfer::move(
        *target, [source](int attempt) { return attempt == 0 ? source : QString(); }, &m_renamed);
    if (++m_since_flush >= ArrangeJournal::kSyncEvery)
        _flush();
    if (!outcome.ok()) {
        ++m_failed;
        log(QStringLiteral("ERROR"), QStringLiteral("无法移回 %1: %2").arg(*target, outcome.error));
        return;
    }
    ++m_returned;
    log(QStringLiteral("INFO"), QStringLiteral("已恢复: %1 -> %2").arg(*target, transfer.source));
}
