#pragma once

// How an ExifTool process is started and kept, which differs by system: ExifToolPosix.cpp and
// ExifToolWin.cpp, each built only on its own system. Private to ExifTool's own files.

#include <QProcess>

namespace ExifToolProcess {

// Before start(): on Windows no console window; on POSIX systems the usual SIGPIPE and, on
// Linux, a child that dies with the thread that started it.
void prepare(QProcess &process);

// Called once the process has started: on Windows it joins the program's job, which kills
// every child when the program ends, however it ends.
void adopt(QProcess &process);

} // namespace ExifToolProcess
