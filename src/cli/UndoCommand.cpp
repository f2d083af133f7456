// moxafen-cli runs                     the journals of the last arrange runs
// moxafen-cli undo [RUN] [--dry-run]   takes back the last run, or the named one
// moxafen-cli recover                  finishes what a killed run left half done

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "cli/Cli.h"
#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeRecovery.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/config_manager.h"
#include "core/fs/FolderLock.h"

namespace cli {

namespace {

QStringList all_journals(const ConfigManager &store)
{
    return ArrangeJournal::all_runs(store.config_path());
}

QString run_name(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

} // namespace

int runs(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("List the journals of the last arrange runs, oldest first."));
    parser.addHelpOption();
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    if (parser.positionalArguments().size() > 1)
        return fail(QStringLiteral("多余的参数: %1").arg(parser.positionalArguments().at(1)));
    QTextStream &out = cli::out();
    const QStringList journals = all_journals(store);
    for (const QString &path : journals) {
        if (!flush())
            break;
        QString why;
        const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(path, &why);
        if (!run) {
            out << run_name(path) << "\t无法读取\n";
            continue;
        }
        const QString state = ArrangeJournal::state_text(*run);
        out << run_name(path) << '\t' << run->started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t'
            << (run->copy ? QStringLiteral("复制") : QStringLiteral("移动")) << '\t' << run->transfer_count()
            << QStringLiteral(" 个文件") << '\t' << state << '\n';
    }
    return kClean;
}

int undo(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("RUN"),
        QStringLiteral("the run to take back, as `moxafen-cli runs` names it (default: the last)"),
        QStringLiteral("[RUN]"));
    const QCommandLineOption dry_run_option(
        QStringLiteral("dry-run"), QStringLiteral("say what would go back, and change nothing"));
    parser.addOption(dry_run_option);
    parser.setApplicationDescription(QStringLiteral("Take back an arrange run from its journal."));
    parser.addHelpOption();
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    QStringList positional = parser.positionalArguments();
    positional.removeFirst(); // "undo"
    if (positional.size() > 1)
        return fail(QStringLiteral("多余的参数: %1").arg(positional.at(1)));

    const QStringList journals = all_journals(store);
    QString path;
    if (positional.isEmpty()) {
        if (journals.isEmpty())
            return fail(QStringLiteral("没有可以撤销的整理记录"));
        path = journals.last();
    } else {
        // Only a journal of the folder is taken, whatever the argument looks like.
        for (const QString &journal : journals) {
            if (run_name(journal) == positional.first())
                path = journal;
        }
        if (path.isEmpty())
            return fail(QStringLiteral("没有这次整理的记录: %1").arg(positional.first()));
    }

    UndoArrangeThread worker(path, FolderLock::default_folder(), parser.isSet(dry_run_option));
    Progress progress;
    follow(worker, progress);
    const bool was_interrupted = run_to_end(worker);
    progress.finish();
    if (parser.isSet(dry_run_option) && !worker.closing_sentence().isEmpty()) {
        out() << worker.closing_sentence() << '\n';
        flush();
    }
    // A file left as it was needs the user's eyes (the log says why): not a clean run.
    const RunSummary &summary = worker.summary();
    return end_code(summary.refused(), was_interrupted || summary.stopped, summary.failed + summary.skipped);
}

int recover(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finish what an interrupted arrange run left half done."));
    parser.addHelpOption();
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    int problems = 0;
    const int recovered = ArrangeRecovery::recover_interrupted(all_journals(store),
        FolderLock::default_folder(), [&problems](const QString &level, const QString &message) {
            if (level == QLatin1String("WARNING") || level == QLatin1String("ERROR"))
                ++problems;
            err() << '[' << level << "] " << message << '\n';
            flush();
        });
    err() << QStringLiteral("处理了 %1 次被中断的整理").arg(recovered) << '\n';
    flush();
    return problems > 0 ? kFilesFailed : kClean;
}

} // namespace cli
