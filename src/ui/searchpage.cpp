/*
 * A search page over all logs: the query field feeds SearchIndex, replies come back through
 * found(), and each hit goes under its conversation and network in a tree whose rows HitDelegate
 * draws as HTML. The stack holds the results first and a read-only log view second, which
 * showLog() fills with the part of a file around a hit. asked holds the id of the one request in
 * flight, 0 when none; a reply with any other id is dropped, so a newer search supersedes an older
 * one. Scrolling to the bottom asks for the next page, resumed after the last hit's key.
 */
#include "searchpage.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// HitRole holds a hit's index into found and HtmlRole the HTML the delegate draws; group rows hold
// neither.
enum Role { HitRole = Qt::UserRole + 1, HtmlRole };

/// How much of a log around a line its read-only view shows.
constexpr qint64 LogViewBytes = 256 * 1024;

// Draws an item's HTML (a hit's three lines) where it has some.
class HitDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the background, selection and focus with the text cleared, then lays the HTML out at
    // the row's width and paints it from the row's corner; rows without HTML (the groups) paint as
    // usual.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString html = index.data(HtmlRole).toString();
        if (html.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QTextDocument doc;
        doc.setHtml(html);
        doc.setTextWidth(opt.rect.width());
        painter->save();
        painter->translate(opt.rect.topLeft());
        doc.drawContents(painter, QRectF(0, 0, opt.rect.width(), opt.rect.height()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString html = index.data(HtmlRole).toString();
        if (html.isEmpty())
            return QStyledItemDelegate::sizeHint(option, index);
        QTextDocument doc;
        doc.setHtml(html);
        // At least 200 pixels wide, so a narrow or unset width does not give a very tall row; rows
        // take this height since uniform row heights are off.
        doc.setTextWidth(qMax(200, option.rect.width()));
        return QSize(int(doc.idealWidth()), int(doc.size().height()));
    }
};

// The stretches of text where a term stands (without regard to case),
// merged where they overlap.
QVector<QPair<int, int>> termRanges(const QString& text, const QStringList& terms)
{
    QVector<QPair<int, int>> ranges;
    for (const QString& term : terms) {
        // A term that is blank once simplified adds nothing; one term's matches never overlap,
        // since each search resumes after the last match.
        const QString needle = term.simplified();
        if (needle.isEmpty())
            continue;
        for (int at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
            ranges.append({at, at + needle.size()});
    }
    std::sort(ranges.begin(), ranges.end());
    QVector<QPair<int, int>> merged;
    for (const auto& range : qAsConst(ranges)) {
        // Touching or overlapping ranges join: in "foobar", "foo" gives (0,3) and "oba" gives
        // (2,5), merged to (0,5).
        if (!merged.isEmpty() && range.first <= merged.last().second)
            merged.last().second = qMax(merged.last().second, range.second);
        else
            merged.append(range);
    }
    return merged;
}

// Every piece of the text is escaped; only our own marks are markup.
QString highlighted(const QString& text, const QStringList& terms)
{
    QString html;
    int pos = 0;
    // Text between ranges and after the last one is escaped; each range is wrapped in a highlight
    // span, so with no ranges the result is just the escaped text.
    for (const auto& range : termRanges(text, terms)) {
        html += text.mid(pos, range.first - pos).toHtmlEscaped();
        html += QLatin1String("<span style=\"background-color:#ffe37a;font-weight:bold\">");
        html += text.mid(range.first, range.second - range.first).toHtmlEscaped();
        html += QLatin1String("</span>");
        pos = range.second;
    }
    return html + text.mid(pos).toHtmlEscaped();
}

// The line as its log has it, to the text: "STAMP <bob> ".
QString saidOf(const SearchHit& hit)
{
    // With an empty text only the stamp and nick prefix remain, which hitHtml puts before the
    // highlighted text.
    return LogLine::format(hit.time, hit.kind, hit.nick, QString());
}

QString plainOf(const SearchHit& hit)
{
    // The whole line as plain text, the row's display data beside its HTML.
    return LogLine::format(hit.time, hit.kind, hit.nick, hit.text);
}

} // namespace

SearchPage::SearchPage(SearchIndex* index, NetworkFolders folders, QWidget* parent)
    : QWidget(parent)
    , index(index)
    , folders(std::move(folders))
{
    createLayout();
    connect(index, &SearchIndex::found, this, &SearchPage::onFound);
    connect(index, &SearchIndex::statusChanged, this, &SearchPage::showStatus);
    // Every change of the query text runs a new search.
    connect(query, &QLineEdit::textChanged, this, &SearchPage::search);
    connect(results, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        const QVariant at = item->data(0, HitRole);
        // Group rows carry no HitRole and are ignored; the index is checked against found, which
        // search() clears along with the rows.
        if (at.isValid() && at.toInt() < found.size())
            emit openRequested(found.at(at.toInt()));
    });
    connect(results->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // searchMore() itself decides whether there is a next page to ask for.
        if (value == results->verticalScrollBar()->maximum())
            searchMore();
    });
    showStatus();
}

