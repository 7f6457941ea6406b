// Values kept under names that compare the way
// the server compares them (see casemapping.h).
#pragma once

#include "casemapping.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

/**
 * A hash keyed by names folded with a case mapping. Each entry keeps the
 * name it was stored under, so that the whole table can be folded again
 * when the server announces another mapping (refold()).
 */
template <typename T>
class FoldedNames
{
public:
    explicit FoldedNames(const CaseMapping* mapping)
        : mapping(mapping)
    {
    }

    bool contains(const QString& name) const { return entries.contains(key(name)); }
    T value(const QString& name, const T& fallback = T()) const
    {
        const auto found = entries.constFind(key(name));
        return found == entries.cend() ? fallback : found->second;
    }
    void insert(const QString& name, const T& value) { entries.insert(key(name), {name, value}); }
    bool remove(const QString& name) { return entries.remove(key(name)) > 0; }
    T take(const QString& name) { return entries.take(key(name)).second; }
    void clear() { entries.clear(); }
    bool isEmpty() const { return entries.isEmpty(); }
    /// The names as they were stored.
    QStringList names() const
    {
        QStringList stored;
        stored.reserve(entries.size());
        for (const auto& entry : entries)
            stored.append(entry.first);
        return stored;
    }
    /// Removes every entry whose value is value.
    void removeValue(const T& value)
    {
        for (auto it = entries.begin(); it != entries.end();)
            it = it->second == value ? entries.erase(it) : std::next(it);
    }
    /// Folds every stored name again with the mapping now in force; of names
    /// that now fold equal, one stays.
    void refold()
    {
        QHash<QString, QPair<QString, T>> refolded;
        refolded.reserve(entries.size());
        for (const auto& entry : qAsConst(entries))
            refolded.insert(key(entry.first), entry);
        entries.swap(refolded);
    }

private:
    QString key(const QString& name) const { return foldCase(name, *mapping); }

    const CaseMapping* mapping;                // the owner's, which outlives this
    QHash<QString, QPair<QString, T>> entries; // folded name -> (name as stored, value)
};
