#pragma once

// Every field the arrange run takes from a file's metadata as one comparable text, for the tests
// that read the same files two ways (a fast reader and ExifTool) and compare field by field.

#include "core/media/MediaMetadata.h"

#include <QString>

#include <optional>

namespace MetadataFields {

inline QString text_of(const std::optional<QString> &value)
{
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("absent");
}

inline QString number_of(const std::optional<double> &value)
{
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("absent");
}

inline QString fields_of(const std::optional<MediaMetadata> &metadata)
{
    if (!metadata)
        return QStringLiteral("unreadable");
    return QStringLiteral("time %1, make %2, model %3, lens %4, latitude %5, longitude %6")
        .arg(text_of(metadata->DateTime), text_of(metadata->Make), text_of(metadata->Model),
            text_of(metadata->LensModel), number_of(metadata->GPSLatitude),
            number_of(metadata->GPSLongitude));
}

} // namespace MetadataFields
