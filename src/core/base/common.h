#pragma once

// Where the program's resources lie, for every subsystem. Free of shared state; safe on any
// thread.

#include <QString>
#include <QStringList>

#include <optional>

// The folder that holds "resources", looked for in this order: "_internal" beside the
// executable (the build tree and the Windows bundle), then "../share/moxafen" from the
// executable's folder (an installed program). Nowhere else: a copy of a program that finds
// neither must not run without its place names. Without an application object (code called
// from outside a program) the working directory is the only candidate. `tried` receives the
// "resources" folders looked at, in order, up to the one found.
std::optional<QString> find_resource_base(QStringList *tried = nullptr);

// The folder find_resource_base() found; when it found none, the first one it tried, so that
// paths below it still name where a resource was expected.
QString base_directory();

// Empty when the resources were found; else the one line a program prints before it refuses
// to start, naming the folders it looked in.
QString missing_resources_message();

// Absolute, canonical path of a resource below the base directory, with forward slashes.
QString get_resource_path(const QString &relative_path);
