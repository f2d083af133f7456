// The folder registry over a store in a sandbox: each change reaches the store and is
// signalled once, a refused add changes and signals nothing, a failed save is reported.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"

Q_DECLARE_METATYPE(FolderRegistry::Outcome)

namespace {

QStringList paths_of(const QList<FolderEntry> &entries)
{
    QStringList paths;
    for (const FolderEntry &entry : entries)
        paths << entry.path;
    return paths;
}

QList<bool> boxes_of(const QList<FolderEntry> &entries)
{
    QList<bool> boxes;
    for (const FolderEntry &entry : entries)
        boxes << entry.include_sub;
    return boxes;
}

} // namespace

class TestFolderRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void changes_data();
    void changes();
    void refusedAdds_data();
    void refusedAdds();
    void unknownFolderRefused();
    void failedSaveReported();
    void restoreDropsMissing();

private:
    QString folder(const QString &relative) const;
    void open_store(const QString &config_path);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<FolderRegistry> m_registry;
};

// Each test function starts from a fresh sandbox holding the directories A, A/inner and B, with no
// folders registered. No directory named gone is ever created, so restoreDropsMissing can register
// one that does not exist.
void TestFolderRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (const char *name : { "A", "A/inner", "B" })
        QVERIFY(QDir().mkpath(folder(QString::fromLatin1(name))));
    // The configuration lives under _internal, which init does not create; later tests read the
    // file back from this path after a Saved add.
    open_store(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")));
}

void TestFolderRegistry::cleanup()
{
    // Torn down in dependency order: the registry holds a reference to the store, and the store's
    // files sit inside the sandbox.
    m_registry.reset();
    m_store.reset();
    m_dir.reset();
}

QString TestFolderRegistry::folder(const QString &relative) const
{
    // cleanPath gives the spelling the tests expect from folders() and get_folders(), so expected
    // and actual lists compare equal as strings.
    return QDir::cleanPath(m_dir->filePath(relative));
}

void TestFolderRegistry::open_store(const QString &config_path)
{
    // The registry is dropped first because it refers to the store about to be replaced. A new
    // store and registry on the same file act like a fresh start that reads what was saved.
    m_registry.reset();
    m_store = std::make_unique<ConfigManager>(
        config_path, m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    m_registry = std::make_unique<FolderRegistry>(*m_store);
}

void TestFolderRegistry::changes_data()
{
    // Each row names an operation and the expected paths and include_sub flags afterwards,
    // relative to the sandbox and in list order. For example, in the add row, A/inner with flag
    // false is appended after A and B.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<bool>>("boxes");

    QTest::newRow("add") << "add"
                         << QStringList { QStringLiteral("A"), QStringLiteral("B"),
                                QStringLiteral("A/inner") }
                         << QList<bool> { true, true, false };
    QTest::newRow("remove") << "remove" << QStringList { QStringLiteral("B") } << QList<bool> { true };
    QTest::newRow("clear box") << "clear" << QStringList { QStringLiteral("A"), QStringLiteral("B") }
                               << QList<bool> { false, true };
}

void TestFolderRegistry::changes()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, paths);
    QFETCH(QList<bool>, boxes);

    // Before every row: A and B registered, both including their subfolders.
    QCOMPARE(m_registry->add(folder(QStringLiteral("A"))), FolderRegistry::Outcome::Saved);
    QCOMPARE(m_registry->add(folder(QStringLiteral("B"))), FolderRegistry::Outcome::Saved);

    QSignalSpy spy(m_registry.get(), &FolderRegistry::changed);
    FolderRegistry::Outcome outcome = FolderRegistry::Outcome::Refused;
    if (operation == QLatin1String("add")) {
        // Inside A: only when the nesting is accepted.
        outcome = m_registry->add(folder(QStringLiteral("A/inner")), false, FolderRegistry::Nesting::Accept);
    } else if (operation == QLatin1String("remove")) {
        outcome = m_registry->remove(folder(QStringLiteral("A")));
    } else {
        // The second identical call still reports Saved, yet the spy count below stays 1, so a set
        // that changes nothing is not signalled.
        outcome = m_registry->set_include_sub(folder(QStringLiteral("A")), false);
        // Setting what is already set is no change.
        QCOMPARE(
            m_registry->set_include_sub(folder(QStringLiteral("A")), false), FolderRegistry::Outcome::Saved);
    }
    QCOMPARE(outcome, FolderRegistry::Outcome::Saved);
    // Exactly one signal per change, even in the clear row where set_include_sub was called twice.
    QCOMPARE(spy.count(), 1);

    QStringList expected;
    for (const QString &path : std::as_const(paths))
        expected << folder(path);
    QCOMPARE(paths_of(m_registry->folders()), expected);
    QCOMPARE(boxes_of(m_registry->folders()), boxes);
    // The store holds the same, and so does a store read afresh.
    QCOMPARE(paths_of(m_store->get_folders()), expected);
    QCOMPARE(boxes_of(m_store->get_folders()), boxes);
    // A second ConfigManager on the same files shows the change reached disk and is not only held
    // in m_store's memory.
    ConfigManager reread(m_store->config_path(), m_store->cache_path());
    QCOMPARE(paths_of(reread.get_folders()), expected);
    QCOMPARE(boxes_of(reread.get_folders()), boxes);
}

