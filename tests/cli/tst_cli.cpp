// moxafen-cli arrange: options, refusals with a clear message, the dry run and a real run.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void refusals_data();
    void refusals();
    void dryRunChangesNothing();
    void moveRun();
    void copyRunLeavesSources();

private:
    struct Run
    {
        int code = -1;
        QString out;
        QString err;
    };
    Run run(const QStringList &arguments);
    QStringList tree(const QString &folder) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_photos;
};

void TestCli::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_photos = m_dir->filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/sub")));
    const struct
    {
        const char *sample;
        const char *target;
    } files[] = {{"Canon_40D.jpg", "Canon_40D.jpg"}, {"DSCN0010.jpg", "sub/DSCN0010.jpg"}, {"PNG.png", "PNG.png"}};
    for (const auto &file : files) {
        const QString target = m_photos + QLatin1Char('/') + QString::fromUtf8(file.target);
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + QString::fromUtf8(file.sample), target));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
}

TestCli::Run TestCli::run(const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen-cli"), arguments);
    Run result;
    if (!process.waitForFinished(60000))
        return result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QStringList TestCli::tree(const QString &folder) const
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

void TestCli::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "usage: moxafen-cli arrange";
    QTest::newRow("unknown command") << QStringList{"tidy"} << "未知的命令: tidy";
    QTest::newRow("no folder") << QStringList{"arrange"} << "没有指定要整理的文件夹";
    QTest::newRow("missing folder") << QStringList{"arrange", "nowhere"} << "文件夹不存在: nowhere";
    QTest::newRow("unknown option") << QStringList{"arrange", "--fast", "photos"} << "Unknown option 'fast'";
    QTest::newRow("unknown level") << QStringList{"arrange", "--levels", "年份,季节", "photos"} << "未知的文件夹层级: 季节";
    QTest::newRow("six levels") << QStringList{"arrange", "--levels", "年份,月份,年份,月份,年份,月份", "photos"}
                                << "最多五个文件夹层级";
    QTest::newRow("unknown tag") << QStringList{"arrange", "--tags", "年份,颜色", "photos"} << "未知的命名标签: 颜色";
    QTest::newRow("empty custom tag") << QStringList{"arrange", "--tags", "自定义=", "photos"} << "自定义标签没有内容";
    QTest::newRow("bad separator") << QStringList{"arrange", "--tags", "年份", "--separator", "/", "photos"}
                                   << "不支持的分隔符: /";
    QTest::newRow("bad time source") << QStringList{"arrange", "--time", "拍照", "photos"} << "未知的时间来源: 拍照";
    QTest::newRow("copy target is a file") << QStringList{"arrange", "--copy-to", "photos/PNG.png", "photos"}
                                           << "复制目标不是文件夹";
}

void TestCli::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const QStringList before = tree(m_photos);
    const Run result = run(arguments);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(tree(m_photos), before);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("_internal/moxafen_config.json"))));
}

void TestCli::dryRunChangesNothing()
{
    const QStringList before = tree(m_photos);
    const Run result = run({QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份,月份"),
                            QStringLiteral("--tags"), QStringLiteral("年份,月份,原名"), QStringLiteral("--time"),
                            QStringLiteral("拍摄日期"), QStringLiteral("--dry-run"), QStringLiteral("photos")});
    QCOMPARE(result.code, 0);
    QCOMPARE(tree(m_photos), before);
    const QString photos = QDir(m_photos).canonicalPath();
    QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    QCOMPARE(lines, (QStringList{
                        photos + QStringLiteral("/Canon_40D.jpg -> ") + photos
                            + QStringLiteral("/2008/05/图像/2008-05-Canon_40D.jpg"),
                        photos + QStringLiteral("/PNG.png -> ") + photos + QStringLiteral("/未知/未知/图像/--PNG.png"),
                        photos + QStringLiteral("/sub/DSCN0010.jpg -> ") + photos
                            + QStringLiteral("/2008/10/图像/2008-10-DSCN0010.jpg"),
                    }));
    QVERIFY2(result.err.contains(QStringLiteral("[DEBUG] 总文件数: 3")), qPrintable(result.err));
}

void TestCli::moveRun()
{
    const Run result = run({QStringLiteral("arrange"), QStringLiteral("--levels"), QStringLiteral("年份"),
                            QStringLiteral("--time"), QStringLiteral("拍摄日期"), QStringLiteral("photos:nosub")});
    QCOMPARE(result.code, 0);
    // Without its subfolders, the folder's own files only; the sub folder stays.
    QCOMPARE(tree(m_photos), (QStringList{QStringLiteral("2008/图像/Canon_40D.jpg"),
                                          QStringLiteral("sub/DSCN0010.jpg"), QStringLiteral("未知/图像/PNG.png")}));
    QVERIFY2(result.err.contains(QStringLiteral("成功处理了 2 个文件，失败了 0 个文件")), qPrintable(result.err));
    QVERIFY(result.err.contains(QStringLiteral("进度: 100%")));
}

void TestCli::copyRunLeavesSources()
{
    const QStringList before = tree(m_photos);
    const Run result = run({QStringLiteral("arrange"), QStringLiteral("--tags"), QStringLiteral("原名,自定义=旅行记录"),
                            QStringLiteral("--separator"), QStringLiteral("_"), QStringLiteral("--copy-to"),
                            QStringLiteral("out"), QStringLiteral("photos")});
    QCOMPARE(result.code, 0);
    QCOMPARE(tree(m_photos), before);
    QCOMPARE(tree(m_dir->filePath(QStringLiteral("out"))),
             (QStringList{QStringLiteral("Canon_40D_旅行记录.jpg"), QStringLiteral("DSCN0010_旅行记录.jpg"),
                          QStringLiteral("PNG_旅行记录.png")}));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
