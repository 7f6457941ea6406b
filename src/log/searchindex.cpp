/*
 * SearchIndex lives on the GUI thread and owns two helpers: an IndexWorker, which is shared so log
 * writers can feed it, and a SearchRunner that runs queries on its own thread. Both report through
 * callbacks that post queued calls back to this object, so takeStatus() and deliver() always run
 * on its thread. Each search() takes the next id in latestId, and only the answer carrying the
 * latest id is emitted; cancel() bumps the id so that an answer still on its way is dropped.
 * Setting changes are handed to the worker together through configure().
 */
#include "searchindex.h"

#include "indexworker.h"
#include "searchrunner.h"

#include <QFile>

SearchIndex::SearchIndex(QObject* parent)
    : QObject(parent)
{
    // Registered so these types can travel through queued signals and the posted calls below.
    qRegisterMetaType<SearchResult>();
    qRegisterMetaType<SearchIndexStatus>();
    // Both threads tell this object on its own thread; what they post goes
    // with it when it is destroyed.
    worker = std::make_shared<IndexWorker>([this](const SearchIndexStatus& status) {
        QMetaObject::invokeMethod(
            this, [this, status] { takeStatus(status); }, Qt::QueuedConnection);
    });
    // The runner shares the worker so it can read its generation. Its last callback asks the
    // worker to check the index again when a search finds the index missing or damaged.
    runner = std::make_unique<SearchRunner>(
        worker,
        [this](const SearchResult& result) {
            QMetaObject::invokeMethod(
                this, [this, result] { deliver(result); }, Qt::QueuedConnection);
        },
        [w = worker.get()] { w->recheck(); });
}

SearchIndex::~SearchIndex()
{
    // The runner goes first: its destructor waits for the query thread, so no query is still
    // reading the index while the worker stops.
    runner.reset();
    worker->stop();
}

void SearchIndex::setEnabled(bool on)
{
    enabled = on;
    configure();
}

void SearchIndex::setLogsFolder(const QString& folder)
{
    logs = folder;
    configure();
}

void SearchIndex::configure()
{
    worker->configure(enabled, logs);
}

QString SearchIndex::indexPath() const
{
    return logs.isEmpty() ? QString() : IndexWorker::indexPathFor(logs);
}

std::shared_ptr<LogFeed> SearchIndex::feed() const
{
    return worker;
}

quint64 SearchIndex::search(const SearchQuery& query, qint64 before, int limit)
{
    const quint64 id = ++latestId;
    SearchRunner::Request request;
    request.id = id;
    request.query = query;
    request.before = before;
    // A limit of 0 or less still asks for one line.
    request.limit = qMax(1, limit);
    request.logs = logs;
    // With nothing to search, the runner is skipped. The answer is still posted rather than
    // emitted at once, so found() comes after the caller has the id, as it does for a real search.
    if (!enabled || logs.isEmpty()) {
        runner->cancel();
        SearchResult result;
        result.id = id;
        result.note = enabled ? QStringLiteral("No conversation has been logged yet")
                              : QStringLiteral(
                                  "Conversations are not logged (\"Keep logs of conversations\" is "
                                  "off in the settings): there is nothing to search");
        QMetaObject::invokeMethod(
            this, [this, result] { deliver(result); }, Qt::QueuedConnection);
        return id;
    }
    runner->submit(std::move(request));
    return id;
}

void SearchIndex::cancel()
{
    ++latestId;
    runner->cancel();
}

void SearchIndex::rebuild()
{
    worker->rebuild();
}

bool SearchIndex::waitForIdle(int msecs)
{
    return worker->waitForIdle(msecs);
}

// An answer is told with what the index is doing, when that means lines may be missing.
void SearchIndex::deliver(const SearchResult& result)
{
    // Only the newest id is answered. For example, search() returning 4 and then 5 means the
    // answer for 4 is dropped here.
    if (result.id != latestId)
        return; // a later search() or cancel() came meanwhile
    SearchResult told = result;
    if (told.note.isEmpty()) {
        // For example, 300 of 1200 bytes done gives "(25%)". The note is added only when the
        // runner gave none of its own.
        if (current.state == SearchIndexStatus::Rebuilding || current.state == SearchIndexStatus::Updating)
            told.note = QStringLiteral("The search index is being brought up to the logs (%1%): lines may be missing")
                            .arg(current.percent());
        else if (current.state == SearchIndexStatus::Failed)
            told.note = QStringLiteral("The search index cannot be written (%1)").arg(current.problem);
    }
    emit found(told);
}

void SearchIndex::takeStatus(const SearchIndexStatus& status)
{
    current = status;
    emit statusChanged(status);
}
