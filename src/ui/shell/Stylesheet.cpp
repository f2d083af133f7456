/*
 * Reads a stylesheet as UTF-8 from resources/stylesheet under the base directory; a missing file
 * returns a Chinese message naming it, and a file that cannot be opened returns empty.
 */
#include "ui/shell/Stylesheet.h"

#include <QDir>
#include <QFile>

#include "core/base/common.h"

QString load_stylesheet(const QString &filename)
{
    const QString path
        = QDir::toNativeSeparators(base_directory() + QStringLiteral("/resources/stylesheet/") + filename);
    QFile file(path);
    if (!file.exists())
        return QStringLiteral("找不到 %1 这个文件。").arg(filename);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
