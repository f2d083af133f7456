#include "core/arrange/TransferExecutor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeNaming.h"
#include "core/fs/FileCompare.h"
#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"
#include "core/media/FileTypes.h"

namespace {

QString parent_of(const QString &folder)
{
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? folder.left(slash) : QString();
}

// Makes `folder` with its missing parents, adding each folder it made to `made_list`. `known`
// holds the folders made or found earlier (many files share one): below the nearest of them
// each new folder costs a single call, where a general mkpath first fails on every missing
// parent in turn.
bool make_folder(const QString &folder, QSet<QString> &known, QString *why, QStringList *made_list)
{
    if (known.contains(folder))
        return true;
    QString existing = folder;
    QStringList missing;
    while (!existing.isEmpty() && !known.contains(existing)) {
        missing.prepend(existing.mid(existing.lastIndexOf(QLatin1Char('/')) + 1));
        existing = parent_of(existing);
    }
    bool made = !existing.isEmpty();
    QString path = existing;
    for (const QString &name : std::as_const(missing)) {
        if (!made)
            break;
        path += QLatin1Char('/') + name;
        if (QDir().mkdir(path))
            made_list->append(path);
        else
            made = QFileInfo(path).isDir();
    }
    if (!made) {
        QStringList absent;
        for (QString step = folder; !step.isEmpty() && !QFileInfo::exists(step); step = parent_of(step))
            absent.prepend(step);
        errno = 0;
        if (QDir().mkpath(folder)) {
            *made_list += absent;
        } else {
            // mkpath leaves the reason of its last step in errno.
            const int code = errno ? errno : EACCES;
            // The steps it made before it failed (a disk full at the third level) are this run's
            // own: absent a moment ago, folders now. Recorded, the undo takes them away again.
            for (const QString &step : std::as_const(absent)) {
                if (QFileInfo(step).isDir())
                    *made_list += step;
            }
            *why = QStringLiteral("无法创建文件夹 '%1': %2")
                       .arg(folder, QString::fromLocal8Bit(std::strerror(code)));
            return false;
        }
    }
    for (QString step = folder; !step.isEmpty() && step != existing; step = parent_of(step))
        known.insert(step);
    return true;
}

// What make_folder would find, without making anything: false (with the reason) where a
// file stands in the way or the nearest folder that exists takes no new entry.
bool could_make_folder(const QString &folder, QSet<QString> &known, QString *why)
{
    if (known.contains(folder))
        return true;
    QString existing = folder;
    while (!existing.isEmpty() && !known.contains(existing) && !QFileInfo::exists(existing))
        existing = parent_of(existing);
    if (!existing.isEmpty() && !known.contains(existing)) {
        const QFileInfo info(existing);
        int code = 0;
        if (!info.isDir())
            code = existing == folder ? EEXIST : ENOTDIR;
        else if (!info.isWritable() || !info.isExecutable())
            code = EACCES;
        if (code != 0) {
            // As the run would say it: the folder to make, or the folder to move into.
            const bool write_into = existing == folder && code != EEXIST;
            *why = QStringLiteral("%1 '%2': %3")
                       .arg(write_into ? QStringLiteral("无法写入文件夹") : QStringLiteral("无法创建文件夹"),
                           folder, QString::fromLocal8Bit(std::strerror(code)));
            return false;
        }
    }
    for (QString step = folder; !step.isEmpty() && step != existing; step = parent_of(step))
        known.insert(step);
    known.insert(folder);
    return true;
}

// A digest of the first bytes of a file; files of one size rarely share it unless equal.
QByteArray head_digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unreadable");
    return QCryptographicHash::hash(file.read(64 * 1024), QCryptographicHash::Sha1);
}

// A folder of the target tree that is a link (say "2024" pointing elsewhere) would carry
// files out of the folders the user chose; such a target is refused. `plain` holds the folders
// found to be no link before: thousands of target folders share a few parents.
bool leads_through_link(const QString &root, const QString &folder, QString *link, QSet<QString> &plain)
{
    const QString base = QDir::cleanPath(root);
    const QString relative = QDir(base).relativeFilePath(QDir::cleanPath(folder));
    if (relative == QLatin1String("."))
        return false;
    QString current = base;
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        if (plain.contains(current))
            continue;
        const QFileInfo info(current);
        if (info.isSymLink()) {
            *link = current;
            return true;
        }
        if (!info.exists())
            break;
        plain.insert(current);
    }
    return false;
}

