// The text recognition component on the real main window: built at start-up and held by no
// page, its log lines, a recognition of rendered pages with the real Tesseract and its
// statistics, and sorting by text (cancelled, done, done again).

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "OcrPages.h"
#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"
#include "ui/ocr/TextRecognition.h"
#include "ui/shell/FolderDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

// The test functions run in declaration order against one MainWindow built in initTestCase, so
// state carries over between them. refusesWithoutFoldersOrResults relies on the registry still
// being empty, and recognisesAndSorts leaves folders and copies in the shared temporary folder.
class TestTextRecognition : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void builtAtStartOnNoPage();
    void refusesWithoutFoldersOrResults();
    void recognisesAndSorts();

private:
    TextRecognition *component() const { return m_window->text_recognition; }
    // Splitting on newlines turns a multi-line entry into several items, so only the first item is
    // checked here, against the welcome line.
    QStringList log_lines() const { return component()->log_panel->toPlainText().split(QLatin1Char('\n')); }
    // The panel's text from the line that holds `start` on.
    QString log_text() const { return component()->log_panel->toPlainText(); }

    // Members are destroyed in reverse order, so the window and store go before the temporary
    // folder that holds their files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
    // Each box the component shows is recorded here by the responder from initTestCase, and init
    // clears the list before every test.
    QList<MessageBox::Shown> m_boxes;
    // This is what the chooser hook returns; the test clears it so the chooser comes back with
    // nothing, which the component logs as a cancel.
    QString m_chooser_answer;
    QStringList m_chooser_titles;
};

