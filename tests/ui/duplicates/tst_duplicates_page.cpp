// The duplicate review page on the real main window: the slider's bands and thresholds, a run
// from the start button to the groups, preview, marking, automatic choice, sending to the
// recycle bin (one file gone meanwhile), moving onto a taken name, and a stop mid-run.

#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>

#include <thread>

#include "core/base/config_manager.h"
#include "core/duplicates/HashWorker.h"
#include "core/duplicates/ImageHasher.h"
#include "core/folders/FolderRegistry.h"
#include "ui/duplicates/DuplicateGroupModel.h"
#include "ui/duplicates/RemoveDuplication.h"
#include "ui/shell/FolderDialog.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

namespace {

// Holds `worker` at its first result, on its own thread, until it is asked to stop.
void hold_until_stopped(HashWorker *worker)
{
    QObject::connect(
        worker, &HashWorker::progress_updated, worker,
        [worker](int) {
            while (!worker->is_stopping())
                std::this_thread::yield();
        },
        Qt::DirectConnection);
}

QImage picture(int seed)
{
    QImage image(160, 120, QImage::Format_RGB32);
    QRandomGenerator random { quint32(seed) };
    image.fill(QColor::fromHsv(int(random.bounded(360)), 100, 200));
    QPainter painter(&image);
    for (int i = 0; i < 20; ++i) {
        painter.fillRect(int(random.bounded(160)), int(random.bounded(120)), 40, 30,
            QColor::fromHsv(int(random.bounded(360)), 200, int(random.bounded(256))));
    }
    return image;
}

} // namespace

class TestDuplicatesPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void initialState();
    void sliderBands_data();
    void sliderBands();
    void sliderStaysUnderThePointer();
    void autoSelectKeepsFirstLargest();
    void startWithoutFolders();
    void runShowsGroupsPreviewAndMarks();
    void tilesAndPreviewsNameTheirFiles();
    void completeSearchFindsWhatBucketsMiss();
    void largeRunQuestion_data();
    void largeRunQuestion();
    void deleteWithOneFileGone();
    void deleteWithoutATrash();
    void moveOntoTakenName();
    void stopWhileHashing();
    void lateProgressOfAStoppedRunIsIgnored();
    void collectingRunsOffTheWindowThread();
    void closingDuringARunNamesIt();
    void nothingCollected();
    void thousandsOfGroupsLoadVisibleThumbnailsOnly();

private:
    Contrast *page() const { return m_window->contrast; }
    Ui_MainWindow *ui() const { return m_window->ui(); }
    // Two groups: a.png with its copy a2.png, b.png with b2.png (and b3.png when `three`), and
    // one image alone.
    void make_library(bool three = false);
    void run_to_groups();
    // Presses (or double-clicks) the path's tile in the view of the groups.
    void click_tile(const QString &path, bool twice = false);
    QStringList titles() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
    QList<MessageBox::Shown> m_boxes;
    QString m_photos;
    QString m_delete_answer = QStringLiteral("Yes");
    QString m_chooser_answer;
    QString m_large_answer = QStringLiteral("No");
    QString m_button_during_question;
};

void TestDuplicatesPage::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The recycle bin of this test lies in its own folder: the home folder's trash is used for
    // files on the home folder's file system.
    qputenv("HOME", QFile::encodeName(m_dir->path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("data"))));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("data"))));
    m_store
        = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")),
            m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    set_config_manager(m_store.get());
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        if (shown.title == QStringLiteral("确认删除"))
            return m_delete_answer;
        if (shown.title == QStringLiteral("确认退出"))
            return QStringLiteral("No");
        if (shown.title == QStringLiteral("图片数量较多")) {
            m_button_during_question = ui()->toolButton_startContrast->text();
            return m_large_answer;
        }
        return QStringLiteral("OK");
    });
    FolderDialog::set_chooser([this](QWidget *, const QString &title) {
        m_boxes << MessageBox::Shown { QMessageBox::NoIcon, title, QString(), QString(), {}, QString() };
        return m_chooser_answer;
    });
    m_window = std::make_unique<MainWindow>(*m_store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    ui()->listWidget_base->setCurrentRow(3);
    QVERIFY(page());
}

