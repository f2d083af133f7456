/*
 * Keeps image fingerprints in an SQLite file, so images that have not changed need not be
 * fingerprinted again. Entries are keyed by canonical path and are trusted only while the stored
 * size and nanosecond modification time match the Key from key_of. The constructor opens and
 * checks the file, turns on WAL, prepares the schema and prepares the two statements that find and
 * store reuse. A damaged file is renamed with a .broken suffix and a new cache is made in its
 * place. Any other failure leaves the object closed, so find returns nothing and store returns
 * false.
 */
#include "core/duplicates/FingerprintCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include "core/fs/FileTransfer.h"
#include "core/fs/Paths.h"

namespace {

// Raised when the way fingerprints are computed changes: older entries are then dropped.
const int kSchemaVersion = 1;

// SQLite's own codes for a file that is not a database, or a damaged one.
const QString kCorrupt = QStringLiteral("11");
const QString kNotADatabase = QStringLiteral("26");

// Qt names database connections process-wide, so each instance takes a distinct name; adding a
// second connection under one name would replace the first.
std::atomic_int connections { 0 };

bool is_damage(const QSqlError &error)
{
    return error.nativeErrorCode() == kCorrupt || error.nativeErrorCode() == kNotADatabase;
}

} // namespace

// "_internal/moxafen_config.json" gives "_internal/fingerprints.sqlite".
QString FingerprintCache::file_beside(const QString &config_path)
{
    return QFileInfo(config_path).dir().filePath(QStringLiteral("fingerprints.sqlite"));
}

bool FingerprintCache::adopt(const QString &earlier, const QString &file, QString *error)
{
    // Nothing to copy counts as success: no earlier path, something (or a link) already at file,
    // or an earlier path that is not a regular file.
    if (earlier.isEmpty() || QFileInfo::exists(file) || QFileInfo(file).isSymLink()
        || !QFileInfo(earlier).isFile())
        return true;
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        if (error)
            *error = QStringLiteral("cannot make the folder of %1").arg(file);
        return false;
    }
    // Written under a temporary name and renamed: a run never opens half a copy. A cache made
    // meanwhile by another run is kept, not replaced.
    const FileTransfer::Outcome copied = FileTransfer::copy_to(earlier, file);
    // A failed copy still succeeds when a file now exists at the target, made by another run.
    if (!copied.ok() && !QFileInfo::exists(file)) {
        if (error)
            *error = copied.error;
        return false;
    }
    return true;
}

std::optional<FingerprintCache::Key> FingerprintCache::key_of(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat status;
    // Only regular files get a key. stat gives nanoseconds, while the other branch has whole
    // milliseconds, so a time of 1.5 s becomes 1500000000 there.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    Key key;
    key.size = qint64(status.st_size);
    key.mtime_ns = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
#else
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    Key key;
    key.size = info.size();
    key.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    key.path = Paths::canonical(path);
    return key;
}

FingerprintCache::FingerprintCache(const QString &file)
    : m_file(file)
    , m_connection(QStringLiteral("fingerprints-%1").arg(connections.fetch_add(1)))
{
    if (_open())
        return;
    // A failure that is not damage, or a file that does not exist yet, leaves the file alone and
    // the cache closed.
    const QString first_problem = m_problem;
    _close();
    if (!QFileInfo::exists(m_file) || first_problem.isEmpty())
        return;
    // Damaged: kept aside for a look by hand, and a new cache in its place.
    const QString aside = m_file + QStringLiteral(".broken");
    // QFile::rename does not overwrite, so an older .broken copy is removed first.
    QFile::remove(aside);
    if (!QFile::rename(m_file, aside)) {
        m_problem = QStringLiteral("%1; it could not be set aside").arg(first_problem);
        return;
    }
    // Otherwise the old write-ahead log and shared-memory files would be read with the new
    // database.
    QFile::remove(m_file + QStringLiteral("-wal"));
    QFile::remove(m_file + QStringLiteral("-shm"));
    // If the new file will not open either, the object stays closed, and m_problem holds whatever
    // that second attempt set.
    if (_open())
        m_problem = QStringLiteral("%1; set aside as %2").arg(first_problem, aside);
    else
        _close();
}

FingerprintCache::~FingerprintCache()
{
    _close();
}

