#pragma once

// Lists the entries of one folder in the order the file system gives them, without following
// links to folders (so a link loop cannot trap a walk). Every walk of the user's folders goes
// through here: the arrange worker and the folder page's media check. Safe on any thread.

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

// Whether a file name is one of our temporary files (".moxafen-….part").
bool is_our_temporary(const QString &name);

} // namespace FolderWalk
