#pragma once

// Runs the command line as a user would, in a folder of the test's, and keeps what it said.
// MOXAFEN_BINARY_DIR is where the build put moxafen-cli.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

struct CliRun {
    int code = -1; // -1: it crashed, or did not end in time
    QString out;
    QString err;
};

// With `input`, standard input holds it and is then closed; without, it is left as it is.
inline CliRun run_cli(
    const QString &folder, const QStringList &arguments, int timeout_ms = 60000, const QByteArray &input = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"), arguments);
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    CliRun result;
    if (!process.waitForFinished(timeout_ms))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A run whose standard output and error share one pipe, and whose reader goes away after the
// first line, as with `moxafen-cli ... 2>&1 | head -1`.
struct ClosedPipeRun {
    int code = -1; // -1: killed by a signal (SIGPIPE among them), or did not end in time
    QByteArray first_line;
};

inline ClosedPipeRun run_cli_into_closed_pipe(
    const QString &folder, const QStringList &arguments, int timeout_ms = 120000)
{
    ClosedPipeRun result;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return result;
    // The smallest pipe the system allows: the writer meets the closed end as soon as it can.
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    QProcess process;
    process.setWorkingDirectory(folder);
    const int write_end = ends[1];
    process.setChildProcessModifier([write_end]() {
        ::dup2(write_end, STDOUT_FILENO);
        ::dup2(write_end, STDERR_FILENO);
    });
    process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"), arguments);
    ::close(ends[1]);
    const QDeadlineTimer deadline(timeout_ms);
    if (process.waitForStarted()) {
        while (!result.first_line.endsWith('\n') && !deadline.hasExpired()) {
            pollfd wanted { ends[0], POLLIN, 0 };
            if (::poll(&wanted, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                break;
            char c = 0;
            if (::read(ends[0], &c, 1) != 1)
                break;
            result.first_line += c;
        }
    }
    ::close(ends[0]);
    if (!process.waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())))) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        result.code = process.exitCode();
    return result;
}
