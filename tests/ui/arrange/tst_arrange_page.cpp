// The smart-arrange page on the real main window: the level chain, the name tags and the
// custom tag, the previews, the operation and its destination, the start and the log panel.

#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <optional>
#include <thread>

#include "core/arrange/ArrangeJournal.h"
#include "core/arrange/ArrangeVocabulary.h"
#include "core/arrange/SmartArrangeThread.h"
#include "core/base/config_manager.h"
#include "core/fs/FolderLock.h"
#include "ui/arrange/ArrangeMessages.h"
#include "ui/arrange/ArrangePreviewDialog.h"
#include "ui/arrange/ArrangePreviewModel.h"
#include "ui/arrange/SmartArrange.h"
#include "ui/folders/AddFolder.h"
#include "ui/shell/ElidedLabel.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

namespace {

// The files below `root`, hidden ones too, as sorted paths relative to it.
QStringList files_under(const QString &root)
{
    // Only files are listed, never the folders themselves, so a folder that a run has emptied
    // leaves no entry behind; endToEnd checks for removed folders separately with
    // QFileInfo::exists.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // QDirIterator gives no fixed order, so the list is sorted before tests compare it with
    // literal lists such as "2008/05/图像/…" before "2008/10/图像/…".
    files.sort();
    return files;
}

// One non-empty paragraph of the log panel, with the foreground colour of its first fragment
// written as an upper-case "#RRGGBB" string.
struct LogLine {
    QString text;
    QString colour;
};

// What answer_next_input saw in an input dialog before it answered. max_length stays -1 when the
// dialog had no QLineEdit child.
struct InputSeen {
    QString title;
    QString label;
    QString initial;
    int max_length = -1;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
};

// The current year as text, which is what the year tag and the first level show in the previews
// when no file is involved.
QString year()
{
    return QString::number(QDate::currentDate().year());
}

} // namespace

using Steps = QList<QPair<int, int>>; // (level, combo index)

// QTest data columns need a registered metatype, and customTag_data uses std::optional<QString> to
// tell a cancelled dialog apart from an empty answer.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestArrangePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs these slots in the order they are declared. initTestCase and cleanupTestCase run
    // once, init and cleanup run around each test, and each X_data slot supplies the rows for X.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Declared first, so it sees the page as the window built it, before any cleanup() has cleared
    // the log or reset a combo.
    void initialState();
    void levelChain_data();
    void levelChain();
    void namePreview_data();
    void namePreview();
    void fiveTagsAtMost();
    void customTag_data();
    void customTag();
    void operationChoice_data();
    void operationChoice();
    void logPanel();
    void startWithoutFolders();
    void cancelledConfirmation();
    void undoQuestionWritesNumbersPlainly();
    void confirmationNamesTheRun_data();
    void confirmationNamesTheRun();
    void runEndReport_data();
    void runEndReport();
    void startSummary_data();
    void startSummary();
    void stopRequest();
    void endToEnd();
    void keepPairs_data();
    void keepPairs();
    void stopRun();
    void failedFilesAreCounted();
    void folderHeldByAnotherRunIsRefused();
    void wheelLeavesCombosAlone_data();
    void wheelLeavesCombosAlone();
    void previewsDoNotWidenWindow();
    void closingDuringRunEndsQuietly();
    void undoTakesTheLastRunBack();
    void previewShowsThePlanAndRunsIt();
    void stopPreview();

private:
    // Holds the next run's worker in its progress report the first time `when` accepts the
    // percentage, until release_worker(): a stop then lands at a known point of the run.
    void hold_worker_at(std::function<bool(int)> when);
    // Connected to both worker_created and preview_created, so runs and previews alike have their
    // outcome read and can be held.
    void watch_worker(SmartArrangeThread *worker);
    void release_worker();
    // Every test drives the page that lives in the shared window as its `classification` member,
    // except closingDuringRunEndsQuietly, which builds its own window.
    SmartArrange *page() const { return m_window->classification; }
    Ui_MainWindow *ui() const { return m_window->ui(); }
    QList<LogLine> log_lines() const;
    QStringList log_texts() const;
    QStringList available_texts() const;
    // Matches the first member of each tag_buttons entry. It returns null when nothing matches,
    // and tap() then fails on its QVERIFY.
    QPushButton *tag(const QString &text) const;
    void tap(QAbstractButton *button);
    void choose_tags(const QStringList &texts);
    void choose_levels(const QList<int> &indexes);
    void answer_next_input(std::optional<QString> text);
    void register_folder(const QString &path);
    void clear_folders();
    int boxes_titled(const QString &title) const;

    // Holds the state directory and the configuration files for the whole test case, so it must
    // outlive m_store and m_window.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
    // Every box the responder answered, in the order shown. init() clears it, so counts such as
    // boxes_titled always cover one test only.
    QList<MessageBox::Shown> m_boxes;
    // The answer to the confirmation question; every other box is answered "OK".
    QString m_confirm_answer = QStringLiteral("No");
    // The answer to the box titled "确认退出". Only closingDuringRunEndsQuietly sets it.
    QString m_quit_answer = QStringLiteral("No");
    QString m_undo_answer = QStringLiteral("No");
    // The worker that the responder watches when a quit is confirmed. It is set only while
    // closingDuringRunEndsQuietly has a worker held.
    SmartArrangeThread *m_closing_worker = nullptr;
    // The thread that waits until the closing worker has been asked to stop and then lets it go
    // on. It is joined by that test or by cleanup().
    std::thread m_releaser;
    // A zero-interval timer that polls for the next input dialog. It is null when no answer is
    // pending.
    QTimer *m_input_answer = nullptr;
    QList<InputSeen> m_inputs;
    // The titles passed to the folder chooser stub, and the path the stub returns. An empty path
    // acts as a cancelled chooser.
    QStringList m_chooser_titles;
    QString m_chooser_answer;
    // Armed by hold_worker_at and used up by the next watch_worker, so only the first worker
    // created after arming is held.
    std::function<bool(int)> m_hold_when;
    QSemaphore m_held; // released by the worker once it is held
    QSemaphore m_go_on; // released by the test to let it go on
    // Written on the worker's thread when the hold takes place, which is why it is atomic. -1
    // means no worker has been held since arming.
    std::atomic_int m_held_at { -1 };
    // True while m_go_on still owes the held worker one release. It keeps a second release from
    // leaving a spare permit behind.
    bool m_holding = false;
    // What the last run's worker came to, read on its own thread as it ends.
    RunSummary m_outcome;
    // Set on the worker's thread once m_outcome has been filled in, and reset whenever a new
    // worker is watched.
    std::atomic_bool m_outcome_read { false };
};

void TestArrangePage::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Set before the config manager and the window are made, so any code that reads it while they
    // are built sees the temporary path.
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    m_store
        = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")),
            m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    // A global pointer that code reaches without the window. cleanupTestCase clears it only after
    // the window is gone.
    set_config_manager(m_store.get());
    // Replaces every message box. It records what would have been shown and answers by title: the
    // confirmation, undo and quit questions take the answer the test set, and any other box gets
    // "OK".
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        if (shown.title == QStringLiteral("即将开始整理，确定吗？"))
            return m_confirm_answer;
        if (shown.title == QStringLiteral("撤销上次整理"))
            return m_undo_answer;
        if (shown.title == QStringLiteral("确认退出")) {
            // Let go once the window has asked the held worker to stop: the wait that follows
            // then sees it end at its next stop point.
            if (m_quit_answer == QStringLiteral("Yes") && m_closing_worker && m_holding) {
                m_holding = false;
                // The worker is captured by value, so this thread never reads m_closing_worker,
                // which the test resets once the window has closed.
                m_releaser = std::thread([this, worker = m_closing_worker] {
                    // It spins until the window's close has asked the worker to stop, and only
                    // then frees the hold. That way the stop is already set when the worker
                    // resumes.
                    while (!worker->is_stopping())
                        std::this_thread::yield();
                    m_go_on.release();
                });
            }
            return m_quit_answer;
        }
        return QStringLiteral("OK");
    });
    m_window = std::make_unique<MainWindow>(*m_store);
    m_window->move(300, 100);
    // The window must be shown and exposed: tap() waits for visible, laid-out buttons, and mouse
    // clicks need a mapped widget.
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Selecting row 2 of the navigation list brings up page_2, the arrange page; initialState
    // checks that it is the current widget.
    ui()->listWidget_base->setCurrentRow(2);
    QVERIFY(page());
    // The stub never opens a real dialog. It logs the title and returns m_chooser_answer, which
    // lets a test choose or cancel a copy destination.
    page()->set_folder_chooser([this](QWidget *, const QString &title) {
        m_chooser_titles << title;
        return m_chooser_answer;
    });
    connect(page(), &SmartArrange::worker_created, this, &TestArrangePage::watch_worker);
    connect(page(), &SmartArrange::preview_created, this, &TestArrangePage::watch_worker);
}

// Reads the run's outcome as it ends, and holds it where a test asked.
void TestArrangePage::watch_worker(SmartArrangeThread *worker)
{
    // Reset before the new connection, so a true left over from an earlier run is never taken for
    // this worker's outcome.
    m_outcome_read = false;
    // Direct: run on the worker's thread, before the page hears of it.
    connect(
        worker, &QThread::finished, this,
        [this, worker] {
            m_outcome = worker->summary();
            m_outcome_read = true;
        },
        Qt::DirectConnection);
    if (!m_hold_when)
        return;
    // Copying and then clearing the predicate means a later worker, such as the preview that
    // follows a run, is never held by accident.
    const std::function<bool(int)> when = m_hold_when;
    m_hold_when = nullptr;
    // Shared by every copy of the lambda. Once it is set, later progress reports pass straight
    // through.
    auto once = std::make_shared<std::atomic_bool>(false);
    connect(
        worker, &SmartArrangeThread::progress_signal, this,
        [this, when, once](int percent) {
            // With the predicate `percent < 80`, the first report below 80 holds the worker and
            // every later report goes by. A report that fails the predicate does not use up the
            // hold.
            if (*once || !when(percent))
                return;
            *once = true;
            m_held_at = percent;
            // m_held tells the test that the worker is stopped. Waiting on m_go_on then blocks the
            // worker's own thread inside its progress report, because the connection is direct,
            // while the GUI thread keeps running.
            m_held.release();
            m_go_on.acquire();
        },
        Qt::DirectConnection);
}

