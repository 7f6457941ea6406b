/*
 * Turns a typed line such as "/join #x key" into one of the commands in the table below and runs
 * it against a CommandHost, which gives access to a network's session, replies, tabs, notify list
 * and, when there is one, the directory of all networks. runCommandLine splits the line into the
 * command word and its words, keeps the text after the command word as typed, and finds the
 * command by name or alias without regard to case. It then checks the word count against the row's
 * bounds and calls the row's handler. A handler returns false when its arguments are unusable, and
 * runCommandLine answers that with "Unknown command"; handlers report everything else to the tab
 * through say(). While a handler runs, the session's reply desk points at the typing tab, so
 * replies to what it sends can be routed back there.
 */
#include "commandline.h"

#include "chattab.h"
#include "myircsession.h"
#include "notifylist.h"
#include "replydesk.h"
#include "safetext.h"
#include "serverreplies.h"

#include <QRegularExpression>

namespace {

/// A command's words after its name, and the text after its name as typed
/// (for /quote, which sends it unchanged).
struct Input
{
    // Produced by splitting on single spaces with empty parts dropped, so a run of blanks never
    // yields an empty word.
    QStringList args;
    // Trace: "/quote  A  B" gives rest "A  B"; the blanks between the words are kept, unlike in
    // args.
    QString rest;

