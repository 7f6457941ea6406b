// Which lines are mentions: a message or action that names our current nick
// as a word, or holds a word or phrase of the user's highlight list, and any
// private message.
//
// A nick is a word when the characters around it are not nick characters
// (letters, digits, combining marks and []\`_^{|}-): "bob:" and "(bob)"
// mention bob, "bobby" and "bob_" do not. Nicks compare through the
// server's fold ("[Bot]" is "{bot}" under rfc1459), highlights ignore case
// (Unicode simple case folding: "Ä" is "ä", "ß" stays "ß"); a highlight is
// found the same way, as a word or phrase of its own. Replayed history is
// the caller's business: it is never a mention.
#pragma once

#include "namefold.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class MentionMatcher
{
public:
    /// The setting holding the highlight list: comma-separated words or phrases.
    static const QString highlightsKey; // "misc/highlights"

    explicit MentionMatcher(NameFold fold);

    /// Our current nick (empty: none yet, no line names us).
    void setNick(const QString& nick);
    const QString& nick() const { return ownNick; }
    /// Words or phrases that make a mention; trimmed, empty ones ignored.
    void setHighlights(const QStringList& words);
    const QStringList& highlights() const { return words; }
    /// The highlight list of the setting's value: a string "a, b" or the list
    /// QSettings makes of an unquoted comma-separated value.
    static QStringList parseHighlights(const QVariant& value);

    bool namesNick(const QString& text) const;
    bool hasHighlight(const QString& text) const;
    /// A message or action text; isPrivate: sent to us, not to a channel.
    bool isMention(const QString& text, bool isPrivate) const;

    /// Whether a character (a code point) can be part of a nick.
    static bool isNickCharacter(uint ucs4);
    /// Whether needle occurs in text with no nick character right before or
    /// after it (where needle itself begins or ends with one).
    static bool containsWord(const QString& text, const QString& needle);

private:
    NameFold fold;
    QString ownNick;
    QStringList words;
    QStringList foldedWords;
};
