#pragma once

// The planning half of an arrange run: one walk over the registered folders, then each file's
// target folder and new name by the naming rules, without touching a file. The result is a
// plan: one entry per file to transfer, in the order the files were visited. Flatten mode
// plans too (every file to the top of its registered folder). Owned and used by the arrange
// worker on its thread.

#include "core/arrange/ArrangeJournal.h"
#include "core/base/FolderEntry.h"
#include "core/base/LogSink.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ArrangeNaming;
class MediaMetadataReader;

// One planned transfer. Paths are kept as a folder (an index into the plan's table, shared by
// every file of that folder) and a name, so a plan of a million files stays small.
struct PlanEntry {
    int from_folder = 0;
    int to_folder = 0;
    int root = 0; // the root of the target tree the new path lies in (ArrangePlan::root)
    // The new name is a bare counter ("_1", "_2", ... plus the extension): the naming gave an
    // empty base name.
    bool numbered = false;
    // A member of a group (a Live Photo's video, a RAW's JPEG, a sidecar) that follows its
    // leader, the nearest entry before it that follows none: it takes the leader's counter.
    bool follows = false;
    QString from_name;
    QString to_name;
};

class ArrangePlan {
public:
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const PlanEntry &at(qsizetype index) const { return m_entries.at(index); }
    QList<PlanEntry>::const_iterator begin() const { return m_entries.cbegin(); }
    QList<PlanEntry>::const_iterator end() const { return m_entries.cend(); }

    QString old_path(const PlanEntry &entry) const;
    QString new_path(const PlanEntry &entry) const;
    const QString &root(const PlanEntry &entry) const { return m_roots.at(entry.root); }

    // Adds a transfer from `old_path` to `new_path` inside the tree rooted at `root`.
    void add(const QString &old_path, const QString &new_path, const QString &root, bool numbered,
        bool follows = false);
    // The same with the old path as its folder (with its trailing "/") and name.
    void add(const QString &old_folder, const QString &old_name, const QString &new_path, const QString &root,
        bool numbered, bool follows = false);
    void reserve(qsizetype size) { m_entries.reserve(size); }
    // Drops the entries from `size` on (a flatten folder carried out, a stop).
    void truncate(qsizetype size) { m_entries.resize(qMin(size, m_entries.size())); }
    // Forgets the new names of the entries from `first` to `end`, carried out already: a run
    // of a million files need not hold them all at once. Their old paths stay.
    void forget_new_names(qsizetype first, qsizetype end)
    {
        for (qsizetype k = first; k < end; ++k)
            m_entries[k].to_name = QString();
    }

    // The sources as a preview of the plan saw them, one per entry (nothing where a source was
    // no regular file): a run of the previewed plan transfers only the files still the same.
    using Stamp = std::optional<ArrangeJournal::SourceStamp>;
    void expect(std::vector<Stamp> stamps) { m_expected = std::move(stamps); }
    // What the preview saw of `entry`'s source; null when the plan was not previewed.
    const Stamp *expected(const PlanEntry &entry) const
    {
        const qsizetype index = &entry - m_entries.constData();
        return index >= 0 && size_t(index) < m_expected.size() ? &m_expected[size_t(index)] : nullptr;
    }

private:
    int _folder(const QString &path, QString *name);

    QList<PlanEntry> m_entries;
    QStringList m_folders; // each with its trailing "/"
    QHash<QString, int> m_folder_index;
    QStringList m_roots;
    std::vector<Stamp> m_expected;
};

// What the walk found in one folder of a registered folder.
struct WalkedFolder {
    QString path; // as the walk reached it
    QString prefix; // the folder's path with a trailing "/", as its files' paths begin
    QStringList files; // names: regular files and anything else neither folder nor link
    std::vector<bool> regular; // per file
    QStringList links; // full paths: links to anything but a folder
    QStringList temporaries; // full paths: our own temporary files
    int error = 0; // why the folder could not be listed (errno)
};

