/*
 * Keeps the nicks whose typing notices in one conversation are still fresh, and paints the
 * one-line label that names them. notice(), stopped() and renamed() edit the typers list, keyed by
 * the folded nick. Every change of the list or of an expiry calls arm(), which points the one
 * timer at the earliest until; expire() drops the typers that are due and arms again. changed() is
 * emitted when the list of nicks changes, not when an expiry is only renewed.
 */
#include "typingwatch.h"

#include "clock.h"
#include "safetext.h"

#include <QPainter>

#include <algorithm>

TypingWatch::TypingWatch(Clock* clock, std::function<QString(const QString&)> fold, QObject* parent)
    : QObject(parent)
    , clock(clock ? clock : Clock::system())
    , fold(std::move(fold))
{
}

void TypingWatch::setClock(Clock* newClock)
{
    // The old clock's timer goes away; arm() makes one on the new clock only if someone is typing.
    delete timer;
    timer = nullptr;
    clock = newClock ? newClock : Clock::system();
    arm();
}

void TypingWatch::notice(const QString& nick, bool active)
{
    // Nicks that fold alike share one entry, which keeps the spelling first seen until a rename.
    const QString folded = fold(nick);
    const int index = indexOf(folded);
    if (!active) {
        if (index >= 0)
            remove(index);
        return;
    }
    const qint64 until = clock->elapsed() + expiryMs;
    if (index >= 0) {
        // A notice at 1000 ms sets until to 7000; another at 4000 moves it to 10000, with the
        // order and text unchanged.
        typers[index].until = until;
        arm();
        return;
    }
    typers.append({nick, folded, until});
    arm();
    emit changed();
}

void TypingWatch::stopped(const QString& nick)
{
    const int index = indexOf(fold(nick));
    if (index >= 0)
        remove(index);
}

void TypingWatch::renamed(const QString& oldNick, const QString& newNick)
{
    const int index = indexOf(fold(oldNick));
    if (index < 0)
        return;
    typers[index].nick = newNick;
    typers[index].folded = fold(newNick);
    emit changed();
}

QStringList TypingWatch::nicks() const
{
    QStringList result;
    for (const Typer& typer : typers)
        result.append(typer.nick);
    return result;
}

// Nicks come from the server: shown with their hidden characters visible,
// so that none turns the text around.
QString TypingWatch::textFor(const QStringList& nicks)
{
    switch (nicks.size()) {
    case 0: return QString();
    case 1: return QStringLiteral("%1 is typing\u2026").arg(SafeText::standalone(nicks.at(0)));
    case 2:
        return QStringLiteral("%1 and %2 are typing\u2026")
            .arg(SafeText::standalone(nicks.at(0)), SafeText::standalone(nicks.at(1)));
    default: return QStringLiteral("several people are typing\u2026");
    }
}

bool TypingWatch::isTimerActive() const
{
    return timer && timer->isActive();
}

int TypingWatch::indexOf(const QString& folded) const
{
    for (int i = 0; i < typers.size(); ++i) {
        if (typers.at(i).folded == folded)
            return i;
    }
    return -1;
}

void TypingWatch::remove(int index)
{
    typers.remove(index);
    arm();
    emit changed();
}

void TypingWatch::arm()
{
    if (typers.isEmpty()) {
        if (timer)
            timer->stop();
        return;
    }
    if (!timer) {
        timer = clock->createTimer(this);
        timer->setSingleShot(true);
        connect(timer, &ClockTimer::timeout, this, &TypingWatch::expire);
    }
    qint64 first = typers.first().until;
    for (const Typer& typer : qAsConst(typers))
        first = qMin(first, typer.until);
    // With typers due at 7000 and 9000 and now 5000, the timer fires in 2000 ms; an expiry already
    // past gives 0, so it fires at once.
    timer->start(qMax<qint64>(0, first - clock->elapsed()));
}

void TypingWatch::expire()
{
    const qint64 now = clock->elapsed();
    const int before = typers.size();
    // Every typer due by now goes in one pass, and the rest keep their order.
    typers.erase(std::remove_if(typers.begin(), typers.end(), [now](const Typer& typer) { return typer.until <= now; }),
                 typers.end());
    arm();
    if (typers.size() != before)
        emit changed();
}

TypingLabel::TypingLabel(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("typingLabel"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setForegroundRole(QPalette::PlaceholderText);
    hide();
}

void TypingLabel::setText(const QString& text)
{
    // The same text again causes no repaint and no change of visibility.
    if (text == full)
        return;
    full = text;
    setVisible(!full.isEmpty());
    update();
}

QString TypingLabel::shownText() const
{
    // The margins come off both sides; the width is clamped at 0 for a label narrower than its
    // margins.
    return fontMetrics().elidedText(full, Qt::ElideRight, qMax(0, width() - 2 * horizontalMargin));
}

QSize TypingLabel::sizeHint() const
{
    // The whole text's width is asked for, but the Ignored policy lets the layout give less;
    // painting then elides.
    return {fontMetrics().horizontalAdvance(full) + 2 * horizontalMargin, minimumSizeHint().height()};
}

QSize TypingLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height() + 2 * verticalMargin};
}

void TypingLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect box = rect().adjusted(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);
    // Painting uses shownText(), so what is drawn matches what shownText() reports.
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
