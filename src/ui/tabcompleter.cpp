/*
 * CompletionNicks keeps an ordered map from folded nick to spelling and speaking rank, with two
 * lazy buffers: a pending listing from setNicks and a hash of recent speakers. Every reader calls
 * settle() first, which folds in the listing and then the speakers. spokeCounter hands out
 * ever-higher ranks, so 0 can mean never spoke. TabCompleter finds the word before the cursor,
 * picks candidates by context and keeps head, tail and cycle, so Tab on its own output steps
 * through the list.
 */
#include "tabcompleter.h"

#include <algorithm>
#include <vector>

CompletionNicks::CompletionNicks(NameFold fold)
    : fold(std::move(fold))
{
}

void CompletionNicks::setNicks(const QStringList& nicks)
{
    // Merging the pending speakers into byFold now lets settleListing carry their ranks over. Left
    // in the hash, they would be added back after the new listing even if it no longer has them.
    if (!speakers.isEmpty())
        settle(); // who spoke before the listing keeps that place only if listed
    listing = nicks;
    listed = true;
}

void CompletionNicks::settle() const
{
    if (listed)
        settleListing();
    settleSpeakers();
}

void CompletionNicks::settleSpeakers() const
{
    if (speakers.isEmpty())
        return;
    for (auto it = speakers.cbegin(); it != speakers.cend(); ++it) {
        Entry& entry = byFold[it.key()];
        // A nick already in the map keeps its spelling; a nick only seen speaking is added with
        // the spelling it spoke with.
        if (entry.nick.isEmpty())
            entry.nick = it->nick;
        entry.spoke = it->spoke;
    }
    speakers.clear();
}

void CompletionNicks::settleListing() const
{
    // Cleared first, because add, remove and rename also call this and must not apply the same
    // listing twice.
    listed = false;
    QMap<QString, Entry> fresh;
    for (const QString& nick : qAsConst(listing)) {
        if (nick.isEmpty())
            continue;
        const QString key = fold(nick);
        // value() yields rank 0 for a nick that is not in the old map. When two listed nicks fold
        // alike, the later one's spelling wins.
        Entry entry{nick, byFold.value(key).spoke};
        fresh.insert(key, entry);
    }
    listing = QStringList();
    byFold.swap(fresh);
}

int CompletionNicks::size() const
{
    settle();
    return byFold.size();
}

void CompletionNicks::add(const QString& nick)
{
    if (nick.isEmpty())
        return;
    // The pending listing is applied first so that it cannot later replace this addition.
    if (listed)
        settleListing();
    Entry& entry = byFold[fold(nick)];
    entry.nick = nick; // who spoke since keeps that place, with this spelling
}

// Joins, parts and renames leave who spoke in its hash: it joins the map
// when the map is read.
void CompletionNicks::remove(const QString& nick)
{
    if (listed)
        settleListing();
    const QString key = fold(nick);
    byFold.remove(key);
    // Also removed from the hash, so a pending speaker cannot bring the nick back at the next
    // settle.
    speakers.remove(key);
}

void CompletionNicks::rename(const QString& from, const QString& to)
{
    if (to.isEmpty())
        return;
    if (listed)
        settleListing();
    const QString fromKey = fold(from);
    const QString toKey = fold(to);
    // take() on a missing key yields an empty Entry, so an unknown from still inserts to with rank
    // 0.
    const Entry old = byFold.take(fromKey);
    const Entry spoken = speakers.take(fromKey);
    // A stale pending entry under the new key would overwrite the merged rank at the next settle.
    speakers.remove(toKey);
    // With rank 3 in the map and a pending rank of 7, the new nick keeps rank 7.
    byFold.insert(toKey, Entry{to, qMax(old.spoke, spoken.spoke)});
}

void CompletionNicks::spoke(const QString& nick)
{
    if (nick.isEmpty())
        return;
    Entry& entry = speakers[fold(nick)];
    if (entry.nick.isEmpty())
        entry.nick = nick;
    // The pre-increment makes the first speaker's rank 1, leaving 0 for never spoke.
    entry.spoke = ++spokeCounter;
}

void CompletionNicks::clear()
{
    listing = QStringList();
    listed = false;
    speakers.clear();
    byFold.clear();
}

bool CompletionNicks::contains(const QString& nick) const
{
    settle();
    return byFold.contains(fold(nick));
}

// The map is ordered by folded nick, so the matches are one run starting at
// the prefix's place: a look-up, then only the matching entries are read.
QStringList CompletionNicks::matching(const QString& prefix) const
{
    settle();
    const QString key = fold(prefix);
    std::vector<const Entry*> speakers;
    QStringList quiet;
    // With keys "al", "bo", "bob" and "bz", prefix "bo" visits "bo" and "bob" and stops at "bz".
    // An empty prefix starts at the beginning and reads every key.
    for (auto it = byFold.lowerBound(key); it != byFold.cend() && it.key().startsWith(key); ++it) {
        if (it->spoke)
            speakers.push_back(&it.value());
        else
            quiet.append(it->nick);
    }
    // The highest rank comes first; the quiet nicks stay in the map's folded order.
    std::sort(speakers.begin(), speakers.end(), [](const Entry* a, const Entry* b) { return a->spoke > b->spoke; });
    QStringList result;
    result.reserve(int(speakers.size()) + quiet.size());
    for (const Entry* entry : speakers)
        result.append(entry->nick);
    result.append(quiet);
    return result;
}