void TestDuplicatesPage::cleanupTestCase()
{
    m_window.reset();
    MessageBox::set_responder({});
    FolderDialog::set_chooser({});
    set_config_manager(nullptr);
}

void TestDuplicatesPage::init()
{
    m_boxes.clear();
    m_delete_answer = QStringLiteral("Yes");
    m_photos = m_dir->filePath(QStringLiteral("photos_%1").arg(QRandomGenerator::global()->generate()));
    QVERIFY(QDir().mkpath(m_photos));
    const QList<FolderEntry> folders = m_window->folder_registry->folders();
    for (const FolderEntry &entry : folders)
        m_window->folder_registry->remove(entry.path);
    // Each test starts from a fresh cache, so the fingerprints are computed.
    page()->set_cache_file(QString());
}

void TestDuplicatesPage::make_library(bool three)
{
    QVERIFY(picture(1).save(m_photos + QStringLiteral("/a.png")));
    QVERIFY(QFile::copy(m_photos + QStringLiteral("/a.png"), m_photos + QStringLiteral("/a2.png")));
    QVERIFY(picture(2).save(m_photos + QStringLiteral("/b.png")));
    QVERIFY(QFile::copy(m_photos + QStringLiteral("/b.png"), m_photos + QStringLiteral("/b2.png")));
    if (three)
        QVERIFY(QFile::copy(m_photos + QStringLiteral("/b.png"), m_photos + QStringLiteral("/b3.png")));
    QVERIFY(picture(3).save(m_photos + QStringLiteral("/alone.png")));
    QVERIFY(m_window->folder_registry->add(m_photos) != FolderRegistry::Outcome::Refused);
}

void TestDuplicatesPage::run_to_groups()
{
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        page()->stage() == Contrast::Stage::Idle && !page()->group_list().isEmpty(), 30000);
}

void TestDuplicatesPage::click_tile(const QString &path, bool twice)
{
    DuplicateGroupView *view = page()->group_view();
    const QRect tile = view->tile_rect(path);
    QVERIFY2(!tile.isEmpty(), qPrintable(path));
    if (twice)
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, tile.center());
    else
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, tile.center());
}

QStringList TestDuplicatesPage::titles() const
{
    QStringList list;
    for (const MessageBox::Shown &shown : m_boxes)
        list << shown.title;
    return list;
}

void TestDuplicatesPage::initialState()
{
    QCOMPARE(ui()->label_levelContrast->text(), QStringLiteral("完全一致（100%）"));
    QCOMPARE(ui()->horizontalSlider_levelContrast->value(), 100);
    QVERIFY(ui()->verticalFrame_similar->isHidden());
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
    QCOMPARE(ui()->stackedWidget->currentWidget(), ui()->page_3);
}

void TestDuplicatesPage::sliderBands_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<int>("threshold");
    QTest::newRow("100") << 100 << QStringLiteral("完全一致 (100%)") << QStringLiteral("#4CAF50") << 0;
    QTest::newRow("99") << 99 << QStringLiteral("高度相似 (99%)") << QStringLiteral("#2196F3") << 0;
    QTest::newRow("90") << 90 << QStringLiteral("高度相似 (90%)") << QStringLiteral("#2196F3") << 6;
    QTest::newRow("75") << 75 << QStringLiteral("高度相似 (75%)") << QStringLiteral("#2196F3") << 16;
    QTest::newRow("74") << 74 << QStringLiteral("部分相似 (74%)") << QStringLiteral("#FF9800") << 16;
    QTest::newRow("25") << 25 << QStringLiteral("略有相似 (25%)") << QStringLiteral("#FF5252") << 48;
    QTest::newRow("24") << 24 << QStringLiteral("巨大差异 (24%)") << QStringLiteral("#F44336") << 48;
    QTest::newRow("0") << 0 << QStringLiteral("巨大差异 (0%)") << QStringLiteral("#F44336") << 64;
}

