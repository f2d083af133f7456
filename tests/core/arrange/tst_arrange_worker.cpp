// The arrange worker run for real on folders built here: real camera files and files made in
// the test (EXIF written with Exiv2), hostile names and special files. Every run is checked
// against the trees before and after, byte for byte: moves keep each file's content exactly
// once, copies leave the sources untouched, nothing outside the registered folders and the
// destination changes, no temporary file is left and no taken name is ever replaced.
// Runs with TZ=Asia/Shanghai (UTC+8).

#include "ArrangeTestSupport.h"
#include "FixedTimeZone.h"
#include "MovieBoxes.h"
#include "TreeSnapshot.h"

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/NamePart.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/arrange/UndoArrangeThread.h"
#include "core/base/Settings.h"
#include "core/base/StateFolder.h"
#include "core/fs/FileTransferSystemCalls.h"
#include "core/fs/FolderLock.h"

#include <QtTest>

#include <exiv2/exiv2.hpp>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <functional>

namespace {

// Folder of the sample media, fixed at build time. make_jpeg, copy_media, bad_input and lay copy
// their sources from here, so a sample that cannot be copied fails the QVERIFY at the call site
// rather than a later check.
const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);
// Time-source name each RunChoices starts with. run() hands it to Vocabulary::parse_time_source
// and falls back to TimeSource::Earliest only when that parse returns nothing.
const QString shot = QStringLiteral("拍摄日期");

// nftw callback for cleanup(). It removes each entry it is handed and always returns 0, so an
// entry that cannot be removed does not end the walk over the rest of the tree.
int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

// Byte-wise prefix test on paths relative to the root. Appending '/' keeps siblings apart:
// "photos2/x.jpg" is not below "photos", while "photos" itself and "photos/x.jpg" both are.
bool at_or_below(const QByteArray &path, const QByteArray &folder)
{
    return path == folder || path.startsWith(folder + '/');
}

// True when the path is at or below at least one of the folders. With an empty list nothing is, so
// every entry then counts as outside.
bool under_any(const QByteArray &path, const QList<QByteArray> &folders)
{
    for (const QByteArray &folder : folders) {
        if (at_or_below(path, folder))
            return true;
    }
    return false;
}

// What a move must keep: each file's content (and each link) as many times as before, and
// FIFOs and sockets at their own place.
QMap<QByteArray, int> contents(const Tree &tree, const QList<QByteArray> &folders)
{
    // Counts per key make a multiset: two identical files give one key with the count 2, so
    // check_invariants compares how often each content exists, not where it is.
    QMap<QByteArray, int> counts;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        // Entries outside the folders are left to the other checks. Folders are skipped because a
        // move may remove emptied folders and make new ones; only what they hold has to survive.
        if (!under_any(it.key(), folders) || it->kind == 'd')
            continue;
        // Files and links are keyed by kind plus data, so a file found at a new path still
        // matches: an 'f' whose data is H, moved from photos/a.jpg to photos/2024/图像/a.jpg, keeps
        // the key 'f'+H. Any other kind is keyed by kind plus path, so a FIFO or socket counts
        // only where it was.
        const QByteArray key
            = (it->kind == 'f' || it->kind == 'l') ? it->kind + it->data : it->kind + it.key();
        ++counts[key];
    }
    return counts;
}

// Percent-encodes every byte but '/', so a name holding a newline or bytes that are not UTF-8
// prints as one readable line in a failure message.
QString shown(const QByteArray &path)
{
    return QString::fromUtf8(path.toPercentEncoding("/"));
}

// The safety rules of every run. `registered` and `destination` are relative to the root.
void check_invariants(const Tree &before, const Tree &after, const QStringList &registered,
    const QString &destination = QString())
{
    // Registered folders as bytes, the form the Tree keys take.
    QList<QByteArray> sources;
    for (const QString &folder : registered)
        sources << folder.toUtf8();
    const QByteArray dest = destination.toUtf8();

    // Runs for both kinds of run and over every entry, inside or outside the registered folders
    // and the destination alike: any name beginning ".moxafen-" that is still there after the run
    // fails the test.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const QByteArray name = it.key().mid(it.key().lastIndexOf('/') + 1);
        QVERIFY2(!name.startsWith(".moxafen-"),
            qPrintable(QStringLiteral("temporary file left: ") + shown(it.key())));
    }

    // A move run: no destination was given.
    if (destination.isEmpty()) {
        // Outside the registered folders each entry must equal its old Tree entry as a whole, so a
        // link such as photos/outlink must not lead the worker into changing outside/.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!under_any(it.key(), sources))
                QVERIFY2(after.value(it.key()) == *it,
                    qPrintable(QStringLiteral("changed outside: ") + shown(it.key())));
        }
        // No entry may appear outside the registered folders.
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (!under_any(it.key(), sources))
                QVERIFY2(before.contains(it.key()),
                    qPrintable(QStringLiteral("appeared outside: ") + shown(it.key())));
        }
        // The content multisets below the registered folders before and after the run.
        const QMap<QByteArray, int> was = contents(before, sources);
        const QMap<QByteArray, int> is = contents(after, sources);
        // Each content present before must be present as many times after: a count of 0 means a
        // file was lost, a count of 2 that a move left a copy behind.
        for (auto it = was.cbegin(); it != was.cend(); ++it)
            QVERIFY2(is.value(it.key()) == it.value(),
                qPrintable(QStringLiteral("content %1 present %2 times, was %3")
                               .arg(QString::fromLatin1(it.key()))
                               .arg(is.value(it.key()))
                               .arg(it.value())));
        // The loop above sees only keys from before; equal sizes also rule out a content that
        // exists only after the run, such as a file the worker made.
        QCOMPARE(is.size(), was.size());
        return;
    }

    // A copy run changes nothing that existed and adds only copies of the sources' files,
    // below the destination.
    QSet<QByteArray> source_digests;
    // In a copy run nothing that existed may change at all, the sources included.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QVERIFY2(after.value(it.key()) == *it,
            qPrintable(QStringLiteral("changed by a copy run: ") + shown(it.key())));
        // Only regular files of the sources give contents a new file may have, so a new link, FIFO
        // or socket is rejected below.
        if (it->kind == 'f' && under_any(it.key(), sources))
            source_digests.insert(it->data);
    }
    // Entries present before were checked above; only new ones are left.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.contains(it.key()))
            continue;
        // Allows the folders made on the way to a destination that did not exist: for the
        // destination "out/new" the new folder "out" passes, since "out/new" starts with "out/".
        const bool made_for_destination = it->kind == 'd' && dest.startsWith(it.key() + '/');
        QVERIFY2(at_or_below(it.key(), dest) || made_for_destination,
            qPrintable(QStringLiteral("appeared outside the destination: ") + shown(it.key())));
        // Every new entry is a folder or a regular file whose content equals some source file's
        // content.
        QVERIFY2(it->kind == 'd' || (it->kind == 'f' && source_digests.contains(it->data)),
            qPrintable(QStringLiteral("not a copy of a source: ") + shown(it.key())));
    }
}

// --- Files made here ------------------------------------------------------------------------

using Tags = QList<QPair<QString, QString>>;

// Makes the parent folders first, then truncates. The result is true only when every byte was
// written; an empty QByteArray gives an empty file and true.
bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// A small real JPEG with exactly these EXIF tags; the description keeps every file distinct.
bool make_jpeg(const QString &path, const Tags &tags)
{
    // Every made JPEG starts as a copy of one sample, then gets its metadata replaced below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFile::copy(media_dir + QStringLiteral("/Canon_40D.jpg"), path))
        return false;
    // Owner read and write, so Exiv2 can write into the copy whatever permissions the sample has.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        // Drops all metadata the sample carried, so the worker sees only the description and the
        // tags passed in.
        image->clearMetadata();
        Exiv2::ExifData data;
        data["Exif.Image.ImageDescription"] = QFileInfo(path).fileName().toStdString();
        // Keys are Exiv2 tag names and each value is parsed from text by that tag's type:
        // "2024:05:01 10:30:00" for DateTimeOriginal, "54/1 59/1 228/10" for a GPS rational
        // triple.
        for (const auto &tag : tags)
            data[tag.first.toStdString()] = tag.second.toStdString();
        image->setExifData(data);
        image->writeMetadata();
    } catch (const std::exception &e) {
        qWarning("Exiv2: %s", e.what());
        return false;
    }
    return true;
}

bool copy_media(const QString &name, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!QFile::copy(media_dir + QLatin1Char('/') + name, path))
        return false;
    // Returns the outcome of the permission change, so a copy that cannot be made writable fails
    // the caller's QVERIFY as well.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

bool set_mtime(const QString &path, const QDateTime &time)
{
    // Access and modification time are both set to the same whole second, nanoseconds zero; the
    // tests compare modification times in seconds.
    const timespec times[2] = { { time.toSecsSinceEpoch(), 0 }, { time.toSecsSinceEpoch(), 0 } };
    // Flags 0: a link at the path is followed, not changed itself.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool make_socket(const QByteArray &path)
{
    // Binding an AF_UNIX stream socket to a path makes a socket entry in the file system; the
    // entry stays after close(), which is all the tests need from it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for the terminating zero byte that the zero-initialised address
    // supplies, so a path as long as sun_path is refused.
    if (size_t(path.size()) >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Tag list for make_jpeg. An empty original leaves out DateTimeOriginal, giving a photo with no
// capture time. Make and model are left out only when null: QString() omits the tag, while an
// empty but non-null string still writes it.
Tags camera(const QString &original, const QString &make = QString(), const QString &model = QString())
{
    Tags tags;
    if (!original.isEmpty())
        tags << qMakePair(QStringLiteral("Exif.Photo.DateTimeOriginal"), original);
    if (!make.isNull())
        tags << qMakePair(QStringLiteral("Exif.Image.Make"), make);
    if (!model.isNull())
        tags << qMakePair(QStringLiteral("Exif.Image.Model"), model);
    return tags;
}

Tags with_gps(
    Tags tags, const QString &lat_ref, const QString &lat, const QString &lon_ref, const QString &lon)
{
    // GPS values are EXIF rationals for degrees, minutes and seconds: "43/1 28/1 0/1" is 43°28'0".
    // The refs "N"/"S" and "E"/"W" give the hemisphere.
    tags << qMakePair(QStringLiteral("Exif.GPSInfo.GPSLatitudeRef"), lat_ref)
         << qMakePair(QStringLiteral("Exif.GPSInfo.GPSLatitude"), lat)
         << qMakePair(QStringLiteral("Exif.GPSInfo.GPSLongitudeRef"), lon_ref)
         << qMakePair(QStringLiteral("Exif.GPSInfo.GPSLongitude"), lon);
    return tags;
}

// Name parts as the page builds them; "=text" is a custom part.
QList<NamePart> parts_of(const QStringList &tags)
{
    QList<NamePart> parts;
    for (const QString &tag : tags) {
        // A leading '=' makes a custom part whose text is the rest: "=same" gives the custom text
        // "same". Any other string must be a tag name Vocabulary::parse_tag knows, and an unknown
        // one ends the whole test binary with qFatal, so a mistyped data row cannot pass quietly.
        if (tag.startsWith(QLatin1Char('='))) {
            parts << NamePart { Tag::Custom, tag.mid(1) };
        } else {
            const std::optional<Tag> fixed = Vocabulary::parse_tag(tag);
            if (!fixed)
                qFatal("not a tag: %s", qPrintable(tag));
            parts << NamePart { *fixed, std::nullopt };
        }
    }
    return parts;
}

// Same rule for folder levels: each name goes through Vocabulary::parse_level, and an unknown one
// ends the binary with qFatal.
QList<Level> levels_of(const QStringList &names)
{
    QList<Level> levels;
    for (const QString &name : names) {
        const std::optional<Level> level = Vocabulary::parse_level(name);
        if (!level)
            qFatal("not a level: %s", qPrintable(name));
        levels << *level;
    }
    return levels;
}

// --- Running the worker ---------------------------------------------------------------------

// Holds the worker at the first progress value `wanted` takes, on the worker's thread, until
// the test's thread has asked it to stop there.
struct StopWhen {
    explicit StopWhen(std::function<bool(int)> wanted)
        : wanted(std::move(wanted))
    {
    }
    // From the run's on_progress.
    void progress(int value)
    {
        // After the first hold, later values pass straight through, so a run is held at most once.
        if (held || !wanted(value))
            return;
        // Order matters: held is set before reached is released, and the worker then blocks on
        // stopped until drive() has called stop(), so the stop request is already in place when
        // the worker goes on from this exact progress value.
        held = true;
        reached.release();
        stopped.acquire();
    }
    // The run's drive: starts the worker and stops it once it is held.
    void drive(SmartArrangeThread &worker)
    {
        // start() returns at once; the progress signals then come on the worker's own thread.
        worker.start();
        // Waits up to 60 s for the hold. If the wanted value never comes, drive returns without
        // stopping and the worker runs to its end; the caller's QVERIFY on held then fails.
        if (!reached.tryAcquire(1, 60000))
            return;
        // stop() first and release second: the worker resumes only once the request is set.
        worker.stop();
        stopped.release();
    }

    // Predicate over progress values; the first value it accepts is where the worker is held.
    std::function<bool(int)> wanted;
    // reached is released by the worker's thread on the hold, stopped by the test's thread after
    // stop().
    QSemaphore reached, stopped;
    // Set on the worker's thread; the tests read it only after run() has waited for the worker.
    bool held = false;
};

struct RunChoices {
    // Registered folders in the order the worker takes them; each entry's flag is whether its
    // subfolders are included.
    QList<FolderEntry> folders;
    QStringList levels; // empty: none
    QStringList parts; // empty: none
    QString destination; // empty: move run
    // Joins the name parts; an empty separator joins them directly.
    QString separator = QStringLiteral("-");
    QString time_derive = shot;
    // Makes the worker only plan; the tests read the plan and expect the tree unchanged.
    bool plan_only = false;
    // Whether related files, a photo with its video or its sidecars, are arranged together; one
    // row of groups_go_together turns it off.
    bool keep_groups = true;
    // Called on the worker's thread with each progress value.
    std::function<void(SmartArrangeThread &, int)> on_progress;
};

struct RunResult {
    QStringList lines; // "LEVEL message", the time prefix stripped
    // Every value from progress_signal, in the order emitted.
    QList<int> progress;
    // -1 until run() reads the counts from the worker after its end.
    int success = -1;
    int failure = -1;
    int skipped = -1;
    // Whether the worker reports that it was stopped.
    bool stopped = false;
    // The text of a refusal to start; empty when the run went ahead.
    QString refusal;
    // The plan the worker built, read after the run.
    ArrangePlan plan;
    QStringList malformed; // lines that did not have the form "[HH:mm:ss] [LEVEL] message"

    // Matches the level plus one space at the start of a stored line, so "INFO" selects "INFO
    // 移动文件: …" lines and nothing that merely starts with those letters.
    QStringList with_level(const QString &level) const
    {
        QStringList out;
        for (const QString &line : lines) {
            if (line.startsWith(level + QLatin1Char(' ')))
                out << line;
        }
        return out;
    }
};

class Collector {
public:
    void line(const QString &level, const QString &line)
    {
        // Captures hour, minute, second, level and message. DotMatchesEverythingOption lets the
        // message span a newline, as with the file "new\nline.jpg" of bad_input, so such a message
        // is still one stored line.
        static const QRegularExpression form(
            QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\] \\[(\\w+)\\] (.*)$"),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = form.match(line);
        // Locked because line() and progress() run on the worker's thread through direct
        // connections while result() runs on the test's thread.
        QMutexLocker lock(&m_mutex);
        // Malformed when the form does not match, when the bracketed level differs from the level
        // the signal carries, or when a time field is out of range: "[24:00:00] [INFO] x" has hour
        // 24 and is rejected.
        if (!match.hasMatch() || match.captured(4) != level || match.captured(1).toInt() > 23
            || match.captured(2).toInt() > 59 || match.captured(3).toInt() > 59)
            m_result.malformed << line;
        else
            m_result.lines << level + QLatin1Char(' ') + match.captured(5);
    }
    void progress(int value)
    {
        QMutexLocker lock(&m_mutex);
        m_result.progress << value;
    }
    // Returns a copy made under the lock.
    RunResult result()
    {
        QMutexLocker lock(&m_mutex);
        return m_result;
    }

private:
    QMutex m_mutex;
    RunResult m_result;
};

} // namespace

// Each slot with a _data twin runs once per data row. init() and cleanup() wrap every run of a
// slot, so each row starts in a fresh temporary tree with a fresh settings store and ends with
// HOME restored.
class TestArrangeWorker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void levels_and_tags_data();
    void levels_and_tags();
    void flatten_data();
    void flatten();
    void coinciding_names_get_counters();
    void planned_name_held_by_a_later_file();
    void arranged_tree_plans_nothing_data();
    void arranged_tree_plans_nothing();
    void destination_inside_registered_folder_data();
    void destination_inside_registered_folder();
    void emptied_folders_removed_except_protected_data();
    void emptied_folders_removed_except_protected();
    void stop_data();
    void stop();
    void missing_folder_data();
    void missing_folder();
    void exact_log_and_progress_data();
    void exact_log_and_progress();
    void bad_input_data();
    void bad_input();
    void file_appearing_at_target_is_never_replaced_data();
    void file_appearing_at_target_is_never_replaced();
    void nested_registered_folders_take_each_file_once_data();
    void nested_registered_folders_take_each_file_once();
    void location_tag_through_the_address_service_data();
    void location_tag_through_the_address_service();
    void target_folder_that_is_a_link_is_refused();
    void flatten_copy_into_new_destination();
    void empty_name_stays_in_its_folder_data();
    void empty_name_stays_in_its_folder();
    void copy_rerun_skips_identical_files_data();
    void copy_rerun_skips_identical_files();
    void copy_rerun_compares_whole_contents();
    void stale_temporaries_removed_never_arranged_data();
    void stale_temporaries_removed_never_arranged();
    void folders_held_by_another_run_are_refused_data();
    void folders_held_by_another_run_are_refused();
    void folder_beyond_the_path_limit_is_reported();
    void unmade_target_folder_fails_its_files_only();
    void name_freed_by_an_earlier_move_is_taken();
    void run_larger_than_a_part_data();
    void run_larger_than_a_part();
    void emptied_folders_count_only_the_users();
    void groups_go_together_data();
    void groups_go_together();
    void groups_in_a_copy_run();
    void a_thousand_files_of_one_name();

private:
    // Lays "relative=sample" (a copy of a media sample), "relative@identifier" (a movie of
    // 2019-05 with Apple's content identifier) or "relative:text" (a small file).
    bool lay(const QStringList &files);
    QString root() const { return m_root; }
    // Absolute path of a root-relative one, joined with '/': the form from which the expected log
    // lines and the run's folder entries are built.
    QString at(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    void make_standard_tree();
    // Runs one worker to its end with these choices. A drive, when given, starts the worker itself
    // in place of the event loop.
    RunResult run(const RunChoices &choices, const std::function<void(SmartArrangeThread &)> &drive = {});

    // GeoJSON files of the one province and one city, written once in initTestCase and used by
    // every run.
    QTemporaryDir m_geo;
    // A new temporary folder per test function and per data row.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Settings store of one test, holding the location cache and budget.
    std::unique_ptr<TemporaryStore> m_store;
    // Canonical path of m_dir; empty until the first init().
    QString m_root;
    // HOME as found at the start, put back after each test because one test points HOME into its
    // tree.
    QByteArray m_home;
};

void TestArrangeWorker::initTestCase()
{
    QVERIFY(m_geo.isValid());
    // One province and one city over northern Italy, where the test photos with GPS were taken.
    const QByteArray square = "[[[10,42],[13,42],[13,45],[10,45],[10,42]]]";
    // A FeatureCollection with one Polygon feature whose properties.name is the given name.
    // Province and city share the square, so a point inside it gets both names and a point outside
    // gets neither.
    auto collection = [&](const QByteArray &name) {
        return QByteArray(
                   R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":")")
            + name + R"("},"geometry":{"type":"Polygon","coordinates":)" + square + "}}]}";
    };
    QVERIFY(write_file(m_geo.filePath(QStringLiteral("province.json")), collection("测试省")));
    QVERIFY(write_file(m_geo.filePath(QStringLiteral("city.json")), collection("测试市")));
    // Saved before any test can change HOME.
    m_home = qgetenv("HOME");
}

