// moxafen-cli write-exif [options] PATH...
//
// Writes the metadata form's fields into every photo and video of the folders (with their
// subfolders), as the metadata page does. An option left out is not written.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "cli/Cli.h"
#include "core/base/config_manager.h"
#include "core/fs/FolderLock.h"
#include "core/metadata/WriteExifThread.h"

namespace cli {

namespace {

// Checks both the pattern and the calendar: a day 30 in month 02 matches the pattern but QDate
// rejects it, and an hour 24 fails QTime.
bool valid_fixed_time(const QString &text)
{
    // Anchored at both ends, so text before or after the time is refused.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    const auto n = [&match](int i) { return match.captured(i).toInt(); };
    return QDate(n(1), n(2), n(3)).isValid() && QTime(n(4), n(5), n(6)).isValid();
}

} // namespace

// Builds a WriteExifFields from the options, refuses bad or empty input before anything is
// touched, then runs WriteExifThread to the end, passing its log and progress to standard error.
int write_exif(const QStringList &arguments, ConfigManager & /*store: the locks are per user*/)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Write a title, author, rating, camera, time or position into photos and videos, "
                       "given as files or as folders (with their subfolders)."));
    parser.addPositionalArgument(QStringLiteral("write-exif"), QStringLiteral("the command"));
    parser.addPositionalArgument(QStringLiteral("PATH"),
        QStringLiteral("a file or folder (with its subfolders); - reads paths from standard input"),
        QStringLiteral("PATH..."));
    const QCommandLineOption title(QStringLiteral("title"), QStringLiteral("title"), QStringLiteral("T"));
    const QCommandLineOption author(QStringLiteral("author"), QStringLiteral("author"), QStringLiteral("A"));
    const QCommandLineOption subject(
        QStringLiteral("subject"), QStringLiteral("subject"), QStringLiteral("S"));
    const QCommandLineOption rating(
        QStringLiteral("rating"), QStringLiteral("star rating, 0 (none) to 5"), QStringLiteral("0-5"));
    const QCommandLineOption copyright(
        QStringLiteral("copyright"), QStringLiteral("copyright"), QStringLiteral("C"));
    const QCommandLineOption make(QStringLiteral("make"), QStringLiteral("camera make"), QStringLiteral("M"));
    const QCommandLineOption model(
        QStringLiteral("model"), QStringLiteral("camera model"), QStringLiteral("M"));
    const QCommandLineOption lens(QStringLiteral("lens"), QStringLiteral("lens model"), QStringLiteral("L"));
    const QCommandLineOption time(QStringLiteral("time"),
        QStringLiteral("shooting time: 0 none, 1 from each file's name, or \"yyyy:MM:dd HH:mm:ss\""),
        QStringLiteral("TIME"));
    const QCommandLineOption position(QStringLiteral("position"),
        QStringLiteral("GPS position in decimal degrees, \"LAT,LON\""), QStringLiteral("LAT,LON"));
    parser.addOptions({ title, author, subject, rating, copyright, make, model, lens, time, position });
    if (int code = kClean; !parse_arguments(parser, arguments, &code))
        return code;

    QList<FolderEntry> folders;
    if (!path_arguments(
            parser, QStringLiteral("没有指定要写入的文件或文件夹 (no file or folder given)"), &folders))
        return kNotStarted;

    // An option left out gives an empty string, and the worker writes nothing for it.
    WriteExifFields fields;
    fields.title = parser.value(title);
    fields.author = parser.value(author);
    fields.subject = parser.value(subject);
    fields.copyright = parser.value(copyright);
    fields.cameraBrand = parser.value(make);
    fields.cameraModel = parser.value(model);
    fields.lensModel = parser.value(lens);
    fields.rating = parser.value(rating);
    // The empty string stands for an option left out; any other value outside 0 to 5, such as "6"
    // or "05", is refused.
    static const QStringList ratings = { QString(), QStringLiteral("0"), QStringLiteral("1"),
        QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5") };
    if (!ratings.contains(fields.rating))
        return fail(QStringLiteral("评分必须是 0 到 5: %1").arg(fields.rating));
    const QString time_text = parser.value(time);
    // "0", "1" and a fixed time are the three forms; an empty value means the same as "0".
    if (time_text.isEmpty() || time_text == QLatin1String("0"))
        fields.shootTime = ShootTime::none();
    else if (time_text == QLatin1String("1"))
        fields.shootTime = ShootTime::from_name();
    else if (valid_fixed_time(time_text))
        fields.shootTime = ShootTime::at(time_text);
    else
        return fail(QStringLiteral("拍摄时间格式无效: %1，请使用 YYYY:MM:DD HH:MM:SS 格式").arg(time_text));
    // Kept as text; it is parsed only by the worker's constructor below.
    fields.position = parser.value(position);

    // The locks of the program's runs: two runs never rewrite the same files at once.
    WriteExifEnvironment environment;
    environment.lock_folder = FolderLock::default_folder();
    // The worker is built before the checks because its constructor is what parses the position.
    WriteExifThread worker(folders, fields, environment);
    // The worker drops a position it cannot read without a word; here it is refused instead.
    if (!fields.position.isEmpty() && !worker.latitude())
        return fail(
            QStringLiteral("无效的GPS坐标: %1 (纬度 -90 到 90，经度 -180 到 180)").arg(fields.position));
    // Checked after the position so that a bad position is reported as such and not as an empty
    // request.
    if (!WriteExifThread::has_fields(fields))
        return fail(WriteExifThread::nothing_to_write_message());

    // Lines come from the worker's pool threads; both handlers run on this thread, in order.
    Progress progress;
    QObject *const here = QCoreApplication::instance();
    // The queued connections carry the worker's signals to this thread's event loop, so progress
    // is never touched from two threads.
    QObject::connect(
        &worker, &WriteExifThread::log, here,
        [&progress](const QString &level, const QString &message) { progress.report(level, message); },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &WriteExifThread::progress_updated, here,
        [&progress](int percent) { progress.set(percent); }, Qt::QueuedConnection);

    // Blocks until the worker is done and says whether the run was interrupted.
    const bool was_interrupted = run_to_end(worker);
    progress.finish();
    // The code comes from the refusal, then an interruption or stop, then the number of failed
    // files.
    return end_code(
        !worker.refusal().isEmpty(), was_interrupted || worker.was_stopped(), worker.failed_count());
}

} // namespace cli
