#pragma once

// The single-instance guard: a 1-byte shared memory segment marks a running instance, and
// the running instance listens on a local server for the bring-to-front command. A guard
// left behind by a crashed process is recognised (nobody answers) and taken over.

#include <QObject>
#include <QSharedMemory>

class QLocalServer;
class QLocalSocket;

namespace App {
inline const QString APP_SERVER_NAME = QStringLiteral("Moxafen_Server");
inline const QString SHARED_MEMORY_KEY = QStringLiteral("Moxafen_SharedMemory");
inline const QByteArray BRING_TO_FRONT_COMMAND = QByteArrayLiteral("bringToFront");
} // namespace App

class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Primary, // the guard is ours; build the window
        AlreadyRunning, // another instance answered (or was asked); end with 0
        Failed // the segment or the server could not be set up; end with 1
    };

    explicit SingleInstance(const QString &key = App::SHARED_MEMORY_KEY,
        const QString &server_name = App::APP_SERVER_NAME, QObject *parent = nullptr);
    ~SingleInstance() override;

    Outcome acquire();
    void release();

    bool bring_existing_to_front();
    QLocalServer *setup_local_server();
    void handle_new_connection();
    void handle_socket_data(QLocalSocket *socket);

Q_SIGNALS:
    void bring_to_front_requested();

private:
    QString m_server_name;
    QSharedMemory m_memory;
    QLocalServer *m_server = nullptr;
};
