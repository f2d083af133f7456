#pragma once

// Apple's content identifier, which an iPhone writes into both halves of a Live Photo: the
// still's maker note (tag 17, in a HEIC or JPEG file) and the video's metadata key
// "com.apple.quicktime.content.identifier". Two files of one name whose identifiers differ
// are not one Live Photo. Reads only the few bytes it needs, with every offset checked; any
// thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace ContentIdentifier {

// The identifier of the photo or video at `path` (by its extension: HEIC, HEIF, JPEG, MOV,
// MP4), or nothing when it holds none or cannot be read.
std::optional<QString> of(const QString &path);

// The identifier in an EXIF block's TIFF structure (from its byte-order mark).
std::optional<QString> of_tiff(const QByteArray &tiff);

} // namespace ContentIdentifier
