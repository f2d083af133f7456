// The metadata form page on the real main window: the widgets, the camera lists, the saved
// and restored settings, every way of giving a position (typed, an address looked up at a
// local stand-in for the AMap service, the IP position from a local stand-in for the IP
// service), the start and its refusals, a stop, the completion box and a real run over
// copies of camera files read back with ExifTool.

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QUrlQuery>
#include <QtTest>

#include <memory>
#include <thread>

#include "ExifToolValue.h"
#include "FixedTimeZone.h"
#include "core/arrange/ArrangeTestSupport.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"
#include "core/folders/FolderRegistry.h"
#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"
#include "core/geo/Gcj02.h"
#include "core/metadata/PositionLookup.h"
#include "core/metadata/WriteExifThread.h"
#include "ui/metadata/WriteExif.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/MessageBox.h"

namespace {

// Key stored as the amap_key setting before the window exists; addressLookup expects it in the
// request query, and cleanup checks after each test that no log line contains it.
const QString kKey = QStringLiteral("SECRET-AMAP-KEY-42");

// Builds a geocode body reporting one match at `location`, given as "longitude,latitude";
// addressLookup later splits it that way, with index 0 as longitude and index 1 as latitude.
QByteArray found_answer(const char *location)
{
    return QByteArray(R"({"status":"1","info":"OK","infocode":"10000","count":"1","geocodes":[{"location":")")
        + location + R"("}]})";
}

// A refusal body with status "0". init makes it the default answer, so any start that reaches the
// address service finds nothing unless a test installs its own responder.
const QByteArray kNotFound = R"({"status":"0","info":"INVALID_PARAMS","infocode":"20000","count":"0"})";

// Reads a whole file for before-and-after comparisons. A file that cannot be opened yields an
// empty array, so two unreadable reads compare equal.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString query_value(const QByteArray &target, const QString &key)
{
    // The query is taken still percent-encoded, so an '&' or '=' inside a value does not split it;
    // only the chosen item is then fully decoded. The hostile-address row relies on this to see
    // the whole address come back as one value.
    return QUrlQuery(QUrl(QString::fromLatin1(target)).query(QUrl::FullyEncoded))
        .queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

// Suite driving one MainWindow shared by all test slots. QtTest runs the slots in declaration
// order, so the window built in initTestCase lives until cleanupTestCase, and the test that closes
// it is declared last.
class TestMetadataPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // init gives each test a blank form and no folders. cleanup waits for any worker to end, then
    // scans the log.
    void init();
    void cleanup();

    void initialState();
    void visibility();
    void stars();
    void cameraLists_data();
    void cameraLists();
    void brandNotWritten();
    void typedPositions_data();
    void typedPositions();
    void parseDms_data();
    void parseDms();
    void addressLookup_data();
    void addressLookup();
    void ipPosition_data();
    void ipPosition();
    void summaryAndRating_data();
    void summaryAndRating();
    void savedOnEveryChange();
    void restoredAtStart();
    void brokenSettingStopsRestore();
    void logPanel();
    void noFolders();
    void noFieldsIsRefused();
    void errorCountInBox();
    void heldFolderIsRefused();
    void stopHoldsNextStart();
    void endToEnd();
    // Last: it closes the window.
    void closingDuringRunEndsQuietly();

private:
    // All access to the metadata page goes through the window's write_exif member, so every test
    // acts on the same live page.
    WriteExif *page() const { return m_window->write_exif; }
    Ui_MainWindow *ui() const { return m_window->ui(); }
    // Whole-log variant of log_since, used by cleanup for its key scan.
    QStringList log_texts() const;
    QStringList log_since(int first) const;
    // Counts text blocks, not logical lines. Tests take this before an action and pass it to
    // log_since, which also counts blocks, so only the lines the action added are read.
    int log_count() const { return ui()->textEdit_WriteEXIF_Log->document()->blockCount(); }
    // Presses start and, when a run began, waits for its end; returns what it was handed.
    std::optional<WriteExifFields> start_and_finish();
    // mkpath also succeeds on an existing folder. Tests that reuse a name such as "empty_run" get
    // the same folder with whatever an earlier test left in it.
    QString make_folder(const QString &name);

    // Temporary root for the config files and for every folder the tests create.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Its settings point the page at the two local servers and carry the key.
    std::unique_ptr<ConfigManager> m_store;
    std::unique_ptr<MainWindow> m_window;
    // Local HTTP server answering the page's geocode requests. requests() lists the targets it
    // received, which the tests count and parse.
    std::unique_ptr<LocalHttpServer> m_amap;
    // Local HTTP server answering the IP position request made by the position button.
    std::unique_ptr<LocalHttpServer> m_ipinfo;
    // Every message box the responder saw, in order. Tests compare its size before and after a run
    // to tell that a new box appeared.
    QList<MessageBox::Shown> m_boxes;
    // Fields copied from the last worker in the worker_created handler. start_and_finish resets it
    // and uses its presence to tell whether a run began at all.
    std::optional<WriteExifFields> m_handed;
    // Latitude the worker itself reports. typedPositions checks that it and m_lon are set whenever
    // a position is handed over.
    std::optional<double> m_lat;
    std::optional<double> m_lon;
    // Holds the next worker at its first progress report until released.
    bool m_hold_next = false;
    // Released from the worker's own thread once that worker is blocked in its first progress
    // report, so the test knows the worker is paused.
    QSemaphore m_held;
    // The held worker blocks on this. It is released either by a test directly or by the releaser
    // thread once the window has asked the worker to stop.
    QSemaphore m_go_on;
    // Started by the confirm-exit responder and joined in cleanupTestCase, so it never outlives
    // the suite.
    std::thread m_releaser;
};

// The store gets the key and both server hosts before the window is built. ipPosition later
// changes ipinfo_host mid-suite and the next click uses the new host, so the host is read again at
// request time.
void TestMetadataPage::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_amap = std::make_unique<LocalHttpServer>();
    m_ipinfo = std::make_unique<LocalHttpServer>();
    // Both servers must be listening before their hosts are written into the settings.
    QVERIFY(m_amap->listening() && m_ipinfo->listening());
    m_store
        = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json")),
            m_dir->filePath(QStringLiteral("_internal/cache_location.json")));
    m_store->update_setting(QStringLiteral("amap_key"), kKey);
    m_store->update_setting(QStringLiteral("amap_host"), m_amap->host());
    m_store->update_setting(QStringLiteral("ipinfo_host"), m_ipinfo->host());
    // Installed globally before the window is constructed, so the page reads and saves settings
    // through this store.
    set_config_manager(m_store.get());
    // Records every box and answers it with a fixed button text, so no test ever waits on a modal
    // dialog.
    MessageBox::set_responder([this](const MessageBox::Shown &shown) {
        m_boxes << shown;
        // Only the confirm-exit question, which closingDuringRunEndsQuietly triggers by closing
        // the window during a held run, gets special handling.
        if (shown.title == QStringLiteral("确认退出")) {
            // Let the held worker go once the window has asked it to stop.
            m_releaser = std::thread([this, held = page()->worker.data()] {
                // Busy-waits with yield because the stop flag is polled across threads and there
                // is no signal to wait on.
                while (!held->is_stopping())
                    std::this_thread::yield();
                m_go_on.release();
            });
            // Answering "Yes" lets the close go ahead; every other box is answered "OK".
            return QStringLiteral("Yes");
        }
        return QStringLiteral("OK");
    });
    m_window = std::make_unique<MainWindow>(*m_store);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Row 4 of the side list brings the metadata page on screen. Later isVisible checks only hold
    // for widgets on a shown page.
    ui()->listWidget_base->setCurrentRow(4);
    QVERIFY(page());
    // start_and_finish reads m_handed right after the click returns, so this handler must run
    // inside the click. It therefore runs on the GUI thread while the page creates the worker.
    connect(page(), &WriteExif::worker_created, this, [this](WriteExifThread *worker) {
        m_handed = worker->fields();
        m_lat = worker->latitude();
        m_lon = worker->longitude();
        // m_hold_next is consumed here, so only the next worker created is held.
        if (m_hold_next) {
            m_hold_next = false;
            // Shared flag so that only the first progress report blocks. The lambda holds its own
            // copy of the pointer, which keeps the flag alive as long as the connection.
            auto first = std::make_shared<bool>(true);
            // DirectConnection runs the slot in the worker's thread, so it pauses the worker
            // itself and not the GUI thread. Using the worker as context removes the connection
            // when the worker is destroyed.
            connect(
                worker, &WriteExifThread::progress_updated, worker,
                [this, first](int) {
                    if (!*first)
                        return;
                    *first = false;
                    // Signals the test that the worker is paused, then blocks until m_go_on is
                    // released.
                    m_held.release();
                    m_go_on.acquire();
                },
                Qt::DirectConnection);
        }
    });
}

