#include "linerenderer.h"

#include "chatview.h"
#include "clock.h"
#include "ircformat.h"
#include "localoffset.h"
#include "safetext.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QTextDocument>

#include <algorithm>
#include <limits>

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
        text = QString::fromLatin1(file.read(maxDataFileSize));
    else
        return text; // unreadable now, maybe readable later: keep nothing
    cache.insert(path, {info.lastModified(), info.size(), text});
    return text;
}

// Control characters go; & < > " and ' become entities.
QString escapeOrigin(const QString& origin)
{
    QString escaped;
    escaped.reserve(origin.size() + 16);
    for (const QChar c : origin) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            continue;
        switch (u) {
        case '&': escaped += QLatin1String("&amp;"); break;
        case '<': escaped += QLatin1String("&lt;"); break;
        case '>': escaped += QLatin1String("&gt;"); break;
        case '"': escaped += QLatin1String("&quot;"); break;
        case '\'': escaped += QLatin1String("&#39;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// What escapeOrigin() keeps, unescaped.
QString withoutControls(const QString& text)
{
    const auto isControl = [](QChar c) {
        const ushort u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f);
    };
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text; // shared, not copied
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && (u < 0x7f || u > 0x9f))
            kept += c;
    }
    return kept;
}

} // namespace

// Reading a FIFO would wait for a writer, a folder reads as nothing, and a
// large template is filled in and laid out again for every line.
QString dataFileProblem(const QFileInfo& file)
{
    if (file.isDir())
        return QStringLiteral("it is a folder");
    if (!file.isFile())
        return QStringLiteral("it is not a regular file");
    if (file.size() > maxDataFileSize)
        return QStringLiteral("it is larger than %1 KiB").arg(maxDataFileSize / 1024);
    if (!file.isReadable())
        return QStringLiteral("it cannot be read");
    return QString();
}

QString loadTextResource(const QString& name, const QString& folder, QString* problem)
{
    if (!folder.isEmpty()) {
        const QString path = folder + name;
        const QFileInfo info(path);
        if (info.exists()) {
            const QString why = dataFileProblem(info);
            if (why.isEmpty())
                return readCached(path, info);
            if (problem)
                *problem
                    = QStringLiteral("%1 in the data folder is not used, %2: the built-in one applies").arg(name, why);
        }
    }
    const QString bundled = QStringLiteral(":/base/") + name;
    return readCached(bundled, QFileInfo(bundled));
}

// A template whose origin's link (the <a> tag that holds %%ORIGIN%%) takes
// the origin's colour ("#rrggbb", made by NickColors, never outside input):
// the whole link is one fragment of one format, as without a colour.
// Without such a link, the shown origin alone takes the colour (spanned).
struct Tinted
{
    QString line;
    QString shownOrigin;
};

static Tinted tinted(const QString& line, const QString& shownOrigin, const QString& color)
{
    if (color.isEmpty())
        return {line, shownOrigin};
    const QLatin1String marker("%%ORIGIN%%");
    for (int at = line.indexOf(marker); at >= 0; at = line.indexOf(marker, at + 1)) {
        const int open = line.lastIndexOf(QLatin1Char('<'), at);
        if (open < 0 || open < line.lastIndexOf(QLatin1Char('>'), at)
            || !line.midRef(open).startsWith(QLatin1String("<a "), Qt::CaseInsensitive))
            continue;
        return {line.left(open + 2) + QLatin1String(" style=\"color:") + color + QLatin1Char('"') + line.mid(open + 2),
                shownOrigin};
    }
    return {line,
            QLatin1String("<span style=\"color:") + color + QLatin1String("\">") + shownOrigin
                + QLatin1String("</span>")};
}

// One pass over the template: what goes in is never searched for markers,
// so a message or an origin that holds "%%TIME%%" shows it as typed. An
// origin inside a tag (the "#query:" link of chat.tpl) is originInTag, else
// shownOrigin.
QString fillTemplate(const QString& line, const QString& html, const QString& shownOrigin, const QString& originInTag,
                     const QString& colorClass, const QString& time)
{
    if (line.isEmpty())
        return line;
    const QLatin1String markers[] = {QLatin1String("%%MESSAGE%%"), QLatin1String("%%ORIGIN%%"),
                                     QLatin1String("%%COLOR%%"), QLatin1String("%%TIME%%")};
    const QString* values[] = {&html, &shownOrigin, &colorClass, &time};
    const QLatin1String start("%%");
    QString filled;
    filled.reserve(line.size() + html.size() + shownOrigin.size() * 2);
    int from = 0;
    for (int at = line.indexOf(start); at >= 0; at = line.indexOf(start, at + 1)) {
        for (int i = 0; i < 4; ++i) {
            if (line.midRef(at).startsWith(markers[i])) {
                const QString* value = values[i];
                if (i == 1 && line.lastIndexOf(QLatin1Char('<'), at) > line.lastIndexOf(QLatin1Char('>'), at))
                    value = &originInTag;
                filled += line.midRef(from, at - from);
                filled += *value;
                from = at + markers[i].size();
                at = from - 1;
                break;
            }
        }
    }
    filled += line.midRef(from);
    return filled;
}

