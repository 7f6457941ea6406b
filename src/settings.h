#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

// The plug-in's settings: ~/.config/HV9Client/irc_plugin.ini. Every access
// opens the store afresh and closes it when done; nothing is cached, and only
// the configuration wizard writes. The two passwords never go into the file:
// they live in the system's credential store (see readPassword()).
namespace Settings {

inline const QString serverKey = QStringLiteral("connection/server");
inline const QString portKey = QStringLiteral("connection/port");
inline const QString serverPasswordKey = QStringLiteral("connection/password");
inline const QString autoConnectKey = QStringLiteral("connection/auto");
inline const QString nickKey = QStringLiteral("personal/nickname");
inline const QString personalPasswordKey = QStringLiteral("personal/password");
inline const QString userIdKey = QStringLiteral("personal/userid");
inline const QString realNameKey = QStringLiteral("personal/realname");
inline const QString commandsKey = QStringLiteral("commands/value");
inline const QString playSoundsKey = QStringLiteral("misc/playsounds");

inline const QString defaultUserId = QStringLiteral("ANONYMOUS");
inline const QString defaultRealName = QStringLiteral("HV9/IRC");

// Service name under which the passwords are kept in the credential store;
// the account is the key name.
inline const QString keychainService = QStringLiteral("HV9Client/irc_plugin");

// A new store object; it writes its changes when destroyed.
std::unique_ptr<QSettings> openStore();

// Where the store lives.
QString fileName();

// The port as typed: one whole decimal number, white space around it
// allowed. Anything else is 0. Numbers above 65535 are returned as they are.
int portFromSetting(const QVariant& value);

struct ConnectionSettings {
    QString nick;
    QString server;
    QString realName;
    QString ident;
    int port = 0;

    bool isComplete() const;
};

ConnectionSettings readConnectionSettings();
bool autoConnect();
QStringList startupCommands();
bool playSounds();

// The command box's text as a list: one entry a line, empty lines dropped,
// nothing trimmed.
QStringList splitCommandText(const QString& text);

// The password for a secret key: the one kept in this process after a save
// the credential store refused, else the credential store's, else a clear-text
// value an older version left in `store`.
QString readPassword(QSettings& store, const QString& key);

// Puts the password into the credential store (an empty one removes the
// entry) and drops any clear-text copy from `store`. Returns false when a
// non-empty password could not be stored: it is then kept for this process
// only, and a clear-text copy an older version left stays as it was.
bool writePassword(QSettings& store, const QString& key, const QString& password);

} // namespace Settings
