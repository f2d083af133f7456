// moxafen-cli arrange [options] FOLDER... [--no-subfolders FOLDER]...
//
// Arranges the photos and videos of the folders into a tree, as the arrange page does; with
// --dry-run it prints the plan (old -> new) on standard output and changes nothing.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "cli/Cli.h"
#include "core/arrange/ArrangeVocabulary.h"
#include "core/arrange/NamePart.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/base/Settings.h"
#include "core/fs/Paths.h"

namespace cli {

namespace {

// The words of the choices, as the options' help lists them.
// "年份 (year), 月份 (month), ...": the words and their English aliases, for the help.
template<typename Choice> QString words_of(const QList<Choice> &choices)
{
    QStringList words;
    // The same template serves levels, fixed tags and time sources: each choice becomes "text
    // (alias)", joined with commas.
    for (const Choice choice : choices)
        words << QStringLiteral("%1 (%2)").arg(Vocabulary::text(choice), Vocabulary::alias(choice));
    return words.join(QStringLiteral(", "));
}

} // namespace

bool follow(ArrangeWorker &worker, Progress &progress)
{
    // The application object is only the connections' context. Because they are direct, the
    // lambdas run on the worker's thread, and the relay carries the lines and percentages over to
    // the thread that created it.
    QObject *const here = QCoreApplication::instance();
    // Only the line reaches the progress display, folded to one line. The level given with it is
    // dropped here because the filter below has already applied it.
    const auto relay = std::make_shared<Relay>(
        [&progress](const QString &, const QString &line) { progress.put(one_line(line)); },
        [&progress](int percent) { progress.set(percent); }, [&progress] { progress.settle(); });
    const QMetaObject::Connection lines = QObject::connect(
        &worker, &ArrangeWorker::log_signal, here,
        [relay](const QString &level, const QString &line) {
            // Lines at a hidden level are dropped before the relay sees them, so they cost nothing
            // to gather.
            if (shown(level))
                relay->line(level, line);
        },
        Qt::DirectConnection);
    const QMetaObject::Connection steps = QObject::connect(
        &worker, &ArrangeWorker::progress_signal, here, [relay](int percent) { relay->progress(percent); },
        Qt::DirectConnection);
    // This returns true when a signal stopped the run or output was lost. The connections are cut
    // only after the worker has finished, and the flush then delivers whatever was still gathered.
    const bool interrupted = run_to_end(worker);
    QObject::disconnect(lines);
    QObject::disconnect(steps);
    relay->flush();
    return interrupted;
}

int arrange(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Arrange the photos and videos of folders into a tree."));
    // This registers the command's own name so the parser accepts it; command_help removes it from
    // the help text again.
    parser.addPositionalArgument(QStringLiteral("arrange"), QStringLiteral("the command"));
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
        QStringLiteral("a folder to arrange, with its subfolders"), QStringLiteral("FOLDER..."));
    const QCommandLineOption no_sub_option(QStringLiteral("no-subfolders"),
        QStringLiteral("a folder to arrange without its subfolders (repeatable)"), QStringLiteral("DIR"));
    const QCommandLineOption flatten_option(QStringLiteral("flatten"),
        QStringLiteral("move (or copy) every file to the top of its folder, without levels or new names"));
    const QCommandLineOption levels_option(QStringLiteral("levels"),
        QStringLiteral("folder levels, outermost first, comma-separated: %1")
            .arg(words_of(Vocabulary::levels())),
        QStringLiteral("LEVELS"));
    const QCommandLineOption tags_option(QStringLiteral("tags"),
        QStringLiteral("name tags, comma-separated: %1, or 自定义=TEXT (custom=TEXT)")
            .arg(words_of(Vocabulary::fixed_tags())),
        QStringLiteral("TAGS"));
    const QCommandLineOption separator_option(QStringLiteral("separator"),
        QStringLiteral("between name tags: - _ . , | ~ 空格 (space) 无 (none)"), QStringLiteral("TEXT"),
        QStringLiteral("-"));
    const QCommandLineOption time_option(QStringLiteral("time"),
        QStringLiteral("time source: %1").arg(words_of(Vocabulary::time_sources())), QStringLiteral("SOURCE"),
        Vocabulary::text(TimeSource::Earliest));
    const QCommandLineOption copy_option(QStringLiteral("copy-to"),
        QStringLiteral("copy into this folder instead of moving"), QStringLiteral("DIR"));
    const QCommandLineOption no_journal_option(
        QStringLiteral("no-journal"), QStringLiteral("keep no journal of the run: it cannot be undone"));
    const QCommandLineOption dry_run_option(
        QStringLiteral("dry-run"), QStringLiteral("print the plan (old -> new) and change nothing"));
    const QCommandLineOption exiftool_only_option(QStringLiteral("exiftool-only"),
        QStringLiteral("read RAW and video files through ExifTool alone (slower; to compare the ways)"));
    const QCommandLineOption no_pairs_option(QStringLiteral("no-pairs"),
        QStringLiteral(
            "arrange each file alone: Live Photos, RAW+JPEG pairs and sidecars are not kept together"));
    const QCommandLineOption json_option(QStringLiteral("json"),
        QStringLiteral(
            "with --dry-run: print the plan as {\"transfers\": [{source, target, kind, reason[, with]}]}"));
    // The help, version, quiet and verbose options are not listed here; parse_arguments adds them.
    parser.addOptions(
        { levels_option, tags_option, separator_option, time_option, copy_option, dry_run_option, json_option,
            no_sub_option, flatten_option, no_journal_option, exiftool_only_option, no_pairs_option });
    // On help or version, parse_arguments sets the code to kClean; on a parse error it sets the
    // code fail returns. Either way the command ends here.
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;