// The origin is shown isolated when it could turn the text after it around
// (SafeText::nameInLine); inside a tag it stays the nick itself, since the
// link opens that conversation.
QString renderLine(QString line, const QString& origin, const QString& html, LineColor color, const QString& time,
                   const QString& originColor)
{
    const Tinted tint = tinted(line, escapeOrigin(SafeText::nameInLine(origin)), originColor);
    return fillTemplate(tint.line, html, tint.shownOrigin, escapeOrigin(origin), styleClass(color), time);
}

QString currentTimeText()
{
    return timeText(QDateTime());
}

namespace {

// Today's local date and its bounds (in ms since the epoch), looked up again
// only once the day is over.
struct Today
{
    qint64 start = 0;
    qint64 end = -1;
    QDate date;
};

const Today& today()
{
    static Today day;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now >= day.end || now < day.start) {
        day.date = QDate::currentDate();
        day.start = QDateTime(day.date, QTime(0, 0)).toMSecsSinceEpoch();
        day.end = QDateTime(day.date.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
    }
    return day;
}

} // namespace

// Lines of the same minute share its text, formatted once: formatting goes
// through local time, placed with the offset LocalOffset keeps (asking the C
// library about the time zone per line would cost far more than a line's
// rendering). A line of another day than today has its date too ("Dec 12
// 23:59"), in the same words whatever the system's language.
QString timeText(const QDateTime& time)
{
    struct Shown
    {
        qint64 minute = std::numeric_limits<qint64>::min();
        int offset = 0;
        bool today = false;
        QString text;
    };
    static Shown shown;
    LocalOffset& local = LocalOffset::system();
    const qint64 ms = local.msOf(time);
    const int offset = local.secondsAt(ms);
    const qint64 minute = ms / 60000 - (ms % 60000 < 0 ? 1 : 0);
    const Today& day = today();
    const bool isToday = ms >= day.start && ms < day.end;
    if (minute != shown.minute || offset != shown.offset || isToday != shown.today) {
        shown.minute = minute;
        shown.offset = offset;
        shown.today = isToday;
        const QDateTime localTime = QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset);
        shown.text = isToday ? localTime.toString(QStringLiteral("hh:mm"))
                             : QLocale::c().toString(localTime, QStringLiteral("MMM d hh:mm"));
    }
    return shown.text;
}

LineRenderer::LineRenderer(ChatView* view, FolderSource dataFolder, ProblemSink problemSink, Clock* clock)
    : view(view)
    , dataFolder(std::move(dataFolder))
    , problemSink(std::move(problemSink))
    , clock(clock ? clock : Clock::system())
{
}

// A template read by another clock's count would be kept or dropped at
// random: both are looked for again at the next line.
void LineRenderer::setClock(Clock* newClock)
{
    clock = newClock ? newClock : Clock::system();
    chatTemplate.checkedAt = -1;
    noticeTemplate.checkedAt = -1;
}

QString LineRenderer::folder() const
{
    return dataFolder ? dataFolder() : QString();
}

QString LineRenderer::load(const QString& name) const
{
    QString problem;
    const QString text = loadTextResource(name, folder(), &problem);
    if (!problem.isEmpty() && problemSink)
        problemSink(problem);
    return text;
}

// Looking for the file costs more than the rest of a line, so the template
// found is used for templateRecheckMs; its problem, if any, is told at every use.
// The shapes made of it are kept while its text stays the same.
LineRenderer::Template& LineRenderer::lineTemplate(Template& cached, const QString& name)
{
    const qint64 now = clock->elapsed();
    if (cached.checkedAt < 0 || now - cached.checkedAt >= templateRecheckMs) {
        cached.problem.clear();
        const QString text = loadTextResource(name, folder(), &cached.problem);
        if (text != cached.text || cached.checkedAt < 0) {
            cached.text = text;
            cached.holdsMark = LineShapes::holdsMark(text);
            cached.shapes.clear();
        }
        cached.checkedAt = now;
        view->setImageFolder(folder()); // the images a template names come from its folder
    }
    if (!cached.problem.isEmpty() && problemSink)
        problemSink(cached.problem);
    return cached;
}

void LineRenderer::append(const QString& origin, const QString& message, LineColor color, const QDateTime& time)
{
    appendHtml(origin, IrcFormat::toHtml(message), color, time, true);
}

