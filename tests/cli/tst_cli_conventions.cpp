// moxafen-cli as scripts expect a command line tool to behave: --version, help for the program
// and for each command, unknown commands and extra arguments refused with the command list,
// options before the command, -q and -v, English choice words, --json that parses back, and
// single files (also from standard input) where folders were taken.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "CliRun.h"

class TestCliConventions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void versionAndHelp_data();
    void versionAndHelp();
    void refusedWithTheCommandList_data();
    void refusedWithTheCommandList();
    void levelsOfOutput_data();
    void levelsOfOutput();
    void englishChoiceWords_data();
    void englishChoiceWords();
    void planAndRunsAsJson();
    void writesNamedFilesOnly_data();
    void writesNamedFilesOnly();
    void libraryMessagesOnlyWhenAskedFor_data();
    void libraryMessagesOnlyWhenAskedFor();

private:
    CliRun run(const QStringList &arguments, const QByteArray &input = QByteArray());
    QByteArray digest(const QString &path) const;

    // Owns the temporary folder of the current row; assigning a new one in init destroys the
    // previous QTemporaryDir, which removes that folder and everything the tool wrote into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Absolute path of the photos folder inside m_dir: two JPEGs at its top and one WebP in sub,
    // three files in all.
    QString m_photos;
};

// Qt Test calls init before every test function and before every data row, so no row sees the
// links, journal or rewritten files of another.
void TestCliConventions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The tool's state, which holds the journal that refusedWithTheCommandList checks, is kept
    // inside the temporary folder, so it starts empty and goes away with the row.
    qputenv("MOXAFEN_STATE_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    m_photos = m_dir->filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(m_photos + QStringLiteral("/sub")));
    for (const char *name : { "Canon_40D.jpg", "DSCN0010.jpg" }) {
        const QString target = m_photos + QLatin1Char('/') + QString::fromLatin1(name);
        QVERIFY(QFile::copy(QStringLiteral(MOXAFEN_MEDIA_DIR "/") + QString::fromLatin1(name), target));
        // QFile::copy keeps the source's permissions, so the owner is given write access here;
        // without it, write-exif could not rewrite the copies and the digest comparisons would
        // fail.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
    QVERIFY(QFile::copy(
        QStringLiteral(MOXAFEN_MEDIA_DIR "/RIFF.webp"), m_photos + QStringLiteral("/sub/RIFF.webp")));
    QFile::setPermissions(m_photos + QStringLiteral("/sub/RIFF.webp"), QFile::ReadOwner | QFile::WriteOwner);
}

// Hands every run the temporary folder. The relative paths in the rows, such as
// photos/Canon_40D.jpg, are written against it.
CliRun TestCliConventions::run(const QStringList &arguments, const QByteArray &input)
{
    return run_cli(m_dir->path(), arguments, 60000, input);
}

// Returns the SHA-256 of the file's bytes, or an empty array when the file cannot be opened. Two
// unreadable files therefore compare equal, and a file that disappears counts as changed.
QByteArray TestCliConventions::digest(const QString &path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

void TestCliConventions::versionAndHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("starts"); // what standard output starts with
    QTest::addColumn<QStringList>("holds"); // and what else it holds

    // Only the prefix is compared through starts; the full single line and its number shape are
    // checked separately in versionAndHelp.
    const QString version = QStringLiteral("moxafen-cli ");
    QTest::newRow("--version") << QStringList { "--version" } << version << QStringList();
    QTest::newRow("-V") << QStringList { "-V" } << version << QStringList();
    // A --version given after a command must still print the program's version, not the command's
    // help.
    QTest::newRow("a command's --version") << QStringList { "runs", "--version" } << version << QStringList();
    const QString program = QStringLiteral("Usage: moxafen-cli [-q|-v] COMMAND");
    // The entry -q, --quiet sits among the command names so that the program help is also required
    // to list the global options.
    const QStringList commands { "arrange", "runs", "undo", "recover", "dedupe", "write-exif", "ocr",
        "-q, --quiet" };
    QTest::newRow("--help") << QStringList { "--help" } << program << commands;
    QTest::newRow("help") << QStringList { "help" } << program << commands;
    const QString arrange = QStringLiteral("Usage: moxafen-cli arrange [options] FOLDER...");
    // Each choice word is expected with its Chinese spelling first and the English one in
    // parentheses.
    const QStringList words { "年份 (year)", "拍摄城市 (city)", "原名 (original)", "修改时间 (modified)",
        "空格 (space)", "-v, --verbose" };
    QTest::newRow("help arrange") << QStringList { "help", "arrange" } << arrange << words;
    QTest::newRow("arrange --help") << QStringList { "arrange", "--help" } << arrange << words;
    // --help before the command must still give the command's help, because options may come
    // before the command.
    QTest::newRow("--help before arrange") << QStringList { "--help", "arrange" } << arrange << words;
    QTest::newRow("-h dedupe") << QStringList { "dedupe", "-h" }
                               << QStringLiteral("Usage: moxafen-cli dedupe [options] PATH...")
                               << QStringList { "--bucketed", "standard input" };
    QTest::newRow("help undo") << QStringList { "help", "undo" }
                               << QStringLiteral("Usage: moxafen-cli undo [RUN] [--dry-run]")
                               << QStringList();
    QTest::newRow("help recover") << QStringList { "help", "recover" }
                                  << QStringLiteral("Usage: moxafen-cli recover") << QStringList();
    QTest::newRow("help runs") << QStringList { "help", "runs" } << QStringLiteral("Usage: moxafen-cli runs")
                               << QStringList { "--json" };
}

void TestCliConventions::versionAndHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, starts);
    QFETCH(QStringList, holds);
    // Help and version go to standard output with exit code 0 and nothing on standard error, so a
    // script can pipe them.
    const CliRun result = run(arguments);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(starts), qPrintable(result.out));
    for (const QString &text : std::as_const(holds))
        QVERIFY2(result.out.contains(text), qPrintable(text));
    QCOMPARE(result.err, QString());
    if (starts.startsWith(QStringLiteral("moxafen-cli"))) {
        // The version output must be exactly one line, such as "moxafen-cli 1.4\n" or "moxafen-cli
        // 1.4.2\n", with nothing before or after it.
        QVERIFY2(QRegularExpression(QStringLiteral("^moxafen-cli \\d+\\.\\d+(\\.\\d+)?\\n$"))
                     .match(result.out)
                     .hasMatch(),
            qPrintable(result.out));
    }
    // The program's name as typed, never its path; the command is no argument of the user's.
    QVERIFY(!result.out.contains(QStringLiteral(MOXAFEN_BINARY_DIR)));
    // Rejects any help line that ends in two spaces and "the command", which would describe the
    // command as a positional argument the user is expected to type.
    QVERIFY(!result.out.contains(
        QRegularExpression(QStringLiteral("\\s{2}the command$"), QRegularExpression::MultilineOption)));
    QVERIFY(!result.out.contains(QStringLiteral("--help-all")));
}

