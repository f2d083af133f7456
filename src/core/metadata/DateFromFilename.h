#pragma once

// Reads a capture date, and a time of day where there is one, out of a file's name
// ("IMG_20230506_123456.jpg" → 2023-05-06 12:34:56). Used by every metadata writer when the
// shooting time is to come from the name. Stateless; any thread.

#include <QDateTime>
#include <QString>

#include <optional>

// The date-time in the name of `path` (its base name without the extension), or nothing.
// The result is a calendar date-time without zone, held as Qt::UTC so that no daylight-saving
// gap of the local zone can shift it; callers format or shift it as they need.
std::optional<QDateTime> get_date_from_filename(const QString &path);
