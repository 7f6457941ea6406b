// What the user typed into the search page, taken apart: words (in any
// order), "phrases", and the filters from:nick, in:#channel, network:name,
// after:YYYY-MM-DD and before:YYYY-MM-DD.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class SearchQuery
{
public:
    /// Words and phrases; a word may end in * (any word it begins).
    QStringList words;
    QStringList phrases;
    /// Each filter holds what it was given (several of one kind: any of them).
    QStringList from;
    QStringList in;
    QStringList networks;
    /// Lines of days after `after` and before `before` (both days excluded).
    QDate after;
    QDate before;
    /// What could not be read ("after:" with no date, say), for the page to say.
    QStringList problems;

    static SearchQuery parse(const QString& typed);

    /// Nothing to look for (no words, phrases nor filters).
    bool isEmpty() const;
    /// The words and phrases, for highlighting what was found.
    QStringList terms() const;
    /// The full-text expression of the words and phrases, every one quoted
    /// so that nothing typed can change the query; empty when there is none.
    QString textMatch() const;

    /// s as one quoted full-text string.
    static QString quoted(const QString& s);
};
