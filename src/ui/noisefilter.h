// What a busy channel's tab leaves out of its view: the joins, parts and
// quits of people who have not spoken lately (when asked to), and the quits
// of a netsplit and the joins of its heal, each burst folded into one line.
// The log keeps every line all the same: the tab logs before it asks here.
#pragma once

#include "bufferevent.h"
#include "clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

/**
 * One channel's filter, owned by its tab. Times go by the tab's Clock.
 *
 * A netsplit is a QUIT whose reason is two host names and nothing else
 * ("irc.a.net irc.b.net"). Its quits are collected while they keep coming:
 * the line "Netsplit irc.a.net ⇄ irc.b.net: 120 quits" is told burstMs after
 * the last of them; a quit of the same split after that starts a new burst,
 * told as "... : 3 more quits". The first join of a nick of the split starts
 * its heal: the joins of its nicks within healWindowMs from then are folded
 * the same way ("Netsplit over: 118 back"), and after that the split is
 * forgotten. A split that never heals is forgotten after splitMemoryMs. At
 * most maxSplitNicks nicks and maxSplits splits are kept, whatever a hostile
 * server sends: the quits beyond are still counted, their joins shown as joins.
 */
class NoiseFilter : public QObject
{
    Q_OBJECT

public:
    using Fold = std::function<QString(const QString&)>;

    /// Someone who said something within this time is not quiet.
    static constexpr qint64 quietWindowMs = 10 * 60 * 1000;
    /// The quits (or joins) of a split folded into one line end after this long without one.
    static constexpr qint64 burstMs = 2000;
    /// The joins of a split's nicks this long after its heal began are folded.
    static constexpr qint64 healWindowMs = 60 * 1000;
    /// A split not healed within this time is forgotten.
    static constexpr qint64 splitMemoryMs = 60 * 60 * 1000;
    static constexpr int maxSplitNicks = 20000;
    static constexpr int maxSplits = 8;

    NoiseFilter(Fold fold, QObject* parent);

    /// Times go by clock from now on (null: the system's).
    void setClock(Clock* clock);
    /// Hide the joins, parts and quits of the quiet (off at first).
    void setHideQuiet(bool on);

    /// A message, action or notice of nick in the channel (only needed while hidesQuiet()).
    void spoke(const QString& nick);
    /// Whether the line of a join, part, quit or nick change is left out of
    /// the view; a nick change only carries what is known of the nick over.
    bool hides(const BufferEvent& event);

    /// Whether a quit's reason names two servers: "host.a host.b".
    static bool isSplitReason(const QString& reason);

signals:
    /// A line that tells a folded burst, for the view only.
    void lineReady(const QString& text);

private:
    struct Split
    {
        QString servers;     // "irc.a.net ⇄ irc.b.net"
        QSet<QString> nicks; // folded, gone with it and not back yet
        int quits = 0;       // quits not told yet
        int back = 0;        // joins not told yet
        bool quitsTold = false;
        bool backTold = false;
        qint64 lastQuit = 0;
        qint64 healStart = -1; // -1: not healing
    };

    bool isQuiet(const QString& folded) const;
    bool foldQuit(const QString& folded, const QString& reason);
    bool foldJoin(const QString& folded);
    void forgetOldSplits();
    void tell();
    void prune();

    Fold fold;
    Clock* clock = Clock::system();
    ClockTimer* burst; // child of this
    bool hideQuiet = false;
    QHash<QString, qint64> lastSpoke; // folded nick -> clock's elapsed() when last heard
    int pruneAt = 1024;
    QList<Split> splits;
};

/// The channels of a network (its settings group) that chose otherwise than
/// Settings::hideQuiet(), kept in the settings (quietChannelsKey) by their
/// folded names; read and written at once, when a tab opens or its menu is used.
namespace QuietChannels {
/// 1: hide, 0: show, -1: the channel follows the setting.
int choice(const QString& group, const QString& foldedName);
void setChoice(const QString& group, const QString& foldedName, bool hide);
} // namespace QuietChannels