void TestArrangePage::hold_worker_at(std::function<bool(int)> when)
{
    m_hold_when = std::move(when);
    // Cleared so that the QTRY_COMPARE on the bar waits for this hold's percentage and not an old
    // one.
    m_held_at = -1;
    m_holding = true;
}

void TestArrangePage::release_worker()
{
    // It releases only while a hold is owed. An extra permit would make the next hold's acquire
    // return at once, so that worker would never stop.
    if (m_holding) {
        m_holding = false;
        m_go_on.release();
    }
}

void TestArrangePage::cleanupTestCase()
{
    // The window goes first, while the responder and the config manager are still installed,
    // because its teardown may still use them.
    m_window.reset();
    MessageBox::set_responder({});
    set_config_manager(nullptr);
}

void TestArrangePage::init()
{
    // Drops a predicate whose worker never came, so it cannot hold a run in the next test.
    m_hold_when = nullptr;
    // Takes every leftover permit, possibly zero, so a later `m_held.available() > 0` wait sees
    // only this test's hold.
    m_held.acquire(m_held.available());
    m_boxes.clear();
    m_inputs.clear();
    m_chooser_titles.clear();
    m_chooser_answer.clear();
    m_confirm_answer = QStringLiteral("No");
}

// Back to the state of a fresh start, through the page's own handlers.
void TestArrangePage::cleanup()
{
    // Stops a pending answer, so a dialog in a later test is not answered with this test's text.
    if (m_input_answer) {
        m_input_answer->stop();
        m_input_answer->deleteLater();
        m_input_answer = nullptr;
    }
    // A held worker must be freed before it is stopped. While blocked in its progress report it
    // cannot reach a stop point, and the wait below would time out.
    release_worker();
    if (m_releaser.joinable()) {
        // stop() makes is_stopping() true, which ends the releaser's loop if the window never
        // asked the worker to stop.
        if (m_closing_worker)
            m_closing_worker->stop();
        m_releaser.join();
        m_closing_worker = nullptr;
    }
    if (page()->SmartArrange_thread) {
        page()->SmartArrange_thread->stop();
        // The page clears SmartArrange_thread once the worker has finished. The next test must not
        // start while a run is still going.
        QTRY_VERIFY_WITH_TIMEOUT(!page()->SmartArrange_thread, 60000);
    }
    // The list is copied first, because each click moves its button out of the chosen row and
    // changes what _chosen_tags returns.
    const QList<QPushButton *> chosen = page()->_chosen_tags();
    for (QPushButton *button : chosen)
        button->click();
    // Index 0 of level 1 is "不分类". As the "level 1 cleared" row shows, this also clears and
    // disables levels 2 to 5.
    ui()->comboBox_level_1->setCurrentIndex(0);
    ui()->comboBox_separator->setCurrentIndex(0);
    ui()->comboBox_timeSource->setCurrentIndex(0);
    // Going back to moving also forgets any copy destination, as operationChoice checks.
    ui()->comboBox_operation->setCurrentIndex(0);
    // Later tests read their own lines from the first one on. Only initialState, which runs before
    // any cleanup, sees the welcome line.
    ui()->textEdit_SmartArrange_Log->clear();
    ui()->progressBar_classification->setValue(0);
    clear_folders();
}

QList<LogLine> TestArrangePage::log_lines() const
{
    QList<LogLine> lines;
    const QTextDocument *document = ui()->textEdit_SmartArrange_Log->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Empty blocks are skipped, such as the one empty block a cleared document still holds.
        if (block.text().isEmpty())
            continue;
        QString colour;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // The loop stops after the first fragment. The colour is upper-cased so that "#8677fd"
            // compares equal to literals such as "#8677FD". A block without fragments keeps an
            // empty colour.
            colour = it.fragment().charFormat().foreground().color().name(QColor::HexRgb).toUpper();
            break;
        }
        lines << LogLine { block.text(), colour };
    }
    return lines;
}

QStringList TestArrangePage::log_texts() const
{
    QStringList texts;
    for (const LogLine &line : log_lines())
        texts << line.text;
    return texts;
}

QStringList TestArrangePage::available_texts() const
{
    QStringList texts;
    // horizontalLayout_57 is the row of tags still available, read in layout order. fiveTagsAtMost
    // relies on that order to see where a returned tag lands.
    for (int i = 0; i < ui()->horizontalLayout_57->count(); ++i) {
        if (auto *button = qobject_cast<QPushButton *>(ui()->horizontalLayout_57->itemAt(i)->widget()))
            texts << button->text();
    }
    return texts;
}

QPushButton *TestArrangePage::tag(const QString &text) const
{
    for (const auto &entry : page()->tag_buttons) {
        if (entry.first == text)
            return entry.second;
    }
    return nullptr;
}

