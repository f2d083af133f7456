/*
 * Keeps one process-wide ConfigManager, created with default arguments on first use unless
 * set_config_manager() installed one first. get_setting() returns the caller's default for every
 * key.
 */
#include "shell/config_manager.h"

// Placeholder until the store lands.
ConfigManager::ConfigManager(const QString &config_path, const QString &cache_path, Clock clock)
    : m_config_path(config_path), m_cache_path(cache_path), m_clock(std::move(clock)) {}
QVariant ConfigManager::get_setting(const QString &, const QVariant &d) const { return d; }

static ConfigManager *g_store = nullptr;
ConfigManager &config_manager()
{
    if (!g_store)
        g_store = new ConfigManager();
    return *g_store;
}
void set_config_manager(ConfigManager *store) { g_store = store; }
