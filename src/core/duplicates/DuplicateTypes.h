#pragma once

// What the fingerprinting and grouping workers hand on: the fingerprint map, in the order the
// fingerprints were finished (not sorted by path), and the groups of look-alike images.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "core/duplicates/ImageHasher.h"

struct FingerprintEntry {
    QString path;
    Fingerprint fingerprint = 0;
};
using FingerprintMap = QList<FingerprintEntry>;
using GroupList = QList<QStringList>;

Q_DECLARE_METATYPE(FingerprintEntry)