// A click where the user would click: on the button once it is shown and laid out.
void TestArrangePage::tap(QAbstractButton *button)
{
    QVERIFY(button);
    // mouseClick aims at the widget's centre, so it waits until the button is shown and the layout
    // has given it a size.
    QTRY_VERIFY(button->isVisible() && !button->geometry().isEmpty());
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestArrangePage::choose_tags(const QStringList &texts)
{
    for (const QString &text : texts)
        tap(tag(text));
}

void TestArrangePage::choose_levels(const QList<int> &indexes)
{
    // Each value at position i goes to comboBox_level_{i+1}, in order, since a level is enabled
    // only once the level before it is set. For example, {1, 2} sets level 1 to index 1 and level
    // 2 to index 2, which endToEnd reads as 年份 / 月份.
    for (int level = 0; level < indexes.size(); ++level) {
        auto *combo
            = ui()->stackedWidget->findChild<QComboBox *>(QStringLiteral("comboBox_level_%1").arg(level + 1));
        QVERIFY(combo->isEnabled());
        combo->setCurrentIndex(indexes[level]);
    }
}

// Answers the next input dialog as soon as it is up: types `text` and accepts, or cancels.
void TestArrangePage::answer_next_input(std::optional<QString> text)
{
    // Only one answer is pending at a time; a newer call replaces the older one.
    if (m_input_answer)
        m_input_answer->deleteLater();
    m_input_answer = new QTimer(this);
    // A zero interval fires on every pass of the event loop. The input dialog runs a loop of its
    // own while modal, so the timer fires while the dialog is open.
    m_input_answer->setInterval(0);
    connect(m_input_answer, &QTimer::timeout, this, [this, text] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        // The dialog is not up yet, so the timer keeps polling.
        if (!dialog)
            return;
        m_input_answer->stop();
        auto *edit = dialog->findChild<QLineEdit *>();
        // The dialog is recorded before anything is typed, so `initial` is the text it opened with
        // and `max_length` is the edit's limit.
        m_inputs << InputSeen { dialog->windowTitle(), dialog->labelText(), dialog->textValue(),
            edit ? edit->maxLength() : -1, dialog->textEchoMode() };
        if (text) {
            // The text is inserted into the line edit, as typing would, and then the dialog is
            // accepted. A std::nullopt answer rejects the dialog instead.
            edit->insert(*text);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
    m_input_answer->start();
}

void TestArrangePage::register_folder(const QString &path)
{
    const auto before = m_window->folder_page->get_all_folders().size();
    m_window->folder_page->_check_and_add_folder(path);
    // Fails the test unless exactly one folder was added, so each test starts its run with the
    // folders it expects.
    QCOMPARE(m_window->folder_page->get_all_folders().size(), before + 1);
}

void TestArrangePage::clear_folders()
{
    // It removes the first entry and reads the list again on each pass, until the folder page has
    // none left.
    while (!m_window->folder_page->get_all_folders().isEmpty())
        m_window->folder_page->remove_folder_item(m_window->folder_page->get_all_folders().first().frame);
}

int TestArrangePage::boxes_titled(const QString &title) const
{
    int count = 0;
    for (const MessageBox::Shown &shown : m_boxes)
        count += shown.title == title ? 1 : 0;
    return count;
}

void TestArrangePage::initialState()
{
    QCOMPARE(ui()->stackedWidget->currentWidget(), ui()->page_2);
    QVERIFY(ui()->comboBox_level_1->isEnabled());
    // Levels 2 to 5 start disabled and show "不分类"; each is enabled only once the level before it
    // is set.
    for (int level = 2; level <= 5; ++level) {
        auto *combo = ui()->page_2->findChild<QComboBox *>(QStringLiteral("comboBox_level_%1").arg(level));
        QVERIFY(!combo->isEnabled());
        QCOMPARE(combo->currentText(), QStringLiteral("不分类"));
    }
    QCOMPARE(ui()->label_PreviewRoute->text(), QStringLiteral("顶层目录（不分类）"));
    QCOMPARE(ui()->label_PreviewName->text(), QStringLiteral("文件名不变"));
    QCOMPARE(ui()->label_CopyRoute->text(),
        QStringLiteral("<span style=\"color:#FF6B6B\">移动文件 (提取到顶层目录)</span>"));
    // The ten tags in their starting order. The chosen row, horizontalLayout_53, is empty.
    QCOMPARE(available_texts(),
        (QStringList { "原名", "年份", "月份", "日", "星期", "时间", "品牌", "型号", "位置", "自定义" }));
    QVERIFY(!ui()->pushButton_address_tag->icon().isNull());
    QCOMPARE(ui()->horizontalLayout_53->count(), 0);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("开始整理"));
    QCOMPARE(ui()->progressBar_classification->value(), 0);
    QVERIFY(ui()->textEdit_SmartArrange_Log->isReadOnly());
    QCOMPARE(ui()->checkBox_keepPairs->text(), QStringLiteral("配对文件保持在一起"));
    QVERIFY(ui()->checkBox_keepPairs->isChecked());

    const QList<LogLine> lines = log_lines();
    // Only the welcome line is present, in the colour logPanel expects for INFO.
    QCOMPARE(lines.size(), 1);
    QVERIFY(QRegularExpression(
        QStringLiteral(
            "^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[INFO\\] 欢迎使用智能整理，可以为您整理目录、重命名媒体。"
            "请注意，操作一旦执行将无法恢复。$"))
                .match(lines[0].text)
                .hasMatch());
    QCOMPARE(lines[0].colour, QStringLiteral("#8677FD"));
}

void TestArrangePage::levelChain_data()
{
    // Each step is a (level, combo index) pair applied in order. The other columns describe all
    // five combos and the labels after the last step.
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("kind");

    const QString y = year();
    const QString m = QString::number(QDate::currentDate().month());
    const QString none = QStringLiteral("不分类");
    // Picks index n at level n for n from 1 to 4, so all five combos end up enabled.
    const Steps four = { { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 } };

    // Choosing level 1 enables level 2 only. The route shows just that level's sample value, here
    // the year.
    QTest::newRow("first level") << Steps { { 1, 1 } } << QList<bool> { true, true, false, false, false }
                                 << QStringList { "年份", none, none, none, none } << y << "仅分类";
    QTest::newRow("four levels") << four << QList<bool> { true, true, true, true, true }
                                 << QStringList { "年份", "月份", "拍摄设备", "相机型号", none }
                                 << QStringLiteral("%1/%2/小米/EOS 5D Mark IV").arg(y, m) << "仅分类";
    // Clearing level 2 also resets and disables levels 3 and 4. Their earlier choices are lost,
    // not kept for later.
    QTest::newRow("level 2 cleared") << (four + Steps { { 2, 0 } })
                                     << QList<bool> { true, true, false, false, false }
                                     << QStringList { "年份", none, none, none, none } << y << "仅分类";
    // Choosing level 2 again enables level 3 only, and levels 3 to 5 read "不分类" once more.
    QTest::newRow("level 2 chosen again")
        << (four + Steps { { 2, 0 }, { 2, 5 } }) << QList<bool> { true, true, true, false, false }
        << QStringList { "年份", "拍摄省份", none, none, none } << QStringLiteral("%1/浙江省").arg(y)
        << "仅分类";
    // The same item may be chosen at more than one level; each level adds its own segment to the
    // route.
    QTest::newRow("all five, the same twice")
        << Steps { { 1, 6 }, { 2, 6 }, { 3, 5 }, { 4, 1 }, { 5, 2 } }
        << QList<bool> { true, true, true, true, true }
        << QStringList { "拍摄城市", "拍摄城市", "拍摄省份", "年份", "月份" }
        << QStringLiteral("杭州市/杭州市/浙江省/%1/%2").arg(y, m) << "仅分类";
    // With level 1 cleared, nothing is classified, and the operation label switches to extracting
    // files to the top-level folder.
    QTest::newRow("level 1 cleared") << Steps { { 1, 1 }, { 2, 2 }, { 1, 0 } }
                                     << QList<bool> { true, false, false, false, false }
                                     << QStringList { none, none, none, none, none }
                                     << QStringLiteral("顶层目录（不分类）") << "提取到顶层目录";
}

void TestArrangePage::levelChain()
{
    QFETCH(Steps, steps);
    QFETCH(QList<bool>, enabled);
    QFETCH(QStringList, texts);
    QFETCH(QString, route);
    QFETCH(QString, kind);

    QList<QComboBox *> combos = { ui()->comboBox_level_1, ui()->comboBox_level_2, ui()->comboBox_level_3,
        ui()->comboBox_level_4, ui()->comboBox_level_5 };
    for (const auto &[level, index] : steps) {
        // The test only picks what a user could pick: it fails if a step targets a combo that the
        // chain has not enabled.
        QVERIFY2(combos[level - 1]->isEnabled(), "the user can only pick in an enabled combo");
        combos[level - 1]->setCurrentIndex(index);
    }
    QStringList levels;
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(combos[i]->isEnabled(), enabled[i]);
        QCOMPARE(combos[i]->currentText(), texts[i]);
        // The chosen levels are the texts other than "不分类", in level order. They must match both
        // the page's stored settings and what _levels() reports.
        if (texts[i] != QStringLiteral("不分类"))
            levels << texts[i];
    }
    QCOMPARE(ui()->label_PreviewRoute->text(), route);
    QCOMPARE(page()->SmartArrange_settings, levels);
    QCOMPARE(page()->_levels(), levels);
    // The label is wrapped in coloured span markup, so the test only checks that the operation
    // part is contained in it.
    QVERIFY2(ui()->label_CopyRoute->text().contains(QStringLiteral("移动文件 (%1)").arg(kind)),
        qPrintable(ui()->label_CopyRoute->text()));
}

void TestArrangePage::namePreview_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("separator");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QString>("kind");

    const QDate today = QDate::currentDate();
    const QString y = year();
    const QString mm = today.toString(QStringLiteral("MM"));
    const QString dd = today.toString(QStringLiteral("dd"));
    // The weekday comes from the page's own helper, so the expected text does not depend on how
    // the test itself would spell the day.
    const QString weekday = SmartArrange::_get_weekday(today);

    // The separator column is an index into comboBox_separator: per these rows, 0 is "-", 1 is
    // nothing, 2 is a space, 3 is "_", 6 is "|" and 7 is "~". The original name shows as IMG_1234.
    QTest::newRow("dash") << QStringList { "年份", "月份", "原名" } << 0
                          << QStringLiteral("%1-%2-IMG_1234").arg(y, mm) << "仅重命名";
    QTest::newRow("nothing between") << QStringList { "原名", "日" } << 1
                                     << QStringLiteral("IMG_1234%1").arg(dd) << "仅重命名";
    QTest::newRow("space") << QStringList { "品牌", "型号" } << 2 << QStringLiteral("佳能 EOS 5D Mark IV")
                           << "仅重命名";
    QTest::newRow("underscore") << QStringList { "位置", "星期" } << 3
                                << QStringLiteral("浙大_%1").arg(weekday) << "仅重命名";
    // Month and day are zero-padded in the preview, as the "MM" and "dd" formats give.
    QTest::newRow("tilde") << QStringList { "日", "月份" } << 7 << QStringLiteral("%1~%2").arg(dd, mm)
                           << "仅重命名";
    QTest::newRow("pipe") << QStringList { "原名", "年份" } << 6 << QStringLiteral("IMG_1234|%1").arg(y)
                          << "仅重命名";
}

void TestArrangePage::namePreview()
{
    QFETCH(QStringList, tags);
    QFETCH(int, separator);
    QFETCH(QString, preview);
    QFETCH(QString, kind);

    choose_tags(tags);
    ui()->comboBox_separator->setCurrentIndex(separator);
    QCOMPARE(ui()->label_PreviewName->text(), preview);
    QVERIFY(ui()->label_CopyRoute->text().contains(QStringLiteral("移动文件 (%1)").arg(kind)));

    QStringList chosen;
    for (QPushButton *button : page()->_chosen_tags())
        chosen << button->text();
    // The chosen tags keep the order in which they were clicked, and each name part has the same
    // tag in that order.
    QCOMPARE(chosen, tags);
    const QList<NamePart> parts = page()->_name_parts();
    QCOMPARE(parts.size(), tags.size());
    for (int i = 0; i < parts.size(); ++i) {
        QCOMPARE(Vocabulary::text(parts[i].tag), tags[i]);
        // Only the custom tag carries content. Every built-in tag leaves it empty.
        QVERIFY(!parts[i].content);
    }

    // With a level too, the label names both; all tags back leaves the hint.
    ui()->comboBox_level_1->setCurrentIndex(1);
    QVERIFY(ui()->label_CopyRoute->text().contains(QStringLiteral("(分类并重命名)")));
    for (QPushButton *button : page()->_chosen_tags())
        tap(button);
    QCOMPARE(ui()->label_PreviewName->text(), QStringLiteral("请点击标签以组成文件名"));
    QVERIFY(ui()->label_CopyRoute->text().contains(QStringLiteral("(仅分类)")));
}

void TestArrangePage::fiveTagsAtMost()
{
    const QStringList five = { "原名", "年份", "月份", "日", "星期" };
    choose_tags(five);
    // With five chosen, the chosen row holds five buttons and the other five of the ten remain in
    // the available row.
    QCOMPARE(ui()->horizontalLayout_53->count(), 5);
    const QStringList left = available_texts();
    QCOMPARE(left.size(), 5);
    // A full row disables every available tag, while the chosen ones stay enabled so they can be
    // returned.
    for (const auto &[text, button] : page()->tag_buttons)
        QCOMPARE(button->isEnabled(), five.contains(text));

    // A click on a disabled tag does nothing; the custom tag opens no dialog either.
    answer_next_input(QStringLiteral("abc"));
    // Raw mouseClick is used instead of tap(), and move_tag is then called directly. This shows
    // that the page's handler, not only the disabled state, refuses a sixth tag.
    QTest::mouseClick(tag(QStringLiteral("型号")), Qt::LeftButton);
    QTest::mouseClick(tag(QStringLiteral("自定义")), Qt::LeftButton);
    page()->move_tag(tag(QStringLiteral("自定义")));
    // The answer armed above was never used. cleanup() stops its timer.
    QVERIFY(m_inputs.isEmpty());
    QCOMPARE(ui()->horizontalLayout_53->count(), 5);
    QCOMPARE(tag(QStringLiteral("自定义"))->text(), QStringLiteral("自定义"));

    // One back: every tag is enabled again, and the returned one joins the end of the row.
    tap(tag(QStringLiteral("年份")));
    QCOMPARE(ui()->horizontalLayout_53->count(), 4);
    for (const auto &entry : page()->tag_buttons)
        QVERIFY2(entry.second->isEnabled(), qPrintable(entry.first));
    // The returned tag goes to the end of the available row, after the five that were already
    // there.
    QCOMPARE(available_texts(), left + QStringList { QStringLiteral("年份") });

    // It can be chosen again, now as the last part of the name.
    tap(tag(QStringLiteral("年份")));
    QStringList chosen;
    for (QPushButton *button : page()->_chosen_tags())
        chosen << button->text();
    QCOMPARE(chosen, (QStringList { "原名", "月份", "日", "星期", "年份" }));
    // Choosing the fifth tag again disables the available tags once more.
    QVERIFY(!tag(QStringLiteral("时间"))->isEnabled());
}

