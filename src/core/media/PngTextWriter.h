#pragma once

// Sets a text entry of a PNG file by editing its chunks, without decoding the image: the text
// chunks (tEXt, zTXt, iTXt) whose keyword matches in any letter case are removed, one new
// entry is added after the remaining text chunks, and every other chunk, the image data
// included, is kept byte for byte. Works on bytes in memory; stateless; any thread.

#include <QByteArray>
#include <QString>

#include <optional>

namespace PngTextWriter {

// The file with the entry set: a tEXt chunk when the text is Latin-1, else an iTXt chunk
// (UTF-8). Fails (absent, with `error`) on bytes that are no PNG or are cut short.
std::optional<QByteArray> set_text(
    const QByteArray &file, const QString &keyword, const QString &text, QString *error);

} // namespace PngTextWriter
