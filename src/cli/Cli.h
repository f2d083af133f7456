#pragma once
// What every subcommand of moxafen-cli shares: standard output and error, the exit codes, the
// progress bar, and running a worker to its end while Ctrl+C, SIGTERM, a closed terminal or a
// closed output pipe stop it.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ConfigManager;
class QCommandLineParser;
class QDateTime;
class QJsonObject;
class ArrangeWorker;
class WorkerThread;
struct RunSummary;
struct FolderEntry;

namespace cli {

// kOutputClosed: standard output or error could not be written (its reader is gone, as with
// `| head`); the number a shell reports for a program killed by SIGPIPE.
enum ExitCode { kClean = 0, kFilesFailed = 1, kNotStarted = 2, kInterrupted = 130, kOutputClosed = 141 };

// Called first in main(): a closed pipe on standard output or error becomes a failed write,
// which stops the run, rather than SIGPIPE, which would kill the process in the middle of it.
void prepare_process();

// Standard error and standard output. What is written reaches them at the next flush().
QTextStream &err();
QTextStream &out();

// Writes out what both streams hold. A write that fails (a closed pipe, a full disk) asks the
// running worker to stop as SIGTERM does, and makes the command end with kOutputClosed; what
// is written after that is dropped. False when output has failed, now or before.
bool flush();
bool output_failed();

// The exit code of a command that returned `code`: the streams flushed, and kOutputClosed
// once a write has failed.
int final_code(int code);

// How a run that changes files ended: it could not start (its folders held), it was stopped
// or interrupted, some files failed, or all went well.
int end_code(bool refused, bool interrupted, int failures);
int end_code(const RunSummary &summary, bool interrupted);

// Prints "moxafen-cli: MESSAGE" on standard error and returns kNotStarted.
int fail(const QString &message);

// How much goes to standard error: errors only (-q), INFO and above (the default), or DEBUG
// too (-v). Data on standard output is never held back.
enum class Verbosity { Quiet, Normal, Verbose };
void set_verbosity(Verbosity verbosity);
// Whether a line of this level ("ERROR", "WARNING", "INFO", "DEBUG") is printed.
bool shown(const QString &level);
// A message laid out for a dialog ("请检查：\n• …") as one line of the log.
QString one_line(const QString &message);
// A log line "[time] [LEVEL] message" on standard error, when its level is shown.
void report(const QString &level, const QString &message);

// One subcommand: its name, its usage after "moxafen-cli ", what it does in a line, and the
// function that runs it (its arguments start with the program and the command's name).
struct Command {
    const char *name;
    const char *usage;
    const char *summary;
    int (*run)(const QStringList &arguments, ConfigManager &store);
};
const QList<Command> &commands();
const Command *command_named(const QString &name);
// The program's help: usage, the commands and the global options.
QString program_help();
// A command's help: its usage, description, options and arguments.
QString command_help(const Command &command, const QCommandLineParser &parser);

// A local time as ISO 8601 with its offset ("2024-05-01T10:00:00+08:00"), for JSON.
QString iso_time(const QDateTime &time);
// Prints a JSON document on standard output, compact, on one line.
void print_json(const QJsonObject &document);

// "a, b,,c" -> {"a", "b", "c"}
QStringList split_list(const QString &text);

// Parses a command's arguments, with the options every command takes (-h, -V, -q, -v). False
// when the command ends here, its exit code in `*code`: a parse error (told on standard error),
// --help or --version (printed).
bool parse_arguments(QCommandLineParser &parser, const QStringList &arguments, int *code);
// The positional arguments after the command's name.
QStringList operands(const QCommandLineParser &parser);
// Refuses operands beyond `most` with kNotStarted; kClean when there are not so many.
int refuse_extra(const QCommandLineParser &parser, int most);

// The positional arguments after the command's name: each an existing file, taken as it is,
// or folder, taken with its subfolders; "-" reads paths from standard input, one per line or
// NUL-separated (as `find -print0` writes them). False when none is given (`none_given`
// told), or one does not exist or is a link to a file.
bool path_arguments(const QCommandLineParser &parser, const QString &none_given, QList<FolderEntry> *paths);

// `text` with the control characters a terminal would act on written as \xNN (\r for a
// carriage return); line breaks and tabs are kept.
QString printable(const QString &text);

// Draws the progress bar on a terminal; elsewhere prints a line per tenth.
class Progress {
public:
    Progress();
    void line(const QString &text);
    // A log line of the worker's, when its level is shown (see shown()).
    void report(const QString &level, const QString &message);
    void set(int percent);
    void finish();

private:
    void clear();
    void draw();

    bool m_tty;
    int m_percent = -1;
};

// Carries a worker's lines and progress to this thread in the order they were told. The
// worker's threads add under a lock and ask for a delivery only when none is pending: this
// thread takes whatever waits by then, so while it writes, the lines told meanwhile cost the
// worker no wake-up of their own. Made on this thread.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    Relay(std::function<void(const QString &level, const QString &line)> line,
        std::function<void(int)> progress)
        : m_line(std::move(line))
        , m_progress(std::move(progress))
    {
    }
    // Any thread.
    void line(const QString &level, const QString &text) { _add({ level, text, -1 }); }
    void progress(int percent) { _add({ {}, {}, percent }); }

private:
    struct Item {
        QString level;
        QString text;
        int percent = -1; // a progress step when not negative
    };
    void _add(Item item);
    void _deliver();

    std::function<void(const QString &, const QString &)> m_line;
    std::function<void(int)> m_progress;
    std::mutex m_mutex;
    std::vector<Item> m_items;
    bool m_posted = false;
};

// Shows an arrange run's (or its undo's) log lines and progress on this thread, in the order
// the worker emitted them: the worker's thread never writes to the terminal itself.
void follow(ArrangeWorker &worker, Progress &progress);

// Starts the worker and runs this thread's event loop until it has ended, asking it to stop
// when the process is interrupted or its output fails. Returns true when it was either. The worker's queued
// signals have all been delivered when it returns.
bool run_to_end(WorkerThread &worker);

// run_to_end() with the worker's lines on standard error and its progress on `progress`,
// scaled into [from, to] (a command that runs two workers shares the bar between them).
bool follow(WorkerThread &worker, Progress &progress, int from = 0, int to = 100);

// One subcommand: its arguments start with the command's own name.
int arrange(const QStringList &arguments, ConfigManager &store);
int runs(const QStringList &arguments, ConfigManager &store);
int undo(const QStringList &arguments, ConfigManager &store);
int recover(const QStringList &arguments, ConfigManager &store);
int dedupe(const QStringList &arguments, ConfigManager &store);
int write_exif(const QStringList &arguments, ConfigManager &store);
int ocr(const QStringList &arguments, ConfigManager &store);

} // namespace cli