void TestArrangeWorker::init()
{
    // A new folder for every test function and every data row; the one of the previous row was
    // removed in cleanup().
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Resolved once, so paths built by at() contain no link of the temporary folder's own path.
    m_root = QFileInfo(m_dir->path()).canonicalFilePath();
    m_store = std::make_unique<TemporaryStore>(); // the location cache and budget stay in here
}

void TestArrangeWorker::cleanup()
{
    // Undoes the HOME change made by emptied_folders_removed_except_protected.
    qputenv("HOME", m_home);
    m_store.reset();
    // Names that are not UTF-8 are beyond QDir: remove the tree by its bytes.
    if (!m_root.isEmpty())
        ::nftw(QFile::encodeName(m_root).constData(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    // QTemporaryDir then removes its folder, which the nftw walk above has emptied by bytes.
    // FTW_PHYS keeps that walk from following links such as photos/loop, which points at its own
    // folder, and FTW_DEPTH hands over each folder after its contents, so remove() can delete it.
    m_dir.reset();
}

RunResult TestArrangeWorker::run(
    const RunChoices &choices, const std::function<void(SmartArrangeThread &)> &drive)
{
    // Empty lists stand for none. With no levels and no parts the worker flattens, as the flatten
    // tests expect.
    std::optional<QList<Level>> levels;
    if (!choices.levels.isEmpty())
        levels = levels_of(choices.levels);
    std::optional<QList<NamePart>> parts;
    if (!choices.parts.isEmpty())
        parts = parts_of(choices.parts);
    // An empty destination means a move run.
    std::optional<QString> destination;
    if (!choices.destination.isEmpty())
        destination = choices.destination;

    // The worker is a local object, so wait() below keeps run() until the worker's thread has
    // ended.
    SmartArrangeThread worker(nullptr, choices.folders, levels, parts, destination, choices.separator,
        Vocabulary::parse_time_source(choices.time_derive).value_or(TimeSource::Earliest));
    // The two GeoJSON files written in initTestCase.
    worker.set_geographic_data_paths(
        m_geo.filePath(QStringLiteral("province.json")), m_geo.filePath(QStringLiteral("city.json")));
    worker.set_plan_only(choices.plan_only);
    worker.set_keep_groups(choices.keep_groups);
    // The store, plus key and host read from it. location_tag_through_the_address_service writes
    // both settings before its run; other tests use the fresh store as it is.
    worker.set_environment({ &m_store->store(), Settings::text(m_store->store(), Settings::amap_key),
        Settings::text(m_store->store(), Settings::amap_host) });
    Collector collector;
    // Direct connection: the lambda runs on the worker's thread at the moment of emission, which
    // is why Collector locks and why StopWhen can hold the worker inside progress_signal.
    QObject::connect(
        &worker, &SmartArrangeThread::log_signal, &worker,
        [&collector](const QString &level, const QString &line) { collector.line(level, line); },
        Qt::DirectConnection);
    // The value is recorded before on_progress sees it, so a value at which a test holds the
    // worker or plants files is already in the result.
    QObject::connect(
        &worker, &SmartArrangeThread::progress_signal, &worker,
        [&collector, &worker, &choices](int value) {
            collector.progress(value);
            if (choices.on_progress)
                choices.on_progress(worker, value);
        },
        Qt::DirectConnection);

    // A drive takes over starting. StopWhen blocks this thread until the hold, so no event loop
    // runs meanwhile.
    if (drive) {
        drive(worker);
    } else {
        // The event loop keeps running: a local HTTP server of the test answers from here.
        QEventLoop loop;
        // Queued: finished is emitted on the worker's thread, and the quit is delivered to the
        // loop on this one.
        QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // A two-minute cap on the loop, so a worker that never ends cannot hang the test.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        worker.start();
        loop.exec();
    }
    // Up to two more minutes; with a drive this is where the test's thread waits for the worker's
    // end.
    const bool finished = worker.wait(QDeadlineTimer(120000));
    if (!finished)
        qWarning("the worker did not finish");

    // Counts, refusal and plan are read only after the worker ended or the wait timed out.
    RunResult result = collector.result();
    result.success = worker.success_count();
    result.failure = worker.failure_count();
    result.skipped = worker.skipped_count();
    result.stopped = worker.was_stopped();
    result.refusal = worker.refusal();
    result.plan = worker.plan();
    // A run that did not end marks the result as malformed, so the tests that check
    // malformed.isEmpty() fail.
    if (!finished)
        result.malformed << QStringLiteral("(did not finish)");
    return result;
}

// photos/ (registered) with camera files, files of every kind and a link to outside/.
void TestArrangeWorker::make_standard_tree()
{
    // GPS 54°59'N 1°54'W lies outside the square, so canon.jpg has a position and yet no province
    // or city.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/canon.jpg")),
        with_gps(
            camera(QStringLiteral("2024:05:01 10:30:00"), QStringLiteral("Canon"), QStringLiteral("EOS R5")),
            QStringLiteral("N"), QStringLiteral("54/1 59/1 228/10"), QStringLiteral("W"),
            QStringLiteral("1/1 54/1 51/1"))));
    // 43°28'N 11°53'E lies inside the square, so nikon.jpg gets 测试省 and 测试市. Its Make " 'NIKON' "
    // carries spaces and quotes that the expected paths show as plain NIKON.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/sub/nikon.jpg")),
        with_gps(
            camera(QStringLiteral("2023:12:24 08:00:00"), QStringLiteral(" 'NIKON' "), QStringLiteral("Z 6")),
            QStringLiteral("N"), QStringLiteral("43/1 28/1 0/1"), QStringLiteral("E"),
            QStringLiteral("11/1 53/1 0/1"))));
    // A model without a make: the rows put this file under the unknown device and the unknown
    // brand, yet under its model folder X100.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/sub/deep/.hidden.jpg")),
        camera(QStringLiteral("2024:05:20 23:59:59"), QString(), QStringLiteral("X100"))));
    QVERIFY(write_file(at(QStringLiteral("photos/notes.txt")), "notes\n"));
    // An mtime in 2001 makes this the oldest of the file's times, so the earliest-time row puts
    // notes.txt under 2001.
    QVERIFY(set_mtime(at(QStringLiteral("photos/notes.txt")), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6))));
    QVERIFY(write_file(at(QStringLiteral("photos/README")), "readme\n"));
    // Files of other kinds known by name alone: README, without an extension, lands in 其他, .RM in
    // 视频, .mp3 in 音乐 and backup.tar.gz in 压缩包; where the name is rebuilt from tags only ".gz" is
    // kept.
    QVERIFY(write_file(at(QStringLiteral("photos/movie.RM")), "not really a movie\n"));
    QVERIFY(write_file(at(QStringLiteral("photos/song.mp3")), "not really a song\n"));
    QVERIFY(write_file(at(QStringLiteral("photos/backup.tar.gz")), "not really an archive\n"));
    // A real PNG without EXIF: it lands in 图像, with every camera text unknown.
    QVERIFY(copy_media(QStringLiteral("PNG.png"), at(QStringLiteral("photos/pic.png"))));
    QVERIFY(write_file(at(QStringLiteral("outside/keep.txt")), "outside\n"));
    // A relative link to outside/. The tests expect it to stay in photos/ and outside/ to stay as
    // it was.
    QVERIFY(QFile::link(QStringLiteral("../outside"), at(QStringLiteral("photos/outlink"))));
}

// --- Levels and tags --------------------------------------------------------------------------

void TestArrangeWorker::levels_and_tags_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("time_derive");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("real_media");
    QTest::addColumn<QStringList>("expected"); // "new path=original path below photos/"

    // Level names for year, month and device.
    const QStringList ymd = { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("拍摄设备") };
    // Expected results of a move with these levels. Below the levels each file gets a kind folder
    // such as 图像 or 文档; files without a capture time fall under 未知 for year and month and 未知设备 for
    // device.
    const QStringList standard_ymd = {
        QStringLiteral("2024/05/Canon/图像/canon.jpg=canon.jpg"),
        QStringLiteral("2023/12/NIKON/图像/nikon.jpg=sub/nikon.jpg"),
        QStringLiteral("2024/05/未知设备/图像/.hidden.jpg=sub/deep/.hidden.jpg"),
        QStringLiteral("未知/未知/未知设备/文档/notes.txt=notes.txt"),
        QStringLiteral("未知/未知/未知设备/其他/README=README"),
        QStringLiteral("未知/未知/未知设备/视频/movie.RM=movie.RM"),
        QStringLiteral("未知/未知/未知设备/音乐/song.mp3=song.mp3"),
        QStringLiteral("未知/未知/未知设备/压缩包/backup.tar.gz=backup.tar.gz"),
        QStringLiteral("未知/未知/未知设备/图像/pic.png=pic.png"),
    };
    // Puts a folder in front of each expected "target=origin" item.
    auto prefixed = [](const QString &prefix, const QStringList &list) {
        QStringList out;
        for (const QString &item : list)
            out << prefix + item;
        return out;
    };

    QTest::newRow("year, month, device; move") << ymd << QStringList() << "-" << shot << false << false
                                               << prefixed(QStringLiteral("photos/"), standard_ymd);

    // No levels: each file is renamed in its own folder. A file without a capture time gets empty
    // year and month parts, so three parts joined by "-" give "--notes.txt".
    QTest::newRow("year-month-name; move renames in place")
        << QStringList()
        << QStringList { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("原名") } << "-"
        << shot << false << false
        << QStringList {
               QStringLiteral("photos/2024-05-canon.jpg=canon.jpg"),
               QStringLiteral("photos/sub/2023-12-nikon.jpg=sub/nikon.jpg"),
               QStringLiteral("photos/sub/deep/2024-05-.hidden.jpg=sub/deep/.hidden.jpg"),
               QStringLiteral("photos/--notes.txt=notes.txt"),
               QStringLiteral("photos/--README=README"),
               QStringLiteral("photos/--movie.RM=movie.RM"),
               QStringLiteral("photos/--song.mp3=song.mp3"),
               QStringLiteral("photos/--backup.tar.gz=backup.tar.gz"),
               QStringLiteral("photos/--pic.png=pic.png"),
           };

    // 不分类 adds no folder, leaving only the model folder. For canon.jpg: brand Canon, day 01,
    // weekday of 2024-05-01 周三, time 103000 and the custom text, joined by "_". A file without a
    // time keeps the unknown brand, then three empty parts, so four separators stand before 旅行照片.
    QTest::newRow("model folder, five tags with _")
        << QStringList { QStringLiteral("不分类"), QStringLiteral("相机型号") }
        << QStringList { QStringLiteral("品牌"), QStringLiteral("日"), QStringLiteral("星期"),
               QStringLiteral("时间"), QStringLiteral("=旅行照片") }
        << "_" << shot << false << false
        << QStringList {
               QStringLiteral("photos/EOS R5/图像/Canon_01_周三_103000_旅行照片.jpg=canon.jpg"),
               QStringLiteral("photos/Z 6/图像/NIKON_24_周日_080000_旅行照片.jpg=sub/nikon.jpg"),
               QStringLiteral("photos/X100/图像/未知品牌_20_周一_235959_旅行照片.jpg=sub/deep/.hidden.jpg"),
               QStringLiteral("photos/未知设备/文档/未知品牌____旅行照片.txt=notes.txt"),
               QStringLiteral("photos/未知设备/其他/未知品牌____旅行照片=README"),
               QStringLiteral("photos/未知设备/视频/未知品牌____旅行照片.RM=movie.RM"),
               QStringLiteral("photos/未知设备/音乐/未知品牌____旅行照片.mp3=song.mp3"),
               QStringLiteral("photos/未知设备/压缩包/未知品牌____旅行照片.gz=backup.tar.gz"),
               QStringLiteral("photos/未知设备/图像/未知品牌____旅行照片.png=pic.png"),
           };

    // canon.jpg has GPS outside the square, so its location part is the unknown-province text;
    // files without GPS get the unknown-location text; nikon.jpg, inside, gets province and city
    // joined with no separator.
    QTest::newRow("province, city, location tag")
        << QStringList { QStringLiteral("拍摄省份"), QStringLiteral("拍摄城市") }
        << QStringList { QStringLiteral("位置"), QStringLiteral("原名") } << "-" << shot << false << false
        << QStringList {
               QStringLiteral("photos/未知省份/未知城市/图像/未知省份-canon.jpg=canon.jpg"),
               QStringLiteral("photos/测试省/测试市/图像/测试省测试市-nikon.jpg=sub/nikon.jpg"),
               QStringLiteral("photos/未知省份/未知城市/图像/未知位置-.hidden.jpg=sub/deep/.hidden.jpg"),
               QStringLiteral("photos/未知省份/未知城市/文档/未知位置-notes.txt=notes.txt"),
               QStringLiteral("photos/未知省份/未知城市/其他/未知位置-README=README"),
               QStringLiteral("photos/未知省份/未知城市/视频/未知位置-movie.RM=movie.RM"),
               QStringLiteral("photos/未知省份/未知城市/音乐/未知位置-song.mp3=song.mp3"),
               QStringLiteral("photos/未知省份/未知城市/压缩包/未知位置-backup.tar.gz=backup.tar.gz"),
               QStringLiteral("photos/未知省份/未知城市/图像/未知位置-pic.png=pic.png"),
           };

    // The default time source: the earliest of capture, creation and modification time.
    const QString year = QString::number(QDate::currentDate().year());
    // notes.txt is the only file with a time older than its creation, the 2001 mtime; the photos
    // keep their capture years.
    QTest::newRow("earliest time, year only")
        << QStringList { QStringLiteral("年份") } << QStringList() << "-" << QStringLiteral("文件创建时间")
        << false << false
        << QStringList {
               QStringLiteral("photos/2024/图像/canon.jpg=canon.jpg"),
               QStringLiteral("photos/2023/图像/nikon.jpg=sub/nikon.jpg"),
               QStringLiteral("photos/2024/图像/.hidden.jpg=sub/deep/.hidden.jpg"),
               QStringLiteral("photos/2001/文档/notes.txt=notes.txt"),
               QStringLiteral("photos/%1/其他/README=README").arg(year),
               QStringLiteral("photos/%1/视频/movie.RM=movie.RM").arg(year),
               QStringLiteral("photos/%1/音乐/song.mp3=song.mp3").arg(year),
               QStringLiteral("photos/%1/压缩包/backup.tar.gz=backup.tar.gz").arg(year),
               QStringLiteral("photos/%1/图像/pic.png=pic.png").arg(year),
           };

    // The real samples are arranged by their own capture times and cameras; the .mov sample lands
    // under 视频 with its camera's name.
    QTest::newRow("year, month, device; copy with real camera files")
        << ymd << QStringList() << "-" << shot << true << true
        << prefixed(QStringLiteral("dest/"),
               standard_ymd
                   + QStringList {
                       QStringLiteral("2021/04/Apple/图像/IMG_5195.HEIC=IMG_5195.HEIC"),
                       QStringLiteral("2005/08/Canon/图像/CanonRaw.cr2=raw/CanonRaw.cr2"),
                       QStringLiteral("2005/08/PENTAX DIGITAL CAMERA/视频/QuickTime.mov=raw/QuickTime.mov"),
                       QStringLiteral("2008/10/NIKON/图像/DSCN0010.jpg=DSCN0010.jpg"),
                   });

    // Names only in a copy run: every file lands at the top of dest and its subfolder is dropped,
    // so sub/nikon.jpg becomes dest/2023-nikon.jpg.
    QTest::newRow("names only; copies land at the top of the destination")
        << QStringList() << QStringList { QStringLiteral("年份"), QStringLiteral("原名") } << "-" << shot
        << true << false
        << QStringList {
               QStringLiteral("dest/2024-canon.jpg=canon.jpg"),
               QStringLiteral("dest/2023-nikon.jpg=sub/nikon.jpg"),
               QStringLiteral("dest/2024-.hidden.jpg=sub/deep/.hidden.jpg"),
               QStringLiteral("dest/-notes.txt=notes.txt"),
               QStringLiteral("dest/-README=README"),
               QStringLiteral("dest/-movie.RM=movie.RM"),
               QStringLiteral("dest/-song.mp3=song.mp3"),
               QStringLiteral("dest/-backup.tar.gz=backup.tar.gz"),
               QStringLiteral("dest/-pic.png=pic.png"),
           };
}

