#pragma once

// The creation and modification times of a file as local wall-clock times (see WallTime.h).
// Creation is the birth time where the file system records it, else the status-change time
// (on Windows the creation stamp). Symbolic links are followed. Safe on any thread.

#include <QDateTime>
#include <QString>

#include <optional>

struct FileTimes {
    QDateTime creation;
    QDateTime modification;
    bool regular_file = false; // a FIFO, socket or device must never be opened for reading
};

// Absent when the file's status cannot be read; `error` then holds the system's reason.
std::optional<FileTimes> read_file_times(const QString &path, QString *error = nullptr);