void TestArrangePage::customTag_data()
{
    QTest::addColumn<std::optional<QString>>("typed"); // absent: the dialog is cancelled
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("warned");

    // A custom button shows only the first three characters: "家庭旅行相册" becomes "家庭旅".
    QTest::newRow("six characters") << std::optional<QString>(QStringLiteral("家庭旅行相册")) << true
                                    << QStringLiteral("家庭旅") << false;
    // Characters are counted, not UTF-16 units. Each of these symbols takes two units, yet three
    // whole symbols are shown.
    QTest::newRow("characters beyond the basic plane")
        << std::optional<QString>(QStringLiteral("🌸🌸🌸🌸")) << true << QStringLiteral("🌸🌸🌸") << false;
    QTest::newRow("three or fewer") << std::optional<QString>(QStringLiteral("ab")) << true
                                    << QStringLiteral("ab") << false;
    QTest::newRow("reserved name in lower case")
        << std::optional<QString>(QStringLiteral("nul")) << true << QStringLiteral("nul") << false;
    // Refused names raise the "文件名无效" warning, and the tag stays unchosen.
    QTest::newRow("reserved name") << std::optional<QString>(QStringLiteral("NUL")) << false << QString()
                                   << true;
    QTest::newRow("COM9") << std::optional<QString>(QStringLiteral("COM9")) << false << QString() << true;
    QTest::newRow("ends with a dot") << std::optional<QString>(QStringLiteral("trip.")) << false << QString()
                                     << true;
    QTest::newRow("ends with a space")
        << std::optional<QString>(QStringLiteral("trip ")) << false << QString() << true;
    QTest::newRow("colon") << std::optional<QString>(QStringLiteral("a:b")) << false << QString() << true;
    // An empty answer adds nothing and warns about nothing, just as a cancelled dialog does.
    QTest::newRow("empty") << std::optional<QString>(QString()) << false << QString() << false;
    QTest::newRow("cancelled") << std::optional<QString>() << false << QString() << false;
}

void TestArrangePage::customTag()
{
    QFETCH(std::optional<QString>, typed);
    QFETCH(bool, added);
    QFETCH(QString, shown);
    QFETCH(bool, warned);

    choose_tags({ QStringLiteral("年份") });
    QPushButton *custom = tag(QStringLiteral("自定义"));
    answer_next_input(typed);
    tap(custom);

    // Each tap on the custom tag opens exactly one dialog: empty, limited to 255 characters, and
    // with normal echo.
    QCOMPARE(m_inputs.size(), 1);
    QCOMPARE(m_inputs[0].title, QStringLiteral("自定义标签"));
    QCOMPARE(m_inputs[0].label, QStringLiteral("请输入自定义部分的文件名内容:"));
    QCOMPARE(m_inputs[0].initial, QString());
    QCOMPARE(m_inputs[0].max_length, 255);
    QCOMPARE(m_inputs[0].echo, QLineEdit::Normal);

    // Only a refused non-empty name raises the warning. It quotes what was typed inside the fixed
    // list of rules.
    QCOMPARE(boxes_titled(QStringLiteral("文件名无效")), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(m_boxes.last().icon, QMessageBox::Warning);
        QCOMPARE(m_boxes.last().text,
            QStringLiteral(
                "输入的文件名 '%1' 不符合Windows命名规范！\n\n不允许的字符不能使用保留文件名: CON, PRN, "
                "AUX, NUL, COM1-9, LPT1-9\n不能以点(.)或空格结尾\n长度不能超过255个字符\n\n请修改后重试。")
                .arg(*typed));
    }

    const QString y = year();
    // On refusal, only 年份 stays chosen, the custom button keeps its label and stays available, and
    // the name preview is the year alone.
    if (!added) {
        QCOMPARE(page()->_chosen_tags(), QList<QPushButton *> { tag(QStringLiteral("年份")) });
        QCOMPARE(custom->text(), QStringLiteral("自定义"));
        QVERIFY(available_texts().contains(QStringLiteral("自定义")));
        QCOMPARE(ui()->label_PreviewName->text(), y);
        return;
    }

    QCOMPARE(custom->text(), shown);
    QCOMPARE(page()->_chosen_tags().last(), custom);
    // The separator is "-" because cleanup() left the separator combo at index 0.
    QCOMPARE(ui()->label_PreviewName->text(), QStringLiteral("%1-%2").arg(y, shown));
    const QList<NamePart> parts = page()->_name_parts();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[1].tag, Tag::Custom);
    // The name part keeps the full text typed, for example all six characters of "家庭旅行相册", while
    // the button shows three.
    QCOMPARE(parts[1].content, typed);

    // Back in the available row it reads "自定义" again and carries no text into a new choice.
    tap(custom);
    QCOMPARE(custom->text(), QStringLiteral("自定义"));
    QCOMPARE(ui()->label_PreviewName->text(), y);
    // The second choice opens the dialog afresh, and the part now holds only the new answer.
    answer_next_input(QStringLiteral("新"));
    tap(custom);
    QCOMPARE(page()->_name_parts().last().content, std::optional<QString>(QStringLiteral("新")));
}

void TestArrangePage::operationChoice_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("label");

    const QString move_form = QStringLiteral("<span style=\"color:#FF6B6B\">移动文件 (仅分类)</span>");
    // An empty chooser answer stands for a cancelled chooser. The label keeps the move form.
    QTest::newRow("cancelled") << QString() << move_form;
    // This path is exactly 20 characters long and is shown whole in the copy form.
    QTest::newRow("twenty characters")
        << QStringLiteral("/data/photos/ab/cdef")
        << QStringLiteral("<span style=\"color:#4ECDC4\">复制到: /data/photos/ab/cdef (仅分类)</span>");
    // A 26-character path is shortened: its first 8 and last 6 characters are kept around "...",
    // giving "/data/ph...d/2024".
    QTest::newRow("longer than twenty")
        << QStringLiteral("/data/photos/arranged/2024")
        << QStringLiteral("<span style=\"color:#4ECDC4\">复制到: /data/ph...d/2024 (仅分类)</span>");
    // The label is rich text, so "&" in the path has to appear as "&amp;".
    QTest::newRow("markup in the name") << QStringLiteral(
        "/mnt/a&b") << QStringLiteral("<span style=\"color:#4ECDC4\">复制到: /mnt/a&amp;b (仅分类)</span>");
}

void TestArrangePage::operationChoice()
{
    QFETCH(QString, chosen);
    QFETCH(QString, label);

    // A level is chosen first so that the label ends in "(仅分类)" in every row.
    ui()->comboBox_level_1->setCurrentIndex(1);
    m_chooser_answer = chosen;
    // Switching to copying opens the folder chooser once, with the title checked below.
    ui()->comboBox_operation->setCurrentIndex(1);

    QCOMPARE(m_chooser_titles, QStringList { QStringLiteral("选择复制目标文件夹") });
    QCOMPARE(ui()->label_CopyRoute->text(), label);
    if (chosen.isEmpty()) {
        // A cancelled chooser puts the combo back on moving and sets no destination.
        QCOMPARE(ui()->comboBox_operation->currentIndex(), 0);
        QVERIFY(!page()->destination_root);
        return;
    }
    QCOMPARE(ui()->comboBox_operation->currentIndex(), 1);
    QCOMPARE(page()->destination_root, std::optional<QString>(chosen));

    // Back to moving forgets the destination.
    ui()->comboBox_operation->setCurrentIndex(0);
    QVERIFY(!page()->destination_root);
    QCOMPARE(ui()->label_CopyRoute->text(),
        QStringLiteral("<span style=\"color:#FF6B6B\">移动文件 (仅分类)</span>"));
}

void TestArrangePage::logPanel()
{
    // Each level paired with the colour its line must have. TRACE, which has no colour of its own
    // here, comes out black.
    const QList<std::pair<QString, QString>> sent = {
        { "ERROR", "#FF0000" },
        { "WARNING", "#FFA500" },
        { "DEBUG", "#008000" },
        { "INFO", "#8677FD" },
        { "TRACE", "#000000" },
        { "INFO", "#8677FD" },
    };
    for (int i = 0; i < sent.size(); ++i)
        page()->log(sent[i].first, QStringLiteral("第%1行 <b>a&b</b>").arg(i));

    const QList<LogLine> lines = log_lines();
    QCOMPARE(lines.size(), sent.size());
    // The timestamp is "[hh:mm:ss]", followed by the bracketed level and then the message.
    const QRegularExpression form(QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\] \\[(\\w+)\\] (.*)$"));
    for (int i = 0; i < sent.size(); ++i) {
        const QRegularExpressionMatch match = form.match(lines[i].text);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i].text));
        QVERIFY(match.captured(1).toInt() < 24);
        QCOMPARE(match.captured(4), sent[i].first);
        QCOMPARE(match.captured(5), QStringLiteral("第%1行 <b>a&b</b>").arg(i));
        QCOMPARE(lines[i].colour, sent[i].second);
    }
}

void TestArrangePage::startWithoutFolders()
{
    // No folder is registered, so the click only logs a warning: no confirmation is asked and no
    // worker is started.
    tap(ui()->toolButton_startSmartArrange);
    const QList<LogLine> lines = log_lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].text.endsWith(QStringLiteral("[WARNING] 请先导入一个包含文件的文件夹。")));
    QCOMPARE(lines[0].colour, QStringLiteral("#FFA500"));
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!page()->SmartArrange_thread);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("开始整理"));
}

void TestArrangePage::cancelledConfirmation()
{
    QTemporaryDir folder;
    register_folder(folder.path());
    m_confirm_answer = QStringLiteral("No");
    tap(ui()->toolButton_startSmartArrange);

    QCOMPARE(m_boxes.size(), 1);
    const MessageBox::Shown &shown = m_boxes[0];
    QCOMPARE(shown.icon, QMessageBox::Question);
    QCOMPARE(shown.title, QStringLiteral("即将开始整理，确定吗？"));
    // The last paragraph before the question names the run: one folder, moved, and arranged in
    // place.
    QCOMPARE(shown.text,
        QStringLiteral("重要提醒：整理文件的操作一旦开始就没办法恢复了！\n\n"
                       "• 移动操作：文件会被搬到新位置，原来的地方就没有了\n"
                       "• 复制操作：文件会在新位置创建一份，原目录文件原封不动\n\n"
                       "答应我，一定要先备份好重要文件再开始！\n\n"
                       "本次操作：移动 1 个文件夹中的文件，在原文件夹内整理\n\n确定要开始整理吗？"));
    QCOMPARE(shown.buttons.size(), 2);
    // The question defaults to "No", so a stray Enter does not start a run.
    QCOMPARE(shown.default_button, QStringLiteral("No"));
    QCOMPARE(log_texts().size(), 1);
    QVERIFY(log_texts()[0].endsWith(QStringLiteral("[INFO] 您取消了整理操作")));
    QVERIFY(!page()->SmartArrange_thread);
}

