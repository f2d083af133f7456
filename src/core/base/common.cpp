#include "core/base/common.h"

#include "core/base/CanonicalPath.h"

#include <QCoreApplication>
#include <QDir>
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
    // A missing resource below a linked folder still names the real folder.
    QString path = Paths::canonical(QDir(base_directory()).absoluteFilePath(relative_path));
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
