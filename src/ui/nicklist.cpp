#include "nicklist.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QTreeWidgetItem>

NickList::NickList(QTreeWidget* tree)
    : tree(tree)
{
}

QTreeWidgetItem* NickList::find(const QString& nick) const
{
    return index.value(nick);
}

void NickList::add(const QString& nick, const QString& flags, bool sortNow)
{
    if (index.contains(nick))
        return;
    auto* item = new QTreeWidgetItem({flags, nick});
    index.insert(nick, item);
    if (sortNow)
        insertItems({item});
    else
        tree->addTopLevelItem(item);
}

void NickList::addAll(const QList<QPair<QString, QString>>& nicksAndFlags)
{
    QList<QTreeWidgetItem*> items;
    items.reserve(nicksAndFlags.size());
    for (const auto& [nick, flags] : nicksAndFlags) {
        if (index.contains(nick))
            continue;
        auto* item = new QTreeWidgetItem({flags, nick});
        index.insert(nick, item);
        items.append(item);
    }
    insertItems(items);
}

void NickList::remove(const QString& nick)
{
    QTreeWidgetItem* item = index.take(nick);
    if (!item)
        return;
    delete item; // a row is no QObject: deleting it is how it leaves the tree
    sort();
}

void NickList::setFlags(const QString& nick, const QString& flags)
{
    if (QTreeWidgetItem* item = index.value(nick))
        item->setText(0, flags);
}

void NickList::rename(const QString& oldNick, const QString& newNick)
{
    QTreeWidgetItem* item = index.value(oldNick);
    if (!item)
        return;
    // A rename onto a nick that is listed already would leave two rows for one
    // name; the index follows the renamed row.
    index.remove(oldNick);
    index.insert(newNick, item);
    item->setText(1, newNick);
    sort();
}

// Groups by flags (descending, rows without flags last), nicks alphabetical
// within a group: a stable sort by nick, then by flags.
void NickList::sort()
{
    tree->setSortingEnabled(false);
    tree->sortItems(1, Qt::AscendingOrder);
    // Turning sorting back on sorts by the indicator: flags, descending.
    tree->header()->setSortIndicator(0, Qt::DescendingOrder);
    tree->setSortingEnabled(true);
}

// Adds rows in one go and sorts once, instead of once per row.
void NickList::insertItems(const QList<QTreeWidgetItem*>& items)
{
    tree->setSortingEnabled(false);
    tree->addTopLevelItems(items);
    sort();
}