void TestArrangePage::startSummary_data()
{
    QTest::addColumn<QList<int>>("levels");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("warning");
    // The rows list tag and level texts, while the levels column holds combo indexes applied
    // through choose_levels.
    QTest::addColumn<QString>("summary"); // "{dest}" stands for the destination

    QTest::newRow("nothing chosen") << QList<int> {} << QStringList {} << QString() << false
                                    << "执行移动操作：将文件夹中的所有文件提取到顶层目录"
                                    << "操作类型: 移动";
    // Levels {1, 2, 3} are named in the summary joined by " → ", in level order.
    QTest::newRow("levels only") << QList<int> { 1, 2, 3 } << QStringList {} << QString() << false
                                 << "执行移动操作：仅进行分类，不重命名文件"
                                 << "操作类型: 移动, 分类结构: 年份 → 月份 → 拍摄设备";
    // Tags are joined by "+" in the order they were chosen.
    QTest::newRow("tags only") << QList<int> {} << QStringList { "年份", "原名" } << QString() << false
                               << "执行移动操作：仅重命名文件，不进行分类"
                               << "操作类型: 移动, 文件名标签: 年份+原名";
    // The summary carries the custom text in full, not the three characters its button shows, and
    // ends with the destination in native separators.
    QTest::newRow("both, custom, copy")
        << QList<int> { 5, 6 } << QStringList { "年份" } << QStringLiteral("我们的婚礼照片") << true
        << "执行复制操作：进行分类和重命名"
        << "操作类型: 复制, 分类结构: 拍摄省份 → 拍摄城市, 文件名标签: 年份+我们的婚礼照片, "
           "目标路径: {dest}";
}

void TestArrangePage::startSummary()
{
    QFETCH(QList<int>, levels);
    QFETCH(QStringList, tags);
    QFETCH(QString, custom);
    QFETCH(bool, copy);
    QFETCH(QString, warning);
    QFETCH(QString, summary);

    // An empty folder: the run has nothing to touch, whichever worker carries it out.
    QTemporaryDir folder;
    QTemporaryDir destination;
    register_folder(folder.path());
    choose_levels(levels);
    choose_tags(tags);
    if (!custom.isEmpty()) {
        answer_next_input(custom);
        tap(tag(QStringLiteral("自定义")));
    }
    if (copy) {
        m_chooser_answer = destination.path();
        ui()->comboBox_operation->setCurrentIndex(1);
    }
    // The log is cleared after the setup, so lines[0] is the start warning and lines[1] the
    // summary.
    ui()->textEdit_SmartArrange_Log->clear();

    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);
    QCOMPARE(boxes_titled(QStringLiteral("即将开始整理，确定吗？")), 1);
    // The empty folder gives the worker nothing to do, and a clean finish shows the completion box
    // and fills the bar to 100.
    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作完成")), 1, 60000);
    QCOMPARE(
        m_boxes.last().text, QStringLiteral("文件整理操作已完成！\n\n您可以在目标位置查看整理后的文件。"));
    QCOMPARE(m_boxes.last().icon, QMessageBox::Information);

    const QList<LogLine> lines = log_lines();
    QVERIFY(lines.size() >= 2);
    QVERIFY2(lines[0].text.endsWith(QStringLiteral("[WARNING] ") + warning), qPrintable(lines[0].text));
    QCOMPARE(lines[0].colour, QStringLiteral("#FFA500"));
    summary.replace(QStringLiteral("{dest}"), QDir::toNativeSeparators(destination.path()));
    QVERIFY2(lines[1].text.endsWith(QStringLiteral("[INFO] 摘要: ") + summary), qPrintable(lines[1].text));
    QCOMPARE(lines[1].colour, QStringLiteral("#8677FD"));

    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("开始整理"));
    QCOMPARE(ui()->progressBar_classification->value(), 100);
    QVERIFY(!page()->SmartArrange_thread);
}

// A click while the worker is still known asks it to stop, and never starts a second run;
// the bar stays where the run got to, and a late 100 % does not fill it.
void TestArrangePage::stopRequest()
{
    QTemporaryDir folder;
    // Two empty files, so the run has something to plan before it is stopped.
    for (const char *name : { "a.txt", "b.txt" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    register_folder(folder.path());
    choose_levels({ 1 });
    ui()->textEdit_SmartArrange_Log->clear();
    // The worker is held at its first report below 80.
    hold_worker_at([](int percent) { return percent < 80; }); // while the plan is collected

    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);
    QVERIFY(page()->SmartArrange_thread);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("停止整理"));
    QTRY_VERIFY_WITH_TIMEOUT(m_held.available() > 0, 60000);
    m_held.acquire();
    // Progress reaches the bar through the event loop, so the test waits until the bar shows the
    // percentage the worker was held at.
    QTRY_COMPARE(ui()->progressBar_classification->value(), int(m_held_at));
    const int reached = ui()->progressBar_classification->value();

    // While a run is known, the button stops it instead of starting another. Its label returns to
    // "开始整理" at once.
    tap(ui()->toolButton_startSmartArrange);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("开始整理"));
    QCOMPARE(ui()->progressBar_classification->value(), reached);
    // A report of 100 that arrives after the stop does not move the bar.
    page()->update_progress_bar(100);
    QCOMPARE(ui()->progressBar_classification->value(), reached);
    // Another click while it stops asks again and starts nothing.
    tap(ui()->toolButton_startSmartArrange);
    // Only now can the worker leave its progress report and see the stop.
    release_worker();

    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作已停止")), 1, 60000);
    // The worker was held before any transfer, so the box reports 0 files processed.
    QCOMPARE(m_boxes.last().text, QStringLiteral("文件整理已停止：已处理 0 个文件，其余文件保持原样。"));
    QCOMPARE(boxes_titled(QStringLiteral("操作完成")), 0);
    // The repeated click asked no new question and started no second run.
    QCOMPARE(boxes_titled(QStringLiteral("即将开始整理，确定吗？")), 1);
    QVERIFY(log_texts().filter(QStringLiteral("[INFO] 正在停止智能整理操作...")).size() >= 1);
    QCOMPARE(ui()->progressBar_classification->value(), reached);
    QVERIFY(!page()->SmartArrange_thread);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("开始整理"));
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("a.txt"))));
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("b.txt"))));
}

void TestArrangePage::endToEnd()
{

    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("trip/day1")));
    // One file sits two folders deep and one at the top, so the run has to flatten the tree and
    // then remove the emptied folders.
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/DSCN0010.jpg"),
        root.filePath(QStringLiteral("trip/day1/DSCN0010.jpg"))));
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), root.filePath(QStringLiteral("Canon_40D.jpg"))));
    register_folder(root.path());

    choose_levels({ 1, 2 }); // 年份 / 月份
    choose_tags({ "年份", "原名" });
    // The time source is the shooting date, so the files land under the years and months in their
    // embedded metadata, not under today's date.
    ui()->comboBox_timeSource->setCurrentText(QStringLiteral("拍摄日期"));
    ui()->textEdit_SmartArrange_Log->clear();

    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("停止整理"));
    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作完成")), 1, 120000);

    const QStringList files = files_under(root.path());
    // Each file lands in year/month/图像 and is renamed year-original, the separator being "-" at
    // index 0.
    QCOMPARE(files, (QStringList { "2008/05/图像/2008-Canon_40D.jpg", "2008/10/图像/2008-DSCN0010.jpg" }));
    QVERIFY2(!QFileInfo::exists(root.filePath(QStringLiteral("trip"))), "the emptied folders are removed");

    // The page's own lines come first, the worker's follow in the order it sent them.
    const QStringList texts = log_texts();
    QVERIFY(texts[0].contains(QStringLiteral("[WARNING] 执行移动操作：进行分类和重命名")));
    QVERIFY(texts[1].contains(
        QStringLiteral("[INFO] 摘要: 操作类型: 移动, 分类结构: 年份 → 月份, 文件名标签: 年份+原名")));
    // The worker's first line gives the file count, 2.
    QVERIFY(texts[2].contains(QStringLiteral("[DEBUG] 总文件数: 2")));
    QVERIFY(texts.last().contains(QStringLiteral("文件整理完成了，成功处理了 2 个文件，失败了 0 个文件")));
    // The closing line has the colour logPanel gives to DEBUG.
    QCOMPARE(log_lines().last().colour, QStringLiteral("#008000"));
    QCOMPARE(ui()->progressBar_classification->value(), 100);
}

// A Live Photo's video goes with its still while 配对文件保持在一起 is checked, alone when not.
void TestArrangePage::keepPairs_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("checked") << true
                             << QStringList { "2021/04/图像/2021-IMG_1.HEIC", "2021/04/图像/2021-IMG_1.MOV" };
    QTest::newRow("unchecked") << false
                               << QStringList { "2005/08/视频/2005-IMG_1.MOV",
                                      "2021/04/图像/2021-IMG_1.HEIC" };
}

void TestArrangePage::keepPairs()
{
    QFETCH(bool, checked);
    QFETCH(QStringList, expected);
    QTemporaryDir root;
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/IMG_5195.HEIC"), root.filePath(QStringLiteral("IMG_1.HEIC"))));
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/QuickTime.mov"), root.filePath(QStringLiteral("IMG_1.MOV"))));
    register_folder(root.path());
    choose_levels({ 1, 2 }); // 年份 / 月份
    choose_tags({ "年份", "原名" });
    ui()->comboBox_timeSource->setCurrentText(QStringLiteral("拍摄日期"));
    // Set last, so that the run uses this state whatever earlier tests left on the box.
    ui()->checkBox_keepPairs->setChecked(checked);

    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);
    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作完成")), 1, 120000);
    const QStringList files = files_under(root.path());
    QCOMPARE(files, expected);
}