    // No bounds check here: a handler may read at(i) only for indexes its row's minimumArguments
    // guarantees, e.g. join reads at(0) because JOIN needs one word.
    const QString& at(int i) const { return args.at(i); }
    int size() const { return args.size(); }
    bool isEmpty() const { return args.isEmpty(); }
    /// The words from index on, joined by single spaces.
    QString textFrom(int index) const { return args.mid(index).join(QLatin1Char(' ')); }
};

/// Runs a command; false when its arguments cannot be used (nothing was done).
using Handler = bool (*)(CommandHost& host, ChatTab* tab, const Input& in);

// Stands for no upper bound on the word count; runCommandLine tests for it before comparing
// counts.
const int any = -1;

// One row of the commands table; name and alias are matched without regard to case, and alias may
// be null.
struct Command
{
    const char* name;
    const char* alias;
    // Counted in words of args, not in characters of rest, even for the commands that read rest.
    int minimumArguments;
    int maximumArguments; // any: the further ones are ignored
    Handler run;
    // Shown unchanged by /help, one line per row, in table order.
    const char* help;
};

// A name that starts with none of the server's channel types ("#&" unless
// it announced others) is taken for a "#" channel.
QString channelName(const MyIrcSession* session, const QString& argument)
{
    return session->isChannel(argument) ? argument : QLatin1Char('#') + argument;
}

void say(ChatTab* tab, const QString& text, LineColor color = LineColor::Progress)
{
    // A null tab means the line is dropped; handlers pass on whatever tab runCommandLine got,
    // which may be null.
    if (tab)
        tab->appendNotice(text, color);
}

void notInChannel(ChatTab* tab)
{
    say(tab, QStringLiteral("Not in channel"), LineColor::Error);
}

bool isChannelTab(const ChatTab* tab)
{
    // A null tab counts as no channel.
    return tab && tab->tabType() == ChannelTab;
}

/// The channel of the tab typed in; null (and a line saying so) when it is none.
QString currentChannel(ChatTab* tab)
{
    if (isChannelTab(tab))
        return tab->receiver();
    notInChannel(tab);
    // The null QString tells callers that "Not in channel" was already said; they then return true
    // so no "Unknown command" follows it.
    return QString();
}

bool allValid(const QStringList& params)
{
    // An empty list passes, so "/mode #x" with no further words still reaches the session.
    return std::all_of(params.cbegin(), params.cend(), MyIrcSession::isValidParameter);
}

/// A ban mask: a nick stands for everyone using it ("nick!*@*").
QString banMask(const QString& nickOrMask)
{
    // Trace: "bob" becomes "bob!*@*"; "*@host" or "bob!x" contain a mask sign and go unchanged.
    const bool mask = nickOrMask.contains(QLatin1Char('!')) || nickOrMask.contains(QLatin1Char('@'));
    return mask ? nickOrMask : nickOrMask + QLatin1String("!*@*");
}

bool join(CommandHost& host, ChatTab*, const Input& in)
{
    // "/join foo" joins "#foo" by channelName; value(1) gives an empty key when only the channel
    // was typed.
    const QString channel = channelName(host.session(), in.at(0));
    const QString key = in.args.value(1);
    // The key is only checked when one was typed; a bad channel or key makes this "Unknown
    // command".
    if (!MyIrcSession::isValidParameter(channel) || (!key.isEmpty() && !MyIrcSession::isValidParameter(key)))
        return false;
    host.session()->join(channel, key);
    // The tab is asked for by name as soon as the join is sent, before any reply from the server.
    host.selectTab(channel);
    return true;
}

// "/part", "/part reason" in a channel: that channel; "/part #x [reason]"
// anywhere, and "/part x" outside a channel: the one named.
bool part(CommandHost& host, ChatTab* tab, const Input& in)
{
    QString channel;
    QString reason;
    // Trace: "/part bye" in channel #a takes the else branch and leaves #a with reason "bye"; the
    // same line in a query tab leaves "#bye", since "bye" is no channel but the tab is no channel
    // tab either.
    if (!in.isEmpty() && (host.session()->isChannel(in.at(0)) || !isChannelTab(tab))) {
        channel = channelName(host.session(), in.at(0));
        reason = in.textFrom(1);
    } else {
        channel = currentChannel(tab);
        // Only reached with no words outside a channel: "Not in channel" is already shown, so
        // nothing more is reported.
        if (channel.isNull())
            return true;
        reason = in.textFrom(0);
    }
    if (!MyIrcSession::isValidParameter(channel))
        return false;
    // An empty reason is replaced with leaveReason.
    host.session()->part(channel, reason.isEmpty() ? QLatin1String(leaveReason) : reason);
    // The tab goes right after PART is sent, without waiting for the server.
    host.removeTabByName(channel);
    return true;
}

bool quit(CommandHost& host, ChatTab*, const Input& in)
{
    host.disconnectFromIrc(in.textFrom(0));
    return true;
}

bool hop(CommandHost& host, ChatTab*, const Input&)
{
    // Works on the host's tab in front, not on the tab passed in.
    ChatTab* current = host.currentTab();
    if (!current)
        return true;
    if (current->tabType() == ChannelTab) {
        current->appendNotice(QStringLiteral("Rejoining channel"), LineColor::Progress);
        // Sends JOIN again with the key the session holds for the channel, so a keyed channel can
        // be rejoined.
        host.session()->join(current->receiver(), host.session()->channelKey(current->receiver()));
    } else {
        notInChannel(current);
    }
    return true;
}

// A target that can never be written to gets no tab and no echo.
bool message(CommandHost& host, ChatTab*, const Input& in)
{
    const QString nick = in.at(0);
    // A target the session cannot write to makes this "Unknown command"; nothing is sent and no
    // tab opens.
    if (!host.session()->isMessageTarget(nick))
        return false;
    host.session()->message(nick, in.textFrom(1));
    host.selectTab(nick);
    return true;
}

// Without a text only the conversation opens: a nick's, never a channel's.
bool query(CommandHost& host, ChatTab* tab, const Input& in)
{
    // With text this is /msg; only the bare form refuses channels.
    if (in.size() >= 2)
        return message(host, tab, in);
    const QString nick = in.at(0);
    if (!host.session()->isMessageTarget(nick) || host.session()->isChannel(nick))
        return false;
    host.session()->message(nick, QString());
    host.selectTab(nick);
    return true;
}

bool action(CommandHost&, ChatTab* tab, const Input& in)
{
    // /me works only in a channel or query tab; from Status or with no tab it becomes "Unknown
    // command".
    if (!tab || (tab->tabType() != ChannelTab && tab->tabType() != QueryTab))
        return false;
    tab->sendAction(in.textFrom(0));
    return true;
}

bool notice(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString target = in.at(0);
    if (!host.session()->isMessageTarget(target))
        return false;
    const QString text = in.textFrom(1);
    // The echo appears only when the session reports the notice as sent.
    if (host.session()->notice(target, text))
        say(tab, QStringLiteral("Notice to %1: %2").arg(target, text), LineColor::Message);
    return true;
}

bool ctcp(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString nick = in.at(0);
    if (!host.session()->isMessageTarget(nick))
        return false;
    // Trace: "/ctcp bob version" sends "VERSION"; with no further words the join gives "VERSION "
    // and trimmed() drops the trailing blank.
    const QString request = in.at(1).toUpper();
    if (host.session()->ctcpRequest(nick, QStringList{request, in.textFrom(2)}.join(QLatin1Char(' ')).trimmed()))
        say(tab, QStringLiteral("CTCP %1 sent to %2").arg(request, nick));
    return true;
}

bool ping(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString nick = in.at(0);
    if (!host.session()->isMessageTarget(nick))
        return false;
    // The echo appears only when ping() reports that the request went out.
    if (host.replies()->ping(nick))
        say(tab, QStringLiteral("CTCP PING sent to %1").arg(nick));
    return true;
}

bool whois(CommandHost& host, ChatTab*, const Input& in)
{
    if (!MyIrcSession::isValidParameter(in.at(0)))
        return false;
    host.session()->whois(in.at(0));
    return true;
}

bool retry(CommandHost& host, ChatTab*, const Input&)
{
    // Disconnects first only when connected, so /retry also starts a connection that was down.
    if (host.isConnected())
        host.disconnectFromIrc();
    host.connectToIrc();
    return true;
}

bool nick(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString wanted = in.at(0);
    if (!MyIrcSession::isValidParameter(wanted))
        return false;
    // Trace: with a limit of 9, "abcdefghij" (10 characters) gets the error line and true, so no
    // "Unknown command" is added.
    const int longest = host.session()->nickLength();
    if (wanted.size() > longest) {
        say(tab, QStringLiteral("Nickname too long (at most %1 characters)").arg(longest), LineColor::Error);
        return true;
    }
    host.session()->setNick(wanted);
    return true;
}

// "/topic" asks for the topic of the channel in front, "/topic text" sets it.
bool topic(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString channel = currentChannel(tab);
    if (!channel.isNull())
        host.session()->topic(channel, in.isEmpty() ? QString() : in.textFrom(0));
    return true;
}

bool kick(CommandHost& host, ChatTab* tab, const Input& in)
{
    // The nick is checked before the channel, so a bad nick is "Unknown command" even outside a
    // channel.
    if (!MyIrcSession::isValidParameter(in.at(0)))
        return false;
    const QString channel = currentChannel(tab);
    if (!channel.isNull())
        host.session()->kick(channel, in.at(0), in.textFrom(1));
    return true;
}

bool setBan(CommandHost& host, ChatTab* tab, const Input& in, const char* sign)
{
    const QString mask = banMask(in.at(0));
    if (!MyIrcSession::isValidParameter(mask))
        return false;
    const QString channel = currentChannel(tab);
    if (!channel.isNull())
        host.session()->mode(channel, {QLatin1String(sign), mask});
    return true;
}

bool ban(CommandHost& host, ChatTab* tab, const Input& in)
{
    return setBan(host, tab, in, "+b");
}

bool unban(CommandHost& host, ChatTab* tab, const Input& in)
{
    return setBan(host, tab, in, "-b");
}

// The target is the first word when it is a channel or our nick; else the
// channel in front, or our nick outside a channel ("/mode +i"). A first word
// that starts with + or - is modes, also where "+" is a channel type.
bool mode(CommandHost& host, ChatTab* tab, const Input& in)
{
    MyIrcSession* session = host.session();
    QString target;
    QStringList rest = in.args;
    const QString first = rest.value(0);
    // Trace: "/mode +k key" in #a is taken as modes for #a, even on a server where "+" starts
    // channel names.
    const bool modesFirst = first.startsWith(QLatin1Char('+')) || first.startsWith(QLatin1Char('-'));
    // isSameName compares as the server compares names, so "/mode NICK +i" works whatever the case
    // of our nick.
    if (!rest.isEmpty() && !modesFirst && (session->isChannel(first) || session->isSameName(first, session->nick())))
        target = rest.takeFirst();
    else if (isChannelTab(tab))
        target = tab->receiver();
    else if (!rest.isEmpty())
        target = session->nick();
    else
        return false;
    // Target and every remaining word must be valid parameters, or the command is "Unknown
    // command".
    if (!MyIrcSession::isValidParameter(target) || !allValid(rest))
        return false;
    session->mode(target, rest);
    return true;
}

// "/op a b c d": +ooo a b c, then +o d (three a line, as every server takes).
bool setNickModes(CommandHost& host, ChatTab* tab, const Input& in, QChar sign, QChar letter)
{
    if (!allValid(in.args))
        return false;
    const QString channel = currentChannel(tab);
    if (channel.isNull())
        return true;
    // Trace: four nicks a b c d give i=0, mid(0,3) = a b c with "+ooo", then i=3, mid(3,3) = d
    // with "+o".
    const int perLine = 3;
    for (int i = 0; i < in.size(); i += perLine) {
        const QStringList nicks = in.args.mid(i, perLine);
        // QString(n, letter) repeats the mode letter once per nick in this line.
        host.session()->mode(channel, QStringList{sign + QString(nicks.size(), letter)} + nicks);
    }
    return true;
}

bool op(CommandHost& host, ChatTab* tab, const Input& in)
{
    return setNickModes(host, tab, in, QLatin1Char('+'), QLatin1Char('o'));
}

bool deop(CommandHost& host, ChatTab* tab, const Input& in)
{
    return setNickModes(host, tab, in, QLatin1Char('-'), QLatin1Char('o'));
}

bool voice(CommandHost& host, ChatTab* tab, const Input& in)
{
    return setNickModes(host, tab, in, QLatin1Char('+'), QLatin1Char('v'));
}

bool devoice(CommandHost& host, ChatTab* tab, const Input& in)
{
    return setNickModes(host, tab, in, QLatin1Char('-'), QLatin1Char('v'));
}

// "/away" alone is "/back", as in other clients.
bool away(CommandHost& host, ChatTab*, const Input& in)
{
    host.session()->away(in.textFrom(0));
    return true;
}

bool back(CommandHost& host, ChatTab*, const Input&)
{
    host.session()->away(QString());
    return true;
}

bool invite(CommandHost& host, ChatTab* tab, const Input& in)
{
    QString channel;
    // The second word names the channel, with "#" added when needed; otherwise it is the channel
    // of the tab.
    if (in.size() >= 2) {
        channel = channelName(host.session(), in.at(1));
    } else {
        channel = currentChannel(tab);
        if (channel.isNull())
            return true;
    }
    // Checked only after a channel was found, so "/invite x" outside a channel reports "Not in
    // channel" whatever x is.
    if (!MyIrcSession::isValidParameter(in.at(0)) || !MyIrcSession::isValidParameter(channel))
        return false;
    host.session()->invite(in.at(0), channel);
    return true;
}

// Without the setname capability the server cannot change the name while
// connected: the settings' real name counts from the next connection.
bool setName(CommandHost& host, ChatTab* tab, const Input& in)
{
    // Each refusal here returns true; only a failing changeRealName becomes "Unknown command".
    if (!host.isConnected()) {
        say(tab, QStringLiteral("Not connected"), LineColor::Error);
    } else if (!host.session()->hasCapability(QStringLiteral("setname"))) {
        say(tab, QStringLiteral("This server cannot change your real name while connected (no setname capability)"),
            LineColor::Error);
    } else if (!host.session()->changeRealName(in.textFrom(0))) {
        return false;
    }
    return true;
}

// The rest of the line goes as typed; the session refuses line breaks and NUL.
bool quote(CommandHost& host, ChatTab* tab, const Input& in)
{
    if (!host.isConnected()) {
        say(tab, QStringLiteral("Not connected"), LineColor::Error);
        return true;
    }
    // A line the session refuses returns false, which makes runCommandLine report "Unknown
    // command".
    return host.session()->quote(in.rest);
}

bool names(CommandHost& host, ChatTab* tab, const Input& in)
{
    // No word: the channel of the tab; a word: that channel, "#" added when needed.
    const QString channel = in.isEmpty() ? currentChannel(tab) : channelName(host.session(), in.at(0));
    if (channel.isNull())
        return true;
    if (!MyIrcSession::isValidParameter(channel))
        return false;
    host.replies()->requestNames(channel);
    return true;
}

bool list(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString mask = in.args.value(0);
    if (!mask.isEmpty() && !MyIrcSession::isValidParameter(mask))
        return false;
    switch (host.replies()->requestList(mask)) {
    case ServerReplies::ListRequest::Sent: break;
    case ServerReplies::ListRequest::AlreadyRunning:
        say(tab, QStringLiteral("The channel list is still coming: one request at a time"), LineColor::Error);
        break;
    case ServerReplies::ListRequest::NotSent:
        // When NotSent while connected, nothing is said here.
        if (!host.isConnected())
            say(tab, QStringLiteral("Not connected"), LineColor::Error);
        break;
    }
    return true;
}

// A channel's tab is left as with /part, a query's closes; Status stays.
bool close(CommandHost& host, ChatTab* tab, const Input&)
{
    // With a null tab the error line is dropped by say().
    if (!tab || tab->tabType() == StatusTab) {
        say(tab, QStringLiteral("The Status tab cannot be closed"), LineColor::Error);
        return true;
    }
    const QString name = tab->receiver();
    // PART goes only for a valid channel name; the tab is removed in every case past the check
    // above.
    if (tab->tabType() == ChannelTab && MyIrcSession::isValidParameter(name))
        host.session()->part(name, QLatin1String(leaveReason));
    host.removeTabByName(name);
    return true;
}

bool clear(CommandHost&, ChatTab* tab, const Input&)
{
    // Only the tab's view is emptied; nothing is sent to the server.
    if (tab)
        tab->view()->clear();
    return true;
}

bool ignore(CommandHost& host, ChatTab* tab, const Input& in)
{
    if (in.isEmpty()) {
        const QStringList masks = host.replies()->ignored();
        say(tab,
            masks.isEmpty() ? QStringLiteral("No one is ignored")
                            : QStringLiteral("Ignored: ") + masks.join(QStringLiteral(", ")),
            LineColor::Detail);
        return true;
    }
    const QString mask = in.at(0);
    if (!MyIrcSession::isValidParameter(mask))
        return false;
    say(tab,
        host.replies()->ignore(mask) ? QStringLiteral("Ignoring %1").arg(mask)
                                     : QStringLiteral("%1 is ignored already").arg(mask));
    return true;
}

bool unignore(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QString mask = in.at(0);
    if (!MyIrcSession::isValidParameter(mask))
        return false;
    say(tab,
        host.replies()->unignore(mask) ? QStringLiteral("No longer ignoring %1").arg(mask)
                                       : QStringLiteral("%1 is not ignored").arg(mask));
    return true;
}

// The notify list

/// The nicks of the arguments, separated by blanks or commas.
QStringList nicksOf(const Input& in)
{
    // Trace: words "bob" and "carol,dave" join to "bob,carol,dave" and split into three nicks;
    // "a,,b" gives a and b.
    return in.args.join(QLatin1Char(',')).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString namesInLine(const QStringList& names)
{
    QStringList shown;
    for (const QString& name : names)
        shown << SafeText::nameInLine(name);
    return shown.join(QStringLiteral(", "));
}

// "/notify" lists the network's list with what is known of each nick;
// "/notify bob carol,dave" adds; a word that is no nick is refused alone.
bool notify(CommandHost& host, ChatTab* tab, const Input& in)
{
    NotifyList* list = host.notifyList();
    if (in.isEmpty()) {
        QStringList entries;
        for (const QString& nick : list->nicks())
            entries << QStringLiteral("%1 (%2)").arg(SafeText::nameInLine(nick), list->stateText(nick));
        say(tab,
            entries.isEmpty() ? QStringLiteral("The notify list is empty")
                              : QStringLiteral("Notify list: ") + entries.join(QStringLiteral(", ")),
            LineColor::Detail);
        return true;
    }
    QStringList nicks;
    const int longest = host.session()->nickLength();
    for (const QString& nick : nicksOf(in)) {
        // A word is kept when the session takes it for a nick and it fits the nick length; each
        // refused word gets its own line and the others are still added.
        if (host.session()->isNickName(nick) && nick.size() <= longest) {
            nicks << nick;
            continue;
        }
        say(tab, QStringLiteral("Not a nick: %1 (not added to the notify list)").arg(SafeText::nameInLine(nick)),
            LineColor::Error);
    }
    // add() returns the nicks newly added; the kept nicks it did not return are reported as listed
    // already.
    const QStringList added = list->add(nicks);
    QStringList listed;
    for (const QString& nick : std::as_const(nicks)) {
        if (!added.contains(nick))
            listed << nick;
    }
    if (!added.isEmpty())
        say(tab, QStringLiteral("Added to the notify list: ") + namesInLine(added));
    if (!listed.isEmpty())
        say(tab, QStringLiteral("On the notify list already: ") + namesInLine(listed));
    return true;
}

bool unnotify(CommandHost& host, ChatTab* tab, const Input& in)
{
    const QStringList named = nicksOf(in);
    // remove() returns the nicks taken off; every named nick not among them is reported as
    // missing.
    const QStringList removed = host.notifyList()->remove(named);
    QStringList missing;
    for (const QString& nick : named) {
        if (!removed.contains(nick))
            missing << nick;
    }
    if (!removed.isEmpty())
        say(tab, QStringLiteral("Removed from the notify list: ") + namesInLine(removed));
    if (!missing.isEmpty())
        say(tab, QStringLiteral("Not on the notify list: ") + namesInLine(missing), LineColor::Error);
    return true;
}

// The networks

/// The network called name (without regard to case); the one typed in when
/// name is empty. Null, and a line saying so, for a name no network has.
CommandHost* namedNetwork(CommandHost& host, ChatTab* tab, const QString& name)
{
    // No name: the network the line was typed in.
    if (name.isEmpty())
        return &host;
    // Without a directory the host is the only network, so only its own name can match.
    if (NetworkDirectory* directory = host.directory()) {
        for (CommandHost* network : directory->commandNetworks()) {
            if (network->networkName().compare(name, Qt::CaseInsensitive) == 0)
                return network;
        }
    } else if (host.networkName().compare(name, Qt::CaseInsensitive) == 0) {
        return &host;
    }
    say(tab, QStringLiteral("No network is called %1 (/networks lists them)").arg(name), LineColor::Error);
    return nullptr;
}

QString stateText(const CommandHost& network)
{
    if (network.isConnected())
        return QStringLiteral("connected");
    // Active but not connected reads as "connecting".
    return network.isActive() ? QStringLiteral("connecting") : QStringLiteral("not connected");
}

bool connectNetwork(CommandHost& host, ChatTab* tab, const Input& in)
{
    // The words are joined, so "/connect My Net" names the network "My Net".
    CommandHost* network = namedNetwork(host, tab, in.textFrom(0));
    if (!network)
        return true;
    // An active network is not connected again; the line says whether it is connecting or
    // connected.
    if (network->isActive())
        say(tab, QStringLiteral("%1 is %2 already").arg(network->networkName(), stateText(*network)));
    else
        network->connectToIrc();
    return true;
}

bool disconnectNetwork(CommandHost& host, ChatTab* tab, const Input& in)
{
    CommandHost* network = namedNetwork(host, tab, in.textFrom(0));
    if (!network)
        return true;
    if (network->isActive())
        network->disconnectFromIrc();
    else
        say(tab, QStringLiteral("%1 is not connected").arg(network->networkName()));
    return true;
}

bool listNetworks(CommandHost& host, ChatTab* tab, const Input&)
{
    const QList<CommandHost*> networks
        = host.directory() ? host.directory()->commandNetworks() : QList<CommandHost*>{&host};
    say(tab, QStringLiteral("Networks"), LineColor::Help);
    int number = 0;
    for (const CommandHost* network : networks) {
        say(tab,
            QStringLiteral("%1. %2: %3%4")
                .arg(++number)
                .arg(network->networkName(), stateText(*network),
                     network == &host ? QStringLiteral(" (this tab's)") : QString()),
            LineColor::Help);
    }
    return true;
}

// "/server HOST" (TLS on 6697), "/server HOST:PORT" (plain), "/server
// HOST:+PORT" (TLS on PORT); an IPv6 address in brackets. The name defaults
// to the host.
bool server(CommandHost& host, ChatTab* tab, const Input& in)
{
    NetworkDirectory* directory = host.directory();
    if (!directory)
        return false;
    // Group 1 is a bracketed IPv6 address or a host without blanks, colons or brackets; group 2 is
    // an optional "+"; group 3 is one to five port digits.
    static const QRegularExpression form(
        QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[^\\s:\\[\\]]+)(?::(\\+?)([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(in.at(0));
    if (!match.hasMatch()) {
        say(tab, QStringLiteral("Not a server: %1 (HOST, HOST:PORT or HOST:+PORT for TLS)").arg(in.at(0)),
            LineColor::Error);
        return true;
    }
    QString address = match.captured(1);
    if (address.startsWith(QLatin1Char('[')))
        address = address.mid(1, address.size() - 2);
    const bool portGiven = match.capturedLength(3) > 0;
    // Trace: "h" gives 6697 with TLS, "h:6667" gives 6667 plain, "h:+7000" gives 7000 with TLS.
    const int port = portGiven ? match.captured(3).toInt() : 6697;
    const bool secure = !portGiven || match.capturedLength(2) > 0;
    // Five digits can still give 0 or 99999, hence the range check.
    if (port < 1 || port > 65535 || !MyIrcSession::isValidParameter(address)) {
        say(tab, QStringLiteral("Not a server: %1 (HOST, HOST:PORT or HOST:+PORT for TLS)").arg(in.at(0)),
            LineColor::Error);
        return true;
    }
    // SERVER takes at most two words, so the name is the second word when given.
    const QString name = in.size() > 1 ? in.textFrom(1) : address;
    QString error;
    // On failure addRunOnlyNetwork fills error, and that text is shown.
    if (!directory->addRunOnlyNetwork(address, port, secure, name, host, &error))
        say(tab, error, LineColor::Error);
    return true;
}

// "/search words": the search page over every network's logs, words and
// filters as typed there.
bool searchLogs(CommandHost& host, ChatTab* tab, const Input& in)
{
    NetworkDirectory* directory = host.directory();
    // rest is passed as typed, so the search page gets the query's spacing and filters unchanged;
    // an empty rest passes an empty query.
    if (!directory || !directory->openSearch(in.rest))
        say(tab, QStringLiteral("Search is not available here"), LineColor::Error);
    return true;
}

// Declared ahead because the table names help, and help reads the table through commandHelpLines.
bool help(CommandHost&, ChatTab* tab, const Input&);

// Table order is the order of the /help lines and of commandNames; findCommand takes the first row
// whose name or alias matches.
const Command commands[] = {
    {"JOIN", "J", 1, 2, join, "/join #channel [key]"},
    {"PART", nullptr, 0, any, part, "/part [#channel] [reason]"},
    {"HOP", nullptr, 0, any, hop, "/hop"},
    {"QUIT", nullptr, 0, any, quit, "/quit [reason]"},
    {"RETRY", nullptr, 0, any, retry, "/retry"},
    {"CONNECT", nullptr, 0, any, connectNetwork, "/connect [network]"},
    {"DISCONNECT", nullptr, 0, any, disconnectNetwork, "/disconnect [network]"},
    {"SERVER", nullptr, 1, 2, server, "/server host[:port] [name]"},
    {"NETWORKS", nullptr, 0, 0, listNetworks, "/networks"},
    {"NICK", nullptr, 1, any, nick, "/nick newnick"},
    {"MSG", nullptr, 2, any, message, "/msg nick message"},
    {"QUERY", nullptr, 1, any, query, "/query nick [message]"},
    {"ME", nullptr, 1, any, action, "/me action"},
    {"NOTICE", nullptr, 2, any, notice, "/notice target text"},
    {"CTCP", nullptr, 2, any, ctcp, "/ctcp nick request"},
    {"PING", nullptr, 1, 1, ping, "/ping nick"},
    {"WHOIS", nullptr, 1, 1, whois, "/whois nick"},
    {"TOPIC", nullptr, 0, any, topic, "/topic [text]"},
    {"NAMES", nullptr, 0, 1, names, "/names [#channel]"},
    {"LIST", nullptr, 0, 1, list, "/list [mask]"},
    {"INVITE", nullptr, 1, 2, invite, "/invite nick [#channel]"},
    {"KICK", nullptr, 1, any, kick, "/kick nick [reason]"},
    {"BAN", nullptr, 1, 1, ban, "/ban nick|mask"},
    {"UNBAN", nullptr, 1, 1, unban, "/unban nick|mask"},
    {"MODE", nullptr, 0, any, mode, "/mode [target] modes [args]"},
    {"OP", nullptr, 1, any, op, "/op nick..."},
    {"DEOP", nullptr, 1, any, deop, "/deop nick..."},
    {"VOICE", nullptr, 1, any, voice, "/voice nick..."},
    {"DEVOICE", nullptr, 1, any, devoice, "/devoice nick..."},
    {"AWAY", nullptr, 0, any, away, "/away [text]"},
    {"BACK", nullptr, 0, any, back, "/back"},
    {"SETNAME", nullptr, 1, any, setName, "/setname new real name"},
    {"IGNORE", nullptr, 0, 1, ignore, "/ignore [nick|mask]"},
    {"UNIGNORE", nullptr, 1, 1, unignore, "/unignore nick|mask"},
    {"NOTIFY", nullptr, 0, any, notify, "/notify [nick...]"},
    {"UNNOTIFY", nullptr, 1, any, unnotify, "/unnotify nick..."},
    {"CLOSE", nullptr, 0, any, close, "/close"},
    {"CLEAR", nullptr, 0, any, clear, "/clear"},
    {"QUOTE", "RAW", 1, any, quote, "/quote|raw line"},
    {"SEARCH", nullptr, 0, any, searchLogs, "/search words"},
    {"HELP", nullptr, 0, any, help, "/help"},
};

bool help(CommandHost&, ChatTab* tab, const Input&)
{
    // The lines include the heading and its underline from commandHelpLines.
    for (const QString& line : commandHelpLines())
        say(tab, line, LineColor::Help);
    return true;
}

const Command* findCommand(const QString& word)
{
    // Trace: "j" matches JOIN's alias, "Raw" matches QUOTE's; a word that matches no row gives
    // null.
    for (const Command& command : commands) {
        if (word.compare(QLatin1String(command.name), Qt::CaseInsensitive) == 0
            || (command.alias && word.compare(QLatin1String(command.alias), Qt::CaseInsensitive) == 0))
            return &command;
    }
    return nullptr;
}

} // namespace

QStringList commandHelpLines()
{
    QStringList lines{QStringLiteral("Available commands"), QStringLiteral("------------------")};
    for (const Command& command : commands)
        lines.append(QLatin1String(command.help));
    return lines;
}

void runCommandLine(CommandHost& host, ChatTab* tab, const QString& line)
{
    // Trace: "/msg  bob hi" gives "/msg", "bob", "hi"; the double blank makes no empty word.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The first character of the first word is dropped, so "/Join" looks up "Join"; an empty line
    // gives an empty word, which matches no command.
    const QString word = words.value(0).mid(1);
    Input in;
    in.args = words.mid(1);
    // What follows the command word and the blanks after it, as typed.
    int restStart = 0;
    // Moves restStart past characters while their being a blank equals blanks; the three calls
    // below pass leading blanks, the command word, then the blanks after it.
    const auto skip = [&line, &restStart](bool blanks) {
        while (restStart < line.size() && (line.at(restStart) == QLatin1Char(' ')) == blanks)
            ++restStart;
    };
    skip(true);
    skip(false);
    skip(true);
    in.rest = line.mid(restStart);
    const Command* command = findCommand(word);
    MyIrcSession* session = host.session();
    // Checked only for a known command with a session; the whole line is refused before any
    // handler runs.
    if (command && session && !session->canSend(line)) {
        say(tab, notUtf8Line(), LineColor::Error);
        return;
    }
    // The replies to what the command asks come to this tab (labeled-response).
    ReplyDesk* desk = session ? session->replies() : nullptr;
    // Set just before the handler and cleared just after; nothing between the two returns, so the
    // origin never outlives this call.
    if (desk)
        desk->setRequestOrigin(tab);
    // The handler runs only when the word count fits the row: "/whois a b" exceeds WHOIS's one
    // word, is never run, and reads "Unknown command (whois)".
    const bool done = command && in.size() >= command->minimumArguments
        && (command->maximumArguments == any || in.size() <= command->maximumArguments) && command->run(host, tab, in);
    if (desk)
        desk->setRequestOrigin(nullptr);
    if (done)
        return;
    // The word as typed, first character dropped, appears in the line.
    if (tab)
        tab->appendNotice(QStringLiteral("Unknown command (%1)").arg(word), LineColor::Error);
}

QString notUtf8Line()
{
    // The same text for every line a server cannot take as UTF-8.
    return QStringLiteral("Not sent: this server takes UTF-8 only, and the line holds characters UTF-8 cannot carry");
}

QStringList commandNames()
{
    QStringList names;
    for (const Command& command : commands) {
        // Names and aliases lower-cased in table order, e.g. "join", then "j".
        names.append(QString::fromLatin1(command.name).toLower());
        if (command.alias)
            names.append(QString::fromLatin1(command.alias).toLower());
    }
    return names;
}
