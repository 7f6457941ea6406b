// Reading what a conversation tab shows, for assertions.
#pragma once

#include <QString>
#include <QStringList>

class ChatTab;

/// The colour the style sheet gave the newest line holding text; empty when no line holds it.
QString lineColour(ChatTab* tab, const QString& text);
/// The colour each colour number's class gives ("#222222" for an unstyled class).
QString colourOfClass(int number);
/// The nick list, one "flags+nick" entry per row, in order.
QStringList nickRows(ChatTab* tab);
/// The anchor targets in the newest line holding text.
QStringList lineLinks(ChatTab* tab, const QString& text);
/// An anchor as the tab reads it: a "#" link decoded.
QString decodedLink(const QString& href);
