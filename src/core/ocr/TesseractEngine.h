#pragma once

// The one adapter around Tesseract: an engine made once (its language models loaded) and
// reused for image after image. One engine serves one thread at a time; engines on other
// threads are independent. Tesseract's failures come back as an error text, never as an
// exception or a message on the terminal.

#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace tesseract {
class TessBaseAPI;
}

class TesseractEngine {
public:
    // `tessdata` is the folder that holds the .traineddata files; empty takes the system's.
    TesseractEngine(QString tessdata, QString lang);
    ~TesseractEngine();
    TesseractEngine(const TesseractEngine &) = delete;
    TesseractEngine &operator=(const TesseractEngine &) = delete;

    // Loads the models on first use; false (why in `error`) when they cannot be loaded, and
    // from then on for every call, without trying again.
    bool ready(QString *error = nullptr);

    // The text of an 8-bit grey image, white space trimmed from both ends; absent (why in
    // `error`) when the engine is not ready or the recognition failed or was cancelled.
    // A raised `cancel` ends a recognition in progress.
    std::optional<QString> recognize(
        const QImage &grey, const std::atomic_bool *cancel = nullptr, QString *error = nullptr);

    // resources/tessdata when the program ships its own language data, else empty (the
    // system's data).
    static QString default_tessdata();

    // Keeps OpenMP inside Tesseract to one thread: each engine already has a core of its own,
    // and on two cores its parallel loops make recognition slower, not faster.
    static void limit_openmp();

private:
    QString m_tessdata;
    QString m_lang;
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
    bool m_tried = false;
    QString m_init_error;
};