    if (parser.isSet(json_option) && !parser.isSet(dry_run_option))
        return fail(QStringLiteral("--json 只能与 --dry-run 一起使用"));
    // The first positional argument is the word "arrange" itself and is skipped.
    const QStringList positional = operands(parser);
    const QStringList without_subfolders = parser.values(no_sub_option);
    if (positional.isEmpty() && without_subfolders.isEmpty())
        return fail(QStringLiteral("没有指定要整理的文件夹 (no folder given)"));

    QList<FolderEntry> folders;
    // The path is stored absolute and cleaned, so "./a/../b" and "b" name the same entry. It is
    // refused if it is missing or is a file.
    auto add_folder = [&folders](const QString &argument, bool include_sub) -> bool {
        const QFileInfo info(argument);
        if (!info.exists() || !info.isDir())
            return false;
        folders.append({ QDir::cleanPath(info.absoluteFilePath()), include_sub });
        return true;
    };
    for (const QString &argument : std::as_const(positional)) {
        // A folder that exists as written is taken as written, whatever its name ends with;
        // the older "FOLDER:nosub" form is still understood for one that does not.
        if (add_folder(argument, true))
            continue;
        // If "Photos:nosub" does not exist but "Photos" does, then "Photos" is arranged without
        // its subfolders.
        const QString suffix = QStringLiteral(":nosub");
        if (argument.endsWith(suffix) && add_folder(argument.chopped(suffix.size()), false))
            continue;
        return fail(QStringLiteral("文件夹不存在: %1").arg(argument));
    }
    // Values of --no-subfolders have no suffix form: each must exist exactly as written.
    for (const QString &argument : without_subfolders) {
        if (!add_folder(argument, false))
            return fail(QStringLiteral("文件夹不存在: %1").arg(argument));
    }

    std::optional<QList<Level>> levels;
    if (parser.isSet(levels_option)) {
        // split_list drops blank items. So "--levels ," yields no names, levels stays unset, and
        // the check for a required option below then applies.
        const QStringList names = split_list(parser.value(levels_option));
        // Six names fail here before any of them is parsed, even unknown ones.
        if (names.size() > 5)
            return fail(QStringLiteral("最多五个文件夹层级: %1").arg(parser.value(levels_option)));
        QList<Level> list;
        for (const QString &name : names) {
            const std::optional<Level> level = Vocabulary::parse_level(name);
            if (!level)
                return fail(QStringLiteral("未知的文件夹层级: %1").arg(name));
            list << *level;
        }
        if (!list.isEmpty())
            levels = list;
    }

