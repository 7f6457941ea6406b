// "While you were away": what the user missed while the IRC page was
// behind other pages, or a network was down, shown in one view when the
// user comes back.
#pragma once

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

struct BufferEvent;
class ChatTab;
class Clock;
class ClockTimer;
class NetworkContext;
class QTextBrowser;
class QUrl;

/**
 * The record of what was missed since a moment: mentions and private
 * messages (at most maxEntries of them, then only counted) and the lines
 * per channel. A value of the page's CatchUp; holds no widget.
 */
class CatchUpLog
{
public:
    static constexpr int maxEntries = 200;

    /// A mention or a private message.
    struct Entry
    {
        qint64 ms = 0; // its time, ms since the epoch
        QPointer<ChatTab> tab;
        QString network;
        QString where; // the channel, or the partner of a private conversation
        QString who;
        QString text;
    };
    /// The new lines of a channel.
    struct Count
    {
        QPointer<ChatTab> tab;
        QString network;
        QString where;
        int lines = 0;
    };

    /// Records what is later than sinceMs from now on (the earlier moment
    /// stays when recording already).
    void begin(qint64 sinceMs);
    /// Forgets everything and stops recording.
    void clear();
    bool isRecording() const { return since >= 0; }
    qint64 sinceMs() const { return since; }
    /// A message, action or notice of someone else shown in tab: an entry
    /// when it is a mention or private, else a line of its channel.
    void note(ChatTab* tab, const QString& network, const BufferEvent& event, bool mention);
    bool isEmpty() const { return kept.isEmpty() && dropped == 0 && counts.isEmpty(); }
    /// The entries kept, oldest first.
    const QList<Entry>& entries() const { return kept; }
    /// Entries beyond maxEntries, counted only.
    int moreEntries() const { return dropped; }
    /// The channels with the most new lines, most first, at most limit.
    QList<Count> busiest(int limit) const;

private:
    qint64 since = -1;
    QList<Entry> kept;
    int dropped = 0;
    QHash<const ChatTab*, Count> counts; // keys are never dereferenced
};

/// The view over the IRC page: the entries as links, the busiest channels;
/// Esc or its button closes it. Its text is escaped: nothing the server
/// sent is markup here.
class CatchUpView : public QFrame
{
    Q_OBJECT

public:
    /// How many channels the view lists.
    static constexpr int listedChannels = 5;

    CatchUpView(const CatchUpLog& log, QWidget* page);
    /// The HTML of the list (for tests: what the user reads is its text).
    QString text() const;
    QTextBrowser* browser() const { return list; }

signals:
    /// An entry's link was clicked: its tab is to show the line of that time with that text.
    void entryChosen(ChatTab* tab, const QDateTime& time, const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onLink(const QUrl& link);
    static QString html(const CatchUpLog& log, const QList<CatchUpLog::Count>& busy);

    QTextBrowser* list; // child of this
    QList<CatchUpLog::Entry> entries;
    QList<CatchUpLog::Count> channels;
};

/**
 * The page's part of it: records from the moment the page goes behind
 * another page of the host, or a network's link goes down, and when the
 * user is back (the page in front again, or the network's first burst after
 * its login) after more than awayMs, opens the view if anything was
 * missed. Owned by the page (its Qt parent).
 */
class CatchUp : public QObject
{
    Q_OBJECT

public:
    /// How long the user must have been away for the view to open.
    static constexpr qint64 awayMs = 10 * 60 * 1000;
    /// After a login again, the quiet time after a burst of lines (a
    /// bouncer's playback comes in several) before the view may open.
    static constexpr qint64 settleMs = 2000;

    explicit CatchUp(QWidget* page);

    /// Times the absence by this clock (null: the system's).
    void setClock(Clock* clock);
    /// Follows the network's link: down, it records; back and caught up, it may show.
    void addNetwork(NetworkContext* network);
    /// The page came in front of the host's other pages, or went behind them.
    void setPageInFront(bool front);
    /// Whether what tabs show is recorded now (the user is away): a tab
    /// asks this first, so a line costs one test while nothing is recorded.
    bool isRecording() const { return log.isRecording(); }
    /// A message of someone else shown in tab, for the record.
    void note(ChatTab* tab, const BufferEvent& event, bool mention);
    /// The view while it is open; null otherwise.
    CatchUpView* view() const { return shown; }

signals:
    /// An entry was chosen: the page brings tab in front at the line of
    /// time that holds text (empty: the newest line).
    void entryChosen(ChatTab* tab, const QDateTime& time, const QString& text);

private:
    /// The user is back: the view opens when the absence was long and
    /// something was missed; the record starts again for what is still away.
    void userBack();
    /// The networks logged in again are settled: what they missed may show.
    void settled();
    void open();
    qint64 now() const;

    QWidget* page;
    Clock* clock;
    CatchUpLog log;
    bool pageBehind = false;
    QHash<const NetworkContext*, qint64> down; // networks whose link is down, since when
    QSet<const NetworkContext*> backAgain;     // logged in again; settled, the view may open
    ClockTimer* settle = nullptr;              // child of this; the quiet time after a burst
    QPointer<CatchUpView> shown;
};
