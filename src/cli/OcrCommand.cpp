// moxafen-cli ocr PATH... [--sort-into DIR | --json]
//
// Reads the text of the images given, and of every image of the folders given (with their
// subfolders). Without --sort-into it prints one line per image on standard output,
// PATH<TAB>FIRST LINE (the first non-empty line of its text, empty when none), or with --json
// one document with the whole texts, and changes nothing. With --sort-into it copies each
// image with text into a folder of DIR named after its first line, as the window's component
// does; the copies are made in the order of the images while later images are still read.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/Cli.h"
#include "core/base/config_manager.h"
#include "core/fs/FolderLock.h"
#include "core/ocr/TextRecognitionThread.h"
#include "core/ocr/TextSorting.h"

namespace cli {

namespace {

QString first_line(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

// One record per line whatever a file is called: a backslash, tab, line feed or carriage
// return in a path or a text is written as \\, \t, \n or \r.
QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

int ocr(const QStringList &arguments, ConfigManager & /*store: the locks are per user*/)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Read the text in images, given as files or folders; "
                                                    "print PATH<TAB>FIRST LINE per image, or copy them "
                                                    "into folders named after their first line."));
    parser.addPositionalArgument(QStringLiteral("ocr"), QStringLiteral("the command"));
    parser.addPositionalArgument(QStringLiteral("PATH"),
        QStringLiteral(
            "an image or a folder of images (with its subfolders); - reads paths from standard input"),
        QStringLiteral("PATH..."));
    const QCommandLineOption sort_option(QStringLiteral("sort-into"),
        QStringLiteral("copy each image with text into DIR/<its first line>/"), QStringLiteral("DIR"));
    const QCommandLineOption json_option(QStringLiteral("json"),
        QStringLiteral("print {\"images\": [{path, first_line, text}]} instead of lines"));
    parser.addOptions({ sort_option, json_option });
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    const bool json = parser.isSet(json_option);
    if (json && parser.isSet(sort_option))
        return fail(QStringLiteral("--json 不能与 --sort-into 同时使用"));

    QList<FolderEntry> folders;
    if (!path_arguments(
            parser, QStringLiteral("没有指定要识别的文件或文件夹 (no file or folder given)"), &folders))
        return kNotStarted;
    QString target;
    if (parser.isSet(sort_option)) {
        const QFileInfo info(parser.value(sort_option));
        if (parser.value(sort_option).isEmpty() || (info.exists() && !info.isDir()))
            return fail(QStringLiteral("目标不是文件夹: %1").arg(parser.value(sort_option)));
        target = QDir::cleanPath(info.absoluteFilePath());
    }

    Progress progress;
    QObject *const here = QCoreApplication::instance();
    auto show_line
        = [&progress](const QString &level, const QString &message) { progress.report(level, message); };

    TextRecognitionThread worker;
    worker.set_folders(folders);

    std::optional<TextSorting::Sorter> sorter;
    QJsonArray images;
    QTextStream &out = cli::out();
    if (!target.isEmpty()) {
        sorter.emplace(target, show_line, FolderLock::default_folder());
        if (!sorter->begin()) {
            progress.finish();
            return kNotStarted;
        }
        QObject::connect(
            &worker, &TextRecognitionThread::image_recognized, here,
            [&sorter](const QString &path, const QString &text) { sorter->add(path, text); },
            Qt::QueuedConnection);
    } else if (json) {
        QObject::connect(
            &worker, &TextRecognitionThread::image_recognized, here,
            [&images](const QString &path, const QString &text) {
                images.append(QJsonObject { { QStringLiteral("path"), path },
                    { QStringLiteral("first_line"), first_line(text) }, { QStringLiteral("text"), text } });
            },
            Qt::QueuedConnection);
    } else {
        QObject::connect(
            &worker, &TextRecognitionThread::image_recognized, here,
            [&out](const QString &path, const QString &text) {
                out << escaped(path) << '\t' << escaped(first_line(text)) << '\n';
                flush();
            },
            Qt::QueuedConnection);
    }

    const bool interrupted = follow(worker, progress);
    if (sorter)
        sorter->finish();
    progress.finish();
    if (json && !interrupted && !worker.was_stopped())
        print_json({ { QStringLiteral("images"), images } });
    if (interrupted || worker.was_stopped()) {
        err() << "moxafen-cli: 已中断\n";
        return kInterrupted;
    }
    const int failed = worker.failure_count() + (sorter ? sorter->failed() : 0);
    return failed > 0 ? kFilesFailed : kClean;
}

} // namespace cli
