#pragma once

// The rules every registration of a folder obeys: how two folder paths compare, when one lies
// inside another, which checks a folder must pass, and which nestings of registered folders are
// refused. Pure decisions over the cards' paths and options, written over an explicit path
// style so the Windows rules hold (and are tested) on any host. The folder page shows what
// they decide. No state; any thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/fs/Paths.h"
#include "core/media/MediaType.h"

// What a rule needs to know of one registered folder (one card).
struct FolderCard {
    QString path;
    bool include_sub = true;
};

// Whether a folder can be registered as far as the file system is concerned.
struct FolderAccess {
    enum class Kind { Ok, Missing, NotFolder, PermissionDenied, Error };
    Kind kind = Kind::Ok;
    QString error; // the system's text, for Kind::Error
};

using FolderProbe = std::function<FolderAccess(const QString &path)>;

// The real check: the path exists, is a folder (links followed) and its entries can be listed.
FolderAccess probe_folder(const QString &path);

// A message for the user: a box's icon, title, text and informative text.
struct RuleNotice {
    enum class Level { Information, Warning, Critical, Question };
    Level level = Level::Information;
    QString title;
    QString text;
    QString informative;
};

namespace FolderRules {

// Button texts of the two conflict questions.
QString continue_add_button(); // "继续添加"
QString clear_parent_option_button(); // "取消父文件夹的子文件夹选项"
QString cancel_button(); // "取消"

// How folder paths are compared lives with the other path helpers; the rules use them.
using Paths::case_fold;
using Paths::display_name;
using Paths::last_component;
using Paths::normalize;

// Adding one folder (the folder dialog): what to do, in the order the checks are made.
struct AddDecision {
    enum class Kind {
        Add,
        Missing,
        NotFolder,
        PermissionDenied,
        AccessError,
        AlreadyAdded,
        ParentConflict, // ask: the card `card` includes subfolders and holds the new folder
        ChildConflict // refuse: the card `card` lies in the new folder and includes subfolders
    };
    Kind kind = Kind::Add;
    QString path; // normalised
    QString name; // display name
    int card = -1;
    QString error;
};

AddDecision decide_add(
    const QString &folder_path, const QList<FolderCard> &cards, const FolderProbe &probe, PathStyle style);

// The box that tells a refusal or asks the parent-conflict question; nothing for Kind::Add.
std::optional<RuleNotice> add_notice(
    const AddDecision &decision, const QList<FolderCard> &cards, PathStyle style);

// Dropping folders: one dropped folder against the cards (earlier folders of the same drop
// included). A drop never asks; a nesting skips the folder with its reason.
struct DropDecision {
    enum class Kind { Add, Skip, Fail };
    Kind kind = Kind::Add;
    QString path; // normalised
    QString name; // last component
    QString reason; // why it was skipped, or the failure's text
};

DropDecision decide_drop(
    const QString &folder_path, const QList<FolderCard> &cards, const FolderProbe &probe, PathStyle style);

// The drop's summary: the box text and the lines of its details.
struct DropReport {
    QList<DropDecision> added;
    QList<DropDecision> skipped;
    QList<DropDecision> failed;

    bool empty() const { return added.isEmpty() && skipped.isEmpty() && failed.isEmpty(); }
    QString summary_text() const;
    QStringList detail_lines() const;
};

// Ticking the box of card `card`. Stricter than adding: any registered folder inside this one
// refuses it, whatever its own box says.
struct TickDecision {
    enum class Kind { Allow, ParentConflict, ChildConflict };
    Kind kind = Kind::Allow;
    int other = -1;
};

TickDecision decide_tick(int card, const QList<FolderCard> &cards, PathStyle style);

// The box of a refused tick; nothing for Kind::Allow.
std::optional<RuleNotice> tick_notice(
    const TickDecision &decision, int card, const QList<FolderCard> &cards, PathStyle style);

// Restoring the stored folders at start: which entries get a card (indexes into `stored`, in
// order) and which normalised paths are gone. An entry equal to one restored earlier is
// skipped and stays stored; no nesting rule runs here.
struct RestorePlan {
    QList<int> restore;
    QStringList invalid;
};

RestorePlan plan_restore(
    const QList<FolderCard> &stored, const std::function<bool(const QString &)> &is_folder, PathStyle style);

RuleNotice restore_notice(int invalid_count);

// The failure boxes of the page's own operations.
RuleNotice add_failed_notice(const QString &error);
RuleNotice tick_failed_notice(const QString &error);
RuleNotice remove_failed_notice(const QString &error);
RuleNotice save_failed_notice(const QString &config_path);

using MediaDetector = std::function<std::optional<MediaTypeRecord>(const QString &file_path)>;

// Whether the folder's direct entries hold a media file, judged by extension or else by
// content. Looks at no more than 200 entries; a file whose content check failed is not counted.
bool has_media_files(const QString &folder_path, const MediaDetector &detect);

} // namespace FolderRules
