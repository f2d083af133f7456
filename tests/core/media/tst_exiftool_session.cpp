// The long-lived ExifTool of an arrange run: the same metadata and log lines as one process
// per file (real ExifTool on the real RAW and video samples), and the per-file rules kept with
// a scripted stand-in: the time bound (the session is killed and the next file read by a new
// one), failures with and without ExifTool's "${status}", a process that dies, arguments that
// cannot travel on one line, ExifTool missing, and the process ending with the reader and
// with an arrange run. Runs in Asia/Shanghai, set by FixedTimeZone.h.

#include "FixedTimeZone.h"
#include "core/arrange/ArrangeVocabulary.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/base/config_manager.h"
#include "core/media/ExifTool.h"
#include "core/media/MediaMetadataReader.h"

#include <QtTest>

#include <atomic>
#include <memory>

#include <sys/stat.h>

// Every reader here reads its RAW files through ExifTool alone (set_exiftool_only): Exiv2
// would otherwise read them without asking the session under test.
using Reader = MediaMetadataReader;

namespace {

const QString media_dir = QStringLiteral(MOXAFEN_MEDIA_DIR);
const TimeSource shot = TimeSource::Shot;

struct Log {
    QStringList lines;
    LogSink sink()
    {
        return [this](const QString &level, const QString &message) {
            lines.append(level + QLatin1Char(' ') + message);
        };
    }
};

QString value_or_absent(const std::optional<QString> &value)
{
    return value.value_or(QStringLiteral("absent"));
}

QString describe(const MediaMetadata &metadata)
{
    auto number = [](const std::optional<double> &value) {
        return value ? QString::number(*value, 'f', 6) : QStringLiteral("absent");
    };
    return QStringList { value_or_absent(metadata.DateTime), value_or_absent(metadata.Make),
        value_or_absent(metadata.Model), value_or_absent(metadata.LensModel), number(metadata.GPSLatitude),
        number(metadata.GPSLongitude) }
        .join(QLatin1String(" | "));
}

QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A stand-in for ExifTool in both modes. Started as "-stay_open True -@ -" it reads one argument
// per line and answers each "-execute<id>" by the file named last: "hang" blocks on a FIFO
// nobody writes, "die" exits, "fail" reports an error with status 1, "oldtool" prints the
// status marker without filling in ${status}; any other file gets a make and a capture time.
// Started any other way it answers "Make : OneShot". Every start and every orderly end is
// appended to `record`.
const char fake_exiftool[] = R"(#!/bin/sh
record='@RECORD@'
if [ "$1" != "-stay_open" ]; then
  echo "one-shot $*" >> "$record"
  echo 'Make : OneShot'
  exit 0
fi
echo session >> "$record"
file=
marker=
want_marker=0
while IFS= read -r line; do
  if [ "$want_marker" = 1 ]; then marker=$line; want_marker=0; continue; fi
  case "$line" in
    -echo4) want_marker=1 ;;
    False) echo end >> "$record"; exit 0 ;;
    -execute*)
      id=${line#-execute}
      status=0
      case "$file" in
        *hang*) read -r never < '@FIFO@' ;;
        *die*) exit 3 ;;
        *fail*) echo 'Error: File format error' >&2; status=1 ;;
        *) printf 'Make : Fake\nDate/Time Original : 2024:05:01 10:00:00\n' ;;
      esac
      case "$file" in
        *oldtool*) printf '%s\n' "$marker" >&2 ;;
        *) printf '%s\n' "$marker" | sed "s/[$]{status}/$status/" >&2 ;;
      esac
      printf '{ready%s}\n' "$id"
      file= ;;
    -*) ;;
    *) file=$line ;;
  esac
done
echo end >> "$record"
)";

} // namespace

class TestExifToolSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void same_as_one_process_per_file();
    void lines_per_file_data();
    void lines_per_file();
    void hanging_file_is_bounded_and_the_next_one_read();
    void argument_off_the_line_runs_alone_data();
    void argument_off_the_line_runs_alone();
    void exiftool_missing();
    void ends_with_the_reader();
    void arrange_run_keeps_one_exiftool_and_ends_it();
    void outlives_the_thread_that_started_it();
    void stop_flag_ends_a_running_exiftool_data();
    void stop_flag_ends_a_running_exiftool();