void TestCliConventions::refusedWithTheCommandList_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("lists_commands");
    // lists_commands says whether the command list must follow the message. It follows only when
    // no valid command was chosen.
    QTest::newRow("unknown command") << QStringList { "tidy", "photos" } << "未知的命令: tidy" << true;
    QTest::newRow("help of an unknown command")
        << QStringList { "help", "tidy" } << "未知的命令: tidy" << true;
    QTest::newRow("options and no command") << QStringList { "-q" } << "没有指定命令" << true;
    // With no arguments at all, only the usage text is required; no message of its own is
    // expected.
    QTest::newRow("nothing at all") << QStringList {} << "Usage:" << true;
    QTest::newRow("runs with an argument") << QStringList { "runs", "x" } << "多余的参数: x" << false;
    QTest::newRow("recover with an argument") << QStringList { "recover", "x" } << "多余的参数: x" << false;
    QTest::newRow("undo with two runs") << QStringList { "undo", "a", "b" } << "多余的参数: b" << false;
    QTest::newRow("help of two commands")
        << QStringList { "help", "runs", "undo" } << "多余的参数: undo" << false;
    QTest::newRow("--help-all is not offered")
        << QStringList { "arrange", "--help-all" } << "Unknown option 'help-all'" << false;
    QTest::newRow("quiet and verbose")
        << QStringList { "-q", "runs", "-v" } << "-q 与 -v 不能同时使用" << false;
    QTest::newRow("an English word that is no choice") << QStringList { "arrange", "--levels", "year,season",
        "photos" } << "未知的文件夹层级: season" << false;
    // photos/link.jpg is created by refusedWithTheCommandList before each run, as a link to
    // Canon_40D.jpg.
    QTest::newRow("a link to a file") << QStringList { "write-exif", "--title", "t", "photos/link.jpg" }
                                      << "不处理链接文件: photos/link.jpg" << false;
    QTest::newRow("a missing file among others")
        << QStringList { "write-exif", "--title", "t", "photos/Canon_40D.jpg", "photos/gone.jpg" }
        << "文件或文件夹不存在: photos/gone.jpg" << false;
    QTest::newRow("--json without --dry-run")
        << QStringList { "arrange", "--levels", "year", "--json", "photos" }
        << "--json 只能与 --dry-run 一起使用" << false;
}

