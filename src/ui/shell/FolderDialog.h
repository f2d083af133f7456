#pragma once

// The system's folder chooser behind a seam, so tests can answer it the moment it would open.

#include <QString>

#include <functional>

class QWidget;

namespace FolderDialog {

// Answers a folder chooser with the chosen folder; an empty text means cancelled.
// Installed by tests; the program has none.
using Chooser = std::function<QString(QWidget *parent, const QString &title)>;
void set_chooser(Chooser chooser);

// The chosen folder, or an empty text when the user cancelled.
QString get_existing_directory(QWidget *parent, const QString &title);

} // namespace FolderDialog
