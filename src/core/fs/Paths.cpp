#include "core/fs/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace Paths {

bool is_regular_file(const QString &path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).isFile();
#else
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

QString canonical(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QStringList missing;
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
