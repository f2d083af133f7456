#pragma once

// Collects the image files of the registered folders for a look-alike run: folder by folder in
// registration order, each walked top-down (a folder's files in listing order, then its
// subfolders) when it includes its subfolders. RAW files are collected too (they count for the
// question asked before a large run) and are dropped later by HashWorker. A file reached
// twice, through a folder registered inside another, is taken once. Safe on any thread: the
// page walks on a pool thread, so a large library never freezes the window.

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

#include "core/base/config_manager.h"

namespace ImageCollection {

// The lower-cased endings that are collected, each with its leading dot.
const QStringList &collected_extensions();
bool is_collected(const QString &path);

// With `stop` raised (tested between folders) the walk ends early and what it found so far
// is returned; the caller knows it stopped it.
QStringList collect_images(const QList<FolderEntry> &folders, const std::atomic_bool *stop = nullptr);

} // namespace ImageCollection
