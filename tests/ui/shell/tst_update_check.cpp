// The update check against a real HTTP server on 127.0.0.1 (a QTcpServer in this process,
// served by the check's own event loop), the notice dialog, and the real program ended by
// pressing the notice's button under a virtual display.

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

#include "core/base/config_manager.h"
#include "core/update/UpdateCheck.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/UpdateDialog.h"

namespace {

// One canned answer for a request path. `_read` looks at `hang` first, then `tail_bytes`, then
// `trickle_ms`, so a route that sets several of them only gets the first one that applies. Brace
// initialisers elsewhere fill the fields in declaration order (status, content type, body,
// location, hang) and leave the two timing fields at zero.
struct Route {
    // Written into the status line as it stands. The reason phrase is always "X", so a client can
    // only go by this number.
    int status = 200;
    // The default declares UTF-8. The charset tests replace it with the header they want to send.
    QByteArray content_type = "text/html; charset=utf-8";
    QByteArray body;
    // A `Location` header is sent only when this is non-empty. It may be a relative path such as
    // "/again" or a full URL.
    QByteArray location;
    bool hang = false; // accept the request and never answer
    int trickle_ms = 0; // send the body in 20 pieces this far apart
    // Because `tail_bytes` is checked before `trickle_ms`, a route that sets both sends its head
    // at once and then only the tail, one byte at a time.
    int tail_bytes = 0; // send all but this many bytes at once, then one byte a second
};

// A minimal HTTP/1.1 server: one request per connection, answered from a table of paths.
class LocalHttpServer : public QObject {
public:
    // The server object has to exist before `start()`, because connections are accepted only
    // through this connection to `_accept`.
    LocalHttpServer() { connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::_accept); }

    // Port 0 makes the system pick a free port, which `serverPort()` reports afterwards. The
    // result is false if the server cannot listen.
    bool start() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    // `insert` replaces any route already stored for the same path. Rows that reuse one path, such
    // as "/charset" or "/announce", therefore serve only their own page.
    void route(const QByteArray &path, const Route &route) { m_routes.insert(path, route); }
    // Counts every accepted connection and is never reset. Callers compare it before and after a
    // step to tell whether any request was made.
    int connections() const { return m_connections; }

private:
    // One `newConnection` signal can stand for several queued sockets, so the loop drains all of
    // them. Each socket is parented to this object, so it lives until the server object is
    // destroyed and not just until it disconnects.
    void _accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        }
    }

    // Collects bytes until the blank line that ends the headers, answers once from the route
    // table, and ignores any request body.
    void _read(QTcpSocket *socket)
    {
        // `operator[]` creates an empty buffer on a socket's first read. The entry then keeps
        // growing across `readyRead` calls.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        // Headers that are still incomplete are kept, and the next `readyRead` adds to them.
        if (!buffer.contains("\r\n\r\n"))
            return;
        // A request line such as "GET /announce HTTP/1.1" splits on spaces into three parts. Part
        // 1 is the path, and any query stays in the lookup key.
        const QList<QByteArray> request_line = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QByteArray path = request_line.size() > 1 ? request_line.at(1) : QByteArray("/");
        // Paths with no route get a 404 in plain text. This is how the "/nothing-here" and
        // "/missing" rows fail.
        const Route found = m_routes.value(path, Route { 404, "text/plain", "not here", {}, false });
        // A hanging route leaves the socket open and silent, so only the client's own time-out can
        // end the request.
        if (found.hang)
            return;

        QByteArray answer = "HTTP/1.1 " + QByteArray::number(found.status) + " X\r\n";
        answer += "Content-Type: " + found.content_type + "\r\n";
        // `Content-Length` is the full body size even when the body is sent slowly, so the client
        // keeps waiting for the remaining bytes.
        answer += "Content-Length: " + QByteArray::number(found.body.size()) + "\r\n";
        if (!found.location.isEmpty())
            answer += "Location: " + found.location + "\r\n";
        // Every branch closes the connection after its last byte, which keeps the server to one
        // request per connection.
        answer += "Connection: close\r\n\r\n";
        if (found.tail_bytes > 0) {
            // The head is clamped at zero. A 30-byte body with `tail_bytes` 40 sends nothing up
            // front and then every byte at one per second.
            const qsizetype head = qMax<qsizetype>(0, found.body.size() - found.tail_bytes);
            socket->write(answer + found.body.left(head));
            // The timer is a child of the socket, so it goes away with the socket.
            auto *timer = new QTimer(socket);
            connect(
                timer, &QTimer::timeout, socket, [socket, timer, body = found.body, sent = head]() mutable {
                    socket->write(body.mid(sent, 1));
                    // After the last byte the timer stops and the socket is closed.
                    // `disconnectFromHost` waits until buffered writes have gone out.
                    if (++sent >= body.size()) {
                        timer->stop();
                        socket->disconnectFromHost();
                    }
                });
            // One byte per second, so a tail of 40 bytes takes about forty seconds to finish.
            timer->start(1000);
            return;
        }
        // With no slow sending set, headers and body go out in one write and the connection
        // closes.
        if (found.trickle_ms <= 0) {
            socket->write(answer + found.body);
            socket->disconnectFromHost();
            return;
        }
        socket->write(answer);
        auto *timer = new QTimer(socket);
        // Dividing by 20 and adding 1 keeps the piece size at least one byte and the count at
        // twenty pieces or fewer. A 1000-byte body gives pieces of 51, with twenty writes and the
        // last one carrying 31 bytes. An empty body gives piece 1 and stops on the first tick.
        const qsizetype piece = found.body.size() / 20 + 1;
        connect(timer, &QTimer::timeout, socket,
            [socket, timer, body = found.body, piece, sent = qsizetype(0)]() mutable {
                socket->write(body.mid(sent, piece));
                sent += piece;
                if (sent >= body.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
        // The first piece leaves only after one interval, so the whole body takes about twenty
        // intervals.
        timer->start(found.trickle_ms);
    }

    QTcpServer m_server;
    QHash<QByteArray, Route> m_routes;
    // Partial request bytes for each socket, kept until the headers are complete.
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_connections = 0;
};

// An announcement page shaped like the blog post the program reads.
QString page_html(const QString &title, const QString &body)
{
    // The title is HTML-escaped and the body is inserted raw, so the body can carry markup. The
    // multi-argument `arg` fills %1 and %2 in one pass, which means a '%' inside the title is not
    // substituted again. The title ends up in an anchor whose class list includes postTitle2, and
    // the body in a div whose class list includes postBody.
    return QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"zh-cn\"><head><meta charset=\"utf-8\"><title>公告</title></head>\n"
        "<body><div id=\"main\"><h1 class=\"postTitle\">\n"
        "<a id=\"cb_post_title_url\" class=\"postTitle2 vertical-middle\" "
        "href=\"/p/1\">\n<span>%1</span>\n</a>"
        "</h1>\n<div id=\"cnblogs_post_body\" class=\"blogpost-body "
        "postBody\">%2</div>\n</div></body></html>\n")
        .arg(title.toHtmlEscaped(), body);
}

// Status 200 with the default UTF-8 content type, and the page encoded as UTF-8 to match.
Route html_route(const QString &html)
{
    Route route;
    route.body = html.toUtf8();
    return route;
}

// What the watcher recorded about the notice. Every field keeps its default until a visible modal
// `UpdateDialog` is found.
struct Seen {
    bool shown = false;
    QString window_title;
    QString title;
    QString content;
    QString button;
    QString link;
    bool cancel_hidden = false;
    bool frameless = false;
    bool translucent = false;
    // True only when a close event sent to the native window and then `close()` both left the
    // dialog on screen.
    bool close_refused = false;
    // True when Escape made the dialog emit `rejected` and it was hidden afterwards.
    bool rejected = false;
    bool main_window_shown = false; // a main window was on screen when the notice came
};

// Watches for the modal notice while `check_update` runs, records it, tries to close it the
// way the window system would, then dismisses it with Escape.
class NoticeWatcher {
public:
    // Polls every 10 ms from the moment it is constructed. The notice runs its own modal loop, so
    // these polls happen inside that loop. A watcher therefore has to be created before the call
    // that shows the notice, and it must outlive that call, because the lambda uses `this`.
    NoticeWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { _poll(); });
        m_timer.start();
    }

    Seen seen;