// The one check of a name before its transfer: the file stays inside the tree of its run,
// under a name of its own.
bool inside_target_tree(const QString &new_path, const QString &root, const QString &name, QString *why)
{
    const QString folder = QFileInfo(new_path).absolutePath();
    const bool name_ok = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'))
#ifdef Q_OS_WIN
        && !name.contains(QLatin1Char('\\'))
#endif
        ;
    if (name_ok && Paths::is_at_or_below(folder, root))
        return true;
    *why = QStringLiteral("目标 %1 不在整理的文件夹 %2 之内").arg(new_path, root);
    return false;
}

QString counter_key(const QString &folder, const QString &base, const QString &ext)
{
    return folder + QLatin1Char('/') + base + QChar(0) + ext;
}

} // namespace

TransferExecutor::TransferExecutor(bool copy, ArrangeJournal::Writer *journal, LogSink log)
    : m_copy(copy)
    , m_journal(journal)
    , m_log(std::move(log))
{
}

void TransferExecutor::prepare_folder(const QString &folder)
{
    QString why;
    QStringList made;
    make_folder(folder, m_made_folders, &why, &made);
    _note_made(made);
}

void TransferExecutor::_note_made(const QStringList &made)
{
    // A folder made reaches the journal at once, not with the batch's intents: a run killed
    // while it prepares a batch has made folders for moves it never began, and only a record
    // lets the undo take them away again.
    for (const QString &path : made) {
        if (m_journal)
            m_journal->folder_made(path);
        m_made.insert(path, {});
        m_made_order.append(path);
        if (const auto parent = m_made.find(parent_of(path)); parent != m_made.end())
            parent->folders.append(path);
    }
    if (m_journal && !made.isEmpty())
        m_journal->hand_over();
}

bool TransferExecutor::_ready_folder(const QString &root, const QString &folder, QString *why)
{
    if (const auto unmade = m_unmade_folders.constFind(folder); unmade != m_unmade_folders.constEnd()) {
        *why = *unmade;
        return false;
    }
    // Many files share a target folder: it is checked and made (or found) once.
    if (m_made_folders.contains(folder))
        return true;
    QString link;
    if (leads_through_link(root, folder, &link, m_plain_folders)) {
        *why = QStringLiteral("目标文件夹 %1 是一个链接").arg(link);
        return false;
    }
    QStringList made;
    const bool ready = m_rehearsal ? could_make_folder(folder, m_made_folders, why)
                                   : make_folder(folder, m_made_folders, why, &made);
    _note_made(made);
    if (made.contains(folder))
        m_fresh_folders.insert(folder);
    if (!ready) {
        m_unmade_folders.insert(folder, *why);
        return false;
    }
    if (m_copy && !m_folder_sizes.contains(folder))
        _look_at_destination_folder(folder);
    return true;
}

TransferExecutor::Prepared TransferExecutor::_prepare(
    const ArrangePlan &plan, const PlanEntry &entry, Batch *batch)
{
    Prepared prepared = _check(plan, entry, true);
    if (prepared.ready)
        _claim(prepared, batch);
    return prepared;
}

TransferExecutor::Prepared TransferExecutor::_check(
    const ArrangePlan &plan, const PlanEntry &entry, bool alone)
{
    Prepared prepared;
    prepared.source = plan.old_path(entry);
    prepared.planned = plan.new_path(entry);
    const QFileInfo target(prepared.planned);
    prepared.folder = target.absolutePath();
    const QString name = target.fileName();
    prepared.ext = file_extension(name);
    prepared.numbered = entry.numbered;
    prepared.base = entry.numbered ? QString() : file_base_name(name);

    // Only regular files are moved or copied: reading a FIFO or a device could block the run.
    prepared.stamp = ArrangeJournal::stamp_of(prepared.source);
    TransferOutcome &outcome = prepared.outcome;
    outcome.stamp = prepared.stamp;
    // A previewed plan is carried out only for the files the preview saw: a file edited,
    // replaced or removed since then may no longer belong where the preview showed it.
    if (const ArrangePlan::Stamp *expected = plan.expected(entry); expected && *expected != prepared.stamp) {
        outcome.kind = TransferOutcome::Kind::Changed;
        if (!*expected)
            outcome.error = QStringLiteral("预览时它还不是一个普通文件");
        else if (prepared.stamp)
            outcome.error = QStringLiteral("预览之后被修改过");
        else if (QFileInfo::exists(prepared.source) || QFileInfo(prepared.source).isSymLink())
            outcome.error = QStringLiteral("预览之后已不是普通文件");
        else
            outcome.error = QStringLiteral("预览之后被删除或移走了");
        return prepared;
    }
    if (!prepared.stamp) {
        outcome.error = QFileInfo::exists(prepared.source) ? QStringLiteral("不是普通文件")
                                                           : QStringLiteral("文件不存在");
        return prepared;
    }
    if (!inside_target_tree(prepared.planned, plan.root(entry), name, &outcome.error)
        || !_ready_folder(plan.root(entry), prepared.folder, &outcome.error))
        return prepared;
    if (m_copy && alone) {
        // A rerun after an interrupted copy: what is there already is not copied again.
        if (std::optional<QString> existing = _identical_copy(
                prepared.source, prepared.folder, prepared.base, prepared.ext, prepared.numbered)) {
            outcome.kind = TransferOutcome::Kind::Identical;
            outcome.final_path = std::move(*existing);
            return prepared;
        }
    }
    prepared.ready = true;
    return prepared;
}