void TestArrangeWorker::levels_and_tags()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, parts);
    QFETCH(QString, separator);
    QFETCH(QString, time_derive);
    QFETCH(bool, copy);
    QFETCH(bool, real_media);
    QFETCH(QStringList, expected);

    make_standard_tree();
    // Real camera files only in the row that expects them.
    if (real_media) {
        QVERIFY(copy_media(QStringLiteral("IMG_5195.HEIC"), at(QStringLiteral("photos/IMG_5195.HEIC"))));
        QVERIFY(copy_media(QStringLiteral("CanonRaw.cr2"), at(QStringLiteral("photos/raw/CanonRaw.cr2"))));
        QVERIFY(copy_media(QStringLiteral("QuickTime.mov"), at(QStringLiteral("photos/raw/QuickTime.mov"))));
        QVERIFY(copy_media(QStringLiteral("DSCN0010.jpg"), at(QStringLiteral("photos/DSCN0010.jpg"))));
    }
    // The baseline for every comparison below.
    const Tree before = snapshot(root());

    RunChoices choices;
    // One registered folder, subfolders included.
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = levels;
    choices.parts = parts;
    choices.separator = separator;
    choices.time_derive = time_derive;
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    // Every log line must have the "[HH:mm:ss] [LEVEL] message" form.
    QVERIFY2(result.malformed.isEmpty(), qPrintable(result.malformed.join(QLatin1Char('\n'))));
    QVERIFY2(result.with_level(QStringLiteral("ERROR")).isEmpty(),
        qPrintable(result.lines.join(QLatin1Char('\n'))));

    const Tree after = snapshot(root());
    // Copies must go below dest; moves stay inside photos.
    check_invariants(before, after, { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());

    // Every file lands exactly where the rules put it, and nowhere else.
    const QByteArray top = copy ? QByteArray("dest") : QByteArray("photos");
    // top itself is expected to remain.
    QSet<QByteArray> expected_files, expected_folders { top };
    for (const QString &item : expected) {
        const QStringList pair = item.split(QLatin1Char('='));
        const QByteArray target = pair.at(0).toUtf8();
        const QByteArray origin = "photos/" + pair.at(1).toUtf8();
        expected_files.insert(target);
        // Every folder on the way to a target is expected: "photos/2024/05/Canon/图像/canon.jpg"
        // adds photos/2024, photos/2024/05, photos/2024/05/Canon and photos/2024/05/Canon/图像.
        for (qsizetype slash = target.indexOf('/'); slash >= 0; slash = target.indexOf('/', slash + 1))
            expected_folders.insert(target.left(slash));
        QVERIFY2(after.value(target).kind == 'f', qPrintable(QStringLiteral("missing: ") + pair.at(0)));
        // The target holds exactly its origin's content.
        QCOMPARE(after.value(target).data, before.value(origin).data);
        // Moves and copies keep the modification time.
        QCOMPARE(after.value(target).mtime_ns / 1000000000, before.value(origin).mtime_ns / 1000000000);
    }
    QSet<QByteArray> files, folders;
    // Anything below top that is not a folder counts as a file, so a stray link, FIFO or left-over
    // file breaks the comparison.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        // The link photos/outlink stays where it is and is none of the arranged files.
        if (!at_or_below(it.key(), top) || it.key() == "photos/outlink")
            continue;
        (it->kind == 'd' ? folders : files).insert(it.key());
    }
    QCOMPARE(files, expected_files);
    QCOMPARE(folders, expected_folders); // emptied folders removed, no stray folder made
    // One success per arranged file.
    QCOMPARE(result.success, int(expected.size()));
    QCOMPARE(result.failure, 0);
    // The summary is the last line a run logs.
    QCOMPARE(result.lines.last(),
        QStringLiteral("DEBUG 文件整理完成了，成功处理了 %1 个文件，失败了 0 个文件").arg(expected.size()));
    QCOMPARE(result.progress.last(), 100);
}

// --- Flatten mode ---------------------------------------------------------------------------

void TestArrangeWorker::flatten_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("include_sub");
    QTest::addColumn<QStringList>("expected"); // "new path=original path below photos/"
    QTest::addColumn<QStringList>("folders_after"); // below photos/
    QTest::addColumn<QList<int>>("progress");

    // sub2/a.jpg meets the a.jpg already at the top and takes a_1.jpg; the hidden .h is flattened
    // like any other file.
    const QStringList moved = {
        QStringLiteral("photos/a.jpg=a.jpg"),
        QStringLiteral("photos/b.txt=sub/b.txt"),
        QStringLiteral("photos/c=sub/deeper/c"),
        QStringLiteral("photos/.h=sub2/.h"),
        QStringLiteral("photos/a_1.jpg=sub2/a.jpg"),
    };
    // Five files counted gives steps of 80 / 5 = 16. A move shows four of them, since a.jpg is
    // already at the top, and then 100.
    QTest::newRow("move") << false << true << moved << QStringList() << QList<int> { 16, 32, 48, 64, 100 };
    // The subfolders' files are counted too: the bar never goes past 80 before the end.
    QTest::newRow("move, entry without subfolders: still extracted, nothing removed")
        << false << false << moved
        << QStringList { QStringLiteral("sub"), QStringLiteral("sub/deeper"), QStringLiteral("sub2") }
        << QList<int> { 16, 32, 48, 64, 100 };
    // A copy transfers all five files, so the steps reach 80 before 100, and every subfolder of
    // photos/ remains.
    QTest::newRow("copy") << true << true
                          << QStringList{
                                 QStringLiteral("dest/a.jpg=a.jpg"),       QStringLiteral("dest/b.txt=sub/b.txt"),
                                 QStringLiteral("dest/c=sub/deeper/c"),    QStringLiteral("dest/.h=sub2/.h"),
                                 QStringLiteral("dest/a_1.jpg=sub2/a.jpg"),
                             }
                          << QStringList{QStringLiteral("sub"), QStringLiteral("sub/deeper"), QStringLiteral("sub2")}
                          << QList<int>{16, 32, 48, 64, 80, 100};
}

void TestArrangeWorker::flatten()
{
    QFETCH(bool, copy);
    QFETCH(bool, include_sub);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, folders_after);
    QFETCH(QList<int>, progress);

    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    QVERIFY(write_file(at(QStringLiteral("photos/sub/b.txt")), "b"));
    QVERIFY(write_file(at(QStringLiteral("photos/sub/deeper/c")), "c"));
    QVERIFY(
        make_jpeg(at(QStringLiteral("photos/sub2/a.jpg")), camera(QStringLiteral("2020:01:01 00:00:00"))));
    QVERIFY(write_file(at(QStringLiteral("photos/sub2/.h")), "hidden"));
    QVERIFY(write_file(at(QStringLiteral("outside/keep.txt")), "outside"));
    // The destination exists before the run.
    if (copy)
        QVERIFY(QDir().mkpath(at(QStringLiteral("dest"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), include_sub } };
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    QVERIFY2(result.malformed.isEmpty(), qPrintable(result.malformed.join(QLatin1Char('\n'))));
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());

    const QByteArray top = copy ? QByteArray("dest") : QByteArray("photos");
    QSet<QByteArray> files, expected_files, folders, expected_folders;
    for (const QString &item : expected) {
        const QStringList pair = item.split(QLatin1Char('='));
        expected_files.insert(pair.at(0).toUtf8());
        // Each expected file holds its origin's content.
        QCOMPARE(after.value(pair.at(0).toUtf8()).data, before.value("photos/" + pair.at(1).toUtf8()).data);
    }
    for (const QString &folder : folders_after)
        expected_folders.insert("photos/" + folder.toUtf8());
    // In a copy run photos/ keeps its subfolders, so they are collected too; in a move run only
    // what lies below photos/ counts.
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.key().startsWith(top + '/'))
            (it->kind == 'd' ? folders : files).insert(it.key());
        else if (copy && it.key().startsWith("photos/") && it->kind == 'd')
            folders.insert(it.key());
    }
    QCOMPARE(files, expected_files);
    QCOMPARE(folders, expected_folders);

    // The file already at the top of its registered folder is neither moved nor counted.
    const int transferred = copy ? 5 : 4;
    QCOMPARE(result.success, transferred);
    QCOMPARE(result.failure, 0);
    const QString operation = copy ? QStringLiteral("复制") : QStringLiteral("移动");
    // The closing INFO line names the operation and the count.
    QVERIFY(result.lines.contains(
        QStringLiteral("INFO 处理完成，共%1 %2 个文件").arg(operation).arg(transferred)));
    // One INFO line per transferred file.
    QCOMPARE(result.with_level(QStringLiteral("INFO")).filter(operation + QStringLiteral("文件: ")).size(),
        transferred);
    // a.jpg, already at the top, is never logged as moved.
    if (!copy)
        QVERIFY(!result.lines.join(QLatin1Char('\n'))
                     .contains(at(QStringLiteral("photos/a.jpg")) + QStringLiteral(" ->")));
    QCOMPARE(result.lines.last(),
        QStringLiteral("DEBUG 文件整理完成了，成功处理了 %1 个文件，失败了 0 个文件").arg(transferred));
    // No plan in flatten mode: straight from the flatten phase to 100.
    QCOMPARE(result.progress, progress);
}

// --- Names that coincide ----------------------------------------------------------------------

void TestArrangeWorker::coinciding_names_get_counters()
{
    const QString date = QStringLiteral("2024:03:03 03:03:03");
    // One date for all four; the different makes keep their contents apart.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/x.jpg")), camera(date, QStringLiteral("A"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/s1/x.jpg")), camera(date, QStringLiteral("B"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/s2/x.jpg")), camera(date, QStringLiteral("C"))));
    // Upper-case .JPG: the extension is kept as it is, so this name differs from same.jpg.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/s2/y.JPG")), camera(date, QStringLiteral("D"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    // Every file gets the custom name "same".
    choices.parts = { QStringLiteral("=same") };
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });

    // In plan order: the plain name, then _1, _2; another extension is another name.
    const QStringList moves = result.with_level(QStringLiteral("INFO"));
    QCOMPARE(moves.size(), 4);
    QStringList jpg_targets;
    for (const QString &line : moves) {
        // A line reads "INFO 移动文件: <source> -> <target>"; the prefix is cut off and the rest split
        // on " -> ".
        const QStringList sides
            = line.mid(QStringLiteral("INFO 移动文件: ").size()).split(QStringLiteral(" -> "));
        QCOMPARE(sides.size(), 2);
        // Cutting root() and its '/' turns absolute paths into Tree keys.
        const QByteArray source = sides.at(0).mid(root().size() + 1).toUtf8();
        const QByteArray target = sides.at(1).mid(root().size() + 1).toUtf8();
        QCOMPARE(after.value(target).data, before.value(source).data);
        if (source.endsWith(".jpg"))
            jpg_targets << QString::fromUtf8(target);
        else
            QCOMPARE(target, QByteArray("photos/2024/图像/same.JPG"));
    }
    QCOMPARE(jpg_targets,
        (QStringList { QStringLiteral("photos/2024/图像/same.jpg"),
            QStringLiteral("photos/2024/图像/same_1.jpg"), QStringLiteral("photos/2024/图像/same_2.jpg") }));
    // Files in photos/ itself are planned before those in its subfolders, so x.jpg takes the plain
    // name.
    QVERIFY(moves.first().contains(
        at(QStringLiteral("photos/x.jpg")) + QStringLiteral(" -> "))); // own files first
    QCOMPARE(result.success, 4);
}

void TestArrangeWorker::planned_name_held_by_a_later_file()
{
    // photos/a.jpg is planned to 2024/图像/a.jpg, where a 2023 photo still is; that one is
    // planned later (own files come before subfolders) to 2023/图像/a.jpg.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/2024/图像/a.jpg")), camera(QStringLiteral("2023:01:01 00:00:00"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });

    // a.jpg cannot take 2024/图像/a.jpg, still held by the older photo when planned, and takes
    // a_1.jpg; the older photo then moves on to 2023.
    QCOMPARE(result.with_level(QStringLiteral("INFO")),
        (QStringList {
            QStringLiteral("INFO 移动文件: %1 -> %2")
                .arg(at(QStringLiteral("photos/a.jpg")), at(QStringLiteral("photos/2024/图像/a_1.jpg"))),
            QStringLiteral("INFO 移动文件: %1 -> %2")
                .arg(at(QStringLiteral("photos/2024/图像/a.jpg")),
                    at(QStringLiteral("photos/2023/图像/a.jpg"))) }));
    QCOMPARE(after.value("photos/2024/图像/a_1.jpg").data, before.value("photos/a.jpg").data);
    QCOMPARE(after.value("photos/2023/图像/a.jpg").data, before.value("photos/2024/图像/a.jpg").data);
    // The plain name ends up free; a_1.jpg is not renamed back.
    QVERIFY(!after.contains("photos/2024/图像/a.jpg"));
}

// --- Already arranged -------------------------------------------------------------------------

void TestArrangeWorker::arranged_tree_plans_nothing_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("separator");
    QTest::newRow("year, month, device")
        << QStringList { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("拍摄设备") }
        << QStringList() << "-";
    QTest::newRow("province and model, original name")
        << QStringList { QStringLiteral("拍摄省份"), QStringLiteral("相机型号") }
        << QStringList { QStringLiteral("原名") } << "-";
    QTest::newRow("tags before the original name")
        << QStringList()
        << QStringList { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("原名") } << "-";
    QTest::newRow("five levels, the original name between tags")
        << QStringList { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("拍摄设备"),
               QStringLiteral("相机型号"), QStringLiteral("拍摄城市") }
        << QStringList { QStringLiteral("年份"), QStringLiteral("原名"), QStringLiteral("品牌"),
               QStringLiteral("型号"), QStringLiteral("日") }
        << "_";
    // An empty separator joins the parts directly.
    QTest::newRow("the other tags, no separator")
        << QStringList { QStringLiteral("拍摄省份") }
        << QStringList { QStringLiteral("星期"), QStringLiteral("时间"), QStringLiteral("位置"),
               QStringLiteral("原名"), QStringLiteral("=旅行") }
        << "";
    // With the year as the whole name, files of one year share that name and their counters tell
    // them apart; a second run must still see such names as arranged.
    QTest::newRow("one time tag: names made of counters")
        << QStringList() << QStringList { QStringLiteral("年份") } << "-";
    QTest::newRow("tags without the original name")
        << QStringList { QStringLiteral("年份") }
        << QStringList { QStringLiteral("月份"), QStringLiteral("日"), QStringLiteral("时间") } << "_";
}

