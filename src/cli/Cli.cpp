#include "cli/Cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/base/Version.h"
#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"
#include "core/media/LibraryMessages.h"

namespace cli {

namespace {

std::atomic_bool interrupt_signalled { false };

void on_interrupt(int)
{
    interrupt_signalled.store(true);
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
Verbosity verbosity = Verbosity::Normal;
// The worker run_to_end() runs, asked to stop when output fails. Main thread only.
WorkerThread *running = nullptr;

QtMessageHandler default_message_handler = nullptr;

// What Qt and the image libraries say becomes a DEBUG line of ours, written on the main thread
// (standard error is written there only).
void route_message(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QCoreApplication *const application = QCoreApplication::instance();
    if (type == QtFatalMsg || !application) {
        default_message_handler(type, context, text);
        return;
    }
    if (!shown(QStringLiteral("DEBUG")))
        return;
    if (QThread::currentThread() == application->thread())
        report(QStringLiteral("DEBUG"), text);
    else
        QMetaObject::invokeMethod(
            application, [text] { report(QStringLiteral("DEBUG"), text); }, Qt::QueuedConnection);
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

void set_verbosity(Verbosity level)
{
    verbosity = level;
}

bool shown(const QString &level)
{
    if (level == QLatin1String("ERROR"))
        return true;
    if (verbosity == Verbosity::Quiet)
        return false;
    return level != QLatin1String("DEBUG") || verbosity == Verbosity::Verbose;
}

QString one_line(const QString &message)
{
    if (!message.contains(QLatin1Char('\n')))
        return message;
    QStringList parts;
    const QStringList lines = message.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QChar(0x2022))) // "• ", a point of a list
            line = line.mid(1).trimmed();
        if (!line.isEmpty())
            parts << line;
    }
    return parts.join(QLatin1Char(' '));
}

void report(const QString &level, const QString &message)
{
    if (!shown(level))
        return;
    err() << printable(WorkerThread::log_line(level, one_line(message))) << '\n';
    flush();
}

const QList<Command> &commands()
{
    static const QList<Command> list = {
        { "arrange", "arrange [options] FOLDER... [--no-subfolders FOLDER]...",
            "arrange the photos and videos of folders into a tree", arrange },
        { "runs", "runs [--json]", "list the journals of the arrange runs, newest first", runs },
        { "undo", "undo [RUN] [--dry-run]", "take back the last arrange run, or the named one", undo },
        { "recover", "recover", "finish what an interrupted arrange run left half done", recover },
        { "dedupe", "dedupe [options] PATH...", "find look-alike images; changes no file", dedupe },
        { "write-exif", "write-exif [options] PATH...",
            "write a title, rating, camera, time or position into photos and videos", write_exif },
        { "ocr", "ocr [options] PATH...", "read the text in images", ocr },
    };
    return list;
}

const Command *command_named(const QString &name)
{
    for (const Command &command : commands()) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

namespace {

const char *const kGlobalOptions
    = "  -h, --help     print the help (of a command: moxafen-cli help COMMAND)\n"
      "  -V, --version  print the version\n"
      "  -q, --quiet    print only errors on standard error\n"
      "  -v, --verbose  print DEBUG lines as well\n";

} // namespace

QString program_help()
{
    QString text = QStringLiteral("Usage: moxafen-cli [-q|-v] COMMAND [options] [ARGUMENTS...]\n"
                                  "Arranges, dedupes, tags and reads photos and videos without a window.\n\n"
                                  "Commands:\n");
    for (const Command &command : commands())
        text += QStringLiteral("  %1%2\n")
                    .arg(QLatin1String(command.name), -12)
                    .arg(QLatin1String(command.summary));
    text += QStringLiteral("  %1%2\n")
                .arg(QStringLiteral("help"), -12)
                .arg(QStringLiteral("print the help of a command"));
    text += QStringLiteral("\nOptions (before or after the command):\n") + QLatin1String(kGlobalOptions);
    text += QStringLiteral("\nLog lines and progress go to standard error, data to standard output. Exit "
                           "codes: 0 done, 1 a file "
                           "failed, 2 the run could not start, 130 interrupted, 141 output closed.\n");
    return text;
}

QString command_help(const Command &command, const QCommandLineParser &parser)
{
    QStringList lines = parser.helpText().split(QLatin1Char('\n'));
    // Qt names the program by its path and puts [options] before the command: say it as typed.
    if (!lines.isEmpty())
        lines.first() = QStringLiteral("Usage: moxafen-cli %1").arg(QLatin1String(command.usage));
    // The command's own name is a positional argument to the parser, not one to the user.
    const QRegularExpression own_name(QStringLiteral("^\\s+%1\\s+the command$")
                                          .arg(QRegularExpression::escape(QLatin1String(command.name))));
    lines.removeIf([&own_name](const QString &line) { return own_name.match(line).hasMatch(); });
    QString text = lines.join(QLatin1Char('\n'));
    text.replace(QRegularExpression(QStringLiteral("\nArguments:\n*$")), QStringLiteral("\n"));
    return text;
}

QString iso_time(const QDateTime &time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

void print_json(const QJsonObject &document)
{
    out() << QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)) << '\n';
    flush();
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
    const QCommandLineOption help_option(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("print this help"));
    const QCommandLineOption version_option(
        { QStringLiteral("V"), QStringLiteral("version") }, QStringLiteral("print the version"));
    const QCommandLineOption quiet_option({ QStringLiteral("q"), QStringLiteral("quiet") },
        QStringLiteral("print only errors on standard error"));
    const QCommandLineOption verbose_option(
        { QStringLiteral("v"), QStringLiteral("verbose") }, QStringLiteral("print DEBUG lines as well"));
    parser.addOptions({ help_option, version_option, quiet_option, verbose_option });
    if (!parser.parse(arguments)) {
        *code = fail(parser.errorText());
        return false;
    }
    if (parser.isSet(help_option)) {
        const Command *command = command_named(arguments.value(1));
        out() << (command ? command_help(*command, parser) : parser.helpText());
        flush();
        *code = kClean;
        return false;
    }
    if (parser.isSet(version_option)) {
        out() << "moxafen-cli " << MOXAFEN_VERSION << '\n';
        flush();
        *code = kClean;
        return false;
    }
    if (parser.isSet(quiet_option) && parser.isSet(verbose_option)) {
        *code = fail(QStringLiteral("-q 与 -v 不能同时使用"));
        return false;
    }
    if (parser.isSet(quiet_option))
        set_verbosity(Verbosity::Quiet);
    else if (parser.isSet(verbose_option))
        set_verbosity(Verbosity::Verbose);
    // The libraries' own messages only with -v, and then among our lines.
    if (verbosity == Verbosity::Verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("moxafen.libraries.debug=true"));
    if (!default_message_handler)
        default_message_handler = qInstallMessageHandler(route_message);
    LibraryMessages::install();
    return true;
}

QStringList operands(const QCommandLineParser &parser)
{
    return parser.positionalArguments().mid(1);
}

int refuse_extra(const QCommandLineParser &parser, int most)
{
    const QStringList given = operands(parser);
    if (given.size() <= most)
        return kClean;
    return fail(QStringLiteral("多余的参数: %1").arg(given.at(most)));
}

namespace {

// The paths a script pipes in: NUL-separated when the input holds a NUL, else one per line.
QStringList paths_from_standard_input()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = input.readAll();
    const char separator = bytes.contains('\0') ? '\0' : '\n';
    QStringList paths;
    const QList<QByteArray> parts = bytes.split(separator);
    for (QByteArray part : parts) {
        if (separator == '\n' && part.endsWith('\r'))
            part.chop(1);
        if (!part.isEmpty())
            paths << QFile::decodeName(part);
    }
    return paths;
}

} // namespace

