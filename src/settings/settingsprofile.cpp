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
    return {&serverKey,     &portKey,     &serverPasswordKey, &autoConnectKey,
            &secureKey,     &trustedKey,  &nickKey,           &personalPasswordKey,
            &userIdKey,     &realNameKey, &commandsKey,       &playSoundsKey,
            &highlightsKey, &ignoreKey,   &loggingKey,        &testReconnectDelayKey};
}

Setting inGroup(const Setting& setting, const QString& group)
{
    if (group.isEmpty())
        return setting;
    return Setting{group + QLatin1Char('/') + setting.key, setting.fallback};
}

bool isNetworkGroup(const QString& group)
{
    if (group.isEmpty() || group.size() > 64)
        return false;
    for (const QChar c : group) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!plain)
            return false;
    }
    if (group.compare(trustedCertificatesGroup, Qt::CaseInsensitive) == 0)
        return false;
    for (const Setting* setting : profile()) {
        if (setting->key.section(QLatin1Char('/'), 0, 0).compare(group, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

QString networkLogsRoot(const QString& root, const QString& group)
{
    if (group.isEmpty() || root.isEmpty())
        return root;
    QString base = root;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("networks/") + group + QLatin1Char('/');
}

QString trustedCertificateName(const QString& host, int port)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(host.toLower())) + QLatin1Char(':') + QString::number(port);
}

} // namespace Settings
