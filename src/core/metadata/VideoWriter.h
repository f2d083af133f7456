#pragma once

// QuickTime and MP4 videos (and the AVI and Matroska files that reach it with nothing they
// can hold): ExifTool writes the camera, the shooting time (as UTC) and the position. A file
// whose path ExifTool may not open on Windows is written as a copy and copied back. Any
// thread; each call runs its own ExifTool, without a time bound.

#include "core/metadata/FormatWriter.h"

class VideoWriter : public FormatWriter {
public:
    QList<WriteField> held_fields(const QString &path) const override;

protected:
    WriteResult _write(const WriteRequest &request) const override;
};
