#pragma once

// Path helpers every subsystem shares: what a path names and where it really leads. Free of
// shared state; safe on any thread.

#include "core/base/CanonicalPath.h" // Paths::canonical

#include <QString>

namespace Paths {

// True for a regular file, or a link to one; false for folders, FIFOs, sockets, devices and
// missing paths. Judged without opening the file: a FIFO or a device could block the open,
// so callers that open the file check the opened handle again.
bool is_regular_file(const QString &path);

} // namespace Paths
