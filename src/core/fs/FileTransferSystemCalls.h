#pragma once

// The system calls FileTransfer makes, behind one table so tests can make each of them fail
// (a rename refused as on exFAT, a flush answering EIO, a short write) and prove that no
// failure loses or replaces a file. The real calls are used unless a test overrides them.

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <sys/types.h>

namespace FileTransfer {

struct SystemCalls {
    int (*renameat2)(int old_dir, const char *old_path, int new_dir, const char *new_path, unsigned flags);
    int (*rename)(const char *old_path, const char *new_path);
    int (*open)(const char *path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void *buffer, size_t size);
    ssize_t (*write)(int fd, const void *buffer, size_t size);
    // Copies inside the system; a failure with ENOSYS, EXDEV, EINVAL or EOPNOTSUPP makes the
    // caller copy through memory (read and write) instead.
    ssize_t (*copy_file_range)(int in, off_t *in_offset, int out, off_t *out_offset, size_t size);
    int (*fsync)(int fd);
    int (*syncfs)(int fd);
    int (*close)(int fd);
    int (*unlink)(const char *path);
    // Runs when a move across file systems has its copy in place, just before the source is
    // checked and removed: a test changes the source here instead of racing a writer.
    void (*copied)(const char *source);
};

namespace testing {

// The calls used when nothing is overridden; start from these and replace a few.
SystemCalls real_system_calls();

// Makes FileTransfer use `calls` while it lives, then restores the previous table. Tests
// only, and only while no transfer runs on another thread.
class SystemCallsOverride {
public:
    explicit SystemCallsOverride(const SystemCalls &calls);
    ~SystemCallsOverride();
    SystemCallsOverride(const SystemCallsOverride &) = delete;
    SystemCallsOverride &operator=(const SystemCallsOverride &) = delete;

private:
    SystemCalls m_calls;
    const SystemCalls *m_previous;
};

} // namespace testing
} // namespace FileTransfer

#endif
