#pragma once

// Sorting recognised images into folders named after the first line of their text: the name
// rule, and the copies. A copy never replaces a file, keeps the image's times and is written
// under a temporary name first (FileTransfer); the source is never changed. A name is made
// only of letters, numbers, spaces, "-" and "_", so no text can lead a copy out of the chosen
// folder. Used on the GUI thread by the component and on the command line's main thread.

#include <QString>

#include "core/base/LogSink.h"
#include "core/fs/FolderLock.h"

namespace TextSorting {

// The folder name for a recognised text: its first line cut to 20 characters, then only
// letters, numbers, " ", "-" and "_" kept, spaces trimmed from both ends; "未命名" when
// nothing remains.
QString folder_name_for(const QString &text);

// The rate "66.7" of `part` in `whole`; "0.0" when there is nothing to divide by.
QString rate_text(int part, int whole);

// One sort into a target folder: begin() logs where to, add() copies one image (an empty
// text is skipped and not counted), finish() logs the statistics.
//
// With a `lock_folder` (see FolderLock::folder_for), begin() holds the target against every
// other run of the program until the sorter is destroyed, and removes the temporary files a
// killed sort left in its folders; it refuses (ERROR line, false) while another run holds
// the target, and add() then copies nothing.
class Sorter {
public:
    Sorter(QString target, LogSink log, QString lock_folder = {});

    bool begin();
    // True when the image was copied; false when it failed or had no text.
    bool add(const QString &path, const QString &text);
    void finish();

    int succeeded() const { return m_succeeded; }
    int failed() const { return m_failed; }
    QString target() const { return m_target; }

private:
    QString m_target;
    LogSink m_log;
    QString m_lock_folder;
    FolderLock m_lock;
    bool m_refused = false;
    int m_succeeded = 0;
    int m_failed = 0;
};

} // namespace TextSorting
