/*
 * Returns the stored setting as text, or the key's default when the store holds no value.
 */
#include "core/base/Settings.h"

#include "core/base/config_manager.h"

namespace Settings {

QString text(const ConfigManager &store, const Key &key)
{
    const QVariant value = store.get_setting(key.key());
    // A stored empty string is returned as it is; only an invalid or null value falls back.
    if (!value.isValid() || value.isNull())
        return key.fallback();
    return value.toString();
}

} // namespace Settings