// Each line turned into HTML on its own, so no formatting runs from one
// into the next; the break is the document's line break within one line.
void LineRenderer::appendLines(const QString& origin, const QString& message, LineColor color, const QDateTime& time)
{
    QStringList html;
    for (const QString& line : message.split(QLatin1Char('\n')))
        html.append(IrcFormat::toHtml(line));
    appendHtml(origin, ChatView::linesOpening() + html.join(QLatin1String("<br>")) + QLatin1String("</span>"), color,
               time, false);
}

void LineRenderer::appendHtml(const QString& origin, const QString& messageHtml, LineColor color, const QDateTime& time,
                              bool fillable)
{
    // A mention is bold also under a style sheet from the data folder that
    // knows nothing of its class.
    const QString html
        = color == LineColor::Mention ? QLatin1String("<b>") + messageHtml + QLatin1String("</b>") : messageHtml;

    // Loaded first: telling of an unusable file may add a line to this very view.
    if (view->isEmptyLog()) {
        const QString styleSheet = load(QStringLiteral("default.qss"));
        if (view->isEmptyLog())
            view->document()->setDefaultStyleSheet(styleSheet);
    }
    Template& line = origin.isEmpty() ? lineTemplate(noticeTemplate, QStringLiteral("notice.tpl"))
                                      : lineTemplate(chatTemplate, QStringLiteral("chat.tpl"));
    const QString shownTime = timeText(time);
    const QString* tint = originTint && !origin.isEmpty() ? originTint(origin) : nullptr;
    if (!fillable || !appendFilled(line, origin, messageHtml, color, shownTime, time, tint))
        view->queueLine(renderLine(line.text, origin, html, color, shownTime, tint ? *tint : QString()), time);
}

namespace {

// The text of a piece of IrcFormat's HTML with its escapes undone (it
// writes no others); false for any other entity.
bool unescapePiece(const QStringRef& html, QString* text)
{
    static const struct
    {
        QLatin1String entity;
        QChar c;
    } entities[] = {{QLatin1String("&amp;"), QLatin1Char('&')},
                    {QLatin1String("&lt;"), QLatin1Char('<')},
                    {QLatin1String("&gt;"), QLatin1Char('>')},
                    {QLatin1String("&quot;"), QLatin1Char('"')}};
    if (!html.contains(QLatin1Char('&'))) { // most pieces: taken whole
        *text = html.toString();
        return true;
    }
    text->clear();
    text->reserve(html.size());
    for (int i = 0; i < html.size();) {
        if (html.at(i) != QLatin1Char('&')) {
            *text += html.at(i++);
            continue;
        }
        const auto known = std::find_if(std::begin(entities), std::end(entities),
                                        [&](const auto& e) { return html.mid(i).startsWith(e.entity); });
        if (known == std::end(entities))
            return false;
        *text += known->c;
        i += known->entity.size();
    }
    return true;
}

// A piece of text into the shape: a blank at either end stays in it, where
// HTML folds it as it would have, and the rest is the next field, marked;
// false when that is not fillable.
bool addPiece(const QString& text, QString* parts, QStringList* pieces)
{
    const bool lead = text.startsWith(QLatin1Char(' '));
    const bool trail = text.size() > 1 && text.endsWith(QLatin1Char(' '));
    const QString inner = text.mid(lead ? 1 : 0, text.size() - (lead ? 1 : 0) - (trail ? 1 : 0));
    if (lead)
        *parts += QLatin1Char(' ');
    if (!inner.isEmpty()) {
        if (!LineShapes::isFillable(inner))
            return false;
        *parts += LineShapes::markOf(LineShapes::MessageField + pieces->size());
        *pieces << inner;
    }
    if (trail)
        *parts += QLatin1Char(' ');
    return true;
}

// Writes the shape of a message's HTML (as IrcFormat writes it: escaped
// text, spans with a style, links) into shape: its tags as they are, each
// piece of text as a mark for a field (a blank at either end stays in the
// shape, where HTML folds it as it would have), each link's target as a
// mark too. The first piece of text is MessageField. False when the HTML
// holds anything else, a piece that is not fillable, or too many pieces.
bool messageShape(const QString& html, QString* shape, QStringList* fields)
{
    // Most messages are text with no tag and nothing escaped: one piece,
    // taken as it is.
    if (!html.contains(QLatin1Char('<')) && !html.contains(QLatin1Char('&'))) {
        QString parts;
        QStringList pieces;
        if (!addPiece(html, &parts, &pieces))
            return false;
        *shape = parts;
        *fields << (pieces.isEmpty() ? QStringList{QString()} : pieces);
        return true;
    }
    QStringList pieces;
    QStringList targets;
    // The pieces' marks are known at once; a target's, which follow them
    // all, only at the end: until then the kth target is U+E800+k.
    constexpr ushort targetHolder = 0xE800;
    QString parts;
    QString text;
    const auto fieldsNeeded
        = [&] { return LineShapes::MessageField + qMax(1, int(pieces.size())) + int(targets.size()); };
    int at = 0;
    while (at < html.size()) {
        if (fieldsNeeded() > LineShapes::maxFields)
            return false;
        if (html.at(at) == QLatin1Char('<')) {
            const int end = html.indexOf(QLatin1Char('>'), at);
            if (end < 0)
                return false;
            const QStringRef tag = html.midRef(at, end - at + 1);
            at = end + 1;
            if (tag.startsWith(QLatin1String("<a href='")) && tag.endsWith(QLatin1String("'>"))) {
                const QStringRef target = tag.mid(9, tag.size() - 11);
                // An entity in an attribute is read as one: a target that
                // could hold one goes as HTML.
                if (target.isEmpty() || target.contains(QLatin1Char('\''))
                    || (target.contains(QLatin1Char('&')) && target.contains(QLatin1Char(';')))
                    || !LineShapes::isFillable(target.toString()))
                    return false;
                parts
                    += QLatin1String("<a href='") + QChar(ushort(targetHolder + targets.size())) + QLatin1String("'>");
                targets << target.toString();
            } else if (tag == QLatin1String("</a>") || tag == QLatin1String("</span>") || tag == QLatin1String("<b>")
                       || tag == QLatin1String("</b>")
                       || (tag.startsWith(QLatin1String("<span style='")) && tag.count(QLatin1Char('\'')) == 2
                           && tag.endsWith(QLatin1String("'>")))) {
                parts += tag;
            } else {
                return false;
            }
            continue;
        }
        int end = html.indexOf(QLatin1Char('<'), at);
        if (end < 0)
            end = html.size();
        if (!unescapePiece(html.midRef(at, end - at), &text))
            return false;
        at = end;
        if (!addPiece(text, &parts, &pieces))
            return false;
    }
    if (fieldsNeeded() > LineShapes::maxFields)
        return false;
    // Pieces first (the first is MessageField, empty when there is none), then the targets.
    const int firstTarget = LineShapes::MessageField + qMax(1, int(pieces.size()));
    for (QChar& c : parts) {
        if (c.unicode() >= targetHolder && c.unicode() < targetHolder + targets.size())
            c = LineShapes::markOf(firstTarget + (c.unicode() - targetHolder));
    }
    *shape = parts;
    *fields << (pieces.isEmpty() ? QStringList{QString()} : pieces) << targets;
    return true;
}

} // namespace

