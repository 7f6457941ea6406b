#include "nicklist.h"

#include "safetext.h"

#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
#include <QPalette>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>
#include <vector>

namespace {

// Nicks within a group compare as the user's locale sorts text (the order
// QString::localeAwareCompare gives).
const QCollator& nickCollator()
{
    static const QCollator collator(QLocale::system());
    return collator;
}

} // namespace

NickList::NickList(QTreeWidget* tree)
    : tree(tree)
{
    // The list keeps its rows in order itself: a join, part or rename moves
    // one row to its place instead of sorting every row again.
    tree->setSortingEnabled(false);
    tree->setUniformRowHeights(true);
}

QString NickList::nickOf(const QTreeWidgetItem* row)
{
    return row->data(1, Qt::UserRole).toString();
}

QString NickList::clickedText(const QTreeWidgetItem* row, int column)
{
    return column == 1 ? nickOf(row) : row->text(column);
}

QTreeWidgetItem* NickList::find(const QString& nick) const
{
    return index.value(nick);
}

int NickList::rank(const QString& flags) const
{
    if (flags.isEmpty())
        return prefixOrder.size() + 1;
    const int at = prefixOrder.indexOf(flags.at(0));
    return at < 0 ? prefixOrder.size() : at;
}

bool NickList::before(const QString& flags, const QString& nick, const QTreeWidgetItem* row) const
{
    const int mine = rank(flags);
    const int theirs = rank(row->text(0));
    if (mine != theirs)
        return mine < theirs;
    return nickCollator().compare(nick, nickOf(row)) < 0;
}

// The first row that does not come before (flags, nick): where such a row goes.
int NickList::placeFor(const QString& flags, const QString& nick) const
{
    int low = 0;
    int high = tree->topLevelItemCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (before(flags, nick, tree->topLevelItem(middle)))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// A listed row's index: found by its place in the order, the rows beside
// it looked at when the collation ties.
int NickList::rowOf(QTreeWidgetItem* item) const
{
    const int count = tree->topLevelItemCount();
    const int place = placeFor(item->text(0), nickOf(item));
    for (int i = place - 1; i >= 0; --i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (row == item)
            return i;
        if (before(row->text(0), nickOf(row), item))
            break;
    }
    for (int i = place; i < count; ++i) {
        if (tree->topLevelItem(i) == item)
            return i;
    }
    return tree->indexOfTopLevelItem(item); // the order was broken: look everywhere
}

void NickList::insertSorted(QTreeWidgetItem* item)
{
    tree->insertTopLevelItem(placeFor(item->text(0), nickOf(item)), item);
}

void NickList::add(const QString& nick, const QString& flags, bool sortNow)
{
    if (nick.isEmpty() || index.contains(nick))
        return;
    QTreeWidgetItem* item = newRow(flags, nick);
    index.insert(nick, item);
    if (sortNow)
        insertSorted(item);
    else
        tree->addTopLevelItem(item);
}

// The rows are put in order once: new and listed rows are sorted together
// on collation keys, and the tree takes them all in one insertion (one model
// signal instead of one per row).
void NickList::addAll(const QList<QPair<QString, QString>>& nicksAndFlags)
{
    index.reserve(index.size() + nicksAndFlags.size());
    std::vector<Row> added;
    added.reserve(size_t(nicksAndFlags.size()));
    for (const auto& [nick, flags] : nicksAndFlags) {
        if (nick.isEmpty())
            continue;
        QTreeWidgetItem*& item = index[nick];
        if (item) {
            item->setText(0, flags);
            continue;
        }
        item = newRow(flags, nick);
        added.push_back({item, flags, nick});
    }
    if (added.empty()) {
        sort();
        return;
    }
    std::vector<Row> rows = rowsOf(tree->invisibleRootItem()->takeChildren());
    rows.insert(rows.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    tree->addTopLevelItems(ordered(rows));
}

void NickList::replaceAll(const QList<QPair<QString, QString>>& nicksAndFlags)
{
    clear();
    addAll(nicksAndFlags);
}

void NickList::setNick(QTreeWidgetItem* row, const QString& nick)
{
    row->setText(1, SafeText::standalone(nick));
    row->setData(1, Qt::UserRole, nick);
}

// A row without flags has no text in its first column, which reads as empty.
QTreeWidgetItem* NickList::newRow(const QString& flags, const QString& nick)
{
    auto* item = new QTreeWidgetItem;
    if (!flags.isEmpty())
        item->setText(0, flags);
    setNick(item, nick);
    return item;
}

std::vector<NickList::Row> NickList::rowsOf(const QList<QTreeWidgetItem*>& items)
{
    std::vector<Row> rows;
    rows.reserve(size_t(items.size()));
    for (QTreeWidgetItem* item : items)
        rows.push_back({item, item->text(0), nickOf(item)});
    return rows;
}

void NickList::remove(const QString& nick)
{
    QTreeWidgetItem* item = index.take(nick);
    if (!item)
        return;
    delete tree->takeTopLevelItem(rowOf(item));
}

void NickList::setFlags(const QString& nick, const QString& flags)
{
    QTreeWidgetItem* item = index.value(nick);
    if (!item || item->text(0) == flags)
        return;
    tree->takeTopLevelItem(rowOf(item));
    item->setText(0, flags);
    insertSorted(item);
}

void NickList::clear()
{
    index.clear();
    tree->clear();
}

void NickList::setPrefixOrder(const QString& prefixes)
{
    if (!prefixes.isEmpty() && prefixes != prefixOrder) {
        prefixOrder = prefixes;
        sort();
    }
}

// A rename onto a nick that is listed already would leave two rows for one
// name, one of them out of the index: that row goes. The index follows the
// renamed row.
void NickList::rename(const QString& oldNick, const QString& newNick)
{
    QTreeWidgetItem* item = index.value(oldNick);
    if (!item)
        return;
    if (newNick != oldNick)
        remove(newNick);
    tree->takeTopLevelItem(rowOf(item));
    index.remove(oldNick);
    index.insert(newNick, item);
    setNick(item, newNick);
    insertSorted(item);
}

// Rows order by flag rank, then nick; rows that compare equal keep their order.
// The sort moves indices; the collation keys stay where they were made.
QList<QTreeWidgetItem*> NickList::ordered(const std::vector<Row>& rows) const
{
    const int count = int(rows.size());
    std::vector<int> ranks;
    std::vector<QCollatorSortKey> keys;
    ranks.reserve(size_t(count));
    keys.reserve(size_t(count));
    for (const Row& row : rows) {
        ranks.push_back(rank(row.flags));
        keys.push_back(nickCollator().sortKey(row.nick));
    }
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (ranks[size_t(a)] != ranks[size_t(b)])
            return ranks[size_t(a)] < ranks[size_t(b)];
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });
    QList<QTreeWidgetItem*> result;
    result.reserve(count);
    for (int i : order)
        result.append(rows[size_t(i)].item);
    return result;
}

