/*
 * Reads and writes the plug-in's settings file. Each call opens a fresh QSettings from openStore()
 * and turns its entries into ConnectionSettings, NetworkSettings and the certificate and
 * secure-policy records. The network list is the file's order entry followed by the networks kept
 * in a function-local static for this run only, and readNetwork() answers those from memory before
 * the file is opened. Four on/off switches are cached in file-scope ints and read again only after
 * storeChanged() resets them, so whoever writes those entries must call it.
 */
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

// The text is split at the first dash. "6660-6669" gives {6660, 6669}, and "6697" gives {6697,
// 6697}. "7000-6000" fails the order check and gives {0, 0}. "1-2-3" also gives {0, 0}, because
// its right part "2-3" is not a number.
PortRange portRangeFromSetting(const QVariant& value)
{
    const QString text = value.toString();
    const int dash = text.indexOf(QLatin1Char('-'));
    const auto port = [](const QString& part) {
        bool ok = false;
        const int number = part.trimmed().toInt(&ok, 10);
        // 0 marks a part as unusable; it can do that because 0 is never a valid port.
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
    const NetworkSettings network = readNetwork(group);
    ConnectionSettings result;
    result.nick = network.nick;
    result.server = network.server;
    result.realName = network.realName;
    result.ident = network.userId;
    // An unusable port setting leaves port at 0, which makes isComplete() false.
    const PortRange ports = portRangeFromSetting(network.port);
    result.port = ports.first;
    result.lastPort = ports.last;
    result.secure = network.secure;
    result.clientCertificate = network.clientCertificate;
    // An empty server gets an empty map from trustedCertificates() without opening the store.
    result.trusted = trustedCertificates(result.server);
    return result;
}

bool autoConnect(const QString& group)
{
    return readNetwork(group).autoConnect;
}

QStringList startupCommands(const QString& group)
{
    return readNetwork(group).commands;
}

// The networks

namespace {

// The networks of this run only (/server), kept in memory until saved.
struct RunOnlyNetworks
{
    QStringList groups;
    QHash<QString, NetworkSettings> settings;
};

RunOnlyNetworks& runOnly()
{
    // This is built on first use and lives for the rest of the process; it is shared by every
    // function that calls runOnly().
    static RunOnlyNetworks networks;
    return networks;
}

// The networks the file lists, the first network always among them (first
// when the order leaves it out); unknown and repeated entries dropped.
QStringList savedNetworkGroups(const QSettings& store)
{
    QStringList groups;
    QList<int> seen;
    // For example, the list "3", "1", "3", "x" gives "networks/3" and then the empty group. The
    // second "3" is a repeat and "x" is not a number. Number 1 is exempt from the empty-group test
    // because the first network's group is empty.
    for (const QString& entry : networkOrderKey.read(store).toStringList()) {
        bool ok = false;
        const int number = entry.trimmed().toInt(&ok, 10);
        if (!ok || seen.contains(number) || (number != 1 && networkGroup(number).isEmpty()))
            continue;
        seen.append(number);
        groups.append(networkGroup(number));
    }
    // If the order lacks 1, the first network goes in front, so it is never lost from the list.
    if (!seen.contains(1))
        groups.prepend(QString());
    return groups;
}

} // namespace

QString NetworkSettings::shownName() const
{
    // The trimmed name is used, so a name of blanks falls back to the trimmed server.
    return name.trimmed().isEmpty() ? server.trimmed() : name.trimmed();
}

NetworkSettings NetworkSettings::fresh()
{
    // Fields left unset keep the struct's defaults: autoConnect false, withOthers true and an
    // empty nick.
    NetworkSettings network;
    network.port = QStringLiteral("6697");
    network.secure = true;
    network.userId = userIdKey.fallback.toString();
    network.realName = realNameKey.fallback.toString();
    return network;
}

QStringList networkGroups()
{
    QStringList groups = savedNetworkGroups(*openStore());
    // A run-only group that the file already lists is not added twice.
    for (const QString& group : qAsConst(runOnly().groups)) {
        if (!groups.contains(group))
            groups.append(group);
    }
    return groups;
}

NetworkSettings readNetwork(const QString& group)
{
    // The group is known to be present here, so value() returns the copy kept in memory.
    if (isRunOnlyNetwork(group))
        return runOnly().settings.value(group);
    const auto store = openStore();
    // Each entry is read under the group's key with the profile's fallback. A missing userId
    // therefore reads as "ANONYMOUS", and a missing withOthers reads as true.
    const auto read = [&store, &group](const Setting& setting) { return inGroup(setting, group).read(*store); };
    NetworkSettings network;
    network.name = read(networkNameKey).toString();
    network.server = read(serverKey).toString();
    network.port = read(portKey).toString();
    network.secure = read(secureKey).toBool();
    network.clientCertificate = read(clientCertificateKey).toString();
    network.autoConnect = read(autoConnectKey).toBool();
    network.withOthers = read(withOthersKey).toBool();
    network.nick = read(nickKey).toString();
    network.userId = read(userIdKey).toString();
    network.realName = read(realNameKey).toString();
    network.commands = read(commandsKey).toStringList();
    return network;
}

void writeNetwork(QSettings& store, const QString& group, const NetworkSettings& network)
{
    const auto write = [&store, &group](const Setting& setting, const QVariant& value) {
        inGroup(setting, group).write(store, value);
    };
    write(serverKey, network.server);
    write(portKey, network.port);
    write(autoConnectKey, network.autoConnect);
    write(secureKey, network.secure);
    write(nickKey, network.nick);
    write(userIdKey, network.userId);
    write(realNameKey, network.realName);
    write(commandsKey, network.commands);
    // Left out while they say what a missing entry says, so that the file
    // of a user with one network keeps its shape.
    if (network.clientCertificate.isEmpty())
        store.remove(inGroup(clientCertificateKey, group).key);
    else
        write(clientCertificateKey, network.clientCertificate);
    // The name is stored trimmed, matching what shownName() uses.
    if (network.name.trimmed().isEmpty())
        store.remove(inGroup(networkNameKey, group).key);
    else
        write(networkNameKey, network.name.trimmed());
    // The true case is removed rather than written because true is withOthersKey's fallback.
    if (network.withOthers)
        store.remove(inGroup(withOthersKey, group).key);
    else
        write(withOthersKey, false);
}

void removeNetwork(QSettings& store, const QString& group)
{
    if (isNetworkGroup(group))
        store.remove(group);
}

void writeNetworkOrder(QSettings& store, const QStringList& groups)
{
    // When the first network is the only network, no order entry is kept, because
    // savedNetworkGroups() already assumes the first network when there is none.
    if (groups.isEmpty() || groups == QStringList{QString()}) {
        store.remove(networkOrderKey.key);
        return;
    }
    QStringList order;
    // A group that networkNumber() does not recognise is written as "0". savedNetworkGroups()
    // skips it on reading, because networkGroup(0) is empty.
    for (const QString& group : groups)
        order.append(QString::number(networkNumber(group)));
    networkOrderKey.write(store, order);
}

QString networkName(const QString& group)
{
    return readNetwork(group).shownName();
}

QString newNetworkGroup()
{
    // Starting at 1 makes the first new network "networks/2". With the groups "", "networks/2" and
    // "networks/5", the result is "networks/6"; gaps are not reused.
    int highest = 1;
    for (const QString& group : networkGroups())
        highest = qMax(highest, networkNumber(group));
    return networkGroup(highest + 1);
}

void addRunOnlyNetwork(const QString& group, const NetworkSettings& network)
{
    // The first network's empty group and any malformed group are ignored, so only "networks/N"
    // groups are kept in memory.
    if (!isNetworkGroup(group))
        return;
    if (!runOnly().groups.contains(group))
        runOnly().groups.append(group);
    // Adding a group a second time replaces its settings but keeps its place in the order.
    runOnly().settings.insert(group, network);
}

bool isRunOnlyNetwork(const QString& group)
{
    return runOnly().settings.contains(group);
}

void forgetRunOnlyNetwork(const QString& group)
{
    runOnly().groups.removeAll(group);
    runOnly().settings.remove(group);
}

int reconnectDelay()
{
    bool ok = false;
    const int seconds = testReconnectDelayKey.read(*openStore()).toInt(&ok);
    // Only 1 to 9 seconds, below defaultReconnectDelay, are accepted. A non-number, 0 or 10 and up
    // all give the default.
    return ok && seconds >= 1 && seconds < defaultReconnectDelay ? seconds : defaultReconnectDelay;
}

namespace {
// -1: not read since the store last changed. Only the GUI thread plays sounds.
int playSoundsKept = -1;
int sendTypingKept = -1;
int hideQuietKept = -1;
int nickColorsKept = -1;

bool kept(int& value, const Setting& key)
{
    // The first call opens the store and records 1 or 0. Later calls answer from the cache until
    // storeChanged() sets it back to -1.
    if (value < 0)
        value = key.read(*openStore()).toBool() ? 1 : 0;
    return value == 1;
}
} // namespace

bool playSounds()
{
    return kept(playSoundsKept, playSoundsKey);
}

bool sendTyping()
{
    return kept(sendTypingKept, sendTypingKey);
}

bool hideQuiet()
{
    return kept(hideQuietKept, hideQuietKey);
}

bool nickColors()
{
    return kept(nickColorsKept, nickColorsKey);
}

void storeChanged()
{
    // Each cache is reset, so the next call to each switch opens the store again.
    playSoundsKept = -1;
    sendTypingKept = -1;
    hideQuietKept = -1;
    nickColorsKept = -1;
}

bool keepLogs()
{
    return loggingKey.read(*openStore()).toBool();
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
        // A name whose rest is not a port from 1 to 65535 is skipped.
        if (ok && port >= 1 && port <= 65535)
            result.insert(quint16(port), store->value(name).toString());
    }
    return result;
}