void TestArrangeWorker::arranged_tree_plans_nothing()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, parts);
    QFETCH(QString, separator);
    make_standard_tree();
    // Names that coincide keep their counters on the second run.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/other/canon.jpg")),
        camera(QStringLiteral("2024:05:01 10:30:00"), QStringLiteral("Canon"), QStringLiteral("EOS R5"))));

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = levels;
    choices.parts = parts;
    choices.separator = separator;
    const RunResult first = run(choices);
    // The nine files of the standard tree plus photos/other/canon.jpg.
    QCOMPARE(first.success, 10);
    QCOMPARE(first.failure, 0);
    const Tree arranged = snapshot(root());
    // Only when the name stays the original name do the two canon.jpg files meet at one name, and
    // exactly one of them then carries _1.
    if (parts.isEmpty() || parts == QStringList { QStringLiteral("原名") }) {
        int counters = 0;
        for (const QByteArray &path : arranged.keys())
            counters += path.endsWith("/canon_1.jpg") ? 1 : 0;
        QCOMPARE(counters, 1);
    }

    // A dry run over the arranged tree must plan no move at all.
    choices.plan_only = true;
    const RunResult planned = run(choices);
    QVERIFY(planned.plan.isEmpty());

    choices.plan_only = false;
    const RunResult second = run(choices);
    QVERIFY(second.plan.isEmpty());
    QCOMPARE(second.success, 0);
    QCOMPARE(second.failure, 0);
    // No INFO line: nothing was moved.
    QCOMPARE(second.with_level(QStringLiteral("INFO")), QStringList());
    // The last three lines: the emptied-folder count, the rule and the summary.
    QCOMPARE(second.lines.mid(second.lines.size() - 3),
        (QStringList { QStringLiteral("WARNING 已删除 0 个整理后变空的文件夹"),
            QStringLiteral("DEBUG ========================================"),
            QStringLiteral("DEBUG 文件整理完成了，成功处理了 0 个文件，失败了 0 个文件") }));
    QCOMPARE(second.progress.last(), 100);
    // The second run leaves the tree exactly as the first left it.
    QCOMPARE(snapshot(root()), arranged);
}

// --- Destination inside a registered folder ---------------------------------------------------

void TestArrangeWorker::destination_inside_registered_folder_data()
{
    QTest::addColumn<bool>("flatten");
    QTest::addColumn<QString>("destination"); // relative to the root
    QTest::addColumn<bool>("refused");
    // A destination inside the second registered folder is refused.
    QTest::newRow("plan mode, inside the second folder") << false << "second/out" << true;
    QTest::newRow("flatten mode, inside the second folder") << true << "second/out" << true;
    // alias/out reaches second/out through the link alias, so it is refused as well.
    QTest::newRow("plan mode, through a link into the second folder") << false << "alias/out" << true;
    // A destination not made yet is still resolved through the link and refused.
    QTest::newRow("plan mode, not made yet, through a link into the second folder")
        << false << "alias/not-yet/out" << true;
    // The registered folder itself as destination is allowed.
    QTest::newRow("plan mode, the second folder itself") << false << "second" << false;
    QTest::newRow("flatten mode, the second folder itself") << true << "second" << false;
}