namespace {

bool isSpace(QChar c)
{
    return c.isSpace();
}

/// Names from a list whose folded form starts with the folded prefix, sorted by that form.
QStringList startingWith(const QStringList& names, const QString& prefix, const NameFold& fold)
{
    const QString key = fold(prefix);
    QMap<QString, QString> found;
    for (const QString& name : names) {
        const QString folded = fold(name);
        // Only the first name with a given folded form is kept; values() returns the rest in
        // folded order.
        if (folded.startsWith(key) && !found.contains(folded))
            found.insert(folded, name);
    }
    return found.values();
}

QString caseFolded(const QString& text)
{
    return text.toCaseFolded();
}

// The text before the word is "/connect " or "/disconnect ": the word names a network.
bool namesNetwork(const QString& before)
{
    // Before must end in whitespace, so the word is an argument and not part of the command.
    if (before.isEmpty() || !isSpace(before.back()))
        return false;
    const QString command = before.trimmed();
    return command.compare(QLatin1String("/connect"), Qt::CaseInsensitive) == 0
        || command.compare(QLatin1String("/disconnect"), Qt::CaseInsensitive) == 0;
}

} // namespace

TabCompleter::TabCompleter(NameFold fold)
    : fold(std::move(fold))
{
}

void TabCompleter::reset()
{
    head.clear();
    tail.clear();
    cycle.clear();
    index = -1;
    lastText.clear();
    lastCursor = -1;
}

QStringList TabCompleter::candidates(const QString& word, const Sources& sources) const
{
    if (word.isEmpty())
        return {};
    if (word.startsWith(QLatin1Char('/'))) {
        QStringList names;
        for (const QString& command : sources.commands) {
            // Commands listed with or without "/" give the same name; the slash is put back on
            // each match.
            const QString name = command.startsWith(QLatin1Char('/')) ? command.mid(1) : command;
            if (!name.isEmpty())
                names.append(name);
        }
        // Command names are not names on the server: plain case folding.
        QStringList found = startingWith(names, word.mid(1), caseFolded);
        for (QString& name : found)
            name.prepend(QLatin1Char('/'));
        return found;
    }
    // word is not empty here, so at(0) is valid.
    if (sources.channelTypes.contains(word.at(0)))
        return startingWith(sources.channels, word, fold);
    QStringList found = sources.nicks ? sources.nicks->matching(word) : QStringList();
    // The partner goes first, unless the nick list already has it in its folded form.
    if (!sources.queryPartner.isEmpty() && fold(sources.queryPartner).startsWith(fold(word))) {
        const QString partner = fold(sources.queryPartner);
        const bool listed
            = std::any_of(found.cbegin(), found.cend(), [&](const QString& nick) { return fold(nick) == partner; });
        if (!listed)
            found.prepend(sources.queryPartner);
    }
    return found;
}

TabCompleter::Result TabCompleter::complete(const QString& line, int cursor, const Sources& sources,
                                            Direction direction)
{
    // The cursor is clamped so the scan and the substring calls stay inside the line.
    cursor = qBound(0, cursor, line.size());
    // The cycle continues only on the exact text and cursor the last build() produced.
    if (index >= 0 && line == lastText && cursor == lastCursor && !cycle.isEmpty()) {
        const int count = cycle.size();
        // Going Backward from index 0 of 3 gives (0 + 3 − 1) % 3 = 2, the last candidate.
        index = direction == Forward ? (index + 1) % count : (index + count - 1) % count;
        return build(index);
    }
    reset();
    int start = cursor;
    // The word runs back from the cursor to the last whitespace; a cursor just after a space gives
    // an empty word.
    while (start > 0 && !isSpace(line.at(start - 1)))
        --start;
    const QString word = line.mid(start, cursor - start);
    const bool network = namesNetwork(line.left(start));
    const QStringList found = network ? startingWith(sources.networks, word, caseFolded) : candidates(word, sources);
    if (found.isEmpty())
        return Result{line, cursor, false};
    head = line.left(start);
    tail = line.mid(cursor);
    const QChar first = word.isEmpty() ? QChar() : word.at(0);
    // Only a plain nick word at the very start of the line gets the colon.
    nickAtStart = !network && start == 0 && first != QLatin1Char('/') && !sources.channelTypes.contains(first);
    cycle = found;
    // Backward starts at the last candidate, so Shift+Tab first offers the end of the list.
    index = direction == Forward ? 0 : cycle.size() - 1;
    return build(index);
}

TabCompleter::Result TabCompleter::build(int at)
{
    QString word = cycle.at(at);
    if (nickAtStart)
        word += QLatin1Char(':');
    // One space after the word, unless the rest of the line brings its own.
    if (tail.isEmpty() || !isSpace(tail.at(0)))
        word += QLatin1Char(' ');
    // For line "bo" with the cursor at 2 and candidate "bob", the result is "bob: " with the
    // cursor at 5, just before the tail.
    Result result{head + word + tail, int(head.size() + word.size()), true};
    lastText = result.text;
    // Stored so that a Tab on exactly this result steps the cycle instead of starting over.
    lastCursor = result.cursor;
    return result;
}
