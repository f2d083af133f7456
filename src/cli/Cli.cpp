#include "cli/Cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"

namespace cli {

namespace {

std::atomic_bool interrupted { false };

void on_interrupt(int)
{
    interrupted.store(true);
}

// Where the output of a stream goes once a write to it has failed.
class Discard : public QIODevice {
public:
    Discard() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override { return length; }
};

// A standard stream written through its file descriptor without stdio's buffer, so that a
// failed write shows in the stream's status at the flush that made it.
struct Output {
    QFile file;
    Discard discard;
    QTextStream stream;
    bool failed = false;

    explicit Output(int fd)
    {
        file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle);
        stream.setDevice(&file);
    }
    // False when this flush failed.
    bool flush()
    {
        if (failed)
            return true;
        stream.flush();
        if (stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError)
            return true;
        failed = true;
        stream.setDevice(&discard);
        return false;
    }
};

// The descriptors of standard output and error, the same on every system.
Output &standard_output()
{
    static Output output(1);
    return output;
}

Output &standard_error()
{
    static Output output(2);
    return output;
}

bool output_lost = false;
// The worker run_to_end() runs, asked to stop when output fails. Main thread only.
WorkerThread *running = nullptr;

bool stderr_is_terminal()
{
#ifdef Q_OS_WIN
    return ::_isatty(::_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

} // namespace

int end_code(bool refused, bool interrupted, int failures)
{
    if (refused)
        return kNotStarted;
    if (interrupted)
        return kInterrupted;
    return failures > 0 ? kFilesFailed : kClean;
}

int end_code(const RunSummary &summary, bool interrupted)
{
    return end_code(summary.refused(), interrupted || summary.stopped, summary.failed);
}

void prepare_process()
{
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

QTextStream &err()
{
    return standard_error().stream;
}

QTextStream &out()
{
    return standard_output().stream;
}

bool flush()
{
    // Standard output first: lines on both keep their order when they share a pipe.
    const bool out_written = standard_output().flush();
    const bool err_written = standard_error().flush();
    if ((!out_written || !err_written) && !output_lost) {
        output_lost = true;
        if (running)
            running->stop();
    }
    return !output_lost;
}

bool output_failed()
{
    return output_lost;
}

int final_code(int code)
{
    flush();
    return output_lost ? kOutputClosed : code;
}

int fail(const QString &message)
{
    err() << "moxafen-cli: " << message << '\n';
    flush();
    return kNotStarted;
}

QStringList split_list(const QString &text)
{
    QStringList items;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString &part : parts) {
        if (!part.trimmed().isEmpty())
            items << part.trimmed();
    }
    return items;
}

bool parse_arguments(QCommandLineParser &parser, const QStringList &arguments, int *code)
{
    if (!parser.parse(arguments)) {
        *code = fail(parser.errorText());
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << parser.helpText();
        flush();
        *code = kClean;
        return false;
    }
    return true;
}

bool folder_arguments(
    const QCommandLineParser &parser, const QString &none_given, QList<FolderEntry> *folders)
{
    const QStringList positional = parser.positionalArguments().mid(1); // after the command's name
    if (positional.isEmpty()) {
        fail(none_given);
        return false;
    }
    for (const QString &argument : positional) {
        const QFileInfo info(argument);
        if (!info.isDir()) {
            fail(QStringLiteral("文件夹不存在: %1").arg(argument));
            return false;
        }
        folders->append({ QDir::cleanPath(info.absoluteFilePath()), true });
    }
    return true;
}

Progress::Progress()
    : m_tty(stderr_is_terminal())
{
}

QString printable(const QString &text)
{
    // A file name may hold any character but "/": escape sequences, carriage returns and
    // backspaces in one would rewrite what the terminal shows. Line breaks and tabs stay,
    // since the messages themselves are laid out with them.
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x7f || (u >= 0x80 && u < 0xa0))
            result += u == u'\r' ? QStringLiteral("\\r")
                                 : QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

void Progress::line(const QString &text)
{
    clear();
    err() << printable(text) << '\n';
    draw();
}

void Progress::set(int percent)
{
    if (percent < 0 || percent > 100 || percent == m_percent)
        return;
    const int old = m_percent;
    m_percent = percent;
    if (m_tty) {
        draw();
    } else if (percent / 10 != old / 10 || percent == 100) {
        err() << "进度: " << percent << "%\n";
        flush();
    }
}

void Progress::finish()
{
    if (m_tty && m_percent >= 0)
        err() << '\n';
    flush();
}

void Progress::clear()
{
    if (m_tty && m_percent >= 0)
        err() << "\r\033[K";
}

void Progress::draw()
{
    if (!m_tty || m_percent < 0) {
        flush();
        return;
    }
    const int width = 40;
    const int filled = m_percent * width / 100;
    err() << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char('.')) << "] "
          << m_percent << '%';
    flush();
}

bool run_to_end(WorkerThread &worker)
{
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#ifdef SIGHUP
    std::signal(SIGHUP, on_interrupt); // a closed terminal stops the run the same way
#endif
    // A handler may only set a flag; the event loop looks at it ten times a second.
    bool was_interrupted = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &worker, [&worker, &was_interrupted]() {
        if (interrupted.exchange(false)) {
            was_interrupted = true;
            worker.stop();
        }
    });
    watch.start(100);
    QObject *const here = QCoreApplication::instance();
    const QMetaObject::Connection quit
        = QObject::connect(&worker, &QThread::finished, here, &QCoreApplication::quit, Qt::QueuedConnection);
    running = &worker;
    if (output_lost)
        worker.stop();
    worker.start();
    QCoreApplication::exec();
    worker.wait();
    watch.stop();
    QObject::disconnect(quit);
    QCoreApplication::sendPostedEvents(); // the last lines, should any still wait
    running = nullptr;
    flush();
    return was_interrupted || output_lost;
}

bool follow(WorkerThread &worker, Progress &progress, int from, int to)
{
    // Both handlers run on this thread, in the order the worker emitted: the worker's threads
    // never write to the terminal themselves.
    QObject *const here = QCoreApplication::instance();
    const QMetaObject::Connection lines = QObject::connect(
        &worker, &WorkerThread::reported, here,
        [&progress](const QString &level, const QString &message) {
            progress.line(WorkerThread::log_line(level, message));
        },
        Qt::QueuedConnection);
    const QMetaObject::Connection steps = QObject::connect(
        &worker, &WorkerThread::progressed, here,
        [&progress, from, to](int percent) { progress.set(from + percent * (to - from) / 100); },
        Qt::QueuedConnection);
    const bool interrupted = run_to_end(worker);
    QObject::disconnect(lines);
    QObject::disconnect(steps);
    return interrupted;
}

} // namespace cli
