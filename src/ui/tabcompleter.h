// Tab completion of the word before the cursor on the input line.
//
// The argument of /connect and /disconnect completes a network's name
// (without regard to case). Elsewhere the word's first character picks the
// candidates: "/" command names, a
// channel-type character (the server's CHANTYPES) the channels we are in,
// anything else the nicks of the current channel (those who spoke most
// recently first, then alphabetically by their folded form) and the partner
// of a query. Prefixes match through the server's fold, so "BO" finds "bob".
// A completed word gets a space after it; a nick at the start of the line
// gets ": " (the usual way to address someone).
//
// Tab again on the line the last completion produced (same text, same
// cursor) takes the next candidate, Shift+Tab the previous one, wrapping
// around; any other edit starts afresh.
#pragma once

#include "namefold.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

/// The nicks of one channel in the order completion offers them. The page
/// keeps one per channel tab, in step with the nick list: 10,000 nicks
/// complete in well under a millisecond (bench/bench_everyday).
class CompletionNicks
{
public:
    explicit CompletionNicks(NameFold fold);

    /// A fresh listing (names reply); who spoke keeps that place if still
    /// present. The nicks are taken in when the list is next used (a long
    /// names reply costs the pass of the event loop that brings it nothing
    /// here).
    void setNicks(const QStringList& nicks);
    void add(const QString& nick);
    void remove(const QString& nick);
    /// A nick change; the new nick keeps the old one's place among the speakers.
    void rename(const QString& from, const QString& to);
    /// The nick said something: it comes first among the nicks that match.
    /// A nick not listed is added.
    void spoke(const QString& nick);
    void clear();
    int size() const;
    bool contains(const QString& nick) const;

    /// The listed nicks whose folded form starts with the folded prefix: who
    /// spoke, the most recent first, then the rest alphabetically by fold.
    QStringList matching(const QString& prefix) const;

private:
    struct Entry
    {
        QString nick;
        quint64 spoke = 0; // 0: never spoke; higher: more recently
    };
    /// Takes in the nicks setNicks() gave, if it has not yet, then who spoke since.
    void settle() const;
    void settleListing() const;
    /// Takes in who spoke since the last look.
    void settleSpeakers() const;

    NameFold fold;
    mutable QMap<QString, Entry> byFold; // folded nick -> the nick as the server spells it
    mutable QStringList listing;         // what setNicks() gave, until taken in
    mutable bool listed = false;         // listing waits to replace byFold
    // Who spoke since the map was last read, by folded nick: a message costs
    // a hash look-up, not a walk down the ordered map of a big channel.
    mutable QHash<QString, Entry> speakers;
    quint64 spokeCounter = 0;
};

class TabCompleter
{
public:
    enum Direction { Forward, Backward };

    /// What can be completed on the current tab.
    struct Sources
    {
        QStringList commands;                        // command names, with or without "/"
        QStringList channels;                        // the channels we are in
        const CompletionNicks* nicks = nullptr;      // the current channel's, or none
        QString queryPartner;                        // the other side of a query tab
        QString channelTypes = QStringLiteral("#&"); // CHANTYPES
        QStringList networks;                        // the page's network names
    };

    struct Result
    {
        QString text;
        int cursor = 0;
        bool completed = false; // false: no candidate; text and cursor are the input's
    };

    explicit TabCompleter(NameFold fold);

    /// Completes (Tab: Forward, Shift+Tab: Backward) the word that ends at the cursor.
    Result complete(const QString& line, int cursor, const Sources& sources, Direction direction = Forward);
    /// Forgets the running cycle (the line was edited, the tab changed).
    void reset();

    /// The candidates for a word, in the order Tab offers them.
    QStringList candidates(const QString& word, const Sources& sources) const;

private:
    Result build(int at);

    NameFold fold;
    // The running cycle: what the line looked like around the word, the
    // candidates and the one in place, and what the last completion produced.
    QString head; // the text before the word
    QString tail; // the text after the cursor
    bool nickAtStart = false;
    QStringList cycle;
    int index = -1;
    QString lastText;
    int lastCursor = -1;
};
