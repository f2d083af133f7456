#include "core/fs/RecycleBin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "core/fs/FileTransfer.h"

namespace RecycleBin {

namespace {

// Where the freedesktop trash is used: elsewhere Qt hands the file to the system's own bin.
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
constexpr bool kFreedesktop = true;
#else
constexpr bool kFreedesktop = false;
#endif

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool is_there(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString user_id()
{
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return QString();
#endif
}

// The folders Qt creates in the working folder when it finds no home trash, as they were
// before the move: only those it created are removed again.
struct WorkingFolderBefore {
    QString folder = QDir::current().canonicalPath();
    bool had_files = QFileInfo::exists(QStringLiteral("files"));
    bool had_info = QFileInfo::exists(QStringLiteral("info"));
};

// After a file that Qt put outside any trash has been moved back: its .trashinfo record, and
// the folders Qt made for it in the working folder if they are empty.
void remove_leftovers(const QString &wrong_place, const WorkingFolderBefore &before)
{
    const QFileInfo moved(wrong_place);
    const QDir files(moved.absolutePath());
    const QString root = QFileInfo(files.absolutePath() + QStringLiteral("/..")).canonicalFilePath();
    if (root.isEmpty())
        return;
    const QString record = root + QStringLiteral("/info/") + moved.fileName() + QStringLiteral(".trashinfo");
    QFile info(record);
    if (QFileInfo(record).isFile() && info.open(QIODevice::ReadOnly) && info.read(12) == "[Trash Info]") {
        info.close();
        QFile::remove(record);
    }
    if (root != before.folder)
        return;
    // rmdir() leaves a folder that is not empty.
    if (!before.had_files)
        QDir(root).rmdir(QStringLiteral("files"));
    if (!before.had_info)
        QDir(root).rmdir(QStringLiteral("info"));
}

} // namespace

bool is_in_a_trash(const QString &path)
{
    const QFileInfo entry(path);
    if (entry.fileName().isEmpty())
        return false;
    const QString files = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (files.isEmpty() || QFileInfo(files).fileName() != QLatin1String("files"))
        return false;
    const QString trash = QFileInfo(files + QStringLiteral("/..")).canonicalFilePath();
    if (trash.isEmpty())
        return false;
    const QString home_trash = QFileInfo(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash"))
                                   .canonicalFilePath();
    if (!home_trash.isEmpty() && trash == home_trash)
        return true;
    const QString uid = user_id();
    if (uid.isEmpty())
        return false;
    // A mount's own trash lies at its top: "$top/.Trash-UID" or "$top/.Trash/UID".
    const QFileInfo trash_info(trash);
    const QString top = QStorageInfo(trash).rootPath();
    if (trash_info.fileName() == QStringLiteral(".Trash-") + uid)
        return QFileInfo(trash_info.absolutePath()).canonicalFilePath() == QFileInfo(top).canonicalFilePath();
    if (trash_info.fileName() == uid) {
        const QFileInfo shared(trash_info.absolutePath());
        return shared.fileName() == QLatin1String(".Trash")
            && QFileInfo(shared.absolutePath()).canonicalFilePath() == QFileInfo(top).canonicalFilePath();
    }
    return false;
}

bool move_to_trash(const QString &path, QString *error)
{
    // A link is not followed: the file it names stays where it is.
    if (!is_there(path))
        return fail(error, QStringLiteral("文件不存在"));
    const QString original = QFileInfo(path).absoluteFilePath();

    if (kFreedesktop) {
        // Qt makes the home trash's own folder but not the data folder it lies in; without
        // that folder it would use the working folder instead.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (data.isEmpty() || !QDir().mkpath(data))
            return fail(error, QStringLiteral("无法建立回收站所在的文件夹 %1").arg(data));
    }
    const WorkingFolderBefore before;

    QFile file(path);
    if (!file.moveToTrash()) {
        return fail(
            error, file.errorString().isEmpty() ? QStringLiteral("无法移动到回收站") : file.errorString());
    }
    // The file's name is now its place in the bin.
    const QString placed = file.fileName();
    if (!kFreedesktop) {
        if (placed != path && is_there(placed))
            return true;
        return fail(error, QStringLiteral("无法确认文件已移到回收站: %1").arg(placed));
    }
    if (placed != path && is_in_a_trash(placed) && is_there(placed) && !is_there(original))
        return true;

    // Not in a trash: the file goes back where it was, never over another one.
    QString reason = QStringLiteral("回收站不可用，文件被放到了回收站以外的 %1")
                         .arg(QFileInfo(placed).absoluteFilePath());
    if (placed != path && is_there(placed) && !is_there(original)) {
        const FileTransfer::Outcome back = FileTransfer::move_to(placed, original);
        if (back.ok()) {
            remove_leftovers(placed, before);
            reason += QStringLiteral("，已移回原处");
        } else {
            reason += QStringLiteral("，无法移回原处 (%1)，文件仍在那里").arg(back.error);
        }
    }
    return fail(error, reason);
}

} // namespace RecycleBin
