// How a server compares nicks and channel names: its ISUPPORT CASEMAPPING.
// Every comparison of names in the plug-in folds them with foldCase() of the
// mapping in force (MyIrcSession::foldCase() knows which one that is).
#pragma once

#include <QChar>
#include <QString>

enum class CaseMapping {
    /// A-Z are the capitals of a-z, nothing else.
    Ascii,
    /// Also [ ] \ ~ are the capitals of { } | ^ (the default of the protocol).
    Rfc1459,
    /// Also [ ] \ are the capitals of { } |, but ~ and ^ differ.
    StrictRfc1459,
    /// Unicode case folding after NFKC normalisation (rfc7613's nick profile).
    Unicode,
};

/// The mapping a CASEMAPPING value names; a value this plug-in does not
/// know (or none) is rfc1459, the protocol's default.
CaseMapping caseMappingNamed(const QString& value);

/// name folded: two names fold equal exactly when the server takes them
/// for the same nick or channel.
QString foldCase(const QString& name, CaseMapping mapping);

/// Whether a and b fold equal (foldCase() of each), without making the
/// folded copies where the mapping does not need them.
bool isSameName(const QString& a, const QString& b, CaseMapping mapping);

/// A character a nick may hold: a letter, digit or mark of any script (some
/// servers take them), or one of the protocol's "[]\\`_^{|}-".
inline bool isNickCharacter(char32_t c)
{
    if (QChar::isLetterOrNumber(c) || QChar::isMark(c))
        return true;
    switch (c) {
    case '[':
    case ']':
    case '\\':
    case '`':
    case '_':
    case '^':
    case '{':
    case '|':
    case '}':
    case '-': return true;
    default: return false;
    }
}
