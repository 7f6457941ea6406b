#include "chatlog.h"

#include "ircformat.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace {

struct CachedText
{
    QDateTime modified;
    qint64 size = -1;
    QString text;
};

// Templates are read for every line so that a changed file applies at once;
// the cache only spares re-reading a file whose time stamp and size are unchanged.
QString readCached(const QString& path, const QFileInfo& info)
{
    static QHash<QString, CachedText> cache;
    auto it = cache.find(path);
    if (it != cache.end() && it->modified == info.lastModified() && it->size == info.size())
        return it->text;

    QString text;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromLatin1(file.readAll());
    else
        return text; // unreadable now, maybe readable later: keep nothing
    cache.insert(path, {info.lastModified(), info.size(), text});
    return text;
}

QString escapeOrigin(const QString& origin)
{
    static const QRegularExpression controls(QStringLiteral("[\\x{0}-\\x{1f}\\x{7f}-\\x{9f}]"));
    QString escaped = QString(origin).remove(controls).toHtmlEscaped(); // & < > "
    escaped.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    return escaped;
}

} // namespace

QString loadTextResource(const QString& name, const QString& folder)
{
    if (!folder.isEmpty()) {
        const QString path = folder + name;
        const QFileInfo info(path);
        if (info.exists())
            return readCached(path, info);
    }
    const QString bundled = QStringLiteral(":/base/") + name;
    return readCached(bundled, QFileInfo(bundled));
}

// One pass over the template: what goes in is never searched for markers,
// so a message or an origin that holds "%%TIME%%" shows it as typed.
QString renderLine(QString line, const QString& origin, const QString& html, LineColor color, const QString& time)
{
    if (line.isEmpty())
        return line;
    const QLatin1String markers[] = {QLatin1String("%%MESSAGE%%"), QLatin1String("%%ORIGIN%%"),
                                     QLatin1String("%%COLOR%%"), QLatin1String("%%TIME%%")};
    const QString values[] = {html, escapeOrigin(origin), styleClass(color), time};
    const QLatin1String start("%%");
    QString filled;
    filled.reserve(line.size() + html.size() + origin.size() * 2);
    int from = 0;
    for (int at = line.indexOf(start); at >= 0; at = line.indexOf(start, at + 1)) {
        for (int i = 0; i < 4; ++i) {
            if (line.midRef(at).startsWith(markers[i])) {
                filled += line.midRef(from, at - from);
                filled += values[i];
                from = at + markers[i].size();
                at = from - 1;
                break;
            }
        }
    }
    filled += line.midRef(from);
    return filled;
}

ChatLog::ChatLog(QTextBrowser* view, FolderSource dataFolder)
    : view(view)
    , dataFolder(std::move(dataFolder))
{
}

QString ChatLog::folder() const
{
    return dataFolder ? dataFolder() : QString();
}

// Every line is a text block of its own: appending then costs the same at any
// scrollback, where one growing block would be laid out again for each line.
void ChatLog::append(const QString& origin, const QString& message, LineColor color)
{
    QTextDocument* document = view->document();
    const QString html = IrcFormat::toHtml(message);
    QTextCursor cursor = view->textCursor();

    const bool firstLine = document->isEmpty();
    if (firstLine)
        document->setDefaultStyleSheet(loadTextResource(QStringLiteral("default.qss"), folder()));

    const bool hadSelection = cursor.hasSelection();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();

    cursor.movePosition(QTextCursor::End);
    const QString name = origin.isEmpty() ? QStringLiteral("notice.tpl") : QStringLiteral("chat.tpl");
    const QString line = renderLine(loadTextResource(name, folder()), origin, html, color,
                                    QTime::currentTime().toString(QStringLiteral("hh:mm")));
    if (!firstLine) {
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    if (!line.isEmpty())
        cursor.insertHtml(line);

    if (hadSelection) {
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    // Handing the view a cursor makes it lay the document out up to that
    // cursor; a view whose cursor already followed the new end is left alone.
    if (hadSelection || view->textCursor() != cursor)
        view->setTextCursor(cursor);
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}
