#include "core/base/common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString base_directory()
{
    // Without an application object the executable's folder is unknown (and Qt would warn).
    const QString app_dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (app_dir.isEmpty())
        return QDir::currentPath();
    const QDir internal(app_dir + QStringLiteral("/_internal"));
    if (internal.exists(QStringLiteral("resources")))
        return internal.absolutePath();
    return app_dir;
}

QString get_resource_path(const QString &relative_path)
{
    const QString joined = QDir(base_directory()).absoluteFilePath(relative_path);
    QString path = QFileInfo(joined).canonicalFilePath();
    if (!path.isEmpty())
        return path.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // A missing resource: links are still followed as far as the path exists, so one below a
    // linked folder names the real folder.
    QFileInfo existing(QDir::cleanPath(joined));
    QStringList missing;
    while (
        !existing.exists() && !existing.isRoot() && existing.absolutePath() != existing.absoluteFilePath()) {
        missing.prepend(existing.fileName());
        existing = QFileInfo(existing.absolutePath());
    }
    path = existing.exists() ? existing.canonicalFilePath() : existing.absoluteFilePath();
    for (const QString &name : std::as_const(missing))
        path += QLatin1Char('/') + name;
    return QDir::cleanPath(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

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
