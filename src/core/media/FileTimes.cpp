/*
 * Reads a file's creation time, modification time and whether it is a regular file, with both
 * times turned into local wall-clock values. On Windows it asks QFileInfo; elsewhere it makes one
 * statx call that follows symbolic links, and each time passes through wall_time_of. Creation is
 * the birth time when the file system reports one, else the status-change time. A failure gives no
 * value, and its reason goes to `error` when one is passed.
 */
#include "core/media/FileTimes.h"

#include "core/media/WallTime.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QDir>
#else
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#endif

#ifndef Q_OS_WIN
namespace {

// Splits the seconds with localtime_r and keeps the milliseconds of `nanoseconds`: 1999999999 ns
// gives 1999 ms, which QTime rejects, so such a value falls through to the UTC path below.
QDateTime wall_time_of(qint64 seconds, qint64 nanoseconds)
{
    // localtime_r applies the zone rules read once (and again after each tzset()); Qt's own
    // conversion looks at the zone file again on every call, twice per file of a run.
    const time_t instant = time_t(seconds);
    struct tm fields { };
    // The round trip through time_t catches seconds that a narrower time_t would truncate.
    if (qint64(instant) == seconds && ::localtime_r(&instant, &fields)) {
        const QDate date(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
        // A leap second shows as tm_sec 60, which QTime refuses; it is clamped to 59.
        const QTime clock(fields.tm_hour, fields.tm_min, qMin(fields.tm_sec, 59), int(nanoseconds / 1000000));
        if (date.isValid() && clock.isValid())
            return wall_time(date, clock);
    }
    // The fallback for out-of-range or unconvertible instants goes through Qt's own zone
    // conversion.
    return wall_time_of_instant(
        QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000, Qt::UTC));
}

} // namespace
#endif

std::optional<FileTimes> read_file_times(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists()) {
        if (error)
            *error = QStringLiteral("No such file or directory: '%1'").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    FileTimes times;
    const QDateTime birth = info.birthTime();
    // Falls back to the metadata-change time when the file system reports no birth time.
    times.creation = wall_time_of_instant(birth.isValid() ? birth : info.metadataChangeTime());
    times.modification = wall_time_of_instant(info.lastModified());
    times.regular_file = info.isFile();
    return times;
#else
    struct statx status;
    const QByteArray native = QFile::encodeName(path);
    // AT_STATX_SYNC_AS_STAT asks for what stat would return; without AT_SYMLINK_NOFOLLOW the
    // link's target is read.
    if (statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &status)
        != 0) {
        // errno is copied at once, before building the message can change it.
        const int code = errno;
        if (error)
            *error = QStringLiteral("%1: '%2'").arg(QString::fromLocal8Bit(std::strerror(code)), path);
        return std::nullopt;
    }
    FileTimes times;
    // stx_mask says whether the file system filled stx_btime; it may leave it out even though it
    // was asked for.
    if (status.stx_mask & STATX_BTIME)
        times.creation = wall_time_of(status.stx_btime.tv_sec, status.stx_btime.tv_nsec);
    else
        times.creation = wall_time_of(status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec);
    times.modification = wall_time_of(status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec);
    times.regular_file = S_ISREG(status.stx_mode);
    return times;
#endif
}
