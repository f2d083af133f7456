// Shooting times read out of file names: the rules' own cases, and names with full-width
// digits and ideographic spaces.

#include "core/metadata/DateFromFilename.h"

#include <QtTest>

class TestDateFromFilename : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
};

void TestDateFromFilename::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // "yyyy-MM-dd HH:mm:ss", or empty for nothing

    const auto row = [](const char *name, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(expected);
    };
    row("IMG_20230506_123456", "2023-05-06 12:34:56");
    row("20230506123456", "2023-05-06 12:34:56");
    row("2023-05-06 123456", "2023-05-06 12:34:56");
    row("20230506", "2023-05-06 00:00:00");
    row("IMG20230506", "2023-05-06 00:00:00");
    row("2023年5月6日", "2023-05-06 00:00:00");
    row("VID_20191231_235959", "2019-12-31 23:59:59");
    row("1998-12-31 2359", "1998-12-31 23:59:00");
    row("2023-05-06 930", "2023-05-06 09:30:00");
    row("20230506_1234", "2023-05-06 00:00:00");
    row("2023x5x6x90000", "2023-05-06 09:00:00");
    row("2023-05-06 12.34.56", "");
    row("Screenshot_2023-05-06-12-34-56", "");
    row("2023_05_06", "");
    row("2023_05_06_123456", "");
    row("IMG_20230506_253456", "");
    row("2023-02-29", "");
    row("2024-02-29", "2024-02-29 00:00:00");
    row("1899-12-31 235959", "");
    row("2101-01-01", "");
    row("mmexport1683350096000", "");
    row("IMG_0001", "");

    // White space is Unicode white space; \d takes any decimal digit, the explicit classes
    // (month, day, hour) only ASCII ones.
    row("2023-05-06\u3000123456", "2023-05-06 12:34:56");
    row("2023年5月6日\u3000093000", "2023-05-06 09:30:00");
    row("2023\u30000506", "2023-05-06 00:00:00");
    row("２０２３-05-06", "2023-05-06 00:00:00");
    row("２０２３０５０６", "");
    row("IMG_2023０５０６", "");
    row("20230506_１２３４５６", "2023-05-06 00:00:00");

    // Only the name counts: its folder and extension never do.
    row("/photos/20200101/IMG_0001", "");
    row("2023-05-06 123456.jpg", "2023-05-06 12:34:56");
    row("20230506.20240101", "2023-05-06 20:24:01"); // the one separator, then a time
}

void TestDateFromFilename::names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The extension is cut off before reading, so every name gets one.
    const std::optional<QDateTime> time = get_date_from_filename(name + QStringLiteral(".jpg"));
    const QString got = time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestDateFromFilename)
#include "tst_date_from_filename.moc"
