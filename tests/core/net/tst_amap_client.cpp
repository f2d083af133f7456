/*
 * Tests AmapClient against a LocalHttpServer on the loopback address. The tests cover how a
 * request is built (key first, each value encoded whole), how a reply is read into AmapReply's
 * outcome and optional members for a table of bodies and HTTP statuses, how the key is masked
 * wherever a server echoes it, and how bad hosts, timeouts and refused connections end. A message
 * handler is installed for the whole run and records every log line. cleanupTestCase then checks
 * that none of those lines holds the key, in typed or percent-encoded form.
 */
#include "LocalHttpServer.h"

#include "core/net/AmapClient.h"

#include <QJsonParseError>
#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>

namespace {

// '+' and '&' must arrive intact; the percent-encoded form is what a server may echo back.
const QString kKey = QStringLiteral("k3y+SECRET&0042");
const QByteArray kEncodedKey = "k3y%2BSECRET%260042";

// Everything written through qDebug/qWarning while the test runs, to prove the key never
// reaches standard error.
QStringList g_messages;
QtMessageHandler g_previous_handler = nullptr;
// Records each message and then hands it on to the handler that was active before, so the test's
// usual output still appears.
void remember_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages << message;
    if (g_previous_handler)
        g_previous_handler(type, context, message);
}

// Matching ignores case because percent escapes may arrive with lower-case hex digits (%2b as well
// as %2B). A failing check returns from this helper only, but the test is still marked as failed.
void verify_no_key(const QString &text)
{
    QVERIFY2(!text.contains(kKey, Qt::CaseInsensitive), qPrintable(text));
    QVERIFY2(!text.contains(QString::fromLatin1(kEncodedKey), Qt::CaseInsensitive), qPrintable(text));
}

} // namespace

class TestAmapClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void request_carries_the_key_first_and_each_value_whole();
    void answers_data();
    void answers();
    void echoed_key_is_masked_data();
    void echoed_key_is_masked();
    void bad_host_asks_nothing_data();
    void bad_host_asks_nothing();
    void no_answer();
    void mask_data();
    void mask();
};

void TestAmapClient::initTestCase()
{
    // The handler returned here is kept both for chaining in remember_message and for restoring in
    // cleanupTestCase.
    g_previous_handler = qInstallMessageHandler(remember_message);
}

void TestAmapClient::cleanupTestCase()
{
    // The old handler is put back before the scan, so the loop reads a list that is no longer
    // being appended to.
    qInstallMessageHandler(g_previous_handler);
    for (const QString &message : std::as_const(g_messages))
        verify_no_key(message);
}

void TestAmapClient::request_carries_the_key_first_and_each_value_whole()
{
    LocalHttpServer server;
    QVERIFY(server.listening());
    server.answer(R"({"status":"1"})");
    // White space and slashes at the end of the setting are not part of the address.
    const AmapClient client(kKey, QStringLiteral("  ") + server.host() + QStringLiteral("//  "), 5000);
    QCOMPARE(client.host(), server.host());
    // The address value holds '&', '=', '#', '<', a space and CJK text. Each must be encoded, or
    // the value would split into extra query items or turn into a fragment.
    const AmapReply reply = client.get(QStringLiteral("/v3/geocode/geo"),
        { { QStringLiteral("address"), QStringLiteral("A&key=x#<b> 西湖") },
            { QStringLiteral("location"), QStringLiteral("120.1,30.2") } });
    QCOMPARE(reply.outcome, AmapReply::Outcome::Answered);
    QCOMPARE(server.requests().size(), 1);

    const QUrl url = server.last_url();
    QCOMPARE(url.path(), QStringLiteral("/v3/geocode/geo"));
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // Exactly three items proves that the "key=x" inside the address did not become a second key
    // item, and item 0 shows the client's own key comes first.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0), qMakePair(QStringLiteral("key"), kKey));
    QCOMPARE(items.at(1), qMakePair(QStringLiteral("address"), QStringLiteral("A&key=x#<b> 西湖")));
    QCOMPARE(items.at(2), qMakePair(QStringLiteral("location"), QStringLiteral("120.1,30.2")));
    // A position keeps its comma, as AMap writes it.
    QVERIFY2(server.requests().last().endsWith("&location=120.1,30.2"), server.requests().last().constData());
}

