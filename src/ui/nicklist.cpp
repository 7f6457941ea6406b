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
    // Single shot, started again after each step: a step that runs late
    // cannot come due again in the same pass of the event loop, where timers
    // that waited longer (the host's among them) would wait once more.
    filler.setSingleShot(true);
    filler.setInterval(0);
    QObject::connect(&filler, &QTimer::timeout, [this] { fillSome(); });
}

// The tree deletes the rows it holds; the waiting ones are the list's.
NickList::~NickList()
{
    dropWaiting();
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

bool NickList::contains(const QString& nick) const
{
    return index.contains(nick) || waitingFlags.contains(nick);
}

int NickList::rank(const QString& flags) const
{
    if (flags.isEmpty())
        return prefixOrder.size() + 1;
    const int at = prefixOrder.indexOf(flags.at(0));
    return at < 0 ? prefixOrder.size() : at;
}

bool NickList::before(const QString& flags, const QString& nick, const QString& otherFlags,
                      const QString& otherNick) const
{
    const int mine = rank(flags);
    const int theirs = rank(otherFlags);
    if (mine != theirs)
        return mine < theirs;
    return nickCollator().compare(nick, otherNick) < 0;
}

bool NickList::before(const QString& flags, const QString& nick, const QTreeWidgetItem* row) const
{
    return before(flags, nick, row->text(0), nickOf(row));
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
    if (nick.isEmpty() || contains(nick))
        return;
    if (isFilling()) {
        Taken row;
        row.row = {nullptr, flags, nick};
        place(std::move(row));
        return;
    }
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
    finishFill();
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
    if (nicksAndFlags.size() <= fillSlice) {
        addAll(nicksAndFlags);
        return;
    }
    // One row per nick, with the flags it was last given. This pass only
    // takes them in; the next one sorts them, and the ones after it make and
    // show them a slice at a time.
    waitingFlags.reserve(nicksAndFlags.size());
    for (const auto& [nick, flags] : nicksAndFlags) {
        if (!nick.isEmpty())
            waitingFlags.insert(nick, flags);
    }
    unsorted = true;
    filler.start();
}

void NickList::sortWaiting()
{
    unsorted = false;
    std::vector<Row> rows;
    rows.reserve(size_t(waitingFlags.size()));
    for (auto it = waitingFlags.cbegin(); it != waitingFlags.cend(); ++it)
        rows.push_back({nullptr, it.value(), it.key()});
    const std::vector<int> places = order(rows);
    waiting.clear();
    waiting.reserve(rows.size());
    for (int at : places)
        waiting.push_back(std::move(rows[size_t(at)]));
    next = 0;
    index.reserve(waitingFlags.size());
}

void NickList::fillSome()
{
    if (!isFilling())
        return;
    if (unsorted) {
        sortWaiting();
        filler.start(); // the rows go in from the next pass on
        return;
    }
    const size_t end = std::min(waiting.size(), next + size_t(fillSlice));
    QList<QTreeWidgetItem*> items;
    items.reserve(int(end - next));
    for (; next < end; ++next) {
        Row& row = waiting[next];
        if (!row.item)
            row.item = newRow(row.flags, row.nick);
        waitingFlags.remove(row.nick);
        index.insert(row.nick, row.item);
        items.append(row.item);
        if (!waitingInfo.isEmpty()) {
            const auto info = waitingInfo.constFind(row.nick);
            if (info != waitingInfo.cend()) {
                applyInfo(row.item, info.value());
                waitingInfo.erase(info);
            }
        }
    }
    tree->addTopLevelItems(items); // after every row shown already
    if (isFilling()) {
        filler.start();
    } else {
        filler.stop();
        waiting = std::vector<Row>();
        next = 0;
    }
}

void NickList::finishFill()
{
    while (isFilling())
        fillSome();
}

void NickList::dropWaiting()
{
    filler.stop();
    for (size_t i = next; i < waiting.size(); ++i)
        delete waiting[i].item;
    waiting = std::vector<Row>();
    next = 0;
    unsorted = false;
    waitingFlags.clear();
    waitingInfo.clear();
}

size_t NickList::waitingPlace(const QString& flags, const QString& nick, bool exact) const
{
    size_t low = next;
    size_t high = waiting.size();
    // The first waiting row that (flags, nick) comes before: a new row goes
    // there, after the rows it ties with.
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const Row& row = waiting[middle];
        if (before(flags, nick, row.flags, row.nick))
            high = middle;
        else
            low = middle + 1;
    }
    if (!exact)
        return low;
    // The row itself is among the ones it ties with, just before that place.
    for (size_t i = low; i > next; --i) {
        const Row& row = waiting[i - 1];
        if (row.nick == nick)
            return i - 1;
        if (before(row.flags, row.nick, flags, nick))
            break;
    }
    for (size_t i = next; i < waiting.size(); ++i) { // the order was broken: look everywhere
        if (waiting[i].nick == nick)
            return i;
    }
    return waiting.size();
}