void TestCliConventions::refusedWithTheCommandList()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(bool, lists_commands);
    // The link target is relative, so the link resolves within the photos folder itself. Creating
    // it in every row is safe because init gives each row a new folder.
    QVERIFY(QFile::link(QStringLiteral("Canon_40D.jpg"), m_photos + QStringLiteral("/link.jpg")));
    const QByteArray before = digest(m_photos + QStringLiteral("/Canon_40D.jpg"));
    const CliRun result = run(arguments);
    // Every refusal must exit with 2, print nothing on standard output, start no journal, and
    // leave Canon_40D.jpg byte for byte as it was.
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // The command list is recognised by a line indented two spaces that names write-exif, so the
    // same check works for every row.
    QCOMPARE(result.err.contains(QStringLiteral("\n  write-exif ")), lists_commands);
    QCOMPARE(result.out, QString());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("state/journal"))));
    QCOMPARE(digest(m_photos + QStringLiteral("/Canon_40D.jpg")), before);
}

void TestCliConventions::levelsOfOutput_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    // A dry run over the three copied files, arranged by year. No file moves, so the plan on
    // standard output can be counted afterwards.
    const QStringList arrange { "arrange", "--levels", "年份", "--dry-run", "photos" };
    QTest::newRow("default") << arrange << QStringList { "进度" } << QStringList { "[DEBUG] " };
    QTest::newRow("-v after the command")
        << arrange + QStringList { "-v" } << QStringList { "[DEBUG] 总文件数: 3" } << QStringList();
    QTest::newRow("--verbose before it")
        << QStringList { "--verbose" } + arrange << QStringList { "[DEBUG] 总文件数: 3" } << QStringList();
    // With -q, the info, debug and warning lines and the progress line must all be absent from
    // standard error.
    QTest::newRow("-q") << QStringList { "-q" } + arrange << QStringList()
                        << QStringList { "[INFO] ", "[DEBUG] ", "[WARNING] ", "进度" };
    const QStringList write { "write-exif", "--title", "t", "photos/Canon_40D.jpg" };
    QTest::newRow("write-exif") << write << QStringList { "[INFO] 写入成功 Canon_40D.jpg" }
                                << QStringList { "[DEBUG] " };
    QTest::newRow("write-exif -q") << write + QStringList { "-q" } << QStringList()
                                   << QStringList { "[INFO] ", "[WARNING] ", "进度" };
}