class ArrangePlanner {
public:
    struct Hooks {
        LogSink log;
        std::function<bool()> stopping;
        std::function<void(int percent)> progress;
        std::function<void()> failed; // a file or folder failed with an ERROR line
    };

    // With `remove_temporaries`, the temporary files a killed run left are removed as their
    // folders come up (a dry run removes nothing).
    ArrangePlanner(QList<FolderEntry> folders, bool flatten, bool remove_temporaries, Hooks hooks);

    // Reads the files' metadata ahead of the planning on threads of their own, each with a
    // reader `make_reader` makes like the run's own (its lines go to the sink given); without
    // it, each file is read when it is planned.
    using MakeReader = std::function<std::unique_ptr<MediaMetadataReader>(LogSink)>;
    void read_ahead_with(MakeReader make_reader) { m_make_reader = std::move(make_reader); }
    // Called after each file plan_folder() has planned (or failed to), while the files after
    // it are still read ahead.
    void on_planned(std::function<void()> planned) { m_planned = std::move(planned); }
    // Keeps the files that belong together (FileGroups) together: each member goes where its
    // leader goes, under the leader's new name. On unless switched off.
    void set_keep_groups(bool keep) { m_keep_groups = keep; }

    // What a file's metadata read came to, read on this thread or ahead on another.
    struct Read;

    // The one walk, top-down: each folder's own files in listing order, then each subfolder
    // the same way; subfolders where the entry includes them, and always in flatten mode.
    // Returns the number of files the progress counts: every file of an entry with subfolders
    // (and of any entry in flatten mode), the regular files directly in one without. A folder
    // without subfolders that cannot be listed throws.
    int walk();

    // The folders the walk found for registered folder `index`, in walk order.
    const QList<WalkedFolder> &walked(int index) const { return m_walked.at(index); }
    // Forgets the walk of registered folder `index` once it is planned.
    void release(int index) { m_walked[index].clear(); }

    // Plans each file of registered folder `index` into the tree rooted at `root` (levels and
    // names), with the progress of each visited file.
    void plan_folder(int index, const QString &root, ArrangeNaming &naming, MediaMetadataReader &reader,
        ArrangePlan &plan);

    // Flatten mode: plans each file of registered folder `index` below its top to `top`.
    // Returns, per walked folder, where its entries begin in `plan`, and then the end.
    QList<qsizetype> plan_flatten(int index, const QString &top, ArrangePlan &plan);

    // What a walked folder tells as the run reaches it: a folder beyond the path limit,
    // temporary files a killed run left, links that stay where they are.
    void note_folder(const WalkedFolder &folder);

    // One more file counted by the progress (processed ÷ total × 80).
    void advance();
    // A file the run has taken (planned, or transferred to this path): a folder registered
    // inside another one reaches it a second time.
    void mark_visited(const QString &path);
    bool visited(const QString &path) const;

private:
    // Where a planned file goes: what its group's members follow.
    struct Planned {
        QString target_folder;
        QString base; // the new base name
        bool numbered = false;
        bool added = false; // in the plan (it does not stay where it is)
    };

    QList<WalkedFolder> _walk(const QString &root, bool recursive) const;
    std::optional<Planned> _plan_file(const WalkedFolder &folder, qsizetype file, const QString &root,
        ArrangeNaming &naming, const std::function<Read(bool wanted)> &read_next, ArrangePlan &plan);
    void _plan_member(const WalkedFolder &folder, qsizetype file, qsizetype leader,
        const std::optional<Planned> &planned, const QString &root, ArrangeNaming &naming,
        MediaMetadataReader &reader, ArrangePlan &plan);

    QList<FolderEntry> m_folders;
    std::function<void()> m_planned;
    bool m_flatten;
    bool m_remove_temporaries;
    bool m_keep_groups = true;
    Hooks m_hooks;
    MakeReader m_make_reader;
    QList<QList<WalkedFolder>> m_walked;
    int m_total = 0;
    int m_processed = 0;
    bool m_overlapping = false; // a registered folder lies at or below another
    QSet<QString> m_visited; // kept only then
};
