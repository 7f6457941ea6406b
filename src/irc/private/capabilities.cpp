#include "capabilities.h"

#include "accountlogin.h"

#include <IrcConnection>
#include <IrcMessage>
#include <IrcNetwork>

#include <memory>

namespace {

// "sasl=PLAIN,EXTERNAL" -> ("sasl", "PLAIN,EXTERNAL"); the modifiers of
// the old drafts ("~", "=") go.
QPair<QString, QString> split(const QString& token)
{
    int start = 0;
    while (start < token.size() && (token.at(start) == QLatin1Char('~') || token.at(start) == QLatin1Char('=')))
        ++start;
    const int equals = token.indexOf(QLatin1Char('='), start);
    if (equals < 0)
        return {token.mid(start), QString()};
    return {token.mid(start, equals - start), token.mid(equals + 1)};
}

const QString sasl = QStringLiteral("sasl");
const QString sts = QStringLiteral("sts");

} // namespace

// The command word of a raw line: after the tags ("@...") and the prefix
// (":..."). Written by hand because the only other way to know whether a
// line is CAP is to parse it whole twice (here and in the library).
QByteArray Capabilities::commandOf(const QByteArray& line)
{
    int at = 0;
    for (const char mark : {'@', ':'}) {
        if (at < line.size() && line.at(at) == mark) {
            const int space = line.indexOf(' ', at);
            if (space < 0)
                return QByteArray();
            at = space + 1;
            while (at < line.size() && line.at(at) == ' ')
                ++at;
        }
    }
    const int end = line.indexOf(' ', at);
    return line.mid(at, end < 0 ? -1 : end - at);
}

Capabilities::Capabilities(IrcConnection* connection, AccountLogin* login,
                           std::function<void(const QSet<QString>&, const QSet<QString>&)> publish)
    : QObject(connection)
    , connection(connection)
    , login(login)
    , publish(std::move(publish))
{
    connect(login, &AccountLogin::loggedIn, this, &Capabilities::endIfDone);
    connect(login, &AccountLogin::failed, this, &Capabilities::endIfDone);
}

const QStringList& Capabilities::wanted()
{
    // One a line, as each is added or dropped.
    // clang-format off
    static const QStringList list{
        QStringLiteral("server-time"),
        QStringLiteral("message-tags"),
        QStringLiteral("batch"),
        QStringLiteral("multi-prefix"),
        QStringLiteral("away-notify"),
        QStringLiteral("account-notify"),
        QStringLiteral("extended-join"),
        QStringLiteral("chghost"),
        QStringLiteral("userhost-in-names"),
        QStringLiteral("cap-notify"),
        QStringLiteral("invite-notify"),
        QStringLiteral("echo-message"),
        QStringLiteral("draft/chathistory"),
        QStringLiteral("draft/multiline"),
        QStringLiteral("draft/message-redaction"),
        QStringLiteral("draft/read-marker"),
        QStringLiteral("labeled-response"),
        QStringLiteral("standard-replies"),
        QStringLiteral("setname"),
        QStringLiteral("account-tag"),
        sasl,
    };
    // clang-format on
    return list;
}

void Capabilities::reset()
{
    offered.clear();
    active.clear();
    listLines = 0;
    listBytes = 0;
    listing = true;
    overflow = false;
    pendingRequests = 0;
    ended = false;
    leaving = false;
    publishSets();
}

bool Capabilities::takes(const QByteArray& line)
{
    if (commandOf(line).toUpper() != "CAP")
        return false;
    if (leaving)
        return true; // this connection is being left for a secure one
    const std::unique_ptr<IrcMessage> message(IrcMessage::fromData(line, connection));
    if (message && message->type() == IrcMessage::Capability) {
        if (listing && !overflow)
            listBytes += line.size();
        handle(static_cast<IrcCapabilityMessage*>(message.get()));
    }
    return true;
}

// ":server CAP nick LS [*] :caps", "... ACK :caps", "... NAK :caps",
// "... NEW :caps", "... DEL :caps"
void Capabilities::handle(IrcCapabilityMessage* message)
{
    const QString subCommand = message->subCommand().toUpper();
    const QStringList caps = message->capabilities();
    if (subCommand == QLatin1String("LS"))
        onList(message->parameters(), caps);
    else if (subCommand == QLatin1String("ACK") || subCommand == QLatin1String("NAK"))
        onAnswer(subCommand == QLatin1String("ACK"), caps);
    else if (subCommand == QLatin1String("NEW"))
        onNew(caps);
    else if (subCommand == QLatin1String("DEL"))
        onDel(caps);
    // LIST (our own question only) and anything else: nothing to do.
}