// The releaser is joined first, so no thread is left touching the worker or semaphores. The config
// manager and box responder are cleared only after the window is gone.
void TestMetadataPage::cleanupTestCase()
{
    if (m_releaser.joinable())
        m_releaser.join();
    m_window.reset();
    set_config_manager(nullptr);
    MessageBox::set_responder({});
}

void TestMetadataPage::init()
{
    // The previous test's cleanup waited for its worker; a worker still alive here means a run
    // leaked between tests.
    QVERIFY(!page()->worker);
    m_boxes.clear();
    m_handed.reset();
    // Clearing the custom responder matters: addressLookup's responder captures that function's
    // locals by reference and must never be called after it returns.
    m_amap->respond({});
    // With the responder cleared, this default answer is what the server returns.
    m_amap->answer(kNotFound);
    m_ipinfo->respond({});
    // An empty JSON object is the default IP answer, which carries no position.
    m_ipinfo->answer("{}");
    // Clearing the edits fires their change handlers, so the blank values are also saved
    // (savedOnEveryChange shows saving on every change).
    for (QLineEdit *edit : { ui()->lineEdit_EXIF_Title, ui()->lineEdit_EXIF_Author, ui()->lineEdit_EXIF_Theme,
             ui()->lineEdit_EXIF_Copyright, ui()->lineEdit_EXIF_Position, ui()->lineEdit_EXIF_latitude,
             ui()->lineEdit_EXIF_longitude })
        edit->clear();
    // Index 0 is the do-not-write brand entry, which empties the model list.
    ui()->comboBox_brand->setCurrentIndex(0);
    ui()->comboBox_location->setCurrentIndex(0);
    // Index 2 is the fixed-time choice that shows the date editor. Resetting to 0 hides it again.
    ui()->comboBox_shootTime->setCurrentIndex(0);
    // No star is selected, which a run hands over as rating "0".
    page()->set_selected_star(0);
    // Every registered folder is dropped, so only the folders a test adds take part in its run.
    for (const FolderEntry &entry : m_window->folder_registry->folders())
        m_window->folder_registry->remove(entry.path);
}

void TestMetadataPage::cleanup()
{
    // Waits up to a minute for any worker to finish, so the next init's no-worker check holds.
    QTRY_VERIFY_WITH_TIMEOUT(!page()->worker, 60000);
    // The page's own web requests never carry the key into a line.
    for (const QString &line : log_texts())
        QVERIFY2(!line.contains(kKey), qPrintable(line));
}

QStringList TestMetadataPage::log_texts() const
{
    // Block 0 onward, i.e. the entire log including the welcome line.
    return log_since(0);
}

// The panel's lines from `first` on; a line with breaks spans several blocks, joined here.
QStringList TestMetadataPage::log_since(int first) const
{
    QStringList lines;
    const QTextDocument *document = ui()->textEdit_WriteEXIF_Log->document();
    // Starts at block number `first`, matching log_count. A message spanning several blocks is
    // still read whole, provided `first` was its first block.
    for (QTextBlock block = document->findBlockByNumber(first); block.isValid(); block = block.next()) {
        const QString text = block.text();
        // A timestamped line opens with '['. Other blocks continue the previous line; the first
        // block is kept as its own line, so a continuation never has nothing to join onto.
        // Example: blocks "[10:00:00] [ERROR] a", "", "b" become one line "[10:00:00] [ERROR]
        // a\n\nb".
        if (text.startsWith(QLatin1Char('[')) || lines.isEmpty())
            lines << text;
        else
            lines.last() += QLatin1Char('\n') + text;
    }
    // The panel shows a <br> as U+2028 inside a block.
    for (QString &line : lines)
        line.replace(QChar(0x2028), QLatin1Char('\n'));
    return lines;
}

QString TestMetadataPage::make_folder(const QString &name)
{
    // Folders live under m_dir, so they vanish with the temporary directory at the end of the
    // suite.
    const QString path = m_dir->filePath(name);
    QDir().mkpath(path);
    return path;
}

std::optional<WriteExifFields> TestMetadataPage::start_and_finish()
{
    // Reset so a value from an earlier run cannot be mistaken for this one.
    m_handed.reset();
    // Box count before the click; a run counts as finished only once a newer box has appeared.
    const int boxes = int(m_boxes.size());
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    // The worker_created handler runs inside the click, so an empty value here means the page
    // refused without creating a worker; no box wait happens then.
    if (!m_handed)
        return std::nullopt;
    // QTRY_VERIFY returns from the enclosing function on failure, which only compiles in a void
    // function. Wrapping it in an immediately called lambda keeps this function's return type. On
    // timeout the test is marked failed, but m_handed is still returned.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(!page()->worker && m_boxes.size() > boxes, 60000); }();
    return m_handed;
}

