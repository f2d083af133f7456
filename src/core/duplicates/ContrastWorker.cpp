/*
 * Groups look-alike images on the worker thread: execute() runs _run(), which calls group_complete
 * after set_complete(true) and group_by_prefix otherwise, passing report_progress for percentages
 * and is_stopping as the stop test. A finished pass emits result_signal and then finished_signal.
 * An empty map emits an empty result_signal and returns. A stopped pass only logs. Log lines go
 * through report() and come back out through deliver_line as log_signal, and percentages come back
 * out through deliver_progress as progress_signal.
 */
#include "core/duplicates/ContrastWorker.h"

#include <QHash>
#include <QVarLengthArray>

#include <exception>
#include <numeric>

namespace {

// Emits a percentage only when it moved: a map of a hundred thousand paths would otherwise
// queue as many identical values.
class ProgressSteps {
public:
    explicit ProgressSteps(const std::function<void(int)> &emit_progress)
        : m_emit(emit_progress)
    {
    }
    void operator()(int percent)
    {
        if (m_emit && percent != m_last) {
            m_last = percent;
            m_emit(percent);
        }
    }

private:
    // Held by reference, so the function given to the constructor must outlive this object; both
    // groupers keep theirs on their own frame.
    const std::function<void(int)> &m_emit;
    // -1 is never a percentage, so the first call always emits, even for 0.
    int m_last = -1;
};

bool is_stopped(const std::function<bool()> &stopped)
{
    return stopped && stopped();
}

// Path halving: each step points i at its grandparent before moving there, so later lookups along
// the same chain are shorter; returns the root of i's set.
int find_root(QList<int> &parent, int i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

} // namespace

ContrastWorker::ContrastWorker(FingerprintMap hashes, int similarity_threshold, QObject *parent)
    : WorkerThread(parent)
    , m_hashes(std::move(hashes))
    , m_threshold(similarity_threshold)
{
}

// Stops through the base class, so destruction logs no cancellation line, then waits for the
// thread to end before the members go away.
ContrastWorker::~ContrastWorker()
{
    WorkerThread::stop();
    wait();
}

// Sets the flag the groupers poll through is_stopping; the pass notices it at its next check,
// between images or buckets.
void ContrastWorker::stop()
{
    WorkerThread::stop();
    log(QStringLiteral("WARNING"), QStringLiteral("正在停止相似度对比操作..."));
}

void ContrastWorker::log(const QString &level, const QString &message)
{
    report(level, message);
}

void ContrastWorker::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log_signal(level, message);
}

void ContrastWorker::deliver_progress(int percent)
{
    Q_EMIT progress_signal(percent);
}

QString ContrastWorker::crash_text(const QString &what) const
{
    return QStringLiteral("相似度对比过程中发生严重错误: %1").arg(what);
}

void ContrastWorker::execute()
{
    _run();
}

void ContrastWorker::finish()
{
    // The page waits for one of the two endings; a run that threw has sent neither.
    if (_summary.failed > 0)
        Q_EMIT finished_signal();
}

void ContrastWorker::_run()
{
    const qint64 n = m_hashes.size();
    if (n == 0) {
        log(QStringLiteral("WARNING"), QStringLiteral("没有可对比的图片哈希数据"));
        Q_EMIT result_signal(GroupList());
        return;
    }
    // Pairs counted in 64 bits: 1000 images give 499500, though grouping by prefix compares only
    // within buckets.
    log(QStringLiteral("INFO"),
        QStringLiteral("开始对比 %1 张图片的相似度，共需进行 %2 次对比").arg(n).arg(n * (n - 1) / 2));

    const auto progress = [this](int percent) { report_progress(percent); };
    const auto stopped = [this]() { return is_stopping(); };
    const std::optional<GroupList> groups = m_complete
        ? group_complete(m_hashes, m_threshold, progress, stopped)
        : group_by_prefix(m_hashes, m_threshold, progress, stopped);
    // A grouper returns absent only when stopped; testing is_stopping again also drops a result
    // that finished just as the stop arrived.
    if (!groups || is_stopping()) {
        log(QStringLiteral("WARNING"), QStringLiteral("相似度对比操作已被用户取消"));
        return;
    }
    log(QStringLiteral("DEBUG"), QStringLiteral("相似度对比完成，发现 %1 组相似图片").arg(groups->size()));
    Q_EMIT result_signal(*groups);
    Q_EMIT finished_signal();
}

