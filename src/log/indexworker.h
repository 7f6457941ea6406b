// The thread that writes the search index: it takes the log writers'
// batches as they are written, and brings the index up to the logs on disk
// (a check when it opens, a rebuild when it is missing, stale or damaged).
#pragma once

#include "logwriter.h"
#include "searchindexstate.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QThread;
class IndexWriter;

class IndexWorker : public LogFeed
{
public:
    /// Told (on the worker's thread) what the index is doing, often while
    /// it rebuilds: the caller passes it on to its own thread.
    using StatusSink = std::function<void(const SearchIndexStatus&)>;

    explicit IndexWorker(StatusSink sink);
    ~IndexWorker() override;

    /// The index file kept beside logsFolder (ROOT/logs gives ROOT/logsearch.sqlite).
    static QString indexPathFor(const QString& logsFolder);

    /// Whether anything is indexed (logging on), and where the logs are
    /// (empty: not known yet). The index opens once both allow it.
    void configure(bool enabled, const QString& logsFolder);
    /// The index file is to be looked at again (it went, or a query found
    /// it damaged): opened anew, rebuilt when it has to be.
    void recheck();
    /// The index file is made anew from the logs.
    void rebuild();
    /// Blocks until everything handed in is indexed and no rebuild or check
    /// runs; false when msecs passed first. For tests, benchmarks and shutdown.
    bool waitForIdle(int msecs);
    /// Ends the thread soon: what was handed in and not indexed yet is left
    /// to the next check, which finds it in the logs.
    void stop();
    /// Counts the times the index file was made anew, for readers to reopen it.
    int generation() const { return fileGeneration.load(); }

    /// Lines handed in wait until none came for this long (ms), and at most
    /// maxSettleMs, before they are indexed (see run()).
    static constexpr int settleMs = 1500;
    static constexpr int maxSettleMs = 5000;

    void appended(const QString& file, quint64 inode, qint64 offset, const QByteArray& bytes) override;
    void renamed(const QString& file, const QString& renamedTo) override;

private:
    struct Task
    {
        QString file;
        QString renamedTo; // a rename when set
        quint64 inode = 0;
        qint64 offset = 0;
        QByteArray bytes;
        qint64 length = 0; // of the lines at offset when bytes were not kept
    };
    void run();
    void settle();
    void push(Task&& task);

    StatusSink sink;
    std::unique_ptr<QThread> thread;
    std::atomic<int> fileGeneration{0};
    std::atomic<bool> quitting{false}; // a step of a check or rebuild ends early

    QMutex mutex;
    QWaitCondition wake;
    QWaitCondition idle;
    std::deque<Task> tasks;
    qint64 queuedBytes = 0;
    quint64 pushes = 0;  // tasks handed in so far
    int idleWaiters = 0; // in waitForIdle(): lines are indexed without settling
    bool enabled = false;
    QString logsFolder;
    bool configChanged = false;
    bool recheckWanted = false;
    bool dropWanted = false;
    bool working = false;
    bool hasJob = false;
    bool stopping = false;

    friend class IndexWriter;
};
