// The nick list of a channel tab: a model of one row per nick, the flag ("@",
// "+", ...) in the first column, grouped by flag in the server's order of
// prefixes (rows without a flag last) and sorted by nick within a group. The
// tab's tree view shows it.
#pragma once

#include "myircbuffer.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <vector>

/// Nicks compare exactly: the rows show the buffer's name list, whose nicks
/// are written as the buffer lists them (it compares them the server's way).
///
/// A replacement by more than fillSlice rows is taken in at once, sorted in
/// the next pass of the event loop and goes into the model fillSlice rows per
/// pass after that (one insertion of rows each), so that a names reply of
/// tens of thousands of nicks does not hold the host up. Until the last slice
/// is in, the rows still waiting are listed (contains(), and every change
/// below applies to them) but not shown, and find() does not give them.
class NickList : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { FlagsColumn, NickColumn, ColumnCount };

    explicit NickList(QObject* parent = nullptr);
    ~NickList() override;

    /// Rows put into the model in one pass of the event loop while filling.
    static constexpr int fillSlice = 2000;
    /// The most passes of the event loop filling waits for busy (see setBusyCheck()).
    static constexpr int maxYields = 100;

    /// The nick of a row. A row shows the nick in a form that can neither
    /// reorder nor hide text (SafeText::standalone); the list sorts, finds
    /// and reports nicks as the server wrote them.
    static QString nickOf(const QModelIndex& row);
    /// What a click on a row's column names: its nick, or the text of
    /// another column (a flag, or nothing).
    static QString clickedText(const QModelIndex& index);

    /// The row of a nick shown (its nick column); invalid for a nick not
    /// listed or still waiting to be shown.
    QModelIndex find(const QString& nick) const;
    /// Whether the nick is listed, shown or waiting.
    bool contains(const QString& nick) const;

    /// Whether rows of a replacement are still waiting to go into the model.
    bool isFilling() const { return unsorted || next < waiting.size(); }
    /// Puts every waiting row into the model now.
    void finishFill();
    /// While busy says so (the server's lines wait to be handled: the rest
    /// of a burst, the PING after a names reply), sorting and filling wait
    /// for them, a pass of the event loop at a time, maxYields passes at
    /// most per replacement. Null: nothing to wait for.
    void setBusyCheck(std::function<bool()> busy) { busyCheck = std::move(busy); }

    /// Adds a row unless the nick is listed, in its place; sort false leaves it at the end.
    void add(const QString& nick, const QString& flags, bool sort);
    /// Adds the rows of the nicks not listed yet, gives the listed ones
    /// their flags, and sorts once (a names reply builds the list in one go).
    void addAll(const QList<QPair<QString, QString>>& nicksAndFlags);
    /// These rows and no others, sorted once; a long list fills the model a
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
    /// What follows a bot's nick in the nick column.
    static constexpr char botMark[] = " [bot]";

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    /// A row: its flags, its nick, and what setInfo() gave it.
    struct Row
    {
        QString flags;
        QString nick;
        NickInfo info;
    };

    int rank(const QString& flags) const;
    /// Whether a row (flags, nick) comes before the row (otherFlags, otherNick).
    bool before(const QString& flags, const QString& nick, const QString& otherFlags, const QString& otherNick) const;
    /// The first shown row that (flags, nick) comes before: where such a row goes.
    int placeFor(const QString& flags, const QString& nick) const;
    /// The shown row of a nick listed with flags; -1 when it is not shown.
    int rowOf(const QString& nick, const QString& flags) const;
    /// Shows a row in its place.
    void insertSorted(Row row);
    /// The rows' places in the list's order.
    std::vector<int> order(const std::vector<Row>& list) const;
    /// The shown rows (moved out) and the given ones, one row per nick with
    /// the flags last given, in the list's order; shownFlags lists them.
    QVector<Row> mergedRows(const QList<QPair<QString, QString>>& nicksAndFlags);

    // The rows waiting to be shown, while filling. Every shown row comes
    // before every waiting row, so a slice is added at the end.
    /// Sorts the waiting rows (the pass after replaceAll()), or puts the next
    /// slice of them into the model.
    void fillSome();
    void sortWaiting();
    /// A row taken out; nick empty: not listed.
    using Taken = Row;
    /// Where a waiting row of (flags, nick) goes, after the rows it ties
    /// with (exact: false), or where it is (true; the end when it is not).
    size_t waitingPlace(const QString& flags, const QString& nick, bool exact) const;
    /// Takes a listed nick's row out of the shown or the waiting rows.
    Taken take(const QString& nick);
    /// Puts a row where it belongs: among the waiting rows while they are
    /// unsorted or when it does not come before the first of them, else
    /// among the shown rows.
    void place(Taken taken);
    /// Forgets the waiting rows.
    void dropWaiting();

    QVector<Row> rows;                             // shown, in the list's order
    QHash<QString, QString> shownFlags;            // nick -> flags, of each shown row
    bool unsorted = false;                         // the waiting rows are waitingFlags alone until sorted
    std::vector<Row> waiting;                      // in the list's order from next on
    size_t next = 0;                               // the first waiting row not shown yet
    QHash<QString, QString> waitingFlags;          // nick -> flags, of each waiting row
    QHash<QString, NickInfo> waitingInfo;          // what setInfo() gave a waiting row, for when it is shown
    QTimer filler;                                 // a step per pass while filling
    std::function<bool()> busyCheck;               // setBusyCheck()
    int yields = 0;                                // passes the current fill waited for busyCheck
    QString prefixOrder = QStringLiteral("~&@%+"); // the flag ranks rows compare by
};
