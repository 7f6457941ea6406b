/*
 * Applies replies, deletions and reactions from incoming events to lines already in the ChatView,
 * finding them by message id through findLine. beforeMessage appends the reply quote before the
 * message's own line is shown, then hands the message id to the view. Reactions live in a hash
 * keyed by msgid. The reacted list records the order in which lines were added, so the oldest
 * line's reactions go first once maxReactedLines is reached.
 */
#include "messageupdates.h"

#include "chatview.h"
#include "linerenderer.h"

namespace {
QString tagOf(const BufferEvent& event, const QString& name)
{
    // An event without tags yields an empty string, which callers treat as no tag.
    return event.tags.isEmpty() ? QString() : event.tags.value(name);
}
} // namespace

MessageUpdates::MessageUpdates(ChatView* view, LineRenderer* lines, Fold fold)
    : view(view)
    , lines(lines)
    , fold(std::move(fold))
{
}

void MessageUpdates::beforeMessage(const BufferEvent& event, const QDateTime& time)
{
    const QString answered = tagOf(event, QStringLiteral("+draft/reply"));
    if (!answered.isEmpty()) {
        const ChatView::IdentifiedLine line = view->findLine(answered);
        const QString quoted
            = line.line < 0 ? QStringLiteral("↪ (earlier message)") : quote(line.origin, view->lineText(line.line));
        lines->append(QString(), quoted, LineColor::Detail, time);
    }
    const QString msgid = tagOf(event, QStringLiteral("msgid"));
    if (!msgid.isEmpty())
        view->setNextLineId(msgid, event.origin);
}

// The shown line without its time ("[12:34]") and with "<alice>" as "alice:".
QString MessageUpdates::quote(const QString& origin, const QString& shownText)
{
    QString text = shownText.simplified();
    // Drops a leading bracketed time: "[12:34] <alice> hi" becomes "<alice> hi"; with no ']'
    // indexOf gives -1 and mid(0) keeps the whole text.
    if (text.startsWith(QLatin1Char('['))) {
        const int end = text.indexOf(QLatin1Char(']'));
        text = text.mid(end + 1).trimmed();
    }
    const QString speaker = QLatin1Char('<') + origin + QLatin1Char('>');
    if (!origin.isEmpty() && text.startsWith(speaker))
        text = origin + QLatin1Char(':') + text.mid(speaker.size());
    // Keeps quoteLength - 1 characters plus an ellipsis: a 100-character text keeps 59 characters
    // and then "…".
    if (text.size() > quoteLength)
        text = text.left(quoteLength - 1).trimmed() + QStringLiteral("…");
    return QStringLiteral("↪ ") + text;
}

QString MessageUpdates::redact(const BufferEvent& event)
{
    const ChatView::IdentifiedLine line = view->findLine(event.params.value(0));
    // For an unknown id nothing is replaced, and the empty sentence tells the caller there is
    // nothing to log.
    if (line.line < 0)
        return QString();
    view->replaceNextLine(line.line);
    lines->append(line.origin, deletedText(), LineColor::Detail, line.time);
    QString sentence = QStringLiteral("%1 deleted a message of %2 (%3)")
                           .arg(event.origin, line.origin, line.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    if (!event.text.isEmpty())
        sentence += QStringLiteral(": ") + event.text;
    return sentence;
}

void MessageUpdates::react(const BufferEvent& event)
{
    const QString msgid = event.params.value(0);
    const QString text = event.text.simplified();
    if (text.isEmpty() || text.size() > maxReactionLength)
        return;
    const ChatView::IdentifiedLine line = view->findLine(msgid);
    if (line.line < 0)
        return;
    auto known = reactions.find(msgid);
    if (known == reactions.end()) {
        // At maxReactedLines tracked lines, the oldest msgid and its reactions are dropped before
        // the new one is added.
        if (reacted.size() >= maxReactedLines)
            reactions.remove(reacted.takeFirst());
        reacted.append(msgid);
        known = reactions.insert(msgid, {});
    }
    QVector<Reaction>& all = *known;
    auto same = std::find_if(all.begin(), all.end(), [&](const Reaction& r) { return r.text == text; });
    if (same == all.end()) {
        // A new kind of reaction past maxReactions is ignored, while kinds already listed can
        // still gain nicks.
        if (all.size() >= maxReactions)
            return;
        all.append({text, {}});
        same = all.end() - 1;
    }
    const QString who = fold(event.origin);
    // Nicks compare through the server fold, so "Bob" and "bob" count once, and the stored nick
    // keeps its first spelling.
    if (std::any_of(same->nicks.cbegin(), same->nicks.cend(), [&](const QString& n) { return fold(n) == who; }))
        return; // told again (a replay): counted once
    same->nicks.append(event.origin);
    view->setLineNote(line.line, noteHtml(all));
}

// "👍 2 · 🎉 1" in the detail colour; who reacted on hover.
QString MessageUpdates::noteHtml(const QVector<Reaction>& reactions)
{
    QStringList counts;
    QStringList who;
    for (const Reaction& reaction : reactions) {
        counts << reaction.text + QLatin1Char(' ') + QString::number(reaction.nicks.size());
        who << reaction.text + QLatin1Char(' ') + reaction.nicks.join(QStringLiteral(", "));
    }
    // Both the hover text and the visible counts are HTML-escaped, since reaction texts and nicks
    // come from events.
    return QStringLiteral("<span class=\"%1\" title=\"%2\">%3</span>")
        .arg(styleClass(LineColor::Detail), who.join(QStringLiteral("; ")).toHtmlEscaped(),
             counts.join(QStringLiteral(" · ")).toHtmlEscaped());
}