void TestDuplicatesPage::sliderBands()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    QFETCH(int, threshold);
    ui()->horizontalSlider_levelContrast->setValue(value == 100 ? 50 : 100);
    ui()->horizontalSlider_levelContrast->setValue(value);
    QCOMPARE(ui()->label_levelContrast->text(), text);
    QVERIFY(ui()->label_levelContrast->styleSheet().contains(colour));
    QCOMPARE(Contrast::get_similarity_threshold(value), threshold);
    ui()->horizontalSlider_levelContrast->setValue(100);
}

void TestDuplicatesPage::sliderStaysUnderThePointer()
{
    // Dragged from end to end, the slider keeps its place and length: its label does not grow
    // or shrink with the text.
    QSlider *slider = ui()->horizontalSlider_levelContrast;
    QLabel *label = ui()->label_levelContrast;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    slider->setValue(100);
    QCoreApplication::processEvents();
    const QRect where = slider->geometry();
    for (const int value : { 99, 90, 84, 75, 74, 50, 25, 24, 10, 0, 100 }) {
        slider->setValue(value);
        m_window->layout()->activate();
        QCoreApplication::processEvents();
        QCOMPARE(slider->geometry(), where);
        // The whole text is shown.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
    }
}

void TestDuplicatesPage::autoSelectKeepsFirstLargest()
{
    const QHash<QString, qint64> sizes = { { QStringLiteral("2MB"), 2'000'000 },
        { QStringLiteral("5MB-a"), 5'000'000 }, { QStringLiteral("5MB-b"), 5'000'000 },
        { QStringLiteral("gone"), -1 }, { QStringLiteral("1B"), 1 } };
    const auto size_of = [&sizes](const QString &path) { return sizes.value(path); };
    QCOMPARE(Contrast::auto_select(
                 { { QStringLiteral("2MB"), QStringLiteral("5MB-a"), QStringLiteral("5MB-b") } }, size_of),
        QStringList({ QStringLiteral("2MB"), QStringLiteral("5MB-b") }));
    // A file gone meanwhile is never the one kept.
    QCOMPARE(Contrast::auto_select({ { QStringLiteral("gone"), QStringLiteral("1B") } }, size_of),
        QStringList({ QStringLiteral("gone") }));
}

void TestDuplicatesPage::startWithoutFolders()
{
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QCOMPARE(titles(), QStringList({ QStringLiteral("操作提示") }));
    QCOMPARE(m_boxes.first().text,
        QStringLiteral("请先导入包含图片的文件夹\n\n点击导入文件夹按钮添加要检测的文件夹"));
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
}

