// Lines entered in the host's input line: messages to the current
// conversation, or slash commands.
#include "chatwidget.h"

#include "irc.h"
#include "loader.h"

#include <QRegularExpression>
#include <QTabWidget>

#include <cstring>

namespace {

const char partReason[] = "powered by HV9/IRC";

using Arguments = QStringList;
using Handler = void (*)(ChatWidget& widget, ChatTab* tab, const Arguments& args);

struct Command
{
    const char* name;
    const char* alias;
    int minimumArguments;
    Handler run;
};

// "foo" becomes "#foo", and "#foo" stays as it is.
QString channelName(const QString& argument)
{
    return argument.startsWith(QLatin1Char('#')) ? argument : QLatin1Char('#') + argument;
}

void join(ChatWidget& widget, ChatTab*, const Arguments& args)
{
    const QString channel = channelName(args.at(0));
    // A second argument is passed as the channel key; value(1) gives an empty string when there is
    // none.
    widget.session->join(channel, args.value(1));
    widget.selectTab(channel);
}

void part(ChatWidget& widget, ChatTab*, const Arguments& args)
{
    const QString channel = channelName(args.at(0));
    widget.session->part(channel, QLatin1String(partReason));
    widget.removeTabByName(channel);
}

void quit(ChatWidget& widget, ChatTab*, const Arguments&)
{
    widget.disconnectFromIrc();
}

// Acts on the current tab, not on the tab passed in.
void hop(ChatWidget& widget, ChatTab*, const Arguments&)
{
    ChatTab* current = widget.currentTab();
    if (!current)
        return;
    if (current->tabType() == ChannelTab) {
        current->appendNotice(QStringLiteral("Rejoining channel"), 14);
        widget.session->join(current->receiver(), QString());
    } else {
        current->appendNotice(QStringLiteral("Not in channel"), 13);
    }
}

void message(ChatWidget& widget, ChatTab*, const Arguments& args)
{
    const QString nick = args.at(0);
    // "/msg bob hi there" sends "hi there" to bob. The words are joined again with single spaces,
    // so a run of spaces in the message becomes one.
    widget.session->message(nick, args.mid(1).join(QLatin1Char(' ')));
    widget.selectTab(nick);
}

void whois(ChatWidget& widget, ChatTab*, const Arguments& args)
{
    widget.session->whois(args.at(0));
}

void retry(ChatWidget& widget, ChatTab*, const Arguments&)
{
    // A connection is dropped first if there is one, then opened again.
    if (widget.connected)
        widget.disconnectFromIrc();
    widget.connectToIrc();
}

void nick(ChatWidget& widget, ChatTab*, const Arguments& args)
{
    widget.session->setNick(args.at(0));
}

void help(ChatWidget&, ChatTab* tab, const Arguments&)
{
    static const char* const lines[] = {
        "Available commands", "------------------", "/quit", "/join #channel [key]", "/part #channel",
        "/whois nick", "/nick newnick", "/msg|query nick message", "/hop", "/retry",
    };
    for (const char* line : lines)
        tab->appendNotice(QLatin1String(line), 18);
}

// runCommand checks minimumArguments before calling run, so MSG always has a nick and at least one
// word of text.
const Command commands[] = {
    {"JOIN", "J", 1, join},      {"PART", nullptr, 1, part},   {"QUIT", nullptr, 0, quit},
    {"HOP", nullptr, 0, hop},    {"MSG", "QUERY", 2, message}, {"WHOIS", nullptr, 1, whois},
    {"RETRY", nullptr, 0, retry}, {"NICK", nullptr, 1, nick},  {"HELP", nullptr, 0, help},
};

// Names and aliases match case-insensitively: "j", "Join" and "query" all match.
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

void ChatWidget::runCommand(ChatTab* tab, const QString& line)
{
    // "/join  #a key" gives the word "join" and the args ["#a", "key"]. The first character is
    // dropped whatever it is. Too few arguments produce the same unknown-command notice as an
    // unknown name.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString word = words.value(0).mid(1);
    const Arguments args = words.mid(1);
    const Command* command = findCommand(word);
    if (command && args.size() >= command->minimumArguments) {
        command->run(*this, tab, args);
        return;
    }
    if (tab)
        tab->appendNotice(QStringLiteral("Unknown command (%1)").arg(word), 13);
}

bool ChatWidget::isHostPageCurrent() const
{
    QTabWidget* hostTabs = loader ? loader->chatTabWidget() : nullptr;
    QWidget* page = hostTabs ? hostTabs->currentWidget() : nullptr;
    // The host page counts as the IRC page when its class name is ChatWidget.
    return page && std::strcmp(page->metaObject()->className(), "ChatWidget") == 0;
}

// The host's input line can hold several lines (a paste): each non-empty line
// counts as entered on its own, in order, so no line break ever reaches the
// server inside one message or command.
void ChatWidget::on_textSend()
{
    if (!isHostPageCurrent())
        return; // the line is the host's
    // Static, so the pattern is built once.
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    const QStringList lines = chatText.split(lineBreaks, Qt::SkipEmptyParts);
    // Empty input is still entered, as one empty line. In the status tab it becomes "/", which
    // reports an unknown command with an empty name.
    if (lines.isEmpty())
        enterLine(QString());
    for (const QString& line : lines)
        enterLine(line);
    chatText.clear();
}

void ChatWidget::enterLine(const QString& line)
{
    ChatTab* tab = currentTab();
    if (!tab)
        return;
    if (line.startsWith(QLatin1Char('/'))) {
        runCommand(tab, line);
    } else if (tab->tabType() != StatusTab) {
        if (connected)
            tab->sendMessage(line);
        else
            showInAllTabs(QStringLiteral("Not connected"), 13);
    } else {
        // In the status tab, "help" runs as "/help".
        enterLine(QLatin1Char('/') + line); // in the status tab every line is a command
    }
}
