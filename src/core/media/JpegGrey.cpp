#include "core/media/JpegGrey.h"

#include <QFile>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

namespace JpegGrey {

namespace {

// Coefficient buffers of progressive JPEGs are the only large allocations libjpeg makes here;
// past this it refuses the file instead of taking gigabytes.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;
constexpr qsizetype kInputChunk = 64 * 1024;

// libjpeg's default error handler prints and calls exit(): ours jumps back to the decode.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

void on_error(j_common_ptr info)
{
    auto *manager = reinterpret_cast<ErrorManager *>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (level -1) about stray bytes are common in camera files and harmless; the end of
// the data before the end of the image is not, since the rest would be grey filler.
void on_message(j_common_ptr info, int level)
{
    auto *manager = reinterpret_cast<ErrorManager *>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        manager->truncated = true;
}

void on_output(j_common_ptr) { }

// Reads the open file in chunks into a buffer kept for the next image.
struct Source {
    jpeg_source_mgr pub;
    QFile *file;
    QByteArray chunk;
};

void source_init(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
}

boolean source_fill(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    auto *data = reinterpret_cast<JOCTET *>(source->chunk.data());
    qint64 read = source->file ? source->file->read(source->chunk.data(), source->chunk.size()) : -1;
    if (read <= 0) {
        // As libjpeg's own sources do: warn, then end the data with an EOI marker.
        WARNMS(info, JWRN_JPEG_EOF);
        data[0] = JOCTET(0xFF);
        data[1] = JOCTET(JPEG_EOI);
        read = 2;
    }
    source->pub.next_input_byte = data;
    source->pub.bytes_in_buffer = size_t(read);
    return TRUE;
}

void source_skip(j_decompress_ptr info, long count)
{
    auto *source = reinterpret_cast<Source *>(info->src);
    if (count <= 0)
        return;
    while (count > long(source->pub.bytes_in_buffer)) {
        count -= long(source->pub.bytes_in_buffer);
        source_fill(info);
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= size_t(count);
}

void source_term(j_decompress_ptr) { }

// One decompressor per thread, made on first use and kept for the thread's life.
struct Decompressor {
    jpeg_decompress_struct info;
    ErrorManager error;
    Source source;
    bool ready = false;

    Decompressor()
    {
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = on_error;
        error.pub.emit_message = on_message;
        error.pub.output_message = on_output;
        error.truncated = false;
        error.message[0] = '\0';
        if (setjmp(error.jump))
            return;
        jpeg_create_decompress(&info);
        info.mem->max_memory_to_use = kMaxDecoderMemory;
        source.file = nullptr;
        source.chunk = QByteArray(kInputChunk, Qt::Uninitialized);
        source.pub.init_source = source_init;
        source.pub.fill_input_buffer = source_fill;
        source.pub.skip_input_data = source_skip;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = source_term;
        source.pub.next_input_byte = nullptr;
        source.pub.bytes_in_buffer = 0;
        info.src = &source.pub;
        ready = true;
    }
    ~Decompressor()
    {
        if (ready)
            jpeg_destroy_decompress(&info);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
};

enum class Result { Decoded, Failed, TooLarge, NoLuma, NoMemory };

// The part that libjpeg may jump out of. Nothing here owns memory a jump could leak: the
// state lives in `d`, the pixels in the caller's buffer.
Result run(Decompressor &d, QImage &buffer, const QSize &at_least, qint64 max_pixels, QSize &true_size)
{
    jpeg_decompress_struct &info = d.info;
    if (setjmp(d.error.jump)) {
        jpeg_abort_decompress(&info);
        return Result::Failed;
    }
    jpeg_read_header(&info, TRUE);
    true_size = QSize(int(info.image_width), int(info.image_height));
    if (qint64(info.image_width) * info.image_height > max_pixels) {
        jpeg_abort_decompress(&info);
        return Result::TooLarge;
    }
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    default:
        jpeg_abort_decompress(&info);
        return Result::NoLuma;
    }
    info.out_color_space = JCS_GRAYSCALE;
    info.dct_method = JDCT_IFAST;
    info.scale_denom = 8;
    for (unsigned int m = 1; m <= 8; ++m) {
        info.scale_num = m;
        if (at_least.isEmpty())
            info.scale_num = 8;
        jpeg_calc_output_dimensions(&info);
        if (info.scale_num == 8
            || (int(info.output_width) >= at_least.width() && int(info.output_height) >= at_least.height()))
            break;
    }
    jpeg_start_decompress(&info);
    const QSize size(int(info.output_width), int(info.output_height));
    if (buffer.format() != QImage::Format_Grayscale8 || buffer.size() != size)
        buffer = QImage(size, QImage::Format_Grayscale8);
    if (buffer.isNull()) {
        jpeg_abort_decompress(&info);
        return Result::NoMemory;
    }
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height && !d.error.truncated) {
        const int first = int(info.output_scanline);
        const int count = qMin(16, size.height() - first);
        for (int i = 0; i < count; ++i)
            rows[i] = buffer.scanLine(first + i);
        jpeg_read_scanlines(&info, rows, JDIMENSION(count));
    }
    // Whatever follows the image (trailing data, an EOI) is not needed.
    jpeg_abort_decompress(&info);
    return d.error.truncated ? Result::Failed : Result::Decoded;
}

bool set_error(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool looks_like_jpeg(const QByteArray &head)
{
    return head.size() >= 3 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0xD8 && quint8(head[2]) == 0xFF;
}

QString no_luma_reason()
{
    return QStringLiteral("the JPEG's colour space has no luma");
}

std::optional<QSize> decode(
    const QString &path, QImage &buffer, QSize at_least, qint64 max_pixels, QString *error)
{
    thread_local Decompressor d;
    if (!d.ready) {
        set_error(error,
            QStringLiteral("libjpeg could not start: %1").arg(QString::fromLocal8Bit(d.error.message)));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        set_error(error, file.errorString());
        return std::nullopt;
    }
    d.source.file = &file;
    d.error.truncated = false;
    d.error.message[0] = '\0';
    QSize true_size;
    const Result result = run(d, buffer, at_least.isValid() ? at_least : QSize(), max_pixels, true_size);
    d.source.file = nullptr;
    switch (result) {
    case Result::Decoded:
        return true_size;
    case Result::TooLarge:
        set_error(error,
            QStringLiteral("%1 x %2 pixels is more than the limit of %3")
                .arg(true_size.width())
                .arg(true_size.height())
                .arg(max_pixels));
        break;
    case Result::NoLuma:
        set_error(error, no_luma_reason());
        break;
    case Result::NoMemory:
        set_error(error, QStringLiteral("out of memory"));
        break;
    case Result::Failed:
        set_error(error,
            d.error.truncated ? QStringLiteral("the JPEG data ends before the image does")
                              : QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(d.error.message)));
        break;
    }
    return std::nullopt;
}

} // namespace JpegGrey
