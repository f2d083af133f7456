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
    if (file.moveToTrash())
        return true;
    if (error)
        *error = file.errorString().isEmpty() ? QStringLiteral("无法移动到回收站") : file.errorString();
    return false;
}

} // namespace RecycleBin
