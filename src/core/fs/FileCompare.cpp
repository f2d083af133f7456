#include "core/fs/FileCompare.h"

#include <QByteArray>
#include <QFile>

namespace fs {

bool same_content(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly)
        || first.size() != second.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!first.atEnd()) {
        const QByteArray x = first.read(chunk);
        if (x.isEmpty() || x != second.read(chunk))
            return false;
    }
    // The second file may have grown since its size was taken.
    return second.atEnd();
}

} // namespace fs
