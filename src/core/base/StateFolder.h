#pragma once

// The one per-user folder where the program keeps what it knows about its runs: the arrange
// journals, the folder locks, the fingerprint cache and the temporary folders of ExifTool
// writes. It never depends on the folder a run is started from, so runs started anywhere see
// the same journals and exclude each other through the same locks, and a run over the
// working folder never arranges its own state. Safe on any thread.
//
// Linux and other POSIX systems: $XDG_STATE_HOME/moxafen (default ~/.local/state/moxafen);
// Windows: %LOCALAPPDATA%\Moxafen. MOXAFEN_STATE_DIR overrides both (tests, portable use).

#include <QString>

namespace StateFolder {

// The folder itself (absolute, not made here).
QString path();

// Its parts; each is made by whoever writes there first.
QString journals(); // the arrange journals
QString locks(); // the folder locks and the locks of runs' temporary files
QString fingerprint_cache(); // the look-alike finder's SQLite file
QString temporary(); // ExifTool's temporary folders, removed at the next start

// Whether a walk of the user's folders must leave `folder` alone: the state folder or a
// folder inside it, or a folder named "_internal" that holds the program's own files (its
// configuration, location cache, journals, locks or resources).
bool is_program_folder(const QString &folder);

} // namespace StateFolder