private:
    QString fake(const QString &name);
    QString copy_sample(const QString &name, const QString &as);

    QTemporaryDir _dir;
    QString _record;
    QString _fifo;
    int _serial = 0;
};

void TestExifToolSession::initTestCase()
{
    QVERIFY(_dir.isValid());
    _fifo = _dir.filePath(QStringLiteral("never-written"));
    QVERIFY(::mkfifo(QFile::encodeName(_fifo).constData(), 0600) == 0);
}

void TestExifToolSession::cleanup()
{
    ExifTool::set_default_program(QString());
    ExifTool::set_default_timeout(0);
}

QString TestExifToolSession::fake(const QString &name)
{
    const QString folder = _dir.filePath(name);
    QDir().mkpath(folder);
    _record = folder + QStringLiteral("/record.txt");
    const QString path = folder + QStringLiteral("/exiftool");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QByteArray script(fake_exiftool);
    script.replace("@RECORD@", QFile::encodeName(_record)).replace("@FIFO@", QFile::encodeName(_fifo));
    file.write(script);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QString TestExifToolSession::copy_sample(const QString &name, const QString &as)
{
    const QString folder = _dir.filePath(QStringLiteral("files%1").arg(++_serial));
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + as;
    if (!QFile::copy(media_dir + QLatin1Char('/') + name, target))
        return {};
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

void TestExifToolSession::same_as_one_process_per_file()
{
    if (ExifTool::locate().isEmpty())
        QSKIP("ExifTool is not installed (scripts/install-deps.sh installs it)");
    QStringList files;
    for (const auto &[sample, as] : std::initializer_list<std::pair<const char *, const char *>> {
             { "CanonRaw.cr2", "a.cr2" }, { "DNG.dng", "b.dng" }, { "FujiFilm.raf", "c.raf" },
             { "Nikon.nef", "d.nef" }, { "QuickTime.mov", "e.mov" }, { "QuickTime.mov", "f.mp4" },
             { "Nikon.nef", "with space #1.nef" } }) {
        files << copy_sample(QLatin1String(sample), QLatin1String(as));
        QVERIFY(!files.last().isEmpty());
    }
    // ExifTool fails on an empty file with status 1 and nothing on standard error.
    files << _dir.filePath(QStringLiteral("empty.nef"));
    QVERIFY(QFile(files.last()).open(QIODevice::WriteOnly));

    Log alone_log, session_log;
    Reader alone(shot, alone_log.sink());
    alone.set_exiftool_only(true);
    Reader session(shot, session_log.sink());
    session.set_exiftool_only(true);
    session.set_exiftool_session(true);
    for (const QString &file : std::as_const(files)) {
        const auto by_process = alone.get_exif_data(file);
        const auto by_session = session.get_exif_data(file);
        QVERIFY(by_process && by_session);
        QCOMPARE(describe(*by_session), describe(*by_process));
    }
    QCOMPARE(session_log.lines, alone_log.lines);
    QCOMPARE(session_log.lines,
        QStringList { QStringLiteral("DEBUG 读取 %1 的EXIF数据失败: 未知错误").arg(files.last()) });
    // The samples carry real capture times and cameras.
    QCOMPARE(value_or_absent(session.get_exif_data(files.first())->Make), QStringLiteral("Canon"));
}

void TestExifToolSession::lines_per_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line"); // expected DEBUG line after "读取 {path} 的EXIF数据"
    QTest::addColumn<QString>("make");

    QTest::newRow("read") << "ok.nef"
                          << ""
                          << "Fake";
    QTest::newRow("status 1 with a message") << "fail.nef"
                                             << "失败: Error: File format error"
                                             << "absent";
    QTest::newRow("no status, an error message") << "oldtool-fail.nef"
                                                 << "失败: Error: File format error"
                                                 << "absent";
    QTest::newRow("no status, no error") << "oldtool.nef"
                                         << ""
                                         << "Fake";
    QTest::newRow("process dies") << "die.nef"
                                  << "失败: 未知错误"
                                  << "absent";
}

void TestExifToolSession::lines_per_file()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    QFETCH(QString, make);

    const QString program = fake(QStringLiteral("lines%1").arg(++_serial));
    const QString file = copy_sample(QStringLiteral("Nikon.nef"), name);
    const QString next = copy_sample(QStringLiteral("Nikon.nef"), QStringLiteral("next.nef"));
    Log log;
    Reader reader(shot, log.sink(), ExifTool(program));
    reader.set_exiftool_only(true);
    reader.set_exiftool_session(true);
    const auto metadata = reader.get_exif_data(file);
    QVERIFY(metadata);
    QCOMPARE(log.lines,
        line.isEmpty() ? QStringList()
                       : QStringList { QStringLiteral("DEBUG 读取 %1 的EXIF数据").arg(file) + line });
    QCOMPARE(value_or_absent(metadata->Make), make);
    if (make != QLatin1String("absent"))
        QCOMPARE(value_or_absent(metadata->DateTime), QStringLiteral("2024-05-01 10:00:00"));

    // Whatever became of that file, the next one is read, by the same process if it lives.
    log.lines.clear();
    QCOMPARE(value_or_absent(reader.get_exif_data(next)->Make), QStringLiteral("Fake"));
    QCOMPARE(log.lines, QStringList());
    const int sessions = int(read_lines(_record).count(QStringLiteral("session")));
    QCOMPARE(sessions, name == QLatin1String("die.nef") ? 2 : 1);
}

