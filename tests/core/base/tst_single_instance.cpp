// The single-instance guard: its local protocol, a second start, and recovery after a crash.

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base/SingleInstance.h"

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firstStartTakesTheGuard();
    void secondObjectBringsTheFirstToFront();
    void command_data();
    void command();
    void commandInTwoPieces();
    void staleSegmentIsTakenOver();
    void staleServerNameIsRemoved();

    void realProgram();

private:
    QString m_key;
    QString m_name;
};

void TestSingleInstance::init()
{
    // Names of our own per test, so tests never meet a real running instance.
    static int counter = 0;
    const QString suffix = QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
    m_key = QStringLiteral("MoxafenTest_Memory_") + suffix;
    m_name = QStringLiteral("MoxafenTest_Server_") + suffix;
}

void TestSingleInstance::cleanup()
{
    QLocalServer::removeServer(m_name);
}

void TestSingleInstance::firstStartTakesTheGuard()
{
    SingleInstance guard(m_key, m_name);
    QCOMPARE(guard.acquire(), SingleInstance::Outcome::Primary);
    QSharedMemory probe(m_key);
    QVERIFY(probe.attach());
    probe.detach();
    guard.release();
    QVERIFY2(!probe.attach(), "the segment is gone once the guard is released");
}

void TestSingleInstance::secondObjectBringsTheFirstToFront()
{
    SingleInstance first(m_key, m_name);
    QCOMPARE(first.acquire(), SingleInstance::Outcome::Primary);
    QSignalSpy raised(&first, &SingleInstance::bring_to_front_requested);

    SingleInstance second(m_key, m_name);
    QCOMPARE(second.acquire(), SingleInstance::Outcome::AlreadyRunning);
    QTRY_COMPARE(raised.size(), 1);
}

void TestSingleInstance::command_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("raises");
    QTest::newRow("exact") << QByteArray("bringToFront") << true;
    QTest::newRow("trailing line break") << QByteArray("bringToFront\n") << false;
    QTest::newRow("other case") << QByteArray("bringtofront") << false;
    QTest::newRow("prefix only") << QByteArray("bring") << false;
    QTest::newRow("twice in one write") << QByteArray("bringToFrontbringToFront") << false;
}

void TestSingleInstance::command()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, raises);

    SingleInstance guard(m_key, m_name);
    QCOMPARE(guard.acquire(), SingleInstance::Outcome::Primary);
    QSignalSpy raised(&guard, &SingleInstance::bring_to_front_requested);

    QLocalSocket socket;
    socket.connectToServer(m_name);
    QVERIFY(socket.waitForConnected(1000));
    socket.write(bytes);
    QVERIFY(socket.waitForBytesWritten(1000));
    // The server drops every connection after its first read.
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(raised.size(), raises ? 1 : 0);
}

void TestSingleInstance::commandInTwoPieces()
{
    SingleInstance guard(m_key, m_name);
    QCOMPARE(guard.acquire(), SingleInstance::Outcome::Primary);
    QSignalSpy raised(&guard, &SingleInstance::bring_to_front_requested);

    QLocalSocket socket;
    socket.connectToServer(m_name);
    QVERIFY(socket.waitForConnected(1000));
    socket.write("bringTo");
    QVERIFY(socket.waitForBytesWritten(1000));
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    socket.write("Front");
    QCOMPARE(raised.size(), 0);
}

void TestSingleInstance::staleSegmentIsTakenOver()
{
    // What a killed instance leaves: the segment, with nobody listening.
    QSharedMemory leftover(m_key);
    QVERIFY(leftover.create(1));

    SingleInstance guard(m_key, m_name);
    QCOMPARE(guard.acquire(), SingleInstance::Outcome::Primary);
    QSignalSpy raised(&guard, &SingleInstance::bring_to_front_requested);

    // And it now answers a later start itself.
    SingleInstance later(m_key, m_name);
    QCOMPARE(later.acquire(), SingleInstance::Outcome::AlreadyRunning);
    QTRY_COMPARE(raised.size(), 1);
}

void TestSingleInstance::staleServerNameIsRemoved()
{
    // A socket file bound by a process that is gone: connecting is refused.
    const QString path = QDir::temp().filePath(m_name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));

    SingleInstance guard(m_key, m_name);
    QCOMPARE(guard.acquire(), SingleInstance::Outcome::Primary);
    QLocalSocket socket;
    socket.connectToServer(m_name);
    QVERIFY(socket.waitForConnected(1000));
}

static bool server_answers()
{
    QLocalSocket probe;
    probe.connectToServer(App::APP_SERVER_NAME);
    const bool ok = probe.waitForConnected(200);
    probe.abort();
    return ok;
}

static void start_program(QProcess &process, const QString &work_dir)
{
    process.setProgram(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen"));
    process.setWorkingDirectory(work_dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
}

void TestSingleInstance::realProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A temp folder of its own, for this process and the programs it starts: the guard's
    // segment and local server live there, so a Moxafen the user is running is not met.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("tmp")));
    const QByteArray old_tmpdir = qgetenv("TMPDIR");
    const bool had_tmpdir = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));
    const auto restore = qScopeGuard([&] {
        if (had_tmpdir)
            qputenv("TMPDIR", old_tmpdir);
        else
            qunsetenv("TMPDIR");
    });
    QCOMPARE(QDir::tempPath(), dir.filePath(QStringLiteral("tmp")));
    QVERIFY2(!server_answers(), "no program runs in a fresh temp folder");

    QProcess first;
    start_program(first, dir.path());
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server_answers(), 20000);

    // A second start hands over and ends with 0 while the first keeps running.
    QProcess second;
    start_program(second, dir.path());
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    // A crash leaves the segment and the socket file behind; the next start recovers.
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    QVERIFY(!server_answers());

    QProcess third;
    start_program(third, dir.path());
    QVERIFY(third.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(server_answers(), 20000);
    QCOMPARE(third.state(), QProcess::Running);

    QProcess fourth;
    start_program(fourth, dir.path());
    QVERIFY(fourth.waitForFinished(15000));
    QCOMPARE(fourth.exitCode(), 0);

    third.kill();
    QVERIFY(third.waitForFinished(5000));
    // The killed program's segment goes with a guard that takes it over and lets it go, as the
    // next start would: nothing of the test stays behind in the system.
    SingleInstance last;
    QCOMPARE(last.acquire(), SingleInstance::Outcome::Primary);
    last.release();
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
