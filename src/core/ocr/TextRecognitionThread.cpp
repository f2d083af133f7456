#include "core/ocr/TextRecognitionThread.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "core/fs/FolderWalk.h"
#include "core/fs/Paths.h"
#include "core/media/DecodeBudget.h"
#include "core/media/ImageDecoder.h"
#include "core/media/MediaType.h"
#include "core/ocr/TesseractEngine.h"

namespace {

// 8-bit grey for Tesseract; a transparent background counts as white paper, not as black.
QImage to_grey(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_Grayscale8);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat.convertToFormat(QImage::Format_Grayscale8);
}

// Tesseract's copies of a page while it reads it, per pixel: the grey page it is given, its
// binarised and scaled versions (measured: about 3 bytes a pixel on a 250-megapixel page).
constexpr qint64 kTesseractBytesPerPixel = 3;

// Larger pages are refused before they are decoded: an A1 sheet scanned at 300 dpi is 70
// megapixels and the largest camera photos about 100; beyond that a page costs gigabytes and
// minutes and holds no text Tesseract would not read at a smaller size.
constexpr qint64 kMaxRecognitionPixels = 120'000'000;

// What a recognition engine keeps for the next image; a larger buffer is freed after use.
constexpr qint64 kKeptBufferBytes = 64 * 1024 * 1024;

// The bytes one image holds at the peak of its recognition: the decode, its grey copy (and a
// white page under a transparent one), and Tesseract's own copies of the page.
qint64 recognition_bytes(const ImageDecoder::Header &header)
{
    const qint64 pixels = qint64(header.size.width()) * header.size.height();
    qint64 grey = pixels;
    if (header.pixels == QImage::Format_Grayscale8)
        grey = 0; // shared with the decoded image
    else if (header.pixels == QImage::Format_Invalid || header.pixels == QImage::Format_Indexed8
        || QImage::toPixelFormat(header.pixels).alphaUsage() == QPixelFormat::UsesAlpha)
        grey = pixels * 5; // a white page under it, then grey
    return ImageDecoder::decode_bytes(header) + grey + pixels * kTesseractBytesPerPixel;
}

} // namespace

// What one image came to, filled by an engine and reported in order by the run's thread.
struct TextRecognitionThread::Slot {
    bool entry = false; // passed the content check: it has a place in the results
    bool failed = false;
    QString text;
    QList<std::pair<QString, QString>> lines; // level, message
};

TextRecognitionThread::TextRecognitionThread(QStringList images, QString lang, QObject *parent)
    : WorkerThread(parent)
    , m_images(std::move(images))
    , m_lang(std::move(lang))
    , m_tessdata(TesseractEngine::default_tessdata())
{
    qRegisterMetaType<RecognitionResults>();
}

TextRecognitionThread::~TextRecognitionThread()
{
    stop();
    wait();
}

void TextRecognitionThread::stop()
{
    WorkerThread::stop();
    // Engines may be waiting for their share of the decoding budget.
    DecodeBudget::shared().wake();
}

void TextRecognitionThread::_log(const QString &level, const QString &message)
{
    report(level, message);
}

void TextRecognitionThread::deliver_line(const QString &level, const QString &message)
{
    Q_EMIT log_updated(level, message);
}

void TextRecognitionThread::deliver_progress(int percent)
{
    Q_EMIT progress_updated(percent);
}

QStringList TextRecognitionThread::collect_images(
    const QList<FolderEntry> &folders, const LogSink &log, const std::atomic_bool *stop)
{
    FolderWalk::CollectOptions options;
    options.keep = [](const QString &file) {
        if (!Paths::is_regular_file(file))
            return false;
        const std::optional<MediaTypeRecord> record = detect_media_type(file);
        return record && record->valid && record->type == QLatin1String("image");
    };
    if (stop)
        options.stop = [stop] { return stop->load(); };
    options.entering = [&log](const FolderEntry &root) {
        log(QStringLiteral("INFO"), QStringLiteral("正在查看文件夹: %1").arg(root.path));
    };
    return FolderWalk::collect(folders, options).files;
}

void TextRecognitionThread::execute()
{
    _run();
}