void SearchPage::createLayout()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    query = new QLineEdit(this);
    query->setPlaceholderText(
        QStringLiteral("Search all logs: words, \"a phrase\", from:nick in:#channel "
                       "network:name after:YYYY-MM-DD before:YYYY-MM-DD"));
    // No clear button: its fade animation has no parent, and outlives a
    // page closed while it runs. Esc leaves the page.
    column->addWidget(query);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    column->addWidget(status);
    stack = new QStackedWidget(this);
    column->addWidget(stack, 1);

    // Results are the stack's first page and the log view its second: showLog() uses index 1 and
    // isShowingLog() compares against results.
    results = new QTreeWidget(stack);
    results->setHeaderHidden(true);
    results->setColumnCount(1);
    results->setUniformRowHeights(false);
    results->setWordWrap(true);
    results->setItemDelegate(new HitDelegate(results));
    results->header()->setStretchLastSection(true);
    stack->addWidget(results);

    auto* logPage = new QWidget(stack);
    auto* logColumn = new QVBoxLayout(logPage);
    logColumn->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("Back to the results"), logPage);
    logTitle = new QLabel(logPage);
    logTitle->setTextFormat(Qt::PlainText);
    bar->addWidget(back);
    bar->addWidget(logTitle, 1);
    logColumn->addLayout(bar);
    log = new QPlainTextEdit(logPage);
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    logColumn->addWidget(log, 1);
    stack->addWidget(logPage);
    // Back to the results keeps the results and the loaded log as they are.
    connect(back, &QPushButton::clicked, this, [this] {
        stack->setCurrentWidget(results);
        results->setFocus();
    });
}

void SearchPage::setQuery(const QString& text)
{
    // Setting the same text emits no textChanged, so the search runs directly; otherwise the
    // signal runs it.
    if (query->text() == text)
        search();
    else
        query->setText(text);
}

void SearchPage::focusQuery()
{
    stack->setCurrentWidget(results);
    query->setFocus();
    query->selectAll();
}

bool SearchPage::isShowingLog() const
{
    return stack->currentWidget() != results;
}

void SearchPage::search()
{
    current = SearchQuery::parse(query->text());
    // A network is named as the page names it; its logs are in its folder.
    QStringList networks;
    for (const QString& name : qAsConst(current.networks)) {
        // A name the folders callback does not know, or any name when there is no callback, is
        // kept as typed.
        const QStringList known = folders ? folders(name) : QStringList();
        networks += known.isEmpty() ? QStringList{name} : known;
    }
    current.networks = networks;
    // All state of the previous search goes, so rows and indexes into found from it cannot outlive
    // it.
    results->clear();
    found.clear();
    more = false;
    note.clear();
    if (current.isEmpty()) {
        // An empty query cancels the running search; asked 0 then drops any late reply.
        index->cancel();
        asked = 0;
    } else {
        asked = index->search(current);
    }
    showStatus();
}

void SearchPage::searchMore()
{
    // One request at a time, only when the last reply said there is more, and only after a first
    // page; the last hit's key tells the index where to resume.
    if (asked || !more || found.isEmpty())
        return;
    asked = index->search(current, found.last().key);
}

void SearchPage::onFound(const SearchResult& result)
{
    // A reply to a superseded request, or with none asked, is ignored.
    if (result.id != asked)
        return;
    asked = 0;
    more = result.more;
    note = result.note;
    const QStringList terms = current.terms();
    for (const SearchHit& hit : result.hits) {
        auto* item = new QTreeWidgetItem(groupOf(hit));
        // The row keeps its position in found for the activation handler.
        item->setData(0, HitRole, found.size());
        item->setData(0, Qt::DisplayRole, plainOf(hit));
        item->setData(0, HtmlRole, hitHtml(hit, terms));
        found.append(hit);
    }
    // The first hit of the first group becomes current once, so the keyboard has a row to start
    // from.
    if (results->currentItem() == nullptr && results->topLevelItemCount() > 0)
        results->setCurrentItem(results->topLevelItem(0)->child(0));
    showStatus();
    // A first page that leaves the list without a scroll bar asks for the next.
    if (more && results->verticalScrollBar()->maximum() == 0 && found.size() < 4 * SearchIndex::PageSize)
        searchMore();
}

