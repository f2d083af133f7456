#include "core/ocr/TesseractEngine.h"

#include <QFileInfo>
#include <QMutex>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <memory>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "core/base/common.h"

namespace {

#ifdef Q_OS_WIN
constexpr const char *kNullDevice = "nul";
#else
constexpr const char *kNullDevice = "/dev/null";
#endif

// Loading sets Tesseract's global parameters (its debug output among them): one load at a time.
QMutex &load_mutex()
{
    static QMutex mutex;
    return mutex;
}

bool cancel_requested(void *flag, int)
{
    return static_cast<const std::atomic_bool *>(flag)->load();
}

} // namespace

TesseractEngine::TesseractEngine(QString tessdata, QString lang)
    : m_tessdata(std::move(tessdata))
    , m_lang(std::move(lang))
{
}

TesseractEngine::~TesseractEngine()
{
    if (m_api)
        m_api->End();
}

QString TesseractEngine::default_tessdata()
{
    const QString shipped = get_resource_path(QStringLiteral("resources/tessdata"));
    return QFileInfo(shipped).isDir() ? shipped : QString();
}

void TesseractEngine::limit_openmp()
{
#ifdef _OPENMP
    // Tesseract asks for a fixed number of threads in its loops, which overrides the thread
    // count; no nesting level being allowed to run in parallel keeps every loop on its caller.
    omp_set_max_active_levels(0);
    omp_set_num_threads(1);
#endif
}

bool TesseractEngine::ready(QString *error)
{
    if (!m_tried) {
        m_tried = true;
        limit_openmp();
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract's own notes ("Estimating resolution as ...", a missing data file) would
        // land on the user's terminal; what matters reaches the log as our error text.
        const std::vector<std::string> names { "debug_file" };
        const std::vector<std::string> values { kNullDevice };
        const QByteArray data_path = m_tessdata.toLocal8Bit();
        const QByteArray language = m_lang.toUtf8();
        int status = -1;
        {
            QMutexLocker lock(&load_mutex());
            status = api->Init(data_path.isEmpty() ? nullptr : data_path.constData(), language.constData(),
                tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false);
        }
        if (status != 0) {
            m_init_error = m_tessdata.isEmpty()
                ? QStringLiteral("无法加载语言数据 %1（系统的 tessdata）").arg(m_lang)
                : QStringLiteral("无法加载语言数据 %1（%2）").arg(m_lang, m_tessdata);
        } else {
            // The library's default reads one block of text; fully automatic segmentation
            // finds the lines of a whole page, as the command line does.
            api->SetPageSegMode(tesseract::PSM_AUTO);
            m_api = std::move(api);
        }
    }
    if (!m_api && error)
        *error = m_init_error;
    return m_api != nullptr;
}

std::optional<QString> TesseractEngine::recognize(
    const QImage &grey, const std::atomic_bool *cancel, QString *error)
{
    if (!ready(error))
        return std::nullopt;
    if (grey.isNull() || grey.format() != QImage::Format_Grayscale8) {
        if (error)
            *error = QStringLiteral("图片不是 8 位灰度图");
        return std::nullopt;
    }
    m_api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    tesseract::ETEXT_DESC monitor;
    if (cancel) {
        monitor.cancel = cancel_requested;
        monitor.cancel_this = const_cast<std::atomic_bool *>(cancel);
    }
    const int status = m_api->Recognize(&monitor);
    if (cancel && cancel->load()) {
        m_api->Clear();
        if (error)
            *error = QStringLiteral("识别被取消");
        return std::nullopt;
    }
    if (status != 0) {
        m_api->Clear();
        if (error)
            *error = QStringLiteral("Tesseract 无法识别这张图片");
        return std::nullopt;
    }
    const std::unique_ptr<char[]> text(m_api->GetUTF8Text());
    m_api->Clear();
    if (!text) {
        if (error)
            *error = QStringLiteral("Tesseract 没有给出文字");
        return std::nullopt;
    }
    return QString::fromUtf8(text.get()).trimmed();
}
