#pragma once

// Reads a MOV or MP4 file's times, camera and position with IsoBoxReader instead of starting
// ExifTool, and gives them as the lines ExifTool prints for the same tags ("Description :
// value"), so the arrange reader takes them exactly as it takes ExifTool's. It stands in only
// for movies whose every box it knows: anything ExifTool might turn into a time, a camera or
// a position that this reader does not (XMP, a maker's own boxes, other metadata, tracks with
// their own, text in another language or encoding) leaves the file to ExifTool. Any thread
// may read.

#include "core/media/IsoBoxReader.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace VideoTagReader {

// The lines for `path`, or nothing with why in `why` when this reader cannot stand in for
// ExifTool on the file. Only regular files are opened.
std::optional<QStringList> read(const QString &path, QString *why = nullptr);

// The same for a movie already read.
std::optional<QStringList> lines_of(const IsoBoxReader::Movie &movie, QString *why = nullptr);

} // namespace VideoTagReader
