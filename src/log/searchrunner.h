// The thread that answers searches: one query at a time on a connection of
// its own, the newest request only; a newer one interrupts the one running.
#pragma once

#include "searchindex.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class SqliteDb;
class IndexWorker;

class SearchRunner
{
public:
    struct Request
    {
        quint64 id = 0;
        SearchQuery query;
        qint64 before = 0;
        int limit = SearchIndex::PageSize;
        QString logs;
    };
    /// Told on the runner's thread: an answer, and a file found missing or damaged.
    using Deliver = std::function<void(const SearchResult&)>;
    using Damaged = std::function<void()>;

    SearchRunner(std::shared_ptr<IndexWorker> worker, Deliver deliver, Damaged damaged);
    ~SearchRunner();

    /// Replaces what waits and interrupts what runs.
    void submit(Request request);
    void cancel();

private:
    void run();
    void execute(const Request& request);
    bool openIndex(const QString& path);
    bool isCancelled(quint64 id) const { return latest.load() != id; }
    static int progress(void* self);

    std::shared_ptr<IndexWorker> worker;
    Deliver deliver;
    Damaged damaged;
    std::unique_ptr<QThread> thread;
    std::atomic<quint64> latest{0};

    QMutex mutex;
    QWaitCondition wake;
    std::optional<Request> pending;
    bool stopping = false;

    // the runner thread's own
    std::unique_ptr<SqliteDb> db;
    QString openPath;
    int openGeneration = -1;
    quint64 running = 0;
};
