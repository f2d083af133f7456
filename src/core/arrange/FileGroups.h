#pragma once

// Files of one folder that cameras and phones write as one shot and that an arrange run keeps
// together: an iPhone's Live Photo (IMG_1234.HEIC or .JPG with IMG_1234.MOV, IMG_1234_HEVC.MOV
// or IMG_1234_HEIC.MOV), a camera's RAW with the JPEG it wrote beside it, and the sidecars of
// a photo or video (NAME.xmp or NAME.EXT.xmp, Apple's .aae, a camera's .thm, Google Takeout's
// NAME.EXT.json). Each group has one leader, whose target and new name decide for all: the
// RAW over its JPEG, the still image over its video, the photo over its sidecars. Names match
// without regard to letter case. Where two photos could claim the same files (a.jpg and
// a.png beside a.xmp) nothing is guessed: only a sidecar that names its file (a.png.xmp)
// follows it, and the others stay alone. Pure functions of the names; any thread.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace FileGroups {

struct Grouping {
    // Per file: its own index when it leads a group or is in none, else its leader's index.
    std::vector<qsizetype> leader_of;
    // Per file: true for the leader of a group with members.
    std::vector<bool> leads;
    // Sidecars no single photo claims (two photos share the name), left alone.
    QList<qsizetype> unclaimed;

    bool grouped(qsizetype file) const { return leads[size_t(file)] || leader_of[size_t(file)] != file; }
};

// The groups among one folder's file names. Only files with `eligible` set take part (files
// the run plans); the others are neither leaders nor members.
Grouping group(const QStringList &names, const std::vector<bool> &eligible);

// Apple's content identifier, where both halves of a Live Photo carry one, decides: a video
// whose identifier differs from its still's leaves the group. `identifier(i)` reads file i's;
// it is asked only for the stills and videos of groups.
void confirm_live_photos(const QStringList &names, Grouping &grouping,
    const std::function<std::optional<QString>(qsizetype file)> &identifier);

// The part of a member's name that follows its leader's base name: "_HEVC.MOV", ".JPG",
// ".JPG.xmp" or ".xmp". The member takes its leader's new base name followed by it.
QString member_tail(const QString &member, const QString &leader);

} // namespace FileGroups
