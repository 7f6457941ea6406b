// What was typed into one tab, for Up and Down on the input line; the page
// keeps one per tab. It holds the newest 100 lines entered, without empty
// lines and without a line twice in a row. While the user browses, the text
// that was on the line when Up was first pressed (the unsent text) is the
// newest entry: Down past the newest entered line brings it back. A recalled
// line the user changes keeps the change while browsing goes on (Up and Down
// show it again in its place); entering a line ends browsing and drops such
// changes, the entered lines stay as they were.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class InputHistory
{
public:
    static constexpr int limit = 100;

    /// A line was entered (sent or run): it becomes the newest entry and browsing ends.
    void add(const QString& line);
    /// Up: the text to show instead of current (the line as it is now);
    /// current itself when there is nothing older.
    QString up(const QString& current);
    /// Down: the text to show instead of current; current itself when not browsing.
    QString down(const QString& current);
    /// Ends browsing without a line entered (the tab's line was cleared, say).
    void stopBrowsing();

    /// The entered lines, the oldest first.
    const QStringList& entries() const { return lines; }
    /// Whether an entered line is shown (false: the unsent text is).
    bool isBrowsing() const { return position < lines.size(); }

private:
    /// The line at a position as the user left it.
    QString textAt(int at) const;
    /// Notes what the line holds now at the current position.
    void keep(const QString& current);

    QStringList lines;
    int position = 0;          // lines.size(): the unsent text; less: lines[position]
    QString unsent;            // the text being written when browsing began
    QHash<int, QString> edits; // position -> a recalled line as the user changed it
};
