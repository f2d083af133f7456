#pragma once

// A web server on 127.0.0.1 standing in for the AMap web service in the engine and page tests.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

// Answers every GET with the body it was given, never answers (`hang`), or sends the headers
// and then one body byte after another without end (`trickle`). Records each request's target
// (path and query) as the client sent it.
class LocalHttpServer {
public:
    LocalHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { _accept(); });
    }

    QString host() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    bool listening() const { return m_server.isListening(); }

    void answer(const QByteArray &body, int status = 200)
    {
        m_body = body;
        m_status = status;
        m_hang = false;
        m_trickle = false;
    }
    void hang() { m_hang = true; }
    // Answers each request by its target (path and query, as sent): status and body. Replaces
    // the fixed answer until cleared with an empty function.
    using Responder = std::function<std::pair<int, QByteArray>(const QByteArray &target)>;
    void respond(Responder responder) { m_responder = std::move(responder); }
    void trickle() { m_trickle = true; }

    const QList<QByteArray> &requests() const { return m_requests; }
    QUrl last_url() const
    {
        return m_requests.isEmpty() ? QUrl() : QUrl(QString::fromLatin1(m_requests.last()));
    }

private:
    void _accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                if (!buffer->contains("\r\n\r\n"))
                    return;
                const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
                const QList<QByteArray> words = line.split(' ');
                m_requests << (words.size() >= 2 ? words.at(1) : line);
                buffer->clear();
                if (m_hang)
                    return;
                if (m_trickle) {
                    socket->write("HTTP/1.1 200 X\r\nContent-Length: 100000000\r\n\r\n");
                    auto *drip = new QTimer(socket);
                    QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    drip->start(20);
                    return;
                }
                int status = m_status;
                QByteArray body = m_body;
                if (m_responder)
                    std::tie(status, body) = m_responder(m_requests.last());
                QByteArray response = "HTTP/1.1 " + QByteArray::number(status)
                    + " X\r\n"
                      "Content-Type: application/json; charset=utf-8\r\n"
                      "Content-Length: "
                    + QByteArray::number(body.size())
                    + "\r\n"
                      "Connection: close\r\n\r\n"
                    + body;
                socket->write(response);
                socket->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    QByteArray m_body = "{}";
    int m_status = 200;
    bool m_hang = false;
    bool m_trickle = false;
    Responder m_responder;
    QList<QByteArray> m_requests;
};