void TestFolderRegistry::refusedAdds_data()
{
    // The include_sub part is "1" for true; anything else passes false.
    QTest::addColumn<QString>("registered"); // "folder:include_sub"
    QTest::addColumn<QString>("added");

    QTest::newRow("duplicate") << "A:1"
                               << "A";
    // This cleans to A, so it must be caught as a duplicate.
    QTest::newRow("duplicate, other spelling") << "A:1"
                                               << "A/./inner/..";
    QTest::newRow("inside a folder with subfolders") << "A:1"
                                                     << "A/inner";
    // The reverse nesting case: a parent of a folder that includes its subfolders is refused too.
    QTest::newRow("holds a folder with subfolders") << "A/inner:1"
                                                    << "A";
}

void TestFolderRegistry::refusedAdds()
{
    QFETCH(QString, registered);
    QFETCH(QString, added);

    const QStringList parts = registered.split(QLatin1Char(':'));
    QCOMPARE(
        m_registry->add(folder(parts[0]), parts[1] == QLatin1String("1")), FolderRegistry::Outcome::Saved);
    // The file's bytes are taken before the refused add, or empty if it cannot be opened.
    const QByteArray before = [this] {
        QFile file(m_store->config_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    QSignalSpy spy(m_registry.get(), &FolderRegistry::changed);
    // added goes through filePath without cleanPath, so the registry's own path handling must
    // detect the other-spelling duplicate.
    QCOMPARE(m_registry->add(m_dir->filePath(added)), FolderRegistry::Outcome::Refused);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(paths_of(m_registry->folders()), QStringList { folder(parts[0]) });
    QFile file(m_store->config_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte-for-byte equality shows a refused add does not rewrite the file.
    QCOMPARE(file.readAll(), before);
}

void TestFolderRegistry::unknownFolderRefused()
{
    QSignalSpy spy(m_registry.get(), &FolderRegistry::changed);
    // Nothing is registered here, so B is unknown to both calls. Each is refused without a signal.
    QCOMPARE(m_registry->remove(folder(QStringLiteral("B"))), FolderRegistry::Outcome::Refused);
    QCOMPARE(
        m_registry->set_include_sub(folder(QStringLiteral("B")), false), FolderRegistry::Outcome::Refused);
    QCOMPARE(spy.count(), 0);
}

void TestFolderRegistry::failedSaveReported()
{
    // A file stands where the configuration's folder would be: no save can succeed.
    QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The configuration's parent path is a regular file, so the store cannot create its directory
    // or write the file.
    open_store(m_dir->filePath(QStringLiteral("blocker/moxafen_config.json")));

    QSignalSpy spy(m_registry.get(), &FolderRegistry::changed);
    // Each change holds for this run and is signalled, but the caller learns it was not saved.
    QCOMPARE(m_registry->add(folder(QStringLiteral("A"))), FolderRegistry::Outcome::Unsaved);
    QCOMPARE(m_registry->add(folder(QStringLiteral("B"))), FolderRegistry::Outcome::Unsaved);
    QCOMPARE(
        m_registry->set_include_sub(folder(QStringLiteral("A")), false), FolderRegistry::Outcome::Unsaved);
    QCOMPARE(m_registry->remove(folder(QStringLiteral("B"))), FolderRegistry::Outcome::Unsaved);
    // Four changes, four signals: a failed save does not suppress the signal.
    QCOMPARE(spy.count(), 4);
    QCOMPARE(paths_of(m_registry->folders()), QStringList { folder(QStringLiteral("A")) });
    // The store's in-memory list still reflects the unsaved flag change.
    QCOMPARE(boxes_of(m_store->get_folders()), QList<bool> { false });
}

void TestFolderRegistry::restoreDropsMissing()
{
    // Entries are written straight through the store, bypassing the registry, including gone,
    // which has no directory on disk.
    QVERIFY(m_store->add_folder(folder(QStringLiteral("A"))));
    QVERIFY(m_store->add_folder(folder(QStringLiteral("gone"))));
    QVERIFY(m_store->add_folder(folder(QStringLiteral("B")), false));
    // Reopening makes the registry load the three entries from the saved file.
    open_store(m_store->config_path());
    QCOMPARE(m_registry->folders().size(), 3); // nothing checked on disk yet

    QSignalSpy spy(m_registry.get(), &FolderRegistry::changed);
    // restore returns the dropped paths and emits one signal for the whole batch.
    QCOMPARE(m_registry->restore(), QStringList { folder(QStringLiteral("gone")) });
    QCOMPARE(spy.count(), 1);
    const QStringList kept { folder(QStringLiteral("A")), folder(QStringLiteral("B")) };
    QCOMPARE(paths_of(m_registry->folders()), kept);
    // The kept entries keep their order and their include_sub flags.
    QCOMPARE(boxes_of(m_registry->folders()), (QList<bool> { true, false }));
    QCOMPARE(paths_of(m_store->get_folders()), kept);

    // Nothing left to drop: no change.
    QCOMPARE(m_registry->restore(), QStringList());
    QCOMPARE(spy.count(), 1);
}

// Runs the tests under a QCoreApplication without any GUI.
QTEST_GUILESS_MAIN(TestFolderRegistry)
#include "tst_folder_registry.moc"
