#pragma once

// Lists the entries of one folder in the order the file system gives them, without following
// links to folders (so a link loop cannot trap a walk), and walks the user's folders in one
// order. Every walk of the user's folders goes through here. Safe on any thread.

#include "core/base/FolderEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace FolderWalk {

struct Entry {
    enum class Kind {
        File, // anything that is neither a folder nor a link: regular files, FIFOs, devices
        Temporary, // one of our own temporary files, left by a run that was killed
        Folder, // a real folder
        FolderLink, // a link to a folder: never followed
        Link, // a link to anything but a folder (or a broken one)
    };
    QString path; // the folder's path joined with the entry's name
    Kind kind = Kind::File;
    bool regular = false; // a regular file, or a link to one
};

// Calls `visit` for each entry until it returns false. Answers 0, or the errno that kept the
// folder from being listed (then `visit` was never called).
int for_each_entry(const QString &folder, const std::function<bool(const Entry &)> &visit);

struct Listing {
    QStringList files; // regular files and anything else that is neither folder nor link
    QStringList folders; // real folders only: links to folders are left out
    QStringList links; // links to anything but a folder: left where they are
    QStringList temporaries; // our own temporary files
    bool ok = true;
    int error = 0; // why the folder could not be listed
};

// The whole folder at once, sorted into the lists above.
Listing list_folder(const QString &folder);

// A folder that could not be listed during a walk, and why (an errno).
struct ListingProblem {
    QString folder;
    int error = 0;
    bool root = false; // one of the folders the walk was given
};

struct Collection {
    QStringList files; // each file once, in walk order
    QStringList temporaries; // our own temporary files met on the way
    QStringList links; // links to anything but a folder: never followed
    QList<ListingProblem> problems;
    bool stopped = false; // the stop test cut the walk short
};

struct CollectOptions {
    // Which files to keep (by path); every file when empty. Called once per distinct file.
    std::function<bool(const QString &path)> keep;
    // Tested before each folder; true ends the walk with what it has.
    std::function<bool()> stop;
    // Told before each of the given folders is walked.
    std::function<void(const FolderEntry &root)> entering;
};

// Walks each given folder top-down: a folder's files in listing order, then each subfolder
// the same way, in listing order; subfolders only where the entry includes them. A given
// regular file is taken as it is; a given link to a file is listed with the links; any other
// given path that is not a folder is passed over. A file reached twice (a folder registered
// inside another, or a file given beside its folder) is kept once.
Collection collect(const QList<FolderEntry> &roots, const CollectOptions &options = {});

// Whether a file name is one of our temporary files (".moxafen-….part").
bool is_our_temporary(const QString &name);

} // namespace FolderWalk