private:
    // Acts once. After recording and dismissing a notice it sets `shown` and stops the timer, and
    // any later tick returns straight away.
    void _poll()
    {
        if (seen.shown)
            return;
        UpdateDialog *dialog = nullptr;
        // Keeps the last visible `UpdateDialog` among the top-level widgets.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<UpdateDialog *>(widget); candidate && candidate->isVisible())
                dialog = candidate;
        }
        // Waits until the dialog is the active modal widget, meaning its modal loop is running, so
        // the Escape below ends that loop and lets the blocked caller return.
        if (!dialog || QApplication::activeModalWidget() != dialog)
            return;

        seen.shown = true;
        // Records whether any `MainWindow` was visible at the moment the notice appeared.
        // `window_is_shown_before_the_check` relies on this.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<MainWindow *>(widget) && widget->isVisible())
                seen.main_window_shown = true;
        }
        seen.window_title = dialog->windowTitle();
        seen.title = dialog->ui()->label_title->text();
        seen.content = dialog->ui()->label_content->text();
        seen.button = dialog->ui()->pushButton_download->text();
        seen.link = dialog->link();
        seen.cancel_hidden = dialog->ui()->pushButton_cancel->isHidden();
        seen.frameless = dialog->windowFlags().testFlag(Qt::FramelessWindowHint);
        seen.translucent = dialog->testAttribute(Qt::WA_TranslucentBackground);

        // A `QCloseEvent` sent to the `QWindow` imitates the window manager's close button. The
        // widget-level `close()` after it returns false when the close event is ignored.
        QCloseEvent close_request;
        QCoreApplication::sendEvent(dialog->windowHandle(), &close_request);
        const bool closed_by_call = dialog->close();
        seen.close_refused = !closed_by_call && dialog->isVisible();

        bool rejected = false;
        // The lambda captures a local by reference, so it is disconnected as soon as the key press
        // has been handled.
        const QMetaObject::Connection watch
            = QObject::connect(dialog, &QDialog::rejected, [&rejected] { rejected = true; });
        // `QDialog` handles Escape by calling `reject()`, which emits `rejected`, hides the dialog
        // and ends its modal loop.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QObject::disconnect(watch);
        seen.rejected = rejected && !dialog->isVisible();
        m_timer.stop();
    }

    QTimer m_timer;
};

// The exact notice text expected when the page cannot be fetched.
const QString kNetworkText
    = QStringLiteral("别担心，这只是一次小小的插曲，您的满意始终是我们的追求。\n\n网络开了点小差\n\n"
                     "请检查网络后重新启动，我们期待不久的将来与您重逢。");

// The failure notice's text: a fixed prefix followed by the error, for example the
// float-conversion message or the unsupported-scheme message.
QString failure_text(const QString &error)
{
    return QStringLiteral(
               "更新失败，但您的支持始终是我们前行的重要力量。未来可期，敬请放心，我们一直在努力。\n"
               "检查更新时出错了: ")
        + error;
}

} // namespace

// Registers the enum with the metatype system so it can serve as a QTest data column.
Q_DECLARE_METATYPE(UpdateCheckResult::Kind)

class TestUpdateCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls `initTestCase` once, `init` before every data row of every test, and
    // `cleanupTestCase` at the end.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void announcement_data();
    void announcement();
    void page_elements_data();
    void page_elements();
    void network_failures_data();
    void network_failures();
    void declared_charset_data();
    void declared_charset();
    void redirect_is_followed();
    void slow_page_within_the_bound();
    void trickling_page_is_cut_at_the_bound();
    void redirect_elsewhere_is_refused_data();
    void redirect_elsewhere_is_refused();
    void only_web_addresses_are_fetched_data();
    void only_web_addresses_are_fetched();

    void dialog_layout();
    void check_update_shows_notice_data();
    void check_update_shows_notice();
    void check_update_without_address_makes_no_request_data();
    void check_update_without_address_makes_no_request();
    void window_is_shown_before_the_check();
    void notice_button_ends_the_program();

private:
    void _install_store(const QJsonValue &update_url);

    // One server for the whole run. Routes added by one test stay in place for the tests that
    // follow.
    LocalHttpServer m_server;
    QTemporaryDir m_dir;
    // Owns the store whose raw pointer was handed to `set_config_manager`.
    std::unique_ptr<ConfigManager> m_store;
    // Gives each installed store its own folder: store1, store2, and so on.
    int m_store_count = 0;
};

void TestUpdateCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.start());
    // Registered once and used by the silent-server row of `network_failures` and the time-out row
    // of `check_update_shows_notice`.
    m_server.route("/hang", Route { 200, "text/html", {}, {}, true });
}

void TestUpdateCheck::init()
{
    // Before every row, a store with no `update_url` is installed, so a test that does not install
    // its own gets no address.
    _install_store(QJsonValue::Undefined);
}

void TestUpdateCheck::cleanupTestCase()
{
    // The registration is cleared before the store it points to is destroyed.
    set_config_manager(nullptr);
    m_store.reset();
}