void TextRecognitionThread::_run()
{
    if (m_folders) {
        m_images = collect_images(
            *m_folders, [this](const QString &level, const QString &message) { _log(level, message); },
            &_stop_flag);
        if (_stop_flag.load()) {
            m_stopped = true;
            _log(QStringLiteral("INFO"), QStringLiteral("您取消了文字识别操作"));
            return;
        }
        if (m_images.isEmpty()) {
            _log(QStringLiteral("WARNING"),
                QStringLiteral(
                    "没有找到任何可以识别的图片文件\n\n请检查：\n• "
                    "文件夹里有没有.jpg、.jpeg、.png、.webp这些格式的图片\n• 您选择的文件夹路径是否正确"));
            return;
        }
        _log(QStringLiteral("INFO"),
            QStringLiteral("找到了 %1 张图片，现在开始识别里面的文字...").arg(m_images.size()));
        report_progress(0);
    }

    const int total = int(m_images.size());
    int engines = m_engine_count > 0 ? m_engine_count : QThread::idealThreadCount();
    RecognitionResults results;
    // One engine per thread, made once and reused image after image, with the page buffer.
    struct Engine {
        Engine(const QString &tessdata, const QString &lang)
            : engine(tessdata, lang)
        {
        }
        TesseractEngine engine;
        QImage buffer;
    };
    const bool completed = map_in_order<Slot>(
        total, engines, [this] { return Engine(m_tessdata, m_lang); },
        [this](int index, Engine &engine) {
            Slot slot;
            _handle(index, engine.engine, engine.buffer, slot);
            return slot;
        },
        [&](int index, Slot slot) {
            for (const auto &[level, message] : std::as_const(slot.lines))
                _log(level, message);
            if (slot.failed)
                ++m_failed;
            if (slot.entry) {
                results.append({ m_images.at(index), slot.text });
                Q_EMIT image_recognized(m_images.at(index), slot.text);
                report_progress(int(qint64(index + 1) * 100 / total));
            }
        });
    // A stop is honoured before each image, even one an engine has already read.
    m_stopped = !completed;

    if (m_stopped) {
        _log(QStringLiteral("INFO"), QStringLiteral("您取消了文字识别操作"));
        return;
    }
    Q_EMIT recognition_complete(results);
}

void TextRecognitionThread::_handle(int index, TesseractEngine &engine, QImage &buffer, Slot &slot)
{
    const QString path = m_images.at(index);
    const QString file = QFileInfo(path).fileName();
    try {
        QString error;
        const std::optional<MediaTypeRecord> record = detect_media_type(path, &error);
        if (!record) {
            slot.failed = true;
            slot.lines.append(
                { QStringLiteral("ERROR"), QStringLiteral("处理 %1 时出错了: %2").arg(file, error) });
            return;
        }
        if (!record->valid) {
            slot.failed = true;
            slot.lines.append({ QStringLiteral("ERROR"),
                QStringLiteral("%1 不是可以识别的图片文件\n\n请检查文件格式是否正确，文件是否完整")
                    .arg(file) });
            return;
        }
        slot.entry = true;
        auto too_large = [&slot, &file](const QString &why) {
            slot.failed = true;
            slot.lines.append({ QStringLiteral("ERROR"),
                QStringLiteral("识别 %1 里的文字失败了: 图片太大（%2）").arg(file, why) });
        };
        // The header says what decoding and recognising will take; both wait for that much of
        // the process's budget, and a page over the limit is refused before either.
        const std::optional<ImageDecoder::Header> header = ImageDecoder::read_header(path);
        if (header && qint64(header->size.width()) * header->size.height() > kMaxRecognitionPixels)
            return too_large(QStringLiteral("%1 x %2 像素，文字识别最多读 %3 像素的图片")
                                 .arg(header->size.width())
                                 .arg(header->size.height())
                                 .arg(kMaxRecognitionPixels));
        DecodeBudget::Share share
            = DecodeBudget::shared().acquire(header ? recognition_bytes(*header) : 0, &_stop_flag);
        if (!share.granted())
            return; // stopped: the run reports nothing more
        std::optional<QString> text;
        bool decoded = false;
        bool no_memory = false;
        try {
            decoded = ImageDecoder::decode(path, buffer, QSize(), &error).has_value();
            if (decoded) {
                const QImage grey = to_grey(buffer);
                if (grey.isNull())
                    error = QStringLiteral("无法把图片转成灰度图");
                else
                    text = engine.recognize(grey, &_stop_flag, &error);
            }
        } catch (const std::bad_alloc &) {
            no_memory = true;
        }
        // Freed before the share goes back; a page's buffer is kept for the next image.
        if (no_memory || qint64(buffer.sizeInBytes()) > kKeptBufferBytes)
            buffer = QImage();
        share.release();
        if (no_memory) {
            too_large(QStringLiteral("内存不够"));
        } else if (!decoded) {
            // The file itself is at fault here, not the recognition or its language data.
            slot.failed = true;
            slot.lines.append({ QStringLiteral("ERROR"),
                QStringLiteral("识别 %1 里的文字失败了: 无法读取图片（%2）\n\n请检查文件是否完整")
                    .arg(file, error) });
        } else if (text) {
            slot.text = *text;
        } else {
            slot.failed = true;
            slot.lines.append({ QStringLiteral("ERROR"),
                QStringLiteral("识别 %1 里的文字失败了: %2\n\n可能的原因：\n• 图片太模糊或质量不好\n• "
                               "电脑上没有正确安装OCR识别软件\n• 缺少识别所需的语言数据包")
                    .arg(file, error) });
        }
    } catch (const std::exception &exception) {
        slot = Slot();
        slot.failed = true;
        slot.lines.append({ QStringLiteral("ERROR"),
            QStringLiteral("处理 %1 时出错了: %2").arg(file, QString::fromLocal8Bit(exception.what())) });
    }
}