void TestCliConventions::levelsOfOutput()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    const CliRun result = run(options);
    // Exit code 1 is accepted alongside 0; this test checks only which message levels are printed,
    // not whether each file succeeded.
    QVERIFY2(result.code == 0 || result.code == 1, qPrintable(result.err));
    for (const QString &text : std::as_const(shown))
        QVERIFY2(result.err.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + result.err));
    for (const QString &text : std::as_const(hidden))
        QVERIFY2(!result.err.contains(text), qPrintable(text + QStringLiteral(" in:\n") + result.err));
    if (options.contains(QStringLiteral("--dry-run"))) {
        // Standard output holds the plan whatever is shown on standard error.
        QCOMPARE(result.out.count(QStringLiteral(" -> ")), 3);
    }
}

void TestCliConventions::englishChoiceWords_data()
{
    QTest::addColumn<QStringList>("chinese");
    QTest::addColumn<QStringList>("english");
    QTest::newRow("levels and tags") << QStringList {
        "--levels", "年份,月份,拍摄设备", "--tags", "年份,月份,日,原名", "--time", "拍摄日期"
    } << QStringList { "--levels", "year,MONTH,make", "--tags", "year,month,day,original", "--time", "shot" };
    QTest::newRow("places, camera and separator") << QStringList { "--levels", "拍摄省份,拍摄城市", "--tags",
        "品牌,型号,自定义=旅行", "--separator", "空格" }
                                                  << QStringList { "--levels", "province,city", "--tags",
                                                         "make,model,custom=旅行", "--separator", "space" };
    QTest::newRow("no level, no separator") << QStringList { "--levels", "不分类", "--tags", "星期,时间",
        "--separator", "无", "--time", "修改时间" }
                                            << QStringList { "--levels", "none", "--tags", "weekday,time",
                                                   "--separator", "none", "--time", "modified" };
}

void TestCliConventions::englishChoiceWords()
{
    QFETCH(QStringList, chinese);
    QFETCH(QStringList, english);
    const QStringList common { QStringLiteral("arrange"), QStringLiteral("--dry-run"),
        QStringLiteral("photos") };
    // Both runs are dry runs over the same untouched files, so their plans must match byte for
    // byte.
    const CliRun in_chinese = run(common + chinese);
    const CliRun in_english = run(common + english);
    QCOMPARE(in_chinese.code, 0);
    QCOMPARE(in_english.code, 0);
    QCOMPARE(in_english.out, in_chinese.out);
    QCOMPARE(in_english.out.count(QStringLiteral(" -> ")), 3);
}

