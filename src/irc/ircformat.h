// IRC message text to HTML for the conversation views, and which links may
// leave the plug-in.
#pragma once

#include <QString>

class QUrl;

namespace IrcFormat {

/// Colour and style codes to spans (bold, italic, underline,
/// strike-through, monospace; colours by number or as six hex digits, each
/// checked; reverse swaps them), web and mail addresses to links, runs of
/// blanks and tabs kept as wide as sent (no-break spaces), the rest escaped.
QString toHtml(const QString& text);

/// Links other than "#query:" open in the desktop's handler only for web and
/// mail addresses; anything else (local files, shares) is not opened.
bool isOpenableLink(const QUrl& url);

/// The text without its colour and style codes (reverse, of which plain
/// text has no form, included).
QString toPlainText(const QString& text);

} // namespace IrcFormat
