/*
 * Works out the directory that resources are read from and builds paths beneath it.
 * base_directory() prefers an "_internal" folder beside the executable when it holds "resources",
 * then the executable's folder, and finally the current directory. get_resource_path() and
 * load_stylesheet() both build on it.
 */
#include "shell/common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString base_directory()
{
    QString app_dir = QCoreApplication::applicationDirPath();
    // An empty application directory falls back to the current working directory.
    if (app_dir.isEmpty())
        return QDir::currentPath();
    const QDir internal(app_dir + QStringLiteral("/_internal"));
    if (internal.exists(QStringLiteral("resources")))
        return internal.absolutePath();
    return app_dir;
}

QString get_resource_path(const QString &relative_path)
{
    const QString joined = QDir(base_directory()).filePath(relative_path);
    // Canonical when the file exists (links followed); otherwise "." and ".." resolved.
    QString absolute = QFileInfo(joined).canonicalFilePath();
    // An empty canonical path means the file does not exist.
    if (absolute.isEmpty())
        absolute = QDir::cleanPath(QFileInfo(joined).absoluteFilePath());
    // Forward slashes on every platform, so "C:\app\resources\x" becomes "C:/app/resources/x".
    return absolute.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString load_stylesheet(const QString &filename)
{
    const QString path = QDir::toNativeSeparators(base_directory() + QStringLiteral("/resources/stylesheet/")
                                                  + filename);
    QFile file(path);
    // A missing file returns a message text in place of a stylesheet, while an existing file that
    // cannot be opened returns an empty string.
    if (!file.exists())
        return QStringLiteral("找不到 %1 这个文件。").arg(filename);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}
