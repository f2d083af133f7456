#pragma once

// HEIC and HEIF: the EXIF block is built as for JPEG from the one the file carries, then
// ExifTool puts it into the file, rewriting only the metadata; the image is never decoded.
// Any thread; each call runs its own ExifTool.

#include "core/metadata/FormatWriter.h"

class HeifWriter : public FormatWriter {
public:
    QList<WriteField> held_fields(const QString &path) const override;

protected:
    WriteResult _write(const WriteRequest &request) const override;
};
