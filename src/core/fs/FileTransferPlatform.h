#pragma once

// What the platform-neutral part of FileTransfer (FileTransfer.cpp: finding a free name,
// moving, copying) asks of the system. FileTransferPosix.cpp and FileTransferWin.cpp answer,
// each built only on its own system. Private to FileTransfer's own files.

#include "core/fs/FileTransfer.h"

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <functional>

#ifdef Q_OS_WIN
#include <QDateTime>
#else
#include <QByteArray>

#include <ctime>
#include <sys/types.h>

#include "core/fs/FileTransferSystemCalls.h"
#endif

namespace FileTransfer::detail {

enum class Step { Done, Taken, CrossDevice, Error };

struct StepResult {
    Step step;
    QString error;
};

// Shared by every platform (FileTransfer.cpp).
QString source_changed_text();
// A fresh hidden temporary name in `folder`, marked with temporary_prefix().
QString temp_name_in(const QString &folder);

// What move() needs to know of its source (on POSIX systems from one lstat, and a stat for a
// link).
struct SourceKind {
    bool exists = false;
    bool link = false;
    bool regular = false; // a regular file, or a link to one
};

// The source as a copy began: a move removes it only while all of this still holds.
#ifdef Q_OS_WIN
struct SourceState {
    qint64 size = -1;
    QDateTime modified;
};
#else
struct SourceState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified {};
};
#endif

SourceKind source_kind(const QString &path);

// Renames `from` to `to` unless `to` is taken (Step::Taken); Step::CrossDevice when they lie
// on different file systems.
StepResult rename_no_replace(const QString &from, const QString &to);

// Writes a complete, flushed copy of `source` under a fresh temporary name in `folder`,
// with the source's times and permissions. Gives the temporary path and the state of the
// source when the copy began, or an error.
bool write_temp_copy(
    const QString &source, const QString &folder, QString *temp_path, SourceState *began, QString *error);
bool source_unchanged(const QString &source, const SourceState &began);
// A move across file systems has its copy in place (a test hook on POSIX systems).
void source_copied(const QString &source);

bool remove_file(const QString &path, QString *error);
qint64 file_size(const QString &path);

// Flushes a folder's entries to disk; false, with `error`, on an I/O error.
bool sync_folder(const QString &folder, QString *error);
bool sync_folder_of(const QString &path, QString *error);

// Past a few folders, flushes each of their file systems once instead of each folder, and
// empties `folders`; `fail(folder, why)` hears of each failure. What is left is flushed folder
// by folder.
void flush_file_systems(
    QSet<QString> *folders, const std::function<void(const QString &folder, const QString &why)> &fail);

// After the temporary file was renamed or removed: gives up its lock.
void let_go(const QString &temp);

#ifndef Q_OS_WIN
// Shared by the POSIX files (FileTransferPosix.cpp, FileTransferPosixReplace.cpp).

// The system calls in use: the real ones unless a test overrides them.
const SystemCalls &sys();
QString errno_text(int code);
QByteArray native(const QString &path);
// A fresh temporary file in `folder`, created and locked; -1 with errno set when none could be made.
int create_temp(const QString &folder, QString *temp);
#endif

} // namespace FileTransfer::detail