void TestArrangeWorker::destination_inside_registered_folder()
{
    QFETCH(bool, flatten);
    QFETCH(QString, destination);
    QFETCH(bool, refused);

    QVERIFY(make_jpeg(at(QStringLiteral("first/sub/f.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    QVERIFY(make_jpeg(at(QStringLiteral("second/sub/s.jpg")), camera(QStringLiteral("2023:01:01 00:00:00"))));
    QVERIFY(make_jpeg(at(QStringLiteral("third/sub/t.jpg")), camera(QStringLiteral("2022:01:01 00:00:00"))));
    // second/out exists, so alias/out resolves to a real folder.
    QVERIFY(QDir().mkpath(at(QStringLiteral("second/out"))));
    // An absolute link from alias to second.
    QVERIFY(QFile::link(at(QStringLiteral("second")), at(QStringLiteral("alias"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("first")), true }, { at(QStringLiteral("second")), true },
        { at(QStringLiteral("third")), true } };
    // No levels: flatten mode.
    if (!flatten)
        choices.levels = { QStringLiteral("年份") };
    choices.destination = at(destination);
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    // The link's name is replaced by the folder it leads to, since the copies appear below
    // second/.
    check_invariants(before, after,
        { QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") },
        QString(destination).replace(QStringLiteral("alias"), QStringLiteral("second")));

    const QString error
        = QStringLiteral("ERROR 目标文件夹不能是要整理的文件夹的子文件夹，这样会导致重复处理！");
    const QString dest = at(QString(destination).replace(QStringLiteral("alias"), QStringLiteral("second")));
    const QString first_copy = flatten ? QStringLiteral("/f.jpg") : QStringLiteral("/2024/图像/f.jpg");
    QVERIFY(QFileInfo::exists(dest + first_copy)); // the earlier entry is still carried out
    if (refused) {
        // One ERROR line, the refusal, and no other.
        QCOMPARE(result.with_level(QStringLiteral("ERROR")), QStringList { error });
        const int error_at = result.lines.indexOf(error);
        if (flatten) // the first entry was flattened before the second came up
            QVERIFY(result.lines.indexOf(QStringLiteral("INFO 处理完成，共复制 1 个文件")) < error_at);
        // The first entry's file was copied; no entry after the refusal was carried out.
        QCOMPARE(result.success, 1);
        QVERIFY(!QFileInfo::exists(
            dest + (flatten ? QStringLiteral("/s.jpg") : QStringLiteral("/2023/图像/s.jpg"))));
        QVERIFY(!QFileInfo::exists(
            dest + (flatten ? QStringLiteral("/t.jpg") : QStringLiteral("/2022/图像/t.jpg"))));
        // The entries left out are a failure of the run, not a clean end.
        QCOMPARE(result.lines.last(),
            QStringLiteral("DEBUG 文件整理完成了，成功处理了 1 个文件，失败了 1 个文件"));
    } else {
        QCOMPARE(result.with_level(QStringLiteral("ERROR")), QStringList());
        // All three entries were copied.
        QCOMPARE(result.success, 3);
        QVERIFY(QFileInfo::exists(
            dest + (flatten ? QStringLiteral("/s.jpg") : QStringLiteral("/2023/图像/s.jpg"))));
        QVERIFY(QFileInfo::exists(
            dest + (flatten ? QStringLiteral("/t.jpg") : QStringLiteral("/2022/图像/t.jpg"))));
    }
    QCOMPARE(result.progress.last(), 100);
}

// --- Removing emptied folders -------------------------------------------------------------------

void TestArrangeWorker::emptied_folders_removed_except_protected_data()
{
    QTest::addColumn<bool>("flatten");
    QTest::newRow("flatten") << true;
    QTest::newRow("plan") << false;
}

void TestArrangeWorker::emptied_folders_removed_except_protected()
{
    QFETCH(bool, flatten);

    QVERIFY(make_jpeg(at(QStringLiteral("photos/top.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    QVERIFY(
        make_jpeg(at(QStringLiteral("photos/home/h.jpg")), camera(QStringLiteral("2024:01:02 00:00:00"))));
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/home/inner/i.jpg")), camera(QStringLiteral("2024:01:03 00:00:00"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/sub/s.jpg")), camera(QStringLiteral("2024:01:04 00:00:00"))));
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/sub/deeper/d.jpg")), camera(QStringLiteral("2024:01:05 00:00:00"))));
    // Two folders that are empty before the run.
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/empty/emptier"))));
    QVERIFY(
        make_jpeg(at(QStringLiteral("photos/nested/n.jpg")), camera(QStringLiteral("2024:01:06 00:00:00"))));
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos/keep"))));
    // A FIFO named like a photo: it cannot be moved, and it keeps photos/keep from becoming empty.
    QCOMPARE(::mkfifo(QFile::encodeName(at(QStringLiteral("photos/keep/pipe.jpg"))).constData(), 0600), 0);
    // A registered folder that is empty from the start.
    QVERIFY(QDir().mkpath(at(QStringLiteral("registered-empty"))));
    // An empty folder outside every registered one; it must remain.
    QVERIFY(QDir().mkpath(at(QStringLiteral("outside/empty"))));
    // HOME now points into the tree, at photos/home.
    qputenv("HOME", QFile::encodeName(at(QStringLiteral("photos/home"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    // photos/nested is registered on its own as well as inside photos.
    choices.folders = { { at(QStringLiteral("photos")), true }, { at(QStringLiteral("photos/nested")), true },
        { at(QStringLiteral("registered-empty")), true } };
    if (!flatten)
        choices.levels = { QStringLiteral("年份") };
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos"), QStringLiteral("registered-empty") });

    QSet<QByteArray> folders;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it->kind == 'd')
            folders.insert(it.key());
    }
    // photos/home and photos/home/inner stay though emptied; nested and registered-empty are
    // registered; keep still holds the FIFO.
    QSet<QByteArray> expected { "photos", "photos/home", "photos/home/inner", "photos/nested", "photos/keep",
        "registered-empty", "outside", "outside/empty" };
    // The year folders the plan made.
    if (!flatten)
        expected += { "photos/2024", "photos/2024/图像" };
    QCOMPARE(folders, expected);
    // Removed: sub, sub/deeper, empty and empty/emptier, four folders in all.
    QVERIFY(result.lines.contains(QStringLiteral("WARNING 已删除 4 个整理后变空的文件夹")));
    // The FIFO stays in its folder, with its ERROR line; the run goes on.
    QCOMPARE(after.value("photos/keep/pipe.jpg").kind, 'p');
    QCOMPARE(result.with_level(QStringLiteral("ERROR")).size(), 1);
    QVERIFY(result.with_level(QStringLiteral("ERROR"))
                .first()
                .contains(at(QStringLiteral("photos/keep/pipe.jpg"))));
    QCOMPARE(result.failure, 1);
    QCOMPARE(result.success, flatten ? 5 : 6); // the file at the top stays in flatten mode
}

// --- Stopping --------------------------------------------------------------------------------------

void TestArrangeWorker::stop_data()
{
    QTest::addColumn<QString>("phase");
    QTest::newRow("during collection") << "collection";
    QTest::newRow("while the plan is carried out") << "carrying out";
    QTest::newRow("during flatten") << "flatten";
}

void TestArrangeWorker::stop()
{
    QFETCH(QString, phase);
    const bool carrying_out = phase == QLatin1String("carrying out");
    const bool flatten = phase == QLatin1String("flatten");

    // Eight photos in photos/sub0 to sub3 and two in more/: ten files, the total the first log
    // line gives.
    for (int i = 0; i < 4; ++i) {
        for (const char *letter : { "a", "b" })
            QVERIFY(make_jpeg(at(QStringLiteral("photos/sub%1/p%1%2.jpg").arg(i).arg(QLatin1String(letter))),
                camera(QStringLiteral("2024:02:0%1 00:00:00").arg(i + 1))));
    }
    for (int i = 0; i < 2; ++i)
        QVERIFY(make_jpeg(
            at(QStringLiteral("more/m%1.jpg").arg(i)), camera(QStringLiteral("2021:01:01 00:00:00"))));
    const Tree before = snapshot(root());

    // Collection and flatten hold at the first progress value; carrying out holds at the first
    // value above 80, where planning has ended.
    StopWhen stop_when([carrying_out](int value) { return !carrying_out || value > 80; });
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true }, { at(QStringLiteral("more")), true } };
    if (!flatten)
        choices.levels = { QStringLiteral("年份") };
    choices.on_progress = [&](SmartArrangeThread &, int value) { stop_when.progress(value); };
    // The drive starts and stops the worker; the rest of run() then waits for its end.
    const RunResult result = run(choices, [&](SmartArrangeThread &worker) { stop_when.drive(worker); });
    // The hold must have come, else no stop was ever requested.
    QVERIFY(stop_when.held);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos"), QStringLiteral("more") });

    const QString cancelled = QStringLiteral("WARNING 您已经取消了整理文件的操作");
    if (phase == QLatin1String("collection")) {
        // Stopped during the count: the stop line, the folder cancellation, then the run's
        // cancellation line twice, and nothing else.
        QCOMPARE(result.lines,
            (QStringList { QStringLiteral("DEBUG 总文件数: 10"),
                QStringLiteral("INFO 正在停止智能整理操作..."),
                QStringLiteral("WARNING 您已经取消了当前文件夹的处理"), cancelled, cancelled }));
        QCOMPARE(result.progress, QList<int> { 8 });
        QCOMPARE(after, before); // nothing touched
        QCOMPARE(result.success, 0);
    } else if (carrying_out) {
        // The last six lines: the stop, the interrupted renaming, the cancelled folder removal,
        // zero folders removed, the rule and the stopped summary with one file handled.
        QCOMPARE(result.lines.mid(result.lines.size() - 6),
            (QStringList { QStringLiteral("INFO 正在停止智能整理操作..."),
                QStringLiteral("WARNING 文件重命名操作被用户中断"),
                QStringLiteral("WARNING 您已经取消了空文件夹删除操作"),
                QStringLiteral("WARNING 已删除 0 个整理后变空的文件夹"),
                QStringLiteral("DEBUG ========================================"),
                QStringLiteral("WARNING 文件整理已停止：已处理 1 个文件，其余文件保持原样。") }));
        // A stopped run never shows a full bar.
        QCOMPARE(result.progress.last(), 82);
        QCOMPARE(result.with_level(QStringLiteral("INFO")).size(), 2); // one move, one stop line
        QCOMPARE(result.success, 1);
    } else {
        // The file already moved stays moved; every other file stays where it was.
        QCOMPARE(result.lines.size(), 9);
        // The one move's line comes third; it is checked by its prefix and taken out before the
        // exact comparison.
        QVERIFY(result.lines.at(2).startsWith(QStringLiteral("INFO 移动文件: ")));
        QStringList lines = result.lines;
        lines.removeAt(2);
        QCOMPARE(lines,
            (QStringList { QStringLiteral("DEBUG 总文件数: 10"),
                QStringLiteral("DEBUG 开始处理文件夹: %1").arg(at(QStringLiteral("photos"))),
                QStringLiteral("INFO 正在停止智能整理操作..."),
                QStringLiteral("WARNING 您已经取消了文件提取操作"),
                QStringLiteral("WARNING 文件提取操作被用户中断"),
                QStringLiteral("INFO 处理完成，共移动 1 个文件"), cancelled, cancelled }));
        QCOMPARE(result.progress, QList<int> { 8 });
        int moved = 0;
        // Old paths missing after the run: exactly one file was moved.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            moved += after.contains(it.key()) ? 0 : 1;
        QCOMPARE(moved, 1);
        QCOMPARE(result.success, 1);
    }
}

// --- A registered folder that is gone --------------------------------------------------------

void TestArrangeWorker::missing_folder_data()
{
    QTest::addColumn<bool>("include_sub");
    QTest::addColumn<QStringList>("lines"); // {M}: the missing folder
    // With subfolders included, the missing folder adds no files and photos/ is arranged alone.
    QTest::newRow("with subfolders: no files")
        << true
        << QStringList { QStringLiteral("DEBUG 总文件数: 1"),
               QStringLiteral("INFO 移动文件: {P}/a.jpg -> {P}/2024/图像/a.jpg"),
               QStringLiteral("WARNING 已删除 0 个整理后变空的文件夹"),
               QStringLiteral("DEBUG ========================================"),
               QStringLiteral("DEBUG 文件整理完成了，成功处理了 1 个文件，失败了 0 个文件") };
    // Without subfolders the count fails on the missing folder and the run ends with this single
    // line.
    QTest::newRow("without subfolders: the count fails, nothing is touched")
        << false
        << QStringList { QStringLiteral(
               "ERROR 整理文件时遇到了严重问题: 文件或文件夹不存在（No such file or directory）: '{M}'") };
}

void TestArrangeWorker::missing_folder()
{
    QFETCH(bool, include_sub);
    QFETCH(QStringList, lines);
    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    // gone never exists.
    choices.folders = { { at(QStringLiteral("photos")), true }, { at(QStringLiteral("gone")), include_sub } };
    choices.levels = { QStringLiteral("年份") };
    const RunResult result = run(choices);
    check_invariants(before, snapshot(root()), { QStringLiteral("photos") });
    QStringList expected;
    // Placeholders replaced by absolute paths.
    for (QString line : lines)
        expected << line.replace(QStringLiteral("{P}"), at(QStringLiteral("photos")))
                        .replace(QStringLiteral("{M}"), at(QStringLiteral("gone")));
    QCOMPARE(result.lines, expected);
    if (!include_sub) {
        // No progress at all: the run ended during the count.
        QCOMPARE(result.progress, QList<int>());
        QCOMPARE(snapshot(root()), before);
    }
}

// --- Exact log lines and progress ------------------------------------------------------------

void TestArrangeWorker::exact_log_and_progress_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QStringList>("lines"); // {P}: photos, {D}: dest
    QTest::addColumn<QList<int>>("progress");

    const QStringList year { QStringLiteral("年份") };
    // b.txt has no EXIF: the plan rows log this DEBUG line once while planning.
    const QString txt = QStringLiteral("DEBUG 不支持的文件类型或无EXIF数据: .txt");
    const QString rule = QStringLiteral("DEBUG ========================================");
    // Two files: planning goes to 80 in steps of 80 / 2 = 40, then 90, 99 and 100. sub/ is emptied
    // and removed.
    QTest::newRow("plan, move") << year << QStringList() << false << false
                                << QStringList { QStringLiteral("DEBUG 总文件数: 2"), txt,
                                       QStringLiteral("INFO 移动文件: {P}/a.jpg -> {P}/2024/图像/a.jpg"),
                                       QStringLiteral("INFO 移动文件: {P}/sub/b.txt -> {P}/未知/文档/b.txt"),
                                       QStringLiteral("WARNING 已删除 1 个整理后变空的文件夹"), rule,
                                       QStringLiteral(
                                           "DEBUG 文件整理完成了，成功处理了 2 个文件，失败了 0 个文件") }
                                << QList<int> { 40, 80, 90, 99, 100 };
    // Renaming in place logs DEBUG lines with bare names, not INFO lines with paths; b.txt's empty
    // year gives "-b.txt".
    QTest::newRow("plan, rename in place")
        << QStringList() << QStringList { QStringLiteral("年份"), QStringLiteral("原名") } << false << false
        << QStringList { QStringLiteral("DEBUG 总文件数: 2"), txt,
               QStringLiteral("DEBUG 重命名文件: a.jpg -> 2024-a.jpg"),
               QStringLiteral("DEBUG 重命名文件: b.txt -> -b.txt"),
               QStringLiteral("WARNING 已删除 0 个整理后变空的文件夹"), rule,
               QStringLiteral("DEBUG 文件整理完成了，成功处理了 2 个文件，失败了 0 个文件") }
        << QList<int> { 40, 80, 90, 99, 100 };
    // A copy run removes no folders, so no emptied-folder line appears.
    QTest::newRow("plan, copy") << year << QStringList() << true << false
                                << QStringList { QStringLiteral("DEBUG 总文件数: 2"), txt,
                                       QStringLiteral("INFO 复制文件: {P}/a.jpg -> {D}/2024/图像/a.jpg"),
                                       QStringLiteral("INFO 复制文件: {P}/sub/b.txt -> {D}/未知/文档/b.txt"),
                                       rule,
                                       QStringLiteral(
                                           "DEBUG 文件整理完成了，成功处理了 2 个文件，失败了 0 个文件") }
                                << QList<int> { 40, 80, 90, 99, 100 };
    // Three files counted: 80 / 3 gives 26 and 53 (26.67 and 53.33 cut down), then 80. The FIFO
    // fails during planning, before any move.
    QTest::newRow("plan, a FIFO fails its planning")
        << year << QStringList() << false << true
        << QStringList { QStringLiteral("DEBUG 总文件数: 3"), txt,
               QStringLiteral("ERROR 处理文件 {P}/sub/deeper/f.jpg 时出错: 不是普通文件"),
               QStringLiteral("INFO 移动文件: {P}/a.jpg -> {P}/2024/图像/a.jpg"),
               QStringLiteral("INFO 移动文件: {P}/sub/b.txt -> {P}/未知/文档/b.txt"),
               QStringLiteral("WARNING 已删除 0 个整理后变空的文件夹"), rule,
               QStringLiteral("DEBUG 文件整理完成了，成功处理了 2 个文件，失败了 1 个文件") }
        << QList<int> { 26, 53, 80, 90, 99, 100 };
    // Flatten moves only b.txt, a.jpg being at the top already: 40 for its file, then 100.
    QTest::newRow("flatten, move") << QStringList() << QStringList() << false << false
                                   << QStringList { QStringLiteral("DEBUG 总文件数: 2"),
                                          QStringLiteral("DEBUG 开始处理文件夹: {P}"),
                                          QStringLiteral("INFO 移动文件: {P}/sub/b.txt -> {P}/b.txt"),
                                          QStringLiteral("INFO 处理完成，共移动 1 个文件"),
                                          QStringLiteral("WARNING 已删除 1 个整理后变空的文件夹"), rule,
                                          QStringLiteral(
                                              "DEBUG 文件整理完成了，成功处理了 1 个文件，失败了 0 个文件") }
                                   << QList<int> { 40, 100 };
    // A copy flatten transfers both files: 40, then 80, then 100.
    QTest::newRow("flatten, copy") << QStringList() << QStringList() << true << false
                                   << QStringList { QStringLiteral("DEBUG 总文件数: 2"),
                                          QStringLiteral("DEBUG 开始处理文件夹: {P}"),
                                          QStringLiteral("INFO 复制文件: {P}/a.jpg -> {D}/a.jpg"),
                                          QStringLiteral("INFO 复制文件: {P}/sub/b.txt -> {D}/b.txt"),
                                          QStringLiteral("INFO 处理完成，共复制 2 个文件"), rule,
                                          QStringLiteral(
                                              "DEBUG 文件整理完成了，成功处理了 2 个文件，失败了 0 个文件") }
                                   << QList<int> { 40, 80, 100 };
    // In flatten mode the FIFO's ERROR line comes during extraction, after b.txt's move.
    QTest::newRow("flatten, a FIFO stays")
        << QStringList() << QStringList() << false << true
        << QStringList { QStringLiteral("DEBUG 总文件数: 3"), QStringLiteral("DEBUG 开始处理文件夹: {P}"),
               QStringLiteral("INFO 移动文件: {P}/sub/b.txt -> {P}/b.txt"),
               QStringLiteral("ERROR 处理文件 {P}/sub/deeper/f.jpg 时出错: 不是普通文件"),
               QStringLiteral("INFO 处理完成，共移动 1 个文件"),
               QStringLiteral("WARNING 已删除 0 个整理后变空的文件夹"), rule,
               QStringLiteral("DEBUG 文件整理完成了，成功处理了 1 个文件，失败了 1 个文件") }
        << QList<int> { 26, 100 };
}

void TestArrangeWorker::exact_log_and_progress()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, parts);
    QFETCH(bool, copy);
    QFETCH(bool, fifo);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, progress);

    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:06:07 08:09:10"))));
    QVERIFY(write_file(at(QStringLiteral("photos/sub/b.txt")), "b"));
    // A FIFO named like a photo, two levels down.
    if (fifo) {
        QVERIFY(QDir().mkpath(at(QStringLiteral("photos/sub/deeper"))));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(at(QStringLiteral("photos/sub/deeper/f.jpg"))).constData(), 0600), 0);
    }
    if (copy)
        QVERIFY(QDir().mkpath(at(QStringLiteral("dest"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = levels;
    choices.parts = parts;
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    QVERIFY2(result.malformed.isEmpty(), qPrintable(result.malformed.join(QLatin1Char('\n'))));
    check_invariants(
        before, snapshot(root()), { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());

    QStringList expected;
    // Placeholders replaced by absolute paths.
    for (QString line : lines)
        expected << line.replace(QStringLiteral("{P}"), at(QStringLiteral("photos")))
                        .replace(QStringLiteral("{D}"), at(QStringLiteral("dest")));
    // The whole log, line for line.
    QCOMPARE(result.lines, expected);
    QCOMPARE(result.progress, progress);
}

// --- Bad input ------------------------------------------------------------------------------

void TestArrangeWorker::bad_input_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<bool>("copy");
    QTest::newRow("levels, move") << QStringList { QStringLiteral("年份"), QStringLiteral("拍摄设备") }
                                  << QStringList() << false;
    QTest::newRow("levels and tags, move")
        << QStringList { QStringLiteral("年份"), QStringLiteral("拍摄设备") }
        << QStringList { QStringLiteral("年份"), QStringLiteral("品牌"), QStringLiteral("原名") } << false;
    // Flatten mode.
    QTest::newRow("flatten, move") << QStringList() << QStringList() << false;
    QTest::newRow("levels, copy") << QStringList { QStringLiteral("年份"), QStringLiteral("拍摄设备") }
                                  << QStringList() << true;
}

void TestArrangeWorker::bad_input()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, parts);
    QFETCH(bool, copy);

    const QString photos = at(QStringLiteral("photos"));
    // Zero bytes under a .jpg name.
    QVERIFY(write_file(photos + QStringLiteral("/sub/empty.jpg"), QByteArray()));
    QFile dscn(media_dir + QStringLiteral("/DSCN0010.jpg"));
    QVERIFY(dscn.open(QIODevice::ReadOnly));
    const QByteArray whole = dscn.readAll();
    // The first 3000 bytes of a real JPEG.
    QVERIFY(write_file(photos + QStringLiteral("/sub/truncated.jpg"), whole.left(3000)));
    // Only the first 300 bytes of the same JPEG.
    QVERIFY(write_file(photos + QStringLiteral("/sub/cut-in-exif.jpg"), whole.left(300)));
    // JPEG content under a .heic name.
    QVERIFY(
        make_jpeg(photos + QStringLiteral("/sub/jpeg.heic"), camera(QStringLiteral("2019:01:01 00:00:00"))));
    // PNG content under a .jpg name.
    QVERIFY(copy_media(QStringLiteral("PNG.png"), photos + QStringLiteral("/sub/png.jpg")));
    QVERIFY(copy_media(QStringLiteral("image01551.jpg"), photos + QStringLiteral("/sub/invalid-exif.jpg")));
    // Name and Make both begin with '-'.
    QVERIFY(make_jpeg(photos + QStringLiteral("/-leading.jpg"),
        camera(QStringLiteral("2018:01:01 00:00:00"), QStringLiteral("-Make"))));
    // A newline inside the name.
    QVERIFY(
        make_jpeg(photos + QStringLiteral("/new\nline.jpg"), camera(QStringLiteral("2017:01:01 00:00:00"))));
    QString long_name;
    // 83 three-byte UTF-8 characters make 249 bytes; "ab.jpg" adds 6, giving the 255 bytes checked
    // below.
    for (int i = 0; i < 83; ++i)
        long_name += QStringLiteral("照");
    long_name += QStringLiteral("ab.jpg");
    QCOMPARE(long_name.toUtf8().size(), 255);
    QVERIFY(make_jpeg(photos + QLatin1Char('/') + long_name, camera(QStringLiteral("2016:01:01 00:00:00"))));
    // Camera texts that would lead out of the tree.
    QVERIFY(make_jpeg(photos + QStringLiteral("/sub/evil.jpg"),
        camera(QStringLiteral("2015:01:01 00:00:00"), QStringLiteral("../../escape"))));
    QVERIFY(make_jpeg(photos + QStringLiteral("/sub/dots.jpg"),
        camera(QStringLiteral("2015:01:02 00:00:00"), QStringLiteral(".."))));

    // The path as raw bytes, for names a QString cannot carry.
    const QByteArray raw_photos = QFile::encodeName(photos);
    {
        // The bytes 0xff and 0xfe are not valid UTF-8. O_EXCL makes the open fail if the name
        // already exists.
        const QByteArray bad = raw_photos + "/bad\xff\xfe name.jpg";
        const int fd = ::open(bad.constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "not utf-8", 9), ssize_t(9));
        ::close(fd);
        // A folder whose name is not UTF-8, holding a file.
        QCOMPARE(::mkdir((raw_photos + "/dir\xff").constData(), 0700), 0);
        const int inner
            = ::open((raw_photos + "/dir\xff/inside.txt").constData(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        QVERIFY(inner >= 0);
        QCOMPARE(::write(inner, "inside", 6), ssize_t(6));
        ::close(inner);
    }
    QCOMPARE(::symlink(".", (raw_photos + "/loop").constData()), 0); // a folder linking to itself
    QCOMPARE(::symlink("self.jpg", (raw_photos + "/sub/self.jpg").constData()), 0); // a link to itself
    // A link to the parent, leading out of photos/.
    QCOMPARE(::symlink("..", (raw_photos + "/sub/up").constData()), 0);
    // A FIFO and a socket, both named like photos.
    QCOMPARE(::mkfifo((raw_photos + "/sub/fifo.jpg").constData(), 0600), 0);
    QVERIFY(make_socket(raw_photos + "/sub/socket.jpg"));
    QVERIFY(write_file(at(QStringLiteral("outside/keep.txt")), "outside"));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { photos, true } };
    choices.levels = levels;
    choices.parts = parts;
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    QVERIFY2(result.malformed.isEmpty(), qPrintable(result.malformed.join(QLatin1Char('\n'))));
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());

    // The run ends with its summary; every failure has its one ERROR line.
    QCOMPARE(result.progress.last(), 100);
    // The rule line comes right before the summary.
    QCOMPARE(result.lines.at(result.lines.size() - 2),
        QStringLiteral("DEBUG ========================================"));
    QCOMPARE(result.lines.last(),
        QStringLiteral("DEBUG 文件整理完成了，成功处理了 %1 个文件，失败了 %2 个文件")
            .arg(result.success)
            .arg(result.failure));
    const QStringList errors = result.with_level(QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), result.failure);

    // FIFOs and sockets stay where they are, each with its ERROR line; links stay with a warning.
    for (const char *name : { "photos/sub/fifo.jpg", "photos/sub/socket.jpg" }) {
        // Same kind at the same path: neither moved nor replaced.
        QCOMPARE(after.value(name).kind, before.value(name).kind);
        // Exactly one ERROR line names each of them.
        QCOMPARE(errors.filter(at(QString::fromLatin1(name)) + QStringLiteral(" 时出错")).size(), 1);
    }
    QCOMPARE(after.value("photos/sub/self.jpg").kind, 'l');
    // One warning says the link stays.
    QCOMPARE(result.with_level(QStringLiteral("WARNING"))
                 .filter(QStringLiteral("符号链接保持原位: ") + at(QStringLiteral("photos/sub/self.jpg")))
                 .size(),
        1);
    // The folder linking to itself is still a link and was not followed.
    QCOMPARE(after.value("photos/loop").kind, 'l');
    // Names that are not UTF-8 cannot be named to the file system again: they stay untouched.
    QCOMPARE(after.value("photos/bad\xff\xfe name.jpg"), before.value("photos/bad\xff\xfe name.jpg"));
    QCOMPARE(after.value("photos/dir\xff/inside.txt"), before.value("photos/dir\xff/inside.txt"));
    QCOMPARE(after.value("photos/bad\xff\xfe name.jpg").kind, 'f');
    QCOMPARE(after.value("photos/sub/up").kind, 'l');
    // Unsafe camera texts never make a folder: the file stays, with its ERROR line.
    if (!levels.isEmpty()) {
        // Only with levels is a folder made from the Make, and these two texts must not become
        // one.
        for (const char *name : { "photos/sub/evil.jpg", "photos/sub/dots.jpg" }) {
            QCOMPARE(after.value(name).kind, 'f');
            QCOMPARE(errors.filter(at(QString::fromLatin1(name)) + QStringLiteral(" 时出错")).size(), 1);
        }
    }
    // Broken images are still arranged, by the file system's times.
    if (!copy && !levels.isEmpty()) {
        // In a move with levels these files are gone from their old place, so they were arranged;
        // in flatten mode -leading.jpg is at the top already and stays, and a copy leaves every
        // source.
        for (const char *name : { "photos/sub/empty.jpg", "photos/sub/truncated.jpg", "photos/sub/jpeg.heic",
                 "photos/sub/png.jpg", "photos/-leading.jpg" })
            QVERIFY2(!after.contains(name), name);
    }
}

// --- A file appears at a planned name after planning --------------------------------------------

void TestArrangeWorker::file_appearing_at_target_is_never_replaced_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("move") << false;
    QTest::newRow("copy") << true;
}