// Stopped after the first file was moved: the box counts it, the rest stay where they were.
void TestArrangePage::stopRun()
{
    QTemporaryDir root;
    QFile source(QStringLiteral(MOXAFEN_MEDIA_DIR "/Nikon_D70.jpg"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The same bytes go into each of five files, so every file has the same embedded date and goes
    // to the same year folder.
    const QByteArray bytes = source.readAll();
    const int count = 5;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("photo_%1.jpg").arg(i);
        QFile file(root.filePath(names.last()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    register_folder(root.path());
    choose_levels({ 1 });
    ui()->textEdit_SmartArrange_Log->clear();
    hold_worker_at([](int percent) { return percent > 80; }); // the first transfer is done

    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);
    QTRY_VERIFY_WITH_TIMEOUT(m_held.available() > 0, 60000);
    m_held.acquire();
    QTRY_COMPARE(ui()->progressBar_classification->value(), int(m_held_at));
    const int reached = ui()->progressBar_classification->value();
    // The held percentage lies strictly between 80 and 100, which is after the first transfer but
    // before the run ends.
    QVERIFY(reached > 80 && reached < 100);
    tap(ui()->toolButton_startSmartArrange);
    QCOMPARE(ui()->toolButton_startSmartArrange->text(), QStringLiteral("开始整理"));
    release_worker();

    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作已停止")), 1, 120000);
    QCOMPARE(boxes_titled(QStringLiteral("操作完成")), 0);
    // Only the file moved before the hold is counted. The worker stops at its next stop point.
    QCOMPARE(m_boxes.last().text, QStringLiteral("文件整理已停止：已处理 1 个文件，其余文件保持原样。"));
    QCOMPARE(ui()->progressBar_classification->value(), reached);
    // Both values were read on the worker's thread as it finished, through watch_worker.
    QVERIFY(m_outcome_read);
    QVERIFY(m_outcome.stopped);
    QCOMPARE(m_outcome.done, 1);

    const QStringList texts = log_texts();
    // The stop line comes after other lines, so its index is above 0.
    QVERIFY(
        texts.indexOf(QRegularExpression(QStringLiteral(".*\\[INFO\\] 正在停止智能整理操作\\.\\.\\.$"))) > 0);

    // One file is in its year folder; the other four were not touched.
    int left = 0;
    for (const QString &name : names)
        left += QFileInfo::exists(root.filePath(name)) ? 1 : 0;
    QCOMPARE(left, count - 1);
    QDirIterator moved(root.path(), { QStringLiteral("*.jpg") }, QDir::Files, QDirIterator::Subdirectories);
    int total = 0;
    while (moved.hasNext()) {
        moved.next();
        ++total;
    }
    // Five .jpg files are found anywhere under the root, so the moved one was neither lost nor
    // duplicated.
    QCOMPARE(total, count);
}

// A run in which files failed says how many, and not that all went well.
void TestArrangePage::failedFilesAreCounted()
{
    QTemporaryDir folder;
    QTemporaryDir destination;
    // Taken in 2008 by its EXIF block: a file named 2008 stands where its folder would be.
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), folder.filePath(QStringLiteral("old.jpg"))));
    QFile text(folder.filePath(QStringLiteral("note.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("text");
    text.close();
    // An empty file named "2008" in the destination stands where the year folder would be created,
    // so copying the photo fails.
    QFile blocker(destination.filePath(QStringLiteral("2008")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    register_folder(folder.path());
    choose_levels({ 1 });
    ui()->comboBox_timeSource->setCurrentText(QStringLiteral("拍摄日期"));
    m_chooser_answer = destination.path();
    // Copying leaves the sources in place, which the checks at the end rely on.
    ui()->comboBox_operation->setCurrentIndex(1);
    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);

    // Waits until the worker is gone and some box has followed the confirmation.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->SmartArrange_thread && !m_boxes.isEmpty()
            && m_boxes.last().title != QStringLiteral("即将开始整理，确定吗？"),
        60000);
    QVERIFY(m_outcome_read);
    // On failure, the whole log is printed to show why no file failed.
    QVERIFY2(m_outcome.failed >= 1, qPrintable(log_texts().join(QLatin1Char('\n'))));
    const MessageBox::Shown &shown = m_boxes.last();
    QCOMPARE(shown.title, QStringLiteral("操作完成"));
    QCOMPARE(shown.icon, QMessageBox::Warning);
    // The box's counts come from the same summary the worker produced.
    QVERIFY2(
        shown.text.contains(
            QStringLiteral("成功 %1 个，失败 %2 个，详情见日志。").arg(m_outcome.done).arg(m_outcome.failed)),
        qPrintable(shown.text));
    QVERIFY(!shown.text.contains(QStringLiteral("已完成")));
    // The blocking file is untouched, and the source is still in place.
    QVERIFY(QFileInfo(destination.filePath(QStringLiteral("2008"))).isFile());
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("old.jpg"))));
}

void TestArrangePage::folderHeldByAnotherRunIsRefused()
{
    QTemporaryDir folder;
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), folder.filePath(QStringLiteral("old.jpg"))));
    // Another run (the command line, say) holds the folder through the same lock files.
    FolderLock other;
    QString problem;
    const QString locks = FolderLock::default_folder();
    // The lock must be reported Taken before the page tries the same folder.
    QCOMPARE(other.acquire(locks, { QFileInfo(folder.path()).canonicalFilePath() }, &problem),
        FolderLock::Outcome::Taken);

    register_folder(folder.path());
    choose_levels({ 1 });
    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);

    QTRY_VERIFY_WITH_TIMEOUT(!page()->SmartArrange_thread && !m_boxes.isEmpty()
            && m_boxes.last().title != QStringLiteral("即将开始整理，确定吗？"),
        60000);
    const MessageBox::Shown &shown = m_boxes.last();
    QCOMPARE(shown.title, QStringLiteral("无法开始整理"));
    // The page refuses with its own box and shows no completion box. The bar is never filled and
    // the file stays.
    QVERIFY2(shown.text.startsWith(QStringLiteral("另一个整理任务正在处理文件夹 ")), qPrintable(shown.text));
    QCOMPARE(boxes_titled(QStringLiteral("操作完成")), 0);
    QVERIFY(ui()->progressBar_classification->value() < 100);
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("old.jpg"))));
}

void TestArrangePage::runEndReport_data()
{
    QTest::addColumn<int>("success");
    QTest::addColumn<int>("failed");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("refusal");
    // The icon is compared as an int through QTEST.
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("full_bar");

    const int info = QMessageBox::Information;
    const int warning = QMessageBox::Warning;
    // A clean finish uses an information box and fills the bar.
    QTest::newRow("clean") << 12 << 0 << false << QString() << info << "操作完成"
                           << "文件整理操作已完成！\n\n您可以在目标位置查看整理后的文件。" << true;
    QTest::newRow("failures") << 9 << 3 << false << QString() << warning << "操作完成"
                              << "文件整理已结束，但有文件未能处理。\n\n成功 9 个，失败 3 个，详情见日志。"
                              << true;
    // A stop keeps the information icon and leaves the bar as it was. Failures switch the icon to
    // a warning and append the counts.
    QTest::newRow("stopped") << 4 << 0 << true << QString() << info << "操作已停止"
                             << "文件整理已停止：已处理 4 个文件，其余文件保持原样。" << false;
    QTest::newRow("stopped with failures")
        << 4 << 1 << true << QString() << warning << "操作已停止"
        << "文件整理已停止：已处理 4 个文件，其余文件保持原样。\n\n成功 4 个，失败 1 个，详情见日志。"
        << false;
    // A refusal uses its own text, unchanged, as the box text, under the title "无法开始整理".
    QTest::newRow("refused") << 0 << 0 << false << QStringLiteral("另一个整理任务正在使用文件夹 /data/相册")
                             << warning << "无法开始整理"
                             << "另一个整理任务正在使用文件夹 /data/相册" << false;
}

void TestArrangePage::runEndReport()
{
    QFETCH(int, success);
    QFETCH(int, failed);
    QFETCH(bool, stopped);
    QFETCH(QString, refusal);

    // A summary is built by hand and no run takes place: describe_run_end works only from these
    // fields.
    RunSummary outcome;
    outcome.done = success;
    outcome.failed = failed;
    outcome.stopped = stopped;
    outcome.refusal = refusal;
    const ArrangeMessages::RunEndReport report = ArrangeMessages::describe_run_end(outcome);
    QTEST(int(report.icon), "icon");
    QTEST(report.title, "title");
    QTEST(report.text, "text");
    QTEST(report.full_bar, "full_bar");
}

void TestArrangePage::undoQuestionWritesNumbersPlainly()
{
    // 1087 files, written as every other box writes numbers, without a separator.
    ArrangeJournal::Run run;
    // 9:05 on the 4th of March is written "3月4日 09:05": month and day without padding, hours and
    // minutes with it.
    run.started = QDateTime(QDate(2026, 3, 4), QTime(9, 5));
    // Only the number of transfers reaches the question, here 1087.
    run.transfers.resize(1087);
    QCOMPARE(ArrangeMessages::describe_undo(run),
        QStringLiteral("撤销 3月4日 09:05 的整理：移动 1087 个文件回到原位置？"));
    // A copy run is undone by deleting the copies, and the wording changes to match.
    run.copy = true;
    QCOMPARE(ArrangeMessages::describe_undo(run),
        QStringLiteral("撤销 3月4日 09:05 的整理：删除 1087 个复制出的文件？"));
}

void TestArrangePage::confirmationNamesTheRun_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("line"); // "{dest}" stands for the destination

    QTest::newRow("move, one folder") << 1 << false << "本次操作：移动 1 个文件夹中的文件，在原文件夹内整理";
    QTest::newRow("move, three folders")
        << 3 << false << "本次操作：移动 3 个文件夹中的文件，在原文件夹内整理";
    QTest::newRow("copy, three folders") << 3 << true << "本次操作：复制 3 个文件夹中的文件到 {dest}";
}