void TestExifToolSession::hanging_file_is_bounded_and_the_next_one_read()
{
    const QString program = fake(QStringLiteral("hang"));
    const QString hanging = copy_sample(QStringLiteral("Nikon.nef"), QStringLiteral("hang.nef"));
    const QString video = copy_sample(QStringLiteral("QuickTime.mov"), QStringLiteral("hang.mp4"));
    const QString next = copy_sample(QStringLiteral("FujiFilm.raf"), QStringLiteral("next.raf"));

    Log log;
    Reader reader(shot, log.sink(), ExifTool(program, 1500));
    reader.set_exiftool_only(true);
    reader.set_exiftool_session(true);
    QElapsedTimer clock;
    clock.start();
    const auto metadata = reader.get_exif_data(hanging);
    QVERIFY(metadata);
    QCOMPARE(log.lines, QStringList { QStringLiteral("DEBUG 读取 %1 的EXIF数据超时").arg(hanging) });
    QVERIFY(!metadata->DateTime && !metadata->Make);
    // Ended by the bound, far before anything else would have ended it.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));

    // A video that hangs gives nothing and logs nothing, as without the session.
    log.lines.clear();
    const auto movie = reader.get_exif_data(video);
    QVERIFY(movie);
    QCOMPARE(log.lines, QStringList());
    QVERIFY(!movie->DateTime && !movie->Make);

    const auto after = reader.get_exif_data(next);
    QCOMPARE(log.lines, QStringList());
    QCOMPARE(value_or_absent(after->Make), QStringLiteral("Fake"));
    QCOMPARE(value_or_absent(after->DateTime), QStringLiteral("2024-05-01 10:00:00"));
    // Each time-out killed its process; the next file started a new one.
    QCOMPARE(read_lines(_record),
        (QStringList { QStringLiteral("session"), QStringLiteral("session"), QStringLiteral("session") }));
}

void TestExifToolSession::argument_off_the_line_runs_alone_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("fits");

    QTest::newRow("absolute path") << "/photos/2024/a b.nef" << true;
    QTest::newRow("option") << "-fast" << true;
    QTest::newRow("newline") << "/photos/a\nb.nef" << false;
    QTest::newRow("carriage return") << "/photos/a\r" << false;
    QTest::newRow("leading space") << " /photos/a.nef" << false;
    QTest::newRow("comment") << "#[CSTR]/photos" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("end of options") << "--" << false;
    QTest::newRow("execute") << "-execute12" << false;
    QTest::newRow("stay_open") << "-stay_open" << false;
    QTest::newRow("argument file") << "-@" << false;
}