void TestCliConventions::planAndRunsAsJson()
{
    const QStringList choice { QStringLiteral("--levels"), QStringLiteral("year"), QStringLiteral("--tags"),
        QStringLiteral("year,original"), QStringLiteral("photos") };
    // The plain dry run gives one "source -> target" line per file, and the JSON transfers below
    // are turned back into that same form.
    const CliRun lines = run(QStringList { QStringLiteral("arrange"), QStringLiteral("--dry-run") } + choice);
    const CliRun json
        = run(QStringList { QStringLiteral("arrange"), QStringLiteral("--dry-run"), QStringLiteral("--json") }
            + choice);
    QCOMPARE(json.code, 0);
    // If the output does not parse, object() is empty and transfers has no items. The failure then
    // shows up as a mismatch with the plain lines rather than a crash.
    const QJsonArray transfers
        = QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("transfers")).toArray();
    QStringList from_json;
    for (const QJsonValue &value : transfers) {
        const QJsonObject transfer = value.toObject();
        QCOMPARE(transfer.value(QStringLiteral("kind")).toString(), QStringLiteral("move"));
        QCOMPARE(transfer.value(QStringLiteral("reason")).toString(), QStringLiteral("levels+tags"));
        from_json << transfer.value(QStringLiteral("source")).toString() + QStringLiteral(" -> ")
                + transfer.value(QStringLiteral("target")).toString();
    }
    // The comparison is done in order, so JSON and plain output must list the transfers in the
    // same sequence, not just the same set.
    QCOMPARE(from_json, lines.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    QCOMPARE(from_json.size(), 3);

    // Two real runs, then the list: the newest first, in words a script can compare.
    QCOMPARE(run(QStringList { QStringLiteral("arrange") } + choice).code, 0);
    QCOMPARE(
        run({ QStringLiteral("arrange"), QStringLiteral("--flatten"), QStringLiteral("photos") }).code, 0);
    QCOMPARE(run({ QStringLiteral("undo") }).code, 0);
    const CliRun listed = run({ QStringLiteral("runs"), QStringLiteral("--json") });
    QCOMPARE(listed.code, 0);
    const QJsonArray runs
        = QJsonDocument::fromJson(listed.out.toUtf8()).object().value(QStringLiteral("runs")).toArray();
    QCOMPARE(runs.size(), 2);
    const QJsonObject newest = runs.at(0).toObject();
    const QJsonObject oldest = runs.at(1).toObject();
    // Run names are compared as text, and the newest must sort after the oldest, so the names have
    // to order the same way as the times they were made.
    QVERIFY(
        newest.value(QStringLiteral("name")).toString() > oldest.value(QStringLiteral("name")).toString());
    QCOMPARE(newest.value(QStringLiteral("state")).toString(), QStringLiteral("undone"));
    QCOMPARE(oldest.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    QCOMPARE(oldest.value(QStringLiteral("kind")).toString(), QStringLiteral("move"));
    QCOMPARE(oldest.value(QStringLiteral("files")).toInt(), 3);
    QCOMPARE(oldest.value(QStringLiteral("failed")).toInt(), 0);
    QVERIFY(QDateTime::fromString(oldest.value(QStringLiteral("started")).toString(), Qt::ISODate).isValid());
    // The table lists the same runs in the same order.
    const QStringList table
        = run({ QStringLiteral("runs") }).out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(table.size(), 2);
    // Each table row starts with the run's name and a tab, so a script can cut the name out of the
    // first column.
    QVERIFY(table.at(0).startsWith(newest.value(QStringLiteral("name")).toString() + QLatin1Char('\t')));
}

void TestCliConventions::writesNamedFilesOnly_data()
{
    QTest::addColumn<QStringList>("paths"); // the arguments after the options
    QTest::addColumn<QByteArray>("input"); // standard input, for "-"
    // Names relative to the photos folder. Every other file of the three must keep its digest.
    QTest::addColumn<QStringList>("written"); // relative to the photos
    QTest::newRow("one file") << QStringList { "photos/Canon_40D.jpg" } << QByteArray()
                              << QStringList { "Canon_40D.jpg" };
    QTest::newRow("a file and a folder") << QStringList { "photos/Canon_40D.jpg", "photos/sub" }
                                         << QByteArray() << QStringList { "Canon_40D.jpg", "sub/RIFF.webp" };
    QTest::newRow("NUL-separated on standard input")
        << QStringList { "-" } << QByteArray("photos/DSCN0010.jpg\0photos/sub/RIFF.webp\0", 40)
        << QStringList { "DSCN0010.jpg", "sub/RIFF.webp" };
    QTest::newRow("one per line on standard input")
        << QStringList { "-" } << QByteArray("photos/DSCN0010.jpg\n") << QStringList { "DSCN0010.jpg" };
}

void TestCliConventions::writesNamedFilesOnly()
{
    QFETCH(QStringList, paths);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, written);
    const QStringList all { QStringLiteral("Canon_40D.jpg"), QStringLiteral("DSCN0010.jpg"),
        QStringLiteral("sub/RIFF.webp") };
    QHash<QString, QByteArray> before;
    for (const QString &name : all)
        before.insert(name, digest(m_photos + QLatin1Char('/') + name));
    const CliRun result
        = run(QStringList { QStringLiteral("write-exif"), QStringLiteral("--title"), QStringLiteral("标题") }
                + paths,
            input);
    QCOMPARE(result.code, 0);
    for (const QString &name : all) {
        // Each of the three files must have changed exactly when its row lists it: a named folder
        // takes its files, and a file not named is left alone.
        const bool changed = digest(m_photos + QLatin1Char('/') + name) != before.value(name);
        QVERIFY2(changed == written.contains(name), qPrintable(name + QLatin1Char('\n') + result.err));
    }
}

