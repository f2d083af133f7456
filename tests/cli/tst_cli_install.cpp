// `cmake --install` of the build: what lands where, the installed command line finding its
// place names in ../share/moxafen whatever folder it starts from, and a copy of a program that
// finds no resources refusing to start rather than running without them.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/base/Version.h"

namespace {

struct Run {
    // Stays at -1 when the wait times out or the process ends abnormally.
    int code = -1; // -1: it crashed, or did not end in time
    QString out;
    QString err;
};

// Waits up to two minutes; past that, the process is killed and the Run keeps code -1 and empty
// output.
Run run(const QString &program, const QStringList &arguments, const QString &folder,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waiting again after kill lets the process end before QProcess goes out of scope.
        process.waitForFinished();
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Both streams are decoded as UTF-8, so the Chinese messages compare as text.
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCliInstall : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installs_each_file_data();
    void installs_each_file();
    void installs_every_resource();
    void manual_page_holds_every_command();
    void installed_cli_names_real_places();
    void looks_for_resources_beside_itself_or_in_share_data();
    void looks_for_resources_beside_itself_or_in_share();

private:
    QString installed(const QString &relative) const { return m_prefix.filePath(relative); }

    // initTestCase installs into this folder once, and every test then reads the same installed
    // tree.
    QTemporaryDir m_prefix;
};

void TestCliInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    // Installs the configured build tree into the temporary prefix instead of the system one.
    const Run install = run(QStringLiteral(MOXAFEN_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(MOXAFEN_BINARY_DIR), QStringLiteral("--prefix"),
            m_prefix.path() },
        QStringLiteral(MOXAFEN_BINARY_DIR));
    // On failure, cmake's own output is shown.
    QVERIFY2(install.code == 0, qPrintable(install.out + install.err));
}

void TestCliInstall::installs_each_file_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("same_as"); // empty: the file is made by the build
    QTest::addColumn<bool>("executable");

    // Built programs have nothing to compare against; they need only exist, be non-empty and be
    // executable.
    QTest::newRow("the program") << "bin/moxafen" << QString() << true;
    QTest::newRow("the command line") << "bin/moxafen-cli" << QString() << true;
    // The completion script must be installed unchanged from the source tree and must not be
    // executable.
    QTest::newRow("completion") << "share/bash-completion/completions/moxafen-cli"
                                << "scripts/completion/moxafen-cli.bash" << false;
    // The manual page row exists only when the build made a manual page.
    if (MOXAFEN_MAN_PAGE)
        QTest::newRow("manual page") << "share/man/man1/moxafen-cli.1" << QString() << false;
}

void TestCliInstall::installs_each_file()
{
    QFETCH(QString, path);
    QFETCH(QString, same_as);
    QFETCH(bool, executable);

    const QFileInfo info(installed(path));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    QVERIFY(info.size() > 0);
    // Compared both ways: data files that turn executable fail too.
    QCOMPARE(info.isExecutable(), executable);
    if (!same_as.isEmpty())
        QCOMPARE(contents(info.filePath()), contents(QStringLiteral(MOXAFEN_SOURCE_DIR "/") + same_as));
}

void TestCliInstall::installs_every_resource()
{
    // share/moxafen holds what _internal holds in the build tree.
    const QDir source(QStringLiteral(MOXAFEN_SOURCE_DIR "/resources"));
    const QDir target(installed(QStringLiteral("share/moxafen/resources")));
    int count = 0;
    // Hidden files count as well, so dotfiles under resources must also be installed.
    QDirIterator it(source.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = source.relativeFilePath(it.next());
        const QFileInfo copy(target.filePath(relative));
        QVERIFY2(copy.isFile(), qPrintable(relative));
        // Sizes are compared, not contents.
        QCOMPARE(copy.size(), it.fileInfo().size());
        ++count;
    }
    // More than 20 files found, so a wrong or empty source folder cannot pass with nothing
    // checked.
    QVERIFY(count > 20);
}

void TestCliInstall::manual_page_holds_every_command()
{
    if (!MOXAFEN_MAN_PAGE)
        QSKIP("help2man was not found when the build was configured: no manual page");
    const QString page
        = QString::fromUtf8(contents(installed(QStringLiteral("share/man/man1/moxafen-cli.1"))));
    QVERIFY(page.contains(QStringLiteral(".TH MOXAFEN-CLI \"1\"")));
    // The hyphen in write-exif is escaped, as the manual page writes it.
    for (const char *command : { "arrange", "runs", "undo", "recover", "dedupe", "write\\-exif", "ocr" })
        QVERIFY2(
            page.contains(QStringLiteral(".SS \"moxafen\\-cli %1").arg(QLatin1String(command))), command);
    // The choice words keep their Chinese (help2man writes "?" for what its locale cannot say).
    QVERIFY(page.contains(QStringLiteral("拍摄省份 (province)")));
    // Option names appear bold, with escaped hyphens and the placeholder kept.
    QVERIFY(page.contains(QStringLiteral("\\fB\\-\\-levels <LEVELS>\\fR")));
}

