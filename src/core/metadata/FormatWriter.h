#pragma once

// The writer of one family of file formats (see MetadataWriterKind): writes the chosen
// fields into one file and tells what became of it, with the lines the log shows for it.
// Writers hold no state and send no signals: one object serves every thread of a run at
// once, and everything a call needs comes in its WriteRequest, so each can be called (and
// tested) without a run around it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <utility>

#include "core/fs/FileTransfer.h"
#include "core/media/ExifTool.h"
#include "core/media/ExifWriter.h"
#include "core/media/FileTypes.h"
#include "core/metadata/WriteExifFields.h"

// What a writer takes from outside besides the user's choices.
struct WriteOptions {
    QString exiftool_program; // the ExifTool to run; empty when none was found
    int raw_timeout_ms = ExifTool::default_timeout_ms; // the bound of a RAW write
    // Set when the run holds the locks of the files' folders: an ExifTool temporary file found
    // beside a file is then a killed run's, and is removed before ExifTool writes.
    bool remove_exiftool_leftovers = false;
};

// One file to write and what to write into it; fixed once made.
struct WriteRequest {
    WriteRequest(const QString &file, const WriteExifFields &choices, const WriteOptions &taken = {},
        const std::atomic_bool *stop_flag = nullptr);
    // The same choices for another file, without parsing them again.
    WriteRequest(const WriteRequest &other, const QString &file);

    bool stop_requested() const { return stop && stop->load(); }

    const QString path;
    const WriteExifFields fields;
    const QList<WriteField> asked; // requested_fields(fields)
    const std::optional<WritePosition> position; // parsed from fields.position
    const std::optional<QDateTime> fixed_time; // the fixed shooting time, when it is valid
    const WriteOptions options;
    // A run's stop flag: set, no write starts and a running ExifTool is killed.
    const std::atomic_bool *const stop;
};

// What became of a file. Partly written: written, but the request asked for fields the
// format cannot hold. Cancelled: a stop request left it as it was.
enum class WriteOutcome { Written, PartlyWritten, Unchanged, Failed, Cancelled };

struct WriteLine {
    QString level; // "ERROR", "WARNING", "INFO" or "DEBUG"
    QString message;
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Unchanged;
    QList<WriteLine> lines; // in the order they happened

    // A new version of the file, written and on its way to the disk but not yet in place:
    // the caller puts it in place, at once (FormatWriter::put_in_place) or through a
    // ReplaceQueue (then FormatWriter::replaced). `outcome` is what the file comes to once it
    // is in place, and `placed_line` the line told then.
    std::optional<FileTransfer::PendingReplace> replacement;
    QString placed_line;

    void log(const QString &level, const QString &message) { lines.append({ level, message }); }
    // Marks the write failed with its ERROR line and hands the result over, for `return`.
    WriteResult &&fail(const QString &message)
    {
        outcome = WriteOutcome::Failed;
        log(QStringLiteral("ERROR"), message);
        return std::move(*this);
    }
};

class FormatWriter {
public:
    virtual ~FormatWriter() = default;

    // The writer of a family; null for MetadataWriterKind::None.
    static const FormatWriter *of(MetadataWriterKind kind);

    // The fields a file of this family can hold; `path` tells the formats of a family apart.
    virtual QList<WriteField> held_fields(const QString &path) const = 0;
    // The fields the request asks for that `path` cannot hold, in the log's order.
    QList<WriteField> missing_fields(const WriteRequest &request) const;

    // Writes what the request asks into its file. A stop already requested leaves the file
    // alone (Cancelled); a file that can hold none of the fields asked is left alone without
    // a line (Unchanged). The file's own trouble comes back as Failed with its line.
    WriteResult write(const WriteRequest &request) const;

    // Puts the new version of a result in place now and tells what became of the file.
    static WriteResult put_in_place(const QString &path, WriteResult result,
        FileTransfer::FolderFlush flush = FileTransfer::FolderFlush::Now);
    // What a file comes to once its new version has been put in place, or has failed to be:
    // `promised` and `placed_line` as the writer's result held them.
    static WriteResult replaced(const QString &path, WriteOutcome promised, const QString &placed_line,
        const FileTransfer::Outcome &placed);
    // A file left alone because the run was stopped.
    static WriteResult cancelled(const QString &path);

    // The whole GPS IFD written for a position: the seven tags, stamped with the local clock.
    static ExifGps create_gps_data(double lat, double lon);
    // "{degrees} deg {minutes}' {seconds}\"" as ExifTool takes it.
    static QString decimal_to_dms(double value);

protected:
    virtual WriteResult _write(const WriteRequest &request) const = 0;

    // The shooting time for a file: from its name, or the fixed time when valid (an invalid
    // one logs `invalid_line` unless it is empty); `from_name` tells which.
    static std::optional<QDateTime> _shoot_time(
        const WriteRequest &request, const QString &invalid_line, bool *from_name, WriteResult &result);
    // "GPS坐标: {lat}°N, {lon}°E", absolute values with six decimals.
    static QString _gps_fragment(const WritePosition &position);
    // A double as ExifTool reads it back unchanged: the shortest text for the same value, a
    // whole number with ".0", an exponent for very small or large values.
    static QString _shortest_decimal(double value);

    // A failure told by the content check of the file: one ERROR line naming a damaged file,
    // a wrong extension, or else `error`.
    static void _fail_checked(const QString &path, const QString &error, WriteResult &result);
    // Reads a file that is to be rewritten, with the stamp of the version read: the whole
    // file, or only its first `limit` bytes (`bytes` then holds fewer than the stamp's size).
    static bool _read_original(const QString &path, QByteArray *bytes,
        std::optional<FileTransfer::FileStamp> *stamp, QString *error, qint64 limit = -1);
    // Writes the new version of `path` (`head`, then the old file's bytes from `keep_from`,
    // see FileTransfer::prepare_replace) beside it, to be put in place by the caller.
    static void _prepare_replacement(const QString &path, const QByteArray &head, qint64 keep_from,
        const std::optional<FileTransfer::FileStamp> &stamp, const QString &success_line,
        WriteResult &result);

    // An ExifTool for one write, stopped with the request.
    static ExifTool _exiftool(const WriteRequest &request, int timeout_ms);
    // Removes the temporary file a killed ExifTool left beside the request's file, when the
    // request allows it; told in a line.
    static void _remove_exiftool_leftover(const WriteRequest &request, WriteResult &result);
    // What a writer answers when the run's stop killed its ExifTool.
    static void _exiftool_stopped(const WriteRequest &request, WriteResult &result);

    // The file name of a path, as the lines name files.
    static QString _name(const QString &path);
};