void TestArrangeWorker::file_appearing_at_target_is_never_replaced()
{
    QFETCH(bool, copy);
    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/sub/b.jpg")), camera(QStringLiteral("2023:01:01 00:00:00"))));
    // Not const: the entries the test adds are merged in below.
    Tree before = snapshot(root());

    const QString top = copy ? QStringLiteral("dest") : QStringLiteral("photos");
    // The planned target of a.jpg.
    const QString intruder = top + QStringLiteral("/2024/图像/a.jpg");
    const QString intruder_folder = top + QStringLiteral("/2023/图像/b.jpg"); // a folder at a planned name
    // Writing this file makes its parents, so b.jpg's planned name becomes a folder.
    const QString intruder_inner = intruder_folder + QStringLiteral("/inner.txt");
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    bool planted = false;
    choices.on_progress = [&](SmartArrangeThread &, int value) {
        // 80 marks the plan as complete; only the first call at 80 plants the files.
        if (value != 80 || planted)
            return;
        planted = true; // the plan is complete, nothing carried out yet
        write_file(at(intruder), "arrived in the meantime");
        write_file(at(intruder_inner), "inside a folder that arrived");
    };
    const RunResult result = run(choices);
    QVERIFY(planted);
    const Tree after = snapshot(root());

    // The intruding file and the file inside the intruding folder are the test's own.
    for (const QString &added : { intruder, intruder_inner })
        before.insert(added.toUtf8(), after.value(added.toUtf8()));
    // Folders made by write_file's mkpath; in a copy run they include dest itself.
    for (const QString &added : { top + QStringLiteral("/2023/图像/b.jpg"),
             top + QStringLiteral("/2023/图像"), top + QStringLiteral("/2023"),
             top + QStringLiteral("/2024/图像"), top + QStringLiteral("/2024"), top })
        before.insert(added.toUtf8(), after.value(added.toUtf8())); // folders made by the test
    // A file's Tree data is the hex SHA-256 of its content: the intruder keeps its own bytes.
    QCOMPARE(after.value(intruder.toUtf8()).data,
        QCryptographicHash::hash("arrived in the meantime", QCryptographicHash::Sha256).toHex());
    check_invariants(before, after, { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());
    // Both files took _1, as their planned names were found taken.
    QCOMPARE(after.value((top + QStringLiteral("/2024/图像/a_1.jpg")).toUtf8()).data,
        before.value("photos/a.jpg").data);
    QCOMPARE(after.value((top + QStringLiteral("/2023/图像/b_1.jpg")).toUtf8()).data,
        before.value("photos/sub/b.jpg").data);
    // b.jpg's planned name is still the intruding folder.
    QCOMPARE(after.value(intruder_folder.toUtf8()).kind, 'd');
    const QString verb = copy ? QStringLiteral("复制") : QStringLiteral("移动");
    QCOMPARE(result.with_level(QStringLiteral("INFO")),
        (QStringList { QStringLiteral("INFO %1文件: %2 -> %3")
                           .arg(verb, at(QStringLiteral("photos/a.jpg")),
                               at(top + QStringLiteral("/2024/图像/a_1.jpg"))),
            QStringLiteral("INFO %1文件: %2 -> %3")
                .arg(verb, at(QStringLiteral("photos/sub/b.jpg")),
                    at(top + QStringLiteral("/2023/图像/b_1.jpg"))) }));
    QCOMPARE(result.success, 2);
}

// --- Registered folders inside one another -----------------------------------------------------

void TestArrangeWorker::nested_registered_folders_take_each_file_once_data()
{
    QTest::addColumn<bool>("flatten");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("nested_first");
    QTest::addColumn<QStringList>("expected"); // "new path=original path below photos/"

    // Outer entry first: its plan takes the nested files to photos/2023 and photos/2022, and each
    // file is still taken once.
    QTest::newRow("plan, move, outer first")
        << false << false << false
        << QStringList { QStringLiteral("photos/2024/图像/top.jpg=top.jpg"),
               QStringLiteral("photos/2023/图像/n.jpg=nested/n.jpg"),
               QStringLiteral("photos/2022/图像/d.jpg=nested/deep/d.jpg") };
    // Nested entry first: it arranges its files below photos/nested, and the outer entry leaves
    // them there.
    QTest::newRow("plan, move, nested first")
        << false << false << true
        << QStringList { QStringLiteral("photos/2024/图像/top.jpg=top.jpg"),
               QStringLiteral("photos/nested/2023/图像/n.jpg=nested/n.jpg"),
               QStringLiteral("photos/nested/2022/图像/d.jpg=nested/deep/d.jpg") };
    const QStringList plan_copies { QStringLiteral("dest/2024/图像/top.jpg=top.jpg"),
        QStringLiteral("dest/2023/图像/n.jpg=nested/n.jpg"),
        QStringLiteral("dest/2022/图像/d.jpg=nested/deep/d.jpg") };
    // Copies: one copy of each file, whatever the order of the entries.
    QTest::newRow("plan, copy, outer first") << false << true << false << plan_copies;
    QTest::newRow("plan, copy, nested first") << false << true << true << plan_copies;
    QTest::newRow("flatten, move, outer first") << true << false << false
                                                << QStringList { QStringLiteral("photos/top.jpg=top.jpg"),
                                                       QStringLiteral("photos/n.jpg=nested/n.jpg"),
                                                       QStringLiteral("photos/d.jpg=nested/deep/d.jpg") };
    // The nested entry has put d.jpg at its top; the outer one leaves it there.
    QTest::newRow("flatten, move, nested first")
        << true << false << true
        << QStringList { QStringLiteral("photos/top.jpg=top.jpg"),
               QStringLiteral("photos/n.jpg=nested/n.jpg"),
               QStringLiteral("photos/nested/d.jpg=nested/deep/d.jpg") };
    const QStringList flat_copies { QStringLiteral("dest/top.jpg=top.jpg"),
        QStringLiteral("dest/n.jpg=nested/n.jpg"), QStringLiteral("dest/d.jpg=nested/deep/d.jpg") };
    QTest::newRow("flatten, copy, outer first") << true << true << false << flat_copies;
    QTest::newRow("flatten, copy, nested first") << true << true << true << flat_copies;
}

void TestArrangeWorker::nested_registered_folders_take_each_file_once()
{
    QFETCH(bool, flatten);
    QFETCH(bool, copy);
    QFETCH(bool, nested_first);
    QFETCH(QStringList, expected);

    QVERIFY(make_jpeg(at(QStringLiteral("photos/top.jpg")), camera(QStringLiteral("2024:01:01 00:00:00"))));
    QVERIFY(
        make_jpeg(at(QStringLiteral("photos/nested/n.jpg")), camera(QStringLiteral("2023:01:01 00:00:00"))));
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/nested/deep/d.jpg")), camera(QStringLiteral("2022:01:01 00:00:00"))));
    if (copy)
        QVERIFY(QDir().mkpath(at(QStringLiteral("dest"))));
    const Tree before = snapshot(root());

    // "继续添加": a folder registered inside one that includes its subfolders.
    RunChoices choices;
    const FolderEntry outer { at(QStringLiteral("photos")), true };
    const FolderEntry nested { at(QStringLiteral("photos/nested")), true };
    choices.folders
        = nested_first ? QList<FolderEntry> { nested, outer } : QList<FolderEntry> { outer, nested };
    if (!flatten)
        choices.levels = { QStringLiteral("年份") };
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());

    QCOMPARE(result.with_level(QStringLiteral("ERROR")), QStringList());
    QCOMPARE(result.failure, 0);
    QSet<QByteArray> files, expected_files;
    for (const QString &item : expected) {
        const QStringList pair = item.split(QLatin1Char('='));
        expected_files.insert(pair.at(0).toUtf8());
        QCOMPARE(after.value(pair.at(0).toUtf8()).data, before.value("photos/" + pair.at(1).toUtf8()).data);
    }
    const QByteArray top = copy ? QByteArray("dest") : QByteArray("photos");
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it->kind == 'f' && at_or_below(it.key(), top))
            files.insert(it.key());
    }
    QCOMPARE(files, expected_files); // one copy of each, nothing moved twice
    const int untouched = (flatten && !copy) ? 1 : 0; // the top file of a flatten move stays
    QCOMPARE(result.success, int(expected.size()) - untouched);
}

// --- The location tag through a local address service -------------------------------------------

void TestArrangeWorker::location_tag_through_the_address_service_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("an address") << QStringLiteral("意大利托斯卡纳大区") << true;
    QTest::newRow("an address with a slash") << QStringLiteral("上海/浦东") << false;
}

