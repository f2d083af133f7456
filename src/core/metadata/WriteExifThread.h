#pragma once

// One metadata-writing run on its own thread: collects the photos and videos of the
// registered folders and writes the chosen title, author, subject, rating, copyright, camera,
// lens, shooting time and position into each, on a small pool of threads, by the FormatWriter
// of the file's format. It talks to its page only through signals; every value is fixed when
// it is made, and one worker serves one run.

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"
#include "core/fs/ReplaceQueue.h"
#include "core/metadata/FormatWriter.h"
#include "core/metadata/WriteExifFields.h"

// What the run takes from outside besides the user's choices: the ExifTool program (empty:
// the one ExifTool::locate() finds when the worker is made) and the time bound of a RAW
// write.
struct WriteExifEnvironment {
    QString exiftool_program;
    int raw_timeout_ms = 30000;
    // Where the program keeps the locks that keep two runs off the same folders (see
    // FolderLock::folder_for). With a lock held, temporary files of ours found in the folders
    // are leftovers of a killed run and are removed. Empty: the run takes no lock.
    QString lock_folder;
};

class WriteExifThread : public WorkerThread {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("写入照片属性"); }
    // Files above this size are skipped without being opened.
    static constexpr qint64 max_file_size = 524288000;

    WriteExifThread(const QList<FolderEntry> &folders_dict, const WriteExifFields &fields,
        const WriteExifEnvironment &environment = {}, QObject *parent = nullptr);
    ~WriteExifThread() override;

    // What the run writes, as it was handed over.
    const WriteExifFields &fields() const { return _fields; }

    // The position worked out at construction, if any.
    std::optional<double> latitude() const;
    std::optional<double> longitude() const;

    // The run's counts, read once it has ended; summary() holds them (done: written, skipped:
    // not written). A stop leaves files in neither count. Written counts every file that took
    // something, partly written those of them whose format could not hold every field asked
    // for; not written, the files left as they were.
    int total_count() const { return _total; }
    int written_count() const { return _summary.done; }
    int partly_written_count() const { return _partly_written; }
    int not_written_count() const { return _summary.skipped; }
    int failed_count() const { return _summary.failed; }
    bool was_stopped() const { return _summary.stopped; }
    // Why the run could not start (another run holds one of its folders); empty when it ran.
    QString refusal() const { return _summary.refusal; }

    // Whether the fields hold anything to write; a run without is refused with
    // nothing_to_write_message before it starts.
    static bool has_fields(const WriteExifFields &fields);
    static QString nothing_to_write_message() { return QStringLiteral("没有要写入的属性"); }

    // The files a run would take, in walking order.
    QStringList _collect_image_paths() const;

    // Processes one file (a pool thread): the writer of its format, the fields it cannot hold
    // named once per format, its lines logged. Inside a run, a new version handed to the run's
    // ReplaceQueue gives no outcome here (absent): it reaches the run once it is in place;
    // elsewhere it is put in place at once.
    std::optional<WriteOutcome> process_image(const QString &path);

Q_SIGNALS:
    void progress_updated(int percentage);
    void log(const QString &level, const QString &message);
    void finished_conversion();

protected:
    void execute() override;
    void finish() override;
    void deliver_line(const QString &level, const QString &message) override;
    void deliver_progress(int percent) override;

private:
    std::optional<WriteOutcome> _process(const QString &path);
    // Puts the new version of a written file in place, or hands it to the run's ReplaceQueue.
    std::optional<WriteOutcome> _put_in_place(const QString &path, WriteResult result);
    // A failure that escaped the writing of a file: one ERROR line.
    WriteOutcome _crashed(const QString &path, const QString &what);
    void _report_lines(const QList<WriteLine> &lines);

    QList<FolderEntry> _folders;
    WriteExifFields _fields;
    WriteExifEnvironment _environment;
    // What every file of the run is written with; each file's request is a copy for its path.
    const WriteRequest _request;

    // Held from the start of the run to its end, when _environment names a lock folder.
    FolderLock _folder_lock;
    // The folders of the files rewritten, flushed to disk together at the end of the run.
    QMutex _sync_mutex;
    FileTransfer::FolderSync _renamed_folders;
    // Set for the length of the run's writing: where rewritten files go to be put in place,
    // and where the outcome of a file put in place by it is told.
    ReplaceQueue *_replacing = nullptr;
    std::function<void(const QString &path, WriteOutcome outcome)> _report_result;

    // Subfolders the collection could not list, told once the run starts.
    mutable QStringList _listing_problems;

    // The formats whose missing fields the log has named, once each.
    QMutex _named_mutex;
    QSet<QString> _named_formats;
    // Temporary files of ours the collection met, removed once the folders are locked.
    mutable QStringList _temporaries;
    int _total = 0;
    int _partly_written = 0;
};