// A fresh store in its own folder; `update_url` is written into its file unless undefined.
void TestUpdateCheck::_install_store(const QJsonValue &update_url)
{
    // The third call, for example, creates "store3".
    const QString folder = m_dir.filePath(QStringLiteral("store%1").arg(++m_store_count));
    QVERIFY(QDir().mkpath(folder));
    QJsonObject settings;
    // An undefined value leaves the key out entirely. Empty and blank strings are written, which
    // gives the three rows in `check_update_without_address_makes_no_request`.
    if (!update_url.isUndefined())
        settings.insert(QStringLiteral("update_url"), update_url);
    QJsonObject root;
    root.insert(QStringLiteral("folders"), QJsonArray());
    root.insert(QStringLiteral("settings"), settings);
    QFile file(folder + QStringLiteral("/moxafen_config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(root).toJson());
    file.close();

    // The configuration file and the cache-location file sit together in the store's folder.
    auto store = std::make_unique<ConfigManager>(
        folder + QStringLiteral("/moxafen_config.json"), folder + QStringLiteral("/cache_location.json"));
    // The new store is registered before `m_store` is reassigned, and reassigning destroys the
    // previous store. The registered pointer never refers to a store that has already been freed,
    // and `store.get()` stays valid after the move.
    set_config_manager(store.get());
    m_store = std::move(store);
}

void TestUpdateCheck::announcement_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<UpdateCheckResult::Kind>("kind");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");

    using K = UpdateCheckResult::Kind;
    const QString body = QStringLiteral("<p>修复了若干问题</p>\n<p>整理更快了</p>==内部备注");
    // Paragraphs are joined with a newline, and the "==" note after them is gone.
    const QString body_text = QStringLiteral("修复了若干问题\n整理更快了");
    QTest::newRow("newer version") << QStringLiteral("墨禾 1.4 发布==1.4==https://example.com/get") << body
                                   << K::Notice << QStringLiteral("墨禾 1.4 发布") << body_text
                                   << QStringLiteral("https://example.com/get") << QString();
    QTest::newRow("same version") << QStringLiteral("标题==1.3==link") << body << K::Nothing << QString()
                                  << QString() << QString() << QString();
    // Read as numbers, 1.30 equals 1.3, so it counts as the same version. Likewise 1.10 is 1.1,
    // which is older.
    QTest::newRow("1.30 reads as 1.3") << QStringLiteral("标题==1.30==link") << body << K::Nothing
                                       << QString() << QString() << QString() << QString();
    QTest::newRow("1.10 reads as 1.1") << QStringLiteral("标题==1.10==link") << body << K::Nothing
                                       << QString() << QString() << QString() << QString();
    QTest::newRow("older version") << QStringLiteral("标题==0.9==link") << body << K::Nothing << QString()
                                   << QString() << QString() << QString();
    // A title with fewer than two separators is not an announcement and quietly gives `Nothing`.
    QTest::newRow("single separator") << QStringLiteral("标题==1.4") << body << K::Nothing << QString()
                                      << QString() << QString() << QString();
    QTest::newRow("no separator") << QStringLiteral("标题 1.4") << body << K::Nothing << QString()
                                  << QString() << QString() << QString();
    // Only the first two separators split the title, so the link keeps every "==" that follows.
    QTest::newRow("link keeps its separators")
        << QStringLiteral("新版==2==https://example.com/?a==b==c") << QStringLiteral("正文") << K::Notice
        << QStringLiteral("新版") << QStringLiteral("正文") << QStringLiteral("https://example.com/?a==b==c")
        << QString();
    // The whole string is trimmed before it is split and the fields are not trimmed. "  新版 ==  1.5
    // == link " becomes "新版 ", "  1.5  " and " link". The body trims to "正文 ==备注" and keeps "正文 ".
    QTest::newRow("spaces around the fields")
        << QStringLiteral("  新版 ==  1.5  == link ") << QStringLiteral("  \n  正文 ==备注") << K::Notice
        << QStringLiteral("新版 ") << QStringLiteral("正文 ") << QStringLiteral(" link") << QString();
    // A body with no "==" is kept whole, including a single '='.
    QTest::newRow("body without separator is shown whole")
        << QStringLiteral("新版==1.4==link") << QStringLiteral("第一行\n第二行 a=b") << K::Notice
        << QStringLiteral("新版") << QStringLiteral("第一行\n第二行 a=b") << QStringLiteral("link")
        << QString();
    // The error quotes the exact version text that could not be parsed. An empty version and the
    // digits with a comma fail the same way.
    QTest::newRow("version not a number")
        << QStringLiteral("新版==1.4 beta==link") << body << K::Failure << QString() << QString() << QString()
        << QStringLiteral("could not convert string to float: '1.4 beta'");
    QTest::newRow("empty version") << QStringLiteral("新版====link") << body << K::Failure << QString()
                                   << QString() << QString()
                                   << QStringLiteral("could not convert string to float: ''");
    QTest::newRow("grouped digits are not a number")
        << QStringLiteral("新版==1,4==link") << body << K::Failure << QString() << QString() << QString()
        << QStringLiteral("could not convert string to float: '1,4'");
}

// Compares only the columns that apply to the row's kind. `QTEST` reads the named column of the
// current row.
void TestUpdateCheck::announcement()
{
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(UpdateCheckResult::Kind, kind);

    m_server.route("/announce", html_route(page_html(title, body)));
    const UpdateCheckResult result
        = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/announce")));

    QCOMPARE(result.kind, kind);
    if (kind == UpdateCheckResult::Kind::Notice) {
        QTEST(result.headline, "headline");
        QTEST(result.text, "text");
        QTEST(result.link, "link");
    }
    if (kind == UpdateCheckResult::Kind::Failure)
        QTEST(result.error, "error");
}

// The headline comes from the first `<a>` whose class list contains the whole token postTitle2.
// The text comes from the first `<div>` whose class list contains postBody. A page without either
// one is a `Failure`.
void TestUpdateCheck::page_elements_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<UpdateCheckResult::Kind>("kind");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("text");

    using K = UpdateCheckResult::Kind;
    const QString body = QStringLiteral("<div class=\"postBody\">正文</div>");
    QTest::newRow("no title element")
        << QStringLiteral("<html><body><h1>新版==1.4==x</h1>%1</body></html>").arg(body) << K::Failure
        << QString() << QString();
    QTest::newRow("class is a whole name")
        << QStringLiteral("<html><body><a class=\"postTitle2x\">新版==1.4==x</a>%1</body></html>").arg(body)
        << K::Failure << QString() << QString();
    QTest::newRow("title class on another element")
        << QStringLiteral("<html><body><span class=\"postTitle2\">新版==1.4==x</span>%1</body></html>")
               .arg(body)
        << K::Failure << QString() << QString();
    QTest::newRow("no body element") << QStringLiteral(
        "<html><body><a class=\"postTitle2\">新版==1.4==x</a><p class=\"postBody\">正文</p></body></html>")
                                     << K::Failure << QString() << QString();
    // A missing body outweighs a title with only two parts: the result is `Failure` and not the
    // `Nothing` such a title alone would give.
    QTest::newRow("missing body outweighs a two-part title")
        << QStringLiteral("<html><body><a class=\"postTitle2\">新版==1.4</a></body></html>") << K::Failure
        << QString() << QString();
    QTest::newRow("class among others, tabs and line breaks")
        << QStringLiteral("<html><body><a class=\"x\tpostTitle2\ny\">新版==1.4==x</a>"
                          "<div class=\"a postBody\">正文</div></body></html>")
        << K::Notice << QStringLiteral("新版") << QStringLiteral("正文");
    // The body may come before the title. The text of nested elements is joined and `&amp;` is
    // decoded. A second title or body is ignored, including its version 9.
    QTest::newRow("first of each is taken, text of nested elements joined")
        << QStringLiteral(
               "<html><body><div class=\"postBody\"><b>第一</b>段&amp;<i>尾</i></div>"
               "<a class=\"postTitle2\"><span>新</span>版==<em>1.4</em>==x</a>"
               "<a class=\"postTitle2\">旧版==9==y</a><div class=\"postBody\">第二</div></body></html>")
        << K::Notice << QStringLiteral("新版") << QStringLiteral("第一段&尾");
    // Unquoted attributes and unclosed elements are still read up to the end of the input.
    QTest::newRow("broken markup is read as far as it goes")
        << QStringLiteral("<html><body><a class=postTitle2>新版==1.4==x<div class=postBody>正文<p>更多")
        << K::Notice << QStringLiteral("新版") << QStringLiteral("正文更多");
    QTest::newRow("not html at all") << QStringLiteral("{\"version\": 1.4}") << K::Failure << QString()
                                     << QString();
    QTest::newRow("empty page") << QString() << K::Failure << QString() << QString();
}

void TestUpdateCheck::page_elements()
{
    QFETCH(QString, html);
    QFETCH(UpdateCheckResult::Kind, kind);

    m_server.route("/page", html_route(html));
    const UpdateCheckResult result = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/page")));

    QCOMPARE(result.kind, kind);
    // Every structural failure here carries the same server-error text.
    if (kind == UpdateCheckResult::Kind::Failure)
        QCOMPARE(result.error, QStringLiteral("服务器出问题了"));
    if (kind == UpdateCheckResult::Kind::Notice) {
        QTEST(result.headline, "headline");
        QTEST(result.text, "text");
    }
}

// Any status from 400 to 599 is a `NetworkFailure`, even when the page is a valid announcement. A
// status of 0 means no route is installed: "/hang" was registered earlier, and an empty path
// stands for a closed port.
void TestUpdateCheck::network_failures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("404") << QStringLiteral("/missing") << 404;
    QTest::newRow("400") << QStringLiteral("/bad") << 400;
    QTest::newRow("500 with a readable page") << QStringLiteral("/broken") << 500;
    QTest::newRow("599") << QStringLiteral("/odd") << 599;
    QTest::newRow("accepted, never answered") << QStringLiteral("/hang") << 0;
    QTest::newRow("nobody listening") << QString() << 0;
}

