#pragma once

// Collects the image files of the registered folders for a look-alike run: folder by folder in
// registration order, each walked top-down (a folder's files in listing order, then its
// subfolders) when it includes its subfolders. RAW files are collected too (they count for the
// question asked before a large run) and are dropped later by HashWorker. A file reached
// twice, through a folder registered inside another, is taken once. Safe on any thread.

#include <QList>
#include <QString>
#include <QStringList>

#include "core/base/config_manager.h"

namespace ImageCollection {

// The lower-cased endings that are collected, each with its leading dot.
const QStringList &collected_extensions();
bool is_collected(const QString &path);

QStringList collect_images(const QList<FolderEntry> &folders);

} // namespace ImageCollection