// Checks the untouched page: label and placeholder texts, combo entries, the date format, the
// start button, star button geometry and the welcome line.
void TestMetadataPage::initialState()
{
    const Ui_MainWindow *u = ui();
    QCOMPARE(u->label_35->text(), QStringLiteral("标题"));
    QCOMPARE(u->label_star->text(), QStringLiteral("星级"));
    QCOMPARE(u->label_36->text(), QStringLiteral("品牌"));
    QCOMPARE(u->label_37->text(), QStringLiteral("机型"));
    QCOMPARE(u->label_38->text(), QStringLiteral("作者"));
    QCOMPARE(u->label_39->text(), QStringLiteral("主题"));
    QCOMPARE(u->label_40->text(), QStringLiteral("版权"));
    QCOMPARE(u->label_44->text(), QStringLiteral("拍摄时间"));
    QCOMPARE(u->label_41->text(), QStringLiteral("拍摄地点 "));
    QCOMPARE(u->lineEdit_EXIF_Title->placeholderText(), QStringLiteral("图像标题"));
    QCOMPARE(u->lineEdit_EXIF_Theme->placeholderText(), QStringLiteral("图像主题"));
    QCOMPARE(u->lineEdit_EXIF_latitude->placeholderText(), QStringLiteral("纬度"));
    QCOMPARE(u->lineEdit_EXIF_longitude->placeholderText(), QStringLiteral("经度"));
    QVERIFY(!u->lineEdit_EXIF_Author->placeholderText().isEmpty());
    QVERIFY(!u->lineEdit_EXIF_Copyright->placeholderText().isEmpty());
    QVERIFY(!u->lineEdit_EXIF_Position->placeholderText().isEmpty());
    QCOMPARE(u->comboBox_brand->itemText(0), QStringLiteral("不写入"));
    QCOMPARE(u->comboBox_shootTime->count(), 3);
    QCOMPARE(u->comboBox_shootTime->itemText(2), QStringLiteral("指定时间"));
    QCOMPARE(u->comboBox_location->itemText(0), QStringLiteral("搜位置"));
    QCOMPARE(u->comboBox_location->itemText(1), QStringLiteral("经纬度"));
    QCOMPARE(u->dateTimeEdit_shootTime->displayFormat(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    QCOMPARE(u->toolButton_StartEXIF->text(), QStringLiteral("开始"));
    QCOMPARE(u->progressBar_EXIF->value(), 0);
    QVERIFY(u->textEdit_WriteEXIF_Log->isReadOnly());
    // Star buttons show only an icon: a fixed 22x22 button with a 20x20 icon and no text.
    for (QPushButton *star : page()->star_buttons) {
        QCOMPARE(star->size(), QSize(22, 22));
        QCOMPARE(star->iconSize(), QSize(20, 20));
        QVERIFY(!star->icon().isNull());
        QVERIFY(star->text().isEmpty());
    }
    QVERIFY(!u->pushButton_Position->icon().isNull());
    QCOMPARE(u->pushButton_Position->size(), QSize(20, 20));
    // endsWith skips the timestamp prefix each log line carries.
    QVERIFY(log_texts().first().endsWith(
        QStringLiteral("[INFO] 欢迎使用图像属性写入，不写入项留空即可。文件一旦写入无法还原。")));
    // Brands in character-code order after "不写入".
    QStringList brands;
    for (int i = 1; i < u->comboBox_brand->count(); ++i)
        brands << u->comboBox_brand->itemText(i);
    QStringList sorted = brands;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(brands, sorted);
    QVERIFY(brands.indexOf(QStringLiteral("OPPO")) < brands.indexOf(QStringLiteral("OnePlus")));
}

// The date editor and the latitude/longitude pair start hidden, and horizontalFrame is shown in
// their place for the default choices.
void TestMetadataPage::visibility()
{
    const Ui_MainWindow *u = ui();
    QVERIFY(!u->dateTimeEdit_shootTime->isVisible());
    QVERIFY(!u->lineEdit_EXIF_latitude->isVisible());
    QVERIFY(u->horizontalFrame->isVisible());
    // Order 1, 2, 0 shows the editor appearing only at index 2 and hiding again when the test
    // leaves the combo at its initial index.
    for (int index : { 1, 2, 0 }) {
        u->comboBox_shootTime->setCurrentIndex(index);
        QCOMPARE(u->dateTimeEdit_shootTime->isVisible(), index == 2);
    }
    // Index 1 shows both coordinate fields and hides horizontalFrame; index 0 reverses this.
    u->comboBox_location->setCurrentIndex(1);
    QVERIFY(u->lineEdit_EXIF_latitude->isVisible() && u->lineEdit_EXIF_longitude->isVisible());
    QVERIFY(!u->horizontalFrame->isVisible());
    u->comboBox_location->setCurrentIndex(0);
    QVERIFY(!u->lineEdit_EXIF_latitude->isVisible() && !u->lineEdit_EXIF_longitude->isVisible());
    QVERIFY(u->horizontalFrame->isVisible());
}

void TestMetadataPage::stars()
{
    // Counts stars whose "lit" property is true, which is what the page sets to show the
    // highlight.
    const auto lit = [this] {
        int count = 0;
        for (QPushButton *star : page()->star_buttons)
            count += star->property("lit").toBool() ? 1 : 0;
        return count;
    };
    // A click selects the star and saves the count as exif_star_rating at once.
    QTest::mouseClick(ui()->pushButton_star_3, Qt::LeftButton);
    QCOMPARE(page()->selected_star, 3);
    QCOMPARE(lit(), 3);
    QCOMPARE(m_store->get_setting(QStringLiteral("exif_star_rating")).toInt(), 3);
    // Hovering the fifth star lights all five without changing the selection; the leave event goes
    // back to the three selected.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(ui()->pushButton_star_5, &enter);
    QCOMPARE(lit(), 5);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ui()->pushButton_star_5, &leave);
    QCOMPARE(lit(), 3);
    // Clicking a lower star lowers the selection; it does not toggle it.
    QTest::mouseClick(ui()->pushButton_star_1, Qt::LeftButton);
    QCOMPARE(page()->selected_star, 1);
    QCOMPARE(lit(), 1);
}

void TestMetadataPage::cameraLists_data()
{
    // Each file column names a case that the lambda in cameraLists turns into a path. "missing"
    // resolves to a file that is never created.
    QTest::addColumn<QString>("brand_file"); // "missing", "broken", "empty" or "real"
    QTest::addColumn<QString>("lens_file");
    QTest::addColumn<QStringList>("apple_models");
    QTest::addColumn<QString>("lens_of_first"); // written with the first Apple model
    QTest::addColumn<QStringList>("warnings");

    // Apple models expected whenever the brand file is unusable, i.e. missing, unparsable or an
    // empty object.
    const QStringList built_in = { QStringLiteral("iPhone 13 Pro"), QStringLiteral("iPhone 13 Pro Max"),
        QStringLiteral("iPhone 14"), QStringLiteral("iPhone 14 Pro"), QStringLiteral("iPhone 14 Pro Max"),
        QStringLiteral("iPhone 15"), QStringLiteral("iPhone 15 Pro"), QStringLiteral("iPhone 15 Pro Max") };
    // With both files absent, models fall back to the built-in table. Only the lens file's absence
    // is warned about, and no lens is handed over.
    QTest::newRow("built-in table, no lens file")
        << "missing"
        << "missing" << built_in << QString()
        << QStringList { QStringLiteral("相机镜头映射文件不存在，将使用默认镜头信息") };
    // A truncated brand file gives a load warning and the built-in models, while lenses still come
    // from the real mapping ("*").
    QTest::newRow("broken brand file") << "broken"
                                       << "real" << built_in << QStringLiteral("*")
                                       << QStringList { QStringLiteral("加载相机品牌型号数据失败: ") };
    // An empty brand object falls back without a warning of its own; the only warning is for the
    // broken lens file.
    QTest::newRow("empty brand file, broken lens file")
        << "empty"
        << "broken" << built_in << QString() << QStringList { QStringLiteral("加载相机镜头映射数据失败: ") };
    // An empty model list tells cameraLists to check ordering and coverage instead of an exact
    // list.
    QTest::newRow("our files") << "real"
                               << "real" << QStringList() << QStringLiteral("*") << QStringList();
}

void TestMetadataPage::cameraLists()
{
    QFETCH(QString, brand_file);
    QFETCH(QString, lens_file);
    QFETCH(QStringList, apple_models);
    QFETCH(QString, lens_of_first);
    QFETCH(QStringList, warnings);

    // The real data files, used for the "real" cases and reloaded at the end so later tests see
    // the normal lists.
    const QString real_brands = get_resource_path(QStringLiteral("resources/json/camera_brand_model.json"));
    const QString real_lenses = get_resource_path(QStringLiteral("resources/json/camera_lens_mapping.json"));
    // The file is cut off inside a string, so it cannot parse as JSON.
    QFile broken(m_dir->filePath(QStringLiteral("broken.json")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\"Apple\": [\"iPhone");
    broken.close();
    QFile empty(m_dir->filePath(QStringLiteral("empty.json")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("{}");
    empty.close();
    // Maps a case keyword to the file to load; any other keyword yields a path that does not
    // exist.
    const auto path = [&](const QString &which, const QString &real) {
        if (which == QLatin1String("real"))
            return real;
        if (which == QLatin1String("broken"))
            return broken.fileName();
        if (which == QLatin1String("empty"))
            return empty.fileName();
        return m_dir->filePath(QStringLiteral("missing.json"));
    };

    // Taken before loading, so only the warnings this load writes are compared.
    const int first_line = log_count();
    // Loads directly into the live page, replacing its brand, model and lens data.
    page()->load_camera_data(path(brand_file, real_brands), path(lens_file, real_lenses));
    const QStringList lines = log_since(first_line);
    // Exact count: a case expecting no warnings fails on any extra line.
    QCOMPARE(lines.size(), warnings.size());
    for (int i = 0; i < warnings.size(); ++i)
        QVERIFY2(
            lines.at(i).contains(QStringLiteral("[WARNING] ") + warnings.at(i)), qPrintable(lines.at(i)));

    // Choosing the brand refills the model combo from whatever data was just loaded.
    ui()->comboBox_brand->setCurrentText(QStringLiteral("Apple"));
    QStringList models;
    for (int i = 0; i < ui()->comboBox_model->count(); ++i)
        models << ui()->comboBox_model->itemText(i);
    if (apple_models.isEmpty()) {
        QStringList sorted = models;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(models, sorted);
        // The real brand file must list every built-in Apple model, in character-code order.
        for (const QString &model : CameraCatalog::built_in_brands().value(QStringLiteral("Apple")))
            QVERIFY2(models.contains(model), qPrintable(model)); // ours cover the built-in table
    } else {
        QCOMPARE(models, apple_models);
    }
    // A refilled model list always starts at its first entry.
    QCOMPARE(ui()->comboBox_model->currentIndex(), 0);

    // An empty folder still lets a run start, so the handed fields can be read without writing
    // files.
    m_window->folder_registry->add(make_folder(QStringLiteral("empty_run")));
    const std::optional<WriteExifFields> handed = start_and_finish();
    QVERIFY(handed);
    QCOMPARE(handed->cameraBrand, QStringLiteral("Apple"));
    QCOMPARE(handed->cameraModel, models.first());
    // "*" means the lens must be the mapped lens of the first model, and it must not be empty.
    if (lens_of_first == QLatin1String("*"))
        QCOMPARE(handed->lensModel,
            page()->camera_lens_mapping.value(QStringLiteral("Apple")).value(models.first()));
    else
        QCOMPARE(handed->lensModel, lens_of_first);
    QVERIFY(lens_of_first != QLatin1String("*") || !handed->lensModel.isEmpty());

    // Restores the real lists; brandNotWritten and endToEnd expect real Canon models and lenses.
    page()->load_camera_data(real_brands, real_lenses);
}

void TestMetadataPage::brandNotWritten()
{
    // Picking a real brand fills the model list, so its emptying is observable below.
    ui()->comboBox_brand->setCurrentText(QStringLiteral("Canon"));
    QVERIFY(ui()->comboBox_model->count() > 0);
    ui()->comboBox_brand->setCurrentIndex(0);
    QCOMPARE(ui()->comboBox_model->count(), 0);
    // The do-not-write entry is saved by its text, and the model is saved empty.
    QCOMPARE(m_store->get_setting(QStringLiteral("exif_camera_brand")).toString(), QStringLiteral("不写入"));
    QCOMPARE(m_store->get_setting(QStringLiteral("exif_camera_model")).toString(), QString());
    m_window->folder_registry->add(make_folder(QStringLiteral("empty_run")));
    // A title gives the run something to write; a blank form is refused, as noFieldsIsRefused
    // shows.
    ui()->lineEdit_EXIF_Title->setText(QStringLiteral("t"));
    const std::optional<WriteExifFields> handed = start_and_finish();
    QVERIFY(handed);
    // The do-not-write entry hands over an empty brand, model and lens.
    QVERIFY(handed->cameraBrand.isEmpty());
    QVERIFY(handed->cameraModel.isEmpty());
    QVERIFY(handed->lensModel.isEmpty());
}

void TestMetadataPage::typedPositions_data()
{
    // Mode is the location combo index: 0 uses the single position field, 1 uses the latitude and
    // longitude fields.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("handed"); // "" refused, "-" no position
    // Prefixes of the first new log lines, compared after the 11-character timestamp.
    QTest::addColumn<QStringList>("lines"); // lines after the start, beginning with these

    // Shown when the single field holds a pair that fails as a coordinate.
    const QString dms_refused
        = QStringLiteral("[ERROR] 度分秒坐标格式无效\n\n请确保格式为：纬度30;6;51.50999999999474 "
                         "经度120;23;53.3499999999766317");
    const QString format_refused = QStringLiteral("[ERROR] 经纬度格式无效\n\n请输入有效的数字格式，例如：\n• "
                                                  "十进制格式: 经度116.397128, 纬度39.916527\n• "
                                                  "度分秒格式: 经度120;23;53.34, 纬度30;6;51.51");
    // A decimal pair is handed as "lat,lon" without the space.
    QTest::newRow("decimal pair in the position field") << 0 << "39.916527, 116.397128"
                                                        << ""
                                                        << ""
                                                        << "39.916527,116.397128" << QStringList();
    // Surrounding spaces are dropped and whole numbers gain ".0": " 40 ,-3 " becomes "40.0,-3.0".
    QTest::newRow("whole numbers keep a decimal") << 0 << " 40 ,-3 "
                                                  << ""
                                                  << ""
                                                  << "40.0,-3.0" << QStringList();
    // Labelled DMS with trailing words is accepted. Latitude is 30 + 6/60 + 51.51/3600 =
    // 30.114308333…; longitude is 120 + 23/60 + 53.34/3600 = 120.39815.
    QTest::newRow("labelled DMS")
        << 0 << "纬度30;6;51.51 经度120;23;53.34 西湖"
        << ""
        << ""
        << "30.114308333333334,120.39815"
        << QStringList { QStringLiteral(
               "[INFO] 成功解析度分秒坐标: 纬度=30.114308333333334, 经度=120.39815") };
    // The same values without labels, comma-separated, parse identically.
    QTest::newRow("bare DMS") << 0 << "30;6;51.51, 120;23;53.34"
                              << ""
                              << ""
                              << "30.114308333333334,120.39815" << QStringList();
    // Text beginning with a number pair is taken as coordinates and refused; it is never sent to
    // the address service.
    QTest::newRow("address starting with a pair") << 0 << "5, 7号楼"
                                                  << ""
                                                  << ""
                                                  << "" << QStringList { dms_refused };
    // Latitude 91 is past 90, so the run is refused with the range message.
    QTest::newRow("latitude out of range")
        << 0 << "91, 10"
        << ""
        << ""
        << ""
        << QStringList { QStringLiteral(
               "[ERROR] 坐标范围无效\n\n• 经度应在-180到180之间\n• 纬度应在-90到90之间") };
    // Both bounds are inclusive: -90 latitude and 180 longitude are handed over.
    QTest::newRow("longitude bound included") << 0 << "-90, 180"
                                              << ""
                                              << ""
                                              << "-90.0,180.0" << QStringList();
    // With no other field, nothing is left to write: the run is refused.
    QTest::newRow("empty position field") << 0 << ""
                                          << ""
                                          << ""
                                          << "" << QStringList { "[WARNING] 没有要写入的属性" };
    // Decimal values in the two fields are joined as "lat,lon".
    QTest::newRow("fields, decimal") << 1 << ""
                                     << "39.9"
                                     << "116.4"
                                     << "39.9,116.4" << QStringList();
    // DMS latitude with a plain-number longitude is refused with the format message.
    QTest::newRow("fields, DMS with one part") << 1 << ""
                                               << "-30;6;51"
                                               << "120"
                                               << "" << QStringList { format_refused };
    // The minus sign applies to the whole value: -(30 + 6/60 + 51/3600) = -30.11416666666667, not
    // -30 plus the minutes.
    QTest::newRow("fields, negative DMS")
        << 1 << ""
        << "-30;6;51"
        << "120;0;0"
        << "-30.11416666666667,120.0"
        << QStringList { QStringLiteral("[INFO] 成功解析度分秒坐标: 纬度=-30.11416666666667, 经度=120.0") };
    // Longitude -181 is refused even though the latitude is valid.
    QTest::newRow("fields, out of range")
        << 1 << ""
        << "39.9"
        << "-181"
        << ""
        << QStringList { QStringLiteral("[ERROR] 经纬度范围无效\n\n• 经度应在-180到180之间\n• "
                                        "纬度应在-90到90之间\n\n请检查输入的数值是否正确") };
    // Both fields are required in mode 1.
    QTest::newRow("fields, one empty")
        << 1 << ""
        << "39.9"
        << ""
        << ""
        << QStringList { QStringLiteral("[ERROR] 请输入经纬度信息\n\n请在对应的文本框中输入经度和纬度值") };
    // A non-numeric part logs a parse failure first, then the format refusal.
    QTest::newRow("fields, a part that is no number")
        << 1 << ""
        << "30;x;1"
        << "120;0;0"
        << "" << QStringList { QStringLiteral("[ERROR] 解析度分秒坐标失败: "), format_refused };
}

void TestMetadataPage::typedPositions()
{
    QFETCH(int, mode);
    QFETCH(QString, position);
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QString, handed);
    QFETCH(QStringList, lines);

    const QString folder = make_folder(QStringLiteral("positions"));
    // A real image is present, so a run that went ahead would change its bytes.
    QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), folder + QStringLiteral("/a.jpg"));
    const QByteArray before = read_file(folder + QStringLiteral("/a.jpg"));
    m_window->folder_registry->add(folder);
    ui()->comboBox_location->setCurrentIndex(mode);
    ui()->lineEdit_EXIF_Position->setText(position);
    ui()->lineEdit_EXIF_latitude->setText(latitude);
    ui()->lineEdit_EXIF_longitude->setText(longitude);
    // Compared after the run to prove typed positions never reach the address service.
    const int requests = int(m_amap->requests().size());
    const int first_line = log_count();

    const std::optional<WriteExifFields> run = start_and_finish();
    const QStringList shown = log_since(first_line);
    QCOMPARE(m_amap->requests().size(), requests); // typed positions never ask the service
    QVERIFY(shown.size() >= lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(shown.at(i).mid(11).startsWith(lines.at(i)), qPrintable(shown.at(i)));
    // Refused: no worker was created, the button is back to start, the page is idle and the image
    // is byte-identical.
    if (handed.isEmpty()) {
        QVERIFY(!run);
        QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));
        QVERIFY(!page()->is_running);
        QCOMPARE(read_file(folder + QStringLiteral("/a.jpg")), before); // nothing written
        return;
    }
    QVERIFY(run);
    if (handed == QLatin1String("-")) {
        QVERIFY(run->position.isEmpty());
        QVERIFY(!shown.join(QLatin1Char('\n')).contains(QStringLiteral(", 位置: ")));
    } else {
        // The handed position matches the expected text, and the worker parses it back into
        // numbers.
        QCOMPARE(run->position, handed);
        QVERIFY(m_lat && m_lon); // the worker reads it back
        // The run's summary line ends with the position as handed.
        QVERIFY(shown.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("摘要: 操作类型: EXIF信息写入, 位置: ") + handed));
    }
}

