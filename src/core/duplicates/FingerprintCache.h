#pragma once

// Fingerprints kept between runs in an SQLite file in the state folder, so a second run
// over an unchanged library decodes nothing. An entry is keyed by the file's canonical path,
// its size and its modification time in nanoseconds: a file changed in any of these is
// fingerprinted again. A cache file that cannot be read is set aside as "<name>.broken" and
// started afresh. The cache never changes a result: a failure to read or write it only costs
// decoding. One object serves one thread (the connection belongs to the thread that made it).

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/duplicates/ImageHasher.h"

class QSqlQuery;

class FingerprintCache {
public:
    // What identifies one version of a file.
    struct Key {
        QString path; // canonical
        qint64 size = 0;
        qint64 mtime_ns = 0;
    };
    // A fingerprint, or none for an image that was read and found too small or too narrow.
    using Entry = std::optional<Fingerprint>;

    // "fingerprints.sqlite" in the folder of the configuration file, where earlier versions
    // kept the cache before it moved to the state folder.
    static QString file_beside(const QString &config_path);
    // Copies an earlier cache file to `file` when `file` does not exist yet, so a library
    // fingerprinted before stays warm; the earlier file is left as it is. False, with the
    // reason, when a copy was due and failed (the run then starts with an empty cache).
    static bool adopt(const QString &earlier, const QString &file, QString *error = nullptr);
    // Absent when the file's status cannot be read, or it is not a regular file.
    static std::optional<Key> key_of(const QString &path);

    explicit FingerprintCache(const QString &file);
    ~FingerprintCache();
    FingerprintCache(const FingerprintCache &) = delete;
    FingerprintCache &operator=(const FingerprintCache &) = delete;

    bool is_open() const { return m_open; }
    // Why the cache could not be opened, or was set aside on opening.
    QString problem() const { return m_problem; }

    // Absent: nothing is known of this version of the file.
    std::optional<Entry> find(const Key &key);
    // Keeps the entries in one transaction, replacing what was known of those paths.
    bool store(const QList<QPair<Key, Entry>> &entries);

private:
    bool _open();
    void _close();
    bool _prepare_schema();

    QString m_file;
    QString m_connection;
    bool m_open = false;
    std::unique_ptr<QSqlQuery> m_find;
    std::unique_ptr<QSqlQuery> m_store;
    QString m_problem;
};
