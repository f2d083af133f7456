#include "core/duplicates/HashWorker.h"

#include <QImage>

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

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
    // Fingerprinting threads may be waiting for their share of the decoding budget.
    DecodeBudget::shared().wake();
}

void HashWorker::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log_signal(level, message);
}

void HashWorker::deliver_progress(int percent)
{
    Q_EMIT progress_updated(percent);
}

HashWorker::Result HashWorker::_fingerprint(const QString &path, QImage &buffer)
{
    Result result;
    if (is_stopping()) {
        result.skipped = true;
        return result;
    }
    if (m_hash_size != 8) {
        result.outcome.kind = ImageHasher::Outcome::Kind::Rejected;
        return result;
    }
    // The header says what the decode will take, and the decode waits for that much of the
    // process's budget; an image over the pixel limit is refused here.
    const std::optional<ImageDecoder::Header> header = ImageDecoder::read_header(path);
    if (header && header->too_large()) {
        result.outcome.kind = ImageHasher::Outcome::Kind::Unreadable;
        result.outcome.error = ImageDecoder::too_large_reason(header->size);
        return result;
    }
    // A header that cannot be read costs nothing: the decoder then says why.
    DecodeBudget::Share share
        = DecodeBudget::shared().acquire(header ? ImageHasher::memory_needed(*header) : 0, &_stop_flag);
    if (!share.granted()) {
        result.skipped = true;
        return result;
    }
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
    return result;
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
            report(QStringLiteral("WARNING"),
                QStringLiteral("无法沿用旧的指纹缓存 %1: %2").arg(m_earlier_cache_file, why));
        cache = std::make_unique<FingerprintCache>(m_cache_file);
        if (!cache->problem().isEmpty())
            report(QStringLiteral("WARNING"), QStringLiteral("指纹缓存已重建: %1").arg(cache->problem()));
    }
    QList<std::optional<FingerprintCache::Key>> keys(total);
    std::vector<std::optional<Result>> cached(static_cast<size_t>(total));
    if (cache && cache->is_open()) {
        for (int index = 0; index < total; ++index) {
            keys[index] = FingerprintCache::key_of(kept.at(index));
            if (!keys[index])
                continue;
            if (const std::optional<FingerprintCache::Entry> entry = cache->find(*keys[index])) {
                Result result;
                result.outcome.kind = *entry ? ImageHasher::Outcome::Kind::Fingerprinted
                                             : ImageHasher::Outcome::Kind::Rejected;
                result.outcome.fingerprint = entry->value_or(0);
                result.from_cache = true;
                cached[size_t(index)] = result;
                ++m_cached;
            }
        }
    }

    // Fingerprints are taken in the order of the images, so two runs over the same folders
    // give the same map whatever finished first.
    FingerprintMap map;
    QList<QPair<FingerprintCache::Key, FingerprintCache::Entry>> to_store;
    const auto take = [&](int index, Result result) {
        if (result.skipped)
            return;
        const QString &path = kept.at(index);
        const ImageHasher::Outcome &outcome = result.outcome;
        switch (outcome.kind) {
        case ImageHasher::Outcome::Kind::Fingerprinted:
            map.append({ path, outcome.fingerprint });
            break;
        case ImageHasher::Outcome::Kind::Rejected:
            ++m_rejected;
            break;
        case ImageHasher::Outcome::Kind::Unreadable:
            ++m_unreadable;
            report(QStringLiteral("WARNING"), QStringLiteral("无法读取图片 %1: %2").arg(path, outcome.error));
            break;
        }
        // An unreadable file is tried again next time: the fault may be passing.
        if (cache && cache->is_open() && keys[index] && !result.from_cache
            && outcome.kind != ImageHasher::Outcome::Kind::Unreadable) {
            to_store.append({ *keys[index],
                outcome.kind == ImageHasher::Outcome::Kind::Fingerprinted
                    ? FingerprintCache::Entry(outcome.fingerprint)
                    : FingerprintCache::Entry() });
        }
        const int taken = index + 1;
        if (taken % 10 == 0 || taken == total)
            report_progress(int(qint64(taken) * 40 / total));
    };
    const bool completed = map_in_order<Result>(
        total, m_max_workers,
        // Each thread decodes into the same buffer image after image: a fresh 12-megapixel
        // buffer per image costs a third of the time in page faults.
        [] { return QImage(); },
        [&](int index, QImage &buffer) {
            if (cached[size_t(index)])
                return *cached[size_t(index)];
            return _fingerprint(kept.at(index), buffer);
        },
        take);

    if (cache)
        cache->store(to_store);
    if (completed)
        Q_EMIT hash_completed(map);
}