void TestMetadataPage::parseDms_data()
{
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    // The same DMS values as typedPositions, now checked without a run or log.
    QTest::newRow("example") << "30;6;51.51"
                             << "120;23;53.34" << true << 30.114308333333334 << 120.39815;
    // Spaces around any part are ignored.
    QTest::newRow("spaces anywhere") << " 30 ; 6 ;51.51"
                                     << "120;23; 53.34 " << true << 30.114308333333334 << 120.39815;
    // The sign survives zero degrees: "-0;30;0" gives -(0 + 30/60) = -0.5. Adding minutes to a
    // parsed -0 would give +0.5.
    QTest::newRow("minus degrees") << "-0;30;0"
                                   << "0;0;0" << true << -0.5 << 0.0;
    // Exactly three parts are needed; two or four are refused.
    QTest::newRow("two parts") << "30;6"
                               << "120;23;53.34" << false << 0.0 << 0.0;
    QTest::newRow("four parts") << "30;6;5;1"
                                << "120;23;53.34" << false << 0.0 << 0.0;
    // 90 degrees and 1 second is 90.000277…, past 90, so the pair is refused.
    QTest::newRow("latitude past 90") << "90;0;1"
                                      << "120;0;0" << false << 0.0 << 0.0;
    // Longitude 180 is inclusive here, as for decimal input.
    QTest::newRow("longitude at 180") << "0;0;0"
                                      << "180;0;0" << true << 0.0 << 180.0;
}

