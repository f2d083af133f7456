/*
 * Routes every folder choice through the installed chooser when one is set, otherwise through the
 * system dialog.
 */
#include "ui/shell/FolderDialog.h"

#include <QFileDialog>

namespace FolderDialog {

namespace {
Chooser &chooser()
{
    // Empty until set_chooser installs one.
    static Chooser instance;
    return instance;
}
} // namespace

void set_chooser(Chooser c)
{
    chooser() = std::move(c);
}

QString get_existing_directory(QWidget *parent, const QString &title)
{
    if (chooser())
        return chooser()(parent, title);
    return QFileDialog::getExistingDirectory(parent, title);
}

} // namespace FolderDialog
