/*
 * Resolves the deepest part of the path that exists on disk, following its links, then reattaches
 * the missing tail as written.
 */
#include "core/base/CanonicalPath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Paths {

QString canonical(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QStringList missing;
    // Example: if /a links to /b and /a/x/y does not exist, /a/x/y and /a/x yield empty canonical
    // paths, /a resolves to /b, and the result is /b/x/y.
    for (;;) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty())
            return missing.isEmpty()
                ? resolved
                : QDir::cleanPath(resolved + QLatin1Char('/') + missing.join(QLatin1Char('/')));
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || existing.size() <= slash + 1)
            return absolute;
        missing.prepend(existing.mid(slash + 1));
        existing.truncate(slash);
        if (existing.isEmpty() || existing.endsWith(QLatin1Char(':')))
            existing += QLatin1Char('/'); // the root of the file system or of a drive
    }
}

} // namespace Paths
