// moxafen-cli ocr: a line per image on standard output (hostile names included) changing
// nothing, the sorting copies with --sort-into (and again, failing), a broken image in the
// exit code, and the refusals. Rendered pages, the real Tesseract.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "CliRun.h"
#include "OcrPages.h"

namespace {

// Splits on newlines and sorts, so the comparison does not depend on the order in which the file
// system lists a folder. Qt::SkipEmptyParts drops the empty piece after the final newline, while a
// blank page's line such as "…/blank.png\t" is not empty and is kept.
QStringList sorted_lines(const QString &out)
{
    QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

// All slots share one set of rendered pages, made once in initTestCase under m_dir. Every run
// starts in m_dir, so relative names like "pages -x 页" in the refusal rows find that folder.
class TestCliOcr : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void refusals_data();
    void refusals();
    void printsFirstLines();
    void filesAndJson();
    void sortsInto();
    void brokenImageFailsTheRun();

private:
    using Run = CliRun;
    Run run(const QStringList &arguments);
    QStringList tree(const QString &folder) const;

    QTemporaryDir m_dir;
    QString m_pages;
};

void TestCliOcr::initTestCase()
{
    QVERIFY2(OcrPages::have_cjk_font(), "the CJK font (fonts-noto-cjk) is missing: scripts/install-deps.sh");
    QVERIFY(m_dir.isValid());
    // The spaces, the " -x " and the CJK characters in the folder name test how paths with such
    // characters are passed as arguments. Later, "-b\nnew.png" adds a leading dash and a newline
    // inside a file name.
    m_pages = m_dir.filePath(QStringLiteral("pages -x 页"));
    QVERIFY(QDir().mkpath(m_pages + QStringLiteral("/sub")));
    QVERIFY(OcrPages::save(
        { QStringLiteral("Receipt 42"), QStringLiteral("第二行") }, m_pages + QStringLiteral("/a.png")));
    QVERIFY(OcrPages::save({ QStringLiteral("会议纪要") }, m_pages + QStringLiteral("/sub/-b\nnew.png")));
    // A page with no text: its expected line ends right after the tab.
    QVERIFY(OcrPages::save({}, m_pages + QStringLiteral("/sub/blank.png")));
}

TestCliOcr::Run TestCliOcr::run(const QStringList &arguments)
{
    // m_dir's path is passed first, and the refusal rows' relative paths rely on it.
    return run_cli(m_dir.path(), arguments, 300000);
}

// Lists every entry, hidden ones and subfolders included, as "relative path, space, size", then
// sorts the list. Comparing two such lists catches any file that was added, removed or resized.
QStringList TestCliOcr::tree(const QString &folder) const
{
    QStringList entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(folder).relativeFilePath(path) + QLatin1Char(' ')
                + QString::number(QFileInfo(path).size());
    }
    entries.sort();
    return entries;
}

void TestCliOcr::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no folder") << QStringList({ QStringLiteral("ocr") })
                               << QStringLiteral("没有指定要识别的文件或文件夹");
    QTest::newRow("missing folder") << QStringList({ QStringLiteral("ocr"), QStringLiteral("nowhere") })
                                    << QStringLiteral("文件夹不存在: nowhere");
    QTest::newRow("target is a file") << QStringList({ QStringLiteral("ocr"), QStringLiteral("pages -x 页"),
        QStringLiteral("--sort-into"), QStringLiteral("pages -x 页/a.png") })
                                      << QStringLiteral("目标不是文件夹: pages -x 页/a.png");
}

void TestCliOcr::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run result = run(arguments);
    // Refusals end with code 2, which sets them apart from code 1, used when an image fails.
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
}

void TestCliOcr::printsFirstLines()
{
    // The snapshot covers the whole of m_dir, not only m_pages, so a file written anywhere in it
    // makes the comparison at the end fail.
    const QStringList before = tree(m_dir.path());
    const Run result = run({ QStringLiteral("ocr"), m_pages });
    QCOMPARE(result.code, 0);
    // A newline in a name is written as \n, so each image keeps one line. (The order of a
    // folder's files is the file system's.)
    QCOMPARE(sorted_lines(result.out),
        QStringList({ QStringLiteral("%1/a.png\tReceipt 42").arg(m_pages),
            QStringLiteral("%1/sub/-b\\nnew.png\t会议纪要").arg(m_pages),
            QStringLiteral("%1/sub/blank.png\t").arg(m_pages) }));
    QVERIFY(result.out.endsWith(QLatin1Char('\n')));
    // The blank page counts among the images found.
    QVERIFY2(result.err.contains(QStringLiteral("[INFO] 找到了 3 张图片")), qPrintable(result.err));
    QCOMPARE(tree(m_dir.path()), before);
}

