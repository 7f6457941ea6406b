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
// configuration wizard writes, besides a trusted certificate's fingerprint, a
// server's secure-connection policy and the removal of clear-text passwords an older version left (credentials.h).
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
    QString clientCertificate;       // the PEM file's path; empty: none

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
/// Whether typing notices go out (misc/sendtyping, every network's). Read
/// once and kept like playSounds(): asked at every change of the input line.
bool sendTyping();
/// Whether channels hide the lines of the quiet (misc/hidequiet); kept
/// like playSounds(): asked at every join, part and quit.
bool hideQuiet();
/// Whether nicks take colours of their own (misc/nickcolors); kept like playSounds().
bool nickColors();
/// The switches kept by their readers (playSounds(), sendTyping(), ...) are read afresh next time.
void storeChanged();
/// Whether conversations are logged (misc/logging, one switch for every network).
bool keepLogs();

/// One network's entries, as the wizard edits them and the page reads them.
struct NetworkSettings
{
    QString name; // as set; empty: the server's host
    QString server;
    QString port; // as typed (portRangeFromSetting())
    bool secure = false;
    QString clientCertificate; // the PEM file's path; empty: none
    bool autoConnect = false;
    bool withOthers = true;
    QString nick;
    QString userId;
    QString realName;
    QStringList commands;

    /// What the network is called: its name, else its server's host.
    QString shownName() const;
    /// A network added by the user: TLS on port 6697, the personal fields'
    /// defaults.
    static NetworkSettings fresh();
};

/// The networks' settings groups in their order: the file's (networkOrderKey;
/// the first network alone in a file without it), then the networks added
/// for this run only (addRunOnlyNetwork()), in the order they came.
QStringList networkGroups();
/// A network's entries: from the file, or for a network of this run only
/// from memory. Missing entries read as their defaults.
NetworkSettings readNetwork(const QString& group);
/// Writes a network's entries into store under group (the name left out
/// while empty, as the file of the first network has always been without it).
void writeNetwork(QSettings& store, const QString& group, const NetworkSettings& network);
/// Removes a further network's entries from store (its credential entries
/// are the caller's).
void removeNetwork(QSettings& store, const QString& group);
/// Writes the order of groups (networkGroups()' form) into store; a file
/// that holds the first network alone keeps no order (as files were before).
void writeNetworkOrder(QSettings& store, const QStringList& groups);
/// readNetwork(group).shownName().
QString networkName(const QString& group);
/// A group no network has, in the file or in memory: "networks/N" with N
/// one more than the highest known.
QString newNetworkGroup();
/// Keeps network in memory under group, for this run only: networkGroups()
/// and readNetwork() see it until the wizard saves it (forgetRunOnlyNetwork()).
void addRunOnlyNetwork(const QString& group, const NetworkSettings& network);
bool isRunOnlyNetwork(const QString& group);
/// The network of this run only is saved in the file now, or gone.
void forgetRunOnlyNetwork(const QString& group);
// defaultReconnectDelay, or the shorter one a test set.
int reconnectDelay();

// The fingerprints of the certificates trusted for host, by port.
QHash<quint16, QString> trustedCertificates(const QString& host);
// Trusts the certificate with this fingerprint for host and port (in place
// of the one trusted there before).
void trustCertificate(const QString& host, int port, const QString& fingerprint);

// A server's secure-connection policy as kept: TLS to port until expires
// (ms since the epoch); port 0 when none is kept.
struct SecurePolicy
{
    quint16 port = 0;
    qint64 expiresMsecs = 0;
};
SecurePolicy securePolicy(const QString& host);
// Keeps the policy for host (in place of the one kept before); an expiry of
// 0 removes it.
void keepSecurePolicy(const QString& host, quint16 port, qint64 expiresMsecs);

// The command box's text as a list: one entry a line, empty lines dropped,
// nothing trimmed.
QStringList splitCommandText(const QString& text);

} // namespace Settings