void TestUpdateCheck::network_failures()
{
    QFETCH(QString, path);
    QFETCH(int, status);

    QUrl address;
    if (path.isEmpty()) {
        // The server listens only to reserve a free port. It is destroyed at the end of the block,
        // so by the time the fetch runs nobody is listening on that port.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        address = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    } else {
        address = m_server.url(path);
    }
    if (status != 0) {
        // Each row carries a valid announcement, so only the status decides the outcome.
        Route route = html_route(page_html(QStringLiteral("新版==1.4==x"), QStringLiteral("正文")));
        route.status = status;
        m_server.route(path.toUtf8(), route);
    }

    // A short time-out keeps the silent server's row quick; the program's own 5 seconds are
    // exercised through check_update below.
    const UpdateCheckResult result = UpdateCheck::fetch_update_notice(address, 300);
    QCOMPARE(result.kind, UpdateCheckResult::Kind::NetworkFailure);
}

// Order of precedence: a charset in `Content-Type`, then the page's meta tag, then UTF-8 when
// nothing is declared.
void TestUpdateCheck::declared_charset_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("meta");

    QTest::newRow("GBK by Content-Type, page says so too")
        << QByteArray("GBK") << QByteArray("text/html; charset=GBK") << QByteArray("<meta charset=\"gbk\">");
    QTest::newRow("GBK by Content-Type only, quoted and lower case")
        << QByteArray("GBK") << QByteArray("text/html;charset=\"gbk\"") << QByteArray();
    QTest::newRow("GB18030 by Content-Type")
        << QByteArray("GB18030") << QByteArray("text/html; charset=GB18030") << QByteArray();
    // The body really is UTF-8 and the meta tag claims gbk. The header's utf-8 has to win for the
    // text to come out right.
    QTest::newRow("Content-Type wins over a wrong meta tag") << QByteArray(
        "UTF-8") << QByteArray("text/html; charset=utf-8") << QByteArray("<meta charset=\"gbk\">");
    QTest::newRow("no charset in Content-Type: the page's meta tag")
        << QByteArray("GBK") << QByteArray("text/html")
        << QByteArray("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">");
    QTest::newRow("nothing declared: UTF-8")
        << QByteArray("UTF-8") << QByteArray("text/html") << QByteArray();
}

void TestUpdateCheck::declared_charset()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, meta);

    // The headline, body and link include characters such as the middle dot, curly quotes and
    // dashes, which change bytes between these encodings.
    const QString html
        = QStringLiteral("<html><head>%1</head><body>"
                         "<a class=\"postTitle2\">墨禾相册·全新版本==1.4==https://example.com/下载</a>"
                         "<div class=\"postBody\">整理照片更省心“引号”——破折号==备注</div></body></html>")
              .arg(QString::fromLatin1(meta));
    QStringEncoder encoder(encoding.constData());
    QVERIFY2(encoder.isValid(), encoding.constData());
    Route route;
    route.content_type = content_type;
    route.body = encoder.encode(html);
    QVERIFY(!encoder.hasError());
    // For GBK and GB18030 the bytes differ from UTF-8, so a reader that ignored the declared
    // charset could not produce the expected strings.
    if (encoding != "UTF-8")
        QVERIFY(route.body != html.toUtf8());
    m_server.route("/charset", route);

    const UpdateCheckResult result
        = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/charset")));
    QCOMPARE(result.kind, UpdateCheckResult::Kind::Notice);
    QCOMPARE(result.headline, QStringLiteral("墨禾相册·全新版本"));
    QCOMPARE(result.text, QStringLiteral("整理照片更省心“引号”——破折号"));
    // A link with non-ASCII characters comes back as plain text.
    QCOMPARE(result.link, QStringLiteral("https://example.com/下载"));
}

void TestUpdateCheck::redirect_is_followed()
{
    // The 301 points to a relative "/again", which is resolved against the current address.
    // "/again" then sends a 302 with a full URL, so two redirects are followed in a row.
    m_server.route("/moved", Route { 301, "text/html", "<html>moved</html>", "/again", false });
    m_server.route(
        "/again", Route { 302, "text/html", {}, m_server.url(QStringLiteral("/final")).toEncoded(), false });
    m_server.route("/final", html_route(page_html(QStringLiteral("迁移后==1.4==x"), QStringLiteral("正文"))));

    const UpdateCheckResult result = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/moved")));
    QCOMPARE(result.kind, UpdateCheckResult::Kind::Notice);
    QCOMPARE(result.headline, QStringLiteral("迁移后"));
}

// A page that arrives in pieces within the bound is read as usual.
void TestUpdateCheck::slow_page_within_the_bound()
{
    // The body text repeats 200 times. In twenty pieces 50 ms apart it arrives over about a
    // second.
    Route route
        = html_route(page_html(QStringLiteral("慢慢来==1.4==x"), QStringLiteral("正文").repeated(200)));
    route.trickle_ms = 50;
    m_server.route("/slow", route);

    const UpdateCheckResult result = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/slow")));
    QCOMPARE(result.kind, UpdateCheckResult::Kind::Notice);
    QCOMPARE(result.headline, QStringLiteral("慢慢来"));
}

