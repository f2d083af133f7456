#pragma once

// Tests that read or make local times run in one zone (UTC+8, no daylight saving) whether
// ctest starts them or a developer runs them by hand. Included by such a test, it sets the
// zone while the program starts, before main() and before anything reads the clock.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace moxafen_test {

inline bool fix_time_zone()
{
    qputenv("TZ", QByteArrayLiteral("Asia/Shanghai"));
#ifdef Q_OS_WIN
    _tzset();
#else
    tzset();
#endif
    return true;
}

inline const bool time_zone_fixed = fix_time_zone();

} // namespace moxafen_test
