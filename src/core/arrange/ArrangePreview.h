#pragma once

// An arrange run planned and rehearsed without touching a file: for each planned transfer,
// what carrying it out now would do (SmartArrangeThread::set_preview), and what the run was
// asked, so that the very same plan can be carried out from it later
// (SmartArrangeThread(parent, preview)). Made on the run's thread, read-only after.

#include "core/arrange/ArrangePlanner.h"
#include "core/arrange/NamePart.h"
#include "core/arrange/TransferExecutor.h"
#include "core/base/FolderEntry.h"
#include "core/media/TimeSource.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

struct ArrangePreview {
    QList<FolderEntry> folders;
    std::optional<QList<Level>> levels;
    std::optional<QList<NamePart>> name_parts;
    std::optional<QString> destination; // a copy run's
    QString separator;
    TimeSource time_source = TimeSource::Earliest;
    bool keep_groups = true;

    ArrangePlan plan;
    std::vector<TransferOutcome> outcomes; // one per entry of the plan, in its order

    bool copy() const { return destination.has_value(); }
};
