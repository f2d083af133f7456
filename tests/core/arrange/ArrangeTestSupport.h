#pragma once

// Shared fixtures of the arrange tests: a local HTTP server standing in for the AMap web
// service, and a configuration store in a temporary folder installed as the process's store.

#include "LocalHttpServer.h"
#include "core/base/config_manager.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

// A ConfigManager on files in a temporary folder, installed for the lifetime of the object.
// The clock is fixed so that the budget's day cannot change during a test.
class TemporaryStore {
public:
    explicit TemporaryStore(const QByteArray &config_json = QByteArray())
    {
        const QString config = m_dir.filePath(QStringLiteral("moxafen_config.json"));
        if (!config_json.isEmpty()) {
            QFile file(config);
            file.open(QIODevice::WriteOnly);
            file.write(config_json);
        }
        m_store
            = std::make_unique<ConfigManager>(config, m_dir.filePath(QStringLiteral("cache_location.json")),
                [] { return QDateTime(QDate(2025, 5, 1), QTime(12, 0)); });
        set_config_manager(m_store.get());
    }
    ~TemporaryStore() { set_config_manager(nullptr); }

    ConfigManager &store() { return *m_store; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ConfigManager> m_store;
};
