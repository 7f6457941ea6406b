/*
 * Decides which join, part, quit and nick-change lines a channel tab leaves out, and folds
 * netsplits into summary lines. hides() is the entry point. Quits whose reason is two host names
 * go into a Split, and joins of nicks a split holds count as its heal; otherwise, while hideQuiet
 * is on, the lastSpoke map fed by spoke() decides. Each folded quit or join restarts the burst
 * timer, whose timeout runs tell() to emit the untold counts through lineReady(). All times are
 * the clock's elapsed() values, so a new clock drops both the map and the splits.
 */
#include "noisefilter.h"

#include "settings.h"

#include <QSettings>

#include <algorithm>

namespace {

// A host name as a split's reason gives it: letters, digits, '-' and dots,
// with at least one dot that neither starts nor ends it. Checked by hand:
// only quits come here, and a regex would cost more than the walk.
bool isHostName(const QStringRef& name)
{
    // Rejects "irc", ".a.net" and "a.net." before walking; only ASCII letters, digits, '-' and '.'
    // pass, so any blank fails it.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.'))
        || !name.contains(QLatin1Char('.')))
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
    });
}

/// "120 quits", "1 more quit", "118 back".
QString count(int n, const char* one, const char* many, bool more)
{
    // count(3, "quit", "quits", true) gives "3 more quits"; count(1, "quit", "quits", false) gives
    // "1 quit".
    return QStringLiteral("%1%2 %3").arg(n).arg(more ? QStringLiteral(" more") : QString(),
                                                QLatin1String(n == 1 ? one : many));
}

} // namespace

// burst needs clock, which is declared before it and so already holds Clock::system() here.
NoiseFilter::NoiseFilter(Fold fold, QObject* parent)
    : QObject(parent)
    , fold(std::move(fold))
    , burst(clock->createTimer(this))
{
    connect(burst, &ClockTimer::timeout, this, &NoiseFilter::tell);
}

void NoiseFilter::setClock(Clock* newClock)
{
    if (!newClock)
        newClock = Clock::system();
    if (newClock == clock)
        return;
    clock = newClock;
    // The timer comes from the clock, so a new clock needs a new timer and a new connection to
    // tell().
    delete burst;
    burst = clock->createTimer(this);
    connect(burst, &ClockTimer::timeout, this, &NoiseFilter::tell);
    lastSpoke.clear(); // times of another clock mean nothing to this one
    splits.clear();
}

void NoiseFilter::setHideQuiet(bool on)
{
    hideQuiet = on;
    if (!on)
        lastSpoke.clear();
}

void NoiseFilter::spoke(const QString& nick)
{
    // Stored under the folded nick whatever hideQuiet is; pruning is started by the map's size,
    // not by time.
    lastSpoke.insert(fold(nick), clock->elapsed());
    if (lastSpoke.size() >= pruneAt)
        prune();
}

// Those quiet for the window go; the next prune waits until the map has
// doubled, so a channel where everyone talks costs no prune per line.
void NoiseFilter::prune()
{
    const qint64 now = clock->elapsed();
    for (auto it = lastSpoke.begin(); it != lastSpoke.end();) {
        if (now - it.value() >= quietWindowMs)
            it = lastSpoke.erase(it);
        else
            ++it;
    }
    // For example, 1500 entries left after a prune give pruneAt 3000, while a small map still
    // waits for 1024.
    pruneAt = qMax(1024, lastSpoke.size() * 2);
}

bool NoiseFilter::isQuiet(const QString& folded) const
{
    const auto it = lastSpoke.constFind(folded);
    // A nick never heard counts as quiet, as does one whose last line is quietWindowMs or more
    // old.
    return it == lastSpoke.cend() || clock->elapsed() - it.value() >= quietWindowMs;
}

bool NoiseFilter::hides(const BufferEvent& event)
{
    switch (event.kind) {
    case BufferEvent::Quit: {
        const QString folded = fold(event.origin);
        // A split's quit is always hidden: foldQuit() returns true even when the nick cap keeps
        // its nick out.
        if (isSplitReason(event.text) && foldQuit(folded, event.text))
            return true;
        return hideQuiet && isQuiet(folded);
    }
    case BufferEvent::Joined: {
        if (event.own)
            return false;
        const QString folded = fold(event.origin);
        if (!splits.isEmpty() && foldJoin(folded))
            return true;
        return hideQuiet && isQuiet(folded);
    }
    case BufferEvent::Parted: return hideQuiet && !event.own && isQuiet(fold(event.origin));
    case BufferEvent::NickChanged: {
        if (!hideQuiet)
            return false;
        // Carries the old nick's last time to the new nick so a rename does not make a speaker
        // quiet; the line itself always shows.
        const auto it = lastSpoke.constFind(fold(event.origin));
        if (it != lastSpoke.cend())
            lastSpoke.insert(fold(event.text), it.value());
        return false;
    }
    default: return false;
    }
}

