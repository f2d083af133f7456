#pragma once

// Finds a text entry (tEXt, zTXt or iTXt chunk) in a PNG file without decoding the image:
// walks the chunk list, also past the image data, reading only text chunks with the wanted
// keyword. Every length the file claims is bounded before anything is read or inflated.
// Stateless; any thread.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

class PngTextReader {
public:
    // Text chunks longer than this, or inflating to more, are skipped as implausible.
    static constexpr qint64 max_text_size = 1024 * 1024;
    // The eight bytes every PNG file starts with.
    static const QByteArray &signature();

    struct Result {
        bool ok = false; // false: not a PNG, or broken; `error` says why
        std::optional<QString> text; // the last intact chunk with the keyword, if any
        QString error;
    };

    // Keywords are compared exactly (PNG keywords are case-sensitive).
    static Result find_text(const QString &path, const QString &keyword);
    static Result find_text(QIODevice &device, const QString &keyword);
};