void NickList::sort()
{
    const int count = tree->topLevelItemCount();
    if (count < 2)
        return;
    QList<QTreeWidgetItem*> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.append(tree->topLevelItem(i));
    const QList<QTreeWidgetItem*> sorted = ordered(rowsOf(items));
    if (sorted == items)
        return;
    // Taking every row out and adding them back is one model reset, where
    // moving rows one by one would shift the rest for each.
    tree->invisibleRootItem()->takeChildren();
    tree->addTopLevelItems(sorted);
}

void NickList::setInfo(const QString& nick, const NickInfo& info)
{
    QTreeWidgetItem* item = index.value(nick);
    if (!item)
        return;
    const QBrush text = info.away ? QApplication::palette().brush(QPalette::Disabled, QPalette::Text) : QBrush();
    for (int column = 0; column < 2; ++column) {
        item->setForeground(column, text);
        item->setToolTip(column, tooltipOf(info));
    }
}

// Always rich text, so that what the server sent shows as the words it is:
// escaped, with invisible and direction characters in their visible form.
QString NickList::tooltipOf(const NickInfo& info)
{
    QStringList lines;
    const auto add = [&lines](const QString& label, const QString& value) {
        if (!value.isEmpty())
            lines.append(label + SafeText::standalone(value).toHtmlEscaped());
    };
    if (info.away)
        lines.append(QStringLiteral("Away: ") + SafeText::standalone(info.awayText).toHtmlEscaped());
    add(QString(), info.userHost);
    add(QStringLiteral("Account: "), info.account);
    add(QStringLiteral("Real name: "), info.realName);
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>"))
        + QStringLiteral("</p>");
}
