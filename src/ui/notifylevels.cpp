/*
 * Keeps one network's notification levels in memory and mirrors them in its settings group. read()
 * loads the network's word and the "LEVEL NAME" entries. Each setter changes the map or the
 * network level and then writes both back at once through write(). Lookups fold the name with the
 * given function, since the stored names are already folded.
 */
#include "notifylevels.h"

#include "settings.h"

#include <QSettings>

namespace {

const Settings::Setting& networkLevelKey()
{
    return Settings::notifyLevelKey;
}

const Settings::Setting& conversationLevelsKey()
{
    return Settings::notifyConversationsKey;
}

QString levelWord(NotifyLevel level)
{
    switch (level) {
    case NotifyLevel::Mentions: return QStringLiteral("mentions");
    case NotifyLevel::Nothing: return QStringLiteral("nothing");
    case NotifyLevel::All: break;
    }
    return QStringLiteral("all");
}

// A word that names no level reads as none (ok false).
NotifyLevel levelOfWord(const QString& word, bool* ok)
{
    *ok = true;
    if (word == QLatin1String("all"))
        return NotifyLevel::All;
    if (word == QLatin1String("mentions"))
        return NotifyLevel::Mentions;
    if (word == QLatin1String("nothing"))
        return NotifyLevel::Nothing;
    *ok = false;
    return NotifyLevel::All;
}

} // namespace

NotifyLevels::NotifyLevels(const QString& settingsGroup, Fold fold)
    : group(settingsGroup)
    , fold(std::move(fold))
{
}

void NotifyLevels::read()
{
    const auto store = Settings::openStore();
    bool ok = false;
    // ok is not looked at here: a word that names no level leaves the network at All.
    network = levelOfWord(Settings::inGroup(networkLevelKey(), group).read(*store).toString(), &ok);
    conversations.clear();
    const QStringList entries = Settings::inGroup(conversationLevelsKey(), group).read(*store).toStringList();
    for (const QString& entry : entries) {
        // IRC names hold no blank: the first one ends the level's word.
        const int blank = entry.indexOf(QLatin1Char(' '));
        // Skips entries with nothing before the blank or nothing after it, such as " bob" or "all
        // ".
        if (blank <= 0 || blank == entry.size() - 1)
            continue;
        const NotifyLevel level = levelOfWord(entry.left(blank), &ok);
        if (ok)
            conversations.insert(entry.mid(blank + 1), level);
    }
}

void NotifyLevels::write() const
{
    const auto store = Settings::openStore();
    Settings::inGroup(networkLevelKey(), group).write(*store, levelWord(network));
    QStringList entries;
    for (auto it = conversations.cbegin(); it != conversations.cend(); ++it)
        entries << levelWord(it.value()) + QLatin1Char(' ') + it.key();
    // Sorted so that the stored list does not depend on the hash's order.
    entries.sort();
    Settings::inGroup(conversationLevelsKey(), group).write(*store, entries);
}

void NotifyLevels::setNetworkLevel(NotifyLevel level)
{
    network = level;
    write();
}

NotifyLevel NotifyLevels::conversationLevel(const QString& name, bool* has) const
{
    // An empty name (Status) never has a level of its own and gets the network's.
    const auto found = name.isEmpty() ? conversations.cend() : conversations.constFind(fold(name));
    if (has)
        *has = found != conversations.cend();
    return found != conversations.cend() ? *found : network;
}

void NotifyLevels::setConversationLevel(const QString& name, NotifyLevel level, bool unset)
{
    // A blank would split the name wrongly when read back, so such names are ignored, as is an
    // empty one.
    if (name.isEmpty() || name.contains(QLatin1Char(' ')))
        return;
    if (unset)
        conversations.remove(fold(name));
    else
        conversations.insert(fold(name), level);
    write();
}

NotifyLevel NotifyLevels::effectiveLevel(const QString& name) const
{
    return conversationLevel(name);
}

QString NotifyLevels::describe(NotifyLevel level)
{
    switch (level) {
    case NotifyLevel::Mentions: return QStringLiteral("mentions only");
    case NotifyLevel::Nothing: return QStringLiteral("nothing");
    case NotifyLevel::All: break;
    }
    return QStringLiteral("all lines");
}
