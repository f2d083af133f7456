#include "core/duplicates/ImageHasher.h"

#include <QVarLengthArray>
#include <QtAlgorithms>

#include <atomic>
#include <cmath>

#include "core/media/ImageDecoder.h"

namespace {

constexpr int kColumns = 9;
constexpr int kRows = 8;

std::atomic<quint64> decodes { 0 };

// One output pixel of the triangle filter: the first source pixel it reads and the weight of
// each source pixel from there on, summing to 1. The support is one output pixel wide on each
// side of the centre, measured in source pixels, so every source pixel counts.
struct Taps {
    int first = 0;
    QVarLengthArray<float, 64> weights;
};

QVarLengthArray<Taps, kColumns> triangle_taps(int source, int target)
{
    QVarLengthArray<Taps, kColumns> all(target);
    const double scale = double(source) / target;
    const double support = qMax(scale, 1.0);
    for (int out = 0; out < target; ++out) {
        const double centre = (out + 0.5) * scale;
        const int first = qMax(int(centre - support + 0.5), 0);
        const int end = qMin(int(centre + support + 0.5), source);
        Taps &taps = all[out];
        taps.first = first;
        double total = 0;
        for (int x = first; x < end; ++x) {
            const double distance = std::abs((x - centre + 0.5) / support);
            const double weight = distance < 1.0 ? 1.0 - distance : 0.0;
            taps.weights.append(float(weight));
            total += weight;
        }
        if (total > 0) {
            for (float &weight : taps.weights)
                weight = float(weight / total);
        }
    }
    return all;
}

// BT.601 luma as an 8-bit value, in fixed point as image libraries round it.
inline int luma(int r, int g, int b)
{
    return (r * 19595 + g * 38470 + b * 7471 + 32768) >> 16;
}

inline int to_byte(float value)
{
    return qBound(0, int(std::lround(value)), 255);
}

} // namespace

int ImageHasher::hamming_distance(Fingerprint a, Fingerprint b)
{
    return qPopulationCount(a ^ b);
}

quint64 ImageHasher::decode_count()
{
    return decodes.load();
}

std::optional<Fingerprint> ImageHasher::fingerprint_of(const QImage &source, const QSize &true_size)
{
    const qint64 width = true_size.width();
    const qint64 height = true_size.height();
    if (width < kMinSide || height < kMinSide)
        return std::nullopt;
    // A width-to-height ratio of exactly 1:5 or 5:1 still passes.
    if (width * 5 < height || width > height * 5)
        return std::nullopt;
    if (source.isNull())
        return std::nullopt;

    QImage converted;
    const QImage *image = &source;
    const QImage::Format format = source.format();
    if (format != QImage::Format_Grayscale8 && format != QImage::Format_RGB32
        && format != QImage::Format_ARGB32 && format != QImage::Format_RGB888) {
        converted = source.convertToFormat(QImage::Format_ARGB32);
        if (converted.isNull())
            return std::nullopt;
        image = &converted;
    }

    const int w = image->width();
    const int h = image->height();
    const QVarLengthArray<Taps, kColumns> across = triangle_taps(w, kColumns);
    const QVarLengthArray<Taps, kColumns> down = triangle_taps(h, kRows);

    // Each row to grey, then across to nine columns; the columns then down to eight rows.
    QVector<float> narrowed(qsizetype(h) * kColumns);
    QVector<uchar> grey(w);
    for (int y = 0; y < h; ++y) {
        const uchar *line = image->constScanLine(y);
        const uchar *row = grey.constData();
        switch (image->format()) {
        case QImage::Format_Grayscale8:
            row = line; // already grey: read in place
            break;
        case QImage::Format_RGB888:
            for (int x = 0; x < w; ++x)
                grey[x] = uchar(luma(line[3 * x], line[3 * x + 1], line[3 * x + 2]));
            break;
        default: {
            // The colour as stored; the alpha of ARGB32 is not premultiplied into it.
            const auto *pixels = reinterpret_cast<const QRgb *>(line);
            for (int x = 0; x < w; ++x)
                grey[x] = uchar(luma(qRed(pixels[x]), qGreen(pixels[x]), qBlue(pixels[x])));
            break;
        }
        }
        float *out = narrowed.data() + qsizetype(y) * kColumns;
        for (int c = 0; c < kColumns; ++c) {
            const Taps &taps = across[c];
            float sum = 0;
            for (qsizetype i = 0; i < taps.weights.size(); ++i)
                sum += taps.weights[i] * row[taps.first + int(i)];
            // The reduced image is 8-bit grey too: equal neighbours must stay equal.
            out[c] = float(to_byte(sum));
        }
    }

    Fingerprint fingerprint = 0;
    for (int r = 0; r < kRows; ++r) {
        int pixels[kColumns];
        const Taps &taps = down[r];
        for (int c = 0; c < kColumns; ++c) {
            float sum = 0;
            for (qsizetype i = 0; i < taps.weights.size(); ++i)
                sum += taps.weights[i] * narrowed[qsizetype(taps.first + int(i)) * kColumns + c];
            pixels[c] = to_byte(sum);
        }
        for (int c = 0; c < kColumns - 1; ++c) {
            if (pixels[c + 1] > pixels[c])
                fingerprint |= Fingerprint(1) << (63 - (r * 8 + c));
        }
    }
    return fingerprint;
}

qint64 ImageHasher::memory_needed(const ImageDecoder::Header &header)
{
    const qint64 decoded
        = ImageDecoder::decode_bytes(header, QSize(kColumns * kDecodeFactor, kRows * kDecodeFactor));
    switch (header.pixels) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB888:
        return decoded;
    default:
        // A JPEG arrives grey or RGB32, and small.
        if (header.format == "jpeg")
            return decoded;
        return decoded + qint64(header.size.width()) * header.size.height() * 4;
    }
}

ImageHasher::Outcome ImageHasher::fingerprint_file(const QString &path, QImage &buffer)
{
    Outcome outcome;
    decodes.fetch_add(1);
    const std::optional<ImageDecoder::Decoded> decoded = ImageDecoder::decode_for_fingerprint(
        path, buffer, QSize(kColumns * kDecodeFactor, kRows * kDecodeFactor), &outcome.error);
    if (!decoded) {
        outcome.kind = Outcome::Kind::Unreadable;
        return outcome;
    }
    const std::optional<Fingerprint> fingerprint = fingerprint_of(buffer, decoded->true_size);
    if (!fingerprint) {
        outcome.kind = Outcome::Kind::Rejected;
        return outcome;
    }
    outcome.kind = Outcome::Kind::Fingerprinted;
    outcome.fingerprint = *fingerprint;
    return outcome;
}

std::optional<Fingerprint> ImageHasher::dhash(const QString &path, int hash_size)
{
    // Only the 64-bit fingerprint is ever used.
    if (hash_size != 8)
        return std::nullopt;
    QImage buffer;
    const Outcome outcome = fingerprint_file(path, buffer);
    if (outcome.kind != Outcome::Kind::Fingerprinted)
        return std::nullopt;
    return outcome.fingerprint;
}