void TestDuplicatesPage::runShowsGroupsPreviewAndMarks()
{
    make_library(true);
    run_to_groups();
    QCOMPARE(page()->group_list().size(), 2);
    QVERIFY(ui()->verticalFrame_similar->isVisible());
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
    QCOMPARE(ui()->progressBar_Contrast->value(), 100);
    QCOMPARE(page()->shown_paths().size(), 5);
    // Headers name each group and its size; the group of three takes two rows of tiles.
    QStringList headers;
    const DuplicateGroupModel *model = page()->group_model();
    for (int row = 0; row < model->rowCount(); ++row)
        headers << model->index(row).data().toString();
    // The groups come in the order the fingerprints finished.
    QVERIFY(headers.size() == 2 && headers[0].startsWith(QStringLiteral("📁 第1组 ("))
        && headers[1].startsWith(QStringLiteral("📁 第2组 (")));
    QVERIFY(QSet<QString>({ headers[0].mid(7, 4), headers[1].mid(7, 4) })
        == QSet<QString>({ QStringLiteral("(2张)"), QStringLiteral("(3张)") }));
    // Each header names its group's largest file.
    for (int row = 0; row < model->rowCount(); ++row) {
        qint64 largest = -1;
        QStringList names;
        for (const QString &path : model->paths(row)) {
            const qint64 size = QFileInfo(path).size();
            if (size > largest)
                names.clear();
            if (size >= largest) {
                largest = size;
                names << QFileInfo(path).fileName();
            }
        }
        const QString header = headers[row];
        const QString named = header.mid(header.indexOf(QStringLiteral("，最大: ")) + 5);
        QVERIFY2(names.contains(named), qPrintable(header));
    }
    // Thumbnails arrive from the pool.
    QTRY_VERIFY_WITH_TIMEOUT(page()->has_thumbnail(m_photos + QStringLiteral("/a.png")), 10000);
    // The group of three: two tiles on its first row of tiles, one on the next.
    const int three = model->index(0).data().toString().contains(QStringLiteral("3张")) ? 0 : 1;
    const QRect row = page()->group_view()->visualRect(model->index(three));
    QCOMPARE(GroupRowLayout::tile_rect(row, 0).top(), GroupRowLayout::tile_rect(row, 1).top());
    QVERIFY(GroupRowLayout::tile_rect(row, 2).top() > GroupRowLayout::tile_rect(row, 1).bottom());
    QCOMPARE(GroupRowLayout::tile_rect(row, 2).left(), GroupRowLayout::tile_rect(row, 0).left());

    // A press previews against the partner; a double-click marks.
    const QString a2 = m_photos + QStringLiteral("/a2.png");
    click_tile(a2);
    QVERIFY(!ui()->label_image_A->pixmap().isNull());
    QVERIFY(!ui()->label_image_B->pixmap().isNull());
    click_tile(a2, true);
    QCOMPARE(page()->selection(), QStringList({ a2 }));
    QVERIFY(page()->is_marked(a2));
    click_tile(a2, true);
    QVERIFY(page()->selection().isEmpty());

    // Automatic choice: every image but the first largest of each group (all equal here).
    QTest::mouseClick(ui()->toolButton_autoSelect, Qt::LeftButton);
    QCOMPARE(page()->selection().size(), 3);
    int marked = 0;
    for (const QString &path : page()->shown_paths())
        marked += page()->is_marked(path) ? 1 : 0;
    QCOMPARE(marked, 3);

    // Sent to the recycle bin: no group of two is left.
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_delete, Qt::LeftButton);
    QCOMPARE(titles(),
        QStringList({ QStringLiteral("确认删除"), QStringLiteral("操作完成"), QStringLiteral("检测完成") }));
    QCOMPARE(m_boxes.at(1).text,
        QStringLiteral("成功删除 3 张图片到回收站\n\n您可以在回收站中查看或恢复已删除的文件。"));
    QCOMPARE(QDir(m_photos).entryList(QDir::Files).size(), 3);
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("data/Trash/files"))).entryList(QDir::Files).size() >= 3);
    QVERIFY(ui()->verticalFrame_similar->isHidden());
}

