#pragma once

// Removes the folders a move run left empty, bottom-up, below the registered folders. Never
// the registered folders themselves, nor anything at or below the system's folders, the
// user's home or drive C:. Runs on the arrange worker's thread, after the transfers.

#include "core/arrange/TransferExecutor.h"
#include "core/base/FolderEntry.h"
#include "core/base/LogSink.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace ArrangeJournal {
class Writer;
}

class EmptyFolderSweeper {
public:
    // `journal` (may be null) records each removed folder, for undo; `stopping` is tested
    // before each candidate.
    EmptyFolderSweeper(QList<FolderEntry> folders, ArrangeJournal::Writer *journal, LogSink log,
        std::function<bool()> stopping);

    // The folders the run made, from its executor: one that holds a file the run put there, or
    // a folder the run made, is not listed again; its own made folders stand for its
    // subfolders. Any other folder is listed. Before sweep().
    void know_made_folders(const QHash<QString, TransferExecutor::MadeFolder> &made);

    // Walks the registered folders afresh (the run has just changed them), removes every
    // empty folder that is not protected and logs the total. Returns the number removed.
    int sweep();

    // Whether `folder` must stay: a registered folder, or at or below a system folder, the
    // home folder or drive C:.
    bool is_protected_folder(const QString &folder) const;

    // The folders nothing is ever removed at or below, from the environment.
    static QStringList protected_roots();

private:
    int _remove_empty_folders_below(const QString &folder, bool *gone);
    bool _is_protected_canonical(const QString &path) const;

    QList<FolderEntry> m_folders;
    ArrangeJournal::Writer *m_journal;
    LogSink m_log;
    std::function<bool()> m_stopping;
    QStringList m_source_folders; // canonical registered folders
    QStringList m_protected_roots; // taken once per sweep
    // The folders whose visit left them standing without a log line, and the count of such
    // lines: a folder that answered once answers the same again.
    QSet<QString> m_settled_folders;
    int m_folder_problems = 0;
    int m_emptied = 0; // removed folders that were there before the run
    QSet<QString> m_made_by_run; // every folder the run made
    // The folders the walk for candidates listed: their subfolders, and whether files were
    // among the entries (kept rather than the files, which may be hundreds of thousands).
    struct WalkedFolder {
        QStringList folders;
        bool has_files = false;
    };
    QHash<QString, WalkedFolder> m_walked_folders;
    QHash<QString, WalkedFolder> m_made_folders;
};