// A server that trickles its page a byte a second cannot hold start-up: the whole request
// ends at the program's time-out, as a failed connection.
void TestUpdateCheck::trickling_page_is_cut_at_the_bound()
{
    Route route = html_route(page_html(QStringLiteral("涓涓细流==1.4==x"), QStringLiteral("正文")));
    // The head goes out at once and the last 40 bytes follow one per second, so the page would not
    // be complete for about forty seconds.
    route.tail_bytes = 40; // forty seconds for the last bytes
    m_server.route("/trickle", route);

    std::optional<UpdateCheckResult> result;
    // The fetch is started from a zero-delay timer, so it runs inside the event processing of the
    // wait below. `result` is captured by reference and stays in scope for that whole wait.
    QTimer::singleShot(0, this, [this, &result] {
        result = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/trickle")));
    });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QCOMPARE(result->kind, UpdateCheckResult::Kind::NetworkFailure);
    // The expected outcome is the time-out's `NetworkFailure` with the connection-timed-out text,
    // not a `Notice` assembled from the late bytes.
    QCOMPARE(result->error, QStringLiteral("连接超时"));
}

// A redirect can only lead to another web page: never to a local file, never from https down.
void TestUpdateCheck::redirect_elsewhere_is_refused_data()
{
    // A redirect to any of these schemes ends as a `NetworkFailure`. A starting address with the
    // same schemes gives a `Failure` instead.
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("file") << QByteArray("file:///etc/hostname");
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/announce");
    QTest::newRow("data") << QByteArray("data:text/html,%3Ca%20class=postTitle2%3Ex==9==y%3C/a%3E");
}

void TestUpdateCheck::redirect_elsewhere_is_refused()
{
    QFETCH(QByteArray, location);
    m_server.route("/elsewhere", Route { 302, "text/html", {}, location, false });
    const UpdateCheckResult result
        = UpdateCheck::fetch_update_notice(m_server.url(QStringLiteral("/elsewhere")));
    QCOMPARE(result.kind, UpdateCheckResult::Kind::NetworkFailure);
}

void TestUpdateCheck::only_web_addresses_are_fetched_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/announce");
    QTest::newRow("data") << QStringLiteral("data:text/html,<a class=postTitle2>x==9==y</a>");
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1/announce");
    QTest::newRow("no host") << QStringLiteral("http:///announce");
}

void TestUpdateCheck::only_web_addresses_are_fetched()
{
    QFETCH(QString, address);
    const UpdateCheckResult result = UpdateCheck::fetch_update_notice(QUrl(address, QUrl::StrictMode));
    QCOMPARE(result.kind, UpdateCheckResult::Kind::Failure);
    // Only the prefix is compared, because the message continues with ": " and the address, as in
    // the "address of another scheme" notice row.
    QVERIFY2(
        result.error.startsWith(QStringLiteral("更新地址不是 http 或 https 网址")), qPrintable(result.error));
}

void TestUpdateCheck::dialog_layout()
{
    UpdateDialog dialog(QStringLiteral("新版本"), QStringLiteral("正文"), true, QStringLiteral("https://x"));
    Ui_UpdateDialog *ui = dialog.ui();
    QCOMPARE(dialog.size(), QSize(512, 320));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("墨禾通知"));
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
    // The dialog is created without a parent, so it is a top-level window of its own.
    QVERIFY(!dialog.parent());
    QCOMPARE(ui->label_title->text(), QStringLiteral("新版本"));
    QCOMPARE(ui->label_content->text(), QStringLiteral("正文"));
    QVERIFY(ui->label_content->wordWrap());
    QCOMPARE(ui->label_title->font().pointSize(), 22);
    QVERIFY(ui->label_title->font().bold());
    QCOMPARE(ui->label_content->font().pointSize(), 12);
    QCOMPARE(ui->pushButton_download->text(), QStringLiteral("立即下载"));
    QCOMPARE(ui->pushButton_cancel->text(), QStringLiteral("暂不更新"));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!ui->pushButton_cancel->isVisible());
    QCOMPARE(ui->pushButton_download->size(), QSize(88, 30));
    // The panel is inset 9 px on every side: 512 − 18 = 494 and 320 − 18 = 302.
    QCOMPARE(ui->frame->geometry(), QRect(0, 0, 512, 320));
    QCOMPARE(ui->widget_3->geometry(), QRect(9, 9, 494, 302));
    // The button row ends 6 px before the gradient panel's 18 px margin.
    QCOMPARE(ui->pushButton_download->geometry().right(), ui->widget_3->width() - 18 - 6 - 1);
    // Stretches 1, 3, 1: the text gets the most room, the title sits above it.
    QVERIFY(ui->label_content->height() > 2 * ui->label_title->height());
    // From top to bottom the order is title, then content, then the button row, with no overlap.
    QVERIFY(ui->label_title->geometry().bottom() < ui->label_content->geometry().top());
    QVERIFY(ui->label_content->geometry().bottom() < ui->pushButton_download->geometry().top());

    // The painted look: transparent outside the rounded frame, the frame's pale blue between
    // its edge and the panel, the panel purple at the top and lilac at the bottom.
    const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Positions are given in logical pixels and scaled by the grab's device pixel ratio. At ratio
    // 2, the point (4, 160) is read at (8, 320).
    const qreal ratio = image.devicePixelRatio();
    const auto at
        = [&](int x, int y) { return image.pixelColor(QPoint(qRound(x * ratio), qRound(y * ratio))); };
    // Point (1, 1) lies outside the rounded corner, so it is fully transparent.
    QCOMPARE(at(1, 1).alpha(), 0);
    // x = 4 falls in the 9 px gap between the frame's edge and the panel, which is the frame's
    // solid colour.
    QCOMPARE(at(4, 160), QColor(245, 249, 254));
    // y = 12 is just inside the panel's top edge at 9, and y = 307 is just inside its bottom edge
    // at 310. Each channel may differ by 6 because the colours come from a gradient.
    const QColor top = at(256, 12);
    const QColor bottom = at(100, 307);
    QVERIFY2(qAbs(top.red() - 105) <= 6 && qAbs(top.green() - 27) <= 6 && qAbs(top.blue() - 253) <= 6,
        qPrintable(top.name()));
    QVERIFY2(
        qAbs(bottom.red() - 200) <= 6 && qAbs(bottom.green() - 160) <= 6 && qAbs(bottom.blue() - 240) <= 6,
        qPrintable(bottom.name()));
}

