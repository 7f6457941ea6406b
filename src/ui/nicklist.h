// The nick list of a channel tab: one row per nick, the flag ("@", "+", ...)
// in the first column, grouped by flag in the server's order of prefixes
// (rows without a flag last) and sorted by nick within a group.
#pragma once

#include "myircbuffer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

/// Works on the tab form's tree; the rows belong to the tree. Nicks compare
/// exactly: the rows show the buffer's name list, whose nicks are written as
/// the buffer lists them (it compares them the server's way).
class NickList
{
public:
    explicit NickList(QTreeWidget* tree);

    /// The nick of a row. A row shows the nick in a form that can neither
    /// reorder nor hide text (SafeText::standalone); the list sorts, finds
    /// and reports nicks as the server wrote them.
    static QString nickOf(const QTreeWidgetItem* row);
    /// What a click on a row's column names: its nick, or the text of
    /// another column (a flag, or nothing).
    static QString clickedText(const QTreeWidgetItem* row, int column);

    QTreeWidgetItem* find(const QString& nick) const;
    /// Adds a row unless the nick is listed, in its place; sort false leaves it at the end.
    void add(const QString& nick, const QString& flags, bool sort);
    /// Adds the rows of the nicks not listed yet, gives the listed ones
    /// their flags, and sorts once (a names reply builds the list in one go).
    void addAll(const QList<QPair<QString, QString>>& nicksAndFlags);
    /// These rows and no others, sorted once.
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
    static QTreeWidgetItem* newRow(const QString& flags, const QString& nick);
    /// Shows nick in the row (its safe form) and keeps it there as it is.
    static void setNick(QTreeWidgetItem* row, const QString& nick);
    static std::vector<Row> rowsOf(const QList<QTreeWidgetItem*>& items);
    /// The rows' items in the list's order.
    QList<QTreeWidgetItem*> ordered(const std::vector<Row>& rows) const;

    QTreeWidget* tree;
    QHash<QString, QTreeWidgetItem*> index;        // nick -> its row, in step with the tree
    QString prefixOrder = QStringLiteral("~&@%+"); // the flag ranks rows compare by
};
