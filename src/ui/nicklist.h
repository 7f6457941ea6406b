// The nick list of a channel tab: one row per nick, the flag ("@", "+") in
// the first column, grouped by flag and sorted by nick within a group.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

/// Works on the tab form's tree; the rows belong to the tree. Nicks compare exactly.
class NickList
{
public:
    explicit NickList(QTreeWidget* tree);

    QTreeWidgetItem* find(const QString& nick) const;
    /// Adds a row unless the nick is listed; sort false leaves it at the end.
    void add(const QString& nick, const QString& flags, bool sort);
    /// Adds the rows of the nicks not listed yet, and sorts once.
    void addAll(const QList<QPair<QString, QString>>& nicksAndFlags);
    void remove(const QString& nick);
    void setFlags(const QString& nick, const QString& flags);
    void rename(const QString& oldNick, const QString& newNick);
    void sort();

private:
    void insertItems(const QList<QTreeWidgetItem*>& items);

    QTreeWidget* tree;
    QHash<QString, QTreeWidgetItem*> index; // nick -> its row, in step with the tree
};
