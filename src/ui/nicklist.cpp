#include "nicklist.h"

#include "safetext.h"

#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
#include <QPalette>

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

NickList::NickList(QObject* parent)
    : QAbstractTableModel(parent)
{
    // Single shot, started again after each step: a step that runs late
    // cannot come due again in the same pass of the event loop, where timers
    // that waited longer (the host's among them) would wait once more.
    filler.setSingleShot(true);
    filler.setInterval(0);
    connect(&filler, &QTimer::timeout, this, [this] { fillSome(); });
}

NickList::~NickList() = default;

QString NickList::nickOf(const QModelIndex& row)
{
    return row.sibling(row.row(), NickColumn).data(Qt::UserRole).toString();
}

QString NickList::clickedText(const QModelIndex& index)
{
    return index.column() == NickColumn ? nickOf(index) : index.data().toString();
}

int NickList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int NickList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The nick column shows the nick's safe form and holds the nick as it is;
// an away nick is dimmed in both columns, which give its tooltip.
QVariant NickList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const Row& row = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == FlagsColumn)
            return row.flags.isEmpty() ? QVariant() : row.flags;
        return row.info.bot ? SafeText::standalone(row.nick) + QLatin1String(botMark) : SafeText::standalone(row.nick);
    case Qt::UserRole: return index.column() == NickColumn ? QVariant(row.nick) : QVariant();
    case Qt::ToolTipRole: {
        const QString tip = tooltipOf(row.info);
        return tip.isEmpty() ? QVariant() : tip;
    }
    case Qt::ForegroundRole:
        return row.info.away ? QVariant(QApplication::palette().brush(QPalette::Disabled, QPalette::Text)) : QVariant();
    default: return QVariant();
    }
}

QVariant NickList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    return section == FlagsColumn ? QStringLiteral("Flags") : QStringLiteral("User");
}

QModelIndex NickList::find(const QString& nick) const
{
    const auto flags = shownFlags.constFind(nick);
    if (flags == shownFlags.cend())
        return QModelIndex();
    const int at = rowOf(nick, flags.value());
    return at < 0 ? QModelIndex() : index(at, NickColumn);
}