// Most lines are their template around a message of text, formatting codes
// and links: those go to the view as the line's shape (the template with
// marks where the fields go, the message's tags kept) and their fields,
// which it parses once per shape (see ChatView::queueFilled()).
bool LineRenderer::appendFilled(Template& line, const QString& origin, const QString& html, LineColor color,
                                const QString& shownTime, const QDateTime& time, const QString* tint)
{
    if (line.holdsMark || LineShapes::holdsMark(html))
        return false;
    const QString shownOrigin = withoutControls(SafeText::nameInLine(origin));
    const QString originInTag = withoutControls(origin);
    QStringList fields;
    fields.reserve(LineShapes::FieldCount + 2);
    fields << shownTime << shownOrigin << originInTag;
    for (const QString& field : qAsConst(fields)) {
        if (!LineShapes::isFillable(field))
            return false;
    }
    QString message;
    if (!messageShape(html, &message, &fields))
        return false;
    // A channel's lines come in a few shapes: each is filled in once (per
    // colour of the origin: a palette's worth).
    QString key;
    key.reserve(message.size() + 8);
    key += message;
    key += QChar(ushort(color));
    if (tint)
        key += *tint;
    if (line.shapes.size() >= maxShapes && !line.shapes.contains(key))
        line.shapes.clear();
    QString& shape = line.shapes[key];
    if (shape.isNull()) {
        const auto mark = [](LineShapes::Field field) { return QString(LineShapes::markOf(field)); };
        const Tinted tinted = ::tinted(line.text, mark(LineShapes::OriginField), tint ? *tint : QString());
        shape = fillTemplate(
            tinted.line, color == LineColor::Mention ? QLatin1String("<b>") + message + QLatin1String("</b>") : message,
            tinted.shownOrigin, mark(LineShapes::OriginInTagField), styleClass(color), mark(LineShapes::TimeField));
    }
    // An empty field would leave blanks around its mark that HTML folds.
    for (int field = 0; field < fields.size(); ++field) {
        if (fields.at(field).isEmpty() && shape.contains(LineShapes::markOf(field)))
            return false;
    }
    if (!view->canFill(shape))
        return false;
    view->queueFilled(shape, fields, time);
    return true;
}
