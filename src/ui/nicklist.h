// The nick list of a channel tab: one row per nick, the flag ("@", "+", ...)
// in the first column, grouped by flag in the server's order of prefixes
// (rows without a flag last) and sorted by nick within a group.
#pragma once

#include "myircbuffer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

/// Works on the tab form's tree; the rows belong to the tree. Nicks compare
/// exactly: the rows show the buffer's name list, whose nicks are written as
/// the buffer lists them (it compares them the server's way).
///
/// A replacement by more than fillSlice rows is taken in at once, sorted in
/// the next pass of the event loop and goes into the tree fillSlice rows per
/// pass after that, so that a names reply of tens of thousands of nicks does
/// not hold the host up. Until the last slice is in, the rows still waiting
/// are listed (contains(), and every change below applies to them) but not
/// shown, and find() does not give them.
class NickList
{
public:
    explicit NickList(QTreeWidget* tree);
    ~NickList();
    NickList(const NickList&) = delete;
    NickList& operator=(const NickList&) = delete;

    /// Rows put into the tree in one pass of the event loop while filling.
    static constexpr int fillSlice = 2000;

    /// The nick of a row. A row shows the nick in a form that can neither
    /// reorder nor hide text (SafeText::standalone); the list sorts, finds
    /// and reports nicks as the server wrote them.
    static QString nickOf(const QTreeWidgetItem* row);
    /// What a click on a row's column names: its nick, or the text of
    /// another column (a flag, or nothing).
    static QString clickedText(const QTreeWidgetItem* row, int column);

    /// The row of a nick shown in the tree; none for a nick still waiting to be shown.
    QTreeWidgetItem* find(const QString& nick) const;
    /// Whether the nick is listed, shown or waiting.
    bool contains(const QString& nick) const;

    /// Whether rows of a replacement are still waiting to go into the tree.
    bool isFilling() const { return unsorted || next < waiting.size(); }
    /// Puts every waiting row into the tree now.
    void finishFill();

    /// Adds a row unless the nick is listed, in its place; sort false leaves it at the end.
    void add(const QString& nick, const QString& flags, bool sort);
    /// Adds the rows of the nicks not listed yet, gives the listed ones
    /// their flags, and sorts once (a names reply builds the list in one go).
    void addAll(const QList<QPair<QString, QString>>& nicksAndFlags);
    /// These rows and no others, sorted once; a long list fills the tree a
    /// slice at a time.
    void replaceAll(const QList<QPair<QString, QString>>& nicksAndFlags);
    void remove(const QString& nick);
    /// New flags for a listed nick; its row moves to its place.
    void setFlags(const QString& nick, const QString& flags);
    void clear();
    /// The prefixes from the highest to the lowest ("~&@%+").
    void setPrefixOrder(const QString& prefixes);
    /// A row already listed under newNick goes: one row per nick.
    void rename(const QString& oldNick, const QString& newNick);
    /// Puts every row in its place (after add() with sort false).
    void sort();
    /// What is known of a listed nick: an away nick is dimmed; the tooltip
    /// gives the away text, user@host, account and real name that are known.
    void setInfo(const QString& nick, const NickInfo& info);
    /// The tooltip of setInfo() (rich text; the server's words escaped).
    static QString tooltipOf(const NickInfo& info);

private:
    int rank(const QString& flags) const;
    /// Whether a row (flags, nick) comes before the row (otherFlags, otherNick).
    bool before(const QString& flags, const QString& nick, const QString& otherFlags, const QString& otherNick) const;
    /// Whether a row (flags, nick) comes before the row given.
    bool before(const QString& flags, const QString& nick, const QTreeWidgetItem* row) const;
    int placeFor(const QString& flags, const QString& nick) const;
    int rowOf(QTreeWidgetItem* item) const;
    void insertSorted(QTreeWidgetItem* item);
    /// A row and the texts it shows.
    struct Row
    {
        QTreeWidgetItem* item;
        QString flags;
        QString nick;
    };
    /// Dims an away nick's row and gives it its tooltip.
    static void applyInfo(QTreeWidgetItem* item, const NickInfo& info);
    static QTreeWidgetItem* newRow(const QString& flags, const QString& nick);
    /// Shows nick in the row (its safe form) and keeps it there as it is.
    static void setNick(QTreeWidgetItem* row, const QString& nick);
    static std::vector<Row> rowsOf(const QList<QTreeWidgetItem*>& items);
    /// The rows' places in the list's order.
    std::vector<int> order(const std::vector<Row>& rows) const;
    /// The rows' items in the list's order.
    QList<QTreeWidgetItem*> ordered(const std::vector<Row>& rows) const;

    // The rows waiting to be shown, while filling. Every row in the tree
    // comes before every waiting row, so a slice is added at the tree's end.
    /// Sorts the waiting rows (the pass after replaceAll()), or puts the next
    /// slice of them into the tree.
    void fillSome();
    void sortWaiting();
    /// A row taken out, with what setInfo() gave it while it waited.
    struct Taken
    {
        Row row{nullptr, QString(), QString()}; // nick empty: not listed
        NickInfo info;
        bool hasInfo = false;
    };
    /// Where a waiting row of (flags, nick) goes, after the rows it ties
    /// with (exact: false), or where it is (true; the end when it is not).
    size_t waitingPlace(const QString& flags, const QString& nick, bool exact) const;
    /// Takes a listed nick's row out of the tree or the waiting rows; its
    /// item, when it has one, comes along (null: not made yet).
    Taken take(const QString& nick);
    /// Puts a row where it belongs: among the waiting rows while they are
    /// unsorted or when it does not come before the first of them, else into
    /// the tree (its item made).
    void place(Taken taken);
    /// Deletes the waiting rows' items and forgets them.
    void dropWaiting();

    QTreeWidget* tree;
    QHash<QString, QTreeWidgetItem*> index;        // nick -> its row, in step with the tree
    bool unsorted = false;                         // the waiting rows are waitingFlags alone until sorted
    std::vector<Row> waiting;                      // in the list's order from next on; item null until made
    size_t next = 0;                               // the first waiting row not in the tree yet
    QHash<QString, QString> waitingFlags;          // nick -> flags, of each waiting row
    QHash<QString, NickInfo> waitingInfo;          // what setInfo() gave a waiting row, for when it is shown
    QTimer filler;                                 // a step per pass while filling
    QString prefixOrder = QStringLiteral("~&@%+"); // the flag ranks rows compare by
};
