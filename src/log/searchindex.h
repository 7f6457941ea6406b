// Search across every conversation ever logged: an SQLite full-text index
// kept beside the logs (ROOT/logsearch.sqlite), written off the GUI thread
// from the batches the log writers write, and queried off it too.
#pragma once

#include "logline.h"
#include "searchindexstate.h"
#include "searchquery.h"

#include <QDateTime>
#include <QObject>
#include <QVector>

#include <memory>

class IndexWorker;
class LogFeed;
class SearchRunner;

/// One line found, with the lines around it, as its log holds them.
struct SearchHit
{
    qint64 key = 0;       // the index's key of the line: newer lines have larger keys
    QString network;      // the name of the network's log folder
    QString conversation; // as the log's name holds it (folded as the server folds names)
    QString file;         // the log file
    qint64 offset = 0;    // of the line in file
    QDateTime time;       // the line's stamp (local time)
    LogLine::Kind kind = LogLine::Event;
    QString nick;
    QString text;
    QString before; // the line before and the one after, whole; empty at the log's ends
    QString after;
};

struct SearchResult
{
    quint64 id = 0; // what search() returned
    QVector<SearchHit> hits;
    bool more = false; // older lines match too: search(query, hits.last().key) gives them
    /// Why the lines are not all there ("being rebuilt"), or why there are none.
    QString note;
};

Q_DECLARE_METATYPE(SearchResult)

/**
 * The page owns one. Log writers feed it through feed() (ConversationLogs::
 * setSearchFeed()); nothing happens while it is disabled (logging off) or
 * before it knows the logs' folder. The text logs stay the source of truth:
 * when the index is missing, of another version, damaged or behind the logs
 * (lines written without it, a log changed by hand) it is brought up to them
 * or made anew in the background, and status() says so; searches meanwhile
 * give what is indexed, with a note.
 */
class SearchIndex : public QObject
{
    Q_OBJECT

public:
    static constexpr int PageSize = 50;

    explicit SearchIndex(QObject* parent = nullptr);
    /// Ends its threads: a running step and what waits to be indexed are
    /// left to the next check, which reads them from the logs.
    ~SearchIndex() override;

    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }
    /// ROOT/logs; the index opens (and checks itself against the logs) once set.
    void setLogsFolder(const QString& folder);
    QString logsFolder() const { return logs; }
    /// The index file.
    QString indexPath() const;

    /// What the log writers tell of each batch; it outlives the index safely.
    std::shared_ptr<LogFeed> feed() const;

    /// Looks for query's lines older than the key before (0: the newest),
    /// at most limit of them, newest first; the answer comes with found(),
    /// and a later search() cancels this one (it is never answered).
    /// query.networks holds names of log folders.
    quint64 search(const SearchQuery& query, qint64 before = 0, int limit = PageSize);
    /// The running search ends unanswered.
    void cancel();

    SearchIndexStatus status() const { return current; }
    /// Makes the index anew from the logs.
    void rebuild();
    /// Blocks until everything handed in is indexed and no check or rebuild
    /// runs. For tests and benchmarks.
    bool waitForIdle(int msecs = -1);

signals:
    void found(const SearchResult& result);
    void statusChanged(const SearchIndexStatus& status);

private:
    void configure();
    void deliver(const SearchResult& result);
    void takeStatus(const SearchIndexStatus& status);

    bool enabled = true;
    QString logs;
    SearchIndexStatus current;
    quint64 latestId = 0;
    std::shared_ptr<IndexWorker> worker;
    std::unique_ptr<SearchRunner> runner;
};