bool path_arguments(const QCommandLineParser &parser, const QString &none_given, QList<FolderEntry> *paths)
{
    QStringList given;
    bool read_input = false;
    for (const QString &argument : operands(parser)) {
        if (argument == QLatin1String("-")) {
            // Standard input holds one list: a second "-" would read nothing.
            if (!read_input)
                given += paths_from_standard_input();
            read_input = true;
        } else {
            given << argument;
        }
    }
    if (given.isEmpty()) {
        fail(none_given);
        return false;
    }
    for (const QString &argument : std::as_const(given)) {
        const QFileInfo info(argument);
        if (!info.exists()) {
            fail(QStringLiteral("文件或文件夹不存在: %1").arg(printable(argument)));
            return false;
        }
        // A link is never followed to a file: what it points at may lie anywhere.
        if (info.isSymLink() && !info.isDir()) {
            fail(QStringLiteral("不处理链接文件: %1").arg(printable(argument)));
            return false;
        }
        paths->append({ QDir::cleanPath(info.absoluteFilePath()), true });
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
    put(text);
    settle();
}

void Progress::report(const QString &level, const QString &message)
{
    if (shown(level))
        line(WorkerThread::log_line(level, one_line(message)));
}

void Progress::put(const QString &text)
{
    if (!std::exchange(m_cleared, true))
        clear();
    err() << printable(text) << '\n';
}

void Progress::put_report(const QString &level, const QString &message)
{
    if (shown(level))
        put(WorkerThread::log_line(level, one_line(message)));
}

void Progress::settle()
{
    m_cleared = false;
    draw();
}

void Progress::set(int percent)
{
    // Quiet means errors only: no bar either.
    if (percent < 0 || percent > 100 || percent == m_percent || verbosity == Verbosity::Quiet)
        return;
    const int old = m_percent;
    m_percent = percent;
    if (m_tty) {
        m_cleared = false;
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
        if (interrupt_signalled.exchange(false)) {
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

Relay::Relay(std::function<void(const QString &level, const QString &line)> line,
    std::function<void(int)> progress, std::function<void()> settle)
    : m_line(std::move(line))
    , m_progress(std::move(progress))
    , m_settle(std::move(settle))
    , m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { _deliver(); });
}

Relay::~Relay() = default;

void Relay::_add(Item item)
{
    bool post = false;
    {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        post = !std::exchange(m_posted, true);
    }
    // The call holds the relay, so a worker's last line cannot outlive it.
    if (post)
        QMetaObject::invokeMethod(
            m_timer.get(), [self = shared_from_this()] { self->_schedule(); }, Qt::QueuedConnection);
}

void Relay::_schedule()
{
    // A line after a quiet spell is shown at once; lines that follow closely wait for the rest
    // of the interval, gathered into one write: long enough to take hundreds of lines, short
    // enough that the terminal seems live.
    constexpr qint64 kInterval = 40;
    if (m_timer->isActive())
        return;
    const qint64 since = m_last_delivery.isValid() ? m_last_delivery.elapsed() : kInterval;
    if (since >= kInterval)
        _deliver();
    else
        m_timer->start(int(kInterval - since));
}

void Relay::flush()
{
    QCoreApplication::sendPostedEvents(m_timer.get());
    m_timer->stop();
    _deliver();
}

void Relay::_deliver()
{
    std::vector<Item> items;
    {
        const std::lock_guard lock(m_mutex);
        items.swap(m_items);
        m_posted = false;
    }
    if (items.empty())
        return;
    m_last_delivery.start();
    for (const Item &item : items) {
        if (item.percent >= 0)
            m_progress(item.percent);
        else
            m_line(item.level, item.text);
    }
    m_settle();
}

bool follow(WorkerThread &worker, Progress &progress, int from, int to)
{
    // Both are shown on this thread, in the order the worker told them: the worker's threads
    // never write to the terminal themselves.
    QObject *const here = QCoreApplication::instance();
    const auto relay = std::make_shared<Relay>(
        [&progress](const QString &level, const QString &message) { progress.put_report(level, message); },
        [&progress, from, to](int percent) { progress.set(from + percent * (to - from) / 100); },
        [&progress] { progress.settle(); });
    const QMetaObject::Connection lines = QObject::connect(
        &worker, &WorkerThread::reported, here,
        [relay](const QString &level, const QString &message) {
            if (shown(level))
                relay->line(level, message);
        },
        Qt::DirectConnection);
    const QMetaObject::Connection steps = QObject::connect(
        &worker, &WorkerThread::progressed, here, [relay](int percent) { relay->progress(percent); },
        Qt::DirectConnection);
    const bool interrupted = run_to_end(worker);
    QObject::disconnect(lines);
    QObject::disconnect(steps);
    relay->flush();
    return interrupted;
}

} // namespace cli
