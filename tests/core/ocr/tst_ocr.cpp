// Text recognition: the folder-name rule, the worker on rendered pages with the real
// Tesseract (order, parallel engines, failures, missing language data, stop), and the sorting
// copies (shared folders, empty texts, a second sort, links).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "Crc32.h"
#include "OcrPages.h"
#include "core/fs/FileTransfer.h"
#include "core/fs/FolderLock.h"
#include "core/fs/Paths.h"
#include "core/media/FileTimes.h"
#include "core/ocr/TextRecognitionThread.h"
#include "core/ocr/TextSorting.h"

namespace {

// One log_updated call: the level ("INFO", "WARNING", "ERROR") and its message.
struct Line {
    QString level;
    QString message;
};

// Runs a worker to its end, collecting what it reported.
struct Run {
    // Every message in the order it arrived, so tests can check which message comes first and
    // which comes last.
    QList<Line> lines;
    QList<int> progress;
    QList<RecognitionResult> streamed;
    // Stays empty unless recognition_complete was emitted. Stopped runs and runs with no images
    // leave it empty.
    std::optional<RecognitionResults> results;
};

// Each connection uses the worker as its context object. The worker lives in this thread, so
// signals emitted from its own thread reach these lambdas as queued calls.
Run run_worker(TextRecognitionThread &worker)
{
    Run run;
    QObject::connect(&worker, &TextRecognitionThread::log_updated, &worker,
        [&run](const QString &level, const QString &message) {
            run.lines.append({ level, message });
        });
    QObject::connect(&worker, &TextRecognitionThread::progress_updated, &worker,
        [&run](int value) { run.progress << value; });
    QObject::connect(&worker, &TextRecognitionThread::image_recognized, &worker,
        [&run](const QString &path, const QString &text) {
            run.streamed.append({ path, text });
        });
    QObject::connect(&worker, &TextRecognitionThread::recognition_complete, &worker,
        [&run](const RecognitionResults &results) { run.results = results; });
    // Waits on the thread itself: a spy on QThread::finished is written from the worker's
    // thread while this one reads it. The lines and results arrive as queued calls.
    worker.start();
    // Waits for the worker thread to end, for at most 300000 ms (five minutes). If the deadline
    // passes the whole test aborts rather than hanging.
    if (!worker.wait(QDeadlineTimer(300000)))
        qFatal("the recognition did not end");
    // Delivers the queued signal calls now, after the thread has ended. Without this, run would be
    // returned before any line, progress value or result reached it.
    QCoreApplication::sendPostedEvents();
    return run;
}

// Keeps only the messages of one level, in the order they were reported.
QStringList messages(const QList<Line> &lines, const QString &level)
{
    QStringList out;
    for (const Line &line : lines) {
        if (line.level == level)
            out << line.message;
    }
    return out;
}

// This suffix ends every language-data failure. missingLanguageData compares whole messages
// against it.
const QString kReasons = QStringLiteral(
    "\n\n可能的原因：\n• 图片太模糊或质量不好\n• 电脑上没有正确安装OCR识别软件\n• 缺少识别所需的语言数据包");

// Aborts the run if the file cannot be opened or the write is short, so no test goes on with a
// partial file.
void touch(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Returns an empty array when the file cannot be opened, so a missing copy fails the comparison
// instead of crashing.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Section 0 of text split at '\n'. A text with no line break comes back whole.
QString first_line(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

class TestOcr : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void folderName_data();
    void folderName();
    void rateText_data();
    void rateText();

    void recognisesInOrder_data();
    void recognisesInOrder();
    void collectsByContent_data();
    void collectsByContent();
    void noImagesFound();
    void missingLanguageData();
    void stopEndsWithoutResults();
    void refusesLargePages_data();
    void refusesLargePages();

    void sortsByFirstLine();
    void refusesLinkedFolder();
    void sorterHoldsItsTarget_data();
    void sorterHoldsItsTarget();

private:
    // Lives for the whole test case, so the pages rendered in initTestCase stay on disk for every
    // test.
    QTemporaryDir m_dir;
    QString m_pages; // the rendered pages, made once
    // Tests use fixed positions: 0 and 3 are the two invoices, which share a first line, 1 is the
    // letters page (saved as JPEG) and 2 is the blank page.
    QStringList m_images;
};

void TestOcr::initTestCase()
{
    // The pages hold CJK text, so without the font the rendered pages could not be recognized and
    // every later test would fail for an unrelated reason.
    QVERIFY2(OcrPages::have_cjk_font(), "the CJK font (fonts-noto-cjk) is missing: scripts/install-deps.sh");
    QVERIFY(m_dir.isValid());
    m_pages = m_dir.filePath(QStringLiteral("pages"));
    QVERIFY(QDir().mkpath(m_pages));
    // Each page is rendered from its lines. The blank page has none and is expected to give an
    // empty text.
    const struct {
        const char *name;
        QStringList lines;
    } pages[] = {
        { "发票一.png", { QStringLiteral("发票 No.2024-001 合计"), QStringLiteral("金额 1200 元") } },
        { "letters.jpg", { QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD") } },
        { "blank.png", {} },
        { "发票二.png", { QStringLiteral("发票 No.2024-001 合计"), QStringLiteral("Total 88") } },
    };
    for (const auto &page : pages) {
        const QString path = QDir(m_pages).filePath(QString::fromUtf8(page.name));
        // The format follows the extension: the one .jpg page is written as JPEG and the rest as
        // PNG.
        QVERIFY(OcrPages::save(page.lines, path, path.endsWith(QLatin1String(".jpg")) ? "JPEG" : "PNG"));
        m_images << path;
    }
}

void TestOcr::folderName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    // Only the first line is used, and the '.' in "No.2024" is dropped.
    QTest::newRow("invoice line") << QStringLiteral("发票 No.2024-001 合计\n第二行")
                                  << QStringLiteral("发票 No2024-001 合计");
    // Thirty letters are cut to twenty.
    QTest::newRow("30 letters") << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD")
                                << QStringLiteral("ABCDEFGHIJKLMNOPQRST");
    QTest::newRow("punctuation only") << QStringLiteral("!!! ... ？？ —— 。") << QStringLiteral("未命名");
    // Ten dots plus "abcdefghij" make the first twenty characters. The dots are removed only after
    // the cut, so " klm" is already gone.
    QTest::newRow("cut before filtering")
        << QStringLiteral("..........abcdefghij klm") << QStringLiteral("abcdefghij");
    QTest::newRow("dots") << QStringLiteral("..") << QStringLiteral("未命名");
    // Slashes and backslashes are removed, so the name is always a single folder name.
    QTest::newRow("path") << QStringLiteral("../../etc/passwd") << QStringLiteral("etcpasswd");
    QTest::newRow("backslashes") << QStringLiteral("..\\..\\Windows") << QStringLiteral("Windows");
    QTest::newRow("spaces at the ends") << QStringLiteral("  a b .  ") << QStringLiteral("a b");
    QTest::newRow("spaces only") << QStringLiteral("   .   ") << QStringLiteral("未命名");
    // Tab, carriage return and the right-to-left override are removed.
    QTest::newRow("controls") << QStringLiteral("a\tb\u202Ec\rd") << QStringLiteral("abcd");
    QTest::newRow("leading dash") << QStringLiteral("-rf 文件_1") << QStringLiteral("-rf 文件_1");
    // Twenty-one characters outside the BMP give twenty. The cut counts characters, not UTF-16
    // units, which would have kept only ten.
    QTest::newRow("beyond the BMP") << QStringLiteral("𠀀𠀁𠀂𠀃𠀄𠀅𠀆𠀇𠀈𠀉𠀊𠀋𠀌𠀍𠀎𠀏𠀐𠀑𠀒𠀓𠀔")
                                    << QStringLiteral("𠀀𠀁𠀂𠀃𠀄𠀅𠀆𠀇𠀈𠀉𠀊𠀋𠀌𠀍𠀎𠀏𠀐𠀑𠀒𠀓");
    QTest::newRow("fullwidth digits") << QStringLiteral("２０２４年") << QStringLiteral("２０２４年");
}

void TestOcr::folderName()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(TextSorting::folder_name_for(text), name);
}

void TestOcr::rateText_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("whole");
    QTest::addColumn<QString>("rate");
    // Two of three gives 66.7, rounded to one decimal. Zero of zero gives "0.0" instead of
    // dividing by zero.
    QTest::newRow("two of three") << 2 << 3 << QStringLiteral("66.7");
    QTest::newRow("all") << 4 << 4 << QStringLiteral("100.0");
    QTest::newRow("none of none") << 0 << 0 << QStringLiteral("0.0");
}

void TestOcr::rateText()
{
    QFETCH(int, part);
    QFETCH(int, whole);
    QFETCH(QString, rate);
    QCOMPARE(TextSorting::rate_text(part, whole), rate);
}

void TestOcr::recognisesInOrder_data()
{
    QTest::addColumn<int>("engines");
    QTest::newRow("one engine") << 1;
    QTest::newRow("two engines") << 2;
}

void TestOcr::recognisesInOrder()
{
    QFETCH(int, engines);
    // A file that only looks like an image keeps no entry; one that cannot be decoded keeps
    // an empty one with the recognition error.
    QStringList images = m_images;
    // The file has a .png name but holds plain text, so it must be judged by content and dropped.
    const QString text_file = m_dir.filePath(QStringLiteral("notes.png"));
    const QString broken = m_dir.filePath(QStringLiteral("broken.png"));
    QFile file(text_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("plain words, not a picture\n");
    file.close();
    QFile source(m_images.first());
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile cut(broken);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // The first 200 bytes of a real PNG make an image that is found but cannot be decoded.
    cut.write(source.read(200));
    cut.close();
    // The list becomes m0, notes.png, m1, broken.png, m2, m3: six inputs with the two bad files
    // mixed in.
    images.insert(1, text_file);
    images.insert(3, broken);

    TextRecognitionThread worker(images);
    worker.set_engine_count(engines);
    const Run run = run_worker(worker);

    QVERIFY(run.results);
    const RecognitionResults &results = *run.results;
    QStringList paths;
    for (const RecognitionResult &result : results)
        paths << result.path;
    // notes.png leaves no entry. broken.png keeps its place between the letters page and the blank
    // page.
    QCOMPARE(paths, QStringList({ m_images[0], m_images[1], broken, m_images[2], m_images[3] }));
    QCOMPARE(first_line(results[0].text), QStringLiteral("发票 No.2024-001 合计"));
    QCOMPARE(first_line(results[1].text), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZABCD"));
    QCOMPARE(results[2].text, QString());
    // The blank page yields an empty text without an error, so only two errors are expected below.
    QCOMPARE(results[3].text, QString());
    QCOMPARE(first_line(results[4].text), QStringLiteral("发票 No.2024-001 合计"));
    QVERIFY(results[4].text.contains(QStringLiteral("Total 88")));

    // Streamed in the same order as the results, whichever engine finished first.
    QCOMPARE(run.streamed.size(), results.size());
    for (int i = 0; i < results.size(); ++i)
        QCOMPARE(run.streamed[i].path, results[i].path);
    // These values match truncated percentages of six inputs (1 of 6 gives 16, 5 of 6 gives 83).
    // There is no step at 33, where notes.png is dropped.
    QCOMPARE(run.progress, QList<int>({ 16, 50, 66, 83, 100 }));
    const QStringList errors = messages(run.lines, QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors[0],
        QStringLiteral("notes.png 不是可以识别的图片文件\n\n请检查文件格式是否正确，文件是否完整"));
    QVERIFY2(errors[1].startsWith(QStringLiteral("识别 broken.png 里的文字失败了: ")), qPrintable(errors[1]));
    // The file is at fault, not the recognition's language data.
    QVERIFY2(errors[1].endsWith(QStringLiteral("\n\n请检查文件是否完整")), qPrintable(errors[1]));
    // The failure count includes both the dropped file and the undecodable one.
    QCOMPARE(worker.failure_count(), 2);
}

void TestOcr::collectsByContent_data()
{
    QTest::addColumn<bool>("include_sub");
    QTest::addColumn<QStringList>("expected"); // below the root
    QTest::newRow("with subfolders") << true
                                     << QStringList({ QStringLiteral("a.png"), QStringLiteral("sub/b.png") });
    QTest::newRow("without") << false << QStringList({ QStringLiteral("a.png") });
}

void TestOcr::collectsByContent()
{
    QFETCH(bool, include_sub);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    QVERIFY(QFile::copy(m_images[0], root + QStringLiteral("/a.png")));
    QVERIFY(QFile::copy(m_images[2], root + QStringLiteral("/sub/b.png")));
    // The file is named .jpg but does not hold an image, so it must not be found.
    touch(root + QStringLiteral("/notes.jpg"), "not a picture"); // judged by content, not name
    const QString missing = dir.filePath(QStringLiteral("gone"));

    // A folder that no longer exists is passed over in silence; a folder registered inside
    // another one gives its images once.
    TextRecognitionThread worker;
    // The missing folder comes first, and the subfolder is also registered as its own folder with
    // no subfolders.
    worker.set_folders(
        { { missing, true }, { root, include_sub }, { root + QStringLiteral("/sub"), false } });
    worker.set_engine_count(1);
    const Run run = run_worker(worker);
    QVERIFY(run.results);
    QStringList found;
    for (const RecognitionResult &result : *run.results)
        found << QDir(root).relativeFilePath(result.path);
    // Without include_sub, b.png still comes from the separate registration of sub. With
    // include_sub it is found under root and must not appear twice.
    if (!include_sub)
        expected << QStringLiteral("sub/b.png"); // registered on its own
    QCOMPARE(found, expected);
    const QStringList info = messages(run.lines, QStringLiteral("INFO"));
    // The missing folder gets no "looking at folder" line; the first lines are root, then sub,
    // then the image count.
    QCOMPARE(info.mid(0, 3),
        QStringList({ QStringLiteral("正在查看文件夹: %1").arg(root),
            QStringLiteral("正在查看文件夹: %1/sub").arg(root),
            QStringLiteral("找到了 %1 张图片，现在开始识别里面的文字...").arg(found.size()) }));
    QVERIFY(messages(run.lines, QStringLiteral("WARNING")).isEmpty());
    QVERIFY(messages(run.lines, QStringLiteral("ERROR")).isEmpty());
}

void TestOcr::noImagesFound()
{
    QTemporaryDir dir;
    touch(dir.filePath(QStringLiteral("photo.jpg")), "no picture here");
    TextRecognitionThread worker;
    worker.set_folders({ { dir.path(), true } });
    const Run run = run_worker(worker);
    // When no image is found, recognition_complete is never emitted, so results stays empty.
    QVERIFY(!run.results);
    QCOMPARE(messages(run.lines, QStringLiteral("WARNING")),
        QStringList({ QStringLiteral(
            "没有找到任何可以识别的图片文件\n\n请检查：\n• "
            "文件夹里有没有.jpg、.jpeg、.png、.webp这些格式的图片\n• 您选择的文件夹路径是否正确") }));
}

void TestOcr::missingLanguageData()
{
    QTemporaryDir empty;
    TextRecognitionThread worker(m_images);
    // An empty tessdata folder has no language data, so every page fails, including the blank one.
    worker.set_tessdata(empty.path());
    const Run run = run_worker(worker);
    QVERIFY(run.results);
    QCOMPARE(run.results->size(), m_images.size());
    for (const RecognitionResult &result : *run.results)
        QCOMPARE(result.text, QString());
    const QStringList errors = messages(run.lines, QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), m_images.size());
    for (int i = 0; i < errors.size(); ++i) {
        // The message names the file, the languages chi_sim+eng and the folder searched, and ends
        // with kReasons.
        QCOMPARE(errors[i],
            QStringLiteral("识别 %1 里的文字失败了: 无法加载语言数据 chi_sim+eng（%2）")
                    .arg(QFileInfo(m_images[i]).fileName(), empty.path())
                + kReasons);
    }
    QCOMPARE(worker.failure_count(), int(m_images.size()));
}

void TestOcr::stopEndsWithoutResults()
{
    TextRecognitionThread worker(m_images);
    worker.set_engine_count(2);
    // Asked to stop as the first image is reported: nothing after it is reported.
    connect(
        &worker, &TextRecognitionThread::image_recognized, &worker, [&worker]() { worker.stop(); },
        Qt::DirectConnection);
    const Run run = run_worker(worker);
    QVERIFY(worker.was_stopped());
    QVERIFY(!run.results);
    // The collecting connection is queued, so only the one image reported before stop() reaches
    // run.
    QCOMPARE(run.streamed.size(), 1);
    // The cancel message is the last line reported.
    QCOMPARE(run.lines.last().message, QStringLiteral("您取消了文字识别操作"));
}

void TestOcr::refusesLargePages_data()
{
    QTest::addColumn<int>("side");
    // 144 megapixels: decodable, but more than a page recognition takes.
    QTest::newRow("over the recognition's limit") << 12000;
    QTest::newRow("over the decoders' limit") << 100000;
}

void TestOcr::refusesLargePages()
{
    QFETCH(int, side);
    // A real page whose header claims the size: refused from the header, never decoded.
    QFile page(m_images.first());
    QVERIFY(page.open(QIODevice::ReadOnly));
    // The bytes of a real page are reused so that only the header is changed.
    QByteArray png = page.readAll();
    // In a PNG, the 8-byte signature and the 4-byte chunk length come first, so the IHDR chunk
    // type starts at offset 12.
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    // Width and height are big-endian 32-bit values at offsets 16 and 20.
    qToBigEndian<quint32>(quint32(side), png.data() + 16);
    qToBigEndian<quint32>(quint32(side), png.data() + 20);
    // The CRC covers the 4-byte type plus the 13 data bytes (17 bytes from offset 12) and is
    // stored at offset 29. Without it the header would be rejected as corrupt instead of too
    // large.
    qToBigEndian<quint32>(crc32_of(png.mid(12, 17)), png.data() + 29);
    const QString huge = m_dir.filePath(QStringLiteral("huge.png"));
    touch(huge, png);

    // A good page follows the huge one, to show that one refusal does not stop the rest.
    TextRecognitionThread worker({ huge, m_images.first() });
    const Run run = run_worker(worker);
    QVERIFY(run.results);
    QCOMPARE(run.results->size(), 2);
    QCOMPARE(run.results->at(0).text, QString());
    QCOMPARE(first_line(run.results->at(1).text), QStringLiteral("发票 No.2024-001 合计"));
    const QStringList errors = messages(run.lines, QStringLiteral("ERROR"));
    QCOMPARE(errors.size(), 1);
    // The refusal states the claimed size and the limit of 120000000 pixels.
    QCOMPARE(errors.first(),
        QStringLiteral(
            "识别 huge.png 里的文字失败了: 图片太大（%1 x %1 像素，文字识别最多读 120000000 像素的图片）")
            .arg(side));
    QCOMPARE(worker.failure_count(), 1);
}

void TestOcr::sortsByFirstLine()
{
    TextRecognitionThread worker(m_images);
    const Run run = run_worker(worker);
    QVERIFY(run.results);
    // An old time on every source, to see that the copies keep it.
    const QDateTime old = QDateTime(QDate(2019, 5, 4), QTime(10, 11, 12));
    QHash<QString, QByteArray> before;
    for (const QString &image : std::as_const(m_images)) {
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        file.close();
        before.insert(image, read_all(image));
    }

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("按文字"));
    // The same results are sorted twice into the same target. The second round meets the copies
    // the first one made.
    for (int round = 1; round <= 2; ++round) {
        QList<Line> lines;
        TextSorting::Sorter sorter(target, [&lines](const QString &level, const QString &message) {
            lines.append({ level, message });
        });
        // begin() runs before the adds; the first message it reports names the target folder.
        sorter.begin();
        for (const RecognitionResult &result : *run.results)
            sorter.add(result.path, result.text);
        sorter.finish();

        QCOMPARE(lines.first().message, QStringLiteral("开始按文字整理图片到目录: %1").arg(target));
        if (round == 1) {
            // Three of the four pages are copied. The blank page has no text and is neither
            // counted as a success nor as a failure.
            QCOMPARE(sorter.succeeded(), 3);
            QCOMPARE(sorter.failed(), 0);
            QCOMPARE(messages(lines, QStringLiteral("INFO")).mid(1, 3),
                QStringList({ QStringLiteral("已复制 发票一.png 到 发票 No2024-001 合计"),
                    QStringLiteral("已复制 letters.jpg 到 ABCDEFGHIJKLMNOPQRST"),
                    QStringLiteral("已复制 发票二.png 到 发票 No2024-001 合计") }));
            QCOMPARE(lines.last().message,
                QStringLiteral("按文字整理完成！\n\n统计信息：\n• 成功整理: 3 个文件\n• 失败: 0 个文件\n• "
                               "成功率: 100.0%"));
        } else {
            // The copies are there already: every image fails, none is replaced.
            QCOMPARE(sorter.succeeded(), 0);
            // Each existing copy counts as a failure, so the rate drops to 0.0% and the first
            // round's files stay as they were.
            QCOMPARE(sorter.failed(), 3);
            const QStringList errors = messages(lines, QStringLiteral("ERROR"));
            QCOMPARE(errors.size(), 3);
            QVERIFY2(
                errors[0].startsWith(QStringLiteral("复制文件 发票一.png 时出错: ")), qPrintable(errors[0]));
            QCOMPARE(lines.last().message,
                QStringLiteral("按文字整理完成！\n\n统计信息：\n• 成功整理: 0 个文件\n• 失败: 3 个文件\n• "
                               "成功率: 0.0%"));
        }
        // The blank page has no folder; the two invoices share one.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({ QStringLiteral("ABCDEFGHIJKLMNOPQRST"), QStringLiteral("发票 No2024-001 合计") }));
        // Both invoices share a first line, so both land in one folder under the same name the
        // folderName rule gives.
        const QDir invoices(QDir(target).filePath(QStringLiteral("发票 No2024-001 合计")));
        QCOMPARE(invoices.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({ QStringLiteral("发票一.png"), QStringLiteral("发票二.png") }));
        const QString copy = invoices.filePath(QStringLiteral("发票一.png"));
        // The copy is byte for byte the source and keeps its modification time.
        QCOMPARE(read_all(copy), before.value(m_images[0]));
        QCOMPARE(QFileInfo(copy).lastModified(), old);
        for (const QString &image : std::as_const(m_images)) {
            // Sorting only copies: every source keeps its bytes and its time.
            QCOMPARE(read_all(image), before.value(image));
            QCOMPARE(QFileInfo(image).lastModified(), old);
        }
    }
}

void TestOcr::refusesLinkedFolder()
{
    // A folder name already taken in the target by a link: the copy would land wherever the
    // link leads, so the image fails instead.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(QDir().mkpath(elsewhere));
    // "合计。" becomes the folder name "合计" once the full stop is dropped, and that name is taken in
    // the target by a link to elsewhere.
    QVERIFY(QFile::link(elsewhere, QDir(target).filePath(QStringLiteral("合计"))));
    QList<Line> lines;
    TextSorting::Sorter sorter(target, [&lines](const QString &level, const QString &message) {
        lines.append({ level, message });
    });
    // add() is called without begin() here. It returns false and reports exactly one error.
    QVERIFY(!sorter.add(m_images[0], QStringLiteral("合计。\n")));
    QCOMPARE(sorter.failed(), 1);
    // Nothing was written through the link.
    QVERIFY(QDir(elsewhere).isEmpty());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].message.startsWith(QStringLiteral("复制文件 发票一.png 时出错: ")),
        qPrintable(lines[0].message));
}

