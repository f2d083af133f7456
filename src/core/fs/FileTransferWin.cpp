// The Windows side of FileTransfer: renames through MoveFileEx without replacing, copies
// through CopyFile, and the rewrite of an original in place. Built only on Windows.

#include "core/fs/FileTransferPlatform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <io.h>
#include <windows.h>

namespace FileTransfer {
namespace detail {

namespace {

// FormatMessageW allocates the buffer itself. When the system has no text for the code, the buffer
// stays null and the code's number is returned instead.
QString last_error_text(DWORD code)
{
    wchar_t *buffer = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// A missing file gives a default SourceState, so size and time compare equal between two missing
// states.
SourceState state_of(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? SourceState { info.size(), info.lastModified() } : SourceState {};
}

} // namespace

// On Windows a file another process holds open cannot be removed by a cleaner; the lock of
// POSIX systems has nothing to add there.
void let_go(const QString &) { }

// Reports success without doing anything. On this side durability comes from FlushFileBuffers and
// MOVEFILE_WRITE_THROUGH alone.
bool sync_folder(const QString &, QString *)
{
    return true;
}

bool sync_folder_of(const QString &, QString *)
{
    return true;
}

// One flush per folder is all there is here.
void flush_file_systems(QSet<QString> *, const std::function<void(const QString &, const QString &)> &) { }

// The link test does not depend on existence. A broken link gives link true and exists false, and
// regular needs the path to exist.
SourceKind source_kind(const QString &path)
{
    const QFileInfo info(path);
    SourceKind kind;
    kind.link = info.isSymLink();
    kind.exists = info.exists();
    kind.regular = kind.exists && info.isFile();
    return kind;
}

// Without MOVEFILE_REPLACE_EXISTING an existing target makes MoveFileEx fail, which is reported as
// Taken. Without MOVEFILE_COPY_ALLOWED a move to another volume fails with ERROR_NOT_SAME_DEVICE,
// which becomes CrossDevice so the caller can copy instead.
StepResult rename_no_replace(const QString &from, const QString &to)
{
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return { Step::Done, {} };
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return { Step::Taken, {} };
    if (code == ERROR_NOT_SAME_DEVICE)
        return { Step::CrossDevice, {} };
    return { Step::Error, last_error_text(code) };
}

// Only size and modification time are compared, so a rewrite that keeps both passes as unchanged.
bool source_unchanged(const QString &source, const SourceState &began)
{
    const SourceState now = state_of(source);
    return now.size == began.size && now.modified == began.modified;
}

void source_copied(const QString &) { }

bool write_temp_copy(
    const QString &source, const QString &folder, QString *temp_path, SourceState *began, QString *error)
{
    *began = state_of(source);
    if (!is_regular_file(source)) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    // The temporary file sits in the target folder, so moving it over the target later stays on
    // one volume.
    const QString temp = temp_name_in(folder);
    // CopyFile keeps the modification time and attributes; it fails if temp exists.
    if (!CopyFileW(native(source).c_str(), native(temp).c_str(), TRUE)) {
        *error = last_error_text(GetLastError());
        return false;
    }
    // CopyFileW gives no handle, so the copy is reopened to flush it to disk. Share mode 0 asks
    // for the only handle on it.
    HANDLE handle = CreateFileW(
        native(temp).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
    // The error is read at once so CloseHandle cannot overwrite it. When the open itself failed,
    // this is CreateFileW's error.
    const DWORD flush_error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    // The checks run in order: flush, then the source's state, then the copy's size. For example,
    // a source that grew from 10 MB during the copy fails the second check.
    QString failure;
    if (!flushed)
        failure = last_error_text(flush_error);
    else if (!source_unchanged(source, *began))
        failure = source_changed_text();
    else if (QFileInfo(temp).size() != began->size)
        failure = QStringLiteral("复制后的文件大小不一致");
    if (!failure.isEmpty()) {
        // On any failure the partial copy is removed, so no temporary file is left behind.
        DeleteFileW(native(temp).c_str());
        *error = failure;
        return false;
    }
    *temp_path = temp;
    return true;
}

bool remove_file(const QString &path, QString *error)
{
    if (DeleteFileW(native(path).c_str()))
        return true;
    *error = last_error_text(GetLastError());
    return false;
}

qint64 file_size(const QString &path)
{
    QFileInfo info(path);
    // A missing file gives -1, which keeps it apart from an empty file at 0.
    return info.exists() ? info.size() : -1;
}

} // namespace detail

using namespace detail;

bool name_taken(const QString &path)
{
    // QFileInfo::exists follows links, so a broken link reports false there. isSymLink still
    // counts its name as taken.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

bool remove_abandoned_temporary(const QString &path)
{
    // A temporary file that a live run holds open cannot be removed here.
    return DeleteFileW(native(path).c_str());
}

int held_temporary_count()
{
    // On this side no temporary file is kept open by a lock, since let_go does nothing, so the
    // count is always zero.
    return 0;
}

std::optional<FileStamp> stamp_of(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return std::nullopt;
    // The first two fields are left 0 here. Milliseconds are scaled to nanoseconds: 1500 ms gives
    // 1,500,000,000. The stamp therefore compares size and millisecond time.
    return FileStamp { 0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000 };
}

namespace {

Outcome replace_from_temp(
    const QString &temp, const QString &original, const std::optional<FileStamp> &before)
{
    QString ignored;
    // The original is stamped again just before the swap. If it changed since `before`, the new
    // content is dropped and the original is kept.
    if (stamp_of(original) != before) {
        remove_file(temp, &ignored);
        return { Result::Failed, {}, QStringLiteral("文件在处理期间被修改，已保留原文件") };
    }
    // MOVEFILE_REPLACE_EXISTING lets the temporary file take the original's name in one call. If
    // the call fails, the temporary file is removed and the original stays as it was.
    if (!MoveFileExW(native(temp).c_str(), native(original).c_str(),
            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const QString error = last_error_text(GetLastError());
        remove_file(temp, &ignored);
        return { Result::Failed, {}, error };
    }
    return { Result::Replaced, original, {} };
}

bool check_original(const QString &original, QString *error)
{
    const QFileInfo info(original);
    // The checks run in order: missing, then not a regular file or a link, then read-only. Each
    // gives its own message.
    if (!info.exists()) {
        *error = QStringLiteral("文件不存在");
        return false;
    }
    if (!info.isFile() || info.isSymLink()) {
        *error = QStringLiteral("不是普通文件");
        return false;
    }
    if (!info.isWritable()) {
        *error = QStringLiteral("文件是只读的");
        return false;
    }
    return true;
}

} // namespace

std::optional<PendingReplace> prepare_replace(const QString &original, const QByteArray &head,
    qint64 keep_from, const std::optional<FileStamp> &expected, QString *error)
{
    if (!check_original(original, error))
        return std::nullopt;
    const std::optional<FileStamp> before = stamp_of(original);
    if (!before || (expected && before != expected)) {
        *error = QStringLiteral("文件在处理期间被修改，已保留原文件");
        return std::nullopt;
    }
    // The new content is `head` followed by the original's bytes from `keep_from` on. A negative
    // `keep_from` keeps nothing of the original.
    QByteArray contents = head;
    if (keep_from >= 0) {
        QFile in(original);
        if (!in.open(QIODevice::ReadOnly) || !in.seek(keep_from)) {
            *error = in.errorString();
            return std::nullopt;
        }
        contents += in.readAll();
        // The length read must match the stamp. With a 100-byte head, a 1000-byte original and
        // keep_from 200, exactly 1100 bytes are expected; any other count means the file changed
        // under the read.
        if (contents.size() != head.size() + before->size - keep_from) {
            *error = QStringLiteral("文件在读取期间被修改");
            return std::nullopt;
        }
    }
    PendingReplace pending;
    pending.m_original = original;
    pending.m_before = *before;
    pending.m_temp = temp_name_in(QFileInfo(original).absolutePath());
    QFile file(pending.m_temp);
    // NewOnly refuses a name that already exists, so another file is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = file.errorString();
        // The name is cleared because the file was never made, so the pending rewrite has nothing
        // of its own to remove.
        pending.m_temp.clear();
        return std::nullopt;
    }
    // The new version has the time it was written, as on other systems.
    const bool ok = file.write(contents) == contents.size() && file.flush()
        && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
    *error = file.errorString();
    file.close();
    if (!ok)
        return std::nullopt; // the pending rewrite removes its temporary file
    return pending;
}

// Each temporary file was already flushed in prepare_replace, so there is nothing left to do in a
// batch.
void flush_replaces(const QList<PendingReplace *> &) { }

Outcome finish_replace(PendingReplace &&pending, FolderFlush)
{
    PendingReplace taken = std::move(pending);
    // The moved-from object loses its temporary file's name, so abandon() on it finds nothing to
    // remove once the file has become the original.
    const QString temp = std::exchange(taken.m_temp, QString());
    return replace_from_temp(temp, taken.m_original, taken.m_before);
}

void PendingReplace::abandon()
{
    // m_temp is emptied before the removal, so a second call does nothing.
    if (!m_temp.isEmpty()) {
        QString ignored;
        remove_file(std::exchange(m_temp, QString()), &ignored);
    }
}

Outcome replace_with_copy(const QString &original, const QString &source)
{
    QString error, temp;
    if (!check_original(original, &error))
        return { Result::Failed, {}, error };
    // The original is stamped before the copy, so a change to it while the copy is made stops the
    // replace.
    const std::optional<FileStamp> before = stamp_of(original);
    SourceState began;
    if (!write_temp_copy(source, QFileInfo(original).absolutePath(), &temp, &began, &error))
        return { Result::Failed, {}, error };
    return replace_from_temp(temp, original, before);
}

} // namespace FileTransfer
