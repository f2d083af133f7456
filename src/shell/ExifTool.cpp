/*
 * Finds ExifTool and runs it as a child process, one QProcess per run() call, blocking the calling
 * thread until the process ends or the time bound passes. Process-wide overrides for the program
 * and the timeout are kept in a mutex-guarded string and an atomic int. locate() and the default
 * constructor read them once, so they only affect instances built after they are set. run() checks
 * available(), starts the process, waits for it, kills it on overrun and fills a Result that tells
 * at which stage it stopped.
 */
#include "shell/ExifTool.h"

#include "shell/common.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Guards default_program, since set_default_program() and locate() may be called from different
// threads.
QMutex default_program_mutex;
QString default_program;
// 0, or any value not above 0, means no override, and the default constructor falls back to
// default_timeout_ms.
std::atomic<int> default_timeout { 0 };

// After a kill the process is gone within milliseconds; the bound only guards against a child
// stuck in the kernel, which would otherwise hold the worker forever.
constexpr int kill_wait_ms = 5000;

} // namespace

QString ExifTool::locate()
{
    {
        // The lock covers only the read of the override, so the filesystem checks below run
        // without holding it.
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
    // The bundled copy is used only if it is an executable file; otherwise the PATH is searched,
    // and findExecutable returns an empty string when nothing is found there.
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

// For example, set_default_timeout(5000) gives 5000 ms, while 0 or -1 gives default_timeout_ms
// (30000).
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
    // An empty program means locate() found nothing.
    if (_program.isEmpty())
        return false;
    const QFileInfo info(_program);
    return info.isFile() && info.isExecutable();
}

ExifTool::Result ExifTool::run(const QStringList &arguments) const
{
    Result result;
    if (!available()) {
        result.error = _program.isEmpty() ? QStringLiteral("exiftool not found")
                                          : QStringLiteral("exiftool not found: %1").arg(_program);
        return result;
    }

    QProcess process;
    process.setProgram(_program);
    process.setArguments(arguments);
    // Standard input is the null device, so a run that reads stdin (for example an argument "-")
    // gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // A console program started from the window would flash a console of its own.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(QIODevice::ReadOnly);
    // This fails both when the system refuses to start the program and when starting takes longer
    // than the bound, and started stays false in both cases; kill and wait reap any half-started
    // child.
    if (!process.waitForStarted(_timeout_ms)) {
        result.error = process.errorString();
        process.kill();
        process.waitForFinished(kill_wait_ms);
        return result;
    }
    result.started = true;

    // The bound starts again here, so a whole call can take up to about twice _timeout_ms.
    if (!process.waitForFinished(_timeout_ms)) {
        result.timed_out = true;
        // For example, 30000 ms gives "30 seconds" and 2500 ms gives "2.5 seconds".
        result.error = QStringLiteral("exiftool did not finish within %1 seconds").arg(_timeout_ms / 1000.0);
        process.kill();
        process.waitForFinished(kill_wait_ms);
        return result;
    }

    // Both channels are read only after the process has exited, so they hold everything it wrote.
    result.standard_output = process.readAllStandardOutput();
    result.standard_error = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exit_code = process.exitCode();
    // A normal exit leaves error empty even with a nonzero exit code, so callers must check
    // exit_code themselves.
    if (result.crashed)
        result.error = process.errorString();
    return result;
}

QString ExifTool::file_argument(const QString &path)
{
    // A relative path is resolved against the current directory, so "-x" becomes something like
    // "/cwd/-x".
    return QFileInfo(path).absoluteFilePath();
}
