// Our typing notices: what the host's input line holds for the conversation
// in front is told to it as "active", "paused" and "done".
#pragma once

#include "myircsession.h"

#include <QObject>
#include <QPointer>
#include <QString>

class ChatTab;
class Clock;
class ClockTimer;

/**
 * One per page (there is one input line). While the line holds text that is
 * typing to a channel we are in or a private conversation, of a connected
 * network whose server passes the notices on, and the setting lets others
 * see it (Settings::sendTyping()): "active" at most once every
 * activeEveryMs, "paused" after pausedAfterMs without a change, "done" when
 * the line is emptied or sent (the host empties it after Return), holds a
 * command instead, or is typed for another conversation. A command line
 * ("/join #x") is no typing, "/me " is. Nothing is sent to a conversation
 * that was told nothing. The pause timer runs only while we are typing.
 * Notices go through the session's typing gate (the page's send queue
 * sends them at once or drops them).
 */
class TypingSender : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 activeEveryMs = 3000;
    static constexpr qint64 pausedAfterMs = 5000;

    explicit TypingSender(QObject* parent);

    /// Times the pause by this clock from now on (null: the system's).
    void setClock(Clock* clock);
    /// The host's input line changed to text, typed for tab; null when the
    /// line is not ours to read (the IRC page not in front, the line without
    /// the keyboard) or the page in front is no conversation.
    void lineChanged(ChatTab* tab, const QString& text);
    /// Whether a line's text is typing to the conversation: not empty, and
    /// not a command line unless it is an action ("/me ...").
    static bool isTyping(const QString& text);
    /// Whether the pause timer runs (only while we are typing).
    bool isTimerActive() const;

private:
    enum class State { Idle, Active, Paused };
    /// Whether notices may go to tab's conversation now.
    static bool mayNotify(const ChatTab* tab);
    bool notify(MyIrcSession::Typing typing);
    void onPause();
    /// "done" to the conversation told we were typing; idle again.
    void stop();

    Clock* clock = nullptr;
    ClockTimer* pauseTimer = nullptr; // child of this
    QPointer<ChatTab> target;
    State state = State::Idle;
    qint64 lastActive = 0; // the clock's elapsed() when "active" went last
};
