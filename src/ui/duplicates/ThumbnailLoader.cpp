/*
 * Decodes one image into a thumbnail on a pool thread and hands it back through its signal object.
 * The shared running flag is read before the decode and again before each emission, so a task that
 * the page stops during a slow decode delivers no image and no progress.
 */
#include "ui/duplicates/ThumbnailLoader.h"

#include "core/media/HeifFile.h"
#include "core/media/ImageDecoder.h"

QImage load_heic_as_qimage(const QString &path)
{
    std::optional<QImage> image = HeifFile::primary_image(path, ImageDecoder::kMaxPixels);
    return image ? *image : QImage();
}

ThumbnailLoader::ThumbnailLoader(QString path, QSize size, int total)
    : m_path(std::move(path))
    , m_size(size)
    , m_total(qMax(1, total))
    , m_running(std::make_shared<std::atomic_bool>(true))
    , m_signals(new ThumbnailLoaderSignals, [](ThumbnailLoaderSignals *object) { object->deleteLater(); })
{
    setAutoDelete(true);
}

void ThumbnailLoader::run()
{
    if (!m_running->load())
        return;
    // Decoded at a reduced scale where the format allows, then fitted to the tile.
    const QImage thumbnail = ImageDecoder::load(m_path, m_size);
    if (!thumbnail.isNull() && m_running->load()) {
        Q_EMIT m_signals->thumbnail_ready(m_path, thumbnail);
        // Integer share of the last 20 points, with m_total at least 1: a total of 1 gives 100, 4
        // gives 85, and any total above 20 gives 80.
        Q_EMIT m_signals->progress_updated(80 + 20 / m_total);
    }
    if (m_running->load())
        Q_EMIT m_signals->progress_updated(100);
}
