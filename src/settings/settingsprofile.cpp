/*
 * Implements the Setting helpers, the list of every profile entry, and the mapping between network
 * groups, numbers and grouped keys. A group is either empty, meaning the first network with number
 * 1, or "networks/N" with N from 2 to 99999. networkNumber() and networkGroup() convert between
 * the two forms and reject anything else, which keeps the order entry and the file's groups in
 * step. trustedCertificateName() builds the per-host entry names that settings.cpp trims to get
 * its prefixes and policy groups.
 */
#include "settingsprofile.h"

#include <QSettings>
#include <QUrl>

namespace Settings {

QVariant Setting::read(const QSettings& store) const
{
    // A missing entry reads as the Setting's fallback, not as an invalid QVariant.
    return store.value(key, fallback);
}

void Setting::write(QSettings& store, const QVariant& value) const
{
    store.setValue(key, value);
}

QList<const Setting*> profile()
{
    return {&serverKey,
            &portKey,
            &serverPasswordKey,
            &autoConnectKey,
            &networkNameKey,
            &withOthersKey,
            &secureKey,
            &clientCertificateKey,
            &trustedKey,
            &nickKey,
            &personalPasswordKey,
            &userIdKey,
            &realNameKey,
            &commandsKey,
            &playSoundsKey,
            &highlightsKey,
            &ignoreKey,
            &loggingKey,
            &sendTypingKey,
            &hideQuietKey,
            &nickColorsKey,
            &networkOrderKey,
            &notifyLevelKey,
            &notifyConversationsKey,
            &notifyNicksKey,
            &quietChannelsKey,
            &testReconnectDelayKey};
}

Setting inGroup(const Setting& setting, const QString& group)
{
    // The first network's keys stay bare, as in files that predate further networks.
    if (group.isEmpty())
        return setting;
    // For example, "networks/2" and "connection/server" give "networks/2/connection/server", with
    // the same fallback.
    return Setting{group + QLatin1Char('/') + setting.key, setting.fallback};
}

namespace {
const QLatin1String networksPrefix("networks/");
constexpr int lastNetworkNumber = 99999;
} // namespace

int networkNumber(const QString& group)
{
    if (group.isEmpty())
        return 1;
    if (!group.startsWith(networksPrefix))
        return 0;
    const QStringRef digits = group.midRef(networksPrefix.size());
    // This rejects "networks/", "networks/0", "networks/02" and anything longer than five digits;
    // five digits at most also keeps toInt() in range.
    if (digits.isEmpty() || digits.size() > 5 || digits.startsWith(QLatin1Char('0')))
        return 0;
    // Only ASCII digits pass; any other character makes the group unknown.
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    const int number = digits.toInt();
    // "networks/1" gives 0: the first network has no such group.
    return number >= 2 && number <= lastNetworkNumber ? number : 0;
}

bool isNetworkGroup(const QString& group)
{
    return !group.isEmpty() && networkNumber(group) != 0;
}

QString networkGroup(int number)
{
    if (number == 1)
        return QString();
    if (number < 2 || number > lastNetworkNumber)
        return QString();
    return networksPrefix + QString::number(number);
}

QString trustedCertificateName(const QString& host, int port)
{
    // The host is lower-cased, then percent-encoded. "IRC.Example.org" with port 6697 gives
    // "irc.example.org:6697", and "::1" gives "%3A%3A1:6697".
    return QString::fromLatin1(QUrl::toPercentEncoding(host.toLower())) + QLatin1Char(':') + QString::number(port);
}

} // namespace Settings
