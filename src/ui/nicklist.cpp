#include "nicklist.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

// A row orders by the rank of its flag in the server's prefix order (no flag
// last), then by nick.
class NickItem : public QTreeWidgetItem
{
public:
    NickItem(const QString& flags, const QString& nick, const QString* order)
        : QTreeWidgetItem(QStringList{flags, nick})
        , order(order)
    {
    }

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int mine = rank(text(0));
        const int theirs = rank(other.text(0));
        if (mine != theirs)
            return mine < theirs;
        return text(1).localeAwareCompare(other.text(1)) < 0;
    }

private:
    int rank(const QString& flags) const
    {
        if (flags.isEmpty())
            return order->size() + 1;
        const int at = order->indexOf(flags.at(0));
        return at < 0 ? order->size() : at;
    }

    const QString* order; // the list's, which outlives its rows
};

} // namespace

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
    if (nick.isEmpty() || index.contains(nick))
        return;
    auto* item = new NickItem(flags, nick, &prefixOrder);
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
    tree->setSortingEnabled(false);
    for (const auto& [nick, flags] : nicksAndFlags) {
        if (QTreeWidgetItem* listed = index.value(nick)) {
            listed->setText(0, flags);
            continue;
        }
        if (nick.isEmpty())
            continue;
        auto* item = new NickItem(flags, nick, &prefixOrder);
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
    QTreeWidgetItem* item = index.value(nick);
    if (!item || item->text(0) == flags)
        return;
    item->setText(0, flags);
    sort();
}

void NickList::clear()
{
    index.clear();
    tree->clear();
}

void NickList::setPrefixOrder(const QString& prefixes)
{
    if (!prefixes.isEmpty())
        prefixOrder = prefixes;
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

// Rows compare by flag rank, then nick (NickItem), whatever the column.
void NickList::sort()
{
    tree->setSortingEnabled(false);
    tree->sortItems(0, Qt::AscendingOrder);
    // Turning sorting back on keeps the order; a changed row then moves to its place.
    tree->header()->setSortIndicator(0, Qt::AscendingOrder);
    tree->setSortingEnabled(true);
}

// Adds rows in one go and sorts once, instead of once per row.
void NickList::insertItems(const QList<QTreeWidgetItem*>& items)
{
    tree->setSortingEnabled(false);
    tree->addTopLevelItems(items);
    sort();
}
