#pragma once

// PNG: only the shooting time, as a "Creation Time" text chunk that takes the place of any
// earlier one; every other chunk keeps its bytes. The new version of the file is handed back
// to be put in place by the caller. Any thread.

#include "core/metadata/FormatWriter.h"

class PngWriter : public FormatWriter {
public:
    QList<WriteField> held_fields(const QString &path) const override;

protected:
    WriteResult _write(const WriteRequest &request) const override;
};
