/*
 * Fills a nick's context menu with actions that each build a slash command line and hand it to
 * runCommandLine() on the tab's network, so the menu itself sends nothing. addEntries() checks the
 * nick first and then adds the common entries. It adds the operator entries only when isOperator()
 * finds our prefix high enough, and picks Ignore or Unignore, Notify or Unnotify from the state at
 * build time. Each action captures the tab through a QPointer and checks it again when triggered.
 * Kicks go through a reason dialog that does not block, and only its accept sends anything.
 */
#include "nickmenu.h"

#include "chattab.h"
#include "commandline.h"
#include "myircsession.h"
#include "networkcontext.h"
#include "notifylist.h"
#include "serverreplies.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>

#include <algorithm>

namespace NickMenu {

namespace {

/// An entry that runs the command line made of the nick when chosen, in the
/// tab (which may be gone by then).
void addCommand(QMenu* menu, ChatTab* tab, const char* name, const QString& text, const QString& command)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    const QPointer<ChatTab> target = tab;
    // The tab is the connection's context, so the connection goes with the tab; the check of
    // target and its network covers a tab that has no network by the time the entry is chosen.
    QObject::connect(action, &QAction::triggered, tab, [target, command] {
        if (target && target->network())
            runCommandLine(*target->network(), target, command);
    });
}

/// Asks for the reason, then kicks (after the ban, when banning too). The
/// dialog is not modal to the application and nothing waits for it: the
/// host goes on while the user types.
void askAndKick(ChatTab* tab, const QString& nick, const QString& ban)
{
    // Parented to the tab and deleted on close, so the dialog frees itself whether accepted or
    // cancelled, and closing the tab takes it along.
    auto* dialog = new QInputDialog(tab);
    dialog->setObjectName(QLatin1String(reasonDialogName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(ban.isEmpty() ? QStringLiteral("Kick %1").arg(nick)
                                         : QStringLiteral("Kick and ban %1").arg(nick));
    dialog->setLabelText(QStringLiteral("Reason (may be empty):"));
    dialog->setInputMode(QInputDialog::TextInput);
    const QPointer<ChatTab> target = tab;
    // textValueSelected comes only on accept, so a cancelled dialog sends neither ban nor kick.
    QObject::connect(dialog, &QInputDialog::textValueSelected, tab, [target, nick, ban](const QString& reason) {
        if (!target || !target->network())
            return;
        // The ban is sent before the kick, so it is already set when the nick is removed.
        if (!ban.isEmpty())
            runCommandLine(*target->network(), target, QStringLiteral("/ban ") + ban);
        // The command takes the reason's words; the session cuts it at a line break.
        runCommandLine(*target->network(), target, QStringLiteral("/kick %1 %2").arg(nick, reason));
    });
    dialog->open();
}

// Like addCommand(), but the entry opens the reason dialog instead of sending; an empty ban means
// a plain kick, otherwise it is the mask banned first.
void addKick(QMenu* menu, ChatTab* tab, const char* name, const QString& text, const QString& nick, const QString& ban)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    const QPointer<ChatTab> target = tab;
    QObject::connect(action, &QAction::triggered, tab, [target, nick, ban] {
        if (target)
            askAndKick(target, nick, ban);
    });
}

void addOperatorEntries(QMenu* menu, ChatTab* tab, const QString& nick)
{
    menu->addSeparator();
    addCommand(menu, tab, "nickOp", QStringLiteral("Op"), QStringLiteral("/op ") + nick);
    addCommand(menu, tab, "nickDeop", QStringLiteral("Deop"), QStringLiteral("/deop ") + nick);
    addCommand(menu, tab, "nickVoice", QStringLiteral("Voice"), QStringLiteral("/voice ") + nick);
    addCommand(menu, tab, "nickDevoice", QStringLiteral("Devoice"), QStringLiteral("/devoice ") + nick);
    const MyIrcBuffer* buffer = tab->buffer();
    // Computed once, when the menu is built, from the user@host the channel buffer knows for the
    // nick; with no buffer or no known host, banMask() falls back to a mask like "bob!*@*".
    const QString mask = banMask(nick, buffer ? buffer->nickInfo(nick).userHost : QString());
    addKick(menu, tab, "nickKick", QStringLiteral("Kick..."), nick, QString());
    addCommand(menu, tab, "nickBan", QStringLiteral("Ban"), QStringLiteral("/ban ") + mask);
    addKick(menu, tab, "nickKickBan", QStringLiteral("Kick and ban..."), nick, mask);
}

// True when any ignore mask is the same name as nick by the session's comparison; addEntries() has
// already checked that network has a session.
bool isIgnored(const NetworkContext* network, const QString& nick)
{
    const MyIrcSession* session = network->session();
    const QStringList masks = network->replies()->ignored();
    return std::any_of(masks.cbegin(), masks.cend(),
                       [&](const QString& mask) { return session->isSameName(mask, nick); });
}

} // namespace

bool addEntries(QMenu* menu, ChatTab* tab, const QString& nick)
{
    NetworkContext* network = tab ? tab->network() : nullptr;
    const MyIrcSession* session = network ? network->session() : nullptr;
    // A nick the server could not have given, or one that is no valid command parameter, gets no
    // entries and false.
    if (!session || !session->isNickName(nick) || !MyIrcSession::isValidParameter(nick))
        return false;
    addCommand(menu, tab, "nickQuery", QStringLiteral("Open conversation"), QStringLiteral("/query ") + nick);
    addCommand(menu, tab, "nickWhois", QStringLiteral("Whois"), QStringLiteral("/whois ") + nick);
    // Mention sends no command: it emits the tab's mentionRequested() with the nick.
    QAction* mention = menu->addAction(QStringLiteral("Mention"));
    mention->setObjectName(QStringLiteral("nickMention"));
    const QPointer<ChatTab> target = tab;
    QObject::connect(mention, &QAction::triggered, tab, [target, nick] {
        if (target)
            emit target->mentionRequested(nick);
    });
    QAction* copy = menu->addAction(QStringLiteral("Copy nick"));
    copy->setObjectName(QStringLiteral("nickCopy"));
    QObject::connect(copy, &QAction::triggered, tab, [nick] { QGuiApplication::clipboard()->setText(nick); });
    if (isOperator(tab))
        addOperatorEntries(menu, tab, nick);
    menu->addSeparator();
    // Only one entry of each pair is added, chosen from the ignore masks and notify list as they
    // stand now.
    if (isIgnored(network, nick))
        addCommand(menu, tab, "nickUnignore", QStringLiteral("Unignore"), QStringLiteral("/unignore ") + nick);
    else
        addCommand(menu, tab, "nickIgnore", QStringLiteral("Ignore"), QStringLiteral("/ignore ") + nick);
    if (network->notifyList()->contains(nick))
        addCommand(menu, tab, "nickUnnotify", QStringLiteral("Unnotify"), QStringLiteral("/unnotify ") + nick);
    else
        addCommand(menu, tab, "nickNotify", QStringLiteral("Notify"), QStringLiteral("/notify ") + nick);
    return true;
}

// Our highest prefix ranks with "@" or above it ("~", "&"), in the order the
// server announced; a server without "@" makes its highest prefix the operator's.
bool isOperator(const ChatTab* tab)
{
    const MyIrcBuffer* buffer = tab ? tab->buffer() : nullptr;
    const MyIrcSession* session = buffer ? buffer->session() : nullptr;
    if (!session || tab->tabType() != ChannelTab)
        return false;
    // Our own prefix in the channel; none means a plain member, never an operator.
    const QString own = buffer->visualMode(session->nick());
    if (own.isEmpty())
        return false;
    const QString prefixes = session->nickPrefixes();
    const int rank = prefixes.indexOf(own);
    // With prefixes "~&@%+", '@' is at 2: own "&" (1) passes and "%" (3) fails. Without '@', for
    // example "%+", the limit is qMax(0, -1) = 0, so only the first prefix counts. An own prefix
    // not in the list (-1) fails.
    return rank >= 0 && rank <= qMax(0, prefixes.indexOf(QLatin1Char('@')));
}

QString banMask(const QString& nick, const QString& userHost)
{
    const int at = userHost.lastIndexOf(QLatin1Char('@'));
    const QString host = at >= 0 ? userHost.mid(at + 1) : QString();
    if (host.isEmpty() || !MyIrcSession::isValidParameter(host))
        return nick + QLatin1String("!*@*");
    return QLatin1String("*!*@") + host;
}

} // namespace NickMenu