void trustCertificate(const QString& host, int port, const QString& fingerprint)
{
    // The key depends only on the host and port, so a new fingerprint replaces the one trusted
    // there before.
    openStore()->setValue(trustedCertificatesGroup + QLatin1Char('/') + trustedCertificateName(host, port),
                          fingerprint);
}

// The host's group: its name as a trusted certificate's entry has it, without the port.
static QString securePolicyGroup(const QString& host)
{
    // chopped(2) drops ":0", so "irc.example.org" gives "sts/irc.example.org".
    return securePoliciesGroup + QLatin1Char('/') + trustedCertificateName(host, 0).chopped(2);
}

SecurePolicy securePolicy(const QString& host)
{
    const auto store = openStore();
    store->beginGroup(securePolicyGroup(host));
    bool portOk = false;
    bool expiresOk = false;
    const uint port = store->value(QStringLiteral("port")).toUInt(&portOk);
    const qint64 expires = store->value(QStringLiteral("expires")).toLongLong(&expiresOk);
    // Both entries must be present and numeric, and the port must be in range; otherwise the
    // result is "none kept", {0, 0}. The expiry is not compared with the current time here.
    if (!portOk || !expiresOk || port < 1 || port > 65535)
        return SecurePolicy();
    return SecurePolicy{quint16(port), expires};
}

void keepSecurePolicy(const QString& host, quint16 port, qint64 expiresMsecs)
{
    const auto store = openStore();
    const QString group = securePolicyGroup(host);
    // A zero or negative expiry, or port 0, removes the host's whole group.
    if (expiresMsecs <= 0 || port == 0) {
        store->remove(group);
        return;
    }
    store->beginGroup(group);
    store->setValue(QStringLiteral("port"), port);
    store->setValue(QStringLiteral("expires"), expiresMsecs);
}

QStringList splitCommandText(const QString& text)
{
    // "a\n\nb" gives "a", "b"; a line made only of blanks is kept, because nothing is trimmed.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace Settings
