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

ConnectionSettings readConnectionSettings(const QString& group)
{
    const auto store = openStore();
    ConnectionSettings result;
    result.nick = inGroup(nickKey, group).read(*store).toString();
    result.server = inGroup(serverKey, group).read(*store).toString();
    result.realName = inGroup(realNameKey, group).read(*store).toString();
    result.ident = inGroup(userIdKey, group).read(*store).toString();
    const PortRange ports = portRangeFromSetting(inGroup(portKey, group).read(*store));
    result.port = ports.first;
    result.lastPort = ports.last;
    result.secure = inGroup(secureKey, group).read(*store).toBool();
    result.trusted = trustedCertificates(result.server);
    return result;
}

bool autoConnect(const QString& group)
{
    return inGroup(autoConnectKey, group).read(*openStore()).toBool();
}

QStringList startupCommands(const QString& group)
{
    return inGroup(commandsKey, group).read(*openStore()).toStringList();
}

int reconnectDelay()
{
    bool ok = false;
    const int seconds = testReconnectDelayKey.read(*openStore()).toInt(&ok);
    return ok && seconds >= 1 && seconds < defaultReconnectDelay ? seconds : defaultReconnectDelay;
}

namespace {
// -1: not read since the store last changed. Only the GUI thread plays sounds.
int playSoundsKept = -1;
} // namespace

bool playSounds()
{
    if (playSoundsKept < 0)
        playSoundsKept = playSoundsKey.read(*openStore()).toBool() ? 1 : 0;
    return playSoundsKept == 1;
}

void storeChanged()
{
    playSoundsKept = -1;
}

bool keepLogs(const QString& group)
{
    return inGroup(loggingKey, group).read(*openStore()).toBool();
}

QHash<quint16, QString> trustedCertificates(const QString& host)
{
    QHash<quint16, QString> result;
    if (host.isEmpty())
        return result;
    const auto store = openStore();
    store->beginGroup(trustedCertificatesGroup);
    // The names are "HOST:PORT" with the host encoded (trustedCertificateName()).
    const QString prefix = trustedCertificateName(host, 0).chopped(1);
    const QStringList names = store->childKeys();
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            continue;
        bool ok = false;
        const uint port = name.midRef(prefix.size()).toUInt(&ok, 10);
        if (ok && port >= 1 && port <= 65535)
            result.insert(quint16(port), store->value(name).toString());
    }
    return result;
}

void trustCertificate(const QString& host, int port, const QString& fingerprint)
{
    openStore()->setValue(trustedCertificatesGroup + QLatin1Char('/') + trustedCertificateName(host, port),
                          fingerprint);
}

QStringList splitCommandText(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace Settings