// The routes are set up here, before the rows run, and they persist on the shared server. Every
// row that is not a `Notice` expects the failure title, the dismiss button text and the fallback
// link.
void TestUpdateCheck::check_update_shows_notice_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("link");

    m_server.route("/notice",
        html_route(page_html(QStringLiteral("墨禾 1.4 来了==1.4==https://example.com/get"),
            QStringLiteral("更快的整理\n更准的去重==备注"))));
    m_server.route("/nan", html_route(page_html(QStringLiteral("墨禾==一点四==x"), QStringLiteral("正文"))));
    m_server.route("/notitle",
        html_route(QStringLiteral("<html><body><div class=\"postBody\">正文</div></body></html>")));
    Route gbk;
    gbk.content_type = "text/html; charset=gbk";
    // The page is encoded in GBK and the header declares the charset in lower case.
    gbk.body = QStringEncoder("GBK").encode(
        page_html(QStringLiteral("中文公告==1.5==x"), QStringLiteral("请更新")));
    m_server.route("/gbk", gbk);

    // Every failure notice carries `UpdateDialog::kFallbackLink` in place of a link taken from the
    // page.
    const QString fallback = UpdateDialog::kFallbackLink;
    QTest::newRow("newer version") << QStringLiteral("/notice") << QStringLiteral("墨禾 1.4 来了")
                                   << QStringLiteral("更快的整理\n更准的去重") << QStringLiteral("立即下载")
                                   << QStringLiteral("https://example.com/get");
    QTest::newRow("page in GBK") << QStringLiteral("/gbk") << QStringLiteral("中文公告")
                                 << QStringLiteral("请更新") << QStringLiteral("立即下载")
                                 << QStringLiteral("x");
    QTest::newRow("version not a number")
        << QStringLiteral("/nan") << QStringLiteral("检查更新失败")
        << failure_text(QStringLiteral("could not convert string to float: '一点四'"))
        << QStringLiteral("我知道了") << fallback;
    QTest::newRow("no title element")
        << QStringLiteral("/notitle") << QStringLiteral("检查更新失败")
        << failure_text(QStringLiteral("服务器出问题了")) << QStringLiteral("我知道了") << fallback;
    QTest::newRow("404") << QStringLiteral("/nothing-here") << QStringLiteral("网络连接失败") << kNetworkText
                         << QStringLiteral("我知道了") << fallback;
    // "/hang" never answers, so this row lasts the full time-out of `check_update`.
    QTest::newRow("time-out") << QStringLiteral("/hang") << QStringLiteral("网络连接失败") << kNetworkText
                              << QStringLiteral("我知道了") << fallback;
    QTest::newRow("address of another scheme")
        << QStringLiteral("file:///etc/passwd") << QStringLiteral("检查更新失败")
        << failure_text(QStringLiteral("更新地址不是 http 或 https 网址: file:///etc/passwd"))
        << QStringLiteral("我知道了") << fallback;
}

// Through the program's own path: the setting in a store file, check_update, the modal notice.
// Escape dismisses the notice and check_update returns, so start-up would go on.
void TestUpdateCheck::check_update_shows_notice()
{
    QFETCH(QString, path);
    // A value that starts with '/' becomes a URL on the local server. Anything else, such as the
    // file address, is stored exactly as written.
    const QString address = path.startsWith(QLatin1Char('/')) ? m_server.url(path).toString() : path;
    _install_store(address);

    // The watcher must be running before `check_update` starts, because `check_update` blocks
    // inside the notice's modal loop and the watcher is what dismisses it.
    NoticeWatcher watcher;
    check_update(*m_store);

    QVERIFY(watcher.seen.shown);
    QCOMPARE(watcher.seen.window_title, QStringLiteral("墨禾通知"));
    QTEST(watcher.seen.title, "title");
    QTEST(watcher.seen.content, "content");
    QTEST(watcher.seen.button, "button");
    QTEST(watcher.seen.link, "link");
    QVERIFY(watcher.seen.cancel_hidden);
    QVERIFY(watcher.seen.frameless);
    QVERIFY(watcher.seen.translucent);
    // The notice stays open when closed from the window system or by `close()`. Only Escape ends
    // it.
    QVERIFY(watcher.seen.close_refused);
    QVERIFY(watcher.seen.rejected);
}

// An absent setting, an empty string and a string of spaces all count as no address.
void TestUpdateCheck::check_update_without_address_makes_no_request_data()
{
    QTest::addColumn<QJsonValue>("update_url");
    QTest::newRow("no setting") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("empty") << QJsonValue(QString());
    QTest::newRow("blank") << QJsonValue(QStringLiteral("   "));
}

void TestUpdateCheck::check_update_without_address_makes_no_request()
{
    QFETCH(QJsonValue, update_url);
    _install_store(update_url);
    m_server.route("/", html_route(page_html(QStringLiteral("新版==9==x"), QStringLiteral("正文"))));

    // Comparing the connection count before and after shows whether any request reached the
    // server.
    const int before = m_server.connections();
    NoticeWatcher watcher;
    check_update(*m_store);
    // One round of event processing lets any queued work run before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!watcher.seen.shown);
    QCOMPARE(m_server.connections(), before);
}

