#pragma once
// What every subcommand of moxafen-cli shares: standard output and error, the exit codes, the
// progress bar, and running a worker to its end while Ctrl+C, SIGTERM, a closed terminal or a
// closed output pipe stop it.

#include <QElapsedTimer>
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
class QTimer;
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
    // line() and report() without the flush: a batch of lines ends with settle(), which
    // draws the bar again and writes them out in one go.
    void put(const QString &text);
    void put_report(const QString &level, const QString &message);
    void settle();
    void set(int percent);
    void finish();

private:
    void clear();
    void draw();

    bool m_tty;
    bool m_cleared = false; // the bar is wiped for the lines of a batch
    int m_percent = -1;
};

// Carries a worker's lines and progress to this thread in the order they were told. The
// worker's threads add under a lock; this thread takes what waits, writes it in one go and
// settles the bar once, at most every few hundredths of a second, so a run that logs a line
// per file wakes this thread and writes to the terminal some twenty-five times a second, not
// once per file. Made, flushed and destroyed on this thread.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    Relay(std::function<void(const QString &level, const QString &line)> line,
        std::function<void(int)> progress, std::function<void()> settle);
    ~Relay();
    // Any thread.
    void line(const QString &level, const QString &text) { _add({ level, text, -1 }); }
    void progress(int percent) { _add({ {}, {}, percent }); }
    // Delivers what waits now; the worker has ended or is between lines.
    void flush();

private:
    struct Item {
        QString level;
        QString text;
        int percent = -1; // a progress step when not negative
    };
    void _add(Item item);
    void _schedule();
    void _deliver();

    std::function<void(const QString &, const QString &)> m_line;
    std::function<void(int)> m_progress;
    std::function<void()> m_settle;
    std::unique_ptr<QTimer> m_timer; // on this thread: a delivery held back a little
    QElapsedTimer m_last_delivery;
    std::mutex m_mutex;
    std::vector<Item> m_items;
    bool m_posted = false;
};

// Runs an arrange run (or its undo) as run_to_end() does, with its log lines and progress
// shown on this thread in the order the worker emitted them: the worker's thread never writes
// to the terminal itself. Every line has been shown when it returns.
bool follow(ArrangeWorker &worker, Progress &progress);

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
