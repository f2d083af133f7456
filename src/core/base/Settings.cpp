#include "core/base/Settings.h"

#include "core/base/config_manager.h"

namespace Settings {

QString text(const Key &key)
{
    const QVariant value = config_manager().get_setting(key.key());
    if (!value.isValid() || value.isNull())
        return key.fallback();
    return value.toString();
}

} // namespace Settings
