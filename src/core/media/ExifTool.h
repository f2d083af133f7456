#pragma once

// Runs ExifTool, an outside program, as a child process: found beside the program's resources
// or on the PATH, started directly (never through a shell), bounded in time and killed when it
// overruns or when the run it works for is stopped. Used synchronously from worker threads, one
// process per call. A child never outlives the program: on Linux it is killed when the thread
// that started it ends (and so when the program dies, however it dies), on Windows when the
// program's job object closes.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QProcess;

class ExifTool {
public:
    static constexpr int default_timeout_ms = 30000;

    struct Result {
        bool started = false; // false: not found, or the system refused to start it
        bool timed_out = false; // killed after the time bound
        int exit_code = -1; // only meaningful when it started and did not time out
        bool crashed = false; // ended by a signal rather than by exiting
        bool stopped = false; // killed because its run was stopped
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

    // A run's stop flag: once it is set, a running process is killed at once (reported as
    // stopped) and none is started. ExifTool writes into NAME_exiftool_tmp and renames it over
    // the file, so a kill leaves the file whole, and perhaps that temporary file beside it.
    // The flag must outlive this object and its copies.
    void set_stop_flag(const std::atomic_bool *stop) { _stop = stop; }
    bool has_stop_flag() const { return _stop != nullptr; }
    bool stop_requested() const { return _stop && _stop->load(); }

    // Whether the program is an executable file.
    bool available() const;

    // Runs the program with these arguments, each one argument as given, and waits for it.
    Result run(const QStringList &arguments) const;

    // A file as ExifTool must be given it: absolute, so that it can never be read as an option
    // ("-x") or as standard input ("-").
    static QString file_argument(const QString &path);

    // The file ExifTool writes beside `path` before it renames it over `path`.
    static QString temporary_file_of(const QString &path);

private:
    QString _program;
    int _timeout_ms;
    const std::atomic_bool *_stop = nullptr;
};

// One long-lived ExifTool ("-stay_open True -@ -") that runs command after command, sparing
// the start of a Perl interpreter per file. Owned and used by one thread (an arrange run's
// reader), one command at a time; the process starts with the first command and ends with
// close() or the destructor.
//
// Each command's arguments go one per line on standard input, followed by "-echo4" with a
// marker that carries the command's exit status (ExifTool's "${status}") and "-execute" with
// a number drawn afresh for every command; the command has ended when standard output ends
// with "{ready<number>}" and standard error with the status marker. The marker's number is
// the command's exit code; an ExifTool too old to fill in "${status}" is judged by its
// messages (a line of standard error opening with "Error" counts as exit code 1). A command
// that overruns the time bound kills the process (reported as timed out), a process that
// ends in the middle of a command is reported as crashed; either way the next command
// starts a new process.
//
// The process is bound to the thread that started it (on Linux it is killed when that thread
// ends): a command from another thread first ends it and starts one of its own, so that a
// session handed from thread to thread is never killed under a command by a thread's end.
class ExifToolSession {
public:
    explicit ExifToolSession(ExifTool tool = ExifTool());
    ~ExifToolSession();
    ExifToolSession(const ExifToolSession &) = delete;
    ExifToolSession &operator=(const ExifToolSession &) = delete;

    const ExifTool &tool() const { return _tool; }

    // Runs one command and reports it as ExifTool::run would: standard output and error of
    // this command alone, and its exit status as ExifTool counts it (0 success, 1 error, 2 no
    // file passed an -if condition). A command with an argument that cannot travel as one
    // line of the argument stream (see fits_on_a_line) runs in a process of its own instead.
    ExifTool::Result run(const QStringList &arguments);

    // Whether ExifTool reads the argument back unchanged from one line: no line break, no
    // leading white space or "#" (ExifTool strips the first and skips the second), not
    // empty, not "--", none of the options that steer the session itself, and expressible in
    // the encoding of file names.
    static bool fits_on_a_line(const QString &argument);

    // Asks the process to end, and kills it if it does not within a few seconds.
    void close();
    bool is_running() const;

private:
    bool _start(QString *error);
    void _kill();

    ExifTool _tool;
    std::unique_ptr<QProcess> _process;
    quint64 _started_on = 0; // the thread that started the process (see thread_serial)
};
