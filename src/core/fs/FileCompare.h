#pragma once

// Whether two files hold the same bytes: the proof undo and the identical-copy skip ask for
// before they delete or leave out a user's file. Safe on any thread.

#include <QString>

namespace fs {

// True only when both open, have the same size and every byte matches; a file that cannot
// be read, or that changes length while it is read, is never the same.
bool same_content(const QString &a, const QString &b);

} // namespace fs