// Groups come in the order of their newest line; a later page adds to them.
QTreeWidgetItem* SearchPage::groupOf(const SearchHit& hit)
{
    // Groups are found by their label text in a linear scan of the top-level rows; hits with the
    // same conversation and network share a group.
    const QString label = QStringLiteral("%1 (%2)").arg(hit.conversation, hit.network);
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = results->topLevelItem(i);
        if (group->text(0) == label)
            return group;
    }
    auto* group = new QTreeWidgetItem(results, QStringList{label});
    // Enabled but not selectable: a group row is a heading, not a hit.
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    group->setExpanded(true);
    return group;
}

void SearchPage::showStatus()
{
    // Parts are joined with " - ": index progress, query problems, the index's note, then
    // "Searching..." while a request is out or the count, with "+" when more pages remain, as in
    // "120+ lines found".
    QStringList parts;
    const SearchIndexStatus state = index->status();
    if (state.state == SearchIndexStatus::Rebuilding)
        parts << QStringLiteral("Making the search index from the logs: %1%").arg(state.percent());
    else if (state.state == SearchIndexStatus::Updating)
        parts << QStringLiteral("Adding lines of the logs to the search index: %1%").arg(state.percent());
    parts += current.problems;
    if (!note.isEmpty())
        parts << note;
    if (asked)
        parts << QStringLiteral("Searching...");
    else if (!current.isEmpty())
        parts << (found.isEmpty() ? QStringLiteral("Nothing found")
                                  : QStringLiteral("%1%2 lines found").arg(found.size()).arg(more ? "+" : ""));
    status->setText(parts.join(QLatin1String(" - ")));
}

QString SearchPage::hitHtml(const SearchHit& hit, const QStringList& terms)
{
    // Context lines are escaped and grey; the hit's prefix is escaped too, so the highlight spans
    // are the only markup.
    QString html = QStringLiteral("<div style=\"color:gray\">%1</div>").arg(hit.before.toHtmlEscaped());
    html += QStringLiteral("<div>%1%2</div>").arg(saidOf(hit).toHtmlEscaped(), highlighted(hit.text, terms));
    html += QStringLiteral("<div style=\"color:gray\">%1</div>").arg(hit.after.toHtmlEscaped());
    return html;
}

// Reads the part of the log around the line (the whole of a log of up to
// twice LogViewBytes), whole lines only.
void SearchPage::showLog(const SearchHit& hit)
{
    QFile file(hit.file);
    QByteArray data;
    qint64 start = 0;
    if (file.open(QIODevice::ReadOnly)) {
        // Example: hit.offset 300000 gives start 300000 - 262144 = 37856, and before trimming the
        // hit lies 262144 bytes into data; a file that fails to open leaves an empty view on the
        // first line.
        start = qMax<qint64>(0, hit.offset - LogViewBytes);
        file.seek(start);
        data = file.read(2 * LogViewBytes);
    }
    qint64 at = hit.offset - start;
    // Reading from inside the file likely starts mid-line: up to and including the first newline
    // is dropped and at moves back by as much; with no newline nothing is removed.
    if (start > 0) {
        const int first = data.indexOf('\n') + 1;
        data.remove(0, first);
        at -= first;
    }
    const int lastBreak = data.lastIndexOf('\n');
    // The tail is trimmed only when the file goes on past what was read, so a log's own last line
    // without a newline is kept.
    if (file.isOpen() && file.size() > start + 2 * LogViewBytes && lastBreak >= 0)
        data.truncate(lastBreak + 1);
    // The hit's line number is the count of newlines before it; when at is negative the view falls
    // back to the first line.
    const int lineNumber = at >= 0 ? data.left(int(at)).count('\n') : 0;
    log->setPlainText(QString::fromUtf8(data));
    logTitle->setText(QStringLiteral("%1 (%2), read-only: %3").arg(hit.conversation, hit.network, hit.file));
    stack->setCurrentIndex(1);
    // The hit's line is selected, then centred in the view.
    QTextCursor cursor(log->document()->findBlockByNumber(lineNumber));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    log->setTextCursor(cursor);
    log->centerCursor();
    log->setFocus();
}

void SearchPage::keyPressEvent(QKeyEvent* event)
{
    // Esc from the log view goes back to the results and the query; from the results it asks for
    // the page to close.
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (isShowingLog())
        focusQuery();
    else
        emit closeRequested();
}
