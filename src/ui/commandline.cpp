#include "commandline.h"

#include "chattab.h"
#include "myircsession.h"

namespace {

using Arguments = QStringList;
using Handler = void (*)(CommandHost& host, ChatTab* tab, const Arguments& args);

struct Command
{
    const char* name;
    const char* alias;
    int minimumArguments;
    Handler run;
};

QString channelName(const QString& argument)
{
    return argument.startsWith(QLatin1Char('#')) ? argument : QLatin1Char('#') + argument;
}

void join(CommandHost& host, ChatTab*, const Arguments& args)
{
    const QString channel = channelName(args.at(0));
    host.session()->join(channel, args.value(1));
    host.selectTab(channel);
}

void part(CommandHost& host, ChatTab*, const Arguments& args)
{
    const QString channel = channelName(args.at(0));
    host.session()->part(channel, QLatin1String(leaveReason));
    host.removeTabByName(channel);
}

void quit(CommandHost& host, ChatTab*, const Arguments&)
{
    host.disconnectFromIrc();
}

void hop(CommandHost& host, ChatTab*, const Arguments&)
{
    ChatTab* current = host.currentTab();
    if (!current)
        return;
    if (current->tabType() == ChannelTab) {
        current->appendNotice(QStringLiteral("Rejoining channel"), LineColor::Progress);
        host.session()->join(current->receiver(), QString());
    } else {
        current->appendNotice(QStringLiteral("Not in channel"), LineColor::Error);
    }
}

void message(CommandHost& host, ChatTab*, const Arguments& args)
{
    const QString nick = args.at(0);
    host.session()->message(nick, args.mid(1).join(QLatin1Char(' ')));
    host.selectTab(nick);
}

void whois(CommandHost& host, ChatTab*, const Arguments& args)
{
    host.session()->whois(args.at(0));
}

void retry(CommandHost& host, ChatTab*, const Arguments&)
{
    if (host.isConnected())
        host.disconnectFromIrc();
    host.connectToIrc();
}

void nick(CommandHost& host, ChatTab*, const Arguments& args)
{
    host.session()->setNick(args.at(0));
}

void help(CommandHost&, ChatTab* tab, const Arguments&)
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
        "/hop",
        "/retry",
    };
    for (const char* line : lines)
        tab->appendNotice(QLatin1String(line), LineColor::Help);
}

const Command commands[] = {
    {"JOIN", "J", 1, join},       {"PART", nullptr, 1, part},   {"QUIT", nullptr, 0, quit},
    {"HOP", nullptr, 0, hop},     {"MSG", "QUERY", 2, message}, {"WHOIS", nullptr, 1, whois},
    {"RETRY", nullptr, 0, retry}, {"NICK", nullptr, 1, nick},   {"HELP", nullptr, 0, help},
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
    if (command && args.size() >= command->minimumArguments) {
        command->run(host, tab, args);
        return;
    }
    if (tab)
        tab->appendNotice(QStringLiteral("Unknown command (%1)").arg(word), LineColor::Error);
}
