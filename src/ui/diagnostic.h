// The plug-in's diagnostic lines on standard output.
#pragma once

#include <QByteArray>
#include <QString>

/// A diagnostic line as it is printed, in the local 8-bit encoding: control
/// characters (C0, DEL and C1) become "\xHH" and a backslash is doubled, so
/// that no text from a server can drive the terminal or pass for an escape.
QByteArray diagnosticText(const QString& line);

/// Prints one diagnostic line (diagnosticText and a line feed); standard
/// output is flushed at the end of the event loop's pass (at once without
/// an application object). Every diagnostic of the plug-in goes through here.
void printDiagnostic(const QString& line);

/// Flushes standard output and lets go of the object that flushes after a
/// pass; called at shutdown, before the library may be unloaded.
void finishDiagnostics();
