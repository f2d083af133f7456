#include "core/duplicates/HashWorker.h"

#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "core/duplicates/FingerprintCache.h"
#include "core/media/DecodeBudget.h"
#include "core/media/ImageDecoder.h"

const QStringList &HashWorker::supported_extensions()
{
    static const QStringList extensions = { QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
        QStringLiteral(".png"), QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".heic"),
        QStringLiteral(".heif"), QStringLiteral(".webp"), QStringLiteral(".tif"), QStringLiteral(".tiff") };
    return extensions;
}

bool HashWorker::is_supported(const QString &path)
{
    for (const QString &extension : supported_extensions()) {
        if (path.endsWith(extension, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

namespace {
// Where the pool's tasks meet the worker that queued them, for ThreadSanitizer: not a member,
// since reading a task's captured `this` would come before the meeting.
char task_hand_over;
} // namespace

HashWorker::HashWorker(QStringList image_paths, int hash_size, int max_workers, QObject *parent)
    : WorkerThread(parent)
    , m_paths(std::move(image_paths))
    , m_hash_size(hash_size)
    , m_max_workers(qMax(1, max_workers))
{
}

HashWorker::~HashWorker()
{
    stop();
    wait();
}

void HashWorker::stop()
{
    WorkerThread::stop();
    // Tasks may be waiting for their share of the decoding budget.
    DecodeBudget::shared().wake();
    // The run may be waiting for the next result.
    const std::lock_guard lock(m_mutex);
    m_ready.notify_all();
}

void HashWorker::_push(Result result)
{
    const std::lock_guard lock(m_mutex);
    m_finished.append(std::move(result));
    m_ready.notify_all();
}

void HashWorker::execute()
{
    try {
        _run();
    } catch (const std::exception &error) {
        // The page shows this one in a box of its own.
        Q_EMIT error_occurred(QString::fromLocal8Bit(error.what()));
        ++_summary.failed;
    }
}

void HashWorker::_run()
{
    QStringList kept;
    for (const QString &path : std::as_const(m_paths)) {
        if (is_supported(path))
            kept << path;
    }
    const int total = int(kept.size());
    if (total == 0) {
        if (!is_stopping())
            Q_EMIT hash_completed(FingerprintMap());
        return;
    }

    // Only the 64-bit fingerprint is kept between runs.
    std::unique_ptr<FingerprintCache> cache;
    if (!m_cache_file.isEmpty() && m_hash_size == 8) {
        QString why;
        if (!FingerprintCache::adopt(m_earlier_cache_file, m_cache_file, &why))
            Q_EMIT log_signal(QStringLiteral("WARNING"),
                QStringLiteral("无法沿用旧的指纹缓存 %1: %2").arg(m_earlier_cache_file, why));
        cache = std::make_unique<FingerprintCache>(m_cache_file);
        if (!cache->problem().isEmpty())
            Q_EMIT log_signal(
                QStringLiteral("WARNING"), QStringLiteral("指纹缓存已重建: %1").arg(cache->problem()));
    }
    QList<std::optional<FingerprintCache::Key>> keys(total);

    // Fingerprints found in the cache are the first to finish.
    QList<int> to_compute;
    for (int index = 0; index < total; ++index) {
        if (cache && cache->is_open()) {
            keys[index] = FingerprintCache::key_of(kept.at(index));
            if (keys[index]) {
                if (const std::optional<FingerprintCache::Entry> entry = cache->find(*keys[index])) {
                    Result result;
                    result.index = index;
                    result.outcome.kind = *entry ? ImageHasher::Outcome::Kind::Fingerprinted
                                                 : ImageHasher::Outcome::Kind::Rejected;
                    result.outcome.fingerprint = entry->value_or(0);
                    result.from_cache = true;
                    m_finished.append(result);
                    ++m_cached;
                    continue;
                }
            }
        }
        to_compute << index;
    }

    QThreadPool pool;
    pool.setMaxThreadCount(m_max_workers);
    for (const int index : std::as_const(to_compute)) {
        const QString path = kept.at(index);
        std::function<void()> task = [this, index, path, size = m_hash_size]() {
            thread_take_over(&task_hand_over);
            Result result;
            result.index = index;
            if (is_stopping()) {
                result.skipped = true;
            } else if (size != 8) {
                result.outcome.kind = ImageHasher::Outcome::Kind::Rejected;
            } else {
                // Each pool thread decodes into the same buffer image after image: a fresh
                // 12-megapixel buffer per image costs a third of the time in page faults.
                static thread_local QImage buffer;
                // The header says what the decode will take, and the decode waits for that
                // much of the process's budget; an image over the pixel limit is refused here.
                const std::optional<ImageDecoder::Header> header = ImageDecoder::read_header(path);
                if (header && header->too_large()) {
                    result.outcome.kind = ImageHasher::Outcome::Kind::Unreadable;
                    result.outcome.error = ImageDecoder::too_large_reason(header->size);
                } else {
                    // A header that cannot be read costs nothing: the decoder then says why.
                    DecodeBudget::Share share = DecodeBudget::shared().acquire(
                        header ? ImageHasher::memory_needed(*header) : 0, &_stop_flag);
                    if (!share.granted()) {
                        result.skipped = true;
                    } else {
                        try {
                            result.outcome = ImageHasher::fingerprint_file(path, buffer);
                        } catch (const std::bad_alloc &) {
                            buffer = QImage();
                            result.outcome.kind = ImageHasher::Outcome::Kind::Unreadable;
                            result.outcome.error = QStringLiteral("out of memory");
                        }
                        // Freed before the share goes back.
                        if (qint64(buffer.sizeInBytes()) > ImageHasher::kKeptBufferBytes)
                            buffer = QImage();
                    }
                }
            }
            _push(std::move(result));
        };
        thread_hand_over(&task_hand_over);
        pool.start(std::move(task));
    }

    FingerprintMap map;
    QList<QPair<FingerprintCache::Key, FingerprintCache::Entry>> to_store;
    bool stopped = false;
    for (int taken = 1; taken <= total; ++taken) {
        Result result;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return !m_finished.isEmpty() || is_stopping(); });
            if (is_stopping()) {
                stopped = true;
                break;
            }
            result = m_finished.takeFirst();
        }
        const QString &path = kept.at(result.index);
        const ImageHasher::Outcome &outcome = result.outcome;
        switch (outcome.kind) {
        case ImageHasher::Outcome::Kind::Fingerprinted:
            map.append({ path, outcome.fingerprint });
            break;
        case ImageHasher::Outcome::Kind::Rejected:
            break;
        case ImageHasher::Outcome::Kind::Unreadable:
            ++m_unreadable;
            Q_EMIT log_signal(
                QStringLiteral("WARNING"), QStringLiteral("无法读取图片 %1: %2").arg(path, outcome.error));
            break;
        }
        // An unreadable file is tried again next time: the fault may be passing.
        if (cache && cache->is_open() && keys[result.index] && !result.from_cache
            && outcome.kind != ImageHasher::Outcome::Kind::Unreadable) {
            to_store.append({ *keys[result.index],
                outcome.kind == ImageHasher::Outcome::Kind::Fingerprinted
                    ? FingerprintCache::Entry(outcome.fingerprint)
                    : FingerprintCache::Entry() });
        }
        if (taken % 10 == 0 || taken == total)
            Q_EMIT progress_updated(int(qint64(taken) * 40 / total));
    }

    if (stopped) {
        // Tasks not started are dropped; those under way (at most one per thread) finish.
        pool.clear();
        pool.waitForDone();
    }
    if (cache)
        cache->store(to_store);
    if (!stopped)
        Q_EMIT hash_completed(map);
}