void TestAmapClient::answers_data()
{
    // In the status, infocode and info columns, "-" means the member must be absent
    // (std::nullopt); the text lambda in answers() makes that mapping.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("http");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("http_ok");
    QTest::addColumn<QString>("status"); // "-": absent
    QTest::addColumn<QString>("infocode");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<bool>("quota_spent");

    const int answered = int(AmapReply::Outcome::Answered);
    QTest::newRow("success") << QByteArray(R"({"status":"1","info":"OK","infocode":"10000"})") << 200
                             << answered << true << "1"
                             << "10000"
                             << "OK" << true << false;
    QTest::newRow("refused") << QByteArray(R"({"status":"0","info":"INVALID_USER_KEY","infocode":"10001"})")
                             << 200 << answered << true << "0"
                             << "10001"
                             << "INVALID_USER_KEY" << false << false;
    // 10044: the month's quota is spent, whatever the status says.
    QTest::newRow("quota spent") << QByteArray(R"({"status":"0","infocode":"10044"})") << 200 << answered
                                 << true << "0"
                                 << "10044"
                                 << "-" << false << true;
    // succeeded follows the status, while quota_spent follows infocode 10044. Here both are true.
    QTest::newRow("quota spent, status 1")
        << QByteArray(R"({"status":"1","infocode":"10044"})") << 200 << answered << true << "1"
        << "10044"
        << "-" << true << true;
    // Numbers in status and infocode are read as the texts "1" and "10044". An info that is an
    // array is treated as absent.
    QTest::newRow("numbers for texts")
        << QByteArray(R"({"status":1,"infocode":10044,"info":[]})") << 200 << answered << true << "1"
        << "10044"
        << "-" << true << true;
    // An empty object gives no members at all, and without a status succeeded is false.
    QTest::newRow("no members") << QByteArray("{}") << 200 << answered << true << "-"
                                << "-"
                                << "-" << false << false;
    // The body of an error status is still read; the caller decides what counts.
    QTest::newRow("server error with JSON")
        << QByteArray(R"({"status":"1"})") << 500 << answered << false << "1"
        << "-"
        << "-" << true << false;
    // A body that is not JSON gives NotJson whatever the HTTP status; the 502 row only changes
    // http_ok.
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << 200 << int(AmapReply::Outcome::NotJson)
                              << true << "-"
                              << "-"
                              << "-" << false << false;
    QTest::newRow("server error, not JSON")
        << QByteArray("oops") << 502 << int(AmapReply::Outcome::NotJson) << false << "-"
        << "-"
        << "-" << false << false;
    // Valid JSON that is not an object gives NotObject. It still counts as answered, and no member
    // is read.
    QTest::newRow("JSON array") << QByteArray("[1,2]") << 200 << int(AmapReply::Outcome::NotObject) << true
                                << "-"
                                << "-"
                                << "-" << false << false;
}

void TestAmapClient::answers()
{
    QFETCH(QByteArray, body);
    QFETCH(int, http);
    QFETCH(int, outcome);
    QFETCH(bool, http_ok);
    QFETCH(QString, status);
    QFETCH(QString, infocode);
    QFETCH(QString, info);

    LocalHttpServer server;
    server.answer(body, http);
    const AmapReply reply
        = AmapClient(kKey, server.host(), 5000).get(QStringLiteral("/v3/geocode/regeo"), {});
    // Maps the table's "-" to an absent value and any other text to that text.
    const auto text = [](const QString &expected) {
        return expected == QLatin1String("-") ? std::nullopt : std::optional<QString>(expected);
    };
    QCOMPARE(int(reply.outcome), outcome);
    // answered() holds for every row of this table, including the NotJson and NotObject rows,
    // because a body did arrive.
    QVERIFY(reply.answered());
    QCOMPARE(reply.http_status, http);
    QCOMPARE(reply.http_ok(), http_ok);
    QCOMPARE(reply.body, body);
    QCOMPARE(reply.status, text(status));
    QCOMPARE(reply.infocode, text(infocode));
    QCOMPARE(reply.info, text(info));
    QTEST(reply.succeeded(), "succeeded");
    QTEST(reply.quota_spent(), "quota_spent");
    // For a body that does not parse, the reply's error must equal the text QJsonDocument reports
    // for the same bytes.
    if (reply.outcome == AmapReply::Outcome::NotJson) {
        QJsonParseError error;
        QJsonDocument::fromJson(body, &error);
        QCOMPARE(reply.error, error.errorString());
    }
}

void TestAmapClient::echoed_key_is_masked_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("in a JSON answer's members and body") << true;
    QTest::newRow("in a body that is not JSON") << false;
}

