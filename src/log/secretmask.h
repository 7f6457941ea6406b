// Passwords the user sends to services never reach a log: what a line to a
// services bot (or a raw command) says is logged with the secret as "****".
#pragma once

#include <QString>

namespace SecretMask {

/// What replaces a secret.
inline QString mask()
{
    return QStringLiteral("****");
}

/// Whether target is a services bot: a nick ending in "Serv" in any case
/// (NickServ, ChanServ, OperServ, HostServ, MemoServ, ...), a nick@server
/// target (Q@CServe.quakenet.org), or the network bots Q and X.
bool isServicesTarget(const QString& target);

/// text sent as a message to target, with the secrets of a services command
/// masked: IDENTIFY/ID [account] pass, LOGIN/AUTH [account] pass,
/// REGISTER pass email (ChanServ: REGISTER #chan pass ...), GHOST, RECOVER,
/// RELEASE, GROUP and DROP nick pass, SET PASSWORD pass, SASET PASSWORD nick
/// pass, SETPASS nick key pass, NEWPASS ..., VERIFY REGISTER nick code, in
/// any case. Text to other targets, and other commands, come back unchanged.
QString maskSecrets(const QString& target, const QString& text);

/// A line typed in the input line: the slash commands that carry text to a
/// target (/msg, /query, /notice), the services shortcuts (/nickserv, /ns,
/// /chanserv, /cs, /operserv, /os, /hostserv, /hs, /memoserv, /ms,
/// /botserv, /bs), /oper name pass, /pass, and raw lines (/quote, /raw) of
/// PASS, OPER, AUTHENTICATE, PRIVMSG/NOTICE to services, the services
/// commands the servers take (NICKSERV, NS, ...) and IDENTIFY. A line that
/// is not a command is returned as it is: mask it with maskSecrets() and the
/// conversation's name.
QString maskCommandLine(const QString& line);

/// A raw IRC line as /quote sends it.
QString maskRawLine(const QString& line);

/// The secret maskRawLine() masks in line (a password, or the rest of the
/// line from it), as it stands there; empty when line holds none.
QString secretOfRawLine(const QString& line);

} // namespace SecretMask
