/*
 * Opens a file for reading and reads it at absolute offsets or as one mapping. On POSIX the file
 * is judged by its open descriptor, which fstat checks after a non-blocking open. On Windows the
 * path is checked first and then opened with QFile. The mapping is made once and lasts until the
 * object is destroyed.
 */
#include "core/fs/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include "core/fs/Paths.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::open(const QString &path, QString *why, Failure *failure)
{
    // Fills whichever outputs were given and returns null. Returning drops the half-built file,
    // whose destructor closes any descriptor already opened.
    const auto fail = [why, failure](Failure kind, const QString &reason) {
        if (why)
            *why = reason;
        if (failure)
            *failure = kind;
        return std::unique_ptr<ReadOnlyFile>();
    };
    std::unique_ptr<ReadOnlyFile> file(new ReadOnlyFile);
#ifdef Q_OS_WIN
    if (!Paths::is_regular_file(path))
        return fail(Failure::NotRegular, QStringLiteral("not a regular file"));
    file->m_file.setFileName(path);
    if (!file->m_file.open(QIODevice::ReadOnly))
        return fail(Failure::Open, file->m_file.errorString());
    file->m_size = file->m_file.size();
#else
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    file->m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file->m_fd < 0)
        return fail(Failure::Open, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status { };
    // fstat looks at the descriptor, not the path, so a file swapped in after the open cannot pass
    // as this one.
    if (::fstat(file->m_fd, &status) != 0 || !S_ISREG(status.st_mode))
        return fail(Failure::NotRegular, QStringLiteral("not a regular file"));
    file->m_size = qint64(status.st_size);
#endif
    if (failure)
        *failure = Failure::None;
    return file;
}

ReadOnlyFile::~ReadOnlyFile()
{
#ifndef Q_OS_WIN
    // The same m_size is used as the length that mmap was given.
    if (m_map)
        ::munmap(m_map, size_t(m_size));
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

QByteArray ReadOnlyFile::read_at(qint64 offset, qint64 length) const
{
    if (offset < 0 || length <= 0)
        return {};
#ifdef Q_OS_WIN
    return m_file.seek(offset) ? m_file.read(length) : QByteArray();
#else
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        // pread leaves the descriptor's file position alone. Short reads are continued, EINTR is
        // retried, and 0 at the end of the file stops the loop. A 100-byte file read with
        // read_at(90, 20) returns 10 bytes.
        const ssize_t n = ::pread(m_fd, bytes.data() + got, size_t(length - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.resize(qsizetype(got));
    return bytes;
#endif
}

const uchar *ReadOnlyFile::map()
{
    if (m_size <= 0)
        return nullptr;
#ifdef Q_OS_WIN
    return m_file.map(0, m_size);
#else
    if (!m_map) {
        // The mapping is cached in m_map, so later calls return the same address without mapping
        // again.
        void *const mapped = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, m_fd, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        m_map = mapped;
    }
    return static_cast<const uchar *>(m_map);
#endif
}
