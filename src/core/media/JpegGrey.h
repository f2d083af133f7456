#pragma once

// Decodes the luma of a JPEG with libjpeg-turbo, at the smallest DCT scale that still gives the
// size asked for: all a fingerprint needs, at a fraction of the cost of a colour decode. Every
// thread keeps its own decompressor and input buffer, reused from one image to the next.
// libjpeg's errors come back as text; none ends the process.

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace JpegGrey {

// Whether the bytes begin as a JPEG file does (the SOI marker and the next marker's 0xFF).
bool looks_like_jpeg(const QByteArray &head);

// Decodes the JPEG file into `buffer` (Grayscale8; its memory is reused when the size allows)
// at the smallest scale M/8 whose result is at least `at_least` in both directions, or whole
// when `at_least` is empty. The size from the header is judged first: more than `max_pixels`
// is refused before anything is decoded. Returns the image's true size; absent, with the
// reason in `error`, when the file is not a JPEG libjpeg can read, its data ends early, or it
// is refused. A JPEG in CMYK or another colour space without luma is refused with the reason
// "no luma"; the caller may decode it another way.
std::optional<QSize> decode(
    const QString &path, QImage &buffer, QSize at_least, qint64 max_pixels, QString *error = nullptr);

// The reason given for a JPEG whose colour space has no luma channel.
QString no_luma_reason();

} // namespace JpegGrey