// Images named one by one (here with a folder beside them) and the whole texts as JSON.
void TestCliOcr::filesAndJson()
{
    const Run result = run({ QStringLiteral("ocr"), QStringLiteral("--json"),
        m_pages + QStringLiteral("/a.png"), m_pages + QStringLiteral("/sub/-b\nnew.png") });
    QCOMPARE(result.code, 0);
    const QJsonDocument document = QJsonDocument::fromJson(result.out.toUtf8());
    QVERIFY2(document.isObject(), qPrintable(result.out));
    const QJsonArray images = document.object().value(QStringLiteral("images")).toArray();
    QCOMPARE(images.size(), 2);
    // The entries in "images" follow the order in which the paths were given on the command line.
    QCOMPARE(
        images.at(0).toObject().value(QStringLiteral("path")).toString(), m_pages + QStringLiteral("/a.png"));
    QCOMPARE(
        images.at(0).toObject().value(QStringLiteral("first_line")).toString(), QStringLiteral("Receipt 42"));
    QVERIFY(
        images.at(0).toObject().value(QStringLiteral("text")).toString().contains(QStringLiteral("第二行")));
    QCOMPARE(images.at(1).toObject().value(QStringLiteral("path")).toString(),
        m_pages + QStringLiteral("/sub/-b\nnew.png"));
    QCOMPARE(
        images.at(1).toObject().value(QStringLiteral("first_line")).toString(), QStringLiteral("会议纪要"));

    // --json together with --sort-into is refused before anything is written.
    const Run refused = run({ QStringLiteral("ocr"), QStringLiteral("--json"), QStringLiteral("--sort-into"),
        m_dir.filePath(QStringLiteral("out")), m_pages });
    QCOMPARE(refused.code, 2);
    QVERIFY(refused.out.isEmpty());
}

void TestCliOcr::sortsInto()
{
    const QString target = m_dir.filePath(QStringLiteral("sorted"));
    const QStringList pages = tree(m_pages);
    Run result = run({ QStringLiteral("ocr"), m_pages, QStringLiteral("--sort-into"), target });
    QCOMPARE(result.code, 0);
    // In sorting mode nothing goes to standard output; the summary is written to standard error.
    QCOMPARE(result.out, QString());
    const QStringList sorted = tree(target);
    // There are two folders, each named after a page's first line, and one copy in each. The blank
    // page has no first line, and the summary below counts it neither as sorted nor as failed.
    QCOMPARE(sorted.size(), 4);
    // The space before the size sorts below '/', so "Receipt 42 <size>" comes before "Receipt
    // 42/a.png <size>". The Latin name sorts before the CJK one.
    QVERIFY(sorted.at(0).startsWith(QStringLiteral("Receipt 42 ")));
    QVERIFY(sorted.at(1).startsWith(QStringLiteral("Receipt 42/a.png ")));
    QVERIFY(sorted.at(2).startsWith(QStringLiteral("会议纪要 ")));
    QVERIFY(sorted.at(3).startsWith(QStringLiteral("会议纪要/-b\nnew.png ")));
    QVERIFY2(
        result.err.contains(QStringLiteral("成功整理: 2 个文件 失败: 0 个文件")), qPrintable(result.err));

    // Again: the copies are there, nothing is replaced, and the run says it failed.
    result = run({ QStringLiteral("ocr"), m_pages, QStringLiteral("--sort-into"), target });
    // The copies are already in place, so each of the 2 files fails and the exit code becomes 1.
    QCOMPARE(result.code, 1);
    QVERIFY2(
        result.err.contains(QStringLiteral("成功整理: 0 个文件 失败: 2 个文件")), qPrintable(result.err));
    QCOMPARE(tree(target), sorted);
    QCOMPARE(tree(m_pages), pages);
}

void TestCliOcr::brokenImageFailsTheRun()
{
    QTemporaryDir dir;
    QFile source(m_pages + QStringLiteral("/a.png"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QFile cut(dir.filePath(QStringLiteral("cut.png")));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // The first 300 bytes of a valid PNG make a truncated image.
    cut.write(source.read(300));
    cut.close();
    QVERIFY(QFile::copy(m_pages + QStringLiteral("/a.png"), dir.filePath(QStringLiteral("whole.png"))));
    const Run result = run({ QStringLiteral("ocr"), dir.path() });
    // A single unreadable image makes the run exit with 1, even though whole.png is still read.
    // cut.png still gets its line, with empty text.
    QCOMPARE(result.code, 1);
    QCOMPARE(sorted_lines(result.out),
        QStringList({ QStringLiteral("%1/cut.png\t").arg(dir.path()),
            QStringLiteral("%1/whole.png\tReceipt 42").arg(dir.path()) }));
    QVERIFY2(
        result.err.contains(QStringLiteral("[ERROR] 识别 cut.png 里的文字失败了: ")), qPrintable(result.err));
}

QTEST_MAIN(TestCliOcr)
#include "tst_cli_ocr.moc"
