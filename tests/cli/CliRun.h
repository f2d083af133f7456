#pragma once

// Runs the command line as a user would, in a folder of the test's, and keeps what it said.
// MOXAFEN_BINARY_DIR is where the build put moxafen-cli.

#include <QProcess>
#include <QString>
#include <QStringList>

struct CliRun {
    int code = -1; // -1: it crashed, or did not end in time
    QString out;
    QString err;
};

inline CliRun run_cli(const QString &folder, const QStringList &arguments, int timeout_ms = 60000)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"), arguments);
    CliRun result;
    if (!process.waitForFinished(timeout_ms))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}
