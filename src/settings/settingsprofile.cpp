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

namespace Profile {

QList<const Setting*> all()
{
    return {&server,           &port,   &serverPassword, &autoConnect, &secure,     &trusted,           &nick,
            &personalPassword, &userId, &realName,       &commands,    &playSounds, &testReconnectDelay};
}

} // namespace Profile

} // namespace Settings
