#pragma once

// One fingerprinting run on its own thread: fingerprints the images of a list on threads of its
// own (four; each decode first waits for its share of the process's DecodeBudget) and delivers
// the fingerprint map in the order of the list. Files of other types are dropped before any task is queued.
// With a cache file, fingerprints of unchanged files are read from it instead of being computed, and new ones
// are kept there. One worker serves one run.

#include <QImage>
#include <QString>
#include <QStringList>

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
    // Images too small or too thin to fingerprint (cached ones included).
    int rejected_count() const { return m_rejected; }

Q_SIGNALS:
    void hash_completed(const FingerprintMap &map);
    void progress_updated(int percent);
    void error_occurred(const QString &error);
    // A level word and a message: an image that could not be read, a cache set aside.
    void log_signal(const QString &level, const QString &message);

protected:
    void execute() override;
    void deliver_line(const QString &level, const QString &message) override;
    void deliver_progress(int percent) override;

private:
    struct Result {
        ImageHasher::Outcome outcome;
        bool skipped = false; // not started: the run was stopped first
        bool from_cache = false;
    };
    void _run();
    Result _fingerprint(const QString &path, QImage &buffer);

    QStringList m_paths;
    int m_hash_size;
    int m_max_workers;
    QString m_cache_file;
    QString m_earlier_cache_file;
    int m_unreadable = 0;
    int m_rejected = 0;
    int m_cached = 0;
};
