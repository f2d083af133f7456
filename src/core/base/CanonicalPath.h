#pragma once

// Where a path really leads. It lives in base because resource paths need it and base uses
// nothing above it; core/fs/Paths.h offers it with the other path helpers. Free of shared
// state; safe on any thread.

#include <QString>

namespace Paths {

// The absolute path with links resolved in the part of it that exists, like realpath; the
// missing rest is appended as written. A folder not made yet below a link into a registered
// folder still lies inside that folder.
QString canonical(const QString &path);

} // namespace Paths