void TestMetadataPage::parseDms()
{
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(bool, parsed);
    QFETCH(double, lat);
    QFETCH(double, lon);
    // Called directly on the page, so nothing is logged and no run starts.
    const std::optional<GeoPosition> result = page()->parse_dms_coordinates(latitude, longitude);
    QCOMPARE(bool(result), parsed);
    if (result) {
        // QCOMPARE on doubles uses qFuzzyCompare, so tiny rounding differences pass.
        QCOMPARE(result->latitude, lat);
        QCOMPARE(result->longitude, lon);
    }
}

void TestMetadataPage::addressLookup_data()
{
    QTest::addColumn<QString>("address");
    // "hang" is a further sentinel: addressLookup tells the server to hang, and the row expects
    // the five-second timeout line.
    QTest::addColumn<QList<QByteArray>>("answers"); // one per request; "500" answers HTTP 500
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("lines"); // after the request line

    // 13 characters, the first beyond the BMP (two UTF-16 units).
    const QString long_address = QStringLiteral("𠀋浙江省杭州市西湖区灵隐路");
    // A single found answer means one request and a run with a position.
    QTest::newRow("found") << QStringLiteral("杭州西湖")
                           << QList<QByteArray> { found_answer("120.153576,30.287459") } << 1 << true
                           << QStringList { QStringLiteral("[INFO] 高德地图API返回数据: "),
                                  QStringLiteral("[INFO] 成功获取位置坐标: ") };
    // The first answer is refused; the retry with the shortened address succeeds, making two
    // requests.
    QTest::newRow("retry with ten characters finds it")
        << long_address << QList<QByteArray> { kNotFound, found_answer("120.1,30.2") } << 2 << true
        << QStringList { QStringLiteral("[INFO] 高德地图API返回数据: "),
               QStringLiteral("[ERROR] 高德地图API返回错误: INVALID_PARAMS (错误码: 20000)"),
               QStringLiteral("[INFO] 尝试使用简化地址再次请求: 𠀋浙江省杭州市西湖区"),
               QStringLiteral("[INFO] 使用简化地址成功获取位置坐标: ") };
    // Both attempts are refused, so the run does not start.
    QTest::newRow("retry fails too")
        << long_address << QList<QByteArray> { kNotFound, kNotFound } << 2 << false
        << QStringList { QStringLiteral("[INFO] 高德地图API返回数据: "),
               QStringLiteral("[ERROR] 高德地图API返回错误: INVALID_PARAMS (错误码: 20000)"),
               QStringLiteral("[INFO] 尝试使用简化地址再次请求: 𠀋浙江省杭州市西湖区"),
               QStringLiteral("[ERROR] 无法找到地址'") + long_address };
    // A ten-character address is not retried. A refusal without info or infocode logs the fallback
    // texts.
    QTest::newRow("ten characters, no retry")
        << QStringLiteral("𠀋浙江省杭州市西湖区") << QList<QByteArray> { R"({"status":"0"})" } << 1 << false
        << QStringList { QStringLiteral("[INFO] 高德地图API返回数据: "),
               QStringLiteral("[ERROR] 高德地图API返回错误: 未知错误 (错误码: 未知错误码)"),
               QStringLiteral("[ERROR] 无法找到地址'") };
    // An HTTP 500 is reported with its status and no retry.
    QTest::newRow("HTTP error") << QStringLiteral("西湖") << QList<QByteArray> { "500" } << 1 << false
                                << QStringList { QStringLiteral("[ERROR] 获取位置失败: HTTP 500"),
                                       QStringLiteral("[ERROR] 无法找到地址'西湖'") };
    // A service that never answers ends in the five-second timeout line.
    QTest::newRow("service never answers")
        << QStringLiteral("西湖") << QList<QByteArray> { "hang" } << 1 << false
        << QStringList { QStringLiteral("[ERROR] 获取位置失败: 请求超时（5 秒）"),
               QStringLiteral("[ERROR] 无法找到地址'西湖'") };
    // A body that is not JSON is reported as a failed lookup.
    QTest::newRow("not JSON") << QStringLiteral("西湖") << QList<QByteArray> { "<html>" } << 1 << false
                              << QStringList { QStringLiteral("[ERROR] 获取位置失败: "),
                                     QStringLiteral("[ERROR] 无法找到地址'西湖'") };
    // What the service echoes of the key is masked in the lines that show its answer.
    QTest::newRow("key echoed back")
        << QStringLiteral("西湖")
        << QList<QByteArray> { R"({"status":"0","info":"bad key )" + kKey.toUtf8()
               + R"(","infocode":"10001"})" }
        << 1 << false
        << QStringList { QStringLiteral(
                             "[INFO] 高德地图API返回数据: {\"status\":\"0\",\"info\":\"bad key ***\""),
               QStringLiteral("[ERROR] 高德地图API返回错误: bad key *** (错误码: 10001)"),
               QStringLiteral("[ERROR] 无法找到地址'西湖'") };
    // '&', '=', '#' and '<' must reach the service as part of one address value, as query_value
    // checks.
    QTest::newRow("hostile address stays one value")
        << QStringLiteral("A&key=x#<b>") << QList<QByteArray> { found_answer("120.1,30.2") } << 1 << true
        << QStringList { QStringLiteral("[INFO] 高德地图API返回数据: ") };
}