bool NickList::contains(const QString& nick) const
{
    return shownFlags.contains(nick) || waitingFlags.contains(nick);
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

// The first row that does not come before (flags, nick): where such a row goes.
int NickList::placeFor(const QString& flags, const QString& nick) const
{
    int low = 0;
    int high = rows.size();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const Row& row = rows.at(middle);
        if (before(flags, nick, row.flags, row.nick))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// A shown row's index: found by its place in the order, the rows beside it
// looked at when the collation ties.
int NickList::rowOf(const QString& nick, const QString& flags) const
{
    const int count = rows.size();
    const int place = placeFor(flags, nick);
    for (int i = place - 1; i >= 0; --i) {
        const Row& row = rows.at(i);
        if (row.nick == nick)
            return i;
        if (before(row.flags, row.nick, flags, nick))
            break;
    }
    for (int i = place; i < count; ++i) {
        if (rows.at(i).nick == nick)
            return i;
    }
    for (int i = 0; i < count; ++i) { // the order was broken: look everywhere
        if (rows.at(i).nick == nick)
            return i;
    }
    return -1;
}

void NickList::insertSorted(Row row)
{
    const int at = placeFor(row.flags, row.nick);
    shownFlags.insert(row.nick, row.flags);
    beginInsertRows(QModelIndex(), at, at);
    rows.insert(at, std::move(row));
    endInsertRows();
}

void NickList::add(const QString& nick, const QString& flags, bool sortNow)
{
    if (nick.isEmpty() || contains(nick))
        return;
    Row row{flags, nick, NickInfo()};
    if (isFilling()) {
        place(std::move(row));
        return;
    }
    if (sortNow) {
        insertSorted(std::move(row));
        return;
    }
    shownFlags.insert(nick, flags);
    beginInsertRows(QModelIndex(), rows.size(), rows.size());
    rows.append(std::move(row));
    endInsertRows();
}

// The rows are put in order once: new and listed rows are sorted together
// on collation keys, and the model takes them all in one reset (one signal
// instead of one per row).
void NickList::addAll(const QList<QPair<QString, QString>>& nicksAndFlags)
{
    finishFill();
    beginResetModel();
    rows = mergedRows(nicksAndFlags);
    endResetModel();
}

QVector<NickList::Row> NickList::mergedRows(const QList<QPair<QString, QString>>& nicksAndFlags)
{
    shownFlags.reserve(shownFlags.size() + nicksAndFlags.size());
    std::vector<Row> all(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    all.reserve(all.size() + size_t(nicksAndFlags.size()));
    QHash<QString, int> at; // nick -> its place in all, for the listed rows given again
    for (const auto& [nick, flags] : nicksAndFlags) {
        if (nick.isEmpty())
            continue;
        if (shownFlags.contains(nick)) {
            if (at.isEmpty()) {
                for (int i = 0; i < int(all.size()); ++i)
                    at.insert(all[size_t(i)].nick, i);
            }
            all[size_t(at.value(nick))].flags = flags;
        } else {
            if (!at.isEmpty())
                at.insert(nick, int(all.size()));
            all.push_back({flags, nick, NickInfo()});
        }
        shownFlags.insert(nick, flags);
    }
    QVector<Row> sorted;
    sorted.reserve(int(all.size()));
    for (int i : order(all))
        sorted.append(std::move(all[size_t(i)]));
    return sorted;
}

// A names reply that fits in a slice is one model change: the old rows go
// and the new ones come in the same reset.
void NickList::replaceAll(const QList<QPair<QString, QString>>& nicksAndFlags)
{
    if (nicksAndFlags.size() <= fillSlice) {
        dropWaiting();
        beginResetModel();
        rows.clear();
        shownFlags.clear();
        rows = mergedRows(nicksAndFlags);
        endResetModel();
        return;
    }
    clear();
    // One row per nick, with the flags it was last given. This pass only
    // takes them in; the next one sorts them, and the ones after it show
    // them a slice at a time.
    waitingFlags.reserve(nicksAndFlags.size());
    for (const auto& [nick, flags] : nicksAndFlags) {
        if (!nick.isEmpty())
            waitingFlags.insert(nick, flags);
    }
    unsorted = true;
    yields = 0;
    filler.start();
}

void NickList::sortWaiting()
{
    unsorted = false;
    std::vector<Row> listed;
    listed.reserve(size_t(waitingFlags.size()));
    for (auto it = waitingFlags.cbegin(); it != waitingFlags.cend(); ++it)
        listed.push_back({it.value(), it.key(), NickInfo()});
    const std::vector<int> places = order(listed);
    waiting.clear();
    waiting.reserve(listed.size());
    for (int at : places)
        waiting.push_back(std::move(listed[size_t(at)]));
    next = 0;
    shownFlags.reserve(waitingFlags.size());
}

void NickList::fillSome()
{
    if (!isFilling())
        return;
    if (busyCheck && yields < maxYields && busyCheck()) {
        ++yields;
        filler.start();
        return;
    }
    if (unsorted) {
        sortWaiting();
        filler.start(); // the rows go in from the next pass on
        return;
    }
    const size_t end = std::min(waiting.size(), next + size_t(fillSlice));
    beginInsertRows(QModelIndex(), rows.size(), rows.size() + int(end - next) - 1);
    for (; next < end; ++next) {
        Row& row = waiting[next];
        waitingFlags.remove(row.nick);
        shownFlags.insert(row.nick, row.flags);
        if (!waitingInfo.isEmpty())
            row.info = waitingInfo.take(row.nick);
        rows.append(std::move(row));
    }
    endInsertRows(); // after every row shown already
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
    yields = maxYields; // now: no waiting for busyCheck
    while (isFilling())
        fillSome();
}

void NickList::dropWaiting()
{
    filler.stop();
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
    const auto shown = shownFlags.constFind(nick);
    if (shown != shownFlags.cend()) {
        const int at = rowOf(nick, shown.value());
        shownFlags.erase(shown);
        if (at < 0)
            return Taken();
        beginRemoveRows(QModelIndex(), at, at);
        Taken taken = rows.takeAt(at);
        endRemoveRows();
        return taken;
    }
    const auto flags = waitingFlags.constFind(nick);
    if (flags == waitingFlags.cend())
        return Taken();
    Taken taken{flags.value(), nick, NickInfo()};
    if (!unsorted) {
        const size_t at = waitingPlace(flags.value(), nick, true);
        if (at < waiting.size()) {
            taken = std::move(waiting[at]);
            waiting.erase(waiting.begin() + std::ptrdiff_t(at));
        }
    }
    waitingFlags.erase(flags);
    taken.info = waitingInfo.take(nick);
    return taken;
}

void NickList::place(Taken taken)
{
    if (unsorted || (isFilling() && !before(taken.flags, taken.nick, waiting[next].flags, waiting[next].nick))) {
        waitingFlags.insert(taken.nick, taken.flags);
        if (!taken.info.isEmpty())
            waitingInfo.insert(taken.nick, taken.info);
        if (!unsorted) {
            const size_t at = waitingPlace(taken.flags, taken.nick, false);
            waiting.insert(waiting.begin() + std::ptrdiff_t(at), std::move(taken));
        }
        return;
    }
    insertSorted(std::move(taken));
}

void NickList::remove(const QString& nick)
{
    take(nick);
}

void NickList::setFlags(const QString& nick, const QString& flags)
{
    const auto shown = shownFlags.constFind(nick);
    if (shown == shownFlags.cend()) {
        const auto waitingAs = waitingFlags.constFind(nick);
        if (waitingAs == waitingFlags.cend() || waitingAs.value() == flags)
            return;
    } else if (shown.value() == flags) {
        return;
    }
    Taken taken = take(nick);
    if (taken.nick.isEmpty())
        return;
    taken.flags = flags;
    place(std::move(taken));
}

void NickList::clear()
{
    dropWaiting();
    shownFlags.clear();
    beginResetModel();
    rows.clear();
    endResetModel();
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
// name: that row goes.
void NickList::rename(const QString& oldNick, const QString& newNick)
{
    if (!contains(oldNick))
        return;
    if (newNick != oldNick)
        remove(newNick);
    Taken taken = take(oldNick);
    if (taken.nick.isEmpty())
        return;
    taken.nick = newNick;
    place(std::move(taken));
}

// Rows order by flag rank, then nick; rows that compare equal keep their order.
// The sort moves indices; the collation keys stay where they were made.
std::vector<int> NickList::order(const std::vector<Row>& list) const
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
    const int count = int(list.size());
    std::vector<Entry> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        entries.push_back({rank(list[size_t(i)].flags), i, nickCollator().sortKey(list[size_t(i)].nick)});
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

// Putting every row in its new place is one reset, where moving rows one
// by one would shift the rest for each.
void NickList::sort()
{
    finishFill();
    if (rows.size() < 2)
        return;
    std::vector<Row> all(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    const std::vector<int> places = order(all);
    bool same = true;
    for (size_t i = 0; same && i < places.size(); ++i)
        same = places[i] == int(i);
    if (same) {
        for (size_t i = 0; i < all.size(); ++i)
            rows[int(i)] = std::move(all[i]);
        return;
    }
    beginResetModel();
    for (size_t i = 0; i < places.size(); ++i)
        rows[int(i)] = std::move(all[size_t(places[i])]);
    endResetModel();
}

void NickList::setInfo(const QString& nick, const NickInfo& info)
{
    const auto shown = shownFlags.constFind(nick);
    if (shown != shownFlags.cend()) {
        const int at = rowOf(nick, shown.value());
        if (at < 0)
            return;
        rows[at].info = info;
        emit dataChanged(index(at, FlagsColumn), index(at, NickColumn));
    } else if (waitingFlags.contains(nick)) {
        waitingInfo.insert(nick, info); // the row takes it when it is shown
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
    if (info.bot)
        lines.append(QStringLiteral("bot"));
    if (lines.isEmpty())
        return QString();
    return QStringLiteral("<p style=\"white-space:pre\">") + lines.join(QStringLiteral("<br>"))
        + QStringLiteral("</p>");
}
