#pragma once

// The colour a page's log panel gives a line of each level.

#include <QString>

inline QString log_colour(const QString &level)
{
    if (level == QLatin1String("ERROR"))
        return QStringLiteral("#FF0000");
    if (level == QLatin1String("WARNING"))
        return QStringLiteral("#FFA500");
    if (level == QLatin1String("DEBUG"))
        return QStringLiteral("#008000");
    if (level == QLatin1String("INFO"))
        return QStringLiteral("#8677FD");
    return QStringLiteral("#000000");
}
