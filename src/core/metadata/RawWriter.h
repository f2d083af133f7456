#pragma once

// RAW and TIFF files: ExifTool's own tag assignments, bounded in time (WriteOptions). Any
// thread; each call runs its own ExifTool.

#include "core/metadata/FormatWriter.h"

class RawWriter : public FormatWriter {
public:
    QList<WriteField> held_fields(const QString &path) const override;

protected:
    WriteResult _write(const WriteRequest &request) const override;
};