void TestOcr::sorterHoldsItsTarget_data()
{
    QTest::addColumn<bool>("held_elsewhere");
    QTest::newRow("a killed sort's leftovers are removed") << false;
    QTest::newRow("another run holds the target") << true;
}

// A sort holds its target folder: a second run into it is refused and copies nothing, and
// the temporary files a killed sort left behind go once the target is held.
void TestOcr::sorterHoldsItsTarget()
{
    QFETCH(bool, held_elsewhere);
    QTemporaryDir dir;
    const QString locks = dir.filePath(QStringLiteral("locks"));
    const QString target = dir.filePath(QStringLiteral("按文字"));
    // The leftover sits in the folder this image's text maps to, and carries the temporary prefix
    // FileTransfer uses for copies that have not finished.
    const QString leftover = QDir(target).filePath(
        QStringLiteral("合计/") + FileTransfer::temporary_prefix() + QStringLiteral("killed.part"));
    QVERIFY(QDir().mkpath(QFileInfo(leftover).absolutePath()));
    QFile file(leftover);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("half a copy");
    file.close();
    // `other` lives until the end of the test, so in the held row it keeps the target for the
    // sorter's whole run.
    FolderLock other;
    QString problem;
    if (held_elsewhere)
        QCOMPARE(other.acquire(locks, { Paths::canonical(target) }, &problem), FolderLock::Outcome::Taken);

    QList<Line> lines;
    TextSorting::Sorter sorter(
        target,
        [&lines](const QString &level, const QString &message) {
            lines.append({ level, message });
        },
        locks);
    // begin() and add() both fail while the target is held, and both succeed otherwise.
    QCOMPARE(sorter.begin(), !held_elsewhere);
    QCOMPARE(sorter.add(m_images[0], QStringLiteral("合计。\n")), !held_elsewhere);
    const QStringList copied = QDir(QFileInfo(leftover).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    if (held_elsewhere) {
        QCOMPARE(messages(lines, QStringLiteral("ERROR")),
            QStringList { QStringLiteral("另一个任务正在处理文件夹 %1，请等它结束后再开始。")
                              .arg(QDir::toNativeSeparators(Paths::canonical(target))) });
        // While the target is held, the leftover is not touched and nothing new is copied.
        QCOMPARE(copied, QStringList { QFileInfo(leftover).fileName() });
    } else {
        // Once the sorter holds the target, the leftover is deleted with an INFO line naming it.
        // The folder then holds only the new copy.
        QVERIFY(messages(lines, QStringLiteral("INFO"))
                    .contains(QStringLiteral("删除残留的临时文件: %1").arg(leftover)));
        QCOMPARE(copied, QStringList { QStringLiteral("发票一.png") });
    }
}

QTEST_MAIN(TestOcr)
#include "tst_ocr.moc"
