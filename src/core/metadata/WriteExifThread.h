#pragma once

// One metadata-writing run on its own thread: collects the photos and videos of the
// registered folders and writes the chosen title, author, subject, rating, copyright, camera,
// lens, shooting time and position into each, on a small pool of threads, by a writer chosen
// by the file's extension. It talks to its page only through signals; every value is fixed
// when it is made, and one worker serves one run.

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
#include "core/fs/ReplaceQueue.h"
#include "core/media/ExifWriter.h"

// The shooting time to write: none, the one in each file's name, or a fixed text
// ("yyyy:MM:dd HH:mm:ss", checked by the writers that ask for a valid one).
struct ShootTime {
    enum class Choice { None, FromName, Fixed };
    Choice choice = Choice::None;
    QString fixed;

    static ShootTime none() { return {}; }
    static ShootTime from_name() { return { Choice::FromName, {} }; }
    static ShootTime at(const QString &text) { return { Choice::Fixed, text }; }
};

// What the form chose. A text field is written when it is not empty; a rating when it is
// "1" to "5"; a position "{latitude},{longitude}" in decimal degrees when it parses.
struct WriteExifFields {
    QString title;
    QString author;
    QString subject;
    QString rating;
    QString copyright;
    QString position;
    ShootTime shootTime;
    QString cameraBrand;
    QString cameraModel;
    QString lensBrand;
    QString lensModel;
};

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
    std::optional<double> latitude() const { return _lat; }
    std::optional<double> longitude() const { return _lon; }

    // The run's counts, read once it has ended. A stop leaves files in neither count. Written
    // counts every file that took something, partly written those of them whose format could
    // not hold every field asked for; not written, the files left as they were.
    int total_count() const { return _total; }
    int written_count() const { return _written; }
    int partly_written_count() const { return _partly_written; }
    int not_written_count() const { return _not_written; }
    int failed_count() const { return _failed; }
    bool was_stopped() const { return _stopped; }
    // Why the run could not start (another run holds one of its folders); empty when it ran.
    QString refusal() const { return _refusal; }

    // Whether the fields hold anything to write; a run without is refused with
    // nothing_to_write_message before it starts.
    static bool has_fields(const WriteExifFields &fields);
    static QString nothing_to_write_message() { return QStringLiteral("没有要写入的属性"); }

    // The fields asked for that a file of this extension (lower case, with its dot) cannot
    // hold, named as the log names them.
    QStringList unsupported_fields(const QString &extension) const;

    // The files a run would take, in walking order.
    QStringList _collect_image_paths() const;

    // The whole GPS IFD written for a position: the seven tags, stamped with the local clock.
    static ExifGps _create_gps_data(double lat, double lon);

    // "{degrees} deg {minutes}' {seconds}\"" as ExifTool takes it.
    static QString decimal_to_dms(double value);

Q_SIGNALS:
    void progress_updated(int percentage);
    void log(const QString &level, const QString &message);
    void finished_conversion();

protected:
    void execute() override;
    void deliver_line(const QString &level, const QString &message) override;

public:
    // What became of one file. Pending (inside a run only): the new version is written and
    // waits to be put in place; its outcome reaches the run once it is.
    enum class Outcome { Written, Unchanged, Failed, Cancelled, Pending };

    // Processes one file (a pool thread): dispatch by extension and failure mapping. A
    // failure of the content check itself comes back in `run_error`.
    Outcome process_image(const QString &path, QString *run_error);

private:
    // A writer's failure that is told by the content check of the file (mapped in
    // process_image) rather than by a line of the writer's own.
    struct Escaped {
        QString error;
    };

    Outcome _process_exif_format(const QString &path, std::optional<Escaped> *escaped);
    Outcome _process_png_format(const QString &path, std::optional<Escaped> *escaped);
    Outcome _process_heic_format(const QString &path);
    Outcome _process_video_format(const QString &path);
    Outcome _process_video_with_exiftool(const QString &path);
    Outcome _process_raw_format(const QString &path);
    // Removes the temporary file ExifTool left beside `path` (a killed one's) when the run
    // holds its folders' locks; told in a line.
    void _remove_exiftool_leftover(const QString &path);
    // What a writer answers when the run's stop killed its ExifTool.
    Outcome _exiftool_stopped(const QString &path);

    // The tags of the JPEG, WebP and HEIC writers and their fragments, in the table's order.
    // `check_fixed_time`: a fixed time must be valid, else an ERROR line and no time.
    ExifChanges _exif_changes(const QString &path, bool check_fixed_time, QStringList *fragments);
    // The shooting time of a file: from its name, or the fixed text when valid (an invalid
    // one logs `invalid_line`); `from_name` tells which.
    std::optional<QDateTime> _shoot_time(const QString &path, const QString &invalid_line, bool *from_name);
    QString _gps_fragment() const;
    void _emit_log(const QString &level, const QString &message);
    // Maps a writer's failure through the content check of the file: one ERROR line.
    Outcome _report_escaped(const QString &path, const QString &error, QString *run_error);
    // Puts the new version of `path` (`head`, then the old file's bytes from `keep_from`, see
    // FileTransfer::prepare_replace) in place and logs `success_line`. Inside a run the
    // version is handed to the run's ReplaceQueue (Pending); elsewhere it is put in place
    // at once. The file's folder reaches the disk at the end of the run.
    Outcome _put_in_place(const QString &path, const QByteArray &head, qint64 keep_from,
        const std::optional<FileTransfer::FileStamp> &stamp, const QString &success_line,
        std::optional<Escaped> *escaped);

    QList<FolderEntry> _folders;
    WriteExifFields _fields;
    WriteExifEnvironment _environment;
    std::optional<double> _lat;
    std::optional<double> _lon;

    // The folders of the files rewritten, flushed to disk together at the end of the run.
    QMutex _sync_mutex;
    FileTransfer::FolderSync _renamed_folders;
    // Set for the length of run(): where rewritten files go to be put in place, and where the
    // outcome of a file whose writer answered Pending is told.
    ReplaceQueue *_replacing = nullptr;
    std::function<void(const QString &path, Outcome outcome, const QString &run_error)> _report_result;

    // Subfolders the collection could not list, told once the run starts.
    mutable QStringList _listing_problems;

    QString _refusal;
    // The formats whose missing fields the log has named, once each.
    QMutex _named_mutex;
    QSet<QString> _named_formats;
    // Temporary files of ours the collection met, removed once the folders are locked.
    mutable QStringList _temporaries;
    int _total = 0;
    int _written = 0;
    int _partly_written = 0;
    int _not_written = 0;
    int _failed = 0;
    bool _stopped = false;
};