// A server that echoes the request (as some error pages do) cannot carry the key out.
void TestAmapClient::echoed_key_is_masked()
{
    QFETCH(bool, json);
    LocalHttpServer server;
    // The responder receives the request target, which carries the percent-encoded key. The body
    // it builds adds the raw key on top of that.
    server.respond([json](const QByteArray &target) -> std::pair<int, QByteArray> {
        const QByteArray raw = kKey.toUtf8();
        if (!json)
            return { 400, "<p>bad request " + target + " for " + raw + "</p>" };
        return { 200,
            R"({"status":"0","info":"key )" + raw + R"( refused","infocode":")" + raw + R"(","echo":")"
                + target + R"("})" };
    });
    const AmapReply reply
        = AmapClient(kKey, server.host(), 5000).get(QStringLiteral("/v3/geocode/regeo"), {});
    QCOMPARE(server.requests().size(), 1);
    // This proves the key did go out in the request, so its absence from the reply can only come
    // from masking.
    QVERIFY(server.requests().first().contains(kEncodedKey)); // the request itself has it
    QCOMPARE(reply.outcome, json ? AmapReply::Outcome::Answered : AmapReply::Outcome::NotJson);
    verify_no_key(QString::fromUtf8(reply.body));
    // "***" in the body shows that the key was replaced, not removed.
    QVERIFY(reply.body.contains("***"));
    verify_no_key(reply.error);
    verify_no_key(reply.info.value_or(QString()));
    verify_no_key(reply.infocode.value_or(QString()));
    if (json) {
        // The members are masked in place, and the text around the key is kept.
        QCOMPARE(reply.info, std::optional<QString>(QStringLiteral("key *** refused")));
        QCOMPARE(reply.infocode, std::optional<QString>(QStringLiteral("***")));
    }
}

void TestAmapClient::bad_host_asks_nothing_data()
{
    QTest::addColumn<QString>("host");
    // The four hosts cover a file URL, no scheme, an empty string and the ftp scheme. Each must
    // give BadHost and a reply that is not answered.
    QTest::newRow("a file address") << "file:///etc";
    QTest::newRow("no scheme") << "restapi.amap.com";
    QTest::newRow("empty") << "";
    QTest::newRow("ftp") << "ftp://127.0.0.1";
}

void TestAmapClient::bad_host_asks_nothing()
{
    QFETCH(QString, host);
    const AmapReply reply = AmapClient(kKey, host, 5000).get(QStringLiteral("/v3/geocode/geo"), {});
    QCOMPARE(reply.outcome, AmapReply::Outcome::BadHost);
    QVERIFY(!reply.answered());
}

void TestAmapClient::no_answer()
{
    LocalHttpServer server;
    // The server takes the request and never answers. With a 200 ms limit the reply is TimedOut,
    // and the request count of 1 shows it did reach the server.
    server.hang();
    const AmapReply late = AmapClient(kKey, server.host(), 200).get(QStringLiteral("/v3/geocode/geo"), {});
    QCOMPARE(late.outcome, AmapReply::Outcome::TimedOut);
    QCOMPARE(server.requests().size(), 1);
    verify_no_key(late.error);

    // Listening on port 0 gets a free port. The probe closes at the end of the block, leaving a
    // port where a connection is expected to be refused.
    quint16 closed_port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closed_port = probe.serverPort();
    }
    const AmapReply refused = AmapClient(kKey, QStringLiteral("http://127.0.0.1:%1").arg(closed_port), 5000)
                                  .get(QStringLiteral("/v3/geocode/geo"), {});
    QCOMPARE(refused.outcome, AmapReply::Outcome::Failed);
    // The error is given as the bare name "ConnectionRefusedError", which holds no key.
    QCOMPARE(refused.error, QStringLiteral("ConnectionRefusedError"));
}

void TestAmapClient::mask_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("as typed") << kKey << "key=" + kKey + "&x"
                              << "key=***&x";
    // The percent-encoded key is masked as well, so a request line that is echoed back cannot show
    // it.
    QTest::newRow("percent-encoded") << kKey << "GET /?key=k3y%2BSECRET%260042&a"
                                     << "GET /?key=***&a";
    QTest::newRow("percent-encoded, small hex") << kKey << "key=k3y%2bSECRET%260042"
                                                << "key=***";
    QTest::newRow("twice") << kKey << kKey + " " + kKey << "*** ***";
    // With no key, the text comes back unchanged.
    QTest::newRow("no key set") << QString() << "key=&x"
                                << "key=&x";
    QTest::newRow("nothing to mask") << kKey << "高德地址查询失败: HTTP 500"
                                     << "高德地址查询失败: HTTP 500";
}

void TestAmapClient::mask()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, masked);
    // The host only has to be valid here: mask makes no request.
    const AmapClient client(key, QStringLiteral("https://restapi.amap.com"), 5000);
    QCOMPARE(client.mask(text), masked);
    // The QString and QByteArray overloads must mask the same text in the same way.
    QCOMPARE(client.mask(text.toUtf8()), masked.toUtf8());
}

QTEST_GUILESS_MAIN(TestAmapClient)
#include "tst_amap_client.moc"