void TestTextRecognition::initTestCase()
{
    // The rendered pages contain Chinese text, so without a CJK font the recognition counts
    // checked later could not hold, and the whole case stops here.
    QVERIFY2(OcrPages::have_cjk_font(), "the CJK font (fonts-noto-cjk) is missing: scripts/install-deps.sh");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The config files sit inside the temporary folder, and set_config_manager makes this store
    // the global one before the window is built.
    m_store
        = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")),
            m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(m_store.get());
    // Answering every box at once with "OK" keeps modal dialogs from blocking the test.
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        return QStringLiteral("OK");
    });
    FolderDialog::set_chooser([this](QWidget *, const QString &title) {
        m_chooser_titles << title;
        return m_chooser_answer;
    });
    // The window comes after the hooks and the global config because building it creates the
    // component and writes the welcome log line.
    m_window = std::make_unique<MainWindow>(*m_store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestTextRecognition::cleanupTestCase()
{
    m_window.reset();
    // Both hooks capture this test object, so they are emptied to stop later calls from reaching
    // it.
    MessageBox::set_responder({});
    FolderDialog::set_chooser({});
}

void TestTextRecognition::init()
{
    m_boxes.clear();
    m_chooser_titles.clear();
}

void TestTextRecognition::builtAtStartOnNoPage()
{
    QVERIFY(component());
    QCOMPARE(component()->parent(), m_window.get());
    QVERIFY(!component()->isVisible());
    QVERIFY(!m_window->ui()->stackedWidget->isAncestorOf(component()));
    // Row 1 still shows only the under-construction note.
    m_window->ui()->listWidget_base->setCurrentRow(1);
    QCOMPARE(m_window->ui()->stackedWidget->currentWidget(), m_window->ui()->page_1);
    QCOMPARE(m_window->ui()->label->text(), QStringLiteral("正在建设中..."));
    QVERIFY(!m_window->ui()->page_1->isAncestorOf(component()));
    m_window->ui()->listWidget_base->setCurrentRow(0);

    QCOMPARE(component()->recognize_button->text(), QStringLiteral("识别图片文字"));
    QCOMPARE(component()->organize_button->text(), QStringLiteral("按文字整理"));
    // Organize stays disabled until a recognition has produced results.
    QVERIFY(!component()->organize_button->isEnabled());
    QCOMPARE(component()->progress_bar->value(), 0);
    QVERIFY(component()->log_panel->isReadOnly());
    // Only the shape of the timestamp is checked, not its value.
    const QRegularExpression welcome(
        QStringLiteral("^\\[INFO\\] \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} 欢迎使用文字识别和整理功能$"));
    QVERIFY2(welcome.match(log_lines().first()).hasMatch(), qPrintable(log_lines().first()));
}

void TestTextRecognition::refusesWithoutFoldersOrResults()
{
    QVERIFY(m_window->folder_registry->is_empty());
    QTest::mouseClick(component()->recognize_button, Qt::LeftButton);
    QVERIFY(log_text().endsWith(
        QStringLiteral(" 请先导入一个有图片的文件夹\n\n点击\"导入文件夹\"按钮选择包含图片的文件夹")));
    QVERIFY(log_text().contains(QStringLiteral("[WARNING] ")));
    // No worker thread is created when there is nothing to recognise.
    QVERIFY(!component()->recognition_thread);

    // This is called directly because the button is still disabled, and a click on it would do
    // nothing.
    component()->organize_by_text();
    QVERIFY(log_text().endsWith(QStringLiteral(" 请先执行文字识别\n\n点击\"识别图片文字\"按钮开始识别")));
    // With no results, organize returns before asking for a folder or showing any box.
    QVERIFY(m_chooser_titles.isEmpty());
    QVERIFY(m_boxes.isEmpty());
}

void TestTextRecognition::recognisesAndSorts()
{
    const QString photos = m_dir->filePath(QStringLiteral("图片"));
    const QString gone = m_dir->filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QDir().mkpath(gone));
    QVERIFY(OcrPages::save(
        { QStringLiteral("Receipt 42"), QStringLiteral("第二行") }, photos + QStringLiteral("/a.png")));
    // b.png has no text, so it is the one image expected to fail; 2 of 3 recognised gives 66.7%.
    QVERIFY(OcrPages::save({}, photos + QStringLiteral("/b.png")));
    QVERIFY(OcrPages::save({ QStringLiteral("会议纪要") }, photos + QStringLiteral("/c.png")));
    // A registered folder that has gone since is passed over without a word.
    QCOMPARE(m_window->folder_registry->add(gone), FolderRegistry::Outcome::Saved);
    QCOMPARE(m_window->folder_registry->add(photos), FolderRegistry::Outcome::Saved);
    QVERIFY(QDir(gone).removeRecursively());

    QTest::mouseClick(component()->recognize_button, Qt::LeftButton);
    QVERIFY(component()->recognition_thread);
    QVERIFY(!component()->recognize_button->isEnabled()); // one recognition at a time
    // Recognition uses the real engine on three pages, hence the two-minute wait; organize
    // becoming enabled shows the results are ready.
    QTRY_VERIFY_WITH_TIMEOUT(component()->organize_button->isEnabled(), 120000);
    QTRY_VERIFY(component()->recognize_button->isEnabled());
    QCOMPARE(component()->progress_bar->value(), 100);
    QVERIFY(!log_text().contains(gone));
    QVERIFY(log_text().contains(QStringLiteral("[INFO] ")));
    QVERIFY(log_text().contains(QStringLiteral(" 正在查看文件夹: %1\n").arg(photos)));
    QVERIFY(log_text().contains(QStringLiteral(" 找到了 3 张图片，现在开始识别里面的文字...\n")));
    QVERIFY2(
        log_text().endsWith(QStringLiteral(
            " 文字识别完成啦！\n\n统计一下：\n• 总共有 3 张图片\n• 成功识别了 2 张\n• 识别成功率：66.7%")),
        qPrintable(log_text().right(200)));
    // There is one result per image, including b.png, which yields no text.
    QCOMPARE(component()->results().size(), 3);

    // Cancelled: nothing is copied.
    m_chooser_answer.clear();
    // On a cancel the chooser is asked once with this title, and the run ends with a log line and
    // no box.
    QTest::mouseClick(component()->organize_button, Qt::LeftButton);
    QCOMPARE(m_chooser_titles, QStringList({ QStringLiteral("选择保存目录") }));
    QVERIFY(log_text().endsWith(QStringLiteral(" ⏹️ 用户取消了保存目录选择")));
    QVERIFY(m_boxes.isEmpty());

    const QString target = m_dir->filePath(QStringLiteral("sorted"));
    QVERIFY(QDir().mkpath(target));
    m_chooser_answer = target;
    QTest::mouseClick(component()->organize_button, Qt::LeftButton);
    // Each folder is named after the first text line drawn on its image; b.png gets none, and
    // entryList sorts the names.
    QCOMPARE(QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList({ QStringLiteral("Receipt 42"), QStringLiteral("会议纪要") }));
    QVERIFY(QFile::exists(target + QStringLiteral("/Receipt 42/a.png")));
    QVERIFY(QFile::exists(target + QStringLiteral("/会议纪要/c.png")));
    // The rate is taken over the two images with text, so 2 of 2 gives 100.0%.
    QVERIFY(log_text().endsWith(QStringLiteral("• 成功整理: 2 个文件\n• 失败: 0 个文件\n• 成功率: 100.0%")));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, QMessageBox::Information);
    QCOMPARE(m_boxes[0].title, QStringLiteral("操作完成"));
    QCOMPARE(m_boxes[0].text,
        QStringLiteral(
            "文字识别整理操作已完成！\n\n共成功整理 2 个文件到目标目录。\n\n您可以在 %1 中查看整理后的文件。")
            .arg(target));

    // Again into the same folder: the copies are there, so every image fails, and the box
    // says so.
    m_boxes.clear();
    // The copies already exist in the same target, so both copies fail: 0 of 2 gives 0.0%, the box
    // shows a warning icon, and it adds a line with the failure count.
    QTest::mouseClick(component()->organize_button, Qt::LeftButton);
    QVERIFY(log_text().contains(QStringLiteral("[ERROR] ")));
    QVERIFY(log_text().contains(QStringLiteral(" 复制文件 a.png 时出错: ")));
    QVERIFY(log_text().endsWith(QStringLiteral("• 成功整理: 0 个文件\n• 失败: 2 个文件\n• 成功率: 0.0%")));
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(m_boxes[0].text,
        QStringLiteral("文字识别整理操作已完成！\n\n共成功整理 0 个文件到目标目录。\n\n您可以在 %1 "
                       "中查看整理后的文件。\n\n有 2 个文件没有整理成功，详见识别日志。")
            .arg(target));
}

QTEST_MAIN(TestTextRecognition)
#include "tst_text_recognition.moc"
