#pragma once

// JPEG and WebP: the EXIF block is edited where it lies (JPEG's APP1 segment, WebP's EXIF
// chunk) without decoding the image, and the new version of the file is handed back to be put
// in place by the caller. Any thread.

#include "core/metadata/FormatWriter.h"

class JpegWebpWriter : public FormatWriter {
public:
    QList<WriteField> held_fields(const QString &path) const override;

    // The tags of the fields asked, and their fragments for the success line, in the log's
    // order. `check_fixed_time`: a fixed time must be valid, else an ERROR line and no time;
    // without, it is written as given. The HEIF writer sets the same tags.
    static ExifChanges exif_changes(
        const WriteRequest &request, bool check_fixed_time, QStringList *fragments, WriteResult &result);

protected:
    WriteResult _write(const WriteRequest &request) const override;
};
