// Names that cannot reorder or hide text around them.
//
// A nick, channel name or topic comes from the server and may hold bidi
// controls (U+202E turns everything after it around) and invisible
// characters (so that "b\u200Bob" passes for "bob"). Where a name stands
// alone (a tab label, a nick list row, the window title, standard output)
// such characters are shown as "<U+XXXX>": four or more upper-case hex
// digits, a form no IRC nick can hold since "<", ">" and "+" are not nick
// characters. Inside a rendered line a name is also isolated, so that the
// direction of the text after it does not depend on the name.
#pragma once

#include <QString>

namespace SafeText {

/// U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE, which
/// wrap an isolated name; Qt's text layout honours them (an HTML <bdi>
/// element is not understood by QTextDocument: it keeps the text and drops
/// the element, so the isolates are the way to isolate in a rendered line).
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

/// True for the characters a name shows escaped: bidi controls (U+061C,
/// U+200E, U+200F, U+202A–U+202E, U+2066–U+2069), zero-width and invisible
/// characters (U+200B–U+200D, U+2060–U+2064, U+FEFF), line and paragraph
/// separators (U+2028, U+2029) and control characters (C0, DEL, C1).
bool isHidden(char32_t c);

/// The visible form of a character: "<U+202E>", "<U+0007>", "<U+1F600>".
QString escapedCharacter(char32_t c);

/// The name with every character of isHidden() in its visible form; the
/// rest, surrogate pairs included, unchanged. For tab labels, nick list
/// rows, the window title: text that stands on its own. Text with IRC
/// formatting codes (colours, bold) is stripped of them first by the
/// caller, or they show as "<U+0003>" and the like.
QString standalone(const QString& name);

/// standalone(name) between U+2068 and U+2069: a nick or channel name in a
/// line of text. Whatever the name's own direction, the text after it keeps
/// the paragraph's direction ("<שלום> 123" keeps 123 after the nick).
/// Plain text: escape it for HTML afterwards (the isolates pass unchanged).
QString isolatedName(const QString& name);

/// Whether the name can change the direction of the text around it: it
/// holds a character of isHidden(), or a right-to-left or Arabic-number
/// character. A name of left-to-right letters, digits and punctuation
/// cannot: the text after it is laid out as if the name were isolated.
bool canReorder(const QString& name);

/// A name in a line of text: isolatedName(name) when canReorder(name), else
/// the name as it is, so that the plain text of a line with an everyday
/// nick stays "<bob> hi" (and its paragraph direction is still found from
/// the nick, as it always was) while any other nick is isolated.
QString nameInLine(const QString& name);

/// The label of a tab, a button or a menu entry: standalone(name) with "&"
/// doubled, since such a label takes "&x" for a keyboard shortcut.
QString label(const QString& name);

/// Free text (a topic, a quit reason) in a line, between U+2068 and
/// U+2069. Unlike a name it keeps what right-to-left writing needs: marks
/// (U+200E, U+200F, U+061C), joiners and zero-width characters, and the
/// embeddings, overrides and isolates that are closed inside it. A control
/// that would reach past the text (an embedding, override or isolate never
/// closed, a closing control that closes nothing) and a paragraph separator
/// (U+2029, U+001C–U+001E, U+0085) show as "<U+XXXX>" instead.
QString isolatedText(const QString& text);

} // namespace SafeText
