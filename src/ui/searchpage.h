// The search page: one line for the query, the lines found in every logged
// conversation of every network (newest first, grouped by conversation,
// each with the line before and after it, the words highlighted), and a
// read-only view of a log at a line.
#pragma once

#include "searchindex.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

/**
 * The page (ChatWidget) owns it and shows it over its tabs; the index is
 * the page's. Every change of the query searches again at once (the search
 * before is cancelled); scrolling to the end of the results asks for the
 * next lines. Enter or a double click on a line emits openRequested(), and
 * the page shows it in its tab, or asks for showLog() when the tab cannot.
 */
class SearchPage : public QWidget
{
    Q_OBJECT

public:
    /// The log folders of the networks a network: filter names (the
    /// networks' own names, told by the page); a name none has stands for a
    /// folder of that name.
    using NetworkFolders = std::function<QStringList(const QString& name)>;

    SearchPage(SearchIndex* index, NetworkFolders folders, QWidget* parent = nullptr);

    /// Puts text into the query line (and so searches).
    void setQuery(const QString& text);
    /// The keyboard to the query line.
    void focusQuery();
    /// Shows hit's log read-only, its line selected and in sight; Esc or
    /// "Back" goes back to the results.
    void showLog(const SearchHit& hit);
    bool isShowingLog() const;

    QLineEdit* queryLine() const { return query; }
    QTreeWidget* resultList() const { return results; }
    QLabel* statusLabel() const { return status; }
    QPlainTextEdit* logView() const { return log; }
    /// The hits listed, newest first as they came.
    QVector<SearchHit> hits() const { return found; }

    /// The line of a hit as the list shows it, its terms highlighted, HTML.
    static QString hitHtml(const SearchHit& hit, const QStringList& terms);

signals:
    void openRequested(const SearchHit& hit);
    /// Esc on the results: the page goes.
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createLayout();
    void search();
    void searchMore();
    void onFound(const SearchResult& result);
    void showStatus();
    QTreeWidgetItem* groupOf(const SearchHit& hit);

    SearchIndex* index; // the page's
    NetworkFolders folders;
    QLineEdit* query = nullptr;
    QLabel* status = nullptr;
    QTreeWidget* results = nullptr;
    QPlainTextEdit* log = nullptr;
    QLabel* logTitle = nullptr;
    QStackedWidget* stack = nullptr;
    SearchQuery current;
    QVector<SearchHit> found;
    QString note;
    quint64 asked = 0; // the search whose answer is awaited; 0: none
    bool more = false;
};
