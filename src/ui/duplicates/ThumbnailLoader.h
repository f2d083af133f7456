#pragma once

// One thumbnail task on the application-wide thread pool: decodes an image (HEIC/HEIF through
// libheif), scales it to fit the tile and hands it back through its signal object, which lives
// on the GUI thread so the delivery arrives queued. The task touches no page state; the page
// lowers its running flag to drop it.

#include <QImage>
#include <QObject>
#include <QRunnable>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class ThumbnailLoaderSignals : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void thumbnail_ready(const QString &path, const QImage &thumbnail);
    void progress_updated(int percent);
};

// The primary image of a HEIC/HEIF file as RGB888, or a null image when it cannot be decoded.
QImage load_heic_as_qimage(const QString &path);

class ThumbnailLoader : public QRunnable {
public:
    ThumbnailLoader(QString path, QSize size, int total);

    void run() override;
    void stop() { m_running->store(false); }

    // Shared with the page, which outlives the task only sometimes: the pool deletes the task.
    std::shared_ptr<std::atomic_bool> running_flag() const { return m_running; }
    ThumbnailLoaderSignals *signals() const { return m_signals.get(); }

private:
    QString m_path;
    QSize m_size;
    int m_total;
    std::shared_ptr<std::atomic_bool> m_running;
    // Deleted on the GUI thread after the pool has deleted the task (deleteLater).
    std::unique_ptr<ThumbnailLoaderSignals, void (*)(ThumbnailLoaderSignals *)> m_signals;
};
