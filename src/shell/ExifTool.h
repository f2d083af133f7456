#pragma once

// Runs ExifTool, an outside program, as a child process: found beside the program's resources
// or on the PATH, started directly (never through a shell), bounded in time and killed when it
// overruns. Used synchronously from worker threads, one process per call.

#include <QByteArray>
#include <QString>
#include <QStringList>

class ExifTool {
public:
    static constexpr int default_timeout_ms = 30000;

    struct Result {
        bool started = false; // false: not found, or the system refused to start it
        bool timed_out = false; // killed after the time bound
        int exit_code = -1; // only meaningful when it started and did not time out
        bool crashed = false; // ended by a signal rather than by exiting
        QByteArray standard_output;
        QByteArray standard_error;
        QString error; // why it did not run to its end; empty when it did
    };

    // The program found at the time of the call: resources/exiftool/exiftool(.exe) below the base
    // directory, else "exiftool" on the PATH; empty when neither exists. A program set with
    // set_default_program() takes the place of both.
    static QString locate();

    // For tests and the command line: the program and time bound that default-constructed
    // instances take. An empty program or a bound of 0 restores the normal choice.
    static void set_default_program(const QString &program);
    static void set_default_timeout(int timeout_ms);

    ExifTool();
    explicit ExifTool(const QString &program, int timeout_ms = default_timeout_ms);

    const QString &program() const { return _program; }
    int timeout_ms() const { return _timeout_ms; }

    // Whether the program is an executable file.
    bool available() const;

    // Runs the program with these arguments, each one argument as given, and waits for it.
    Result run(const QStringList &arguments) const;

    // A file as ExifTool must be given it: absolute, so that it can never be read as an option
    // ("-x") or as standard input ("-").
    static QString file_argument(const QString &path);

private:
    QString _program;
    int _timeout_ms;
};
