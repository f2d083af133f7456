#pragma once

// The folder and file naming rules of one arrange run: the target folder of a file from the
// chosen folder levels, and its new base name from the chosen name parts. Owned by the
// arrange worker and used on its thread; the location tag goes through the location cache
// and the address service in front of the region polygons.

#include "core/arrange/LocationNaming.h"
#include "core/arrange/NamePart.h"
#include "core/base/config_manager.h"
#include "core/media/MediaMetadata.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

// A folder name or name text that would leave its place in the tree (a path separator, ".",
// "..", a control character). It fails the planning of that file; the file stays put.
class NamingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NamingChoices {
    QList<Level> classification_structure; // folder levels, outermost first; empty: none
    QList<NamePart> file_name_structure; // name parts, first part first; empty: names stay
    QString separator = QStringLiteral("-");
    QString destination_root; // copy run into this folder; empty: move run
};

class ArrangeNaming {
public:
    // The category name of a path ("图像", "视频", ..., "其他").
    using FileTypeLookup = std::function<QString(const QString &path)>;

    static constexpr double kLocationCacheTolerance = 0.045;

    // `store` keeps the addresses already looked up; without one every lookup asks anew.
    ArrangeNaming(NamingChoices choices, LocationNaming &location, FileTypeLookup file_type,
        ConfigManager *store = nullptr);

    const NamingChoices &choices() const { return m_choices; }

    // Target folder of a file. `base_folder` is the root of the target tree (empty: the
    // destination, else the file's own folder). Throws NamingError and RegionDataError.
    QString build_target_path(const QString &file_path, const MediaMetadata &metadata,
        const std::optional<QDateTime> &time, const QString &base_folder = QString()) const;

    // Folder name of one level; nothing for Level::None. Throws RegionDataError.
    std::optional<QString> get_folder_name(Level level, const MediaMetadata &metadata,
        const std::optional<QDateTime> &time, const QString &file_path) const;

    // The new base name, without extension. Throws NamingError and RegionDataError.
    QString build_new_file_name(const QString &file_path, const std::optional<QDateTime> &time,
        const QString &current_base_name, const MediaMetadata &metadata);

    // The base name a run gives a file: the current one when it already has the form of
    // this run's name (the parts around "原名" present, in order, with this separator,
    // perhaps with a counter suffix "_N" that an earlier run added), else
    // build_new_file_name. So a rerun over an arranged tree renames nothing. Throws as
    // build_new_file_name.
    QString plan_file_name(const QString &file_path, const std::optional<QDateTime> &time,
        const QString &current_base_name, const MediaMetadata &metadata);

    // Text of one name part. Throws RegionDataError.
    QString get_file_name_part(const NamePart &part, const QString &file_path,
        const std::optional<QDateTime> &time, const QString &current_base_name,
        const MediaMetadata &metadata);

    // The location tag of a position: cached address, else the address service (cached on
    // success), else province and city. Throws RegionDataError.
    QString get_location_text(double latitude, double longitude);

    // Make and model as names use them: white space trimmed, then quote characters.
    static QString trim_camera_text(const QString &text);

    // Both coordinates present, finite and non-zero.
    static bool has_position(const MediaMetadata &metadata);

    // n when `name` is "{base}_{n}{ext}" for a whole number n of 1 or more: the counter a
    // taken name was given.
    static std::optional<int> counter_of(const QString &name, const QString &base, const QString &ext);

    // Throw NamingError unless the text can stand as one path component inside its folder.
    static void ensure_safe_folder_name(const QString &name);
    static void ensure_safe_file_name(const QString &base_name);

private:
    static QString _join(const QString &folder, const QString &name);

    NamingChoices m_choices;
    LocationNaming &m_location;
    FileTypeLookup m_file_type;
    ConfigManager *m_store;
};
