#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

// The plug-in's settings: ~/.config/HV9Client/irc_plugin.ini. Every access
// opens the store afresh and closes it when done; nothing is cached. Only the
// configuration wizard writes, besides a trusted certificate's fingerprint and
// the removal of clear-text passwords an older version left (credentials.h).
// The two passwords never go into the file: they live in the system's
// credential store.
namespace Settings {

// Keys and names live on the heap, not in this library's constant data: the
// settings class keeps them in process-wide caches that outlive an unload.

inline const QString serverKey = QString::fromLatin1("connection/server");
inline const QString portKey = QString::fromLatin1("connection/port");
inline const QString serverPasswordKey = QString::fromLatin1("connection/password");
inline const QString autoConnectKey = QString::fromLatin1("connection/auto");
inline const QString secureKey = QString::fromLatin1("connection/secure");
// SHA-256 fingerprints (64 lower-case hex digits) of certificates the user
// chose to trust although they failed verification.
inline const QString trustedKey = QString::fromLatin1("connection/trusted");
inline const QString nickKey = QString::fromLatin1("personal/nickname");
inline const QString personalPasswordKey = QString::fromLatin1("personal/password");
inline const QString userIdKey = QString::fromLatin1("personal/userid");
inline const QString realNameKey = QString::fromLatin1("personal/realname");
inline const QString commandsKey = QString::fromLatin1("commands/value");
inline const QString playSoundsKey = QString::fromLatin1("misc/playsounds");
// Tests only: seconds between connection attempts, 1 to 9 (README).
inline const QString testReconnectDelayKey = QString::fromLatin1("testing/reconnectdelay");

// Seconds between automatic connection attempts.
constexpr int defaultReconnectDelay = 10;

inline const QString defaultUserId = QString::fromLatin1("ANONYMOUS");
inline const QString defaultRealName = QString::fromLatin1("HV9/IRC");

// Service name under which the passwords are kept in the credential store;
// the account is the key name.
inline const QString keychainService = QString::fromLatin1("HV9Client/irc_plugin");

// A new store object; it writes its changes when destroyed.
std::unique_ptr<QSettings> openStore();

// Where the store lives.
QString fileName();

// The ports to try, first to last; {0, 0} when the setting names none.
struct PortRange
{
    int first = 0;
    int last = 0;
};

// The port as typed: one whole decimal number, or a range "A-B" with
// A <= B, white space around each number allowed; every port 1 to 65535.
// Anything else is {0, 0}.
PortRange portRangeFromSetting(const QVariant& value);

struct ConnectionSettings
{
    QString nick;
    QString server;
    QString realName;
    QString ident;
    int port = 0;     // the first port to try; 0 when missing
    int lastPort = 0; // the range's end; port itself for a single port
    bool secure = false;
    QStringList trusted;

    bool isComplete() const;
};

ConnectionSettings readConnectionSettings();
bool autoConnect();
QStringList startupCommands();
bool playSounds();
// defaultReconnectDelay, or the shorter one a test set.
int reconnectDelay();

// Adds a certificate's fingerprint to the trusted ones.
void trustCertificate(const QString& fingerprint);

// The command box's text as a list: one entry a line, empty lines dropped,
// nothing trimmed.
QStringList splitCommandText(const QString& text);

} // namespace Settings