void TestCliInstall::installed_cli_names_real_places()
{
    // Started from an empty folder of its own, far from the build tree.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString photos = work.filePath(QStringLiteral("photos"));
    const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), photos + QStringLiteral("/lake.jpg")));
    // Owner read and write, so write-exif can change the copy even when the sample file is
    // read-only.
    QFile::setPermissions(photos + QStringLiteral("/lake.jpg"), QFile::ReadOwner | QFile::WriteOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MOXAFEN_STATE_DIR"), work.filePath(QStringLiteral("state")));
    const QString cli = installed(QStringLiteral("bin/moxafen-cli"));

    // West Lake, Hangzhou.
    const Run written = run(cli,
        { QStringLiteral("write-exif"), QStringLiteral("--position"), QStringLiteral("30.2741,120.1551"),
            photos },
        elsewhere, environment);
    // Writes the position into the photo, so the dry run below can place it by province and city.
    QVERIFY2(written.code == 0, qPrintable(written.err));

    const Run plan = run(cli,
        { QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("拍摄省份,拍摄城市"),
            QStringLiteral("--dry-run"), photos },
        elsewhere, environment);
    QVERIFY2(plan.code == 0, qPrintable(plan.err));
    // The command prints resolved paths, so the expected line uses the canonical photo folder; the
    // plan puts the photo under the province, the city and an images folder.
    QCOMPARE(plan.out.trimmed(),
        QStringLiteral("%1/lake.jpg -> %1/浙江省/杭州市/图像/lake.jpg")
            .arg(QFileInfo(photos).canonicalFilePath()));
}

void TestCliInstall::looks_for_resources_beside_itself_or_in_share_data()
{
    QTest::addColumn<QString>("program");
    // Where a link to the resources is put, below a fresh folder that holds the program as
    // bin/PROGRAM and is the working directory; empty: nowhere.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("found");

    const QString cli = QStringLiteral("moxafen-cli");
    QTest::newRow("alone") << cli << QStringList() << false;
    QTest::newRow("the window alone") << QStringLiteral("moxafen") << QStringList() << false;
    QTest::newRow("beside itself in _internal")
        << cli << QStringList { QStringLiteral("bin/_internal/resources") } << true;
    QTest::newRow("installed") << cli << QStringList { QStringLiteral("share/moxafen/resources") } << true;
    QTest::newRow("both") << cli
                          << QStringList { QStringLiteral("bin/_internal/resources"),
                                 QStringLiteral("share/moxafen/resources") }
                          << true;
    // The places an older lookup took, where a stray copy ran without its place names.
    QTest::newRow("beside itself without _internal")
        << cli << QStringList { QStringLiteral("bin/resources") } << false;
    QTest::newRow("in the working directory")
        << cli << QStringList { QStringLiteral("resources"), QStringLiteral("_internal/resources") } << false;
    QTest::newRow("share without moxafen")
        << cli << QStringList { QStringLiteral("share/resources") } << false;
}

void TestCliInstall::looks_for_resources_beside_itself_or_in_share()
{
    QFETCH(QString, program);
    QFETCH(QStringList, links);
    QFETCH(bool, found);

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    // Canonical, so the root matches the paths the program itself resolves and prints in its
    // error.
    const QString root = QFileInfo(sandbox.path()).canonicalFilePath();
    QVERIFY(QDir(root).mkpath(QStringLiteral("bin")));
    const QString copy = root + QStringLiteral("/bin/") + program;
    // Only the program is copied; the resources it can find are just the links made below.
    QVERIFY(QFile::copy(installed(QStringLiteral("bin/") + program), copy));
    for (const QString &link : links) {
        QVERIFY(QDir(root).mkpath(QFileInfo(link).path()));
        // Each link points at the installed resources, so a row finds them only if the program
        // looks in that exact place.
        QVERIFY(QFile::link(
            installed(QStringLiteral("share/moxafen/resources")), root + QLatin1Char('/') + link));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MOXAFEN_STATE_DIR"), root + QStringLiteral("/state"));
    // Offscreen, so the windowed program can start without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Else Qt warns on standard error that it has none, as it would not on a desktop.
    const QString runtime = root + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    // Qt wants the runtime folder to be readable by its owner only, otherwise the warning on
    // standard error would break the empty-error check.
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Only --version is asked for, so the run shows just whether startup gets past the resource
    // lookup.
    const Run started = run(copy, { QStringLiteral("--version") }, root, environment);
    if (found) {
        QCOMPARE(started.code, 0);
        QCOMPARE(started.out, QStringLiteral("moxafen-cli " MOXAFEN_VERSION "\n"));
        QCOMPARE(started.err, QString());
        return;
    }
    // Without resources, the program exits with 2 and prints nothing on standard output.
    QCOMPARE(started.code, 2);
    QCOMPARE(started.out, QString());
    // One line, naming both folders looked in.
    QCOMPARE(started.err,
        QStringLiteral(
            "%1: 找不到程序的资源文件夹（已查找：%2/bin/_internal/resources、%2/share/moxafen/resources）\n")
            .arg(program, root));
}

QTEST_GUILESS_MAIN(TestCliInstall)
#include "tst_cli_install.moc"