void TestArrangePage::confirmationNamesTheRun()
{
    QFETCH(int, folders);
    QFETCH(bool, copy);
    QFETCH(QString, line);

    QTemporaryDir root;
    QTemporaryDir destination;
    // Each album is a separate folder, registered on its own, so the count in the question matches
    // the folders column.
    for (int i = 0; i < folders; ++i) {
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("album_%1").arg(i)));
        register_folder(root.filePath(QStringLiteral("album_%1").arg(i)));
    }
    if (copy) {
        m_chooser_answer = destination.path();
        ui()->comboBox_operation->setCurrentIndex(1);
    }
    line.replace(QStringLiteral("{dest}"), QDir::toNativeSeparators(destination.path()));

    // Answering "No" leaves only the question to inspect; no run starts.
    m_confirm_answer = QStringLiteral("No");
    tap(ui()->toolButton_startSmartArrange);
    QCOMPARE(boxes_titled(QStringLiteral("即将开始整理，确定吗？")), 1);
    const MessageBox::Shown &shown = m_boxes.last();
    // The warning stays whole; the line naming the run stands before the question.
    QVERIFY(shown.text.startsWith(QStringLiteral("重要提醒：整理文件的操作一旦开始就没办法恢复了！")));
    QVERIFY2(shown.text.endsWith(QStringLiteral("\n\n%1\n\n确定要开始整理吗？").arg(line)),
        qPrintable(shown.text));
    QCOMPARE(shown.default_button, QStringLiteral("No"));
    QVERIFY(!page()->SmartArrange_thread);
}

void TestArrangePage::wheelLeavesCombosAlone_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("delta");
    // In the operation row, +120 would scroll copying back to moving, which would also drop the
    // destination.
    QTest::newRow("operation, copy to move") << "comboBox_operation" << 120;
    QTest::newRow("first level") << "comboBox_level_1" << -120;
    QTest::newRow("second level") << "comboBox_level_2" << -120;
    QTest::newRow("separator") << "comboBox_separator" << -120;
    QTest::newRow("time source") << "comboBox_timeSource" << -120;
}

static void wheel_over(QWidget *widget, int delta)
{
    // The wheel is aimed at the combo's centre. 120 in angleDelta is one notch, and sendEvent
    // delivers the event at once.
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

// Scrolling over the page never changes a choice the user did not click into.
void TestArrangePage::wheelLeavesCombosAlone()
{
    QFETCH(QString, combo);
    QFETCH(int, delta);

    QTemporaryDir destination;
    // Every combo is set away from its first index, so a wheel turn in either direction would show
    // as a change.
    ui()->comboBox_level_1->setCurrentIndex(1);
    ui()->comboBox_level_2->setCurrentIndex(2);
    ui()->comboBox_separator->setCurrentIndex(3);
    ui()->comboBox_timeSource->setCurrentIndex(1);
    m_chooser_answer = destination.path();
    ui()->comboBox_operation->setCurrentIndex(1);
    // The titles from choosing the destination are cleared, so a chooser opened by the wheel would
    // show up.
    m_chooser_titles.clear();
    // Focus is placed on another widget, so no combo box has it when the wheel turns.
    ui()->toolButton_startSmartArrange->setFocus();

    auto *target = ui()->page_2->findChild<QComboBox *>(combo);
    QVERIFY(target);
    QVERIFY(target->isEnabled());
    const int before = target->currentIndex();
    // Three notches are sent, and none of them may change the index, the operation, the
    // destination or the levels.
    for (int notch = 0; notch < 3; ++notch)
        wheel_over(target, delta);

    QCOMPARE(target->currentIndex(), before);
    QCOMPARE(ui()->comboBox_operation->currentIndex(), 1);
    QCOMPARE(page()->destination_root, std::optional<QString>(QDir::toNativeSeparators(destination.path())));
    QVERIFY(m_chooser_titles.isEmpty());
    QCOMPARE(page()->_levels(), (QStringList { QStringLiteral("年份"), QStringLiteral("月份") }));
    // Nor does the wheel hand it the focus, as Qt's default for combo boxes would.
    QVERIFY(!(target->focusPolicy() & Qt::WheelFocus & ~Qt::StrongFocus));

    // Once the user has clicked into it, the wheel is the combo box's again.
    QApplication::setActiveWindow(m_window.get());
    target->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(target->hasFocus());
    wheel_over(target, delta);
    // One notch now changes the index.
    QVERIFY(target->currentIndex() != before);
}

// Long previews are elided; the window keeps its size.
void TestArrangePage::previewsDoNotWidenWindow()
{
    const QSize before = m_window->size();
    // Index 4 at every level, and four tags plus a long custom text, give the longest route and
    // name that the page can show.
    choose_levels({ 4, 4, 4, 4, 4 });
    choose_tags({ "型号", "品牌", "位置", "原名" });
    answer_next_input(QStringLiteral("我们一家人在杭州西湖边拍的毕业旅行纪念照片合集"));
    tap(tag(QStringLiteral("自定义")));
    QCOMPARE(page()->_chosen_tags().size(), 5);
    ui()->comboBox_separator->setCurrentIndex(2);
    // Pending layout requests are handled at once, so a layout that wanted to grow would already
    // have resized the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();

    QCOMPARE(m_window->size(), before);
    QVERIFY(m_window->minimumSizeHint().width() <= before.width());
    const QString route
        = QStringLiteral("EOS 5D Mark IV/EOS 5D Mark IV/EOS 5D Mark IV/EOS 5D Mark IV/EOS 5D Mark IV");
    QCOMPARE(ui()->label_PreviewRoute->text(), route);
    // At least one preview must be elided. Any elided preview shows the ellipsis character U+2026.
    QTRY_VERIFY(ui()->label_PreviewRoute->is_elided() || ui()->label_PreviewName->is_elided());
    for (ElidedLabel *label : { ui()->label_PreviewRoute, ui()->label_PreviewName }) {
        QVERIFY(label->width() <= 530);
        if (label->is_elided())
            QVERIFY(label->displayed_text().contains(QChar(0x2026)));
    }
}

// Closing the window during a run asks first; on yes the run stops, the window waits for
// it, and no box about the run comes up once the window is gone.
void TestArrangePage::closingDuringRunEndsQuietly()
{
    QTemporaryDir folder;
    for (const char *name : { "a.txt", "b.txt", "c.txt" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A second window on the stack, so closing it leaves the shared window and its page as they
    // were.
    MainWindow window(*m_store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    connect(window.classification, &SmartArrange::worker_created, this, &TestArrangePage::watch_worker);
    window.folder_page->_check_and_add_folder(folder.path());
    QCOMPARE(window.folder_page->get_all_folders().size(), 1);
    window.ui()->comboBox_level_1->setCurrentIndex(1);
    hold_worker_at([](int percent) { return percent < 80; });

    m_confirm_answer = QStringLiteral("Yes");
    // mouseClick is used directly because tap() and the other helpers are tied to the shared
    // window's page.
    QTest::mouseClick(window.ui()->toolButton_startSmartArrange, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_held.available() > 0, 60000);
    m_held.acquire();
    // A QPointer lets the checks below notice if the worker was deleted.
    QPointer<SmartArrangeThread> worker = window.classification->SmartArrange_thread;
    QVERIFY(worker);
    m_closing_worker = worker;

    m_quit_answer = QStringLiteral("No");
    // With "No", close() is refused, the window stays and the held worker keeps running.
    QVERIFY(!window.close());
    QCOMPARE(boxes_titled(QStringLiteral("确认退出")), 1);
    QCOMPARE(m_boxes.last().text, QStringLiteral("正在整理文件，确定要停止并退出吗？"));
    QVERIFY(window.isVisible());
    QVERIFY(worker && worker->isRunning());

    m_quit_answer = QStringLiteral("Yes");
    // With "Yes", the responder starts m_releaser, the window asks the worker to stop, the
    // releaser sees that and lets it go on, and close() returns after the worker has ended.
    const bool closed = window.close();
    if (m_releaser.joinable())
        m_releaser.join();
    m_closing_worker = nullptr;
    QVERIFY(closed);
    QCOMPARE(boxes_titled(QStringLiteral("确认退出")), 2);
    QVERIFY(!window.isVisible());
    // The worker had finished by the time close() returned, and the window reports no worker still
    // running.
    QVERIFY(worker && worker->isFinished());
    QVERIFY(!window.workers_left_running());

    QTRY_VERIFY(!window.classification->SmartArrange_thread);
    QCoreApplication::processEvents();
    // No end-of-run box appears, even after the event loop runs again.
    QCOMPARE(boxes_titled(QStringLiteral("操作完成")), 0);
    QCOMPARE(boxes_titled(QStringLiteral("操作已停止")), 0);
    for (const char *name : { "a.txt", "b.txt", "c.txt" })
        QVERIFY(QFileInfo::exists(folder.filePath(QString::fromLatin1(name))));
    window.folder_page->remove_folder_item(window.folder_page->get_all_folders().first().frame);
}

// The run just made is taken back from the page: the button names the run in its question,
// a "No" changes nothing, and the summary counts the files put back.
void TestArrangePage::undoTakesTheLastRunBack()
{
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("trip/day1")));
    QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/DSCN0010.jpg"),
        root.filePath(QStringLiteral("trip/day1/DSCN0010.jpg"))));
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), root.filePath(QStringLiteral("Canon_40D.jpg"))));
    // Folders are listed too, with size -1, so the undo must also bring back trip/day1 and remove
    // the folders the run made.
    const auto listing = [&root] {
        QStringList entries;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            entries << QDir(root.path()).relativeFilePath(path) + QLatin1Char(' ')
                    + QString::number(QFileInfo(path).isFile() ? QFileInfo(path).size() : -1);
        }
        entries.sort();
        return entries;
    };
    const QStringList before = listing();
    register_folder(root.path());
    choose_levels({ 1 });
    choose_tags({ "年份", "原名" });

    m_confirm_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_startSmartArrange);
    // Undo is disabled during a run and becomes enabled once a run has finished.
    QVERIFY(!ui()->toolButton_undoSmartArrange->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作完成")), 1, 120000);
    const QStringList arranged = listing();
    QVERIFY(arranged != before);
    QVERIFY(ui()->toolButton_undoSmartArrange->isEnabled());

    m_undo_answer = QStringLiteral("No");
    tap(ui()->toolButton_undoSmartArrange);
    QCOMPARE(boxes_titled(QStringLiteral("撤销上次整理")), 1);
    // A "No" to the undo question leaves the tree exactly as the run left it.
    QCOMPARE(listing(), arranged);
    QVERIFY(log_texts().last().contains(QStringLiteral("您取消了撤销操作")));

    m_undo_answer = QStringLiteral("Yes");
    tap(ui()->toolButton_undoSmartArrange);
    // A copy, because the boxes shown later add to m_boxes.
    const MessageBox::Shown question = m_boxes.last();
    QCOMPARE(question.title, QStringLiteral("撤销上次整理"));
    QVERIFY2(
        QRegularExpression(
            QStringLiteral("^撤销 \\d{1,2}月\\d{1,2}日 \\d\\d:\\d\\d 的整理：移动 2 个文件回到原位置？$"))
            .match(question.text)
            .hasMatch(),
        qPrintable(question.text));
    QCOMPARE(question.default_button, QStringLiteral("No"));
    // While undoing, the undo button becomes its stop button and start is disabled.
    QCOMPARE(ui()->toolButton_undoSmartArrange->text(), QStringLiteral("停止撤销"));
    QVERIFY(!ui()->toolButton_startSmartArrange->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("撤销完成")), 1, 120000);
    QCOMPARE(m_boxes.last().text, QStringLiteral("已恢复 2 个文件，保留原样 0 个，失败 0 个，详情见日志。"));
    QCOMPARE(m_boxes.last().icon, QMessageBox::Information);
    // The listing matches the one taken before the run, folders and sizes included.
    QCOMPARE(listing(), before);
    QCOMPARE(ui()->progressBar_classification->value(), 100);
    QCOMPARE(ui()->toolButton_undoSmartArrange->text(), QStringLiteral("撤销上次整理"));
    // After an undo there is no run left to take back, so the button is disabled again.
    QVERIFY(!ui()->toolButton_undoSmartArrange->isEnabled()); // the last run is undone
    QVERIFY(ui()->toolButton_startSmartArrange->isEnabled());
    clear_folders();
}

