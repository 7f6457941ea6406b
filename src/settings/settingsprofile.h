// The settings profile: every entry of the plug-in's settings file with the
// value a missing entry stands for, and where the file and the passwords
// live. The wizard (config.cpp) and the readers (settings.cpp) take keys and
// defaults from here and nowhere else. The keys, and the way each value is
// written, are those of the files users already have: renaming one loses
// that setting for them (tst_config pins the whole profile).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

namespace Settings {

/// One entry of the settings file. It stands for its key where a key is
/// wanted (QSettings::value(), a QVariantMap of settings).
struct Setting
{
    QString key;       // "group/name"
    QVariant fallback; // what the entry reads as while the file lacks it

    operator const QString&() const { return key; }

    /// The stored value; the fallback when there is none.
    QVariant read(const QSettings& store) const;
    void write(QSettings& store, const QVariant& value) const;
};

// Seconds between automatic connection attempts.
constexpr int defaultReconnectDelay = 10;

// Keys and names live on the heap, not in this library's constant data: the
// settings class keeps them in process-wide caches that outlive an unload.
inline const Setting serverKey{QString::fromLatin1("connection/server"), QString()};
// A port or a range "A-B", as typed (portRangeFromSetting() reads it).
inline const Setting portKey{QString::fromLatin1("connection/port"), QString()};
// The two passwords live in the credential store under these keys; in the
// file only as clear text an older version left (credentials.h).
inline const Setting serverPasswordKey{QString::fromLatin1("connection/password"), QString()};
inline const Setting autoConnectKey{QString::fromLatin1("connection/auto"), false};
// The network's name on its tabs, in its lines and in the commands that name
// it; empty: the server's host (networkName()).
inline const Setting networkNameKey{QString::fromLatin1("connection/name"), QString()};
// Whether the tool-bar action connects this network with the others.
inline const Setting withOthersKey{QString::fromLatin1("connection/withothers"), true};
inline const Setting secureKey{QString::fromLatin1("connection/secure"), false};
/// The PEM file of the network's client certificate (its path only); empty: none.
inline const Setting clientCertificateKey{QString::fromLatin1("connection/clientcertificate"), QString()};
// An older version's list of trusted SHA-256 fingerprints, good for any
// server. No longer read: trust is for one server and port (below). Left in
// the file as it is.
inline const Setting trustedKey{QString::fromLatin1("connection/trusted"), QStringList()};
// Certificates the user chose to trust although they failed verification:
// one entry per server and port in this group, named by
// trustedCertificateName(), its value the certificate's SHA-256 fingerprint
// as 64 lower-case hex digits. For example
// "certificates/irc.example.org:6697=3f1c...".
inline const QString trustedCertificatesGroup = QString::fromLatin1("certificates");
// Servers' secure-connection policies (a server's "sts" capability, kept
// from a TLS connection): a group per host under this one, named as in
// trustedCertificatesGroup without the port, with the entries "port" and
// "expires" (ms since the epoch, UTC). For example
// "sts/irc.example.org/port=6697", "sts/irc.example.org/expires=1798761600000".
inline const QString securePoliciesGroup = QString::fromLatin1("sts");
inline const Setting nickKey{QString::fromLatin1("personal/nickname"), QString()};
inline const Setting personalPasswordKey{QString::fromLatin1("personal/password"), QString()};
inline const Setting userIdKey{QString::fromLatin1("personal/userid"), QString::fromLatin1("ANONYMOUS")};
inline const Setting realNameKey{QString::fromLatin1("personal/realname"), QString::fromLatin1("HV9/IRC")};
// The commands after every login, one entry a line of the wizard's box.
inline const Setting commandsKey{QString::fromLatin1("commands/value"), QStringList()};
inline const Setting playSoundsKey{QString::fromLatin1("misc/playsounds"), false};
// Words or phrases that make a line a mention, comma-separated.
inline const Setting highlightsKey{QString::fromLatin1("misc/highlights"), QString()};
// The senders /ignore drops: nicks or nick!user@host masks, as typed.
inline const Setting ignoreKey{QString::fromLatin1("misc/ignore"), QStringList()};
// Conversations are logged to the data folder's irc_plugin/logs (README).
inline const Setting loggingKey{QString::fromLatin1("misc/logging"), true};
// Whether others see when we are typing (typing notices; every network's).
inline const Setting sendTypingKey{QString::fromLatin1("misc/sendtyping"), true};
// Whether channels hide the joins, parts and quits of those who said nothing
// in the last 10 minutes (every network's; a channel may choose otherwise).
inline const Setting hideQuietKey{QString::fromLatin1("misc/hidequiet"), false};
// Whether nicks in lines and nick lists take a colour of their own.
inline const Setting nickColorsKey{QString::fromLatin1("misc/nickcolors"), true};
// The networks in their order: "1" is the first network (the keys above),
// N (2 and up) the network whose keys live in the group "networks/N". A file
// without it holds the first network alone.
inline const Setting networkOrderKey{QString::fromLatin1("networks/order"), QStringList()};
// A network's notification level ("all", "mentions" or "nothing"), and its
// conversations' own: entries "LEVEL NAME", the name folded as the server
// compares names ("nothing #chan").
inline const Setting notifyLevelKey{QString::fromLatin1("notify/level"), QString::fromLatin1("all")};
inline const Setting notifyConversationsKey{QString::fromLatin1("notify/conversations"), QStringList()};
// A network's notify list: the nicks /notify watches, as typed, in the
// order they were added.
inline const Setting notifyNicksKey{QString::fromLatin1("notify/nicks"), QStringList()};
// A network's channels that chose otherwise than hideQuietKey: entries
// "hide NAME" or "show NAME", the name folded as the server compares names.
inline const Setting quietChannelsKey{QString::fromLatin1("noise/channels"), QStringList()};
// Tests only: seconds between connection attempts, 1 to 9 (README); any
// other value means the default.
inline const Setting testReconnectDelayKey{QString::fromLatin1("testing/reconnectdelay"), defaultReconnectDelay};

/// Every entry above, in this order (the trusted certificates' group aside).
QList<const Setting*> profile();

/// A network's own copy of setting. The first network's settings group is
/// empty: its entries (and credential entries) are the keys above, those of
/// the files users already have. A further network keeps its own under its
/// group: "networks/2/connection/server", credential entry
/// "networks/2/personal/password".
Setting inGroup(const Setting& setting, const QString& group);
/// Whether group names a further network's settings group: "networks/N"
/// with N a decimal number from 2 to 99999 written without a leading zero.
bool isNetworkGroup(const QString& group);
/// The network's number in networkOrderKey: 1 for the first network (empty
/// group), N for "networks/N", 0 for anything else.
int networkNumber(const QString& group);
/// The group of network number (empty for 1); empty for a number no group has.
QString networkGroup(int number);

/// "HOST:PORT", the name of a server's entry in trustedCertificatesGroup:
/// the host in lower case, every character but letters, digits and "-._~"
/// percent-encoded (an IPv6 address's colons, a slash that would open a
/// group), so that the last colon is the one before the port.
QString trustedCertificateName(const QString& host, int port);

// Where the file lives: ~/.config/<organization>/<application>.ini.
inline const QString organization = QString::fromLatin1("HV9Client");
inline const QString application = QString::fromLatin1("irc_plugin");
// Service name under which the passwords are kept in the credential store;
// the account is the entry's key.
inline const QString keychainService = QString::fromLatin1("HV9Client/irc_plugin");

} // namespace Settings