void TestDuplicatesPage::tilesAndPreviewsNameTheirFiles()
{
    make_library();
    run_to_groups();
    const QString a = m_photos + QStringLiteral("/a.png");
    const QString a2 = m_photos + QStringLiteral("/a2.png");
    const QByteArray size = QByteArray::number(QFileInfo(a2).size());

    // A tile's tooltip: name, folder, size, pixel size and time.
    DuplicateGroupView *view = page()->group_view();
    const QRect tile = view->tile_rect(a2);
    QVERIFY(!tile.isEmpty());
    QHelpEvent help(QEvent::ToolTip, tile.center(), view->viewport()->mapToGlobal(tile.center()));
    QApplication::sendEvent(view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    QVERIFY2(tip.contains(QStringLiteral("文件名: a2.png"))
            && tip.contains(QStringLiteral("文件夹: ") + QDir::toNativeSeparators(m_photos))
            && tip.contains(QString::fromLatin1(size) + QStringLiteral(" 字节"))
            && tip.contains(QStringLiteral("像素: ")) && tip.contains(QStringLiteral("修改时间: ")),
        qPrintable(tip));
    QToolTip::hideText();

    // The previews' captions name the pressed file and its partner.
    click_tile(a2);
    auto *caption_a = ui()->page_3->findChild<QLabel *>(QStringLiteral("label_caption_A"));
    auto *caption_b = ui()->page_3->findChild<QLabel *>(QStringLiteral("label_caption_B"));
    QVERIFY(caption_a && caption_b);
    QVERIFY2(caption_a->text().startsWith(QStringLiteral("a2.png · ")), qPrintable(caption_a->text()));
    QVERIFY2(caption_b->text().startsWith(QStringLiteral("a.png · ")), qPrintable(caption_b->text()));
    QVERIFY(!ui()->label_image_A->pixmap().isNull());

    // Deleted, the file leaves its preview; the partner's stays.
    click_tile(a2, true);
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_delete, Qt::LeftButton);
    QVERIFY(!QFileInfo::exists(a2));
    QVERIFY(ui()->label_image_A->pixmap().isNull());
    QVERIFY(caption_a->text().isEmpty());
    QVERIFY(caption_b->text().startsWith(QStringLiteral("a.png · ")));
    QVERIFY(QFileInfo::exists(a));
}

void TestDuplicatesPage::completeSearchFindsWhatBucketsMiss()
{
    // A picture and a copy of it made a third the size at quality 70, whose fingerprints agree
    // but for a few bits, some among the first 16: the search by the first 16 bits misses it,
    // the complete search (完整对比) finds it. The first such picture of a seeded series.
    const int threshold = Contrast::get_similarity_threshold(75);
    QString original, copy;
    for (int seed = 1; seed <= 300 && original.isEmpty(); ++seed) {
        QImage image(480, 360, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.drawImage(image.rect(), picture(seed));
        painter.end();
        const QString big = m_photos + QStringLiteral("/big_%1.png").arg(seed);
        const QString small = m_photos + QStringLiteral("/small_%1.jpg").arg(seed);
        QVERIFY(image.save(big));
        QVERIFY(
            image.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(small, "JPEG", 70));
        const std::optional<Fingerprint> a = ImageHasher::dhash(big);
        const std::optional<Fingerprint> b = ImageHasher::dhash(small);
        if (a && b && (*a >> 48) != (*b >> 48) && ImageHasher::hamming_distance(*a, *b) <= threshold) {
            original = big;
            copy = small;
        } else {
            QFile::remove(big);
            QFile::remove(small);
        }
    }
    QVERIFY2(!original.isEmpty(), "no picture of the series makes such a copy");
    QVERIFY(m_window->folder_registry->add(m_photos) != FolderRegistry::Outcome::Refused);
    ui()->horizontalSlider_levelContrast->setValue(75);

    QVERIFY(!ui()->checkBox_completeContrast->isChecked());
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(page()->stage() == Contrast::Stage::Idle && !m_boxes.isEmpty(), 30000);
    QVERIFY(page()->group_list().isEmpty());

    ui()->checkBox_completeContrast->setChecked(true);
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        page()->stage() == Contrast::Stage::Idle && !page()->group_list().isEmpty(), 30000);
    QCOMPARE(page()->group_list().size(), 1);
    QStringList group = page()->group_list().first();
    group.sort();
    QCOMPARE(group, (QStringList { original, copy }));
    ui()->checkBox_completeContrast->setChecked(false);
}

void TestDuplicatesPage::largeRunQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("declined") << "No";
    QTest::newRow("accepted") << "Yes";
}