std::optional<GroupList> ContrastWorker::group_by_prefix(const FingerprintMap &map, int threshold,
    const std::function<void(int)> &progress, const std::function<bool()> &stopped)
{
    ProgressSteps report(progress);
    const qsizetype n = map.size();
    GroupList groups;
    if (n == 0)
        return groups;

    // Buckets in the order their keys first occur; each holds indexes into the map, in order.
    QHash<quint16, qsizetype> bucket_of;
    QList<QList<qsizetype>> buckets;
    // First half of the progress, one step per image: with n = 4 the reports are 12, 25, 37 and
    // 50.
    for (qsizetype k = 0; k < n; ++k) {
        if (is_stopped(stopped))
            return std::nullopt;
        const quint16 key = ImageHasher::prefix(map.at(k).fingerprint);
        auto found = bucket_of.constFind(key);
        if (found == bucket_of.constEnd()) {
            found = bucket_of.insert(key, buckets.size());
            buckets.append(QList<qsizetype>());
        }
        buckets[*found].append(k);
        report(int((k + 1) * 50 / n));
    }

    const qsizetype bucket_count = buckets.size();
    for (qsizetype b = 0; b < bucket_count; ++b) {
        if (is_stopped(stopped))
            return std::nullopt;
        const QList<qsizetype> &bucket = buckets.at(b);
        if (bucket.size() >= 2) {
            QStringList run;
            QList<Fingerprint> run_fingerprints;
            auto close_run = [&]() {
                if (run.size() >= 2)
                    groups.append(run);
                run.clear();
                run_fingerprints.clear();
            };
            for (const qsizetype index : bucket) {
                if (is_stopped(stopped))
                    return std::nullopt;
                const FingerprintEntry &entry = map.at(index);
                // An image joins the open run when it is within the threshold of any member, not
                // all of them. With threshold 5, A–B 4, B–C 3 and A–C 7 still make one run. An
                // image that does not join closes the run, which is kept only with two or more
                // images, and starts a new run. Closed runs are never revisited, so the result
                // depends on map order within the bucket.
                bool joins = run.isEmpty();
                for (const Fingerprint member : std::as_const(run_fingerprints)) {
                    if (ImageHasher::hamming_distance(member, entry.fingerprint) <= threshold) {
                        joins = true;
                        break;
                    }
                }
                if (!joins)
                    close_run();
                run.append(entry.path);
                run_fingerprints.append(entry.fingerprint);
            }
            close_run();
        }
        // Second half: completed buckets scaled to 50 and added to 50, reaching 100 with the last
        // bucket.
        report(50 + int((b + 1) * 50 / bucket_count));
    }
    return groups;
}

std::optional<GroupList> ContrastWorker::group_complete(const FingerprintMap &map, int threshold,
    const std::function<void(int)> &progress, const std::function<bool()> &stopped)
{
    ProgressSteps report(progress);
    const int n = int(map.size());
    GroupList groups;
    if (n == 0)
        return groups;

    QList<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    // The larger root is pointed at the smaller, so the root of each set is its lowest index.
    auto join = [&parent](int a, int b) {
        a = find_root(parent, a);
        b = find_root(parent, b);
        if (a != b)
            parent[qMax(a, b)] = qMin(a, b);
    };

    // Threshold 2 gives 3 blocks starting at 0, 21 and 42 and ending at 64, widths 21, 21, 22. The
    // index is used up to threshold 15 (16 blocks of 4 bits), and every pair is compared beyond
    // it.
    const int blocks = threshold + 1;
    if (threshold < 0) {
        // No pair is within a negative distance.
    } else if (blocks > 16) {
        // Blocks narrower than four bits find nearly every pair: compare them all.
        for (int i = 0; i < n; ++i) {
            if (is_stopped(stopped))
                return std::nullopt;
            for (int j = i + 1; j < n; ++j) {
                if (ImageHasher::hamming_distance(map.at(i).fingerprint, map.at(j).fingerprint) <= threshold)
                    join(i, j);
            }
            // 64-bit product, so (i + 1) * 100 does not overflow int for large maps.
            report(int(qint64(i + 1) * 100 / n));
        }
    } else {
        // Block b covers the bits [start[b], start[b + 1]) of the word, widths differing by one
        // at most; by the pigeonhole principle two fingerprints within the threshold agree
        // exactly on some block.
        QVarLengthArray<int, 17> start(blocks + 1);
        for (int b = 0; b <= blocks; ++b)
            start[b] = b * 64 / blocks;
        auto block_value = [&start](Fingerprint fingerprint, int b) {
            const int width = start[b + 1] - start[b];
            // At threshold 0 the one block is the whole word: a shift by 64 is undefined.
            const Fingerprint mask = width >= 64 ? ~Fingerprint(0) : (Fingerprint(1) << width) - 1;
            return (fingerprint >> start[b]) & mask;
        };
        // Per block, a hash from the block's value to the indexes of the images having it, in map
        // order.
        QList<QHash<Fingerprint, QList<int>>> index(blocks);
        for (int i = 0; i < n; ++i) {
            if (is_stopped(stopped))
                return std::nullopt;
            for (int b = 0; b < blocks; ++b)
                index[b][block_value(map.at(i).fingerprint, b)].append(i);
            report(int(qint64(i + 1) * 50 / n));
        }
        QList<int> checked(n, -1); // the last image each candidate was compared with
        for (int i = 0; i < n; ++i) {
            if (is_stopped(stopped))
                return std::nullopt;
            const Fingerprint fingerprint = map.at(i).fingerprint;
            for (int b = 0; b < blocks; ++b) {
                const QList<int> &candidates = index[b].value(block_value(fingerprint, b));
                for (const int j : candidates) {
                    // Each pair is taken from its lower index only, and checked keeps a j that
                    // shares several blocks with i from being compared once per block.
                    if (j <= i || checked[j] == i)
                        continue;
                    checked[j] = i;
                    if (ImageHasher::hamming_distance(fingerprint, map.at(j).fingerprint) <= threshold)
                        join(i, j);
                }
            }
            report(50 + int(qint64(i + 1) * 50 / n));
        }
    }

    // Groups in the order of their first image; members in map order.
    QHash<int, qsizetype> group_of_root;
    // Every image, singletons included, is placed under its root; groups are numbered as their
    // roots are first met.
    for (int i = 0; i < n; ++i) {
        const int root = find_root(parent, i);
        auto found = group_of_root.constFind(root);
        if (found == group_of_root.constEnd()) {
            found = group_of_root.insert(root, groups.size());
            groups.append(QStringList());
        }
        groups[*found].append(map.at(i).path);
    }
    GroupList result;
    // Sets of one image are dropped, and the remaining groups keep their first-seen order.
    for (QStringList &group : groups) {
        if (group.size() >= 2)
            result.append(std::move(group));
    }
    return result;
}
