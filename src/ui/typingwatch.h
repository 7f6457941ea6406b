// Who is typing in a conversation, from the others' typing notices, and the
// one-line label under the conversation's view that says so.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>

class Clock;
class ClockTimer;

/**
 * The nicks typing in one conversation, in the order they started. A nick
 * stays until expiryMs pass without a notice of theirs ("active" and
 * "paused" alike start the wait again), until their "done", or until a line
 * of theirs (the tab calls stopped()). One single-shot timer of the clock,
 * running only while someone is typing, for the first expiry. Owned by its
 * tab (Qt parent).
 */
class TypingWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 expiryMs = 6000;

    /// fold: names compared the server's way.
    TypingWatch(Clock* clock, std::function<QString(const QString&)> fold, QObject* parent);

    /// Times the expiry by this clock from now on (null: the system's).
    void setClock(Clock* clock);
    /// A notice from nick: typing (active or paused), or done.
    void notice(const QString& nick, bool active);
    /// nick said something, left or quit: no longer typing.
    void stopped(const QString& nick);
    void renamed(const QString& oldNick, const QString& newNick);
    bool isEmpty() const { return typers.isEmpty(); }
    QStringList nicks() const;
    /// What the label says: "bob is typing…", empty when nobody is.
    QString text() const { return textFor(nicks()); }
    /// "bob is typing…", "bob and carol are typing…", "several people are typing…".
    static QString textFor(const QStringList& nicks);
    /// Whether the expiry timer runs (only while someone is typing).
    bool isTimerActive() const;

signals:
    /// The typing nicks changed.
    void changed();

private:
    struct Typer
    {
        QString nick;
        QString folded;
        qint64 until = 0; // the clock's elapsed()
    };
    int indexOf(const QString& folded) const;
    void remove(int index);
    /// The timer set for the first expiry, or stopped when nobody types.
    void arm();
    void expire();

    Clock* clock;
    ClockTimer* timer = nullptr; // child of this; made when first needed
    std::function<QString(const QString&)> fold;
    QVector<Typer> typers;
};

/**
 * The line that says who is typing: one line of text in the tab's font,
 * cut with "…" to the width it gets; it asks for no width, so a long text
 * never widens the tab. Hidden (taking no room) while nobody types.
 */
class TypingLabel : public QWidget
{
    Q_OBJECT

public:
    /// Pixels above and below the text.
    static constexpr int verticalMargin = 1;
    static constexpr int horizontalMargin = 4;

    explicit TypingLabel(QWidget* parent);
    /// Shows text (hidden when it is empty).
    void setText(const QString& text);
    QString text() const { return full; }
    /// The text as it fits the label's width now.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString full;
};
