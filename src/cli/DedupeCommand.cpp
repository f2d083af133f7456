// moxafen-cli dedupe PATH... [--similarity 0-100] [--bucketed] [--json] [--no-cache]
//
// Finds look-alike images among the files and in the folders (with their subfolders) and
// prints the groups on standard output: one path a line and a blank line between groups, or
// with --json {"groups": [[path, ...], ...], "files": {path: {size, width, height, modified}}}.
// Paths are sorted within a group and groups by their first path, so that the same images
// give the same bytes. It never changes an image.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "cli/Cli.h"
#include "core/base/StateFolder.h"
#include "core/base/config_manager.h"
#include "core/duplicates/ContrastWorker.h"
#include "core/duplicates/FingerprintCache.h"
#include "core/duplicates/HashWorker.h"
#include "core/duplicates/ImageCollection.h"
#include "core/media/ImageDecoder.h"

namespace cli {

namespace {

// The page's slider rule: similarity v becomes the largest Hamming distance 64 * (100 - v) / 100.
// What a script needs to choose which copy to keep.
QJsonObject file_facts(const QString &path)
{
    const QFileInfo info(path);
    const std::optional<ImageDecoder::Header> header = ImageDecoder::read_header(path);
    const QSize pixels = header ? header->size : QSize();
    return { { QStringLiteral("size"), info.size() }, { QStringLiteral("width"), pixels.width() },
        { QStringLiteral("height"), pixels.height() },
        { QStringLiteral("modified"), iso_time(info.lastModified()) } };
}

int threshold_of(int similarity)
{
    // Integer division rounds down: the default 90 gives 64 * 10 / 100 = 6 differing bits, 95
    // gives 320 / 100 = 3, 100 gives 0 and 0 gives 64.
    return 64 * (100 - similarity) / 100;
}

} // namespace

// Works in order: it parses and checks the options, gathers the images, fingerprints them with a
// HashWorker, groups the fingerprints with a ContrastWorker, sorts the groups and prints them. The
// two workers run one after the other on the same progress bar.
int dedupe(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Find look-alike images among files and in folders; changes no file."));
    parser.addPositionalArgument(QStringLiteral("dedupe"), QStringLiteral("the command"));
    parser.addPositionalArgument(QStringLiteral("PATH"),
        QStringLiteral(
            "a file or folder to search (folders with their subfolders); - reads paths from standard input"),
        QStringLiteral("PATH..."));
    const QCommandLineOption similarity_option(QStringLiteral("similarity"),
        QStringLiteral("how alike images must be, 0-100 (100: identical fingerprints)"),
        QStringLiteral("0-100"), QStringLiteral("90"));
    const QCommandLineOption complete_option(QStringLiteral("complete"),
        QStringLiteral("compare every pair of images (the default; kept for older scripts)"));
    const QCommandLineOption bucketed_option(QStringLiteral("bucketed"),
        QStringLiteral("compare only images whose first 16 fingerprint bits agree, as the window does: "
                       "faster on huge libraries, but misses some scaled copies"));
    const QCommandLineOption json_option(QStringLiteral("json"),
        QStringLiteral(
            "print {\"groups\": [[path, ...], ...], \"files\": {path: {size, width, height, modified}}}"));
    const QCommandLineOption no_cache_option(
        QStringLiteral("no-cache"), QStringLiteral("neither read nor keep fingerprints of earlier runs"));
    parser.addOptions({ similarity_option, complete_option, bucketed_option, json_option, no_cache_option });
    // A parse error, --help or --version ends the command here, with its exit code already in
    // `code`.
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;

    bool number = false;
    // toInt fails on text such as "abc" or "90.5", so those and numbers outside 0 to 100 are
    // refused before any file is read.
    const int similarity = parser.value(similarity_option).toInt(&number);
    if (!number || similarity < 0 || similarity > 100)
        return fail(QStringLiteral("相似度应为 0 到 100 的整数: %1").arg(parser.value(similarity_option)));

    QList<FolderEntry> folders;
    if (!path_arguments(
            parser, QStringLiteral("没有指定要检测的文件或文件夹 (no file or folder given)"), &folders))
        return kNotStarted;

    Progress progress;
    // The application object is the context of the queued connections below, so their lambdas run
    // on this thread while follow() spins the event loop.
    QObject *const here = QCoreApplication::instance();

    const QStringList images = ImageCollection::collect_images(folders);
    HashWorker hasher(images);
    // Without --no-cache, fingerprints from earlier runs are read and new ones are kept.
    if (!parser.isSet(no_cache_option))
        hasher.set_cache_file(
            StateFolder::fingerprint_cache(), FingerprintCache::file_beside(store.config_path()));
    FingerprintMap map;
    QString hash_error;
    QObject::connect(
        &hasher, &HashWorker::hash_completed, here, [&map](const FingerprintMap &hashes) { map = hashes; },
        Qt::QueuedConnection);
    QObject::connect(
        &hasher, &HashWorker::error_occurred, here,
        [&hash_error](const QString &error) { hash_error = error; }, Qt::QueuedConnection);
    // True when Ctrl+C, SIGTERM or a failed output write stopped the hashing; nothing is grouped
    // or printed then.
    if (follow(hasher, progress)) {
        progress.finish();
        err() << "moxafen-cli: 已中断\n";
        return kInterrupted;
    }
    // A reported hashing error ends the command with exit code 1 and prints no groups.
    if (!hash_error.isEmpty()) {
        progress.finish();
        report(QStringLiteral("ERROR"), QStringLiteral("图片哈希计算过程中发生错误：%1").arg(hash_error));
        return kFilesFailed;
    }
    // Read now but judged only at the end, so groups found among the readable images are still
    // printed before the exit code becomes 1.
    const int unreadable = hasher.unreadable_count();

    GroupList groups;
    bool grouped = false;
    ContrastWorker contrast(map, threshold_of(similarity));
    if (parser.isSet(complete_option) && parser.isSet(bucketed_option))
        return fail(QStringLiteral("--complete 与 --bucketed 不能同时使用"));
    // Every pair is compared unless --bucketed is given; --complete changes nothing here and only
    // takes part in the check above.
    contrast.set_complete(!parser.isSet(bucketed_option));
    QObject::connect(
        &contrast, &ContrastWorker::result_signal, here,
        [&groups, &grouped](const GroupList &result) {
            groups = result;
            grouped = true;
        },
        Qt::QueuedConnection);
    // The fingerprints took the bar's first 40 %.
    const bool interrupted = follow(contrast, progress, 40, 100);
    progress.finish();
    // Not interrupted yet no result means the ContrastWorker ended without emitting one, which
    // counts as failed files rather than an interruption.
    if (interrupted || !grouped) {
        err() << "moxafen-cli: 已中断\n";
        return interrupted ? kInterrupted : kFilesFailed;
    }

    // The window keeps the engine's order; a script wants the same bytes for the same images.
    for (QStringList &group : groups)
        group.sort();
    // value(0) gives an empty string for an empty group, which sorts it first.
    std::sort(groups.begin(), groups.end(),
        [](const QStringList &a, const QStringList &b) { return a.value(0) < b.value(0); });

    QTextStream &out = cli::out();
    if (parser.isSet(json_option)) {
        QJsonArray list;
        QJsonObject files;
        for (const QStringList &group : std::as_const(groups)) {
            // A path that appears in several groups is inserted into `files` again with the same
            // facts, so each path keeps a single entry.
            list.append(QJsonArray::fromStringList(group));
            for (const QString &path : group)
                files.insert(path, file_facts(path));
        }
        print_json({ { QStringLiteral("groups"), list }, { QStringLiteral("files"), files } });
    } else {
        bool first = true;
        for (const QStringList &group : std::as_const(groups)) {
            // Group separator: a blank line comes before every group but the first, never after
            // the last.
            if (!first)
                out << '\n';
            first = false;
            for (const QString &path : group)
                out << path << '\n';
            // Flushing per group lets a reader such as `| head` see groups as they come; once a
            // write fails, the loop stops.
            if (!flush())
                break;
        }
    }
    // Needed for the JSON branch, which does not flush on its own.
    flush();
    // The summary goes to standard error at INFO, so -q hides it and standard output keeps only
    // the groups.
    report(QStringLiteral("INFO"),
        QStringLiteral("%1 张图片, %2 张有指纹 (%3 张来自缓存), %4 张太小或太窄未取指纹, %5 组相似图片")
            .arg(images.size())
            .arg(map.size())
            .arg(hasher.cached_count())
            .arg(hasher.rejected_count())
            .arg(groups.size()));
    // Unreadable images give exit code 1 even when groups were printed.
    if (unreadable > 0) {
        report(QStringLiteral("ERROR"), QStringLiteral("%1 张图片无法读取").arg(unreadable));
        return kFilesFailed;
    }
    return kClean;
}

} // namespace cli
