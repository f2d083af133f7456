/*
 * Runs the exiftool program and gathers what it prints, either as one process per call or, through
 * ExifToolSession, as one long-lived process fed commands on standard input. An ExifTool holds the
 * program path and the timeout. Its default constructor takes them from process-wide settings
 * guarded by a mutex and an atomic. Both kinds of run wait in slices, so the run's stop flag and
 * the deadline are checked between waits, and both kill the child when either trips. A session
 * falls back to a one-shot run whenever the program is unusable or an argument cannot travel as
 * one line. It also replaces its process when it is called from a thread other than the one that
 * started it.
 */
#include "core/media/ExifTool.h"

#include "core/base/common.h"
#include "core/media/ExifToolPlatform.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <atomic>
#include <limits>
#include <optional>

namespace {

// The program set by set_default_program, which locate returns first; empty means no override.
QMutex default_program_mutex;
QString default_program;
// The timeout in milliseconds for default-constructed tools; zero or less means default_timeout_ms
// is used instead.
std::atomic<int> default_timeout { 0 };

// After a kill the process is gone within milliseconds; the bound only guards against a child
// stuck in the kernel, which would otherwise hold the worker forever.
constexpr int kill_wait_ms = 5000;

// A session asked to end finishes its current work first; ExifTool needs well under a second.
constexpr int close_wait_ms = 5000;

// How often a wait looks at its run's stop flag.
constexpr int stop_poll_ms = 100;

// A wait that looks at the stop flag every stop_poll_ms when there is one.
int wait_slice(const QDeadlineTimer &deadline, bool has_stop_flag)
{
    // remaining is -1 for a deadline that never expires, and otherwise at least 1 ms, even after
    // expiry. For example, 350 ms left gives a 100 ms slice with a stop flag and 350 ms without
    // one. A deadline that never expires gives 100 ms with a flag, and -1 (wait without end)
    // without one.
    const qint64 remaining = deadline.isForever() ? -1 : qMax<qint64>(1, deadline.remainingTime());
    if (!has_stop_flag)
        return int(qMin<qint64>(remaining, std::numeric_limits<int>::max()));
    return remaining < 0 ? stop_poll_ms : int(qMin<qint64>(remaining, stop_poll_ms));
}

// A number for the calling thread that no other thread ever had, even after it ended.
quint64 thread_serial()
{
    static std::atomic<quint64> next { 1 };
    // The thread_local is initialised once per thread from the shared counter, so no two threads
    // ever share a serial.
    thread_local const quint64 serial = next++;
    return serial;
}

QString not_found_text(const QString &program)
{
    return program.isEmpty() ? QStringLiteral("exiftool not found")
                             : QStringLiteral("exiftool not found: %1").arg(program);
}

QString timed_out_text(int timeout_ms)
{
    return QStringLiteral("exiftool did not finish within %1 seconds").arg(timeout_ms / 1000.0);
}

QString stopped_text()
{
    return QStringLiteral("exiftool stopped with its run");
}

} // namespace

// The order of choice is the program set by set_default_program, then the bundled copy if it is an
// executable file, then the first exiftool on the PATH. An empty result means none was found.
QString ExifTool::locate()
{
    {
        QMutexLocker lock(&default_program_mutex);
        if (!default_program.isEmpty())
            return default_program;
    }
#ifdef Q_OS_WIN
    const QString bundled = get_resource_path(QStringLiteral("resources/exiftool/exiftool.exe"));
#else
    const QString bundled = get_resource_path(QStringLiteral("resources/exiftool/exiftool"));
#endif
    const QFileInfo info(bundled);
    if (info.isFile() && info.isExecutable())
        return bundled;
    return QStandardPaths::findExecutable(QStringLiteral("exiftool"));
}

void ExifTool::set_default_program(const QString &program)
{
    QMutexLocker lock(&default_program_mutex);
    default_program = program;
}

void ExifTool::set_default_timeout(int timeout_ms)
{
    default_timeout = timeout_ms;
}

ExifTool::ExifTool()
    : ExifTool(locate(), default_timeout > 0 ? default_timeout.load() : default_timeout_ms)
{
}

ExifTool::ExifTool(const QString &program, int timeout_ms)
    : _program(program)
    , _timeout_ms(timeout_ms)
{
}

// The path is checked again on each call, so a program removed after construction reports as not
// found.
bool ExifTool::available() const
{
    if (_program.isEmpty())
        return false;
    const QFileInfo info(_program);
    return info.isFile() && info.isExecutable();
}