void TestMetadataPage::addressLookup()
{
    QFETCH(QString, address);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(int, requests);
    QFETCH(bool, found);
    QFETCH(QStringList, lines);

    // Counts requests so each gets its matching answer in order.
    int asked = 0;
    m_amap->respond([&](const QByteArray &) -> std::pair<int, QByteArray> {
        // qMin clamps the index, so requests beyond the list reuse the last answer. With two
        // answers, a third request would get the second one again.
        const QByteArray answer = answers.value(qMin(asked++, int(answers.size()) - 1));
        // "500" is a marker for an HTTP 500 with an empty JSON body; anything else is sent with
        // status 200.
        return answer == "500" ? std::pair<int, QByteArray>(500, "{}")
                               : std::pair<int, QByteArray>(200, answer);
    });
    // The "hang" row's server never answers, which exercises the page's own timeout.
    if (answers.first() == "hang")
        m_amap->hang();
    m_window->folder_registry->add(make_folder(QStringLiteral("empty_run")));
    ui()->lineEdit_EXIF_Position->setText(address);
    // Requests made before this test are skipped; the first one after this index belongs to the
    // lookup.
    const int before = int(m_amap->requests().size());
    const int first_line = log_count();
    const std::optional<WriteExifFields> run = start_and_finish();
    QCOMPARE(int(m_amap->requests().size()) - before, requests);
    const QByteArray first = m_amap->requests().at(before);
    // The request goes to the geocode path, with the address, key, JSON output and nationwide city
    // scope as query items.
    QVERIFY(first.startsWith("/v3/geocode/geo?"));
    QCOMPARE(query_value(first, QStringLiteral("address")), address);
    QCOMPARE(query_value(first, QStringLiteral("key")), kKey);
    QCOMPARE(query_value(first, QStringLiteral("output")), QStringLiteral("JSON"));
    QCOMPARE(query_value(first, QStringLiteral("city")), QStringLiteral("全国"));
    // The retry sends only the shortened ten-character address.
    if (requests == 2)
        QCOMPARE(query_value(m_amap->requests().at(before + 1), QStringLiteral("address")),
            QStringLiteral("𠀋浙江省杭州市西湖区"));

    const QStringList shown = log_since(first_line);
    // The first new line announces the request with the full address. The expected lines follow
    // it, hence the offset of one.
    QVERIFY(shown.first().endsWith(QStringLiteral("[INFO] 正在请求高德地图API，地址: ") + address));
    QVERIFY(shown.size() > lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(shown.at(i + 1).mid(11).startsWith(lines.at(i)), qPrintable(shown.at(i + 1)));
    QCOMPARE(bool(run), found);
    if (!found) {
        // A failed lookup logs nothing beyond the expected lines, and the run is refused.
        QCOMPARE(shown.size(), lines.size() + 1);
        return;
    }
    // The service answers in GCJ-02; the file gets the WGS-84 position.
    const QByteArray answer = answers.last();
    // Takes the text after `location":"`, which is 11 characters long, up to the next quote, and
    // splits it. "120.153576,30.287459" gives longitude 120.153576 and latitude 30.287459.
    const QStringList gcj = QString::fromLatin1(answer.mid(answer.indexOf("location\":\"") + 11))
                                .section(QLatin1Char('"'), 0, 0)
                                .split(QLatin1Char(','));
    // to_wgs84 takes latitude first, so the two parts are passed in reverse order.
    const GeoPosition wgs = Gcj02::to_wgs84(gcj.at(1).toDouble(), gcj.at(0).toDouble());
    const QString expected = PositionLookup::format_coordinate(wgs.latitude) + QLatin1Char(',')
        + PositionLookup::format_coordinate(wgs.longitude);
    QCOMPARE(run->position, expected);
    // The conversion must move latitude by more than 0.0005 degrees, so an unconverted value could
    // not equal the expected one.
    QVERIFY(std::abs(wgs.latitude - gcj.at(1).toDouble()) > 0.0005);
    // The log shows the converted coordinates, formatted the same way as the handed position.
    QVERIFY(shown.join(QLatin1Char('\n'))
                .contains(QStringLiteral("纬度=%1, 经度=%2")
                              .arg(PositionLookup::format_coordinate(wgs.latitude),
                                  PositionLookup::format_coordinate(wgs.longitude))));
}

void TestMetadataPage::ipPosition_data()
{
    // "unchanged" in the field column means the position field keeps the text set before the
    // click.
    QTest::addColumn<QByteArray>("answer"); // empty: the service is down
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("lines");
    const QString reasons = QStringLiteral("[ERROR] 获取位置信息失败\n\n可能的原因：\n• 网络连接异常\n• "
                                           "定位服务暂时不可用\n• 防火墙或代理设置阻止了网络请求");
    // A loc value fills the field as "lat, lon" and logs a warning that the position is ready.
    QTest::newRow("with loc") << QByteArray(R"({"ip":"1.2.3.4","city":"Hangzhou","loc":"30.2936,120.1614"})")
                              << "30.2936, 120.1614"
                              << QStringList { QStringLiteral(
                                     "[WARNING] 当前纬度=30.2936, 经度=120.1614，位置已加载，可直接开始。") };
    // A body without loc logs a format error followed by the list of likely reasons.
    QTest::newRow("without loc")
        << QByteArray(R"({"ip":"1.2.3.4"})") << "unchanged"
        << QStringList { QStringLiteral("[ERROR] 无法解析位置信息\n\nIP地址定位服务返回的数据格式异常"),
               reasons };
    QTest::newRow("not JSON") << QByteArray("<html>") << "unchanged"
                              << QStringList { QStringLiteral("[ERROR] 获取位置信息失败: "), reasons };
    // With nothing listening, the connection fails and the same reasons are logged.
    QTest::newRow("service down") << QByteArray() << "unchanged"
                                  << QStringList { QStringLiteral("[ERROR] 获取位置信息失败: "), reasons };
}

void TestMetadataPage::ipPosition()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, field);
    QFETCH(QStringList, lines);

    if (answer.isEmpty()) {
        // A port nothing listens on.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        m_store->update_setting(
            QStringLiteral("ipinfo_host"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    } else {
        m_ipinfo->answer(answer);
    }
    ui()->lineEdit_EXIF_Position->setText(QStringLiteral("unchanged"));
    const int first_line = log_count();
    // The field and log are checked right after the click, so the lookup has finished before the
    // click returns.
    QTest::mouseClick(ui()->pushButton_Position, Qt::LeftButton);
    // The live host is restored at once, so the assertions that follow and later tests use the
    // working server.
    m_store->update_setting(QStringLiteral("ipinfo_host"), m_ipinfo->host());
    QCOMPARE(ui()->lineEdit_EXIF_Position->text(), field);
    const QStringList shown = log_since(first_line);
    QCOMPARE(shown.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(shown.at(i).mid(11).startsWith(lines.at(i)), qPrintable(shown.at(i)));
    if (answer.isEmpty())
        return;
    // The IP request asks for the server root.
    QCOMPARE(m_ipinfo->requests().last(), QByteArray("/"));
    if (field == QLatin1String("unchanged"))
        return;
    // The field now holds coordinates: a start takes them without asking the address service.
    m_window->folder_registry->add(make_folder(QStringLiteral("empty_run")));
    const int amap_requests = int(m_amap->requests().size());
    const std::optional<WriteExifFields> run = start_and_finish();
    QVERIFY(run);
    QCOMPARE(run->position, QStringLiteral("30.2936,120.1614"));
    QCOMPARE(m_amap->requests().size(), amap_requests);
}

void TestMetadataPage::summaryAndRating_data()
{
    QTest::addColumn<int>("star");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("rating");
    // With no star chosen, the rating is "0" and the summary names only the operation type.
    QTest::newRow("nothing chosen") << 0 << ""
                                    << ""
                                    << "摘要: 操作类型: EXIF信息写入"
                                    << "0";
    // The title keeps its spaces in the summary, giving two spaces after the colon, and four stars
    // appear as "4星".
    QTest::newRow("title, author, stars")
        << 4 << " 西湖 "
        << "林小禾"
        << "摘要: 操作类型: EXIF信息写入, 标题:  西湖 , 作者: 林小禾, 评分: 4星"
        << "4";
}

void TestMetadataPage::summaryAndRating()
{
    QFETCH(int, star);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(QString, summary);
    QFETCH(QString, rating);
    m_window->folder_registry->add(make_folder(QStringLiteral("empty_run")));
    // Star buttons are indexed from 0, so star 4 is star_buttons.at(3).
    if (star > 0)
        QTest::mouseClick(page()->star_buttons.at(star - 1), Qt::LeftButton);
    ui()->lineEdit_EXIF_Title->setText(title);
    ui()->lineEdit_EXIF_Author->setText(author);
    // Index 1 makes the run take the shoot time from the file name, as the last check shows.
    ui()->comboBox_shootTime->setCurrentIndex(1);
    const int first_line = log_count();
    const std::optional<WriteExifFields> run = start_and_finish();
    QVERIFY(run);
    // The summary is the first line a started run writes.
    QCOMPARE(log_since(first_line).first().mid(11), QStringLiteral("[INFO] ") + summary);
    QCOMPARE(run->rating, rating);
    QCOMPARE(run->title, title); // as typed, not trimmed
    QVERIFY(run->shootTime.choice == ShootTime::Choice::FromName);
}

void TestMetadataPage::savedOnEveryChange()
{
    const auto stored = [this](const char *key) { return m_store->get_setting(QString::fromLatin1(key)); };
    ui()->lineEdit_EXIF_Copyright->insert(QStringLiteral("© 林"));
    QCOMPARE(stored("exif_copyright").toString(), QStringLiteral("© 林"));
    ui()->comboBox_location->setCurrentIndex(1);
    // Typing saves both the location mode and the longitude text.
    QTest::keyClicks(ui()->lineEdit_EXIF_longitude, QStringLiteral("120"));
    QCOMPARE(stored("exif_location_index").toInt(), 1);
    QCOMPARE(stored("exif_longitude").toString(), QStringLiteral("120"));
    ui()->comboBox_brand->setCurrentText(QStringLiteral("Apple"));
    // The model is saved by its text, whichever entry the refreshed list holds at index 2.
    ui()->comboBox_model->setCurrentIndex(2);
    QCOMPARE(stored("exif_camera_brand").toString(), QStringLiteral("Apple"));
    QCOMPARE(stored("exif_camera_model").toString(), ui()->comboBox_model->itemText(2));
    ui()->comboBox_shootTime->setCurrentIndex(2);
    QCOMPARE(stored("exif_shoot_time_index").toInt(), 2);
    // Choosing the fixed-time mode saves the editor's current value in the colon-separated
    // "yyyy:MM:dd HH:mm:ss" form.
    QCOMPARE(stored("exif_shoot_time").toString(),
        ui()->dateTimeEdit_shootTime->dateTime().toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
    // The editor alone saves nothing.
    ui()->dateTimeEdit_shootTime->setDateTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    // Changing only the date editor leaves the stored time as it was.
    QVERIFY(stored("exif_shoot_time").toString() != QStringLiteral("2001:02:03 04:05:06"));
}

// Builds a second window on its own config file, so the shared window's settings are untouched.
void TestMetadataPage::restoredAtStart()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("_internal")));
    QFile file(dir.filePath(QStringLiteral("_internal/moxafen_config.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Some indices are stored as strings ("1") and others as numbers; both restore.
    file.write(R"({"folders": [], "settings": {
        "exif_title": "西湖", "exif_author": "", "exif_subject": "春天", "exif_copyright": "© 林",
        "exif_position": "杭州", "exif_latitude": "30.1", "exif_longitude": "120.2",
        "exif_location_index": "1", "exif_camera_brand": "Apple", "exif_camera_model": "iPhone 14",
        "exif_shoot_time_index": 2, "exif_shoot_time": "2001:01:01 00:00:00", "exif_star_rating": 4}})");
    file.close();
    ConfigManager store(file.fileName(), dir.filePath(QStringLiteral("_internal/cache_location.json")));
    MainWindow window(store);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The page must be shown for the visibility checks below.
    window.ui()->listWidget_base->setCurrentRow(4);
    const Ui_MainWindow *u = window.ui();
    QCOMPARE(u->lineEdit_EXIF_Title->text(), QStringLiteral("西湖"));
    QCOMPARE(u->lineEdit_EXIF_Theme->text(), QStringLiteral("春天"));
    QCOMPARE(u->lineEdit_EXIF_Copyright->text(), QStringLiteral("© 林"));
    QCOMPARE(u->lineEdit_EXIF_Position->text(), QStringLiteral("杭州"));
    QCOMPARE(u->lineEdit_EXIF_latitude->text(), QStringLiteral("30.1"));
    QCOMPARE(u->comboBox_location->currentIndex(), 1);
    QVERIFY(u->lineEdit_EXIF_latitude->isVisible());
    QVERIFY(!u->horizontalFrame->isVisible());
    QCOMPARE(u->comboBox_brand->currentText(), QStringLiteral("Apple"));
    QCOMPARE(u->comboBox_model->currentText(), QStringLiteral("iPhone 14"));
    QCOMPARE(u->comboBox_shootTime->currentIndex(), 2);
    QVERIFY(u->dateTimeEdit_shootTime->isVisible());
    // The stored fixed time is not put back: the editor shows the current time, within two
    // minutes.
    QVERIFY(qAbs(u->dateTimeEdit_shootTime->dateTime().secsTo(QDateTime::currentDateTime())) < 120);
    QCOMPARE(window.write_exif->selected_star, 4);
    // The save at construction writes back what was restored.
    QCOMPARE(store.get_setting(QStringLiteral("exif_camera_model")).toString(), QStringLiteral("iPhone 14"));
    QCOMPARE(store.get_setting(QStringLiteral("exif_star_rating")).toInt(), 4);
    QVERIFY(store.get_setting(QStringLiteral("exif_shoot_time")).toString()
        != QStringLiteral("2001:01:01 00:00:00"));
}

