// What later messages do to lines shown before: a reply quotes the line it
// answers, a deletion replaces a line's text, reactions gather under a line.
#pragma once

#include "bufferevent.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class ChatView;
class LineRenderer;

/**
 * One per conversation tab, working on the tab's view and renderer (both
 * the tab's, outliving this). Lines are found by their message id in the
 * view (ChatView::findLine()); an id the view does not hold changes nothing.
 */
class MessageUpdates
{
public:
    /// Reactions kept per line, and the longest reaction kept.
    static constexpr int maxReactions = 20;
    static constexpr int maxReactionLength = 32;
    /// Lines whose reactions are kept (the oldest are forgotten first).
    static constexpr int maxReactedLines = 1000;
    /// The quote of an answered line is cut to this many characters.
    static constexpr int quoteLength = 60;
    /// What a deleted message reads.
    static QString deletedText() { return QStringLiteral("(message deleted)"); }

    using Fold = std::function<QString(const QString&)>;
    MessageUpdates(ChatView* view, LineRenderer* lines, Fold fold);

    /// Called before a message's line is shown: a reply gets the quote of
    /// the line it answers above it ("↪ alice: text…"; "↪ (earlier
    /// message)" when the view holds none), and the line its id.
    void beforeMessage(const BufferEvent& event, const QDateTime& time);
    /// A deletion: the line reads deletedText(), with its sender and time.
    /// The sentence a log keeps of it; empty when no line was deleted.
    QString redact(const BufferEvent& event);
    /// A reaction under its line ("👍 2 · 🎉 1", who on hover), bounded.
    void react(const BufferEvent& event);
    /// The quote line for an answered line of the view's text.
    static QString quote(const QString& origin, const QString& shownText);

private:
    struct Reaction
    {
        QString text;
        QStringList nicks; // as they reacted
    };
    static QString noteHtml(const QVector<Reaction>& reactions);

    ChatView* view;
    LineRenderer* lines;
    Fold fold;
    QHash<QString, QVector<Reaction>> reactions; // msgid -> its reactions
    QStringList reacted;                         // the msgids of reactions, oldest first
};