    std::optional<QList<NamePart>> parts;
    if (parser.isSet(tags_option)) {
        QList<NamePart> list;
        const QStringList names = split_list(parser.value(tags_option));
        if (names.size() > 5)
            return fail(QStringLiteral("最多五个命名标签: %1").arg(parser.value(tags_option)));
        for (const QString &name : names) {
            // A custom tag needs a name before "=". With "custom=Trip" (any case) or "自定义=Trip",
            // the text is "Trip". The left part must not itself be a known tag. "=Trip" has its
            // "=" at position 0, falls through to parse_tag and fails as unknown.
            const qsizetype equals = name.indexOf(QLatin1Char('='));
            if (equals > 0 && Vocabulary::parse_tag(name.left(equals)) == std::nullopt
                && (name.left(equals) == Vocabulary::text(Tag::Custom)
                    || name.left(equals).compare(Vocabulary::alias(Tag::Custom), Qt::CaseInsensitive) == 0)) {
                const QString text = name.mid(equals + 1);
                if (text.isEmpty())
                    return fail(QStringLiteral("自定义标签没有内容"));
                // The text becomes part of file names, so it must be valid under Windows naming
                // rules whatever system runs the command.
                if (!Vocabulary::is_valid_windows_filename(text))
                    return fail(Vocabulary::invalid_custom_text_message(text));
                list.append({ Tag::Custom, text });
            } else if (const std::optional<Tag> tag = Vocabulary::parse_tag(name)) {
                list.append({ *tag, std::nullopt });
            } else {
                return fail(QStringLiteral("未知的命名标签: %1").arg(name));
            }
        }
        if (!list.isEmpty())
            parts = list;
    }

    // The option's default is "-", so an unset separator always parses. Only a value that was
    // given can fail here.
    const std::optional<QString> separator = Vocabulary::parse_separator(parser.value(separator_option));
    if (!separator)
        return fail(QStringLiteral("不支持的分隔符: %1").arg(parser.value(separator_option)));
    const std::optional<TimeSource> time_source = Vocabulary::parse_time_source(parser.value(time_option));
    if (!time_source)
        return fail(QStringLiteral("未知的时间来源: %1").arg(parser.value(time_option)));

    // Flattening pulls every file of a tree to its top: it is never what a missing option means.
    const bool flatten = parser.isSet(flatten_option);
    // Exactly one mode is required: flattening, or levels and/or tags.
    if (flatten && (levels || parts))
        return fail(QStringLiteral("--flatten 不能与 --levels 或 --tags 同时使用"));
    if (!flatten && !levels && !parts)
        return fail(QStringLiteral("请指定 --levels、--tags 或 --flatten 之一"));

    std::optional<QString> destination;
    if (parser.isSet(copy_option)) {
        // A destination that does not exist yet is accepted and kept as an absolute, cleaned path.
        // Only an existing non-folder is refused.
        const QFileInfo info(parser.value(copy_option));
        if (info.exists() && !info.isDir())
            return fail(QStringLiteral("复制目标不是文件夹: %1").arg(parser.value(copy_option)));
        destination = QDir::cleanPath(info.absoluteFilePath());
        // Copies into a folder being arranged would be arranged again: the run cannot start.
        const QString target = Paths::canonical(*destination);
        for (const FolderEntry &entry : std::as_const(folders)) {
            const QString folder = Paths::canonical(entry.path);
            // Canonical paths are compared so that links or "..", which name the same place
            // differently, cannot slip past. The folder itself is allowed as a target; anything
            // strictly inside it is not.
            if (Paths::is_at_or_below(target, folder) && !Paths::same_path(target, folder))
                return fail(QStringLiteral("目标文件夹不能是要整理的文件夹的子文件夹，这样会导致重复处理！"));
        }
    }

