#pragma once

// A regular file opened to be read where it stands. It is opened without waiting (a FIFO or a
// device named like a photo would block an ordinary open, or a read would never end) and
// judged by what was opened, so a file swapped in after a check cannot be taken for the one
// looked at. The readers of photos and videos share it.

#include <QByteArray>
#include <QString>

#include <memory>

#ifdef Q_OS_WIN
#include <QFile>
#endif

class ReadOnlyFile {
public:
    enum class Failure { None, Open, NotRegular };

    // The file, or nothing with the reason: `failure` says which, `why` the system's text
    // for an open that failed and "not a regular file" for the rest.
    static std::unique_ptr<ReadOnlyFile> open(
        const QString &path, QString *why = nullptr, Failure *failure = nullptr);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // The size when it was opened.
    qint64 size() const { return m_size; }
    // `length` bytes at `offset`: fewer at the end of the file, none on failure.
    QByteArray read_at(qint64 offset, qint64 length) const;
    // The whole file mapped read-only, or null (an empty file, a failure); unmapped with this.
    const uchar *map();

private:
    ReadOnlyFile() = default;

    qint64 m_size = 0;
#ifdef Q_OS_WIN
    mutable QFile m_file;
#else
    int m_fd = -1;
    void *m_map = nullptr;
#endif
};
