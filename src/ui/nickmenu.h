// The menu of a nick, in the nick list and on a speaker in the lines: each
// entry runs the slash command that does the same, so what goes out is what
// the command sends, checked the same way.
#pragma once

#include <QString>

class ChatTab;
class QMenu;

/**
 * The entries of a nick's menu, added to a menu the caller owns. The nick is
 * seen from a conversation tab of a network: Open conversation (/query),
 * Whois, Mention (the tab's mentionRequested()), Copy nick; in a channel
 * where we are an operator also Op, Deop, Voice, Devoice, Kick, Ban and Kick
 * and ban (Kick asks for a reason first); then Ignore or Unignore, Notify or
 * Unnotify. Each action has an object name ("nickWhois", "nickKick", ...)
 * by which tests find it.
 */
namespace NickMenu {

/// Adds the nick's entries to menu; none when the tab has no network or the
/// name is no nick the server could have given (an anchor of a line may
/// carry anything).
bool addEntries(QMenu* menu, ChatTab* tab, const QString& nick);
/// Whether we are an operator (or more) of the tab's channel.
bool isOperator(const ChatTab* tab);
/// The mask a ban of nick sets: "*!*@host" when its user@host is known,
/// else "nick!*@*".
QString banMask(const QString& nick, const QString& userHost);
/// The object name of the kick's reason dialog (a child of the tab).
inline constexpr char reasonDialogName[] = "kickReasonDialog";

} // namespace NickMenu
