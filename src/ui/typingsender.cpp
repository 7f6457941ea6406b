/*
 * Turns each change of the host's input line into typing notices for one conversation.
 * lineChanged() checks that the text counts as typing and that the conversation may get notices,
 * sends "active" at most once per activeEveryMs, and restarts a single-shot pause timer whose
 * onPause() sends "paused". stop() sends "done" when the target changes or the line stops being
 * typing. All of these paths share state, target and lastActive.
 */
#include "typingsender.h"

#include "chattab.h"
#include "clock.h"
#include "networkcontext.h"
#include "settings.h"

TypingSender::TypingSender(QObject* parent)
    : QObject(parent)
{
    setClock(nullptr);
}

void TypingSender::setClock(Clock* newClock)
{
    // The old timer is deleted and replaced by one on the new clock; a pause that was already
    // counting restarts with a full pausedAfterMs, so the pending "paused" is kept.
    const bool running = pauseTimer && pauseTimer->isActive();
    delete pauseTimer;
    clock = newClock ? newClock : Clock::system();
    pauseTimer = clock->createTimer(this);
    pauseTimer->setSingleShot(true);
    connect(pauseTimer, &ClockTimer::timeout, this, &TypingSender::onPause);
    if (running)
        pauseTimer->start(pausedAfterMs);
}

bool TypingSender::isTyping(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    // "/me " is matched without regard to case, so "/ME hi" is typing while "/join #x" is not; a
    // line of only spaces never is.
    return !text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1String("/me "), Qt::CaseInsensitive);
}

bool TypingSender::isTimerActive() const
{
    return pauseTimer->isActive();
}

void TypingSender::lineChanged(ChatTab* tab, const QString& text)
{
    const bool typing = tab && isTyping(text) && mayNotify(tab);
    // stop() runs before target is switched, so the old conversation gets its "done" while target
    // still names it.
    if (target != tab || !typing)
        stop();
    if (!typing)
        return;
    target = tab;
    const qint64 now = clock->elapsed();
    // Keys at 0 ms and 2000 ms send one "active" and only push the pause back; a key at 3000 ms
    // sends another.
    if (state == State::Active && now - lastActive < activeEveryMs) {
        pauseTimer->start(pausedAfterMs);
        return;
    }
    // A notice the send queue dropped is tried again at the next key.
    if (notify(MyIrcSession::Typing::Active)) {
        state = State::Active;
        lastActive = now;
    }
    // When the first notice was dropped, state stays Idle and no timer runs, so a conversation
    // that was told nothing gets no "paused" or "done".
    if (state != State::Idle)
        pauseTimer->start(pausedAfterMs);
}

bool TypingSender::mayNotify(const ChatTab* tab)
{
    NetworkContext* network = tab->network();
    if (!Settings::sendTyping() || tab->tabType() == StatusTab || !tab->buffer() || !network || !network->isConnected())
        return false;
    const MyIrcSession* session = network->session();
    return session->canSendTyping() && (tab->tabType() != ChannelTab || session->isInChannel(tab->receiver()));
}

bool TypingSender::notify(MyIrcSession::Typing typing)
{
    return target->network()->session()->sendTyping(target->receiver(), typing);
}

void TypingSender::onPause()
{
    if (state != State::Active || !target || !mayNotify(target))
        return;
    notify(MyIrcSession::Typing::Paused);
    state = State::Paused;
}

void TypingSender::stop()
{
    pauseTimer->stop();
    // mayNotify() is checked again, since the network may have disconnected or the channel been
    // left since the last notice.
    if (state != State::Idle && target && mayNotify(target))
        notify(MyIrcSession::Typing::Done);
    state = State::Idle;
    target.clear();
}
