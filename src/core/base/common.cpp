#include "core/base/common.h"

#include "core/base/CanonicalPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The folders that may hold "resources", in the order they are tried.
QStringList candidate_bases()
{
    // Without an application object the executable's folder is unknown (and Qt would warn).
    if (!QCoreApplication::instance())
        return { QDir::currentPath() };
    const QString app_dir = QCoreApplication::applicationDirPath();
    return { QDir::cleanPath(app_dir + QStringLiteral("/_internal")),
        QDir::cleanPath(app_dir + QStringLiteral("/../share/moxafen")) };
}

} // namespace

std::optional<QString> find_resource_base(QStringList *tried)
{
    if (tried)
        tried->clear();
    for (const QString &base : candidate_bases()) {
        const QString resources = base + QStringLiteral("/resources");
        if (tried)
            tried->append(resources);
        if (QFileInfo(resources).isDir())
            return base;
    }
    return std::nullopt;
}

QString base_directory()
{
    if (const std::optional<QString> found = find_resource_base())
        return *found;
    return candidate_bases().constFirst();
}

QString missing_resources_message()
{
    QStringList tried;
    if (find_resource_base(&tried))
        return QString();
    for (QString &folder : tried)
        folder = QDir::toNativeSeparators(folder);
    return QStringLiteral("找不到程序的资源文件夹（已查找：%1）").arg(tried.join(QStringLiteral("、")));
}

QString get_resource_path(const QString &relative_path)
{
    // A missing resource below a linked folder still names the real folder.
    QString path = Paths::canonical(QDir(base_directory()).absoluteFilePath(relative_path));
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}
