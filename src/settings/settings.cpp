#include "settings.h"

#include <QSettings>

namespace Settings {

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1("HV9Client"),
                                       QString::fromLatin1("irc_plugin"));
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
    result.nick = store->value(nickKey).toString();
    result.server = store->value(serverKey).toString();
    result.realName = store->value(realNameKey, defaultRealName).toString();
    result.ident = store->value(userIdKey, defaultUserId).toString();
    const PortRange ports = portRangeFromSetting(store->value(portKey, 0));
    result.port = ports.first;
    result.lastPort = ports.last;
    result.secure = store->value(secureKey, false).toBool();
    result.trusted = store->value(trustedKey).toStringList();
    return result;
}

bool autoConnect()
{
    return openStore()->value(autoConnectKey, false).toBool();
}

QStringList startupCommands()
{
    return openStore()->value(commandsKey).toStringList();
}

int reconnectDelay()
{
    bool ok = false;
    const int seconds = openStore()->value(testReconnectDelayKey).toInt(&ok);
    return ok && seconds >= 1 && seconds < defaultReconnectDelay ? seconds : defaultReconnectDelay;
}

bool playSounds()
{
    return openStore()->value(playSoundsKey, false).toBool();
}

void trustCertificate(const QString& fingerprint)
{
    const auto store = openStore();
    QStringList trusted = store->value(trustedKey).toStringList();
    if (trusted.contains(fingerprint))
        return;
    trusted.append(fingerprint);
    store->setValue(trustedKey, trusted);
}

QStringList splitCommandText(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace Settings
