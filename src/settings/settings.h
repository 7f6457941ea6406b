#pragma once

#include "settingsprofile.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

// The plug-in's settings: ~/.config/HV9Client/irc_plugin.ini, its entries
// and their defaults as settingsprofile.h defines them. Every access opens the
// store afresh and closes it when done; nothing is cached. Only the
// configuration wizard writes, besides a trusted certificate's fingerprint and
// the removal of clear-text passwords an older version left (credentials.h).
// The two passwords never go into the file: they live in the system's
// credential store.
namespace Settings {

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
    QHash<quint16, QString> trusted; // fingerprints trusted for server, by port

    bool isComplete() const;
};

// group: the network's settings group (inGroup()); empty for the first network.
ConnectionSettings readConnectionSettings(const QString& group = QString());
bool autoConnect(const QString& group = QString());
QStringList startupCommands(const QString& group = QString());
/// Whether sounds play (misc/playsounds). Read once and kept: asked for every
/// message to a tab behind, it must not open the store each time. Whoever
/// writes the store calls storeChanged().
bool playSounds();
/// The switches kept by their readers (playSounds()) are read afresh next time.
void storeChanged();
/// Whether conversations are logged (misc/logging).
bool keepLogs(const QString& group = QString());
// defaultReconnectDelay, or the shorter one a test set.
int reconnectDelay();

// The fingerprints of the certificates trusted for host, by port.
QHash<quint16, QString> trustedCertificates(const QString& host);
// Trusts the certificate with this fingerprint for host and port (in place
// of the one trusted there before).
void trustCertificate(const QString& host, int port, const QString& fingerprint);

// The command box's text as a list: one entry a line, empty lines dropped,
// nothing trimmed.
QStringList splitCommandText(const QString& text);

} // namespace Settings