void TestDuplicatesPage::largeRunQuestion()
{
    // More images than the question's threshold: while it is open the button reads 开始对比
    // (nothing runs); after the answer, as the run stands.
    QFETCH(QString, answer);
    for (int i = 0; i <= Contrast::kLargeRun; ++i)
        QVERIFY(picture(i).scaled(60, 60).save(m_photos + QStringLiteral("/p%1.png").arg(i)));
    QVERIFY(m_window->folder_registry->add(m_photos) != FolderRegistry::Outcome::Refused);
    m_large_answer = answer;
    m_button_during_question.clear();
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_COMPARE(m_button_during_question, QStringLiteral("开始对比"));
    // Declined, nothing runs; accepted, the run goes to its end.
    QTRY_VERIFY_WITH_TIMEOUT(page()->stage() == Contrast::Stage::Idle, 60000);
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
    m_large_answer = QStringLiteral("No");
}

void TestDuplicatesPage::deleteWithOneFileGone()
{
    make_library();
    run_to_groups();
    const QString a2 = m_photos + QStringLiteral("/a2.png");
    const QString b2 = m_photos + QStringLiteral("/b2.png");
    click_tile(a2, true);
    click_tile(b2, true);
    QVERIFY(QFile::remove(b2)); // gone behind the program's back
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_delete, Qt::LeftButton);
    QCOMPARE(titles(),
        QStringList({ QStringLiteral("确认删除"), QStringLiteral("删除失败"), QStringLiteral("操作完成") }));
    QVERIFY(m_boxes.at(1).text.startsWith(QStringLiteral("无法删除图片 b2.png: ")));
    QCOMPARE(m_boxes.at(2).text,
        QStringLiteral(
            "成功删除 1 张图片到回收站，1 张删除失败\n\n您可以在回收站中查看或恢复已删除的文件。"));
    // The failed image stays in its group, which is still shown.
    // (The groups come in the order the fingerprints finished.)
    QList<QStringList> groups = page()->group_list();
    for (QStringList &group : groups)
        group.sort();
    std::sort(groups.begin(), groups.end());
    QCOMPARE(groups,
        QList<QStringList>(
            { { m_photos + QStringLiteral("/a.png") }, { m_photos + QStringLiteral("/b.png"), b2 } }));
    QCOMPARE(page()->shown_paths().size(), 2);

    // Nothing marked: the box says so and nothing happens.
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_delete, Qt::LeftButton);
    QCOMPARE(titles(), QStringList({ QStringLiteral("提示") }));
}

void TestDuplicatesPage::deleteWithoutATrash()
{
    make_library();
    run_to_groups();
    const QString a2 = m_photos + QStringLiteral("/a2.png");
    click_tile(a2, true);
    // A file where the bin's folder belongs: Qt would put the image in the working folder.
    // That folder lies beside the photos, so the move succeeds wherever the temporary folders
    // are (on a file system of their own, a move to the build folder would simply fail).
    const QString working = m_dir->filePath(QStringLiteral("working"));
    QVERIFY(QDir().mkpath(working));
    const QString before = QDir::currentPath();
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    QVERIFY(QDir::setCurrent(working));
    const QString trash = m_dir->filePath(QStringLiteral("data/Trash"));
    QVERIFY(QDir(trash).removeRecursively());
    QFile blocker(trash);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QStringList working_folder = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_delete, Qt::LeftButton);
    QVERIFY(QFile::remove(trash));
    QCOMPARE(titles(), QStringList({ QStringLiteral("确认删除"), QStringLiteral("删除失败") }));
    QVERIFY2(m_boxes.at(1).text.startsWith(QStringLiteral("无法删除图片 a2.png: 回收站不可用")),
        qPrintable(m_boxes.at(1).text));
    QVERIFY(QFile::exists(a2));
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), working_folder);
    QVERIFY(page()->shown_paths().contains(a2));
}

