#pragma once

// The 64-bit difference hash of one image and the distance between two of them. The image is
// decoded (a JPEG at a reduced DCT scale), turned into 8-bit grey and reduced to 9 x 8 pixels
// with a triangle filter whose support widens with the reduction; bit k says whether the pixel
// right of column k mod 8 in row k / 8 is brighter. Stateless; safe on any thread.

#include <QImage>
#include <QString>

#include <optional>

#include "core/media/ImageDecoder.h"

// Bit k of the fingerprint is bit 63 - k of the word, so the first 16 bits are its top 16.
using Fingerprint = quint64;

class ImageHasher {
public:
    static constexpr int kMinSide = 50;
    // A JPEG is never decoded smaller than this many times the 9 x 8 grid in either direction.
    static constexpr int kDecodeFactor = 8;

    // What became of one image.
    struct Outcome {
        enum class Kind {
            Fingerprinted,
            Rejected, // decoded, but too small or too narrow for a fingerprint
            Unreadable, // could not be opened or decoded, or a guard refused it
        };
        Kind kind = Kind::Unreadable;
        Fingerprint fingerprint = 0;
        QString error; // why an image was unreadable
    };

    // The fingerprint, or absent when the image is unusable.
    static std::optional<Fingerprint> dhash(const QString &path, int hash_size = 8);
    static int hamming_distance(Fingerprint a, Fingerprint b);

    // dhash with the reason for an absent fingerprint. `buffer` holds the decoded pixels and
    // is reused by the next call that passes it.
    static Outcome fingerprint_file(const QString &path, QImage &buffer);

    // The fingerprint of decoded pixels whose stored size is `true_size` (the limits on size
    // and shape are judged on it), or absent when that size is refused.
    static std::optional<Fingerprint> fingerprint_of(const QImage &image, const QSize &true_size);

    // The bytes fingerprint_file() holds at its peak for an image with this header: the decode
    // and, for pixels of another layout, their conversion to 32-bit colour.
    static qint64 memory_needed(const ImageDecoder::Header &header);
    // What a fingerprinting thread keeps in its buffer for the next image; a larger one is
    // freed after use.
    static constexpr qint64 kKeptBufferBytes = 64 * 1024 * 1024;

    // The first 16 bits, the key of a bucket.
    static quint16 prefix(Fingerprint fingerprint) { return quint16(fingerprint >> 48); }

    // How many images this process has decoded for a fingerprint (a cached run decodes none).
    static quint64 decode_count();
};
