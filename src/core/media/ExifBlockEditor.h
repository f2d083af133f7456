#pragma once

// Edits an EXIF block (a TIFF structure) in place, byte by byte: only the entries that change
// are rewritten; new values, grown values and grown directories go into room freed by the
// values they replace or after the block's last byte. Everything else keeps its bytes and its
// offset, above all the maker note, whose internal offsets count from the TIFF header and
// which a rebuilt block would move or cut. Exiv2 rebuilds blocks and so is not used here.
// Stateless; any thread.

#include "core/media/ExifWriter.h"

#include <QByteArray>
#include <QString>

#include <optional>

class ExifBlockEditor {
public:
    // The block with the changes made, or absent with `error` when the block is damaged (a
    // directory or a value outside it, a directory reached twice). `block` must not be empty.
    static std::optional<QByteArray> edit(
        const QByteArray &block, const ExifChanges &changes, QString *error);

    // The checks of `edit`: every directory the writer walks (IFD0, Exif, GPS,
    // Interoperability, IFD1) and every value they point at lie inside the block, and no
    // directory is reached twice.
    static bool check(const QByteArray &block, QString *error);
};