void TestDuplicatesPage::moveOntoTakenName()
{
    make_library();
    run_to_groups();
    const QString target
        = m_dir->filePath(QStringLiteral("target_%1").arg(QRandomGenerator::global()->generate()));
    QVERIFY(QDir().mkpath(target));
    QFile taken(target + QStringLiteral("/a2.png"));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("already here");
    taken.close();
    const QString a2 = m_photos + QStringLiteral("/a2.png");
    const QString b2 = m_photos + QStringLiteral("/b2.png");
    click_tile(a2, true);
    click_tile(b2, true);
    m_chooser_answer = target;
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_move, Qt::LeftButton);
    QCOMPARE(titles(), QStringList({ QStringLiteral("选择目标文件夹"), QStringLiteral("无法移动图片") }));
    QVERIFY(m_boxes.at(1).text.startsWith(QStringLiteral("无法移动图片 a2.png: ")));
    // Both files as they were; the other image moved.
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("already here"));
    QVERIFY(QFile::exists(a2));
    QVERIFY(!QFile::exists(b2));
    QVERIFY(QFile::exists(target + QStringLiteral("/b2.png")));
    QCOMPARE(page()->shown_paths().size(), 2);
    m_chooser_answer.clear();
}

void TestDuplicatesPage::stopWhileHashing()
{
    make_library();
    // The run's worker waits at its first result until the stop reaches it.
    QMetaObject::Connection watch = connect(
        page(), &Contrast::hash_worker_created, this, [](HashWorker *worker) { hold_until_stopped(worker); });
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_COMPARE(page()->stage(), Contrast::Stage::Hashing);
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("停止对比"));
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    disconnect(watch);
    QCOMPARE(titles(), QStringList({ QStringLiteral("处理已停止") }));
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
    // Nothing of the stopped run arrives later.
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(titles(), QStringList({ QStringLiteral("处理已停止") }));
}

// A report a stopped run's worker sends after its stop moves nothing in the run after it.
void TestDuplicatesPage::lateProgressOfAStoppedRunIsIgnored()
{
    make_library();
    // Each run's worker waits at its first result until it is stopped; the first one is kept
    // alive to report late.
    QPointer<HashWorker> first;
    QMetaObject::Connection watch
        = connect(page(), &Contrast::hash_worker_created, this, [&first](HashWorker *worker) {
              if (!first) {
                  first = worker;
                  disconnect(worker, &QThread::finished, worker, &QObject::deleteLater);
              }
              hold_until_stopped(worker);
          });
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_COMPARE(page()->stage(), Contrast::Stage::Hashing);
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
    QVERIFY(first);
    QVERIFY(first->wait(30000));

    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_COMPARE(page()->stage(), Contrast::Stage::Hashing);
    const int shown = ui()->progressBar_Contrast->value();
    QVERIFY(shown < 99);
    Q_EMIT first->progress_updated(99);
    QCOMPARE(ui()->progressBar_Contrast->value(), shown);

    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    disconnect(watch);
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
    delete first.data();
}

void TestDuplicatesPage::collectingRunsOffTheWindowThread()
{
    make_library();
    // The click returns before the walk has delivered: the images are collected elsewhere,
    // and the button stops the walk meanwhile.
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QCOMPARE(page()->stage(), Contrast::Stage::Collecting);
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("停止对比"));
    m_boxes.clear();
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QCOMPARE(titles(), QStringList({ QStringLiteral("处理已停止") }));
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
    // The walk's end, when it comes, starts nothing.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(titles(), QStringList({ QStringLiteral("处理已停止") }));
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);

    // Not stopped: the run goes on to its groups.
    run_to_groups();
    QCOMPARE(page()->group_list().size(), 2);
}

