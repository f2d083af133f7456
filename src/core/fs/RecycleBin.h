#pragma once

// Sends a user's file to the recycle bin (the freedesktop Trash on Linux) instead of deleting
// it, so the user can restore it. Safe on any thread.

#include <QString>

namespace RecycleBin {

// True when the file now lies in the recycle bin; otherwise false with the reason in `error`.
bool move_to_trash(const QString &path, QString *error = nullptr);

} // namespace RecycleBin