void TransferExecutor::_claim(Prepared &prepared, Batch *batch)
{
    if (m_journal && prepared.free_name.isEmpty()) {
        // The name the transfer will take, free now and not claimed by a transfer before it in
        // the same batch: the proof, should the completion be lost, that the file found there
        // later is the run's own.
        const FileTransfer::Candidate candidates
            = _candidates(prepared.folder, prepared.base, prepared.ext, prepared.numbered);
        const bool fresh = m_fresh_folders.contains(prepared.folder);
        for (int attempt = 0; attempt < 1000 && prepared.free_name.isEmpty(); ++attempt) {
            const QString candidate = candidates(attempt);
            if (candidate.isEmpty())
                break;
            if (batch && batch->claimed.contains(candidate))
                continue;
            if (fresh || !FileTransfer::name_taken(candidate)) {
                prepared.free_name = candidate;
            } else if (batch && batch->leaving.contains(candidate)) {
                // A file this batch moves away holds the name: carried out one by one, this
                // file would take it. It waits for the next batch, prepared after that move.
                prepared.deferred = true;
                return;
            }
        }
    }
    if (batch) {
        if (!prepared.free_name.isEmpty())
            batch->claimed.insert(prepared.free_name);
        batch->leaving.insert(prepared.source);
    }
    if (m_journal)
        prepared.id = m_journal->intent(
            m_copy, prepared.source, prepared.planned, prepared.free_name, prepared.stamp);
}

std::vector<TransferExecutor::Prepared> TransferExecutor::_prepare_group(
    const ArrangePlan &plan, qsizetype first, qsizetype end, Batch &batch, bool may_defer)
{
    // A group (a leader and the members that follow it) takes one counter: the first at which
    // every member's name is free (or, in a copy run, holds that member's very bytes already).
    std::vector<Prepared> group;
    for (qsizetype k = first; k < end; ++k)
        group.push_back(_check(plan, plan.at(k), false));
    Prepared &leader = group.front();
    if (leader.outcome.kind == TransferOutcome::Kind::Changed) {
        // Its members stay with it, as they were.
        for (size_t m = 1; m < group.size(); ++m) {
            if (!group[m].ready)
                continue;
            group[m].ready = false;
            group[m].outcome.kind = TransferOutcome::Kind::Changed;
            group[m].outcome.error
                = QStringLiteral("随 %1 保持原样").arg(QFileInfo(leader.source).fileName());
        }
        return group;
    }
    std::vector<QString> tails(group.size()); // what follows the leader's base in each name
    bool together = leader.ready && !leader.numbered;
    for (size_t m = 0; m < group.size() && together; ++m) {
        const QString name = QFileInfo(group[m].planned).fileName();
        together = group[m].folder == leader.folder && name.startsWith(leader.base);
        tails[m] = name.mid(leader.base.size());
    }
    std::vector<QString> names(group.size());
    std::vector<bool> identical(group.size(), false);
    bool found = false;
    if (together) {
        const bool fresh = m_fresh_folders.contains(leader.folder);
        const FileTransfer::Candidate candidates = _candidates(leader.folder, leader.base, leader.ext, false);
        for (int attempt = 0; attempt < 1000 && !found; ++attempt) {
            const QString leader_name = candidates(attempt);
            const QString prefix = leader_name.left(leader_name.size() - leader.ext.size());
            found = true;
            for (size_t m = 0; m < group.size() && found; ++m) {
                if (!group[m].ready)
                    continue;
                names[m] = prefix + tails[m];
                identical[m] = false;
                if (batch.claimed.contains(names[m])) {
                    found = false;
                } else if (!fresh && _taken(names[m])) {
                    if (may_defer && batch.leaving.contains(names[m])) {
                        // As for one file (_claim): the group waits for the next batch.
                        for (Prepared &prepared : group)
                            prepared.deferred = true;
                        return group;
                    }
                    identical[m] = m_copy && fs::same_content(group[m].source, names[m]);
                    found = identical[m];
                }
            }
        }
    }
    for (size_t m = 0; m < group.size(); ++m) {
        Prepared &prepared = group[m];
        if (!prepared.ready)
            continue;
        if (found && identical[m]) {
            prepared.ready = false;
            prepared.outcome.kind = TransferOutcome::Kind::Identical;
            prepared.outcome.final_path = names[m];
            continue;
        }
        if (found)
            prepared.free_name = names[m];
        else if (m_copy && !found) {
            // No counter serves the whole group: each member is placed on its own.
            if (std::optional<QString> existing = _identical_copy(
                    prepared.source, prepared.folder, prepared.base, prepared.ext, prepared.numbered)) {
                prepared.ready = false;
                prepared.outcome.kind = TransferOutcome::Kind::Identical;
                prepared.outcome.final_path = std::move(*existing);
                continue;
            }
        }
        _claim(prepared, &batch);
    }
    return group;
}