void TestDuplicatesPage::closingDuringARunNamesIt()
{
    make_library();
    const QString question = QStringLiteral("正在查找相似图片，确定要停止并退出吗？");
    // While the folders are walked, and while fingerprints are computed (the worker holds its
    // first result until the stop).
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QCOMPARE(page()->stage(), Contrast::Stage::Collecting);
    m_boxes.clear();
    QVERIFY(!m_window->close());
    QCOMPARE(titles(), QStringList({ QStringLiteral("确认退出") }));
    QCOMPARE(m_boxes.first().text, question);

    QMetaObject::Connection watch = connect(
        page(), &Contrast::hash_worker_created, this, [](HashWorker *worker) { hold_until_stopped(worker); });
    QTRY_COMPARE(page()->stage(), Contrast::Stage::Hashing);
    disconnect(watch);
    m_boxes.clear();
    QVERIFY(!m_window->close());
    QCOMPARE(titles(), QStringList({ QStringLiteral("确认退出") }));
    QCOMPARE(m_boxes.first().text, question);
    QVERIFY(m_window->isVisible());
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
}

void TestDuplicatesPage::nothingCollected()
{
    QFile notes(m_photos + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    QVERIFY(m_window->folder_registry->add(m_photos) != FolderRegistry::Outcome::Refused);
    QTest::mouseClick(ui()->toolButton_startContrast, Qt::LeftButton);
    QTRY_COMPARE(titles(), QStringList({ QStringLiteral("提示") }));
    QVERIFY(m_boxes.first().text.startsWith(QStringLiteral("在所选文件夹中未找到支持的图片文件\n\n")));
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
    QCOMPARE(ui()->toolButton_startContrast->text(), QStringLiteral("开始对比"));
}

void TestDuplicatesPage::thousandsOfGroupsLoadVisibleThumbnailsOnly()
{
    // 3,000 groups of two images that do not exist: the fingerprints go straight to the page.
    constexpr int kGroups = 3000;
    FingerprintMap map;
    for (int i = 0; i < kGroups; ++i) {
        const Fingerprint fingerprint = (Fingerprint(i) << 48) | 0x5a5a;
        map.append({ m_photos + QStringLiteral("/g%1_a.jpg").arg(i), fingerprint });
        map.append({ m_photos + QStringLiteral("/g%1_b.jpg").arg(i), fingerprint });
    }
    QStringList requested;
    // Only this test's images: a request the page sent for an earlier test's image can still
    // arrive late on a slow machine (seen under ASan).
    const QString ours = m_photos + QStringLiteral("/g");
    const QMetaObject::Connection watch
        = connect(page(), &Contrast::thumbnail_requested, this, [&requested, ours](const QString &path) {
              if (path.startsWith(ours))
                  requested << path;
          });
    page()->group_fingerprints(map);
    QTRY_COMPARE_WITH_TIMEOUT(page()->group_model()->rowCount(), kGroups, 30000);
    QCOMPARE(page()->stage(), Contrast::Stage::Idle);
    DuplicateGroupView *view = page()->group_view();
    QTRY_VERIFY(!requested.isEmpty());
    QCoreApplication::processEvents();

    auto only_visible = [&]() {
        const QStringList visible = view->visible_paths();
        QVERIFY(!visible.isEmpty());
        QVERIFY2(visible.size() < 40, qPrintable(QString::number(visible.size())));
        for (const QString &path : std::as_const(requested))
            QVERIFY2(visible.contains(path), qPrintable(path));
        QCOMPARE(QSet<QString>(requested.cbegin(), requested.cend()).size(), requested.size());
    };
    only_visible();
    QVERIFY(requested.contains(m_photos + QStringLiteral("/g0_a.jpg")));

    requested.clear();
    view->scrollToBottom();
    QTRY_VERIFY(requested.contains(m_photos + QStringLiteral("/g%1_b.jpg").arg(kGroups - 1)));
    only_visible();
    disconnect(watch);
}

QTEST_MAIN(TestDuplicatesPage)
#include "tst_duplicates_page.moc"
