/*
 * Moves, copies and replaces files without overwriting anything at the destination, building on
 * the platform steps that rename without replacing, write temporary copies and sync folders.
 * Destinations come from a Candidate, a function from attempt number to path that returns an empty
 * string once it has no more names. move and the temporary placement try attempts in turn until a
 * rename is not refused as taken. A copy is written in full to a randomly named temporary file in
 * the target folder and only then renamed into place, with the folder synced before success is
 * reported. FolderSync gathers the folders whose sync a move defers and flushes them together.
 */
#include "core/fs/FileTransfer.h"

#include "core/fs/FileTransferPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

// The steps every system shares: finding a free name, moving and copying through the
// system's own renames and copies (FileTransferPosix.cpp, FileTransferWin.cpp).

namespace FileTransfer {

namespace detail {

QString source_changed_text()
{
    return QStringLiteral("文件在复制期间被修改，已保留原文件");
}

QString temp_name_in(const QString &folder)
{
    // The name is the shared prefix, a random 64-bit number in base 36 and ".part", written in the
    // target folder so that the final rename stays within one file system.
    return QDir(folder).filePath(temporary_prefix()
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".part"));
}

} // namespace detail

using namespace detail;

namespace {

// Attempts before giving up on finding a free name; far beyond any real folder.
constexpr int kMaxAttempts = 1000000;

Outcome place_temp_locked(const QString &temp, const Candidate &candidates, Result result);

// Renames the finished temporary file to the first free candidate; its lock goes with it.
Outcome place_temp(const QString &temp, const Candidate &candidates, Result result)
{
    Outcome outcome = place_temp_locked(temp, candidates, result);
    // Runs whichever way placement ended.
    let_go(temp);
    return outcome;
}

Outcome place_temp_locked(const QString &temp, const Candidate &candidates, Result result)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const QString target = candidates(attempt);
        // An empty candidate means the names ran out; the loop stops and the temporary file is
        // removed.
        if (target.isEmpty())
            break;
        const StepResult step = rename_no_replace(temp, target);
        if (step.step == Step::Done) {
            // Until its folder is on disk the copy may vanish in a crash: a source must not
            // be removed on the strength of it, nor a copy reported.
            QString error, ignored;
            if (!sync_folder_of(target, &error)) {
                // On this path the temporary file has already become `target`, so the unsynced
                // copy is removed under its new name.
                remove_file(target, &ignored);
                return { Result::Failed, {}, error };
            }
            return { result, target, {} };
        }
        // Taken tries the next candidate; any other step ends placement and removes the temporary
        // file.
        if (step.step != Step::Taken) {
            QString ignored;
            remove_file(temp, &ignored);
            return { Result::Failed, {},
                step.error.isEmpty() ? QStringLiteral("无法重命名临时文件") : step.error };
        }
    }
    QString ignored;
    remove_file(temp, &ignored);
    return { Result::Failed, {}, QStringLiteral("目标文件已存在") };
}

Candidate single(const QString &target)
{
    return [target](int attempt) { return attempt == 0 ? target : QString(); };
}

} // namespace

QString temporary_prefix()
{
    return QStringLiteral(".moxafen-");
}

Candidate counter_candidates(const QString &planned)
{
    // For "photo.jpg" attempt 0 gives the planned path and attempt 1 gives "photo_1.jpg". For
    // "archive.tar.gz" attempt 1 gives "archive.tar_1.gz", since the extension starts at the last
    // dot.
    const QFileInfo info(planned);
    const QString folder = info.path();
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 (".bashrc") or at the end ("name.") is no extension; the counter then
    // goes after the whole name, giving ".bashrc_1".
    const bool has_ext = dot > 0 && dot < name.size() - 1;
    const QString base = has_ext ? name.left(dot) : name;
    const QString ext = has_ext ? name.mid(dot) : QString();
    return [planned, folder, base, ext](int attempt) {
        if (attempt == 0)
            return planned;
        return QDir(folder).filePath(base + QLatin1Char('_') + QString::number(attempt) + ext);
    };
}

bool FolderSync::flush(QString *error)
{
    // Only the first failure's folder and reason are kept; the others are only counted.
    QString first_failed, reason;
    int failed = 0;
    const auto fail = [&](const QString &folder, const QString &why) {
        if (failed++ == 0) {
            first_failed = folder;
            reason = why;
        }
    };
    flush_file_systems(&m_folders, fail);
    for (const QString &folder : std::as_const(m_folders)) {
        QString why;
        if (!sync_folder(folder, &why))
            fail(folder, why);
    }
    // The folders are forgotten whether or not they synced, so a later flush does not retry them.
    m_folders.clear();
    if (failed == 0)
        return true;
    if (error) {
        *error = QStringLiteral("无法将文件夹的改动写入磁盘：%1（%2）")
                     .arg(QDir::toNativeSeparators(first_failed), reason);
        // With three failures the message names the first folder and its reason, followed by a
        // count of 2 more.
        if (failed > 1)
            *error += QStringLiteral("，另有 %1 个文件夹").arg(failed - 1);
    }
    return false;
}

