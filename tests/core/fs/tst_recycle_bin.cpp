// Sending files to the recycle bin: the bin is made where the user's data folder is missing,
// and a bin that cannot be made, or that Qt replaces by the working folder, is a failure that
// leaves the file where it was and nothing in the working folder.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

#include "core/fs/RecycleBin.h"

namespace {

void write_file(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRecycleBin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void moveToTrash_data();
    void moveToTrash();
    void missingFile();
    void trashFolders_data();
    void trashFolders();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_working_folder;
    QByteArray m_home;
    QByteArray m_data_home;
};

void TestRecycleBin::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_home = qgetenv("HOME");
    m_data_home = qgetenv("XDG_DATA_HOME");
    m_working_folder = QDir::currentPath();
    // Qt reads both at each call: a home of the test's own, its data folder not made yet.
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("home"))));
    qputenv("HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home"))));
    qunsetenv("XDG_DATA_HOME");
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("work"))));
    QVERIFY(QDir::setCurrent(m_dir->filePath(QStringLiteral("work"))));
}

void TestRecycleBin::cleanup()
{
    QDir::setCurrent(m_working_folder);
    qputenv("HOME", m_home);
    if (m_data_home.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_data_home);
    m_dir.reset();
}

void TestRecycleBin::moveToTrash_data()
{
    QTest::addColumn<QString>("data_home"); // XDG_DATA_HOME below the sandbox; empty: unset
    QTest::addColumn<QString>("blocker"); // a file made where a folder of the bin must go
    QTest::addColumn<QString>("trash"); // where the file must land; empty: it must stay
    QTest::addColumn<QString>("reason"); // part of the error

    QTest::newRow("no data folder in the home folder")
        << QString() << QString() << QStringLiteral("home/.local/share/Trash") << QString();
    QTest::newRow("data folder of XDG_DATA_HOME not made yet")
        << QStringLiteral("xdg/data") << QString() << QStringLiteral("xdg/data/Trash") << QString();
    QTest::newRow("~/.local is a file") << QString() << QStringLiteral("home/.local") << QString()
                                        << QStringLiteral("无法建立回收站所在的文件夹");
    QTest::newRow("XDG_DATA_HOME is a file") << QStringLiteral("xdg") << QStringLiteral("xdg") << QString()
                                             << QStringLiteral("无法建立回收站所在的文件夹");
    // Qt then puts the file in the working folder and calls that a success.
    QTest::newRow("Trash is a file") << QString() << QStringLiteral("home/.local/share/Trash") << QString()
                                     << QStringLiteral("回收站以外");
}

void TestRecycleBin::moveToTrash()
{
    QFETCH(QString, data_home);
    QFETCH(QString, blocker);
    QFETCH(QString, trash);
    QFETCH(QString, reason);

    if (!data_home.isEmpty())
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(data_home)));
    if (!blocker.isEmpty())
        write_file(m_dir->filePath(blocker), "not a folder");
    const QString photo = m_dir->filePath(QStringLiteral("photos/a.jpg"));
    write_file(photo, "the user's photo");

    QString error;
    const bool moved = RecycleBin::move_to_trash(photo, &error);
    if (trash.isEmpty()) {
        QVERIFY(!moved);
        QVERIFY2(error.contains(reason), qPrintable(error));
        QCOMPARE(read_file(photo), QByteArray("the user's photo"));
    } else {
        QVERIFY2(moved, qPrintable(error));
        QVERIFY(!QFileInfo::exists(photo));
        QCOMPARE(read_file(m_dir->filePath(trash + QStringLiteral("/files/a.jpg"))),
            QByteArray("the user's photo"));
        QVERIFY(QFileInfo(m_dir->filePath(trash + QStringLiteral("/info/a.jpg.trashinfo"))).isFile());
    }
    if (!blocker.isEmpty())
        QCOMPARE(read_file(m_dir->filePath(blocker)), QByteArray("not a folder"));
    // Whatever happened, nothing was left in the working folder.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("work")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

void TestRecycleBin::missingFile()
{
    QString error;
    QVERIFY(!RecycleBin::move_to_trash(m_dir->filePath(QStringLiteral("nothing.jpg")), &error));
    QCOMPARE(error, QStringLiteral("文件不存在"));
}

void TestRecycleBin::trashFolders_data()
{
    QTest::addColumn<QString>("path"); // below the sandbox; its folder is made
    QTest::addColumn<bool>("in_trash");

    QTest::newRow("home trash") << QStringLiteral("home/.local/share/Trash/files/a.jpg") << true;
    QTest::newRow("home trash's record") << QStringLiteral("home/.local/share/Trash/info/a.jpg") << false;
    QTest::newRow("working folder's files") << QStringLiteral("work/files/a.jpg") << false;
    QTest::newRow("a Trash elsewhere") << QStringLiteral("photos/Trash/files/a.jpg") << false;
    QTest::newRow("a .Trash-UID below the top") << QStringLiteral("photos/.Trash-%1/files/a.jpg") << false;
}

void TestRecycleBin::trashFolders()
{
    QFETCH(QString, path);
    QFETCH(bool, in_trash);
    const QString full = m_dir->filePath(path.arg(::getuid()));
    write_file(full, "x");
    QCOMPARE(RecycleBin::is_in_a_trash(full), in_trash);
}

QTEST_GUILESS_MAIN(TestRecycleBin)
#include "tst_recycle_bin.moc"
