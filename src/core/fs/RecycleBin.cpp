#include "core/fs/RecycleBin.h"

#include <QFile>
#include <QFileInfo>

namespace RecycleBin {

bool move_to_trash(const QString &path, QString *error)
{
    // A link is not followed: the file it names stays where it is.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        if (error)
            *error = QStringLiteral("文件不存在");
        return false;
    }
    QFile file(path);
    if (file.moveToTrash()) {
        // The file's name is now its place in the bin; a bin that Qt could not set up
        // properly must not pass for one.
        if (file.fileName() != path
            && (QFileInfo::exists(file.fileName()) || QFileInfo(file.fileName()).isSymLink()))
            return true;
        if (error)
            *error = QStringLiteral("无法确认文件已移到回收站: %1").arg(file.fileName());
        return false;
    }
    if (error)
        *error = file.errorString().isEmpty() ? QStringLiteral("无法移动到回收站") : file.errorString();
    return false;
}

} // namespace RecycleBin
