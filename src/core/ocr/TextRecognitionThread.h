#pragma once

// One text recognition run on its own thread: reads the text of every image with Tesseract
// ("chi_sim+eng", fully automatic page segmentation). Each engine is made once per run and
// reused; with several cores, one engine per core recognises images in parallel, and what
// they find is reported strictly in the order of the images (log lines, progress, each
// image's text), so the caller can already copy the first images while later ones are read.
// It talks to its owner only through signals. One worker serves one run.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/base/LogSink.h"
#include "core/base/WorkerThread.h"
#include "core/base/config_manager.h"

class TesseractEngine;
class QImage;

// One entry of the recognition results: an image that passed the content check, and its
// text (empty when nothing was recognised or the recognition failed).
struct RecognitionResult {
    QString path;
    QString text;
};
// In the order the images were read: a sequence, never sorted by path.
using RecognitionResults = QList<RecognitionResult>;

class TextRecognitionThread : public WorkerThread {
    Q_OBJECT

public:
    QString activity() const override { return QStringLiteral("识别图片文字"); }
    static QString default_lang() { return QStringLiteral("chi_sim+eng"); }

    explicit TextRecognitionThread(
        QStringList images = {}, QString lang = default_lang(), QObject *parent = nullptr);
    ~TextRecognitionThread() override;

    // Collects the images of these folders on the worker's thread first (with its log
    // lines), instead of taking a list: a large library is never walked on the GUI thread.
    void set_folders(const QList<FolderEntry> &folders) { m_folders = folders; }
    // Where the language data lies; empty takes the system's. By default resources/tessdata
    // when the program ships it.
    void set_tessdata(const QString &folder) { m_tessdata = folder; }
    // How many engines recognise side by side; 0 (the default) means one per core.
    void set_engine_count(int count) { m_engine_count = count; }

    void stop() override;

    // What the run came to, read once it has finished.
    QStringList images() const { return m_images; }
    int failure_count() const { return m_failed; }
    bool was_stopped() const { return m_stopped; }

    // Images are collected when their content is an image ("image" type, RAW included).
    static QStringList collect_images(
        const QList<FolderEntry> &folders, const LogSink &log, const std::atomic_bool *stop = nullptr);

Q_SIGNALS:
    void progress_updated(int percent);
    void log_updated(const QString &level, const QString &message);
    // Once, at the end of a run that was not stopped.
    void recognition_complete(const RecognitionResults &results);
    // Each entry as soon as it is known, in the order of the images.
    void image_recognized(const QString &path, const QString &text);

protected:
    void execute() override;
    void deliver_line(const QString &level, const QString &message) override;
    void deliver_progress(int percent) override;

private:
    struct Slot;
    void _run();
    void _handle(int index, TesseractEngine &engine, QImage &buffer, Slot &slot);
    void _log(const QString &level, const QString &message);

    QStringList m_images;
    QString m_lang;
    std::optional<QList<FolderEntry>> m_folders;
    QString m_tessdata;
    int m_engine_count = 0;
    int m_failed = 0;
    bool m_stopped = false;
};

Q_DECLARE_METATYPE(RecognitionResult)
