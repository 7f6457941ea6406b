// Private to the IRC layer: drops the messages of ignored senders before
// they are routed. Only the session includes this.
#pragma once

#include <IrcMessageFilter>

#include "casemapping.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

class IrcConnection;
class NetworkState;

/**
 * The ignore masks ("nick", or "nick!user@host", with * and ? as
 * wildcards, compared the server's way) and the library message filter
 * that drops messages, notices, CTCP and invitations from senders matching
 * one of them. The filter sits on the connection only while masks are set,
 * so that an empty list costs a received message nothing; installed after
 * the session's tap, it sees each message first. The masks are compiled
 * once per list and case mapping, not per message.
 */
class IgnoreFilter : public QObject, public IrcMessageFilter
{
    Q_OBJECT
    Q_INTERFACES(IrcMessageFilter)

public:
    /// Neither owned; both outlive this.
    IgnoreFilter(IrcConnection* connection, const NetworkState* state, QObject* parent);

    void setMasks(const QStringList& masks);
    /// Whether a sender ("nick!user@host") matches one of the masks.
    bool isIgnored(const QString& prefix) const;

    bool messageFilter(IrcMessage* message) override;

private:
    /// A mask folded and compiled; hostMask: matched against "nick!user@host", else the nick.
    struct Matcher
    {
        QRegularExpression pattern;
        bool hostMask = false;
    };
    void compile() const;

    IrcConnection* connection;
    const NetworkState* state;
    QStringList masks; // as set
    mutable QList<Matcher> matchers;
    mutable CaseMapping compiledFor = CaseMapping::Rfc1459;
    mutable bool compiled = false;
};
