#pragma once

// One fingerprinting run on its own thread: fingerprints the images of a list on a pool of its
// own (four threads; each decode first waits for its share of the process's DecodeBudget),
// taking the results as they finish, and delivers the fingerprint map in
// that finishing order. Files of other types are dropped before any task is queued. With a
// cache file, fingerprints of unchanged files are read from it instead of being computed, and
// new ones are kept there. One worker serves one run.

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

#include "core/base/WorkerThread.h"
#include "core/duplicates/DuplicateTypes.h"

class HashWorker : public WorkerThread {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("查找相似图片"); }
    // The lower-cased endings of the files that get a fingerprint.
    static const QStringList &supported_extensions();
    static bool is_supported(const QString &path);

    explicit HashWorker(
        QStringList image_paths, int hash_size = 8, int max_workers = 4, QObject *parent = nullptr);
    ~HashWorker() override;

    // Where fingerprints are kept between runs; empty (the default) keeps none. An earlier
    // cache file is copied there first when `file` does not exist yet. Set before start.
    void set_cache_file(const QString &file, const QString &earlier = QString())
    {
        m_cache_file = file;
        m_earlier_cache_file = earlier;
    }

    void stop() override;

    // Read once the run has ended: images that could not be read (each named in a log line),
    // and how many fingerprints came from the cache.
    int unreadable_count() const { return m_unreadable; }
    int cached_count() const { return m_cached; }

Q_SIGNALS:
    void hash_completed(const FingerprintMap &map);
    void progress_updated(int percent);
    void error_occurred(const QString &error);
    // A level word and a message: an image that could not be read, a cache set aside.
    void log_signal(const QString &level, const QString &message);

protected:
    void execute() override;

private:
    struct Result {
        int index = 0; // in the list of kept paths
        ImageHasher::Outcome outcome;
        bool skipped = false; // not started: the run was stopped first
        bool from_cache = false;
    };
    void _run();
    void _push(Result result);

    QStringList m_paths;
    int m_hash_size;
    int m_max_workers;
    QString m_cache_file;
    QString m_earlier_cache_file;
    int m_unreadable = 0;
    int m_cached = 0;

    // Standard primitives rather than Qt's: ThreadSanitizer sees through them.
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QList<Result> m_finished; // results not yet taken, in finishing order
};