TransferOutcome TransferExecutor::_commit(const Prepared &prepared, FileTransfer::FolderSync &renamed)
{
    if (!prepared.ready)
        return prepared.outcome;
    if (m_rehearsal)
        return _rehearse(prepared);
    const QString &folder = prepared.folder;
    FileTransfer::Candidate candidates = _candidates(folder, prepared.base, prepared.ext, prepared.numbered);
    if (!prepared.free_name.isEmpty()) {
        // The name the intent gave first; should it have been taken since, the usual order.
        candidates = [free = prepared.free_name, rest = std::move(candidates)](
                         int attempt) { return attempt == 0 ? free : rest(attempt - 1); };
    }
    const FileTransfer::Outcome done = m_copy ? FileTransfer::copy(prepared.source, candidates)
                                              : FileTransfer::move(prepared.source, candidates, &renamed);
    if (m_journal) {
        if (done.ok())
            m_journal->done(prepared.id, done.final_path);
        else
            m_journal->failed(prepared.id);
    }
    TransferOutcome outcome;
    outcome.stamp = prepared.stamp;
    if (!done.ok()) {
        // Looked at and made again for the next file, should it be gone or replaced.
        m_made_folders.remove(folder);
        m_plain_folders.remove(folder);
        outcome.error = done.error;
        return outcome;
    }
    _remember_counter(folder, prepared.base, prepared.ext, done.final_path);
    if (const auto made = m_made.find(folder); made != m_made.end())
        made->filled = true;
    if (m_copy) {
        _note_copy(done.final_path);
        outcome.kind = TransferOutcome::Kind::Copied;
    } else if (Paths::same_path(QFileInfo(prepared.source).absolutePath(), folder)) {
        outcome.kind = TransferOutcome::Kind::Renamed;
    } else {
        outcome.kind = TransferOutcome::Kind::Moved;
    }
    outcome.final_path = done.final_path;
    outcome.counter = done.final_path != prepared.planned;
    return outcome;
}

bool TransferExecutor::_taken(const QString &name) const
{
    if (m_rehearsal) {
        if (m_rehearsed_names.contains(name))
            return true;
        if (m_rehearsed_left.contains(name))
            return false;
    }
    return FileTransfer::name_taken(name);
}

