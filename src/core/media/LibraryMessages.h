#pragma once

// What the image libraries say on their own (libtiff about a tag it does not know, Exiv2 about
// an odd maker note) goes to one logging category at debug level instead of straight to
// standard error, where it stood between our own lines: it is seen only when asked for
// (moxafen-cli -v, or QT_LOGGING_RULES="moxafen.libraries.debug=true").

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLibraries)

namespace LibraryMessages {

// Installs the libraries' handlers, once; later calls do nothing. Enable the category first:
// Exiv2 builds its messages only when they are wanted.
void install();

} // namespace LibraryMessages
