// The end of a conversation's log, read back to show as history when its tab
// opens: only the last blocks of the file are read, however large it is.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

struct LogHistoryLine
{
    /// The line's time (local time); invalid when the line has no stamp.
    QDateTime time;
    /// What follows the stamp ("<nick> text", "* nick text", "-- ..."), or
    /// the whole line when it has no stamp.
    QString text;
};

class LogHistory
{
public:
    static constexpr int DefaultLines = 50;
    /// At most this much of the end of a file is read (a file of one huge
    /// line gives the end of that line).
    static constexpr qint64 MaxBytes = 1024 * 1024;

    /// The last count lines of file, oldest first; empty lines are skipped, a
    /// last line without its line break counts (the writer may be writing
    /// it, or it was cut off), invalid UTF-8 becomes U+FFFD. Empty when the
    /// file is missing or unreadable.
    static QVector<LogHistoryLine> lastLines(const QString& file, int count = DefaultLines);
    /// The same lines as they stand in the file (without their line breaks).
    static QStringList lastRawLines(const QString& file, int count = DefaultLines);

    /// One line of a log, split into its stamp and text.
    static LogHistoryLine parse(const QString& line);
};