// Each line adds its names to the table: the cost per line is its own size.
void Capabilities::onList(const QStringList& params, const QStringList& caps)
{
    const bool more = params.size() > 3 && params.at(2) == QLatin1String("*");
    if (!listing) { // a new listing (a server may send one unasked)
        listing = true;
        overflow = false;
        listLines = 0;
        listBytes = 0;
    }
    if (overflow) {
        listing = more; // the rest of the listing that went past the bound
        return;
    }
    for (const QString& token : caps) {
        const QPair<QString, QString> cap = split(token);
        if (!cap.first.isEmpty())
            offered.insert(cap.first, cap.second);
    }
    ++listLines;
    const bool bounded = more && (listLines >= maxListLines || listBytes >= maxListBytes);
    if (more && !bounded)
        return;
    overflow = bounded;
    listing = bounded; // past the bound: what follows of this listing is ignored
    publishSets();
    if (leavesForPolicy())
        return;
    const bool saslComing = saslUsable();
    request(offered.keys());
    endIfDone();
    if (!saslComing)
        login->notAvailable();
}

void Capabilities::onNew(const QStringList& caps)
{
    QStringList names;
    for (const QString& token : caps) {
        const QPair<QString, QString> cap = split(token);
        if (cap.first.isEmpty())
            continue;
        offered.insert(cap.first, cap.second);
        names.append(cap.first);
    }
    publishSets();
    if (names.contains(sts) && leavesForPolicy())
        return;
    request(names);
}

bool Capabilities::leavesForPolicy()
{
    if (!policyHandler || !offered.contains(sts))
        return false;
    leaving = policyHandler(offered.value(sts));
    return leaving;
}

void Capabilities::onDel(const QStringList& caps)
{
    bool changes = false;
    for (const QString& token : caps) {
        const QString name = split(token).first;
        offered.remove(name);
        changes = active.remove(name) || changes;
        if (name == sasl)
            login->withdrawn();
    }
    publishSets();
    if (changes)
        emit changed();
}

// The answer is for a whole request: all of it is granted or none.
void Capabilities::onAnswer(bool acknowledged, const QStringList& caps)
{
    pendingRequests = qMax(0, pendingRequests - 1);
    bool saslAnswered = false;
    if (acknowledged) {
        for (const QString& token : caps) {
            if (token.startsWith(QLatin1Char('-'))) {
                active.remove(token.mid(1));
                continue;
            }
            const QString name = split(token).first;
            active.insert(name);
            saslAnswered = saslAnswered || name == sasl;
        }
        publishSets();
        emit changed();
    } else {
        for (const QString& token : caps)
            saslAnswered = saslAnswered || split(token).first == sasl;
    }
    if (saslAnswered && acknowledged)
        login->authenticate(offered.value(sasl));
    endIfDone();
    if (saslAnswered && !acknowledged)
        login->notAvailable();
}

void Capabilities::request(const QStringList& names)
{
    QStringList asked;
    for (const QString& name : wanted()) {
        if (!names.contains(name) || active.contains(name))
            continue;
        if (name == sasl && !saslUsable())
            continue;
        asked.append(name);
    }
    if (asked.isEmpty())
        return;
    ++pendingRequests;
    connection->sendData("CAP REQ :" + asked.join(QLatin1Char(' ')).toUtf8());
}

// A server that names no mechanism may take one of ours too.
bool Capabilities::saslUsable() const
{
    return login->wantsSasl() && offered.contains(sasl) && login->speaksOneOf(offered.value(sasl));
}

// "CAP END" only while registering, once, when the answers are in and no
// login is under way.
void Capabilities::endIfDone()
{
    if (ended || leaving || (listing && !overflow) || pendingRequests > 0 || login->isAuthenticating()
        || connection->isConnected())
        return;
    ended = true;
    ending = true;
    connection->sendData("CAP END");
    ending = false;
}

void Capabilities::publishSets()
{
    QSet<QString> available;
    for (auto it = offered.cbegin(); it != offered.cend(); ++it)
        available.insert(it.key());
    publish(available, active);
}
