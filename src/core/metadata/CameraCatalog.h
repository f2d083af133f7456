#pragma once

// The camera makes and models the metadata form offers, and the lens written with a model:
// read from camera_brand_model.json and camera_lens_mapping.json, with a built-in table of
// phones when the first file is missing, broken or empty. Pure reading; any thread.

#include <QMap>
#include <QString>
#include <QStringList>

#include "core/base/LogSink.h"

namespace CameraCatalog {

// Brand → models, in the file's (or the built-in table's) order. QMap keeps the brands
// sorted by character code, as the brand list shows them.
using BrandTable = QMap<QString, QStringList>;
// Brand → model → lens model.
using LensTable = QMap<QString, QMap<QString, QString>>;

BrandTable built_in_brands();

// The brand table of `path`; the built-in one when the file is missing, unreadable or holds
// no brand (a read failure logs a WARNING line).
BrandTable load_brands(const QString &path, const LogSink &log);

// The lens table of `path`; empty when the file is missing or unreadable (each logs a
// WARNING line).
LensTable load_lenses(const QString &path, const LogSink &log);

// `models` sorted by character code.
QStringList sorted_models(QStringList models);

} // namespace CameraCatalog
