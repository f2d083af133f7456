#pragma once

// Path helpers every subsystem shares: what a path names and where it really leads. Free of
// shared state; safe on any thread.

#include "core/base/CanonicalPath.h" // Paths::canonical

#include <QString>

// How paths are written and compared: Windows paths have drives and fold case, POSIX paths
// neither. Explicit, so the Windows rules hold (and are tested) on any host.
enum class PathStyle { Windows, Posix };

// The style of the running system.
PathStyle host_path_style();

namespace Paths {

// Redundant separators and "." segments dropped, "x/.." pairs collapsed, ".." above the root
// dropped; Windows style turns "/" into "\". Nothing else: no link resolved, no case changed.
QString normalize(const QString &path, PathStyle style = host_path_style());

// The normalised path as compared: lower-cased in Windows style, unchanged otherwise.
QString case_fold(const QString &path, PathStyle style = host_path_style());

// Last component of the normalised path; empty for a root such as D:\ or /.
QString last_component(const QString &path, PathStyle style = host_path_style());

// The last component, or the whole normalised path for a root.
QString display_name(const QString &path, PathStyle style = host_path_style());

// Equal after normalising and case folding. An empty text is no path: false. Links are not
// resolved: compare canonical paths where a link may stand between.
bool same_path(const QString &path1, const QString &path2, PathStyle style = host_path_style());

// `path` equals `parent_path` or lies below it, component by component: D:\Photos2 is not
// within D:\Photos; D:\ holds every folder of its drive. An empty text is no path: false.
bool is_at_or_below(const QString &path, const QString &parent_path, PathStyle style = host_path_style());

// True for a regular file, or a link to one; false for folders, FIFOs, sockets, devices and
// missing paths. Judged without opening the file: a FIFO or a device could block the open,
// so callers that open the file check the opened handle again.
bool is_regular_file(const QString &path);

} // namespace Paths