void TestMetadataPage::brokenSettingStopsRestore()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("_internal")));
    QFile file(dir.filePath(QStringLiteral("_internal/moxafen_config.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // "abc" cannot be read as a location index, while the keys around it are valid.
    file.write(
        R"({"settings": {"exif_title": "西湖", "exif_location_index": "abc", "exif_star_rating": 4}})");
    file.close();
    ConfigManager store(file.fileName(), dir.filePath(QStringLiteral("_internal/cache_location.json")));
    MainWindow window(store);
    // The title is restored and the rating is not: restoring goes in order and stops at the broken
    // key. The window is never shown, since only values are checked.
    QCOMPARE(window.ui()->lineEdit_EXIF_Title->text(), QStringLiteral("西湖"));
    QCOMPARE(window.write_exif->selected_star, 0); // after the broken key: not restored
    const QString log = window.ui()->textEdit_WriteEXIF_Log->toPlainText();
    // The warning names the key that failed.
    QVERIFY2(
        log.contains(QStringLiteral("[WARNING] 加载EXIF设置时出错: exif_location_index")), qPrintable(log));
}

void TestMetadataPage::logPanel()
{
    const int first_line = log_count();
    // Markup is shown literally, so the line reads "<b>a&b</b>" as text.
    page()->log(QStringLiteral("ERROR"), QStringLiteral("<b>a&b</b>"));
    page()->log(QStringLiteral("WARNING"), QStringLiteral("w"));
    page()->log(QStringLiteral("INFO"), QStringLiteral("i"));
    page()->log(QStringLiteral("DEBUG"), QStringLiteral("d"));
    page()->log(QStringLiteral("OTHER"), QStringLiteral("o"));
    const QStringList shown = log_since(first_line);
    QCOMPARE(shown.size(), 5);
    // Pins the "[hh:mm:ss] [LEVEL] text" form, which is why other tests strip 11 characters.
    static const QRegularExpression form(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[ERROR\\] <b>a&b</b>$"));
    QVERIFY2(form.match(shown.first()).hasMatch(), qPrintable(shown.first()));
    // One colour per level, in the order logged above; the unknown level gets the last colour.
    const QStringList colours = { QStringLiteral("#ff0000"), QStringLiteral("#ffa500"),
        QStringLiteral("#8677fd"), QStringLiteral("#008000"), QStringLiteral("#000000") };
    QTextBlock block = ui()->textEdit_WriteEXIF_Log->document()->findBlockByNumber(first_line);
    for (const QString &colour : colours) {
        // Reads the colour of each new block's first text fragment.
        QCOMPARE(block.begin().fragment().charFormat().foreground().color().name(), colour);
        block = block.next();
    }
}

void TestMetadataPage::noFolders()
{
    const int first_line = log_count();
    // init removed every folder, so the click is refused at once.
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    // No worker was created, and the button still reads start.
    QVERIFY(!page()->worker);
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));
    QCOMPARE(log_since(first_line).first().mid(11),
        QStringLiteral("[WARNING] 请先导入一个有效的文件夹\n\n点击\"导入文件夹\"按钮添加包含图片的文件夹"));
}

void TestMetadataPage::noFieldsIsRefused()
{
    // A real image is present, but the form is blank after init.
    const QString folder = make_folder(QStringLiteral("nothing"));
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), folder + QStringLiteral("/a.jpg")));
    const QByteArray before = read_file(folder + QStringLiteral("/a.jpg"));
    m_window->folder_registry->add(folder);
    const int first_line = log_count();
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    QVERIFY(!page()->worker);
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));
    // The refusal is the last line written, and the image is byte-identical.
    QCOMPARE(log_since(first_line).last().mid(11), QStringLiteral("[WARNING] 没有要写入的属性"));
    QCOMPARE(read_file(folder + QStringLiteral("/a.jpg")), before);
}

void TestMetadataPage::errorCountInBox()
{
    // Three files the writer cannot take, one it can.
    const QString folder = make_folder(QStringLiteral("errors"));
    // Two JPEG names and one WebP name hold plain text. Each QFile closes when the loop body ends,
    // before the run reads it.
    for (const char *name : { "x.jpg", "y.jpg", "z.webp" }) {
        QFile bad(folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not an image at all");
    }
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/DSCN0010.jpg"), folder + QStringLiteral("/good.jpg")));
    m_window->folder_registry->add(folder);
    ui()->lineEdit_EXIF_Title->setText(QStringLiteral("t"));
    // An error logged before first_line must not count toward the box's error total.
    page()->log(QStringLiteral("ERROR"), QStringLiteral("before the start: not counted"));
    const int first_line = log_count();
    QVERIFY(start_and_finish());
    int errors = 0;
    for (const QString &line : log_since(first_line))
        errors += line.mid(11).startsWith(QStringLiteral("[ERROR]")) ? 1 : 0;
    // Each unreadable file gives one error line; the real image gives none.
    QCOMPARE(errors, 3);
    QCOMPARE(m_boxes.last().title, QStringLiteral("操作完成"));
    // The completion box reports the error count from this run only.
    QCOMPARE(m_boxes.last().text,
        QStringLiteral("写入操作完成，但是有 3 个错误！\n\n您可以在原文件夹中查看更新后的文件。"));
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));

    // A clean run after it says so.
    QVERIFY(QFile::remove(folder + QStringLiteral("/x.jpg"))
        && QFile::remove(folder + QStringLiteral("/y.jpg"))
        && QFile::remove(folder + QStringLiteral("/z.webp")));
    // With only the good image left, the box reports a clean run and the bar reaches 100.
    QVERIFY(start_and_finish());
    QCOMPARE(m_boxes.last().text,
        QStringLiteral("EXIF信息写入操作已完成！\n\n所有选定的图片文件已成功更新EXIF信息。\n\n您可以在原文件"
                       "夹中查看更新后的文件。"));
    QCOMPARE(ui()->progressBar_EXIF->value(), 100);
}

