// The "Channels" page of the IRC page: what a /list found, one row per
// channel with its name, number of users and topic, sortable by any column.
#pragma once

#include <QWidget>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

/**
 * A page of the tab widget, made by the server replies when the user asks
 * for a list. Keeps at most maxRows rows: a network's list can hold tens of
 * thousands of channels, and what goes beyond is counted, not kept. Names and
 * topics come from the server: they are shown as plain text without
 * formatting codes, with the characters that could reorder or hide text in
 * their visible form.
 */
class ChannelList : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxRows = 5000;
    enum Column { NameColumn = 0, UsersColumn = 1, TopicColumn = 2 };

    explicit ChannelList(QWidget* parent = nullptr);

    /// A new list is under way: the rows go; mask as asked ("" for all).
    void start(const QString& mask);
    /// One channel of the list; beyond maxRows only counted.
    void addChannel(const QString& name, int users, const QString& topic);
    /// The list is complete (or the connection ended before: complete false).
    void finish(bool complete);

    int rowCount() const;
    /// The channels seen, kept or not.
    int channelCount() const { return seen; }
    /// The line above the rows: what is shown and whether more is coming.
    QString statusText() const;
    QTreeWidget* tree() const { return rows; }

signals:
    /// A row was double-clicked: the user wants to join that channel.
    void joinRequested(const QString& channel);

private:
    void onActivated(QTreeWidgetItem* item);
    void updateStatus(bool running);

    QLabel* status;
    QTreeWidget* rows;
    QString asked;
    int seen = 0;
};