TransferOutcome TransferExecutor::_rehearse(const Prepared &prepared)
{
    TransferOutcome outcome;
    outcome.stamp = prepared.stamp;
    // The name the transfer would take: its group's, or the first free one as the transfer
    // itself would find it.
    QString name = prepared.free_name;
    if (name.isEmpty() || _taken(name)) {
        name.clear();
        const FileTransfer::Candidate candidates
            = _candidates(prepared.folder, prepared.base, prepared.ext, prepared.numbered);
        for (int attempt = 0; attempt < 1000000 && name.isEmpty(); ++attempt) {
            const QString candidate = candidates(attempt);
            if (candidate.isEmpty())
                break;
            if (!_taken(candidate))
                name = candidate;
        }
    }
    if (name.isEmpty()) {
        outcome.error = QStringLiteral("目标文件已存在");
        return outcome;
    }
    m_rehearsed_names.insert(name);
    if (!m_copy) {
        m_rehearsed_left.insert(prepared.source);
        m_rehearsed_names.remove(prepared.source);
    }
    _remember_counter(prepared.folder, prepared.base, prepared.ext, name);
    if (m_copy) {
        _note_copy(name);
        outcome.kind = TransferOutcome::Kind::Copied;
    } else if (Paths::same_path(QFileInfo(prepared.source).absolutePath(), prepared.folder)) {
        outcome.kind = TransferOutcome::Kind::Renamed;
    } else {
        outcome.kind = TransferOutcome::Kind::Moved;
    }
    outcome.counter = name != prepared.planned;
    outcome.final_path = name;
    return outcome;
}

TransferOutcome TransferExecutor::carry_out(
    const ArrangePlan &plan, const PlanEntry &entry, FileTransfer::FolderSync &renamed)
{
    m_fresh_folders.clear();
    const Prepared prepared = _prepare(plan, entry, nullptr);
    if (m_journal)
        m_journal->hand_over();
    return _commit(prepared, renamed);
}

bool TransferExecutor::carry_out(const ArrangePlan &plan, qsizetype first, qsizetype end,
    FileTransfer::FolderSync &renamed, const std::function<bool()> &stopping,
    const std::function<void(const PlanEntry &, const TransferOutcome &)> &noted)
{
    // A move is a rename: the journal's write for it would cost as much as the move itself, so
    // the intents of a batch reach the system in one write before the batch's first move. The
    // batches begin with one transfer and double up to kMoveBatch, so a run that ends early
    // has begun little ahead. A copy costs far more than its write, and is checked against the
    // copies before it: one at a time.
    const qsizetype largest = m_copy || !m_journal ? 1 : kMoveBatch;
    std::vector<Prepared> prepared;
    for (qsizetype start = first, stop = first; start < end;
         start = stop, m_batch_size = qMin(m_batch_size * 2, largest)) {
        if (stopping())
            return false;
        stop = qMin(start + m_batch_size, end);
        prepared.clear();
        m_fresh_folders.clear();
        Batch batch;
        const qsizetype made_before = m_made_order.size();
        for (qsizetype k = start; k < stop; ++k) {
            // A group is prepared whole, in one batch, however large.
            qsizetype group_end = k + 1;
            while (group_end < end && plan.at(group_end).follows)
                ++group_end;
            if (group_end > k + 1) {
                std::vector<Prepared> group = _prepare_group(plan, k, group_end, batch, k > start);
                if (group.front().deferred) {
                    stop = k;
                    break;
                }
                stop = qMax(stop, group_end);
                for (Prepared &member : group)
                    prepared.push_back(std::move(member));
                k = group_end - 1;
                continue;
            }
            Prepared next = _prepare(plan, plan.at(k), k > start ? &batch : nullptr);
            if (next.deferred) {
                stop = k;
                break;
            }
            if (k == start && next.ready) {
                if (!next.free_name.isEmpty())
                    batch.claimed.insert(next.free_name);
                batch.leaving.insert(next.source);
            }
            prepared.push_back(std::move(next));
        }
        if (m_journal)
            m_journal->hand_over();
        for (qsizetype k = start; k < stop; ++k) {
            // A group is carried out whole: a stop waits for its last member.
            if (k > start && !plan.at(k).follows && stopping()) {
                _abandon(prepared, size_t(k - start), made_before);
                return false;
            }
            noted(plan.at(k), _commit(prepared[size_t(k - start)], renamed));
        }
    }
    return true;
}

void TransferExecutor::_abandon(const std::vector<Prepared> &prepared, size_t from, qsizetype made_before)
{
    // The intents of the batch's transfers that will not happen say so.
    for (size_t k = from; k < prepared.size(); ++k) {
        if (prepared[k].ready && prepared[k].id != 0)
            m_journal->failed(prepared[k].id);
    }
    // The folders made for them and left without a file go again, deepest first: made by this
    // run a moment ago, and a removal of a folder that holds anything fails.
    for (qsizetype i = m_made_order.size() - 1; i >= made_before; --i) {
        const QString &folder = m_made_order.at(i);
        const auto made = m_made.constFind(folder);
        if (made == m_made.constEnd() || made->filled || !QDir().rmdir(folder))
            continue;
        if (m_journal)
            m_journal->folder_removed(folder);
        m_made_folders.remove(folder);
        m_made.remove(folder);
        const auto parent = m_made.find(parent_of(folder));
        if (parent != m_made.end())
            parent->folders.removeAll(folder);
    }
    if (m_journal)
        m_journal->hand_over();
}

