#include "core/arrange/ArrangeRecovery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/fs/FileCompare.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/Paths.h"

using ArrangeJournal::Transfer;

namespace {

// Whether `path` is the transfer's source file itself (a rename keeps device and inode).
bool same_identity(const QString &path, const Transfer &transfer)
{
    if (transfer.inode == 0)
        return false;
    const std::optional<FileTransfer::FileStamp> stamp = FileTransfer::stamp_of(path);
    return stamp && stamp->device == transfer.device && stamp->inode == transfer.inode;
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

} // namespace

namespace ArrangeRecovery {

bool same_stamp(const QString &path, const Transfer &transfer)
{
    const auto stamp = ArrangeJournal::size_and_time(path);
    return stamp && stamp->first == transfer.size && stamp->second == transfer.mtime_ns;
}

QString now_text()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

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

bool lock_run_folders(
    FolderLock &folder_lock, const QString &lock_folder, const ArrangeJournal::Run &run, QString *why)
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

std::optional<QString> locate_target(const Transfer &transfer)
{
    if (transfer.target)
        return same_stamp(*transfer.target, transfer) ? transfer.target : std::nullopt;
    // The completion was lost: only proof names the file. A file that looks the same at a name
    // that was taken before the transfer began is somebody else's.
    if (!transfer.copy && transfer.inode != 0) {
        const QStringList files = candidate_files(transfer);
        for (const QString &file : files) {
            if (!Paths::same_path(file, transfer.source) && same_identity(file, transfer)
                && same_stamp(file, transfer))
                return file;
        }
    }
    if (!transfer.free_name.isEmpty() && !Paths::same_path(transfer.free_name, transfer.source)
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
        if (!lock_run_folders(folder_lock, lock_folder, *run, &why))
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
            if (file.isEmpty() || Paths::same_path(file, transfer.source)
                || !FileTransfer::is_regular_file(file) || same_identity(file, transfer))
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