// A 60 x 60 grey TIFF with a private tag libtiff does not know: it warns about it on reading.
QByteArray tiff_with_unknown_tag()
{
    const int side = 60;
    struct Field {
        quint16 tag, type;
        quint32 value;
    };
    // The value of the entry with tag 273 is replaced when writing by pixels_at. The entry with
    // tag 279 holds side * side = 3600, the number of pixel bytes written at the end.
    const QList<Field> fields { { 256, 3, side }, { 257, 3, side }, { 258, 3, 8 }, { 259, 3, 1 },
        { 262, 3, 1 }, { 273, 4, 0 }, { 277, 3, 1 }, { 278, 3, side }, { 279, 4, side * side },
        { 65000, 3, 7 } };
    // The 8 header bytes, the 2-byte entry count, 12 bytes per entry and the 4-byte next-directory
    // offset give 8 + 2 + 10 * 12 + 4 = 134, where the pixels start.
    const quint32 pixels_at = 8 + 2 + quint32(fields.size()) * 12 + 4;
    QByteArray bytes("II*\0", 4);
    QDataStream stream(&bytes, QIODevice::Append);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream << quint32(8) << quint16(fields.size());
    for (const Field &field : fields) {
        // Each entry has one value. Type 3 values take two bytes and are padded with two zero
        // bytes to fill the four-byte slot, while type 4 values fill it themselves.
        stream << field.tag << field.type << quint32(1);
        const quint32 value = field.tag == 273 ? pixels_at : field.value;
        if (field.type == 3)
            stream << quint16(value) << quint16(0);
        else
            stream << value;
    }
    // A next-directory offset of zero ends the directory chain, and the pixels follow straight
    // after it at byte 134.
    stream << quint32(0);
    for (int i = 0; i < side * side; ++i)
        stream << quint8((i % side) * 4);
    return bytes;
}

void TestCliConventions::libraryMessagesOnlyWhenAskedFor_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("shown");
    QTest::newRow("default") << QString() << false;
    QTest::newRow("-q") << QStringLiteral("-q") << false;
    QTest::newRow("-v") << QStringLiteral("-v") << true;
}

void TestCliConventions::libraryMessagesOnlyWhenAskedFor()
{
    QFETCH(QString, option);
    QFETCH(bool, shown);
    // The image is written next to photos rather than into it, and dedupe is given only this path,
    // so the run handles just this one file.
    const QString odd = m_dir->filePath(QStringLiteral("odd.tif"));
    QFile file(odd);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(tiff_with_unknown_tag());
    file.close();
    // --no-cache means the file is read on every row, so the library warning can appear each time.
    // The option is appended after the path to show it is accepted there too.
    QStringList arguments { QStringLiteral("dedupe"), QStringLiteral("--no-cache"), odd };
    if (!option.isEmpty())
        arguments << option;
    const CliRun result = run(arguments);
    QCOMPARE(result.code, 0);
    // Never a raw line of the library's: when shown, it is a DEBUG line of ours.
    const QStringList lines = result.err.split(QLatin1Char('\n'));
    bool seen = false;
    for (const QString &line : lines) {
        if (!line.contains(QStringLiteral("Unknown field with tag 65000")))
            continue;
        // The warning may reach standard error only through the tool's own log, as a bracketed
        // DEBUG line, never as the library's raw text.
        QVERIFY2(line.contains(QStringLiteral("] [DEBUG] ")), qPrintable(line));
        seen = true;
    }
    // The warning is seen only with -v; by default and with -q it must be absent.
    QCOMPARE(seen, shown);
    // The fingerprint summary counts the one file and is printed unless -q is given.
    QVERIFY2(result.err.contains(QStringLiteral("1 张有指纹")) == (option != QLatin1String("-q")),
        qPrintable(result.err));
}

QTEST_GUILESS_MAIN(TestCliConventions)
#include "tst_cli_conventions.moc"
