#include "settingsprofile.h"

#include <QSettings>
#include <QUrl>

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
            &highlightsKey,     &ignoreKey, &loggingKey, &testReconnectDelayKey};
}

QString trustedCertificateName(const QString& host, int port)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(host.toLower())) + QLatin1Char(':') + QString::number(port);
}

} // namespace Settings