    SmartArrangeThread worker(nullptr, folders, levels, parts, destination, *separator, *time_source);
    const bool dry_run = parser.isSet(dry_run_option);
    // In plan-only mode the worker builds the plan that the printing below reads.
    worker.set_plan_only(dry_run);
    // The store and the amap key and host from the settings are handed to the worker.
    worker.set_environment(
        { &store, Settings::text(store, Settings::amap_key), Settings::text(store, Settings::amap_host) });
    if (parser.isSet(no_journal_option))
        worker.set_journal_folder(QString());
    worker.set_exiftool_only(parser.isSet(exiftool_only_option));
    worker.set_keep_groups(!parser.isSet(no_pairs_option));

    Progress progress;
    const bool was_interrupted = follow(worker, progress);
    // This ends the bar's line (on a terminal), so later output starts on a fresh line.
    progress.finish();

    if (dry_run && parser.isSet(json_option)) {
        const ArrangePlan &plan = worker.plan();
        const QString kind = destination ? QStringLiteral("copy") : QStringLiteral("move");
        // What decided the target: the whole tree pulled flat, or the levels and name tags.
        const QString reason = flatten ? QStringLiteral("flatten")
            : levels && parts          ? QStringLiteral("levels+tags")
            : levels                   ? QStringLiteral("levels")
                                       : QStringLiteral("tags");
        QJsonArray list;
        QString leader; // the source of the last entry that leads its group
        // This relies on the plan listing a group's leader before its members. If photo A leads
        // its sidecar B, then A's entry records A, and B's entry gets "with" set to A's source
        // path.
        for (const PlanEntry &entry : plan) {
            QJsonObject transfer { { QStringLiteral("source"), plan.old_path(entry) },
                { QStringLiteral("target"), plan.new_path(entry) }, { QStringLiteral("kind"), kind },
                { QStringLiteral("reason"), reason } };
            // A member of a group names the file it goes with.
            if (entry.follows)
                transfer.insert(QStringLiteral("with"), leader);
            else
                leader = plan.old_path(entry);
            list.append(transfer);
        }
        // Everything is printed as one compact JSON line on standard output.
        print_json({ { QStringLiteral("transfers"), list } });
    } else if (dry_run) {
        const ArrangePlan &plan = worker.plan();
        QString leader;
        for (const PlanEntry &entry : plan) {
            out() << plan.old_path(entry) << " -> " << plan.new_path(entry);
            // A member of a group is marked with the file it goes with.
            if (entry.follows)
                out() << "  (随 " << QFileInfo(leader).fileName() << ")";
            else
                leader = plan.old_path(entry);
            out() << '\n';
            // A failed flush means output is lost (for example a closed pipe), so printing the
            // rest would be pointless.
            if (!flush())
                break;
        }
    }
    const RunSummary &summary = worker.summary();
    // The run's own closing line is a DEBUG one: a script's user sees this one by default.
    if (!dry_run && !summary.refused()) {
        const QString counts = QStringLiteral("%1 %2 个文件，跳过 %3 个，失败 %4 个")
                                   .arg(destination ? QStringLiteral("复制了") : QStringLiteral("移动了"))
                                   .arg(summary.done)
                                   .arg(summary.skipped)
                                   .arg(summary.failed);
        // An interrupt, whether by signal, lost output or the worker's own stop, is reported as a
        // warning. Otherwise any failed file raises the level to ERROR.
        if (was_interrupted || summary.stopped)
            report(QStringLiteral("WARNING"), QStringLiteral("整理已中断：") + counts);
        else
            report(summary.failed > 0 ? QStringLiteral("ERROR") : QStringLiteral("INFO"),
                QStringLiteral("整理完成：") + counts);
    }
    // The checks run in order: refused before interrupted before failures. An interrupted run that
    // also had failures therefore ends as interrupted.
    return end_code(summary.refused(), was_interrupted || summary.stopped, summary.failed);
}

} // namespace cli
