#pragma once

// One grouping run on its own thread: sorts a fingerprint map into groups of look-alike
// images. By default images are bucketed by the first 16 bits of their fingerprints and, in
// each bucket, chained into runs of images within the threshold of some member of the run; a
// run that closes is never reopened. In complete mode every pair within the threshold is found
// (multi-index hashing: the 64 bits are split into threshold + 1 blocks, and two fingerprints
// within the threshold agree exactly on at least one of them), and images joined by such pairs
// form one group. One worker serves one run.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "core/base/WorkerThread.h"
#include "core/duplicates/DuplicateTypes.h"

class ContrastWorker : public WorkerThread {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("查找相似图片"); }
    ContrastWorker(FingerprintMap hashes, int similarity_threshold, QObject *parent = nullptr);
    ~ContrastWorker() override;

    // Finds pairs whatever their first 16 bits. Set before start.
    void set_complete(bool complete) { m_complete = complete; }

    void stop() override;
    void log(const QString &level, const QString &message);

    // The grouping itself, on the calling thread; `progress` gets each percentage, and the
    // pass ends early (absent) when `stopped` says so. Used by run() and by tests.
    static std::optional<GroupList> group_by_prefix(const FingerprintMap &map, int threshold,
        const std::function<void(int)> &progress = {}, const std::function<bool()> &stopped = {});
    static std::optional<GroupList> group_complete(const FingerprintMap &map, int threshold,
        const std::function<void(int)> &progress = {}, const std::function<bool()> &stopped = {});

Q_SIGNALS:
    void progress_signal(int percent);
    void result_signal(const GroupList &groups);
    void finished_signal();
    void log_signal(const QString &level, const QString &message);

protected:
    void execute() override;
    void finish() override;
    QString crash_text(const QString &what) const override;
    void deliver_line(const QString &level, const QString &message) override;
    void deliver_progress(int percent) override;

private:
    void _run();

    FingerprintMap m_hashes;
    int m_threshold;
    bool m_complete = false;
};
