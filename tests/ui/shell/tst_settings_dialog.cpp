// The settings dialog of the web services: it shows what the store holds with the key masked,
// saves what is typed (an emptied host goes back to its default), and its 测试 asks a local
// server standing in for AMap, within the bound, saying what came back without ever showing
// the key.

#include "LocalHttpServer.h"
#include "core/base/Settings.h"
#include "core/base/config_manager.h"
#include "ui/shell/SettingsDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// A distinctive key that the tests search for in every displayed text, to prove it is never shown.
const QString secret = QStringLiteral("k3y-0f-the-user-1234");
}

// Each slot gets a fresh temporary directory and store through init() and cleanup(), so nothing
// saved in one slot reaches the next.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void shows_the_store_with_the_key_masked();
    void saves_what_is_typed();
    void test_button_data();
    void test_button();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ConfigManager> m_store;
};

void TestSettingsDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("moxafen_config.json")),
        m_dir->filePath(QStringLiteral("cache_location.json")));
}

void TestSettingsDialog::cleanup()
{
    // The store is reset before its directory, so the files are removed only after the store is
    // gone.
    m_store.reset();
    m_dir.reset();
}

void TestSettingsDialog::shows_the_store_with_the_key_masked()
{
    QVERIFY(m_store->update_setting(Settings::amap_key.key(), secret));
    QVERIFY(m_store->update_setting(
        Settings::feedback_url.key(), QStringLiteral("https://example.org/feedback")));
    SettingsDialog dialog(*m_store);
    // The field holds the real key but displays it masked. The checkbox switches between Normal
    // and Password echo. Hosts never set show their fallback values.
    QCOMPARE(dialog.key_field()->text(), secret);
    QCOMPARE(dialog.key_field()->echoMode(), QLineEdit::Password);
    QVERIFY(!dialog.key_field()->displayText().contains(secret));
    dialog.show_key_box()->setChecked(true);
    QCOMPARE(dialog.key_field()->echoMode(), QLineEdit::Normal);
    dialog.show_key_box()->setChecked(false);
    QCOMPARE(dialog.key_field()->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.amap_host_field()->text(), Settings::amap_host.fallback());
    QCOMPARE(dialog.ipinfo_host_field()->text(), Settings::ipinfo_host.fallback());
    QCOMPARE(dialog.feedback_url_field()->text(), QStringLiteral("https://example.org/feedback"));
}

void TestSettingsDialog::saves_what_is_typed()
{
    {
        // The dialog lives in its own scope, so it is destroyed before the store is read again.
        SettingsDialog dialog(*m_store);
        // Surrounding spaces are trimmed on save, so the stored key is exactly secret.
        dialog.key_field()->setText(QStringLiteral("  ") + secret + QStringLiteral(" "));
        dialog.amap_host_field()->setText(QStringLiteral("http://127.0.0.1:9"));
        dialog.ipinfo_host_field()->clear(); // back to the default
        dialog.update_url_field()->setText(QStringLiteral("https://example.org/notice.json"));
        dialog.feedback_url_field()->setText(QStringLiteral("https://example.org/feedback"));
        QVERIFY(dialog.save());
    }
    // What the store holds, also after reading the file again.
    m_store.reset();
    m_store = std::make_unique<ConfigManager>(m_dir->filePath(QStringLiteral("moxafen_config.json")),
        m_dir->filePath(QStringLiteral("cache_location.json")));
    QCOMPARE(Settings::text(*m_store, Settings::amap_key), secret);
    QCOMPARE(Settings::text(*m_store, Settings::amap_host), QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(Settings::text(*m_store, Settings::ipinfo_host), Settings::ipinfo_host.fallback());
    QCOMPARE(
        Settings::text(*m_store, Settings::update_url), QStringLiteral("https://example.org/notice.json"));
    QCOMPARE(
        Settings::text(*m_store, Settings::feedback_url), QStringLiteral("https://example.org/feedback"));
}

void TestSettingsDialog::test_button_data()
{
    QTest::addColumn<QString>("key");
    // "hang" makes the server never answer; "host" replaces the server's address with text that is
    // no web address.
    QTest::addColumn<QString>("answer"); // body; "hang": no answer; "host": a host that is no address
    QTest::addColumn<QString>("shown");

    QTest::newRow("the key works") << secret << R"({"status":"1","info":"OK","infocode":"10000"})"
                                   << "Key 可用：服务已正常回应。";
    // The server echoes the key inside info. The shown text replaces it with *** and appends the
    // infocode in full-width parentheses.
    QTest::newRow("a refused key, echoed by the server")
        << secret
        << QStringLiteral(R"({"status":"0","info":"INVALID_USER_KEY %1","infocode":"10001"})").arg(secret)
        << "服务拒绝了请求：INVALID_USER_KEY ***（10001）";
    QTest::newRow("the month's quota spent")
        << secret << R"({"status":"0","info":"USER_DAILY_QUERY_OVER_LIMIT","infocode":"10044"})"
        << "Key 本月的调用额度已用完（10044）。";
    QTest::newRow("not JSON") << secret << "<html>proxy</html>"
                              << "服务返回了无法识别的内容（HTTP 200）。";
    QTest::newRow("no answer within the bound") << secret << "hang"
                                                << "5 秒内没有收到回应（连接超时）。";
    QTest::newRow("a host that is no address") << secret << "host"
                                               << "服务地址不是有效的网址。";
    // With an empty key, nothing is sent and the dialog asks for a key first.
    QTest::newRow("no key") << ""
                            << ""
                            << "请先填写 Key。";
}

void TestSettingsDialog::test_button()
{
    QFETCH(QString, key);
    QFETCH(QString, answer);
    QFETCH(QString, shown);
    // The server answers with the given body, or hangs for the "hang" row.
    LocalHttpServer server;
    QVERIFY(server.listening());
    if (answer == QLatin1String("hang"))
        server.hang();
    else
        server.answer(answer.toUtf8());

    SettingsDialog dialog(*m_store);
    dialog.key_field()->setText(key);
    dialog.amap_host_field()->setText(
        answer == QLatin1String("host") ? QStringLiteral("not a web address") : server.host());
    dialog.test_button()->click(); // returns once answered, or at the bound
    // Whatever the outcome, the key is never shown, and the button is enabled again afterwards.
    QCOMPARE(dialog.test_result()->text(), shown);
    QVERIFY(!dialog.test_result()->text().contains(secret));
    QVERIFY(dialog.test_button()->isEnabled());
    // Exactly one request to the reverse-geocode path is sent when there is a key and a valid
    // host. With no key or an invalid host, none is sent.
    if (!key.isEmpty() && answer != QLatin1String("host")) {
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(server.last_url().path().endsWith(QStringLiteral("/v3/geocode/regeo")));
    } else {
        QVERIFY(server.requests().isEmpty());
    }
    // Nothing was stored by testing.
    QCOMPARE(Settings::text(*m_store, Settings::amap_key), QString());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
