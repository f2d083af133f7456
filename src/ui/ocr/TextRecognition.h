#pragma once

// The text recognition component: a small panel of its own (two buttons, a progress bar and
// a log panel) that reads the text of the registered folders' images with one
// TextRecognitionThread per run, and copies the recognised images into folders named after
// their first line. The window creates it at start-up but shows it on no page. GUI thread
// only; the worker's lines and progress arrive queued, in the order emitted.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/ocr/TextRecognitionThread.h"
#include "ui/shell/WindowForm.h"

class ConfigManager;
class FolderRegistry;
class QProgressBar;
class QPushButton;
class QTextEdit;

class TextRecognition : public QWidget {
    Q_OBJECT

public:
    TextRecognition(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent);
    ~TextRecognition() override;

    void init_page();
    void log(const QString &level, const QString &message);

    // The results of the last completed recognition.
    RecognitionResults results() const { return m_results; }

    QPushButton *recognize_button = nullptr;
    QPushButton *organize_button = nullptr;
    QProgressBar *progress_bar = nullptr;
    QTextEdit *log_panel = nullptr;
    QPointer<TextRecognitionThread> recognition_thread;

public Q_SLOTS:
    void recognize_text();
    void update_progress(int value);
    void on_recognition_complete(const RecognitionResults &results);
    void organize_by_text();

Q_SIGNALS:
    // A run's worker, made and connected but not yet started.
    void worker_created(TextRecognitionThread *worker);

private:
    void _on_thread_finished();

    WindowForm *m_ui;
    FolderRegistry &m_registry;
    ConfigManager &m_store;
    RecognitionResults m_results;
    bool m_has_results = false;
};
