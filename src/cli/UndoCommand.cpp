// moxafen-cli runs                     the journals of the last arrange runs
// moxafen-cli undo [RUN] [--dry-run]   takes back the last run, or the named one
// moxafen-cli recover                  finishes what a killed run left half done

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include "cli/Cli.h"
#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeRecovery.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/config_manager.h"
#include "core/fs/FolderLock.h"

namespace cli {

namespace {

// Every journal in the state folder and in the legacy folder beside the configuration file, oldest
// first.
QStringList all_journals(const ConfigManager &store)
{
    return ArrangeJournal::all_runs(store.config_path());
}

// Strips only the last suffix, so a journal named STEM-1.jsonl is listed as STEM-1; undo matches
// its RUN argument against this name.
QString run_name(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

} // namespace

// Lists each journal, unreadable ones included, as one tab-separated line or as one JSON document
// printed after the loop.
int runs(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "List the journals of the arrange runs, newest first: name, start, kind, files, state."));
    parser.addPositionalArgument(QStringLiteral("runs"), QStringLiteral("the command"));
    const QCommandLineOption json_option(QStringLiteral("json"),
        QStringLiteral("print {\"runs\": [{name, started, kind (move|copy), files, state, state_text}]}"));
    parser.addOption(json_option);
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    if (const int code = refuse_extra(parser, 0); code != kClean)
        return code;
    QStringList journals = all_journals(store);
    // all_journals is oldest first, and the listing is newest first.
    std::reverse(journals.begin(), journals.end());

    QJsonArray list;
    QTextStream &out = cli::out();
    for (const QString &path : std::as_const(journals)) {
        QString why;
        const std::optional<ArrangeJournal::Run> run = ArrangeJournal::read(path, &why);
        if (parser.isSet(json_option)) {
            QJsonObject entry { { QStringLiteral("name"), run_name(path) } };
            if (run) {
                entry.insert(QStringLiteral("started"), iso_time(run->started));
                // 0 when the end record carried no counts or the run never ended.
                entry.insert(QStringLiteral("failed"), run->counts ? run->counts->failed : 0);
                entry.insert(
                    QStringLiteral("kind"), run->copy ? QStringLiteral("copy") : QStringLiteral("move"));
                // Transfers not marked failed, so a run cut off mid-file counts the file it was
                // on.
                entry.insert(QStringLiteral("files"), run->transfer_count());
                entry.insert(QStringLiteral("state"), ArrangeJournal::state_word(*run));
                entry.insert(QStringLiteral("state_text"), ArrangeJournal::state_text(*run));
            } else {
                entry.insert(QStringLiteral("state"), QStringLiteral("unreadable"));
                entry.insert(QStringLiteral("state_text"), QStringLiteral("无法读取"));
            }
            list.append(entry);
            continue;
        }
        // The listing stops at the first failed write rather than going on into an unwritable
        // output.
        if (!flush())
            break;
        // An unreadable journal still gets a line, so every file of the folder shows up.
        if (!run) {
            out << run_name(path) << "\t无法读取\n";
            continue;
        }
        const QString state = ArrangeJournal::state_text(*run);
        out << run_name(path) << '\t' << run->started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t'
            << (run->copy ? QStringLiteral("复制") : QStringLiteral("移动")) << '\t' << run->transfer_count()
            << QStringLiteral(" 个文件") << '\t' << state << '\n';
    }
    if (parser.isSet(json_option))
        print_json({ { QStringLiteral("runs"), list } });
    return kClean;
}

int undo(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("undo"), QStringLiteral("the command"));
    parser.addPositionalArgument(QStringLiteral("RUN"),
        QStringLiteral("the run to take back, as `moxafen-cli runs` names it (default: the last)"),
        QStringLiteral("[RUN]"));
    const QCommandLineOption dry_run_option(
        QStringLiteral("dry-run"), QStringLiteral("say what would go back, and change nothing"));
    parser.addOption(dry_run_option);
    parser.setApplicationDescription(QStringLiteral("Take back an arrange run from its journal."));
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    if (const int code = refuse_extra(parser, 1); code != kClean)
        return code;
    const QStringList positional = operands(parser);

    // Oldest first, so last() is the most recent run.
    const QStringList journals = all_journals(store);
    QString path;
    if (positional.isEmpty()) {
        if (journals.isEmpty())
            return fail(QStringLiteral("没有可以撤销的整理记录"));
        // The most recent run is taken back, whatever its state.
        path = journals.last();
    } else {
        // Only a journal of the folder is taken, whatever the argument looks like.
        for (const QString &journal : journals) {
            // Every match overwrites the last one, so when two journals share a name the later one
            // in start order wins.
            if (run_name(journal) == positional.first())
                path = journal;
        }
        if (path.isEmpty())
            return fail(QStringLiteral("没有这次整理的记录: %1").arg(positional.first()));
    }

    // The dry-run flag goes to the worker, which then only describes what it would do.
    UndoArrangeThread worker(path, FolderLock::default_folder(), parser.isSet(dry_run_option));
    Progress progress;
    const bool was_interrupted = follow(worker, progress);
    progress.finish();
    // The sentence goes to standard output only for a dry run, where it is the result being asked
    // for.
    if (parser.isSet(dry_run_option) && !worker.closing_sentence().isEmpty()) {
        out() << worker.closing_sentence() << '\n';
        flush();
    }
    // A file left as it was needs the user's eyes (the log says why): not a clean run.
    const RunSummary &summary = worker.summary();
    return end_code(summary.refused(), was_interrupted || summary.stopped, summary.failed + summary.skipped);
}

// Resumes each interrupted run and fails with kFilesFailed when any report line was a warning or
// an error.
int recover(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finish what an interrupted arrange run left half done."));
    parser.addPositionalArgument(QStringLiteral("recover"), QStringLiteral("the command"));
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;
    if (const int code = refuse_extra(parser, 0); code != kClean)
        return code;
    int problems = 0;
    const int recovered = ArrangeRecovery::recover_interrupted(all_journals(store),
        FolderLock::default_folder(), [&problems](const QString &level, const QString &message) {
            // Problems are counted from the levels of the report lines only; the return value says
            // how many runs were handled.
            if (level == QLatin1String("WARNING") || level == QLatin1String("ERROR"))
                ++problems;
            report(level, message);
        });
    // Written even when no run needed recovery, so the count 0 is reported.
    report(QStringLiteral("INFO"), QStringLiteral("处理了 %1 次被中断的整理").arg(recovered));
    return problems > 0 ? kFilesFailed : kClean;
}

} // namespace cli
