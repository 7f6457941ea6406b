/*
 * Keeps the entered lines and a browse position over them. up() and down() store the line's
 * current text through keep() before moving, so the unsent text and edited recalls come back.
 */
#include "inputhistory.h"

void InputHistory::add(const QString& line)
{
    // A blank line or a repeat of the newest entry is not stored, but browsing still ends. Over
    // the limit the oldest go: at 101 lines the first is erased.
    if (!line.trimmed().isEmpty() && (lines.isEmpty() || lines.constLast() != line)) {
        lines.append(line);
        if (lines.size() > limit)
            lines.erase(lines.begin(), lines.begin() + (lines.size() - limit));
    }
    stopBrowsing();
}

void InputHistory::stopBrowsing()
{
    position = lines.size();
    unsent.clear();
    edits.clear();
}

QString InputHistory::textAt(int at) const
{
    if (at >= lines.size())
        return unsent;
    return edits.value(at, lines.at(at));
}

void InputHistory::keep(const QString& current)
{
    if (position >= lines.size())
        unsent = current;
    else if (current == lines.at(position))
        edits.remove(position);
    else
        edits.insert(position, current);
}

QString InputHistory::up(const QString& current)
{
    keep(current);
    // At the oldest entry, or with no history, current comes back unchanged, yet keep() has
    // already stored it.
    if (position == 0)
        return current;
    --position;
    return textAt(position);
}

QString InputHistory::down(const QString& current)
{
    if (!isBrowsing())
        return current;
    keep(current);
    ++position;
    return textAt(position);
}