Outcome move(const QString &source, const Candidate &candidates, FolderSync *deferred)
{
    const SourceKind kind = source_kind(source);
    // A dangling link does not exist as a file but is still moved as a link.
    if (!kind.exists && !kind.link)
        return { Result::Failed, {}, QStringLiteral("文件不存在") };
    if (!kind.link && !kind.regular)
        return { Result::Failed, {}, QStringLiteral("不是普通文件") };
    const QString source_folder = QFileInfo(source).absolutePath();

    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const QString target = candidates(attempt);
        if (target.isEmpty())
            return { Result::Failed, {}, QStringLiteral("目标文件已存在") };
        const StepResult step = rename_no_replace(source, target);
        if (step.step == Step::Done) {
            const QString target_folder = QFileInfo(target).absolutePath();
            if (deferred) {
                // Both folders changed, the target by gaining the entry and the source by losing
                // it; the caller's flush syncs them later.
                deferred->add(target_folder);
                deferred->add(source_folder);
            } else {
                // The rename itself is done and atomic: a failed flush cannot lose the file.
                QString ignored;
                sync_folder(target_folder, &ignored);
            }
            // The result says Renamed when the file stayed in its folder and Moved when it left
            // it.
            const bool same_folder = target_folder == source_folder;
            return { same_folder ? Result::Renamed : Result::Moved, target, {} };
        }
        if (step.step == Step::Taken)
            continue;
        if (step.step == Step::Error)
            return { Result::Failed, {}, step.error };

        // Another file system: copy completely, then remove the source.
        if (kind.link)
            return { Result::Failed, {}, QStringLiteral("无法跨磁盘移动符号链接") };
        QString temp, error, ignored;
        SourceState began;
        if (!write_temp_copy(source, QFileInfo(target).absolutePath(), &temp, &began, &error))
            return { Result::Failed, {}, error };
        // Placement continues from the current attempt, so candidate `attempt`, the one whose
        // rename crossed file systems, is tried first for the copy.
        Outcome placed = place_temp(
            temp, [&](int n) { return candidates(attempt + n); }, Result::Moved);
        if (!placed.ok())
            return placed;
        // Keep exactly one copy whenever the source stays: the new copy goes.
        if (file_size(placed.final_path) != began.size) {
            remove_file(placed.final_path, &ignored);
            return { Result::Failed, {}, QStringLiteral("复制后的文件大小不一致") };
        }
        // A writer may have appended or replaced the file since the copy began; removing
        // the source now would lose what it wrote.
        source_copied(source);
        if (!source_unchanged(source, began)) {
            remove_file(placed.final_path, &ignored);
            return { Result::Failed, {}, source_changed_text() };
        }
        // If the source cannot be removed the copy goes, so the file still exists exactly once.
        if (!remove_file(source, &error)) {
            remove_file(placed.final_path, &ignored);
            return { Result::Failed, {}, error };
        }
        // The copy is already on disk: a removal lost in a crash leaves two copies, never none.
        sync_folder_of(source, &ignored);
        return placed;
    }
    return { Result::Failed, {}, QStringLiteral("目标文件已存在") };
}

Outcome copy(const QString &source, const Candidate &candidates)
{
    if (!is_regular_file(source))
        return { Result::Failed, {},
            QFileInfo::exists(source) ? QStringLiteral("不是普通文件") : QStringLiteral("文件不存在") };
    // The temporary copy is written into the first candidate's folder, and every later candidate
    // is expected in that same folder.
    const QString first = candidates(0);
    if (first.isEmpty())
        return { Result::Failed, {}, QStringLiteral("没有目标文件名") };
    QString temp, error;
    SourceState began;
    if (!write_temp_copy(source, QFileInfo(first).absolutePath(), &temp, &began, &error))
        return { Result::Failed, {}, error };
    return place_temp(temp, candidates, Result::Copied);
}

Outcome replace(const QString &original, const QByteArray &contents, const std::optional<FileStamp> &expected,
    FolderFlush flush)
{
    QString error;
    // A missing or failed preparation returns its error before anything is written over
    // `original`.
    std::optional<PendingReplace> pending = prepare_replace(original, contents, -1, expected, &error);
    if (!pending)
        return { Result::Failed, {}, error };
    return finish_replace(std::move(*pending), flush);
}

// The temporary name is left empty and both handles at -1 in `other`, so only this object holds
// the pending replacement.
PendingReplace::PendingReplace(PendingReplace &&other) noexcept
    : m_original(std::move(other.m_original))
    , m_temp(std::exchange(other.m_temp, QString()))
    , m_before(other.m_before)
    , m_device(other.m_device)
    , m_handle(std::exchange(other.m_handle, -1))
    , m_source(std::exchange(other.m_source, -1))
    , m_error(std::move(other.m_error))
{
}

PendingReplace &PendingReplace::operator=(PendingReplace &&other) noexcept
{
    // The self-check matters because abandon would drop this object's own pending state before
    // taking it from `other`.
    if (this != &other) {
        abandon();
        m_original = std::move(other.m_original);
        m_temp = std::exchange(other.m_temp, QString());
        m_before = other.m_before;
        m_device = other.m_device;
        m_handle = std::exchange(other.m_handle, -1);
        m_source = std::exchange(other.m_source, -1);
        m_error = std::move(other.m_error);
    }
    return *this;
}

PendingReplace::~PendingReplace()
{
    abandon();
}

Outcome move_to(const QString &source, const QString &target)
{
    // A single-name candidate gives `target` at attempt 0 and nothing after, so a taken target
    // fails with the already-exists message and no counter is tried.
    return move(source, single(target));
}

Outcome copy_to(const QString &source, const QString &target)
{
    return copy(source, single(target));
}

} // namespace FileTransfer