void TestExifToolSession::argument_off_the_line_runs_alone()
{
    QFETCH(QString, argument);
    QFETCH(bool, fits);
    QCOMPARE(ExifToolSession::fits_on_a_line(argument), fits);

    if (QTest::currentDataTag() != QLatin1String("newline"))
        return;
    // A file whose name holds a line break is read by a process of its own; the session
    // stays and serves the next file.
    const QString program = fake(QStringLiteral("newline"));
    const QString odd = copy_sample(QStringLiteral("Nikon.nef"), QStringLiteral("line\nbreak.nef"));
    const QString plain = copy_sample(QStringLiteral("Nikon.nef"), QStringLiteral("plain.nef"));
    Log log;
    Reader reader(shot, log.sink(), ExifTool(program));
    reader.set_exiftool_only(true);
    reader.set_exiftool_session(true);
    QCOMPARE(value_or_absent(reader.get_exif_data(plain)->Make), QStringLiteral("Fake"));
    QCOMPARE(value_or_absent(reader.get_exif_data(odd)->Make), QStringLiteral("OneShot"));
    QCOMPARE(value_or_absent(reader.get_exif_data(plain)->Make), QStringLiteral("Fake"));
    QCOMPARE(log.lines, QStringList());
    QFile record(_record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(
        QString::fromUtf8(record.readAll()), QStringLiteral("session\none-shot ") + odd + QLatin1Char('\n'));

    if (ExifTool::locate().isEmpty())
        return;
    // And the real ExifTool reads it like any other.
    Reader real(shot, log.sink());
    real.set_exiftool_only(true);
    real.set_exiftool_session(true);
    QCOMPARE(value_or_absent(real.get_exif_data(odd)->Make), QStringLiteral("NIKON CORPORATION"));
    QCOMPARE(log.lines, QStringList());
}

void TestExifToolSession::exiftool_missing()
{
    const ExifTool missing(_dir.filePath(QStringLiteral("no/such/exiftool")));
    const QString raw = copy_sample(QStringLiteral("CanonRaw.cr2"), QStringLiteral("a.cr2"));
    const QString video = copy_sample(QStringLiteral("QuickTime.mov"), QStringLiteral("b.mov"));
    Log log;
    Reader reader(shot, log.sink(), missing);
    reader.set_exiftool_only(true);
    reader.set_exiftool_session(true);
    const auto metadata = reader.get_exif_data(raw);
    QVERIFY(metadata);
    QCOMPARE(
        log.lines, QStringList { QStringLiteral("DEBUG exiftool工具不存在，无法读取RAW格式文件EXIF信息") });
    QVERIFY(!metadata->DateTime && !metadata->Make);
    log.lines.clear();
    const auto movie = reader.get_exif_data(video);
    QCOMPARE(log.lines, QStringList());
    QVERIFY(!movie->DateTime && !movie->Make);

    ExifToolSession session(missing);
    const ExifTool::Result result = session.run({ raw });
    QVERIFY(!result.started);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(!session.is_running());
}

void TestExifToolSession::ends_with_the_reader()
{
    const QString program = fake(QStringLiteral("ends"));
    const QString raw = copy_sample(QStringLiteral("Nikon.nef"), QStringLiteral("a.nef"));
    {
        Reader reader(shot, {}, ExifTool(program));
        reader.set_exiftool_only(true);
        reader.set_exiftool_session(true);
        QVERIFY(reader.get_exif_data(raw));
        QVERIFY(reader.get_exif_data(raw));
        QCOMPARE(read_lines(_record), QStringList { QStringLiteral("session") });
    }
    // Asked to end, it ended by itself (not killed).
    QCOMPARE(read_lines(_record), (QStringList { QStringLiteral("session"), QStringLiteral("end") }));
}

void TestExifToolSession::arrange_run_keeps_one_exiftool_and_ends_it()
{
    const QString program = fake(QStringLiteral("run"));
    ExifTool::set_default_program(program);
    const QString folder = _dir.filePath(QStringLiteral("library"));
    QDir().mkpath(folder);
    for (const char *name : { "a.nef", "b.cr2", "c.mov" })
        QVERIFY(QFile::copy(
            media_dir + QStringLiteral("/Nikon.nef"), folder + QLatin1Char('/') + QLatin1String(name)));

    SmartArrangeThread worker(nullptr, { { folder, true } }, QList<Level> { Level::Year, Level::Device },
        std::nullopt, std::nullopt, QStringLiteral("-"), shot);
    ConfigManager store(
        _dir.filePath(QStringLiteral("config.json")), _dir.filePath(QStringLiteral("cache.json")));
    worker.set_environment({ &store, QString(), QString() });
    worker.set_exiftool_only(true); // the RAW files too go to the session
    worker.start();
    QVERIFY(worker.wait(60000));
    QCOMPARE(worker.success_count(), 3);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/2024/Fake/图像/a.nef")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/2024/Fake/视频/c.mov")));
    // One process for the three files, ended when the run ended.
    QCOMPARE(read_lines(_record), (QStringList { QStringLiteral("session"), QStringLiteral("end") }));
}

