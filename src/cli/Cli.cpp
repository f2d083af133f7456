#include "cli/Cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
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

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "moxafen-cli: " << message << '\n';
    err().flush();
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
        QTextStream(stdout) << parser.helpText();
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

void Progress::line(const QString &text)
{
    clear();
    err() << text << '\n';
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
        err().flush();
    }
}

void Progress::finish()
{
    if (m_tty && m_percent >= 0) {
        err() << '\n';
        err().flush();
    }
}

void Progress::clear()
{
    if (m_tty && m_percent >= 0)
        err() << "\r\033[K";
}

void Progress::draw()
{
    if (!m_tty || m_percent < 0) {
        err().flush();
        return;
    }
    const int width = 40;
    const int filled = m_percent * width / 100;
    err() << "\r[" << QString(filled, QLatin1Char('#')) << QString(width - filled, QLatin1Char('.')) << "] "
          << m_percent << '%';
    err().flush();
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
    worker.start();
    QCoreApplication::exec();
    worker.wait();
    watch.stop();
    QObject::disconnect(quit);
    QCoreApplication::sendPostedEvents(); // the last lines, should any still wait
    return was_interrupted;
}

} // namespace cli