// A folder another run holds (an arrange run, a command line write) is not written: the box
// says why and the files stay as they were.
void TestMetadataPage::heldFolderIsRefused()
{
    const QString folder = make_folder(QStringLiteral("held"));
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/DSCN0010.jpg"), folder + QStringLiteral("/a.jpg")));
    const QByteArray before = read_file(folder + QStringLiteral("/a.jpg"));
    m_window->folder_registry->add(folder);
    ui()->lineEdit_EXIF_Title->setText(QStringLiteral("held"));
    // Takes the same lock another run would take, on the folder's canonical path in the default
    // lock folder.
    FolderLock other_run;
    QString problem;
    // The lock must actually be taken for the refusal to mean anything.
    QCOMPARE(other_run.acquire(FolderLock::default_folder(), { Paths::canonical(folder) }, &problem),
        FolderLock::Outcome::Taken);
    // A worker is created and handed its fields, but the run ends with a refusal box instead of
    // writing.
    QVERIFY(start_and_finish());
    QCOMPARE(m_boxes.last().title, QStringLiteral("无法开始写入"));
    QVERIFY2(m_boxes.last().text.contains(QStringLiteral("另一个任务正在处理文件夹")),
        qPrintable(m_boxes.last().text));
    // The held folder's image is unchanged.
    QCOMPARE(read_file(folder + QStringLiteral("/a.jpg")), before);
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));
}

void TestMetadataPage::stopHoldsNextStart()
{
    const QString folder = make_folder(QStringLiteral("stop"));
    for (const char *name : { "a.jpg", "b.jpg", "c.jpg" })
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"),
            folder + QLatin1Char('/') + QLatin1String(name)));
    const QByteArray before = read_file(folder + QStringLiteral("/a.jpg"));
    m_window->folder_registry->add(folder);
    ui()->lineEdit_EXIF_Title->setText(QStringLiteral("never"));

    // The next worker blocks inside its first progress report until m_go_on is released.
    m_hold_next = true;
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    QVERIFY(page()->worker);
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("停止"));
    // Waits up to 30 seconds for the worker to reach the block.
    QVERIFY(m_held.tryAcquire(1, 30000));

    // The worker is held past the one-second wait: the page is idle, the worker is not.
    const int first_line = log_count();
    // Pressing the button during a run asks the worker to stop.
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));
    QVERIFY(!page()->is_running);
    // The page is idle while the worker object remains alive and running.
    QVERIFY(page()->worker && page()->worker->isRunning());
    QVERIFY(log_since(first_line).first().endsWith(QStringLiteral("[WARNING] 正在停止EXIF写入操作...")));

    // A new start waits for it.
    m_handed.reset();
    // A start while the old worker is still stopping creates no worker and only logs a warning.
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    QVERIFY(!m_handed);
    QCOMPARE(ui()->toolButton_StartEXIF->text(), QStringLiteral("开始"));
    QVERIFY(log_since(first_line)
                .last()
                .endsWith(QStringLiteral("[WARNING] 上一次写入还在停止中，请等它结束后再开始。")));

    // Box count before the release, so the stopped box can be detected.
    const int boxes = int(m_boxes.size());
    // Lets the worker continue; it sees the stop request and ends without writing.
    m_go_on.release();
    QTRY_VERIFY_WITH_TIMEOUT(!page()->worker && m_boxes.size() > boxes, 30000);
    // The stopped box reports zero files written.
    QCOMPARE(m_boxes.last().title, QStringLiteral("操作已停止"));
    QCOMPARE(m_boxes.last().text, QStringLiteral("属性写入已停止：已写入 0 个文件，其余文件保持原样。"));
    QVERIFY(ui()->progressBar_EXIF->value() < 100);
    // The first image is unchanged and the bar stops short of 100.
    QCOMPARE(read_file(folder + QStringLiteral("/a.jpg")), before);
}

void TestMetadataPage::endToEnd()
{
    // The folder path has a space, non-ASCII characters and a part beginning with '-'.
    const QString folder = make_folder(QStringLiteral("end to end/相册 -x"));
    // JPEG, WebP and HEIC copies; each must end up with every field.
    const QStringList names
        = { QStringLiteral("Canon_40D.jpg"), QStringLiteral("RIFF.webp"), QStringLiteral("IMG_5195.HEIC") };
    for (const QString &name : names)
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + name, folder + QLatin1Char('/') + name));
    m_window->folder_registry->add(folder);

    // '<' and '>' in the title are written literally.
    ui()->lineEdit_EXIF_Title->insert(QStringLiteral("西湖 <春>"));
    ui()->lineEdit_EXIF_Author->insert(QStringLiteral("林小禾"));
    ui()->lineEdit_EXIF_Theme->insert(QStringLiteral("旅行"));
    ui()->lineEdit_EXIF_Copyright->insert(QStringLiteral("© 2025 林小禾"));
    QTest::mouseClick(ui()->pushButton_star_4, Qt::LeftButton);
    ui()->comboBox_brand->setCurrentText(QStringLiteral("Canon"));
    ui()->comboBox_model->setCurrentText(QStringLiteral("EOS R5"));
    // Fixed-time mode; the date set next is the one the run writes.
    ui()->comboBox_shootTime->setCurrentIndex(2);
    ui()->dateTimeEdit_shootTime->setDateTime(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)));
    // A typed decimal pair, so no address lookup is made.
    QTest::keyClicks(ui()->lineEdit_EXIF_Position, QStringLiteral("30.2592, 120.1299"));

    QVERIFY(start_and_finish());
    QCOMPARE(m_boxes.last().title, QStringLiteral("操作完成"));
    QVERIFY2(m_boxes.last().text.startsWith(QStringLiteral("EXIF信息写入操作已完成")),
        qPrintable(m_boxes.last().text));
    // The lens is not chosen on the form; it comes from the mapping for the chosen brand and
    // model.
    const QString lens
        = page()->camera_lens_mapping.value(QStringLiteral("Canon")).value(QStringLiteral("EOS R5"));
    QVERIFY(!lens.isEmpty());
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Each tag is read back with ExifTool from the written file.
        QCOMPARE(exiftool_value(path, QStringLiteral("ImageDescription")), QStringLiteral("西湖 <春>"));
        QCOMPARE(exiftool_value(path, QStringLiteral("Artist")), QStringLiteral("林小禾"));
        QCOMPARE(exiftool_value(path, QStringLiteral("XPSubject")), QStringLiteral("旅行"));
        QCOMPARE(exiftool_value(path, QStringLiteral("Copyright")), QStringLiteral("© 2025 林小禾"));
        QCOMPARE(exiftool_value(path, QStringLiteral("Rating")), QStringLiteral("4"));
        QCOMPARE(exiftool_value(path, QStringLiteral("Make")), QStringLiteral("Canon"));
        QCOMPARE(exiftool_value(path, QStringLiteral("Model")), QStringLiteral("EOS R5"));
        QCOMPARE(exiftool_value(path, QStringLiteral("LensModel")), lens);
        // The fixed time is written in EXIF's colon-separated form.
        QCOMPARE(
            exiftool_value(path, QStringLiteral("DateTimeOriginal")), QStringLiteral("2021:05:06 07:08:09"));
        // GPS values must match the typed decimals within 1e-5 degrees.
        QVERIFY(qAbs(exiftool_value(path, QStringLiteral("GPSLatitude")).toDouble() - 30.2592) < 1e-5);
        QVERIFY(qAbs(exiftool_value(path, QStringLiteral("GPSLongitude")).toDouble() - 120.1299) < 1e-5);
    }
}

void TestMetadataPage::closingDuringRunEndsQuietly()
{
    const QString folder = make_folder(QStringLiteral("closing"));
    QVERIFY(
        QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/Canon_40D.jpg"), folder + QStringLiteral("/a.jpg")));
    const QByteArray before = read_file(folder + QStringLiteral("/a.jpg"));
    m_window->folder_registry->add(folder);
    ui()->lineEdit_EXIF_Title->setText(QStringLiteral("never"));
    // The worker is held so the close happens mid-run.
    m_hold_next = true;
    QTest::mouseClick(ui()->toolButton_StartEXIF, Qt::LeftButton);
    QVERIFY(m_held.tryAcquire(1, 30000));
    // QPointer turns null if the worker is deleted, so the later checks cannot touch a freed
    // object.
    QPointer<WriteExifThread> worker = page()->worker;

    const int boxes = int(m_boxes.size());
    // Closing shows the confirm-exit question. The responder answers it and starts the releaser,
    // and close reports the window accepted the close.
    QVERIFY(m_window->close());
    // By the time close returns, the worker has stopped.
    QVERIFY(!m_window->workers_left_running());
    QVERIFY(worker && !worker->isRunning());
    // Only the question was shown; no completion or stopped box follows.
    QCOMPARE(m_boxes.size(), boxes + 1); // the question, and no box for the run's end
    QCOMPARE(m_boxes.last().title, QStringLiteral("确认退出"));
    // The page drops its worker later, through the event loop, and still shows no further box.
    QTRY_VERIFY(!page()->worker);
    QCOMPARE(m_boxes.size(), boxes + 1);
    // The held run wrote nothing.
    QCOMPARE(read_file(folder + QStringLiteral("/a.jpg")), before);
}

// Builds the application object and runs the suite's slots in declaration order.
QTEST_MAIN(TestMetadataPage)
#include "tst_metadata_page.moc"
