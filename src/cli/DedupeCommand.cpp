// moxafen-cli dedupe FOLDER... [--similarity 0-100] [--complete] [--json] [--no-cache]
//
// Finds look-alike images in the folders (with their subfolders), as the duplicate page does,
// and prints the groups on standard output: one path a line and a blank line between groups,
// or with --json {"groups": [[path, ...], ...]}. It never changes an image.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/Cli.h"
#include "core/base/StateFolder.h"
#include "core/base/config_manager.h"
#include "core/duplicates/ContrastWorker.h"
#include "core/duplicates/FingerprintCache.h"
#include "core/duplicates/HashWorker.h"
#include "core/duplicates/ImageCollection.h"

namespace cli {

namespace {

// The page's slider rule: similarity v becomes the largest Hamming distance 64 * (100 - v) / 100.
int threshold_of(int similarity)
{
    return 64 * (100 - similarity) / 100;
}

} // namespace

int dedupe(const QStringList &arguments, ConfigManager &store)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Find look-alike images in folders; changes no file."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("dedupe"), QStringLiteral("the command"));
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
        QStringLiteral("a folder to search, with its subfolders"), QStringLiteral("FOLDER..."));
    const QCommandLineOption similarity_option(QStringLiteral("similarity"),
        QStringLiteral("how alike images must be, 0-100 (100: identical fingerprints)"),
        QStringLiteral("0-100"), QStringLiteral("90"));
    const QCommandLineOption complete_option(
        QStringLiteral("complete"), QStringLiteral("also find pairs whose first 16 fingerprint bits differ"));
    const QCommandLineOption json_option(QStringLiteral("json"), QStringLiteral("print the groups as JSON"));
    const QCommandLineOption no_cache_option(
        QStringLiteral("no-cache"), QStringLiteral("neither read nor keep fingerprints of earlier runs"));
    parser.addOptions({ similarity_option, complete_option, json_option, no_cache_option });
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;

    bool number = false;
    const int similarity = parser.value(similarity_option).toInt(&number);
    if (!number || similarity < 0 || similarity > 100)
        return fail(QStringLiteral("相似度应为 0 到 100 的整数: %1").arg(parser.value(similarity_option)));

    QList<FolderEntry> folders;
    if (!folder_arguments(parser, QStringLiteral("没有指定要检测的文件夹 (no folder given)"), &folders))
        return kNotStarted;

    Progress progress;
    QObject *const here = QCoreApplication::instance();

    const QStringList images = ImageCollection::collect_images(folders);
    HashWorker hasher(images);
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
    if (follow(hasher, progress)) {
        progress.finish();
        err() << "moxafen-cli: 已中断\n";
        return kInterrupted;
    }
    if (!hash_error.isEmpty()) {
        progress.finish();
        err() << "moxafen-cli: 图片哈希计算过程中发生错误：" << hash_error << '\n';
        return kFilesFailed;
    }
    const int unreadable = hasher.unreadable_count();

    GroupList groups;
    bool grouped = false;
    ContrastWorker contrast(map, threshold_of(similarity));
    contrast.set_complete(parser.isSet(complete_option));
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
    if (interrupted || !grouped) {
        err() << "moxafen-cli: 已中断\n";
        return interrupted ? kInterrupted : kFilesFailed;
    }

    QTextStream &out = cli::out();
    if (parser.isSet(json_option)) {
        QJsonArray list;
        for (const QStringList &group : std::as_const(groups))
            list.append(QJsonArray::fromStringList(group));
        out << QJsonDocument(QJsonObject { { QStringLiteral("groups"), list } })
                   .toJson(QJsonDocument::Compact)
            << '\n';
    } else {
        bool first = true;
        for (const QStringList &group : std::as_const(groups)) {
            if (!first)
                out << '\n';
            first = false;
            for (const QString &path : group)
                out << path << '\n';
            if (!flush())
                break;
        }
    }
    flush();
    err() << QStringLiteral("%1 张图片, %2 张有指纹 (%3 张来自缓存), %4 组相似图片")
                 .arg(images.size())
                 .arg(map.size())
                 .arg(hasher.cached_count())
                 .arg(groups.size())
          << '\n';
    if (unreadable > 0) {
        err() << QStringLiteral("%1 张图片无法读取").arg(unreadable) << '\n';
        return kFilesFailed;
    }
    return kClean;
}

} // namespace cli
