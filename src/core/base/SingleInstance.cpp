#include "core/base/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

SingleInstance::SingleInstance(const QString &key, const QString &server_name, QObject *parent)
    : QObject(parent)
    , m_server_name(server_name)
    , m_memory(key)
{
}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Outcome SingleInstance::acquire()
{
    bool adopted_stale = false;
    if (m_memory.attach()) {
        if (bring_existing_to_front())
            return Outcome::AlreadyRunning;
        // The segment exists but nobody listens: a crashed instance left it. Keep our
        // attachment as the guard; it is removed when the last user detaches.
        adopted_stale = true;
    }
    if (!adopted_stale && !m_memory.create(1)) {
        // The segment's key keeps only part of the key file's identity: a key file made anew
        // (its folder was cleared) can map to the key of a segment a crashed instance left,
        // which attach() could not find while the file was missing. Judge it as above.
        if (m_memory.error() != QSharedMemory::AlreadyExists || !m_memory.attach())
            return Outcome::Failed;
        if (bring_existing_to_front())
            return Outcome::AlreadyRunning;
    }
    if (!setup_local_server()) {
        release();
        return Outcome::Failed;
    }
    return Outcome::Primary;
}

void SingleInstance::release()
{
    if (m_memory.isAttached())
        m_memory.detach();
}

bool SingleInstance::bring_existing_to_front()
{
    QLocalSocket socket;
    socket.connectToServer(m_server_name);
    bool handed_over = false;
    if (socket.waitForConnected(500)) {
        if (socket.write(App::BRING_TO_FRONT_COMMAND) == App::BRING_TO_FRONT_COMMAND.size()) {
            socket.waitForBytesWritten(1000);
            handed_over = true;
        }
    }
    socket.abort();
    return handed_over;
}

QLocalServer *SingleInstance::setup_local_server()
{
    auto *server = new QLocalServer(this);
    // We hold the guard, so a socket file of that name can only be a crashed instance's.
    QLocalServer::removeServer(m_server_name);
    if (!server->listen(m_server_name)) {
        delete server;
        return nullptr;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::handle_new_connection);
    m_server = server;
    return server;
}

void SingleInstance::handle_new_connection()
{
    QLocalSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr;
    if (!socket)
        return;
    connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { handle_socket_data(socket); });
}

void SingleInstance::handle_socket_data(QLocalSocket *socket)
{
    // One read per connection, compared whole: a split or padded command does nothing.
    const QByteArray data = socket->readAll();
    if (data == App::BRING_TO_FRONT_COMMAND)
        Q_EMIT bring_to_front_requested();
    socket->disconnect(this);
    socket->deleteLater();
}
