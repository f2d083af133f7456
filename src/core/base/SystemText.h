#pragma once

// The system's own texts of the common failures (a file system's, a network's), which stand
// inside Chinese lines, put into Chinese with the original kept in parentheses: "Permission
// denied" reads "权限不足（Permission denied）". Any thread.

#include <QString>

namespace SystemText {

// `message` with each known system text in it so put; other text as it is.
QString in_chinese(const QString &message);

} // namespace SystemText
