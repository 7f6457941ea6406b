#include "commandline.h"

#include "chattab.h"
#include "myircsession.h"

namespace {

using Arguments = QStringList;
/// Runs a command; false when its arguments cannot be used (nothing was done).
using Handler = bool (*)(CommandHost& host, ChatTab* tab, const Arguments& args);

const int any = -1;

struct Command
{
    const char* name;
    const char* alias;
    int minimumArguments;
    int maximumArguments; // any: the further ones are ignored
    Handler run;
};

// A name that starts with none of the server's channel types ("#&" unless
// it announced others) is taken for a "#" channel.
QString channelName(const MyIrcSession* session, const QString& argument)
{
    return session->isChannel(argument) ? argument : QLatin1Char('#') + argument;
}

bool join(CommandHost& host, ChatTab*, const Arguments& args)
{
    const QString channel = channelName(host.session(), args.at(0));
    const QString key = args.value(1);
    if (!MyIrcSession::isValidParameter(channel) || (!key.isEmpty() && !MyIrcSession::isValidParameter(key)))
        return false;
    host.session()->join(channel, key);
    host.selectTab(channel);
    return true;
}

void notInChannel(ChatTab* tab)
{
    if (tab)
        tab->appendNotice(QStringLiteral("Not in channel"), LineColor::Error);
}

// Without a channel: the one of the current tab.
bool part(CommandHost& host, ChatTab*, const Arguments& args)
{
    QString channel;
    if (args.isEmpty()) {
        ChatTab* current = host.currentTab();
        if (!current || current->tabType() != ChannelTab) {
            notInChannel(current);
            return true;
        }
        channel = current->receiver();
    } else {
        channel = channelName(host.session(), args.at(0));
    }
    if (!MyIrcSession::isValidParameter(channel))
        return false;
    host.session()->part(channel, QLatin1String(leaveReason));
    host.removeTabByName(channel);
    return true;
}

bool quit(CommandHost& host, ChatTab*, const Arguments&)
{
    host.disconnectFromIrc();
    return true;
}

bool hop(CommandHost& host, ChatTab*, const Arguments&)
{
    ChatTab* current = host.currentTab();
    if (!current)
        return true;
    if (current->tabType() == ChannelTab) {
        current->appendNotice(QStringLiteral("Rejoining channel"), LineColor::Progress);
        host.session()->join(current->receiver(), host.session()->channelKey(current->receiver()));
    } else {
        notInChannel(current);
    }
    return true;
}

// A target that can never be written to gets no tab and no echo.
bool message(CommandHost& host, ChatTab*, const Arguments& args)
{
    const QString nick = args.at(0);
    if (!host.session()->isMessageTarget(nick))
        return false;
    host.session()->message(nick, args.mid(1).join(QLatin1Char(' ')));
    host.selectTab(nick);
    return true;
}

bool action(CommandHost&, ChatTab* tab, const Arguments& args)
{
    if (!tab || (tab->tabType() != ChannelTab && tab->tabType() != QueryTab))
        return false;
    tab->sendAction(args.join(QLatin1Char(' ')));
    return true;
}

bool whois(CommandHost& host, ChatTab*, const Arguments& args)
{
    if (!MyIrcSession::isValidParameter(args.at(0)))
        return false;
    host.session()->whois(args.at(0));
    return true;
}

bool retry(CommandHost& host, ChatTab*, const Arguments&)
{
    if (host.isConnected())
        host.disconnectFromIrc();
    host.connectToIrc();
    return true;
}

bool nick(CommandHost& host, ChatTab* tab, const Arguments& args)
{
    const QString wanted = args.at(0);
    if (!MyIrcSession::isValidParameter(wanted))
        return false;
    const int longest = host.session()->nickLength();
    if (wanted.size() > longest) {
        if (tab)
            tab->appendNotice(QStringLiteral("Nickname too long (at most %1 characters)").arg(longest),
                              LineColor::Error);
        return true;
    }
    host.session()->setNick(wanted);
    return true;
}

bool help(CommandHost&, ChatTab* tab, const Arguments&)
{
    static const char* const lines[] = {
        "Available commands",
        "------------------",
        "/quit",
        "/join #channel [key]",
        "/part #channel",
        "/whois nick",
        "/nick newnick",
        "/msg|query nick message",
        "/me action",
        "/hop",
        "/retry",
    };
    for (const char* line : lines)
        tab->appendNotice(QLatin1String(line), LineColor::Help);
    return true;
}

const Command commands[] = {
    {"JOIN", "J", 1, 2, join},       {"PART", nullptr, 0, any, part},   {"QUIT", nullptr, 0, any, quit},
    {"HOP", nullptr, 0, any, hop},   {"MSG", "QUERY", 2, any, message}, {"ME", nullptr, 1, any, action},
    {"WHOIS", nullptr, 1, 1, whois}, {"RETRY", nullptr, 0, any, retry}, {"NICK", nullptr, 1, any, nick},
    {"HELP", nullptr, 0, any, help},
};

const Command* findCommand(const QString& word)
{
    for (const Command& command : commands) {
        if (word.compare(QLatin1String(command.name), Qt::CaseInsensitive) == 0
            || (command.alias && word.compare(QLatin1String(command.alias), Qt::CaseInsensitive) == 0))
            return &command;
    }
    return nullptr;
}

} // namespace

void runCommandLine(CommandHost& host, ChatTab* tab, const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString word = words.value(0).mid(1);
    const Arguments args = words.mid(1);
    const Command* command = findCommand(word);
    if (command && args.size() >= command->minimumArguments
        && (command->maximumArguments == any || args.size() <= command->maximumArguments)
        && command->run(host, tab, args))
        return;
    if (tab)
        tab->appendNotice(QStringLiteral("Unknown command (%1)").arg(word), LineColor::Error);
}

QStringList commandNames()
{
    QStringList names;
    for (const Command& command : commands) {
        names.append(QString::fromLatin1(command.name).toLower());
        if (command.alias)
            names.append(QString::fromLatin1(command.alias).toLower());
    }
    return names;
}