ExifTool::Result ExifTool::run(const QStringList &arguments) const
{
    Result result;
    if (!available()) {
        result.error = not_found_text(_program);
        return result;
    }
    // A stop asked for before the start returns without launching anything. started is set only
    // once the process runs, so callers can tell a launch failure from a later one.
    if (stop_requested()) {
        result.stopped = true;
        result.error = stopped_text();
        return result;
    }

    QProcess process;
    process.setProgram(_program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    ExifToolProcess::prepare(process);
    process.start(QIODevice::ReadOnly);
    // The start gets the whole run timeout. On failure the half-started process is killed and
    // reaped before returning.
    if (!process.waitForStarted(_timeout_ms)) {
        result.error = process.errorString();
        process.kill();
        process.waitForFinished(kill_wait_ms);
        return result;
    }
    ExifToolProcess::adopt(process);
    result.started = true;

    const QDeadlineTimer deadline(_timeout_ms);
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(wait_slice(deadline, has_stop_flag())))
            break;
        // A stop request is checked before the deadline, so when both hold, the result reports
        // stopped rather than timed out.
        if (stop_requested() || deadline.hasExpired()) {
            if (stop_requested()) {
                result.stopped = true;
                result.error = stopped_text();
            } else {
                result.timed_out = true;
                result.error = timed_out_text(_timeout_ms);
            }
            process.kill();
            process.waitForFinished(kill_wait_ms);
            return result;
        }
    }

    result.standard_output = process.readAllStandardOutput();
    result.standard_error = process.readAllStandardError();
    // A crash keeps whatever exit code Qt reports and adds Qt's error text.
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exit_code = process.exitCode();
    if (result.crashed)
        result.error = process.errorString();
    return result;
}

QString ExifTool::file_argument(const QString &path)
{
    // exiftool receives an absolute path, so a relative name such as "-x.jpg" cannot be taken for
    // an option.
    return QFileInfo(path).absoluteFilePath();
}

QString ExifTool::temporary_file_of(const QString &path)
{
    // The path with "_exiftool_tmp" appended, so "a.jpg" gives "a.jpg_exiftool_tmp".
    return path + QStringLiteral("_exiftool_tmp");
}

// --- ExifToolSession ---------------------------------------------------------------------

namespace {

// The position where `line` stands as the last line of `text` (ended by "\n" or "\r\n"),
// or -1.
qsizetype last_line_at(const QByteArray &text, const QByteArray &line)
{
    // The "\n" form is tried first. For text ending in "{ready7}\r\n" it fails, because '\r' comes
    // before the newline, and the "\r\n" form then matches. The line must also start a line of its
    // own: "x{ready7}\n" gives -1, while "a\n{ready7}\n" gives 2.
    for (const char *ending : { "\n", "\r\n" }) {
        const QByteArray full = line + ending;
        if (text.endsWith(full)) {
            const qsizetype at = text.size() - full.size();
            if (at == 0 || text.at(at - 1) == '\n')
                return at;
        }
    }
    return -1;
}

// The status marker "{status<id> <n>}" at the start of a line of standard error: where it
// starts, and the number (absent when this ExifTool does not know "${status}").
struct StatusMarker {
    qsizetype at = -1;
    std::optional<int> status;
};

StatusMarker find_status_marker(const QByteArray &text, const QByteArray &prefix)
{
    StatusMarker marker;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(prefix, from);
        if (at < 0)
            return marker;
        const qsizetype end = text.indexOf('\n', at);
        // Only a match at the start of a complete line counts. A partial last line waits for more
        // of standard error, and a match inside another line is passed over.
        if ((at == 0 || text.at(at - 1) == '\n') && end >= 0) {
            const QByteArray rest = text.mid(at + prefix.size(), end - at - prefix.size()).trimmed();
            marker.at = at;
            // With id 7, "{status7 0}\n" leaves "0}" and gives status 0. An unexpanded "{status7
            // ${status}}" leaves "${status}}", which is not a number, so only the position is
            // kept.
            if (rest.endsWith('}')) {
                bool ok = false;
                const int status = rest.chopped(1).toInt(&ok);
                if (ok)
                    marker.status = status;
            }
            return marker;
        }
        from = at + 1;
    }
}

// ExifTool reports failures on standard error as lines opening with "Error".
int status_from_messages(const QByteArray &standard_error)
{
    const QList<QByteArray> lines = standard_error.split('\n');
    for (const QByteArray &line : lines) {
        // Any line opening with "Error" makes the status 1; anything else, warnings included,
        // gives 0.
        if (line.startsWith("Error"))
            return 1;
    }
    return 0;
}

} // namespace

ExifToolSession::ExifToolSession(ExifTool tool)
    : _tool(std::move(tool))
{
}

ExifToolSession::~ExifToolSession()
{
    // The process is first asked to end through close, and killed only if that fails.
    close();
}

