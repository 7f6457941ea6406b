#include "settingsprofile.h"

#include <QSettings>

namespace Settings {

QVariant Setting::read(const QSettings& store) const
{
    return store.value(key, fallback);
}

void Setting::write(QSettings& store, const QVariant& value) const
{
    store.setValue(key, value);
}

QList<const Setting*> profile()
{
    return {&serverKey,         &portKey,
            &serverPasswordKey, &autoConnectKey,
            &secureKey,         &trustedKey,
            &nickKey,           &personalPasswordKey,
            &userIdKey,         &realNameKey,
            &commandsKey,       &playSoundsKey,
            &loggingKey,        &testReconnectDelayKey};
}

} // namespace Settings
