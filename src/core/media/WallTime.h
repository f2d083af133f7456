#pragma once

// Local wall-clock times without a zone. The metadata reader chooses, compares and formats
// only their fields, as the naming rules read them; they are held in a QDateTime with Qt::UTC
// so that no daylight-saving rule of the computer shifts or rejects a field.

#include <QDate>
#include <QDateTime>
#include <QTime>

inline QDateTime wall_time(const QDate &date, const QTime &time)
{
    return QDateTime(date, time, Qt::UTC);
}

// The local wall-clock time of an instant, by the computer's time-zone rules for that instant.
inline QDateTime wall_time_of_instant(const QDateTime &instant)
{
    const QDateTime local = instant.toLocalTime();
    return wall_time(local.date(), local.time());
}