bool NoiseFilter::isSplitReason(const QString& reason)
{
    const int blank = reason.indexOf(QLatin1Char(' '));
    // For "irc.a.net irc.b.net" the blank is at 9 and both halves are host names. A second blank
    // leaves one in the right half, which fails isHostName(), and a leading blank gives 0, which
    // fails too.
    return blank > 0 && isHostName(reason.leftRef(blank)) && isHostName(reason.midRef(blank + 1));
}

bool NoiseFilter::foldQuit(const QString& folded, const QString& reason)
{
    forgetOldSplits();
    QString servers = reason;
    servers.replace(QLatin1Char(' '), QStringLiteral(" \u21c4 "));
    // Only a split that is not healing yet takes more quits; quits between the same servers after
    // a heal began open a new Split.
    auto it = std::find_if(splits.begin(), splits.end(),
                           [&](const Split& split) { return split.servers == servers && split.healStart < 0; });
    if (it == splits.end()) {
        // At maxSplits the oldest entry goes, with any counts it had not told yet.
        if (splits.size() >= maxSplits)
            splits.removeFirst();
        splits.append(Split{servers, {}, 0, 0, false, false, 0, -1});
        it = splits.end() - 1;
    }
    int kept = 0;
    for (const Split& split : qAsConst(splits))
        kept += split.nicks.size();
    // The cap is on the nicks of all splits together; past it the quit is still counted, but that
    // nick's later join shows as a plain join.
    if (kept < maxSplitNicks)
        it->nicks.insert(folded);
    ++it->quits;
    it->lastQuit = clock->elapsed();
    // Restarting on every quit makes tell() run burstMs after the last one.
    burst->start(burstMs);
    return true;
}

bool NoiseFilter::foldJoin(const QString& folded)
{
    forgetOldSplits();
    const qint64 now = clock->elapsed();
    for (Split& split : splits) {
        // A nick is taken from the first split holding it, and only once, so a second join of it
        // shows normally.
        if (!split.nicks.remove(folded))
            continue;
        if (split.healStart < 0)
            split.healStart = now;
        ++split.back;
        burst->start(burstMs);
        return true;
    }
    return false;
}

// A healed split is over once its window passed (its last joins told), one
// that never heals after splitMemoryMs.
void NoiseFilter::forgetOldSplits()
{
    const qint64 now = clock->elapsed();
    splits.erase(std::remove_if(splits.begin(), splits.end(),
                                [now](const Split& split) {
                                    // A split with untold counts stays until tell() has emitted
                                    // them. A healing one is then forgotten healWindowMs after its
                                    // heal began, and an unhealed one splitMemoryMs after its last
                                    // quit.
                                    if (split.quits > 0 || split.back > 0)
                                        return false;
                                    return split.healStart >= 0 ? now - split.healStart >= healWindowMs
                                                                : now - split.lastQuit >= splitMemoryMs;
                                }),
                 splits.end());
}

void NoiseFilter::tell()
{
    for (Split& split : splits) {
        // quitsTold and backTold make later bursts of the same split say "more".
        if (split.quits > 0) {
            emit lineReady(QStringLiteral("Netsplit %1: %2")
                               .arg(split.servers, count(split.quits, "quit", "quits", split.quitsTold)));
            split.quits = 0;
            split.quitsTold = true;
        }
        if (split.back > 0) {
            emit lineReady(QStringLiteral("Netsplit over: %1").arg(count(split.back, "back", "back", split.backTold)));
            split.back = 0;
            split.backTold = true;
        }
    }
    // Runs after the counts were zeroed, so the splits whose time has passed go at once.
    forgetOldSplits();
}

namespace QuietChannels {

namespace {
// IRC names hold no blank: the first one ends the word.
int choiceOf(const QString& entry, const QString& foldedName)
{
    // "hide #chan" gives 1 and "show #chan" gives 0 for "#chan"; an entry for another name, one
    // without a blank, or one with another word gives -1.
    const int blank = entry.indexOf(QLatin1Char(' '));
    if (blank <= 0 || entry.midRef(blank + 1) != foldedName)
        return -1;
    if (entry.leftRef(blank) == QLatin1String("hide"))
        return 1;
    return entry.leftRef(blank) == QLatin1String("show") ? 0 : -1;
}
} // namespace

// The first entry naming the channel decides; -1 when none does.
int choice(const QString& group, const QString& foldedName)
{
    const auto store = Settings::openStore();
    const QStringList entries = Settings::inGroup(Settings::quietChannelsKey, group).read(*store).toStringList();
    for (const QString& entry : entries) {
        if (const int chosen = choiceOf(entry, foldedName); chosen >= 0)
            return chosen;
    }
    return -1;
}

void setChoice(const QString& group, const QString& foldedName, bool hide)
{
    const auto store = Settings::openStore();
    const Settings::Setting key = Settings::inGroup(Settings::quietChannelsKey, group);
    QStringList entries = key.read(*store).toStringList();
    // Drops every earlier entry for the name so that only one remains; the new entry is then
    // appended and the list sorted before writing.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const QString& entry) { return choiceOf(entry, foldedName) >= 0; }),
                  entries.end());
    entries << (hide ? QStringLiteral("hide ") : QStringLiteral("show ")) + foldedName;
    entries.sort();
    key.write(*store, entries);
}

} // namespace QuietChannels
