#pragma once

// Where an engine sends its log lines: a level ("ERROR", "WARNING", "INFO", "DEBUG") and
// the message. Workers forward them as signals; tests and the command line collect them.

#include <QString>

#include <functional>

using LogSink = std::function<void(const QString &level, const QString &message)>;
