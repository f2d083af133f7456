// The system's texts of common failures inside the Chinese lines: put into Chinese with the
// original in parentheses, once, wherever they stand; other texts untouched.

#include "core/base/SystemText.h"
#include "core/base/WorkerThread.h"

#include <QtTest>

// Table-driven checks of SystemText::in_chinese, plus a check that WorkerThread::log_line applies
// it only at some levels.
class TestSystemText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a raw message with the exact string expected back. The rows cover a known
    // text at the end, in the middle and standing alone, two texts in one message, a message
    // already translated, and a text with no entry.
    void texts_data();
    void texts();
    void failure_lines_only();
};

void TestSystemText::texts_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("rights") << "无法创建文件夹 '/x': Permission denied"
                            << "无法创建文件夹 '/x': 权限不足（Permission denied）";
    QTest::newRow("space") << "处理文件 a.jpg 时出错: No space left on device"
                           << "处理文件 a.jpg 时出错: 磁盘空间不足（No space left on device）";
    QTest::newRow("missing, in the middle") << "No such file or directory: 'a.jpg'"
                                            << "文件或文件夹不存在（No such file or directory）: 'a.jpg'";
    QTest::newRow("read-only") << "Read-only file system"
                               << "文件系统为只读（Read-only file system）";
    QTest::newRow("name too long") << "File name too long"
                                   << "文件名太长（File name too long）";
    QTest::newRow("not permitted") << "Operation not permitted"
                                   << "不允许的操作（Operation not permitted）";
    QTest::newRow("time-out") << "请求失败: Connection timed out"
                              << "请求失败: 连接超时（Connection timed out）";
    QTest::newRow("unknown host") << "HostNotFoundError"
                                  << "找不到服务器（HostNotFoundError）";
    // The input already holds the Chinese with the original in full-width parentheses. Translating
    // the inner English again would nest a second pair, so the string must come back exactly as it
    // went in.
    QTest::newRow("put into Chinese once") << "权限不足（Permission denied）"
                                           << "权限不足（Permission denied）";
    QTest::newRow("two texts") << "Permission denied; No space left on device"
                               << "权限不足（Permission denied）; 磁盘空间不足（No space left on device）";
    // Input/output error has no translation, so the message must pass through unchanged, with
    // nothing added around it.
    QTest::newRow("another text stays") << "Input/output error"
                                        << "Input/output error";
}

void TestSystemText::texts()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // The whole string is compared, so any change in spacing or in the full-width parentheses
    // fails the row.
    QCOMPARE(SystemText::in_chinese(message), shown);
}

// endsWith is used because log_line puts a time stamp in front of every line.
void TestSystemText::failure_lines_only()
{
    // Error and warning lines are put into Chinese; the others keep a file's own name as it is.
    QVERIFY(WorkerThread::log_line(QStringLiteral("ERROR"), QStringLiteral("Permission denied"))
                .endsWith(QStringLiteral("[ERROR] 权限不足（Permission denied）")));
    QVERIFY(WorkerThread::log_line(QStringLiteral("WARNING"), QStringLiteral("File name too long"))
                .endsWith(QStringLiteral("[WARNING] 文件名太长（File name too long）")));
    // An INFO line that merely contains a known text, here inside a file name, must keep it
    // verbatim. Translation is tied to the ERROR and WARNING levels, not to the text alone.
    QVERIFY(WorkerThread::log_line(QStringLiteral("INFO"), QStringLiteral("移动文件: Permission denied.jpg"))
                .endsWith(QStringLiteral("[INFO] 移动文件: Permission denied.jpg")));
}

QTEST_GUILESS_MAIN(TestSystemText)
#include "tst_system_text.moc"
