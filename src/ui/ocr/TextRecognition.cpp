/*
 * Builds its own panel at construction and runs text recognition over the registry's folders on
 * one TextRecognitionThread at a time. recognize_text copies the folder list and connects the
 * worker's progress, log, completion and finished signals back as queued calls. It then emits
 * worker_created before it starts the worker. on_recognition_complete stores the results and
 * enables organising, while _on_thread_finished releases the worker and re-enables recognising.
 * organize_by_text needs stored results and a chosen target folder, feeds every result to a
 * TextSorting::Sorter, and ends with a box that becomes a warning when copies failed.
 */
#include "ui/ocr/TextRecognition.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/folders/FolderRegistry.h"
#include "core/fs/FolderLock.h"
#include "core/ocr/TextSorting.h"
#include "ui/shell/FolderDialog.h"
#include "ui/shell/MessageBox.h"

TextRecognition::TextRecognition(
    WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent)
    : QWidget(parent)
    , m_ui(ui)
    , m_registry(registry)
    , m_store(store)
{
    // Builds the widgets and writes the welcome line; log writes into log_panel, so nothing may
    // log before this call.
    init_page();
    // No page holds the panel: it stays hidden inside the window until something shows it.
    hide();
}

TextRecognition::~TextRecognition()
{
    // Hands any worker still held to stop_and_release, with this panel as its parent and
    // kStopDeadline as the bound, before the panel's widgets go.
    stop_and_release(recognition_thread, this, kStopDeadline);
}

void TextRecognition::init_page()
{
    auto *column = new QVBoxLayout(this);
    recognize_button = new QPushButton(QStringLiteral("识别图片文字"), this);
    organize_button = new QPushButton(QStringLiteral("按文字整理"), this);
    // Stays disabled until on_recognition_complete has stored a run's results.
    organize_button->setEnabled(false);
    progress_bar = new QProgressBar(this);
    // The worker's values are read as percentages; QProgressBar ignores a value outside 0 to 100.
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    log_panel = new QTextEdit(this);
    log_panel->setReadOnly(true);
    column->addWidget(recognize_button);
    column->addWidget(organize_button);
    column->addWidget(progress_bar);
    column->addWidget(new QLabel(QStringLiteral("识别日志:"), this));
    column->addWidget(log_panel);
    connect(recognize_button, &QPushButton::clicked, this, &TextRecognition::recognize_text);
    connect(organize_button, &QPushButton::clicked, this, &TextRecognition::organize_by_text);
    // The welcome line becomes the log's first block, so it gets no leading break.
    log(QStringLiteral("INFO"), QStringLiteral("欢迎使用文字识别和整理功能"));
}