void TestArrangeWorker::location_tag_through_the_address_service()
{
    QFETCH(QString, address);
    QFETCH(bool, renamed);

    // A local HTTP server, answered from within run()'s event loop.
    LocalHttpServer server;
    QVERIFY(server.listening());
    // Every request gets this reply, with the row's address as formatted_address.
    server.answer(
        QStringLiteral(R"({"status":"1","infocode":"10000","regeocode":{"formatted_address":"%1"}})")
            .arg(address)
            .toUtf8());
    // The key and host that run() passes to the worker.
    m_store->store().update_setting(QStringLiteral("amap_key"), QStringLiteral("test-key"));
    m_store->store().update_setting(QStringLiteral("amap_host"), server.host());

    // Two photos taken 60 m apart: one service call, the second from the cache.
    QVERIFY(copy_media(QStringLiteral("DSCN0010.jpg"), at(QStringLiteral("photos/DSCN0010.jpg"))));
    QVERIFY(copy_media(QStringLiteral("DSCN0021.jpg"), at(QStringLiteral("photos/sub/DSCN0021.jpg"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.parts = { QStringLiteral("位置"), QStringLiteral("原名") };
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });

    // One request served both photos.
    QCOMPARE(server.requests().size(), 1);
    // The stored count of calls for the day.
    QCOMPARE(m_store->store().get_gaode_api_stats().daily_calls, 1);
    // The key never appears in the log.
    QVERIFY(!result.lines.join(QLatin1Char('\n')).contains(QStringLiteral("test-key")));
    // The address becomes the location part before the original name.
    if (renamed) {
        QCOMPARE(after.value((QStringLiteral("photos/") + address + QStringLiteral("-DSCN0010.jpg")).toUtf8())
                     .data,
            before.value("photos/DSCN0010.jpg").data);
        QCOMPARE(
            after.value((QStringLiteral("photos/sub/") + address + QStringLiteral("-DSCN0021.jpg")).toUtf8())
                .data,
            before.value("photos/sub/DSCN0021.jpg").data);
        QCOMPARE(result.success, 2);
        QCOMPARE(result.failure, 0);
    } else {
        // The address holds '/', which a file name cannot: both files fail and nothing changes.
        QCOMPARE(after, before);
        QCOMPARE(result.with_level(QStringLiteral("ERROR")).size(), 2);
        QCOMPARE(result.failure, 2);
    }
}

void TestArrangeWorker::target_folder_that_is_a_link_is_refused()
{
    // photos/2024 leads elsewhere: following it would carry a photo out of the chosen folders.
    QVERIFY(QDir().mkpath(at(QStringLiteral("elsewhere"))));
    QVERIFY(QDir().mkpath(at(QStringLiteral("photos"))));
    // photos/2024 is a link to elsewhere/.
    QVERIFY(QFile::link(at(QStringLiteral("elsewhere")), at(QStringLiteral("photos/2024"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")),
        camera(QStringLiteral("2024:03:03 03:03:03"), QStringLiteral("A"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/b.jpg")),
        camera(QStringLiteral("2023:03:03 03:03:03"), QStringLiteral("B"))));

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    const RunResult result = run(choices);

    // Nothing reached elsewhere/.
    QVERIFY(QDir(at(QStringLiteral("elsewhere"))).isEmpty());
    // a.jpg, planned through the link, stays where it was.
    QVERIFY(QFileInfo::exists(at(QStringLiteral("photos/a.jpg"))));
    // b.jpg's target folder is real, so it is arranged.
    QVERIFY(QFileInfo::exists(at(QStringLiteral("photos/2023/图像/b.jpg"))));
    QCOMPARE(result.with_level(QStringLiteral("ERROR")),
        QStringList { QStringLiteral("ERROR 处理文件 %1 时出错: 目标文件夹 %2 是一个链接")
                          .arg(at(QStringLiteral("photos/a.jpg")), at(QStringLiteral("photos/2024"))) });
    QCOMPARE(result.success, 1);
    QCOMPARE(result.failure, 1);
}

void TestArrangeWorker::flatten_copy_into_new_destination()
{
    QVERIFY(make_jpeg(at(QStringLiteral("photos/sub/a.jpg")),
        camera(QStringLiteral("2024:03:03 03:03:03"), QStringLiteral("A"))));
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    // out/new does not exist; both folders are made.
    choices.destination = at(QStringLiteral("out/new"));
    const RunResult result = run(choices);
    // sub/a.jpg lands at the top of the new folder.
    QVERIFY(QFileInfo::exists(at(QStringLiteral("out/new/a.jpg"))));
    // The source stays, as in any copy run.
    QVERIFY(QFileInfo::exists(at(QStringLiteral("photos/sub/a.jpg"))));
    QCOMPARE(result.success, 1);
    QCOMPARE(result.failure, 0);
}

// --- Names made of empty parts ------------------------------------------------------------------

void TestArrangeWorker::empty_name_stays_in_its_folder_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QStringList>("expected"); // below the root of the target tree
    // No file has a capture time, so the year part and each whole name are empty, and each file
    // takes the counter alone: "_1". README and LICENSE sit in different folders, so both get _1;
    // no-time.jpg keeps its extension.
    QTest::newRow("move, no levels") << QStringList() << QStringList { QStringLiteral("年份") } << "-"
                                     << false
                                     << QStringList { QStringLiteral("photos/_1"),
                                            QStringLiteral("photos/sub/_1"),
                                            QStringLiteral("photos/sub/_1.jpg") };
    // With a year level all three land under 未知; README and LICENSE share 未知/其他 and take _1 and
    // _2.
    QTest::newRow("move, a level") << QStringList { QStringLiteral("年份") }
                                   << QStringList { QStringLiteral("年份") } << "-" << false
                                   << QStringList { QStringLiteral("photos/未知/其他/_1"),
                                          QStringLiteral("photos/未知/其他/_2"),
                                          QStringLiteral("photos/未知/图像/_1.jpg") };
    // Two empty parts and no separator: still an empty name.
    QTest::newRow("move, two time tags, no separator")
        << QStringList() << QStringList { QStringLiteral("年份"), QStringLiteral("月份") } << "" << false
        << QStringList { QStringLiteral("photos/_1"), QStringLiteral("photos/sub/_1"),
               QStringLiteral("photos/sub/_1.jpg") };
    // The dots between empty parts do not count as a name: still _1.
    QTest::newRow("move, time tags joined by dots")
        << QStringList()
        << QStringList { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("日") } << "."
        << false
        << QStringList { QStringLiteral("photos/_1"), QStringLiteral("photos/sub/_1"),
               QStringLiteral("photos/sub/_1.jpg") };
    // A copy puts all three at the top of dest, where README and LICENSE meet and take _1 and _2.
    QTest::newRow("copy, no levels") << QStringList() << QStringList { QStringLiteral("时间") } << "-" << true
                                     << QStringList { QStringLiteral("dest/_1"), QStringLiteral("dest/_2"),
                                            QStringLiteral("dest/_1.jpg") };
}

void TestArrangeWorker::empty_name_stays_in_its_folder()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, parts);
    QFETCH(QString, separator);
    QFETCH(bool, copy);
    QFETCH(QStringList, expected);
    // No capture time: every time tag is empty, and so is the whole new name.
    QVERIFY(write_file(at(QStringLiteral("photos/README")), "readme\n"));
    QVERIFY(write_file(at(QStringLiteral("photos/sub/LICENSE")), "license\n"));
    // No capture time, but a make.
    QVERIFY(
        make_jpeg(at(QStringLiteral("photos/sub/no-time.jpg")), camera(QString(), QStringLiteral("Canon"))));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = levels;
    choices.parts = parts;
    choices.separator = separator;
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult first = run(choices);
    QVERIFY2(first.malformed.isEmpty(), qPrintable(first.malformed.join(QLatin1Char('\n'))));
    QCOMPARE(first.failure, 0);
    QCOMPARE(first.success, 3);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") }, copy ? QStringLiteral("dest") : QString());
    for (const QString &path : expected)
        QVERIFY2(after.value(path.toUtf8()).kind == 'f', qPrintable(path));
    // The counter never attaches to a folder: no photos_1 or dest_1 appears next to them.
    QVERIFY(!QFileInfo::exists(at(QStringLiteral("photos_1"))));
    QVERIFY(!QFileInfo::exists(at(QStringLiteral("dest_1"))));

    // Such names are this run's names too: a second run leaves them.
    const RunResult second = run(choices);
    QCOMPARE(second.success, 0);
    QCOMPARE(second.failure, 0);
    QCOMPARE(snapshot(root()), after);
}

// --- Reruns of copy runs ----------------------------------------------------------------------

void TestArrangeWorker::copy_rerun_skips_identical_files_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("levels") << QStringList { QStringLiteral("年份"), QStringLiteral("拍摄设备") }
                            << QStringList();
    QTest::newRow("tags") << QStringList() << QStringList { QStringLiteral("年份"), QStringLiteral("原名") };
    QTest::newRow("flatten") << QStringList() << QStringList();
}

void TestArrangeWorker::copy_rerun_skips_identical_files()
{
    QFETCH(QStringList, levels);
    QFETCH(QStringList, parts);
    make_standard_tree();
    // Two files with one planned name: the second copy carries a counter.
    QVERIFY(make_jpeg(at(QStringLiteral("photos/other/canon.jpg")),
        camera(QStringLiteral("2024:05:01 10:30:00"), QStringLiteral("Canon"), QStringLiteral("EOS R5"))));
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = levels;
    choices.parts = parts;
    choices.destination = at(QStringLiteral("dest"));
    const RunResult first = run(choices);
    // The nine standard files plus other/canon.jpg.
    QCOMPARE(first.success, 10);
    QCOMPARE(first.skipped, 0);
    const Tree copied = snapshot(root());

    // The rerun copies nothing again, and says so for each file.
    const RunResult second = run(choices);
    QCOMPARE(second.success, 0);
    QCOMPARE(second.failure, 0);
    // Each file found identical at its planned place is skipped.
    QCOMPARE(second.skipped, 10);
    QCOMPARE(second.with_level(QStringLiteral("INFO"))
                 .filter(QStringLiteral("目标位置已有相同的文件，跳过: "))
                 .size(),
        10);
    // The rerun changed nothing.
    QCOMPARE(snapshot(root()), copied);

    // A source that changed since is copied again, beside the old copy; the rest is skipped.
    QVERIFY(write_file(at(QStringLiteral("photos/notes.txt")), "notes, edited\n"));
    const Tree edited = snapshot(root());
    const RunResult third = run(choices);
    // Only the edited notes.txt is copied again.
    QCOMPARE(third.success, 1);
    QCOMPARE(third.skipped, 9);
    const Tree after = snapshot(root());
    // One new entry, the new copy; the old copy stays beside it.
    QCOMPARE(after.size(), edited.size() + 1);
    // Checked against the tree as it was after the edit.
    check_invariants(edited, after, { QStringLiteral("photos") }, QStringLiteral("dest"));
}

// A changed photo of the same size, whose first 64 KB and time are those of its old copy, is
// another photo: it is copied again, never skipped.
void TestArrangeWorker::copy_rerun_compares_whole_contents()
{
    const QString photo = at(QStringLiteral("photos/big.jpg"));
    QVERIFY(make_jpeg(photo, camera(QStringLiteral("2024:05:01 10:30:00"))));
    {
        QFile file(photo);
        QVERIFY(file.open(QIODevice::Append));
        file.write(QByteArray(100000, '\0')); // after the image's end: still a readable JPEG
    }
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    choices.destination = at(QStringLiteral("dest"));
    QCOMPARE(run(choices).success, 1);

    QFile file(photo);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    // 1000 bytes before the end lies past the first 64 KB, as the file is over 100000 bytes long;
    // overwriting one byte there keeps the size.
    QVERIFY(file.seek(file.size() - 1000));
    file.write("x");
    // mtime put back, so size, first 64 KB and time all match the first copy.
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    const RunResult rerun = run(choices);
    QCOMPARE(rerun.skipped, 0);
    QCOMPARE(rerun.success, 1);
    QDir copies(at(QStringLiteral("dest/2024/图像")));
    // The old copy and the new one, side by side.
    QCOMPARE(copies.entryList(QDir::Files).size(), 2);
}

// --- Temporary files of a run that was killed ---------------------------------------------------

void TestArrangeWorker::stale_temporaries_removed_never_arranged_data()
{
    QTest::addColumn<QStringList>("levels");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("plan_only");
    QTest::newRow("move") << QStringList { QStringLiteral("年份") } << false << false;
    QTest::newRow("copy") << QStringList { QStringLiteral("年份") } << true << false;
    QTest::newRow("flatten") << QStringList() << false << false;
    QTest::newRow("dry run") << QStringList { QStringLiteral("年份") } << false << true;
}

void TestArrangeWorker::stale_temporaries_removed_never_arranged()
{
    QFETCH(QStringList, levels);
    QFETCH(bool, copy);
    QFETCH(bool, plan_only);
    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:05:01 10:30:00"))));
    // Names beginning ".moxafen-"; the third lies where a copy run's target folder would be.
    const QStringList stale = { QStringLiteral("photos/.moxafen-k3j2.part"),
        QStringLiteral("photos/sub/.moxafen-0a9z.part"), QStringLiteral("dest/2024/图像/.moxafen-cut.part") };
    for (const QString &path : stale)
        QVERIFY(write_file(at(path), "half a photo"));

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = levels;
    // No levels and no parts: flatten mode.
    if (levels.isEmpty())
        choices.parts = {};
    choices.plan_only = plan_only;
    if (copy)
        choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    QCOMPARE(result.failure, 0);
    // Never part of a plan or a transfer.
    for (const PlanEntry &entry : result.plan)
        QVERIFY2(!result.plan.old_path(entry).contains(QStringLiteral(".moxafen-")),
            qPrintable(result.plan.old_path(entry)));
    // No transfer line names one.
    QCOMPARE(result.lines.filter(QStringLiteral(".moxafen-")).filter(QStringLiteral("-> ")), QStringList());
    if (plan_only) {
        for (const QString &path : stale)
            QVERIFY2(QFileInfo::exists(at(path)), qPrintable(path)); // a dry run changes nothing
        return;
    }
    QVERIFY(!QFileInfo::exists(at(stale.at(0))));
    QVERIFY(!QFileInfo::exists(at(stale.at(1))));
    QCOMPARE(QFileInfo::exists(at(stale.at(2))), !copy); // in the destination only a copy run looks
    // One warning per removed temporary: two in photos/, plus the one in dest/ in a copy run.
    QCOMPARE(result.with_level(QStringLiteral("WARNING"))
                 .filter(QStringLiteral("已删除中断的整理留下的临时文件"))
                 .size(),
        copy ? 3 : 2);
}

// --- Two runs at once ---------------------------------------------------------------------------

void TestArrangeWorker::folders_held_by_another_run_are_refused_data()
{
    QTest::addColumn<QString>("held");
    QTest::addColumn<bool>("refused");
    // A held folder that overlaps the run's folders or its destination is refused; a folder beside
    // them is not.
    QTest::newRow("the registered folder") << "photos" << true;
    QTest::newRow("a folder inside it") << "photos/sub" << true;
    // An empty name stands for the root, above photos/ and dest/.
    QTest::newRow("the folder above it") << "" << true;
    QTest::newRow("the destination") << "dest" << true;
    QTest::newRow("a folder beside it") << "elsewhere" << false;
}

void TestArrangeWorker::folders_held_by_another_run_are_refused()
{
    QFETCH(QString, held);
    QFETCH(bool, refused);
    QVERIFY(make_jpeg(at(QStringLiteral("photos/sub/a.jpg")), camera(QStringLiteral("2024:05:01 10:30:00"))));
    QVERIFY(QDir().mkpath(at(QStringLiteral("elsewhere"))));
    const Tree before = snapshot(root());

    // Stands for another run holding folders until release().
    FolderLock other;
    QString problem;
    const QString lock_folder = FolderLock::default_folder();
    // The same lock folder a run of the worker uses.
    QCOMPARE(other.acquire(lock_folder, { held.isEmpty() ? root() : at(held) }, &problem),
        FolderLock::Outcome::Taken);

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    if (refused) {
        QVERIFY2(result.refusal.startsWith(QStringLiteral("另一个整理任务正在处理文件夹 ")),
            qPrintable(result.refusal));
        // A refused run logs only the refusal, as one ERROR line.
        QCOMPARE(result.lines, QStringList { QStringLiteral("ERROR ") + result.refusal });
        // No progress either.
        QCOMPARE(result.progress, QList<int>());
        QCOMPARE(snapshot(root()), before);
        // Once the other run ends, the same run goes ahead.
        other.release();
        const RunResult again = run(choices);
        QCOMPARE(again.refusal, QString());
        QCOMPARE(again.success, 1);
    } else {
        QCOMPARE(result.refusal, QString());
        QCOMPARE(result.success, 1);
    }
}

// --- Paths beyond the system's limit --------------------------------------------------------------

void TestArrangeWorker::folder_beyond_the_path_limit_is_reported()
{
    QVERIFY(make_jpeg(at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:05:01 10:30:00"))));
    // Folders of 200 characters, nested until the path passes PATH_MAX; made relative to each
    // other, as only such calls can.
    const QByteArray step(200, 'd');
    // A descriptor of photos/; each step below is made relative to the one above.
    int fd = ::open(QFile::encodeName(at(QStringLiteral("photos"))).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    qsizetype length = QFile::encodeName(at(QStringLiteral("photos"))).size();
    int depth = 0;
    // Each step adds 200 bytes and a '/' until the absolute path is 300 bytes past PATH_MAX.
    while (length < PATH_MAX + 300) {
        QCOMPARE(::mkdirat(fd, step.constData(), 0700), 0);
        // Opens the new folder; the old descriptor is closed once the next is open.
        const int next = ::openat(fd, step.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        QVERIFY(next >= 0);
        fd = next;
        length += step.size() + 1;
        ++depth;
    }
    // deep.jpg lies beyond the limit.
    const int file = ::openat(fd, "deep.jpg", O_CREAT | O_EXCL | O_WRONLY, 0600);
    QVERIFY(file >= 0);
    ::close(file);
    ::close(fd);

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    const RunResult result = run(choices);
    const QStringList errors = result.with_level(QStringLiteral("ERROR"));
    // One error, for the folder beyond the limit.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(
                 QStringLiteral("ERROR 路径太长，无法访问文件夹: ") + at(QStringLiteral("photos/"))),
        qPrintable(errors.first()));
    QCOMPARE(result.failure, 1);
    QCOMPARE(result.success, 1); // the reachable photo is still arranged
    QVERIFY(QFileInfo::exists(at(QStringLiteral("photos/2024/图像/a.jpg"))));
    // QDir cannot remove what lies beyond the limit.
    QCOMPARE(
        QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), at(QStringLiteral("photos")) }), 0);
    Q_UNUSED(depth)
}

// --- A target folder that cannot be made ------------------------------------------------------

void TestArrangeWorker::unmade_target_folder_fails_its_files_only()
{
    // Make texts the file system refuses as folder names: far too long, or taken by a file.
    const QString long_make = QString(300, QLatin1Char('M'));
    // 300 'M' bytes exceed the 255 a name may hold; two files need that folder.
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/a.jpg")), camera(QStringLiteral("2024:05:01 10:30:00"), long_make)));
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/b.jpg")), camera(QStringLiteral("2024:05:02 10:30:00"), long_make)));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/c.jpg")),
        camera(QStringLiteral("2024:05:03 10:30:00"), QStringLiteral("Taken"))));
    QVERIFY(make_jpeg(at(QStringLiteral("photos/d.jpg")),
        camera(QStringLiteral("2024:05:04 10:30:00"), QStringLiteral("Nikon"))));
    // A file named Taken where c.jpg's device folder would go.
    QVERIFY(write_file(at(QStringLiteral("dest/Taken")), "a file where a folder is needed"));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("拍摄设备") };
    choices.destination = at(QStringLiteral("dest"));
    const RunResult result = run(choices);
    check_invariants(before, snapshot(root()), { QStringLiteral("photos") }, QStringLiteral("dest"));
    QCOMPARE(result.failure, 3); // each file that needed such a folder
    QCOMPARE(result.success, 1);
    const QStringList errors = result.with_level(QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), 3);
    for (const char *name : { "a.jpg", "b.jpg", "c.jpg" })
        QCOMPARE(errors
                     .filter(at(QStringLiteral("photos/")) + QString::fromLatin1(name)
                         + QStringLiteral(" 时出错: 无法创建文件夹"))
                     .size(),
            1);
    // Nikon's folder is made and d.jpg arrives.
    QVERIFY(QFileInfo::exists(at(QStringLiteral("dest/Nikon/图像/d.jpg"))));
    QCOMPARE(result.progress.last(), 100);
}

// A file planned to the name another file of the run holds until its own move takes that
// name once the other has moved, however the moves are grouped.
void TestArrangeWorker::name_freed_by_an_earlier_move_is_taken()
{
    // Three photos first, so that the two below are carried out together.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(make_jpeg(at(QStringLiteral("photos/f%1.jpg").arg(i)),
            camera(QStringLiteral("2020:01:0%1 00:00:00").arg(i))));
    // Holds the name 2008.jpg in 2008/图像, and leaves for 2010.
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/2008/图像/2008.jpg")), camera(QStringLiteral("2010:05:05 00:00:00"))));
    // Planned to 2008/图像/2008.jpg; walked after the file above.
    QVERIFY(make_jpeg(
        at(QStringLiteral("photos/2008/图像/zz/x.jpg")), camera(QStringLiteral("2008:06:06 00:00:00"))));
    const Tree before = snapshot(root());
    const QByteArray leaving = before.value(QByteArray("photos/2008/图像/2008.jpg")).data;
    const QByteArray coming = before.value(QByteArray("photos/2008/图像/zz/x.jpg")).data;
    // Both contents are known, non-empty and distinct, so the checks below tell them apart.
    QVERIFY(!leaving.isEmpty() && !coming.isEmpty() && leaving != coming);

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    // The name is the year alone.
    choices.parts = { QStringLiteral("年份") };
    const RunResult result = run(choices);
    QCOMPARE(result.failure, 0);
    QCOMPARE(result.success, 5);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });
    // The 2010 photo left for 2010/图像/2010.jpg.
    QCOMPARE(after.value(QByteArray("photos/2010/图像/2010.jpg")).data, leaving);
    // x.jpg took the plain name that was freed.
    QCOMPARE(after.value(QByteArray("photos/2008/图像/2008.jpg")).data, coming);
    // No counter was needed.
    QVERIFY(!after.contains(QByteArray("photos/2008/图像/2008_1.jpg")));
}

// --- A run of many files ----------------------------------------------------------------------

void TestArrangeWorker::run_larger_than_a_part_data()
{
    // The plan of a large run is carried out a part at a time while later files are read.
    QTest::addColumn<int>("hold_at"); // the progress value at which the run is asked to stop
    // 0: never held.
    QTest::newRow("to its end") << 0;
    // Half the files planned: the first part has been moved, the rest stays where it was.
    QTest::newRow("stopped while later files are planned") << 50;
}

void TestArrangeWorker::run_larger_than_a_part()
{
    QFETCH(int, hold_at);
    // 700 files in two folders, all planned to one name: the counters follow the plan's order
    // across the parts, and no file is taken twice or left out.
    constexpr int kFiles = 700;
    const QString sample = at(QStringLiteral("sample.jpg"));
    // One tagged JPEG is made at the root, read into memory and removed, so it is no part of the
    // tree.
    QVERIFY(make_jpeg(sample, camera(QStringLiteral("2024:06:01 12:00:00"))));
    QFile sample_file(sample);
    QVERIFY(sample_file.open(QIODevice::ReadOnly));
    const QByteArray bytes = sample_file.readAll();
    sample_file.close();
    QVERIFY(QFile::remove(sample));
    // Even numbers go to photos/a, odd ones to photos/b.
    const auto source
        = [](int i) { return QStringLiteral("photos/%1/p%2.jpg").arg(i % 2 ? "b" : "a").arg(i); };
    for (int i = 0; i < kFiles; ++i) {
        QDir().mkpath(QFileInfo(at(source(i))).absolutePath());
        // Bytes after the image's end keep each file distinct without changing what is read.
        QVERIFY(write_file(at(source(i)), bytes + QByteArray::number(i)));
    }
    const Tree before = snapshot(root());

    StopWhen stop_when([hold_at](int value) { return hold_at > 0 && value >= hold_at; });
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    choices.parts = { QStringLiteral("=same") };
    choices.on_progress = [&](SmartArrangeThread &, int value) { stop_when.progress(value); };
    // The drive holds only when asked to; otherwise it just starts the worker and run() waits in
    // wait().
    const RunResult result = run(choices, [&](SmartArrangeThread &worker) {
        if (hold_at > 0)
            stop_when.drive(worker);
        else
            worker.start();
    });
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });
    QCOMPARE(result.failure, 0);

    // Each move took the next counter, in the order of the plan.
    const QStringList moves = result.with_level(QStringLiteral("INFO")).filter(QStringLiteral("移动文件: "));
    QCOMPARE(moves.size(), result.success);
    // The k-th move took the k-th name: same.jpg, then same_1.jpg, same_2.jpg and on.
    for (int k = 0; k < moves.size(); ++k) {
        const QString name = k == 0 ? QStringLiteral("same.jpg") : QStringLiteral("same_%1.jpg").arg(k);
        QVERIFY2(
            moves.at(k).endsWith(QStringLiteral(" -> ") + at(QStringLiteral("photos/2024/图像/") + name)),
            qPrintable(moves.at(k)));
    }
    // Sources still at their old paths.
    int left = 0;
    for (int i = 0; i < kFiles; ++i)
        left += after.contains(source(i).toUtf8()) ? 1 : 0;
    if (hold_at == 0) {
        QCOMPARE(result.success, kFiles);
        QCOMPARE(left, 0);
        QCOMPARE(result.progress.last(), 100);
        QVERIFY(!result.stopped);
    } else {
        QVERIFY(stop_when.held);
        QVERIFY(result.stopped);
        // The part planned before the stop was moved; nothing planned after it was begun.
        QCOMPARE(result.success, 256);
        // Exactly the moved files left their old paths.
        QCOMPARE(left, kFiles - 256);
        QVERIFY(result.lines.contains(QStringLiteral("WARNING 文件重命名操作被用户中断")));
        QVERIFY(result.progress.last() < 100);
    }
}

