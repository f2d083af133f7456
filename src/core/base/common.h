#pragma once

// Where the program's resources lie, for every subsystem. Free of shared state; safe on any
// thread.

#include <QString>

// The folder that holds "resources": "_internal" beside the executable when it holds
// "resources", else the executable's folder, else the working directory.
QString base_directory();

// Absolute, canonical path of a resource below the base directory, with forward slashes.
QString get_resource_path(const QString &relative_path);