void TextRecognition::log(const QString &level, const QString &message)
{
    // Each line reads "[LEVEL] date-time message"; the time is taken when the queued line reaches
    // this panel, not when the worker emitted it.
    const QString line
        = QStringLiteral("[%1] %2 %3")
              .arg(level, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                  message);
    // Plain text: a file name or a recognised text is never read as markup.
    QTextCursor cursor(log_panel->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is added only after existing text, so the panel never opens with an empty line.
    if (!log_panel->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
}

void TextRecognition::recognize_text()
{
    // One recognition at a time: the button stays disabled while a run lasts.
    if (recognition_thread)
        return;
    // A copy taken now: folders registered after this point do not join this run.
    const QList<FolderEntry> folders = m_registry.folders();
    if (folders.isEmpty()) {
        log(QStringLiteral("WARNING"),
            QStringLiteral("请先导入一个有图片的文件夹\n\n点击\"导入文件夹\"按钮选择包含图片的文件夹"));
        return;
    }
    progress_bar->setValue(0);
    // The folders are walked and the images checked on the worker's thread, which logs the
    // same lines the walk would have here.
    auto *worker = new TextRecognitionThread({}, TextRecognitionThread::default_lang(), this);
    worker->set_folders(folders);
    // Queued, so every slot runs on the GUI thread in the order the worker emitted.
    connect(worker, &TextRecognitionThread::progress_updated, this, &TextRecognition::update_progress,
        Qt::QueuedConnection);
    connect(worker, &TextRecognitionThread::log_updated, this, &TextRecognition::log, Qt::QueuedConnection);
    connect(worker, &TextRecognitionThread::recognition_complete, this,
        &TextRecognition::on_recognition_complete, Qt::QueuedConnection);
    // finished frees the slot for the next run, whether or not recognition_complete arrived first.
    connect(worker, &QThread::finished, this, &TextRecognition::_on_thread_finished, Qt::QueuedConnection);
    // Set before start, so a second click or the destructor already sees the run.
    recognition_thread = worker;
    recognize_button->setEnabled(false);
    // Emitted before start, so a receiver can connect to the worker before it can emit anything.
    Q_EMIT worker_created(worker);
    worker->start();
}

void TextRecognition::_on_thread_finished()
{
    // QPointer turns null if the worker was already destroyed, which skips the release.
    if (recognition_thread) {
        // QThread::finished comes from the worker's thread just before it ends, so the wait is
        // needed before deleteLater can free it.
        recognition_thread->wait();
        recognition_thread->deleteLater();
        recognition_thread = nullptr;
    }
    // Re-enabled in every case, so a failed or stopped run never leaves the button locked.
    recognize_button->setEnabled(true);
}

void TextRecognition::update_progress(int value)
{
    progress_bar->setValue(value);
}

void TextRecognition::on_recognition_complete(const RecognitionResults &results)
{
    // Replaces any earlier results, so organising always uses the latest run only.
    m_results = results;
    m_has_results = true;
    // For example, 10 results with 7 non-empty texts report 10 images, 7 recognised, and the rate
    // TextSorting::rate_text gives for 7 of 10.
    const int total = int(results.size());
    int recognised = 0;
    for (const RecognitionResult &result : results) {
        // An image counts as recognised only when its text is non-empty.
        if (!result.text.isEmpty())
            ++recognised;
    }
    log(QStringLiteral("INFO"),
        QStringLiteral(
            "文字识别完成啦！\n\n统计一下：\n• 总共有 %1 张图片\n• 成功识别了 %2 张\n• 识别成功率：%3%")
            .arg(total)
            .arg(recognised)
            .arg(TextSorting::rate_text(recognised, total)));
    organize_button->setEnabled(true);
}

void TextRecognition::organize_by_text()
{
    // A completed run over no images also refuses, because its list is empty.
    if (!m_has_results || m_results.isEmpty()) {
        log(QStringLiteral("ERROR"), QStringLiteral("请先执行文字识别\n\n点击\"识别图片文字\"按钮开始识别"));
        return;
    }
    // Goes through FolderDialog, so tests can answer without a real dialog; an empty result means
    // cancelled.
    const QString folder = FolderDialog::get_existing_directory(window(), QStringLiteral("选择保存目录"));
    if (folder.isEmpty()) {
        log(QStringLiteral("INFO"), QStringLiteral("⏹️ 用户取消了保存目录选择"));
        return;
    }
    // The sorter writes its lines into this panel's log and uses FolderLock::default_folder() as
    // its lock folder.
    TextSorting::Sorter sorter(
        folder, [this](const QString &level, const QString &message) { log(level, message); },
        FolderLock::default_folder());
    // When begin refuses, nothing is added or finished.
    if (!sorter.begin())
        return; // its ERROR line has shown why
    // std::as_const keeps the range-for from detaching the shared list.
    for (const RecognitionResult &result : std::as_const(m_results))
        sorter.add(result.path, result.text);
    // finish comes after every add, and the counts read below are final only once it has run.
    sorter.finish();

    QString text = QStringLiteral(
        "文字识别整理操作已完成！\n\n共成功整理 %1 个文件到目标目录。\n\n您可以在 %2 中查看整理后的文件。")
                       .arg(sorter.succeeded())
                       .arg(folder);
    // Failed copies are not hidden behind a plain "done".
    QMessageBox::Icon icon = QMessageBox::Information;
    // Any failed copy turns the box into a warning and appends the failure count.
    if (sorter.failed() > 0) {
        icon = QMessageBox::Warning;
        text += QStringLiteral("\n\n有 %1 个文件没有整理成功，详见识别日志。").arg(sorter.failed());
    }
    QMessageBox box(icon, QStringLiteral("操作完成"), text, QMessageBox::Ok, window());
    MessageBox::exec(box);
}
