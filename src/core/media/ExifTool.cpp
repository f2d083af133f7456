#include "core/media/ExifTool.h"

#include "core/base/common.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <atomic>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QMutex default_program_mutex;
QString default_program;
std::atomic<int> default_timeout { 0 };

// After a kill the process is gone within milliseconds; the bound only guards against a child
// stuck in the kernel, which would otherwise hold the worker forever.
constexpr int kill_wait_ms = 5000;

// A session asked to end finishes its current work first; ExifTool needs well under a second.
constexpr int close_wait_ms = 5000;

void prepare(QProcess &process)
{
#ifdef Q_OS_WIN
    // A console program started from the window would flash a console of its own.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    Q_UNUSED(process)
#endif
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

} // namespace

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

    QProcess process;
    process.setProgram(_program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    prepare(process);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(_timeout_ms)) {
        result.error = process.errorString();
        process.kill();
        process.waitForFinished(kill_wait_ms);
        return result;
    }
    result.started = true;

    if (!process.waitForFinished(_timeout_ms)) {
        result.timed_out = true;
        result.error = timed_out_text(_timeout_ms);
        process.kill();
        process.waitForFinished(kill_wait_ms);
        return result;
    }

    result.standard_output = process.readAllStandardOutput();
    result.standard_error = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exit_code = process.exitCode();
    if (result.crashed)
        result.error = process.errorString();
    return result;
}

QString ExifTool::file_argument(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// --- ExifToolSession ---------------------------------------------------------------------

namespace {

// The position where `line` stands as the last line of `text` (ended by "\n" or "\r\n"),
// or -1.
qsizetype last_line_at(const QByteArray &text, const QByteArray &line)
{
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
        if ((at == 0 || text.at(at - 1) == '\n') && end >= 0) {
            const QByteArray rest = text.mid(at + prefix.size(), end - at - prefix.size()).trimmed();
            marker.at = at;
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
    close();
}

bool ExifToolSession::fits_on_a_line(const QString &argument)
{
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
    _process = std::make_unique<QProcess>();
    _process->setProgram(_tool.program());
    _process->setArguments(
        { QStringLiteral("-stay_open"), QStringLiteral("True"), QStringLiteral("-@"), QStringLiteral("-") });
    prepare(*_process);
    _process->start(QIODevice::ReadWrite);
    if (!_process->waitForStarted(_tool.timeout_ms())) {
        *error = _process->errorString();
        _kill();
        return false;
    }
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
    if (!_tool.available())
        return _tool.run(arguments);
    for (const QString &argument : arguments) {
        if (!fits_on_a_line(argument))
            return _tool.run(arguments);
    }

    ExifTool::Result result;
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
    command += "-echo4\n" + status_prefix + "${status}}\n-execute" + id + '\n';

    const QDeadlineTimer deadline(_tool.timeout_ms());
    _process->write(command);

    QByteArray output, errors;
    qsizetype ready_at = -1;
    StatusMarker marker;
    for (;;) {
        output += _process->readAllStandardOutput();
        errors += _process->readAllStandardError();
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
        if (deadline.hasExpired()) {
            result.timed_out = true;
            result.error = timed_out_text(_tool.timeout_ms());
            _kill();
            return result;
        }
        _process->setReadChannel(ready_at < 0 ? QProcess::StandardOutput : QProcess::StandardError);
        _process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }

    result.standard_output = output.left(ready_at);
    result.standard_error = errors.left(marker.at);
    // An ExifTool too old to know "${status}" leaves it as written: judge by its messages.
    result.exit_code = marker.status ? *marker.status : status_from_messages(result.standard_error);
    return result;
}
