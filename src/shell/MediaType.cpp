/*
 * Returns an empty MediaTypeRecord for any path, and clears *error when given.
 */
#include "shell/common.h"

std::optional<MediaTypeRecord> detect_media_type(const QString &file_path, QString *error)
{
    Q_UNUSED(file_path);
    if (error)
        *error = QString();
    return MediaTypeRecord{};
}