// The window is built and shown without waiting for the announcement page; the check runs
// once it is on screen, and its notice still comes.
void TestUpdateCheck::window_is_shown_before_the_check()
{
    m_server.route("/window", html_route(page_html(QStringLiteral("新版==1.4==x"), QStringLiteral("正文"))));
    _install_store(m_server.url(QStringLiteral("/window")).toString());

    const int before = m_server.connections();
    NoticeWatcher watcher;
    // Building the window must not start the check: the connection count, the watcher and
    // `update_check_started` all show that nothing has happened yet.
    MainWindow window(*m_store);
    QCoreApplication::processEvents();
    QCOMPARE(m_server.connections(), before);
    QVERIFY(!watcher.seen.shown);
    QVERIFY(!window.update_check_started());

    window.show();
    // The wait processes events, so this process can serve the page while the check runs and the
    // notice appears.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.seen.shown, 20000);
    // According to the watcher's record, the main window was already on screen when the notice
    // appeared.
    QVERIFY(watcher.seen.main_window_shown);
    QCOMPARE(watcher.seen.title, QStringLiteral("新版"));
    QVERIFY(m_server.connections() > before);
    QVERIFY(window.update_check_started());
}

// The real program, started with the announcement address in its configuration file, on a
// virtual display of its own; the notice's button is clicked with xdotool until the program
// ends, so neither a slow start nor a click that lands before the notice is painted matters.
void TestUpdateCheck::notice_button_ends_the_program()
{
    // Both tools are looked up on PATH, and the test is skipped if either one is missing.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("needs Xvfb and xdotool (scripts/install-deps.sh installs them)");
    // `MOXAFEN_BINARY_DIR` is a compile-time definition that gives the folder of the built
    // program.
    const QString program = QStringLiteral(MOXAFEN_BINARY_DIR "/moxafen");
    QVERIFY2(QFile::exists(program), qPrintable(program));

    const QString headline = QStringLiteral("墨禾 2.0 发布");
    const QString text = QStringLiteral("请下载新版本");
    m_server.route(
        "/program", html_route(page_html(headline + QStringLiteral("==2.0==https://example.com/get"), text)));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // The configuration file goes into _internal inside the folder the program is started in, and
    // tmp serves as its temporary folder.
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("_internal")));
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("tmp")));
    QJsonObject settings;
    settings.insert(QStringLiteral("update_url"), m_server.url(QStringLiteral("/program")).toString());
    QJsonObject root;
    root.insert(QStringLiteral("folders"), QJsonArray());
    root.insert(QStringLiteral("settings"), settings);
    QFile config(work.filePath(QStringLiteral("_internal/moxafen_config.json")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QJsonDocument(root).toJson());
    config.close();

    // Where the button lies in the notice: the same dialog, laid out here.
    QPoint button;
    {
        // A dialog laid out with the same headline and text gives the button's centre in dialog
        // coordinates. The notice has no frame, so these are window coordinates for `xdotool
        // mousemove --window`. The probe closes at the end of the block.
        UpdateDialog probe(headline, text);
        probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        QPushButton *download = probe.ui()->pushButton_download;
        button = download->mapTo(&probe, download->rect().center());
    }

    // A display of our own: the server picks a free number and names it once it is ready,
    // so no other virtual display started at the same moment can take it.
    QProcess display;
    // Keeping the channels separate means standard output carries only the display number.
    display.setProcessChannelMode(QProcess::SeparateChannels);
    // `-displayfd 1` makes Xvfb write the number it chose to standard output once it is ready.
    // `-nolisten tcp` keeps it off the network.
    display.start(xvfb,
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    QVERIFY(display.waitForStarted());
    QByteArray number;
    // Output is collected until a newline arrives, waiting up to a minute for Xvfb to start.
    QTRY_VERIFY_WITH_TIMEOUT((number += display.readAllStandardOutput()).contains('\n'), 60000);
    // "17\n", for example, becomes "17", and `DISPLAY` is then set to ":17".
    number = number.trimmed();
    QVERIFY2(!number.isEmpty(), "Xvfb named no display");

    // The program is bounded, so a missed click cannot leave the test hanging; clicks are
    // repeated until it has ended.
    const QString script = QStringLiteral(
        "timeout 120 \"$1\" & pid=$!\n"
        "win=$(timeout 110 xdotool search --sync --onlyvisible --name '^墨禾通知$' | head -n 1)\n"
        "if [ -z \"$win\" ]; then kill $pid; wait $pid; exit 90; fi\n"
        "while kill -0 $pid 2>/dev/null; do\n"
        "  xdotool mousemove --window \"$win\" \"$2\" \"$3\" click 1 2>/dev/null\n"
        "  sleep 0.5\n"
        "done\n"
        "wait $pid\n");

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The xcb platform is forced so the program draws on the new X display, whatever platform this
    // process uses.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number));
    // No authority file from the surrounding session is passed along for the new display.
    env.remove(QStringLiteral("XAUTHORITY"));
    // Its own temp folder, so the single-instance guard cannot meet another running copy.
    env.insert(QStringLiteral("TMPDIR"), work.filePath(QStringLiteral("tmp")));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(work.path());
    // The program's error output appears alongside this process's own. Its standard output is not
    // read.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With `sh -c`, the word after the script becomes $0, so the program is $1 and the click
    // position is $2 and $3. The script's exit status is the program's own, taken from `wait`. It
    // exits with 90 if no notice window turns up, and `timeout` ends a program that runs too long.
    process.start(QStringLiteral("sh"),
        { QStringLiteral("-c"), script, QStringLiteral("sh"), program, QString::number(button.x()),
            QString::number(button.y()) });
    QVERIFY(process.waitForStarted());
    // The event loop must run meanwhile: this process serves the announcement page.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 180000);
    // Xvfb is stopped only after the program has ended.
    display.terminate();
    QVERIFY(display.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // The expected status is 1, the program's own exit code after the button is pressed, rather
    // than 90 for a notice that never appeared or the code `timeout` leaves behind.
    QCOMPARE(process.exitCode(), 1);
    // At least one connection shows that the program fetched the page from this server.
    QVERIFY(m_server.connections() > 0);
}

// `QTEST_MAIN` creates the application object and runs the test functions. The .moc include
// provides the meta-object code for the `Q_OBJECT` class declared in this .cpp file.
QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