bool ExifToolSession::fits_on_a_line(const QString &argument)
{
    // Each argument travels as one line of the "-@ -" stream, so it is refused when a line would
    // change it. That covers an empty argument, one opening with white space or '#', a line break,
    // options that steer the session itself (-execute..., -stay_open, -common_args, -config, --
    // and -@), and text that does not survive the round trip through the local 8-bit file-name
    // encoding. One refused argument sends the whole call to a one-shot run.
    if (argument.isEmpty() || argument.front().isSpace() || argument.front() == QLatin1Char('#')
        || argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r')))
        return false;
    if (argument == QLatin1String("--") || argument == QLatin1String("-@"))
        return false;
    if (argument.startsWith(QLatin1Char('-'))) {
        const QString option = argument.mid(1).toLower();
        if (option.startsWith(QLatin1String("execute")) || option == QLatin1String("stay_open")
            || option == QLatin1String("common_args") || option == QLatin1String("config"))
            return false;
    }
    return QFile::decodeName(QFile::encodeName(argument)) == argument;
}

bool ExifToolSession::is_running() const
{
    return _process && _process->state() == QProcess::Running;
}

bool ExifToolSession::_start(QString *error)
{
    // "-@ -" makes exiftool read its arguments from standard input, and "-stay_open True" keeps it
    // alive between commands. error must be non-null, since it is written when the start fails.
    // The thread's serial is stored for run's check.
    _process = std::make_unique<QProcess>();
    _process->setProgram(_tool.program());
    _process->setArguments(
        { QStringLiteral("-stay_open"), QStringLiteral("True"), QStringLiteral("-@"), QStringLiteral("-") });
    ExifToolProcess::prepare(*_process);
    _process->start(QIODevice::ReadWrite);
    if (!_process->waitForStarted(_tool.timeout_ms())) {
        *error = _process->errorString();
        _kill();
        return false;
    }
    ExifToolProcess::adopt(*_process);
    _started_on = thread_serial();
    return true;
}

void ExifToolSession::_kill()
{
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(kill_wait_ms);
    }
    _process.reset();
}

void ExifToolSession::close()
{
    if (!_process)
        return;
    if (_process->state() == QProcess::Running) {
        // "-stay_open False" asks exiftool to exit once queued work is done, and closing the write
        // channel ends its input. A process that has not exited within close_wait_ms is killed.
        _process->write("-stay_open\nFalse\n");
        _process->closeWriteChannel();
        if (_process->waitForFinished(close_wait_ms)) {
            _process.reset();
            return;
        }
    }
    _kill();
}

ExifTool::Result ExifToolSession::run(const QStringList &arguments)
{
    // With no usable program, the one-shot run gives the not-found result.
    if (!_tool.available())
        return _tool.run(arguments);
    for (const QString &argument : arguments) {
        if (!fits_on_a_line(argument))
            return _tool.run(arguments);
    }

    ExifTool::Result result;
    if (_tool.stop_requested()) {
        result.stopped = true;
        result.error = stopped_text();
        return result;
    }
    // Started by another thread, the process dies when that thread ends: one of this thread's
    // own takes its place.
    if (is_running() && _started_on != thread_serial())
        close();
    if (!is_running()) {
        _kill();
        if (!_start(&result.error))
            return result;
    }
    result.started = true;

    // A number no file can foresee, so that no tag value can pose as the end of a command.
    const QByteArray id = QByteArray::number(QRandomGenerator::system()->generate64() >> 2);
    const QByteArray ready = "{ready" + id + '}';
    const QByteArray status_prefix = "{status" + id + ' ';
    QByteArray command;
    for (const QString &argument : arguments)
        command += QFile::encodeName(argument) + '\n';
    // With id 42, the arguments are followed by -echo4 with "{status42 ${status}}" and then
    // -execute42. exiftool writes "{ready42}" on standard output when the command is done, and
    // echoes the marker with its status filled in on standard error, such as "{status42 0}".
    command += "-echo4\n" + status_prefix + "${status}}\n-execute" + id + '\n';

    // The deadline starts before the write, so the whole round trip counts against the timeout.
    const QDeadlineTimer deadline(_tool.timeout_ms());
    _process->write(command);

    QByteArray output, errors;
    qsizetype ready_at = -1;
    StatusMarker marker;
    for (;;) {
        output += _process->readAllStandardOutput();
        errors += _process->readAllStandardError();
        // Each marker is searched for only until it is found; the loop then waits for the other
        // one.
        if (ready_at < 0)
            ready_at = last_line_at(output, ready);
        if (marker.at < 0)
            marker = find_status_marker(errors, status_prefix);
        if (ready_at >= 0 && marker.at >= 0)
            break;
        if (_process->state() != QProcess::Running) {
            // Ended in the middle of the command: reported as a crash; the next command starts
            // a new process.
            result.crashed = true;
            result.error = QStringLiteral("exiftool ended unexpectedly");
            result.standard_output = output;
            result.standard_error = errors;
            _kill();
            return result;
        }
        if (_tool.stop_requested()) {
            result.stopped = true;
            result.error = stopped_text();
            _kill();
            return result;
        }
        if (deadline.hasExpired()) {
            result.timed_out = true;
            result.error = timed_out_text(_tool.timeout_ms());
            _kill();
            return result;
        }
        // The read channel is set to the stream still awaited, so the wait wakes on data that can
        // end the loop. Data on the other stream stays in Qt's buffer and is collected on the next
        // turn.
        _process->setReadChannel(ready_at < 0 ? QProcess::StandardOutput : QProcess::StandardError);
        _process->waitForReadyRead(wait_slice(deadline, _tool.has_stop_flag()));
    }

    // The markers and everything after them are cut off, leaving only this command's output.
    result.standard_output = output.left(ready_at);
    result.standard_error = errors.left(marker.at);
    // An ExifTool too old to know "${status}" leaves it as written: judge by its messages.
    result.exit_code = marker.status ? *marker.status : status_from_messages(result.standard_error);
    return result;
}