void TestArrangeWorker::emptied_folders_count_only_the_users()
{
    // One file leaves the user's folder old/, which is then removed; another file's move
    // fails after its target folders were made, and the run takes those away again. The line
    // counts the user's folder alone.
    QVERIFY(lay({ "photos/old/a.jpg=DSCN0010.jpg", "photos/fails.jpg=Canon_40D.jpg" }));
    // The real system calls, with renameat2 replaced below.
    FileTransfer::SystemCalls calls = FileTransfer::testing::real_system_calls();
    calls.renameat2 = [](int old_dir, const char *from, int new_dir, const char *to, unsigned flags) -> int {
        // Only renames whose source ends with fails.jpg fail, with EIO; every other goes to the
        // real call.
        if (QByteArray(from).endsWith("fails.jpg")) {
            errno = EIO;
            return -1;
        }
        return FileTransfer::testing::real_system_calls().renameat2(old_dir, from, new_dir, to, flags);
    };
    // Installed for the rest of this test.
    const FileTransfer::testing::SystemCallsOverride failing(calls);
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份"), QStringLiteral("月份") };
    const RunResult result = run(choices);
    QCOMPARE(result.success, 1);
    QCOMPARE(result.failure, 1);
    QVERIFY(!QFileInfo::exists(at(QStringLiteral("photos/old"))));
    // The target folders made for fails.jpg are gone again.
    QVERIFY(!QFileInfo::exists(at(QStringLiteral("photos/2008/05"))));
    // fails.jpg stays where it was.
    QVERIFY(QFileInfo::exists(at(QStringLiteral("photos/fails.jpg"))));
    QVERIFY2(result.lines.contains(QStringLiteral("WARNING 已删除 1 个整理后变空的文件夹")),
        qPrintable(result.lines.join(QLatin1Char('\n'))));
}

bool TestArrangeWorker::lay(const QStringList &files)
{
    for (const QString &file : files) {
        // '@' is looked for first: "photos/IMG_5.MOV@<identifier>" makes a movie carrying that
        // identifier.
        if (const qsizetype at_sign = file.indexOf(QLatin1Char('@')); at_sign > 0) {
            const QString relative = file.left(at_sign);
            QDir().mkpath(QFileInfo(at(relative)).absolutePath());
            // Movie boxes from MovieBoxes with a fixed brand and time value, and the identifier as
            // metadata.
            const QByteArray movie = MovieBoxes::movie("qt  ", 3'640'487'422ull,
                MovieBoxes::apple_metadata(
                    { { "com.apple.quicktime.content.identifier", file.mid(at_sign + 1).toUtf8() } }));
            if (!write_file(at(relative), movie))
                return false;
            continue;
        }
        const qsizetype equals = file.indexOf(QLatin1Char('='));
        const qsizetype colon = file.indexOf(QLatin1Char(':'));
        // '=' before any ':' means a sample copy, as in "photos/a.jpg=DSCN0010.jpg"; otherwise the
        // text after ':' is written, so "photos/IMG_8.JPG.json:{}" holds "{}".
        const bool sample = equals > 0 && (colon < 0 || equals < colon);
        const QString relative = file.left(sample ? equals : colon);
        QDir().mkpath(QFileInfo(at(relative)).absolutePath());
        const bool laid = sample
            ? QFile::copy(media_dir + QLatin1Char('/') + file.mid(equals + 1), at(relative))
            : write_file(at(relative), file.mid(colon + 1).toUtf8());
        if (!laid)
            return false;
        // Owner read and write, as copy_media sets.
        QFile::setPermissions(at(relative), QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}

void TestArrangeWorker::groups_go_together_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("keep_groups");
    QTest::addColumn<QStringList>("expected"); // "source -> target", relative to photos/

    // The samples' capture times: the HEIC 2021-04, the NEF 2004-06, DSCN0010.jpg 2008-10,
    // QuickTime.mov 2005-08; text files have none.
    const QStringList live { "photos/IMG_1234.HEIC=IMG_5195.HEIC", "photos/IMG_1234.MOV=QuickTime.mov",
        "photos/IMG_1234.aae:edits" };
    // With groups kept, the MOV and the .aae follow the HEIC's time, 2021-04, though the MOV
    // sample alone dates from 2005-08.
    QTest::newRow("a Live Photo and its edits")
        << live << true
        << QStringList { "IMG_1234.HEIC -> 2021/04/图像/2021-04-IMG_1234.HEIC",
               "IMG_1234.MOV -> 2021/04/图像/2021-04-IMG_1234.MOV",
               "IMG_1234.aae -> 2021/04/图像/2021-04-IMG_1234.aae" };
    // Each file by its own data: the MOV under 2005/08/视频, the .aae, with no time, under 未知/未知/其他
    // behind two empty parts.
    QTest::newRow("the same without pairs: each file alone")
        << live << false
        << QStringList { "IMG_1234.HEIC -> 2021/04/图像/2021-04-IMG_1234.HEIC",
               "IMG_1234.MOV -> 2005/08/视频/2005-08-IMG_1234.MOV",
               "IMG_1234.aae -> 未知/未知/其他/--IMG_1234.aae" };
    // A video named after its still plus _HEVC follows IMG_7.JPG into its time and kind folder.
    QTest::newRow("a Live Photo exported by iCloud")
        << QStringList { "photos/IMG_7_HEVC.MOV=QuickTime.mov", "photos/IMG_7.JPG=DSCN0010.jpg" } << true
        << QStringList { "IMG_7.JPG -> 2008/10/图像/2008-10-IMG_7.JPG",
               "IMG_7_HEVC.MOV -> 2008/10/图像/2008-10-IMG_7_HEVC.MOV" };
    // The NEF leads: the JPEG and both sidecars take its time, 2004-06, not the JPEG sample's
    // 2008-10.
    QTest::newRow("a RAW, its JPEG and their sidecars")
        << QStringList { "photos/card/DSC_0001.JPG=DSCN0010.jpg", "photos/card/DSC_0001.NEF=Nikon.nef",
               "photos/card/DSC_0001.JPG.xmp:<x/>", "photos/card/DSC_0001.xmp:<x/>" }
        << true
        << QStringList { "card/DSC_0001.NEF -> 2004/06/图像/2004-06-DSC_0001.NEF",
               "card/DSC_0001.JPG -> 2004/06/图像/2004-06-DSC_0001.JPG",
               "card/DSC_0001.JPG.xmp -> 2004/06/图像/2004-06-DSC_0001.JPG.xmp",
               "card/DSC_0001.xmp -> 2004/06/图像/2004-06-DSC_0001.xmp" };
    // The .THM follows its video into 视频; the .json named after its photo follows the photo.
    QTest::newRow("a camera's video and its thumbnail, a Takeout record")
        << QStringList { "photos/MVI_1.MOV=QuickTime.mov", "photos/MVI_1.THM:thumb",
               "photos/IMG_8.JPG=DSCN0010.jpg", "photos/IMG_8.JPG.json:{}" }
        << true
        << QStringList { "MVI_1.MOV -> 2005/08/视频/2005-08-MVI_1.MOV",
               "MVI_1.THM -> 2005/08/视频/2005-08-MVI_1.THM", "IMG_8.JPG -> 2008/10/图像/2008-10-IMG_8.JPG",
               "IMG_8.JPG.json -> 2008/10/图像/2008-10-IMG_8.JPG.json" };
    // The second pair finds the plain names taken by the first: both members take _1.
    QTest::newRow("two Live Photos of one name share a counter")
        << QStringList { "photos/IMG_1.HEIC=IMG_5195.HEIC", "photos/IMG_1.MOV=QuickTime.mov",
               "photos/s/IMG_1.HEIC=IMG_5195.HEIC", "photos/s/IMG_1.MOV=QuickTime.mov" }
        << true
        << QStringList { "IMG_1.HEIC -> 2021/04/图像/2021-04-IMG_1.HEIC",
               "IMG_1.MOV -> 2021/04/图像/2021-04-IMG_1.MOV",
               "s/IMG_1.HEIC -> 2021/04/图像/2021-04-IMG_1_1.HEIC",
               "s/IMG_1.MOV -> 2021/04/图像/2021-04-IMG_1_1.MOV" };
    QTest::newRow("a sidecar two photos could claim stays; one naming its photo follows it")
        << QStringList { "photos/a.jpg=DSCN0010.jpg", "photos/a.png=PNG.png", "photos/a.xmp:<x/>",
               "photos/a.png.xmp:<x/>" }
        << true
        << QStringList { "a.jpg -> 2008/10/图像/2008-10-a.jpg", "a.png -> 未知/未知/图像/--a.png",
               "a.xmp -> a.xmp", "a.png.xmp -> 未知/未知/图像/--a.png.xmp" };
    // The HEIC sample's content identifier is 570F1469-09C7-4E50-9875-05F21D5BD166.
    QTest::newRow("a Live Photo whose halves carry one identifier")
        << QStringList { "photos/IMG_5.HEIC=IMG_5195.HEIC",
               "photos/IMG_5.MOV@570F1469-09C7-4E50-9875-05F21D5BD166" }
        << true
        << QStringList { "IMG_5.HEIC -> 2021/04/图像/2021-04-IMG_5.HEIC",
               "IMG_5.MOV -> 2021/04/图像/2021-04-IMG_5.MOV" };
    // Same name but another identifier: the video is arranged alone by its own time.
    QTest::newRow("a video of another identifier is not the still's")
        << QStringList { "photos/IMG_6.HEIC=IMG_5195.HEIC",
               "photos/IMG_6.MOV@0D1B1D57-0000-4000-8000-000000000000" }
        << true
        << QStringList { "IMG_6.HEIC -> 2021/04/图像/2021-04-IMG_6.HEIC",
               "IMG_6.MOV -> 2019/05/视频/2019-05-IMG_6.MOV" };
    // No photo is named lonely, so the sidecar stands alone.
    QTest::newRow("a sidecar without its photo is arranged alone")
        << QStringList { "photos/lonely.xmp:<x/>", "photos/other.jpg=DSCN0010.jpg" } << true
        << QStringList { "lonely.xmp -> 未知/未知/其他/--lonely.xmp",
               "other.jpg -> 2008/10/图像/2008-10-other.jpg" };
}

void TestArrangeWorker::groups_go_together()
{
    QFETCH(QStringList, files);
    QFETCH(bool, keep_groups);
    QFETCH(QStringList, expected);
    QVERIFY(lay(files));
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份"), QStringLiteral("月份") };
    choices.parts = { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("原名") };
    choices.keep_groups = keep_groups;
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });
    QCOMPARE(result.failure, 0);

    for (const QString &move : expected) {
        const QStringList sides = move.split(QStringLiteral(" -> "));
        const QByteArray source = "photos/" + sides.at(0).toUtf8();
        const QByteArray target = "photos/" + sides.at(1).toUtf8();
        QVERIFY2(after.contains(target),
            qPrintable(move + QStringLiteral(" not found; the tree: ")
                + QString::fromUtf8(after.keys().join(", "))));
        QCOMPARE(after.value(target).data, before.value(source).data);
    }
    // A sidecar left where it is says so.
    const bool unclaimed = files.contains(QStringLiteral("photos/a.xmp:<x/>"));
    QCOMPARE(result.with_level(QStringLiteral("WARNING"))
                 .contains(QStringLiteral("WARNING 无法确定 %1 属于哪个同名文件，它留在原处")
                               .arg(at(QStringLiteral("photos/a.xmp")))),
        unclaimed);

    // Undo gives the tree back as it was, members and all.
    if (QTest::currentDataTag() == QLatin1String("a RAW, its JPEG and their sidecars")) {
        UndoArrangeThread undo(ArrangeJournal::list(StateFolder::journals()).last(), StateFolder::locks());
        undo.start();
        // Up to 60 s for the undo.
        QVERIFY(undo.wait(QDeadlineTimer(60000)));
        QCOMPARE(snapshot(root()), before);
    }
}

void TestArrangeWorker::groups_in_a_copy_run()
{
    // The second pair's video differs from the first's, and the counter 1 is taken for its
    // video alone: the pair takes 2, together. A rerun copies nothing again.
    QVERIFY(lay({ "photos/IMG_1.HEIC=IMG_5195.HEIC", "photos/IMG_1.MOV=QuickTime.mov",
        "photos/s/IMG_1.HEIC=IMG_5195.HEIC", "photos/s/IMG_1.MOV=QuickTime.mov",
        "dest/2021/04/图像/2021-04-IMG_1_1.MOV:not theirs" }));
    QFile other(at(QStringLiteral("photos/s/IMG_1.MOV")));
    QVERIFY(other.open(QIODevice::Append));
    // One byte appended: the second MOV now differs from the first.
    QVERIFY(other.write("!") == 1);
    other.close();
    const Tree before = snapshot(root());

    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份"), QStringLiteral("月份") };
    choices.parts = { QStringLiteral("年份"), QStringLiteral("月份"), QStringLiteral("原名") };
    choices.destination = at(QStringLiteral("dest"));
    RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") }, QStringLiteral("dest"));
    const QByteArray folder = "dest/2021/04/图像/";
    QCOMPARE(after.value(folder + "2021-04-IMG_1.HEIC").data, before.value("photos/IMG_1.HEIC").data);
    QCOMPARE(after.value(folder + "2021-04-IMG_1.MOV").data, before.value("photos/IMG_1.MOV").data);
    // The file already in dest is untouched.
    QCOMPARE(
        after.value(folder + "2021-04-IMG_1_1.MOV").data, before.value(folder + "2021-04-IMG_1_1.MOV").data);
    // No half of a pair at _1.
    QVERIFY(!after.contains(folder + "2021-04-IMG_1_1.HEIC"));
    QCOMPARE(after.value(folder + "2021-04-IMG_1_2.HEIC").data, before.value("photos/s/IMG_1.HEIC").data);
    QCOMPARE(after.value(folder + "2021-04-IMG_1_2.MOV").data, before.value("photos/s/IMG_1.MOV").data);
    QCOMPARE(result.success, 4);

    result = run(choices);
    QCOMPARE(snapshot(root()), after);
    QCOMPARE(result.success, 0);
    // The rerun finds all four identical.
    QCOMPARE(result.skipped, 4);
}

void TestArrangeWorker::a_thousand_files_of_one_name()
{
    // IMG_0001 with a thousand extensions, two photos among them: nothing is grouped but the
    // sidecar that names its photo, the run stays quick, and every file is taken once.
    QStringList files;
    // IMG_0001.e0 to e999, each holding its own number.
    for (int i = 0; i < 1000; ++i)
        files << QStringLiteral("photos/IMG_0001.e%1:%1").arg(i);
    // The jpg and the png could both claim IMG_0001.xmp, which stays; IMG_0001.jpg.xmp names its
    // photo and follows it.
    files << QStringLiteral("photos/IMG_0001.jpg=DSCN0010.jpg")
          << QStringLiteral("photos/IMG_0001.png=PNG.png") << QStringLiteral("photos/IMG_0001.xmp:<x/>")
          << QStringLiteral("photos/IMG_0001.jpg.xmp:<x/>");
    QVERIFY(lay(files));
    const Tree before = snapshot(root());
    RunChoices choices;
    choices.folders = { { at(QStringLiteral("photos")), true } };
    choices.levels = { QStringLiteral("年份") };
    choices.parts = { QStringLiteral("年份"), QStringLiteral("原名") };
    const RunResult result = run(choices);
    const Tree after = snapshot(root());
    check_invariants(before, after, { QStringLiteral("photos") });
    QCOMPARE(result.failure, 0);
    // 1004 files, less IMG_0001.xmp left where it was.
    QCOMPARE(result.success, 1003);
    QVERIFY(after.contains("photos/IMG_0001.xmp"));
    // The sidecar took its photo's year and name.
    QCOMPARE(after.value("photos/2008/图像/2008-IMG_0001.jpg.xmp").data,
        before.value("photos/IMG_0001.jpg.xmp").data);
}

// No GUI application is made; a core application still runs the event loop run() uses.
QTEST_GUILESS_MAIN(TestArrangeWorker)
#include "tst_arrange_worker.moc"
