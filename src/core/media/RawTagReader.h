#pragma once

// Reads a TIFF-based camera RAW file (CR2, NEF, DNG, ARW, ORF, RAF and the other formats Exiv2
// opens) with Exiv2 instead of starting ExifTool, and gives what the arrange reader takes from
// it as the lines ExifTool prints for the same tags ("Description : value"): the capture
// times, make, model, lens and position. The reader then takes them exactly as it takes
// ExifTool's, so both give the same names. Any thread may read; no Exiv2 exception leaves it.

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace RawTagReader {

// The lines for `path`, or nothing when this reader cannot stand in for ExifTool on the file
// (Exiv2 cannot read it, or it holds a tag ExifTool would show from elsewhere), with why in
// `why`. Only regular files are opened.
std::optional<QStringList> read(const QString &path, QString *why = nullptr);

// "43 deg 28' 0.00\"": a number of degrees, not below zero, as ExifTool prints a position
// (whole degrees and minutes, seconds to a hundredth, seconds that round to 60 carried over).
QString print_degrees(double value);

// "43 deg 28' 0.00\" N": a position of three rationals as ExifTool prints it, or empty when a
// denominator is zero or fewer than three are given. `reference` is the stored reference tag
// ("N", "S", "E", "W"), absent when the file has none; `negative` is the letter that makes
// the position negative.
QString print_position(const QList<std::pair<quint32, quint32>> &rationals,
    const std::optional<QString> &reference, QChar positive, QChar negative);

} // namespace RawTagReader