NickList::Taken NickList::take(const QString& nick)
{
    Taken taken;
    if (QTreeWidgetItem* item = index.take(nick)) {
        tree->takeTopLevelItem(rowOf(item));
        taken.row = {item, item->text(0), nick};
        return taken;
    }
    const auto flags = waitingFlags.constFind(nick);
    if (flags == waitingFlags.cend())
        return taken;
    taken.row = {nullptr, flags.value(), nick};
    if (!unsorted) {
        const size_t at = waitingPlace(flags.value(), nick, true);
        if (at < waiting.size()) {
            taken.row = std::move(waiting[at]);
            waiting.erase(waiting.begin() + std::ptrdiff_t(at));
        }
    }
    waitingFlags.erase(flags);
    const auto info = waitingInfo.constFind(nick);
    if (info != waitingInfo.cend()) {
        taken.info = info.value();
        taken.hasInfo = true;
        waitingInfo.erase(info);
    }
    return taken;
}

void NickList::place(Taken taken)
{
    Row& row = taken.row;
    if (unsorted || (isFilling() && !before(row.flags, row.nick, waiting[next].flags, waiting[next].nick))) {
        waitingFlags.insert(row.nick, row.flags);
        if (taken.hasInfo)
            waitingInfo.insert(row.nick, taken.info);
        if (!unsorted) {
            const size_t at = waitingPlace(row.flags, row.nick, false);
            waiting.insert(waiting.begin() + std::ptrdiff_t(at), std::move(row));
        }
        return;
    }
    if (!row.item)
        row.item = newRow(row.flags, row.nick);
    if (taken.hasInfo)
        applyInfo(row.item, taken.info);
    index.insert(row.nick, row.item);
    insertSorted(row.item);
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
    delete take(nick).row.item;
}

void NickList::setFlags(const QString& nick, const QString& flags)
{
    QTreeWidgetItem* item = index.value(nick);
    if (!item) {
        const auto waitingAs = waitingFlags.constFind(nick);
        if (waitingAs == waitingFlags.cend() || waitingAs.value() == flags)
            return;
    } else if (item->text(0) == flags) {
        return;
    }
    Taken taken = take(nick);
    taken.row.flags = flags;
    if (taken.row.item)
        taken.row.item->setText(0, flags);
    place(std::move(taken));
}

void NickList::clear()
{
    dropWaiting();
    index.clear();
    tree->clear();
}

void NickList::setPrefixOrder(const QString& prefixes)
{
    if (!prefixes.isEmpty() && prefixes != prefixOrder) {
        finishFill(); // the waiting rows were sorted by the old ranks
        prefixOrder = prefixes;
        sort();
    }
}

// A rename onto a nick that is listed already would leave two rows for one
// name, one of them out of the index: that row goes. The index follows the
// renamed row.
void NickList::rename(const QString& oldNick, const QString& newNick)
{
    if (!contains(oldNick))
        return;
    if (newNick != oldNick)
        remove(newNick);
    Taken taken = take(oldNick);
    taken.row.nick = newNick;
    if (taken.row.item)
        setNick(taken.row.item, newNick);
    place(std::move(taken));
}

// Rows order by flag rank, then nick; rows that compare equal keep their order.
// The sort moves indices; the collation keys stay where they were made.
std::vector<int> NickList::order(const std::vector<Row>& rows) const
{
    // Each row's rank, key and place side by side: the sort reads one
    // entry per comparison instead of three arrays. The place breaks ties,
    // which keeps equal rows in their order without a stable sort's merging.
    struct Entry
    {
        int rank;
        int place;
        QCollatorSortKey key;
    };
    const int count = int(rows.size());
    std::vector<Entry> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        entries.push_back({rank(rows[size_t(i)].flags), i, nickCollator().sortKey(rows[size_t(i)].nick)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        const int byKey = a.key.compare(b.key);
        return byKey != 0 ? byKey < 0 : a.place < b.place;
    });
    std::vector<int> places;
    places.reserve(size_t(count));
    for (const Entry& entry : entries)
        places.push_back(entry.place);
    return places;
}

QList<QTreeWidgetItem*> NickList::ordered(const std::vector<Row>& rows) const
{
    QList<QTreeWidgetItem*> result;
    result.reserve(int(rows.size()));
    for (int i : order(rows))
        result.append(rows[size_t(i)].item);
    return result;
}

void NickList::sort()
{
    finishFill();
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
    if (QTreeWidgetItem* item = index.value(nick))
        applyInfo(item, info);
    else if (waitingFlags.contains(nick))
        waitingInfo.insert(nick, info); // the row takes it when it is made
}

void NickList::applyInfo(QTreeWidgetItem* item, const NickInfo& info)
{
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
