/*
 * Routes libtiff's warnings and errors and Exiv2's log messages into the lcLibraries category at
 * debug level. install() sets every handler exactly once under std::call_once. Exiv2's level is
 * fixed from whether the category's debug output is enabled at that moment.
 */
#include "core/media/LibraryMessages.h"

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(lcLibraries, "moxafen.libraries", QtInfoMsg)

namespace {

void tiff_message(const char *module, const char *format, va_list arguments)
{
    // When debug output is off, the message is never formatted.
    if (!lcLibraries().isDebugEnabled())
        return;
    char text[1024];
    // vsnprintf always ends the text with a terminator, so a longer message is cut at 1023
    // characters.
    std::vsnprintf(text, sizeof text, format, arguments);
    if (module && *module)
        qCDebug(lcLibraries, "%s: %s", module, text);
    else
        qCDebug(lcLibraries, "%s", text);
}

void exiv2_message(int, const char *text)
{
    // Exiv2 ends its messages with a line break of its own.
    std::size_t length = text ? std::strlen(text) : 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    qCDebug(lcLibraries, "Exiv2: %.*s", int(length), text);
}

} // namespace

namespace LibraryMessages {

void install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetWarningHandler(tiff_message);
        TIFFSetErrorHandler(tiff_message);
        // Read once: enabling the category after install() leaves Exiv2 muted.
        const bool wanted = lcLibraries().isDebugEnabled();
        Exiv2::LogMsg::setLevel(wanted ? Exiv2::LogMsg::warn : Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(exiv2_message);
    });
}

} // namespace LibraryMessages
