#include "networkstate.h"

#include "myircsession.h"

#include <IrcNetwork>

NetworkState::NetworkState(const IrcNetwork* network, const Capabilities* capabilities, QObject* parent)
    : QObject(parent)
    , network(network)
    , capabilities(capabilities)
{
}

void NetworkState::noteNickSent(const QString& previous)
{
    if (!welcomed && earlierTries.size() < MyIrcSession::maxNickRetries + 1)
        earlierTries.append(foldCase(previous));
}

void NetworkState::confirmNick(const QString& nick)
{
    if (!nick.isEmpty())
        confirmedNick = nick;
}

void NetworkState::restoreConfirmedNick()
{
    if (!confirmedNick.isEmpty())
        wantedNick = confirmedNick;
}

// The number goes onto the nick asked for last, and the count never
// restarts: guest, then guest0, then guest01; never past the server's
// length nor longestRetryNick (a server may announce any NICKLEN), and at
// most maxNickRetries times per registration. Then the wait is for the
// user's /nick: further refusals until then are not answered. A refusal
// of a nick asked for before the last one is late (a server that answered
// one NICK twice): the plan has moved on already.
void NetworkState::retryNick(const QString& refusedNick, const QString& reason)
{
    if (nickRetryStopped || (!isSameName(refusedNick, wantedNick) && earlierTries.contains(foldCase(refusedNick))))
        return;
    const QString newNick = requestedNick() + QString::number(nickRetryCount);
    if (nickTries >= MyIrcSession::maxNickRetries
        || newNick.size() > qMin(nickLength(), MyIrcSession::longestRetryNick)) {
        nickRetryStopped = true;
        emit nickRetryExhausted(refusedNick, reason);
        return;
    }
    ++nickRetryCount;
    ++nickTries;
    emit nickChosen(newNick);
    emit nickRetry(newNick, refusedNick, reason);
}

int NetworkState::nickLength() const
{
    const int announced = network->numericLimit(IrcNetwork::NickLength);
    return announced > 0 ? announced : defaultNickLength;
}

QString NetworkState::nickPrefixes() const
{
    return network->prefixes().join(QString());
}

QString NetworkState::nickModeLetters() const
{
    return network->modes().join(QString());
}

// The library's own test also skips status prefixes ("@#chan" would be a
// channel) and, before ISUPPORT, knows no "&": the state decides itself.
QString NetworkState::channelTypes() const
{
    return announcedChannelTypes.isNull() ? QStringLiteral("#&") : announcedChannelTypes;
}

void NetworkState::setCaseMapping(CaseMapping caseMapping)
{
    if (caseMapping == mapping)
        return;
    mapping = caseMapping;
    joinKeys.refold();
    channelKeys.refold();
    joinsRequested.refold();
    joinedChannels.refold();
    leavingChannels.refold();
    emit caseMappingChanged();
}

void NetworkState::noteJoinRequested(const QString& channel, const QString& key)
{
    joinsRequested.insert(channel, true);
    joinKeys.insert(channel, key);
}

void NetworkState::channelJoined(const QString& channel)
{
    leavingChannels.remove(channel);
    joinedChannels.insert(channel, true);
    if (joinKeys.contains(channel))
        channelKeys.insert(channel, joinKeys.take(channel));
}

void NetworkState::channelLeft(const QString& channel)
{
    leavingChannels.remove(channel);
    joinedChannels.remove(channel);
    // The key stays: /hop after a kick joins with it again.
}

// A server may send the welcome again: the registration is done once.
void NetworkState::welcome(const QString& nick)
{
    welcomed = true;
    confirmNick(nick);
    emit registered();
}

// Not before the welcome: a server may send the end of the MOTD early.
void NetworkState::motdDone()
{
    if (readyEmitted || !welcomed)
        return;
    readyEmitted = true;
    emit ready();
}

void NetworkState::startConnection()
{
    confirmedNick.clear();
    welcomed = false;
    readyEmitted = false;
    nickTries = 0;
    nickRetryStopped = false;
    earlierTries.clear();
    joinsRequested.clear();
    joinedChannels.clear();
    joinKeys.clear();
    // Until its ISUPPORT says otherwise, the server is taken to use the defaults.
    announcedChannelTypes.clear();
    monitorTargets = -1;
    clientTagDeny.clear();
    whox = false;
    botLetter = QChar();
    utf8Only = false;
    setCaseMapping(CaseMapping::Rfc1459);
}

bool NetworkState::allowsClientTag(const QString& tag) const
{
    return hasCapability(QStringLiteral("message-tags")) && MyIrcSession::isClientTagAllowed(clientTagDeny, tag);
}