void FingerprintCache::_close()
{
    // The prepared queries are released before the connection is removed, because Qt warns when a
    // connection is removed while queries still use it.
    m_find.reset();
    m_store.reset();
    m_open = false;
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

// Sets m_problem only for damage, the one case in which the file is set aside; any other
// failure (a locked or unwritable file) leaves the cache unused and the file alone.
bool FingerprintCache::_open()
{
    m_problem.clear();
    if (!QDir().mkpath(QFileInfo(m_file).absolutePath()))
        return false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_file);
        // A statement waits up to 5 s for a lock held by another process before failing.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            return false;
        QSqlQuery check(db);
        if (!check.exec(QStringLiteral("PRAGMA quick_check"))) {
            if (is_damage(check.lastError()))
                m_problem = check.lastError().text();
            return false;
        }
        // quick_check answers with a single row "ok" when the file is sound; any other first row
        // is treated as damage.
        if (!check.next() || check.value(0).toString() != QLatin1String("ok")) {
            m_problem = QStringLiteral("the cache file is damaged");
            return false;
        }
        check.finish();
        // Readers and a writer (the window and the command line) may then share the file.
        if (!check.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            if (is_damage(check.lastError()))
                m_problem = check.lastError().text();
            return false;
        }
        check.finish();
        check.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    if (!_prepare_schema())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    m_find = std::make_unique<QSqlQuery>(db);
    m_store = std::make_unique<QSqlQuery>(db);
    if (!m_find->prepare(
            QStringLiteral("SELECT size, mtime_ns, fingerprint FROM fingerprints WHERE path = ?"))
        || !m_store->prepare(QStringLiteral("INSERT OR REPLACE INTO fingerprints (path, size, mtime_ns, "
                                            "fingerprint) VALUES (?, ?, ?, ?)"))) {
        return false;
    }
    m_open = true;
    return true;
}

bool FingerprintCache::_prepare_schema()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)")))
        return false;
    int version = 0;
    if (query.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'version'")) && query.next())
        version = query.value(0).toInt();
    query.finish();
    // A fresh file reads as version 0. Any version but the current one drops and rebuilds the
    // table inside one transaction, so a failure leaves the earlier state.
    if (version != kSchemaVersion) {
        if (!db.transaction())
            return false;
        const bool done = query.exec(QStringLiteral("DROP TABLE IF EXISTS fingerprints"))
            && query.exec(
                QStringLiteral("CREATE TABLE fingerprints (path TEXT PRIMARY KEY, size INTEGER NOT NULL, "
                               "mtime_ns INTEGER NOT NULL, fingerprint INTEGER)"))
            && query.exec(QStringLiteral("INSERT OR REPLACE INTO meta (key, value) VALUES ('version', '%1')")
                              .arg(kSchemaVersion));
        if (!done) {
            db.rollback();
            return false;
        }
        return db.commit();
    }
    return true;
}

std::optional<FingerprintCache::Entry> FingerprintCache::find(const Key &key)
{
    if (!m_open)
        return std::nullopt;
    m_find->bindValue(0, key.path);
    // No row means the path was never stored. After a read the statement is finished, so it does
    // not stay active between calls.
    if (!m_find->exec() || !m_find->next())
        return std::nullopt;
    const qint64 size = m_find->value(0).toLongLong();
    const qint64 mtime = m_find->value(1).toLongLong();
    const QVariant fingerprint = m_find->value(2);
    m_find->finish();
    // A size or time that differs means the file changed after it was stored, so it counts as not
    // found and is fingerprinted again.
    if (size != key.size || mtime != key.mtime_ns)
        return std::nullopt;
    // A NULL fingerprint is a stored result without a fingerprint, returned as an empty Entry,
    // which differs from no result at all.
    if (fingerprint.isNull())
        return Entry();
    return Entry(Fingerprint(fingerprint.toLongLong()));
}

bool FingerprintCache::store(const QList<QPair<Key, Entry>> &entries)
{
    // An empty list writes nothing and reports whether the cache is open.
    if (!m_open || entries.isEmpty())
        return m_open;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // One transaction for the batch: a failed insert rolls back all of it, and INSERT OR REPLACE
    // overwrites an earlier row for the same path.
    if (!db.transaction())
        return false;
    for (const auto &[key, entry] : entries) {
        m_store->bindValue(0, key.path);
        m_store->bindValue(1, key.size);
        m_store->bindValue(2, key.mtime_ns);
        m_store->bindValue(3, entry ? QVariant(qint64(*entry)) : QVariant(QMetaType(QMetaType::LongLong)));
        if (!m_store->exec()) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}