bool TransferExecutor::flush(FileTransfer::FolderSync &renamed)
{
    if (m_journal) {
        const bool was_healthy = m_journal->healthy();
        m_journal->sync();
        if (was_healthy && !m_journal->healthy())
            m_log(QStringLiteral("WARNING"),
                QStringLiteral("这次整理将无法完整撤销: %1").arg(m_journal->error()));
    }
    QString error;
    if (renamed.flush(&error))
        return true;
    // The files are under their new names, but the system could not say they will stay so.
    m_log(QStringLiteral("ERROR"), QStringLiteral("无法把文件夹的改动写入磁盘: %1").arg(error));
    return false;
}

FileTransfer::Candidate TransferExecutor::_candidates(
    const QString &folder, const QString &base, const QString &ext, bool numbered) const
{
    const int start = m_next_counter.value(counter_key(folder, base, ext), 1);
    const QString prefix = folder + QLatin1Char('/') + base;
    // The plain name first, then counters from the first one this run has not seen taken.
    return [prefix, ext, start, numbered](int attempt) {
        if (numbered)
            return prefix + QLatin1Char('_') + QString::number(start + attempt) + ext;
        if (attempt == 0)
            return prefix + ext;
        return prefix + QLatin1Char('_') + QString::number(start + attempt - 1) + ext;
    };
}

void TransferExecutor::_remember_counter(
    const QString &folder, const QString &base, const QString &ext, const QString &final_path)
{
    if (const std::optional<int> used
        = ArrangeNaming::counter_of(QFileInfo(final_path).fileName(), base, ext))
        m_next_counter.insert(counter_key(folder, base, ext), *used + 1);
}

void TransferExecutor::_look_at_destination_folder(const QString &folder)
{
    // One listing per destination folder: the temporary files a killed run left there (only
    // those no live run holds), and the sizes of what it holds, to compare copies against.
    const FolderWalk::Listing listing = FolderWalk::list_folder(folder);
    for (const QString &temporary : m_rehearsal ? QStringList() : listing.temporaries) {
        if (FileTransfer::remove_abandoned_temporary(temporary))
            m_log(QStringLiteral("WARNING"),
                QStringLiteral("已删除中断的整理留下的临时文件: %1").arg(temporary));
    }
    QMultiHash<qint64, KnownFile> sizes;
    for (const QString &file : listing.files) {
        const QFileInfo info(file);
        if (info.isFile())
            sizes.insert(info.size(), { info.fileName(), {} });
    }
    m_folder_sizes.insert(folder, sizes);
}

std::optional<QString> TransferExecutor::_identical_copy(
    const QString &source, const QString &folder, const QString &base, const QString &ext, bool numbered)
{
    auto found = m_folder_sizes.find(folder);
    if (found == m_folder_sizes.end()) {
        _look_at_destination_folder(folder);
        found = m_folder_sizes.find(folder);
    }
    const qint64 size = QFileInfo(source).size();
    QByteArray source_digest;
    for (auto it = found->find(size); it != found->end() && it.key() == size; ++it) {
        const QString &name = it->name;
        const bool planned_name
            = (!numbered && name == base + ext) || ArrangeNaming::counter_of(name, base, ext);
        if (!planned_name)
            continue;
        const QString existing = QDir(folder).filePath(name);
        if (source_digest.isEmpty())
            source_digest = head_digest(source);
        if (it->head_digest.isEmpty())
            it->head_digest = head_digest(existing);
        // Equal first bytes only make the full comparison worth it: the whole file decides.
        if (it->head_digest == source_digest && fs::same_content(source, existing))
            return existing;
    }
    return std::nullopt;
}

void TransferExecutor::_note_copy(const QString &final_path)
{
    const QFileInfo info(final_path);
    const auto found = m_folder_sizes.find(info.absolutePath());
    if (found != m_folder_sizes.end())
        found->insert(info.size(), { info.fileName(), {} });
}