// --- The preview ---------------------------------------------------------------------------------

namespace {

bool write_dated(const QString &path, const QByteArray &bytes, const QDateTime &when)
{
    // The parent folders are made first, because one target, 2024/05/文档/b.txt, lies three folders
    // deep.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    // The file is closed so the written bytes are flushed, then opened again, because setFileTime
    // needs an open file. A write after the time was set could move the time once more.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

// The plan of a small tree in the preview's table and counts, touching nothing; 开始整理 in it
// then carries that plan out, leaving a file changed in between where it is.
void TestArrangePage::previewShowsThePlanAndRunsIt()
{
    QTemporaryDir root;
    const QDateTime may(QDate(2024, 5, 1), QTime(10, 0));
    const QDateTime june(QDate(2024, 6, 2), QTime(10, 0));
    QVERIFY(write_dated(root.filePath(QStringLiteral("a.txt")), "a", may));
    QVERIFY(write_dated(root.filePath(QStringLiteral("b.txt")), "b", may));
    QVERIFY(write_dated(root.filePath(QStringLiteral("c.txt")), "c", june));
    // An older b.txt already sits where b.txt would go, so the plan has to add a number to the
    // name.
    QVERIFY(write_dated(root.filePath(QStringLiteral("2024/05/文档/b.txt")), "an older b", may));
    const QStringList before = files_under(root.path());
    register_folder(root.path());
    choose_levels({ 1, 2 }); // 年份 / 月份
    ui()->comboBox_timeSource->setCurrentText(QStringLiteral("修改时间"));

    QPointer<ArrangePreviewDialog> dialog;
    // preview_shown hands over the dialog. The QPointer becomes null once the dialog is deleted,
    // which the last check waits for.
    const QMetaObject::Connection shown = connect(
        page(), &SmartArrange::preview_shown, this, [&dialog](ArrangePreviewDialog *made) { dialog = made; });
    tap(ui()->toolButton_previewSmartArrange);
    QTRY_VERIFY_WITH_TIMEOUT(dialog, 60000);
    disconnect(shown);
    QVERIFY(dialog->isVisible());
    QCOMPARE(files_under(root.path()), before);
    // A preview asks nothing and changes no file, and its button keeps the "预览整理" label once it
    // has ended.
    QCOMPARE(m_boxes.size(), 0); // no question: a preview changes nothing
    QCOMPARE(ui()->toolButton_previewSmartArrange->text(), QStringLiteral("预览整理"));
    QVERIFY(!log_texts().filter(QStringLiteral("预览完成：共 3 个文件，没有改动任何文件。")).isEmpty());

    const ArrangePreviewModel *model = dialog->model();
    QStringList rows;
    // Each row reads source, target, kind and reason. They are sorted because the model's order is
    // not part of the check.
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->source_text(row) + QStringLiteral(" | ") + model->target_text(row)
                + QStringLiteral(" | ") + model->kind_text(row) + QStringLiteral(" | ")
                + model->reason_text(row);
    rows.sort();
    // Only b.txt has a reason: its target name was taken, so it becomes b_1.txt.
    QCOMPARE(rows,
        (QStringList { "a.txt | 2024/05/文档/a.txt | 移动 | ",
            "b.txt | 2024/05/文档/b_1.txt | 移动 | 同名文件已存在，加了序号",
            "c.txt | 2024/06/文档/c.txt | 移动 | " }));
    QCOMPARE(dialog->summary_label()->text(),
        QStringLiteral(
            "共 3 个文件：移动 3 个（其中 1 个同名文件已存在，加了序号）。文件将进入 2 个文件夹。"));
    // Per target folder: 2 files go to 2024/05/文档 and 1 to 2024/06/文档.
    QCOMPARE(model->per_folder(),
        (QList<QPair<QString, int>> {
            { QStringLiteral("2024/05/文档"), 2 }, { QStringLiteral("2024/06/文档"), 1 } }));
    QCOMPARE(dialog->table()->model()->rowCount(), 3);

    // The filter, typed and from a folder clicked.
    QTest::keyClicks(dialog->filter_field(), QStringLiteral("C.TXT"));
    QCOMPARE(dialog->table()->model()->rowCount(), 1);
    QCOMPARE(dialog->shown_label()->text(), QStringLiteral("显示 1 / 3 行"));
    dialog->filter_field()->clear();
    QCOMPARE(dialog->table()->model()->rowCount(), 3);
    QTableView *folders = dialog->folder_table();
    // Clicking the first folder row, 2024/05/文档, shows its 2 files out of 3.
    QTest::mouseClick(
        folders->viewport(), Qt::LeftButton, {}, folders->visualRect(folders->model()->index(0, 0)).center());
    QCOMPARE(dialog->table()->model()->rowCount(), 2);
    QCOMPARE(dialog->shown_label()->text(), QStringLiteral("显示 2 / 3 行"));

    // A file edited after the preview stays where it is; the others go as shown.
    {
        QFile edited(root.filePath(QStringLiteral("a.txt")));
        // Appending " edited", 7 bytes, changes a.txt after the preview, so the run must leave it
        // where it is.
        QVERIFY(edited.open(QIODevice::Append) && edited.write(" edited") == 7);
    }
    // Had the run asked for confirmation, "No" would have stopped it. The single box counted below
    // is the completion box.
    m_confirm_answer = QStringLiteral("No"); // the plan was seen: no further question
    tap(dialog->start_button());
    QTRY_COMPARE_WITH_TIMEOUT(boxes_titled(QStringLiteral("操作完成")), 1, 120000);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.last().text.contains(QStringLiteral("预览之后有 1 个文件发生了变化，已跳过，保持原样")),
        qPrintable(m_boxes.last().text));
    // a.txt stays put, b.txt becomes b_1.txt beside the older b, and c.txt goes to June.
    QCOMPARE(files_under(root.path()),
        (QStringList { "2024/05/文档/b.txt", "2024/05/文档/b_1.txt", "2024/06/文档/c.txt", "a.txt" }));
    QVERIFY(m_outcome_read);
    // 2 files were moved, none failed; the skipped a.txt counts as neither.
    QCOMPARE(m_outcome.done, 2);
    QCOMPARE(m_outcome.failed, 0);
    QVERIFY(!log_texts()
                 .filter(QStringLiteral("文件预览之后被修改过，已跳过: %1")
                             .arg(root.filePath(QStringLiteral("a.txt"))))
                 .isEmpty());
    // The preview dialog is deleted once its run has ended.
    QTRY_VERIFY(!dialog);
}

// A preview stopped while it plans shows nothing and leaves the page as it was.
void TestArrangePage::stopPreview()
{
    QTemporaryDir root;
    // Twenty files dated the same day, so the planning reports progress before it ends.
    for (int i = 0; i < 20; ++i)
        QVERIFY(write_dated(
            root.filePath(QStringLiteral("f%1.txt").arg(i)), "f", QDateTime(QDate(2024, 5, 1), QTime(9, 0))));
    const QStringList before = files_under(root.path());
    register_folder(root.path());
    choose_levels({ 1 });
    ui()->comboBox_timeSource->setCurrentText(QStringLiteral("修改时间"));
    // The first progress report holds the preview.
    hold_worker_at([](int) { return true; });
    bool shown = false;
    const QMetaObject::Connection watch = connect(
        page(), &SmartArrange::preview_shown, this, [&shown](ArrangePreviewDialog *) { shown = true; });

    tap(ui()->toolButton_previewSmartArrange);
    QTRY_VERIFY_WITH_TIMEOUT(m_held.available() > 0, 60000);
    m_held.acquire();
    // While planning, the preview button becomes its stop button, and starting and undoing are
    // disabled.
    QCOMPARE(ui()->toolButton_previewSmartArrange->text(), QStringLiteral("停止预览"));
    QVERIFY(!ui()->toolButton_startSmartArrange->isEnabled());
    QVERIFY(!ui()->toolButton_undoSmartArrange->isEnabled());
    tap(ui()->toolButton_previewSmartArrange);
    release_worker();
    // The click asks the preview to stop, and the release lets it see that. The page then drops
    // preview_thread.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->preview_thread, 60000);
    disconnect(watch);
    // A stopped preview shows no dialog and no box, touches no file, and only logs that it
    // stopped.
    QVERIFY(!shown);
    QVERIFY(!log_texts().filter(QStringLiteral("预览已停止，没有改动任何文件。")).isEmpty());
    QCOMPARE(ui()->toolButton_previewSmartArrange->text(), QStringLiteral("预览整理"));
    QVERIFY(ui()->toolButton_startSmartArrange->isEnabled());
    QCOMPARE(files_under(root.path()), before);
    QCOMPARE(m_boxes.size(), 0);
}

// Builds the application object, runs the private slots in order and returns the failure count.
// The .moc include supplies the meta-object code for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestArrangePage)
#include "tst_arrange_page.moc"
