#include "settings.h"

#include <QSettings>

namespace Settings {

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, organization, application);
}

QString fileName()
{
    return openStore()->fileName();
}

PortRange portRangeFromSetting(const QVariant& value)
{
    const QString text = value.toString();
    const int dash = text.indexOf(QLatin1Char('-'));
    const auto port = [](const QString& part) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok, 10);
        return ok && number >= 1 && number <= 65535 ? number : 0;
    };
    const int first = port(dash < 0 ? text : text.left(dash));
    const int last = dash < 0 ? first : port(text.mid(dash + 1));
    if (first == 0 || last < first)
        return {};
    return {first, last};
}

bool ConnectionSettings::isComplete() const
{
    return !nick.isEmpty() && !server.isEmpty() && !realName.isEmpty() && !ident.isEmpty() && port != 0;
}

ConnectionSettings readConnectionSettings()
{
    const auto store = openStore();
    ConnectionSettings result;
    result.nick = nickKey.read(*store).toString();
    result.server = serverKey.read(*store).toString();
    result.realName = realNameKey.read(*store).toString();
    result.ident = userIdKey.read(*store).toString();
    const PortRange ports = portRangeFromSetting(portKey.read(*store));
    result.port = ports.first;
    result.lastPort = ports.last;
    result.secure = secureKey.read(*store).toBool();
    result.trusted = trustedKey.read(*store).toStringList();
    return result;
}

bool autoConnect()
{
    return autoConnectKey.read(*openStore()).toBool();
}

QStringList startupCommands()
{
    return commandsKey.read(*openStore()).toStringList();
}

int reconnectDelay()
{
    bool ok = false;
    const int seconds = testReconnectDelayKey.read(*openStore()).toInt(&ok);
    return ok && seconds >= 1 && seconds < defaultReconnectDelay ? seconds : defaultReconnectDelay;
}

bool playSounds()
{
    return playSoundsKey.read(*openStore()).toBool();
}

bool keepLogs()
{
    return loggingKey.read(*openStore()).toBool();
}

void trustCertificate(const QString& fingerprint)
{
    const auto store = openStore();
    QStringList trusted = trustedKey.read(*store).toStringList();
    if (trusted.contains(fingerprint))
        return;
    trusted.append(fingerprint);
    trustedKey.write(*store, trusted);
}

QStringList splitCommandText(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace Settings