// The process ends with the thread that started it (so that it never outlives the program):
// a session whose first command ran on a thread that has ended answers the next one all the
// same, from a process of its own.
void TestExifToolSession::outlives_the_thread_that_started_it()
{
    const QString program = fake(QStringLiteral("threads"));
    const QString raw = copy_sample(QStringLiteral("Nikon.nef"), QStringLiteral("a.nef"));
    ExifToolSession session { ExifTool(program) };
    ExifTool::Result first;
    std::unique_ptr<QThread> thread(QThread::create([&]() { first = session.run({ raw }); }));
    thread->start();
    QVERIFY(thread->wait(60000));
    QCOMPARE(first.exit_code, 0);
    thread.reset();

    const ExifTool::Result second = session.run({ raw });
    QVERIFY2(!second.crashed, qPrintable(second.error));
    QCOMPARE(second.exit_code, 0);
    QVERIFY(second.standard_output.contains("Fake"));
}

// A run's stop kills the ExifTool it waits for, one process per call or a session, however
// long the command would have taken (the stand-in never answers it).
void TestExifToolSession::stop_flag_ends_a_running_exiftool_data()
{
    QTest::addColumn<bool>("session");
    QTest::newRow("one process per call") << false;
    QTest::newRow("session") << true;
}

void TestExifToolSession::stop_flag_ends_a_running_exiftool()
{
    QFETCH(bool, session);
    const QString folder
        = _dir.filePath(session ? QStringLiteral("stop-session") : QStringLiteral("stop-one"));
    QVERIFY(QDir().mkpath(folder));
    const QString mark = folder + QStringLiteral("/started");
    const QString program = folder + QStringLiteral("/exiftool");
    QFile script(program);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n: > '" + QFile::encodeName(mark) + "'\nexec cat '" + QFile::encodeName(_fifo)
        + "' > /dev/null\n");
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    std::atomic_bool stop { false };
    ExifTool tool(program, -1);
    tool.set_stop_flag(&stop);
    ExifToolSession running_session(tool);
    ExifTool::Result result;
    std::unique_ptr<QThread> thread(QThread::create([&]() {
        result = session ? running_session.run({ QStringLiteral("a.nef") })
                         : tool.run({ QStringLiteral("a.nef") });
    }));
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(mark), 60000);
    stop = true;
    QVERIFY(thread->wait(60000));
    QVERIFY(result.stopped);
    QVERIFY(!result.error.isEmpty());
    QVERIFY(!running_session.is_running());
}

QTEST_GUILESS_MAIN(TestExifToolSession)
#include "tst_exiftool_session.moc"
