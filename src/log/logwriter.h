// Appends lines to log files without blocking the GUI thread: lines wait in
// a batch that goes to a writing thread of its own when the clock says a
// second has passed since its first line (or sooner when it grows large),
// and everything still waiting is written when the writer stops.
#pragma once

#include <QDate>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

class Clock;
class ClockTimer;
class QThread;
class LogWriterThread;

/// What else wants the lines a writer wrote (the search index): told on the
/// writing thread, in the order of the writes, so it must only take note.
class LogFeed
{
public:
    virtual ~LogFeed() = default;
    /// bytes (whole lines, each ending in a line break) were appended to
    /// file at offset; inode is the file's (it keeps it when renamed).
    virtual void appended(const QString& file, quint64 inode, qint64 offset, const QByteArray& bytes) = 0;
    /// file was renamed to renamedTo (rotation).
    virtual void renamed(const QString& file, const QString& renamedTo) = 0;
};

class LogWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultRotateBytes = 10 * 1024 * 1024;
    /// How long a line may wait before it goes to the writing thread (ms).
    static constexpr qint64 FlushDelay = 1000;
    /// A batch that holds this many lines goes at once.
    static constexpr int BatchLines = 4096;

    /// A log that passes rotateBytes bytes is renamed FILE.YYYY-MM-DD.log
    /// (FILE.YYYY-MM-DD-1.log, -2, ... when that name is taken), the date
    /// being the local date of the clock when it happens, and a new one
    /// begins.
    explicit LogWriter(Clock* clock, qint64 rotateBytes = DefaultRotateBytes, QObject* parent = nullptr);
    /// Stops: nothing appended before is lost.
    ~LogWriter() override;

    /// Appends line (one line, without its line break: any CR or LF in it
    /// becomes a space) to file, creating the file and its folders when
    /// missing. Called on the writer's own thread. Ignored for a paused file
    /// and after stop().
    void append(const QString& file, const QString& line);
    /// Hands what waits to the writing thread now; returns at once.
    void flush();
    /// Blocks until every line handed to the writing thread (by the clock or
    /// flush()) is written; lines still waiting for the clock are not. False
    /// when msecs passed first (-1: no limit). For tests and shutdown only.
    bool waitForWritten(int msecs = -1);
    /// Flushes, writes everything and ends the writing thread; the writer
    /// takes no more lines afterwards. Called by the destructor.
    void stop();

    /// Whether writing to file failed (writeFailed() was sent) and its lines
    /// are dropped.
    bool isPaused(const QString& file) const { return paused.contains(file); }
    /// Takes lines for a paused file again (after the user fixed the cause).
    void resume(const QString& file);

    qint64 rotateBytes() const { return limit; }

    /// Tells feed (null: nobody) of every write and rotation from now on.
    void setFeed(std::shared_ptr<LogFeed> feed);

signals:
    /// Once per file, on the writer's thread: file cannot be written for
    /// reason; the file is paused, other files go on.
    void writeFailed(const QString& file, const QString& reason);
    /// file passed the size limit and was renamed to renamedTo.
    void rotated(const QString& file, const QString& renamedTo);

private:
    friend class LogWriterThread;
    // A batch's lines, as they go to the files: each file's in UTF-8, each
    // ended by a line break, in one buffer per file (the files in the order
    // of their first line). The line's text is not kept past append().
    struct Batch
    {
        QDate today;
        QVector<QPair<QString, QByteArray>> files; // file, its lines
        int lines = 0;
        QStringList resumed;
    };
    void failed(const QString& file, const QString& reason);

    Clock* clock;
    qint64 limit;
    ClockTimer* timer;
    Batch pending;
    QHash<QString, int> fileIndex; // file -> its place in pending.files
    int lastFile = -1;             // in pending.files: the file appended to last
    QSet<QString> paused;
    bool stopped = false;
    std::unique_ptr<LogWriterThread> writing;
};
