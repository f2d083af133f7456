/*
 * Decides whether a folder may be added by dialog or by drop, whether a card's include-subfolders
 * box may be ticked, and which stored folders survive a restore, and builds the user message for
 * each outcome, all without keeping any state. Each decide_ function normalises the path, asks a
 * probe whether the folder can be listed (the injected one if given, otherwise probe_folder), then
 * tests it against the cards with Paths' comparisons under the given style. The matching _notice
 * function turns that result into a RuleNotice. has_media_files walks a folder's direct entries
 * through FolderWalk, judging files by extension first and by an injected content detector second.
 */
#include "core/folders/FolderRules.h"

#include "core/fs/FolderWalk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

FolderAccess probe_folder(const QString &path)
{
    // QFileInfo follows a link, so a link to a folder passes both checks below as the folder it
    // points to.
    const QFileInfo info(path);
    if (!info.exists())
        return { FolderAccess::Kind::Missing, {} };
    if (!info.isDir())
        return { FolderAccess::Kind::NotFolder, {} };

#ifdef Q_OS_WIN
    // Windows paths go over as wide strings; elsewhere QFile::encodeName gives the local file name
    // bytes, so names outside ASCII reach the same entry Qt would open.
    const std::filesystem::path native(path.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
    std::error_code ec;
    // Opening an iterator is enough to prove the entries can be listed; none are read, and the
    // error_code overload reports failure instead of throwing.
    std::filesystem::directory_iterator listing(native, ec);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        return { FolderAccess::Kind::PermissionDenied, {} };
    if (ec)
        return { FolderAccess::Kind::Error, QString::fromLocal8Bit(ec.message()) };
    return { FolderAccess::Kind::Ok, {} };
}

namespace FolderRules {

namespace {

RuleNotice notice(RuleNotice::Level level, const QString &title, const QString &text,
    const QString &informative = QString())
{
    return RuleNotice { level, title, text, informative };
}

bool is_media_extension(const QString &file_name)
{
    static const QStringList extensions = {
        QStringLiteral(".jpg"),
        QStringLiteral(".jpeg"),
        QStringLiteral(".png"),
        QStringLiteral(".gif"),
        QStringLiteral(".webp"),
        QStringLiteral(".tiff"),
        QStringLiteral(".heic"),
        QStringLiteral(".heif"),
        QStringLiteral(".mp4"),
        QStringLiteral(".mov"),
        QStringLiteral(".avi"),
        QStringLiteral(".mkv"),
        QStringLiteral(".flv"),
        QStringLiteral(".3gp"),
        QStringLiteral(".wmv"),
        QStringLiteral(".mp3"),
        QStringLiteral(".flac"),
        QStringLiteral(".wav"),
        QStringLiteral(".aac"),
        QStringLiteral(".ogg"),
    };
    // The extension starts at the last dot, but leading dots (".jpg" alone) belong to the name.
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // Catches both "noext" (no dot, -1) and ".jpg" (dot at 0).
    if (dot <= 0)
        return false;
    // "..jpg" has its last dot at 1 but only a dot before it, so it counts as a name without an
    // extension; "photo.JPG" has "photo" before its dot and is looked up as ".jpg", since the
    // suffix is lowercased.
    bool only_dots_before = true;
    for (qsizetype i = 0; i < dot; ++i) {
        if (file_name[i] != QLatin1Char('.')) {
            only_dots_before = false;
            break;
        }
    }
    if (only_dots_before)
        return false;
    return extensions.contains(file_name.mid(dot).toLower());
}

} // namespace

QString continue_add_button()
{
    return QStringLiteral("继续添加");
}

QString clear_parent_option_button()
{
    return QStringLiteral("取消父文件夹的子文件夹选项");
}

QString cancel_button()
{
    return QStringLiteral("取消");
}

AddDecision decide_add(
    const QString &folder_path, const QList<FolderCard> &cards, const FolderProbe &probe, PathStyle style)
{
    AddDecision decision;
    // Everything after this line, the probe included, works on the normalised path, and the
    // decision carries that form back to the caller.
    decision.path = normalize(folder_path, style);
    decision.name = display_name(decision.path, style);

    // An empty FolderProbe means the real file system; tests pass their own to decide without
    // disk.
    const FolderAccess access = probe ? probe(decision.path) : probe_folder(decision.path);
    switch (access.kind) {
    case FolderAccess::Kind::Missing:
        decision.kind = AddDecision::Kind::Missing;
        return decision;
    case FolderAccess::Kind::NotFolder:
        decision.kind = AddDecision::Kind::NotFolder;
        return decision;
    case FolderAccess::Kind::PermissionDenied:
        decision.kind = AddDecision::Kind::PermissionDenied;
        return decision;
    case FolderAccess::Kind::Error:
        decision.kind = AddDecision::Kind::AccessError;
        decision.error = access.error;
        return decision;
    case FolderAccess::Kind::Ok:
        break;
    }

    // Duplicates are searched over the whole list before any nesting check. Since is_at_or_below
    // also holds for equal paths, an exact duplicate of a card with include_sub would otherwise be
    // reported as a ParentConflict.
    for (int i = 0; i < cards.size(); ++i) {
        if (Paths::same_path(cards[i].path, decision.path, style)) {
            decision.kind = AddDecision::Kind::AlreadyAdded;
            decision.card = i;
            return decision;
        }
    }

    for (int i = 0; i < cards.size(); ++i) {
        const FolderCard &card = cards[i];
        // For one card the parent test runs before the child test, and the first card that matches
        // either test decides, so decision.card names the earliest conflicting card.
        if (card.include_sub && Paths::is_at_or_below(decision.path, card.path, style)) {
            decision.kind = AddDecision::Kind::ParentConflict;
            decision.card = i;
            return decision;
        }
        // A card inside the new folder conflicts only when it includes its own subfolders; one
        // without that option may sit below the new folder.
        if (Paths::is_at_or_below(card.path, decision.path, style) && card.include_sub) {
            decision.kind = AddDecision::Kind::ChildConflict;
            decision.card = i;
            return decision;
        }
    }

    decision.kind = AddDecision::Kind::Add;
    return decision;
}

std::optional<RuleNotice> add_notice(
    const AddDecision &decision, const QList<FolderCard> &cards, PathStyle style)
{
    using Level = RuleNotice::Level;
    const QString &path = decision.path;
    // Only the duplicate and conflict kinds set decision.card; for the others it stays -1 and the
    // name of the other card is empty.
    const QString other = (decision.card >= 0 && decision.card < cards.size())
        ? last_component(cards[decision.card].path, style)
        : QString();

    switch (decision.kind) {
    case AddDecision::Kind::Add:
        return std::nullopt;
    case AddDecision::Kind::Missing:
        return notice(Level::Warning, QStringLiteral("路径不存在"),
            QStringLiteral("文件夹路径不存在:\n\n%1\n\n请确认文件夹位置没有被移动或删除。").arg(path));
    case AddDecision::Kind::NotFolder:
        return notice(Level::Warning, QStringLiteral("不是文件夹"),
            QStringLiteral("选择的路径不是一个文件夹:\n\n%1\n\n请选择一个有效的文件夹。").arg(path));
    case AddDecision::Kind::PermissionDenied:
        return notice(Level::Warning, QStringLiteral("无访问权限"),
            QStringLiteral("没有足够的权限访问文件夹:\n\n%1\n\n请确保您拥有访问该文件夹的权限。").arg(path));
    case AddDecision::Kind::AccessError:
        return notice(Level::Warning, QStringLiteral("访问错误"),
            QStringLiteral("访问文件夹时发生错误:\n\n%1\n\n错误信息: %2").arg(path, decision.error));
    case AddDecision::Kind::AlreadyAdded:
        return notice(Level::Information, QStringLiteral("路径已存在"),
            QStringLiteral("文件夹 '%1' 已经添加:\n\n%2\n\n无需重复添加相同的文件夹。")
                .arg(decision.name, path));
    case AddDecision::Kind::ParentConflict:
        // The parent conflict is the only add outcome with Question level and informative text,
        // since the page lets the user choose what to do; the child conflict is a plain refusal.
        return notice(Level::Question, QStringLiteral("路径冲突"),
            QStringLiteral("该文件夹是 '%1' 的子目录，且 '%1' 包含子文件夹").arg(other),
            QStringLiteral("您可以选择以下操作："));
    case AddDecision::Kind::ChildConflict:
        return notice(Level::Warning, QStringLiteral("路径冲突"),
            QStringLiteral("'%1' 是该文件夹的子目录，且 '%1' 已选择包含子文件夹\n\n"
                           "请先取消勾选 '%1' 的'包含子文件夹'选项，再添加该文件夹。")
                .arg(other));
    }
    // Reached only for a kind value outside the enumerators handled above.
    return std::nullopt;
}

DropDecision decide_drop(
    const QString &folder_path, const QList<FolderCard> &cards, const FolderProbe &probe, PathStyle style)
{
    DropDecision decision;
    decision.path = normalize(folder_path, style);
    decision.name = last_component(decision.path, style);

    // A drop maps missing, non-folder and unreadable paths to Skip with a reason; only a probe
    // error, which carries the system's text, becomes Fail.
    const FolderAccess access = probe ? probe(decision.path) : probe_folder(decision.path);
    switch (access.kind) {
    case FolderAccess::Kind::Missing:
    case FolderAccess::Kind::NotFolder:
        decision.kind = DropDecision::Kind::Skip;
        decision.reason = QStringLiteral("路径不存在或不是文件夹");
        return decision;
    case FolderAccess::Kind::PermissionDenied:
        decision.kind = DropDecision::Kind::Skip;
        decision.reason = QStringLiteral("无访问权限");
        return decision;
    case FolderAccess::Kind::Error:
        decision.kind = DropDecision::Kind::Fail;
        decision.reason = access.error;
        return decision;
    case FolderAccess::Kind::Ok:
        break;
    }

    // Unlike decide_add, the duplicate and nesting tests run together card by card. So a nesting
    // conflict with an earlier card can be given as the reason even when a later card is an exact
    // duplicate.
    for (const FolderCard &card : cards) {
        const QString name = last_component(card.path, style);
        if (Paths::same_path(card.path, decision.path, style)) {
            decision.kind = DropDecision::Kind::Skip;
            decision.reason = QStringLiteral("已存在相同路径");
            return decision;
        }
        if (card.include_sub && Paths::is_at_or_below(decision.path, card.path, style)) {
            decision.kind = DropDecision::Kind::Skip;
            decision.reason
                = QStringLiteral("是已添加文件夹 '%1' 的子目录且父目录已勾选包含子文件夹").arg(name);
            return decision;
        }
        if (Paths::is_at_or_below(card.path, decision.path, style) && card.include_sub) {
            decision.kind = DropDecision::Kind::Skip;
            decision.reason = QStringLiteral("包含已添加文件夹 '%1' 且子目录已勾选包含子文件夹").arg(name);
            return decision;
        }
    }
    decision.kind = DropDecision::Kind::Add;
    return decision;
}

QString DropReport::summary_text() const
{
    // One line per non-empty group, each ending in a newline; with 2 added and 1 skipped the text
    // has two lines, and an empty report gives an empty string.
    QString text;
    if (!added.isEmpty())
        text += QStringLiteral("成功添加 %1 个文件夹\n").arg(added.size());
    if (!skipped.isEmpty())
        text += QStringLiteral("跳过 %1 个文件夹\n").arg(skipped.size());
    if (!failed.isEmpty())
        text += QStringLiteral("%1 个文件夹添加失败\n").arg(failed.size());
    return text;
}

QStringList DropReport::detail_lines() const
{
    // Each group is followed by a blank line only when it has entries, and the failed group, which
    // comes last, gets none.
    QStringList lines;
    for (const DropDecision &folder : added)
        lines << QStringLiteral("  已添加: %1 (%2)").arg(folder.name, folder.path);
    if (!added.isEmpty())
        lines << QString();
    for (const DropDecision &folder : skipped)
        lines << QStringLiteral("  %1 - %2").arg(folder.name, folder.reason);
    if (!skipped.isEmpty())
        lines << QString();
    for (const DropDecision &folder : failed)
        lines << QStringLiteral("  已跳过: %1 - %2").arg(folder.name, folder.reason);
    return lines;
}

TickDecision decide_tick(int card, const QList<FolderCard> &cards, PathStyle style)
{
    // An index outside the list gives the default decision, Allow with other -1.
    if (card < 0 || card >= cards.size())
        return {};
    const QString &path = cards[card].path;
    for (int i = 0; i < cards.size(); ++i) {
        if (i == card)
            continue;
        const FolderCard &other = cards[i];
        // Ticking is refused under any other card that covers this one with subfolders. The child
        // test below ignores the other card's box, so any registered folder inside this one
        // refuses the tick, and an equal path refuses it too.
        if (Paths::is_at_or_below(path, other.path, style) && other.include_sub)
            return { TickDecision::Kind::ParentConflict, i };
        if (Paths::is_at_or_below(other.path, path, style))
            return { TickDecision::Kind::ChildConflict, i };
    }
    return {};
}

std::optional<RuleNotice> tick_notice(
    const TickDecision &decision, int card, const QList<FolderCard> &cards, PathStyle style)
{
    // Allow, or indexes no longer valid for `cards`, give no box.
    if (decision.kind == TickDecision::Kind::Allow || card < 0 || card >= cards.size() || decision.other < 0
        || decision.other >= cards.size())
        return std::nullopt;
    const QString current = last_component(cards[card].path, style);
    const QString other = last_component(cards[decision.other].path, style);
    if (decision.kind == TickDecision::Kind::ParentConflict)
        return notice(RuleNotice::Level::Question, QStringLiteral("操作不允许"),
            QStringLiteral("操作被阻止！\n\n您要勾选的文件夹是其他已勾选包含子文件夹的路径的子目录。"),
            QStringLiteral("• 父路径: %1\n• 当前路径: %2").arg(other, current));
    return notice(RuleNotice::Level::Warning, QStringLiteral("操作不允许"),
        QStringLiteral("操作被阻止！\n\n您不能勾选此选项，因为该路径包含其他已添加的路径:\n\n"
                       "• 子路径: %1\n• 当前路径: %2\n\n为了避免文件处理冲突，请先移除子路径。")
            .arg(other, current));
}

RestorePlan plan_restore(
    const QList<FolderCard> &stored, const std::function<bool(const QString &)> &is_folder, PathStyle style)
{
    RestorePlan plan;
    QStringList restored;
    // is_folder runs before the duplicate test, so each stored entry with a missing path lands in
    // `invalid`, duplicates of it included. For stored ["/a", "/gone", "/a"], restore is [0] and
    // invalid is ["/gone"]; index 2 is skipped silently.
    for (int i = 0; i < stored.size(); ++i) {
        const QString path = normalize(stored[i].path, style);
        if (!is_folder(path)) {
            plan.invalid << path;
            continue;
        }
        bool seen = false;
        // Only paths already restored are compared, so an entry is never skipped because it equals
        // an invalid one.
        for (const QString &earlier : std::as_const(restored)) {
            if (Paths::same_path(earlier, path, style)) {
                seen = true;
                break;
            }
        }
        if (seen)
            continue;
        restored << path;
        plan.restore << i;
    }
    return plan;
}

RuleNotice restore_notice(int invalid_count)
{
    return notice(RuleNotice::Level::Information, QStringLiteral("文件夹更新"),
        QStringLiteral("检测到 %1 个文件夹路径无效（可能已被移动或删除），\n\n这些路径已从配置中自动移除。")
            .arg(invalid_count));
}

RuleNotice add_failed_notice(const QString &error)
{
    return notice(RuleNotice::Level::Critical, QStringLiteral("添加失败"),
        QStringLiteral("添加文件夹时发生错误：%1\n\n请检查文件夹路径和权限后重试。").arg(error));
}

RuleNotice tick_failed_notice(const QString &error)
{
    return notice(RuleNotice::Level::Critical, QStringLiteral("操作失败"),
        QStringLiteral("更新文件夹选项时发生错误：%1\n\n请稍后重试。").arg(error));
}

RuleNotice remove_failed_notice(const QString &error)
{
    return notice(RuleNotice::Level::Warning, QStringLiteral("操作失败"),
        QStringLiteral("移除文件夹时发生错误：%1").arg(error));
}

RuleNotice save_failed_notice(const QString &config_path)
{
    // The path is shown with the platform's separators, for example backslashes on Windows.
    return notice(RuleNotice::Level::Warning, QStringLiteral("保存失败"),
        QStringLiteral("文件夹的更改没能写入配置文件:\n\n%1\n\n"
                       "本次运行中更改仍然有效，但下次启动时可能不会保留。"
                       "请检查该文件及其所在文件夹的写入权限。")
            .arg(QDir::toNativeSeparators(config_path)));
}

bool has_media_files(const QString &folder_path, const MediaDetector &detect)
{
    // Caps the work on large folders: after 200 counted entries the walk stops and the answer is
    // no.
    constexpr int max_entries = 200;
    // Unsorted: the order the file system gives. Hidden entries, links to folders and our own
    // temporary files count like any other.
    int looked_at = 0;
    bool found = false;
    FolderWalk::for_each_entry(folder_path, [&](const FolderWalk::Entry &entry) {
        if (entry.regular) {
            // The cheap extension test comes first; the content detector runs only on regular
            // files that it misses.
            if (is_media_extension(QFileInfo(entry.path).fileName())) {
                found = true;
                return false;
            }
            // With no detector every such file takes the uncounted path below.
            const std::optional<MediaTypeRecord> record = detect ? detect(entry.path) : std::nullopt;
            if (!record)
                return true; // a file that could not be checked is skipped and not counted
            if (record->valid) {
                found = true;
                return false;
            }
        }
        // Non-regular entries and checked non-media files count towards the cap; returning false
        // ends the walk.
        return ++looked_at < max_entries;
    });
    return found;
}

} // namespace FolderRules
