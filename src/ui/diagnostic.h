// The plug-in's diagnostic lines on standard output.
#pragma once

#include <QByteArray>
#include <QString>

/// A diagnostic line as it is printed, in the local 8-bit encoding: control
/// characters (C0, DEL and C1) become "\xHH", bidi controls and zero-width
/// characters (those SafeText::isHidden names) become "\uHHHH", and a
/// backslash is doubled, so that no text from a server can drive the
/// terminal, reorder or hide what follows, or pass for an escape.
QByteArray diagnosticText(const QString& line);

/// The most bytes one diagnostic line takes on standard output, its line
/// feed included: PIPE_BUF, the most a pipe takes in one piece. A longer
/// line is cut to fit and ends in diagnosticCutMark.
constexpr int maxDiagnosticLine = 4096;
constexpr char diagnosticCutMark[] = " [cut: too long]";

/// Prints one diagnostic line (diagnosticText and a line feed). The lines
/// printed during a pass of the event loop leave in one write at its end
/// (at once without an application object). Every diagnostic of the plug-in
/// goes through here.
///
/// Standard output never blocks the caller: a line goes out whole or not at
/// all. When it cannot take more (a pipe nobody reads), the lines waiting
/// are dropped and counted, and the next lines written start with
/// "(N diagnostic lines dropped: standard output was not being read)".
void printDiagnostic(const QString& line);

/// Prints lines that are known as the code is written, given in their
/// printed form: printable ASCII without a backslash, each line ending in a
/// line feed and none longer than maxDiagnosticLine. They join the lines
/// waiting as they are, with no conversion (a line printed for every
/// message costs one append).
void printDiagnosticLines(const QByteArray& printed);

/// Writes the lines waiting for the end of the pass now, without blocking.
void flushDiagnostics();

/// Writes what is waiting (without blocking) and lets go of the object that
/// writes after a pass; called at shutdown, before the library may be
/// unloaded.
void finishDiagnostics();
