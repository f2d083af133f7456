#pragma once

// Sends a user's file to the recycle bin (the freedesktop Trash on Linux) instead of deleting
// it, so the user can restore it. Qt does the move; this checks where the file went, since
// where the user's data folder is missing Qt "succeeds" into folders of the working folder.
// Safe on any thread.

#include <QString>

namespace RecycleBin {

// True when the file now lies in the recycle bin; otherwise false with the reason in `error`,
// and the file where it was.
bool move_to_trash(const QString &path, QString *error = nullptr);

// Whether `path` names an entry of a trash's "files" folder: the user's home trash
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) or the top-level trash of a mount
// (".Trash-UID", or ".Trash/UID"). The path is judged with its folders resolved.
bool is_in_a_trash(const QString &path);

} // namespace RecycleBin
