#pragma once

// Finishes what a killed arrange run left half done, and the proofs both that and the undo
// rely on: where a journal's transfer put its file, whether a path stays inside the run's
// folders, the locks of the run's folders. Used on whichever thread runs the recovery or the
// undo (an arrange run before it starts, an undo, the command line).

#include "core/arrange/ArrangeJournal.h"
#include "core/base/LogSink.h"
#include "core/fs/FolderLock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ArrangeRecovery {

using Log = LogSink;

// Whether the journal's run ended neither normally nor by undo or recovery (looks at its tail).
bool is_interrupted(const QString &journal_path);

// Finishes, for every interrupted journal of `journals` whose folders no live run holds,
// what its run left half done: a verified copy whose source still exists has its source
// removed (the move is finished), an empty placeholder reserved for a name is removed, a stale
// temporary file is removed. Marks each journal recovered. Returns the number of journals
// recovered; problems go to `log`.
int recover_interrupted(const QStringList &journals, const QString &lock_folder, const Log &log);

// Where the file of a transfer is now, judged by size and modification time: its recorded
// target, else (a run cut short) its planned name or a counter name beside it.
std::optional<QString> locate_target(const ArrangeJournal::Transfer &transfer);

// Whether `path` has the size and modification time the transfer recorded.
bool same_stamp(const QString &path, const ArrangeJournal::Transfer &transfer);

// Whether `path` lies at or below one of the run's folders, written plainly (absolute, no "."
// or ".." steps): a journal edited by hand can never send a file outside them.
bool inside_run(const QString &path, const ArrangeJournal::Run &run);

// Takes the locks of the run's folders; false with the reason when another run holds one.
bool lock_run_folders(
    FolderLock &folder_lock, const QString &lock_folder, const ArrangeJournal::Run &run, QString *why);

// The moment now, as journal records write it.
QString now_text();

} // namespace ArrangeRecovery
