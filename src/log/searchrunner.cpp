/*
 * Runs searches one at a time on a thread of its own. submit() leaves only the newest request
 * waiting; run() takes it and execute() answers it. execute() opens the index, turns the in: and
 * network: filters into conversation ids, and builds a full-text match. It then takes keys in
 * range newest first, reads each line with its neighbours from its log file, and hands the result
 * to the deliver callback. A progress handler lets a newer request or cancel() stop the running
 * query. A missing or corrupt index is reported through the damaged callback.
 */
#include "searchrunner.h"

#include "indexworker.h"
#include "searchkeys.h"
#include "sqlitedb.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace {

/// How much of a log around a line is read for it and its neighbours.
constexpr qint64 ContextBytes = 4096;

struct Place
{
    QString file; // absolute
    QString network;
    QString conversation;
};

// The line at offset and the lines around it; false when offset is no
// line's start (the log changed since it was indexed).
bool readAround(QFile& file, qint64 offset, QByteArray* line, QByteArray* before, QByteArray* after)
{
    // The window spans up to ContextBytes on each side. For offset 100, it starts at 0 and reads
    // 4196 bytes, with the line at 100.
    const qint64 start = qMax<qint64>(0, offset - ContextBytes);
    if (!file.seek(start))
        return false;
    const QByteArray data = file.read(offset - start + ContextBytes);
    const int at = int(offset - start);
    // A real line start is preceded by a newline or is the start of the file.
    if (at >= data.size() || (at > 0 && data.at(at - 1) != '\n'))
        return false;
    int end = data.indexOf('\n', at);
    if (end < 0)
        end = data.size();
    *line = data.mid(at, end - at);
    after->clear();
    if (end < data.size()) {
        int next = data.indexOf('\n', end + 1);
        *after = data.mid(end + 1, (next < 0 ? data.size() : next) - end - 1);
    }
    before->clear();
    if (at > 0) {
        // Searching from at-2 skips the newline that ends the line before.
        const int from = data.lastIndexOf('\n', at - 2) + 1;
        *before = data.mid(from, at - 1 - from);
    }
    return true;
}

// FOLDER/NAME.log, neither part a way up.
bool isLogPath(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // For example, "net/#chan.log" passes, while "../x.log", "a/b/c.log" and "/x.log" fail (the
    // last gives an empty part).
    return parts.size() == 2 && path.endsWith(QLatin1String(".log"))
        && std::none_of(parts.cbegin(), parts.cend(), [](const QString& part) {
               return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
           });
}

void fillHit(SearchHit& hit, const QString& line)
{
    const qint64 second = SearchKeys::secondOfStamp(line);
    // The time comes from the key, not the stamp. If the stamp or the split fails, the raw text is
    // kept as an Event.
    hit.time = SearchKeys::timeOfKey(hit.key);
    hit.kind = LogLine::Event;
    if (second < 0 || !LogLine::split(line.mid(LogLine::StampLength + 1), &hit.kind, &hit.nick, &hit.text))
        hit.text = second < 0 ? line : line.mid(LogLine::StampLength + 1);
}

} // namespace

SearchRunner::SearchRunner(std::shared_ptr<IndexWorker> worker, Deliver deliver, Damaged damaged)
    : worker(std::move(worker))
    , deliver(std::move(deliver))
    , damaged(std::move(damaged))
{
    // run() holds this thread until the destructor sets stopping.
    thread.reset(QThread::create([this] { run(); }));
    thread->setObjectName(QStringLiteral("SearchQueries"));
    thread->start();
}

SearchRunner::~SearchRunner()
{
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        // Clearing latest, as cancel() does, makes the progress handler end a query in progress.
        latest = 0;
        wake.notify_one();
    }
    thread->wait();
}

void SearchRunner::submit(Request request)
{
    QMutexLocker lock(&mutex);
    // A request still waiting is replaced, so it never runs.
    latest = request.id;
    pending = std::move(request);
    wake.notify_one();
}

void SearchRunner::cancel()
{
    QMutexLocker lock(&mutex);
    latest = 0;
    // There is no wake: there is nothing for the thread to run.
    pending.reset();
}

void SearchRunner::run()
{
    for (;;) {
        Request request;
        {
            QMutexLocker lock(&mutex);
            while (!pending && !stopping)
                wake.wait(&mutex);
            if (stopping)
                break;
            request = std::move(*pending);
            pending.reset();
        }
        // Read by progress(), which SQLite calls on this same thread during execute().
        running = request.id;
        execute(request);
    }
    // The connection is closed on the thread that used it.
    db.reset();
}

// SQLite calls this every few thousand steps of a query: a newer request
// (or cancel()) ends the running one at once.
int SearchRunner::progress(void* self)
{
    auto* runner = static_cast<SearchRunner*>(self);
    return runner->isCancelled(runner->running) ? 1 : 0;
}

bool SearchRunner::openIndex(const QString& path)
{
    const int generation = worker->generation();
    // The index is reopened when the path differs or the worker's generation differs from the one
    // it was opened at.
    if (db && db->isOpen() && path == openPath && generation == openGeneration)
        return true;
    db = std::make_unique<SqliteDb>();
    if (!db->open(path, SqliteDb::Existing))
        return false;
    // The handler is called every 2000 virtual-machine steps.
    sqlite3_progress_handler(db->handle(), 2000, &SearchRunner::progress, this);
    openPath = path;
    openGeneration = generation;
    return true;
}

void SearchRunner::execute(const Request& request)
{
    SearchResult result;
    result.id = request.id;
    const SearchQuery& query = request.query;
    const QString path = IndexWorker::indexPathFor(request.logs);
    // Asks the worker to check the index again before answering with a note.
    if (!QFile::exists(path) || !openIndex(path)) {
        damaged();
        result.note = QStringLiteral("The search index is not there yet");
        if (!isCancelled(request.id))
            deliver(result);
        return;
    }

    // The conversations the filters leave (their ids are ours: bound as one
    // JSON array, never written into the statement).
    QHash<qint64, Place> places;
    {
        // All conversations are read: they both resolve the filters and name each hit.
        SqliteStatement convs(*db, "SELECT id, network, conversation FROM convs");
        while (convs.next())
            places.insert(convs.int64(0), Place{QString(), convs.text(1), convs.text(2)});
    }
    QStringList ins, nets;
    for (const QString& name : query.in)
        ins.append(SearchKeys::foldName(name));
    for (const QString& name : query.networks)
        nets.append(SearchKeys::foldName(name));
    QJsonArray convIds;
    QStringList convTokens;
    if (!ins.isEmpty() || !nets.isEmpty()) {
        for (auto it = places.cbegin(); it != places.cend(); ++it) {
            if ((ins.isEmpty() || ins.contains(SearchKeys::foldName(it->conversation)))
                && (nets.isEmpty() || nets.contains(SearchKeys::foldName(it->network)))) {
                convIds.append(it.key());
                convTokens.append(SearchKeys::conversationToken(it.key()));
            }
        }
        // If the filters match no conversation, an empty answer is given without running a query.
        if (convIds.isEmpty()) {
            if (!isCancelled(request.id))
                deliver(result);
            return;
        }
    }

    QStringList match;
    if (const QString text = query.textMatch(); !text.isEmpty())
        match.append(QStringLiteral("text : (%1)").arg(text));
    if (!query.from.isEmpty()) {
        QStringList nicks;
        for (const QString& nick : query.from)
            nicks.append(SearchKeys::nickToken(nick));
        match.append(QStringLiteral("who : (%1)").arg(nicks.join(QLatin1String(" OR "))));
    }
    // Conversation tokens join only an existing match. Without text or from:, the ids go as JSON
    // to the third statement instead.
    if (!convTokens.isEmpty() && !match.isEmpty())
        match.append(QStringLiteral("loc : (%1)").arg(convTokens.join(QLatin1String(" OR "))));

    // Both days are excluded: after:D starts at D+1's first key, and before:D ends below D's first
    // key.
    qint64 low = query.after.isValid() ? SearchKeys::keyOfDay(query.after.addDays(1)) : 0;
    qint64 high = query.before.isValid() ? SearchKeys::keyOfDay(query.before) : std::numeric_limits<qint64>::max();
    // Paging: the key of the previous page's last hit is an exclusive upper bound.
    if (request.before > 0)
        high = qMin(high, request.before);

    const char* sql = !match.isEmpty()
        ? "SELECT fts.rowid, lines.file, lines.offset FROM fts JOIN lines ON lines.id = fts.rowid "
          "WHERE fts MATCH ?1 AND fts.rowid >= ?2 AND fts.rowid < ?3 ORDER BY fts.rowid DESC LIMIT ?4"
        : convIds.isEmpty() ? "SELECT id, file, offset FROM lines WHERE id >= ?2 AND id < ?3 ORDER BY id DESC LIMIT ?4"
                            : "SELECT id, file, offset FROM lines WHERE id >= ?2 AND id < ?3 AND file IN "
                              "(SELECT files.id FROM files, json_each(?1) WHERE files.conv = json_each.value) "
                              "ORDER BY id DESC LIMIT ?4";
    SqliteStatement rows(*db, sql);
    rows.bind(1,
              !match.isEmpty() ? match.join(QLatin1String(" AND "))
                               : QString::fromUtf8(QJsonDocument(convIds).toJson(QJsonDocument::Compact)));
    rows.bind(2, low);
    rows.bind(3, high);
    // One row beyond the limit is fetched only to learn whether older lines match.
    rows.bind(4, qint64(request.limit) + 1);

    SqliteStatement fileOf(*db, "SELECT path, conv FROM files WHERE id = ?1");
    QHash<qint64, Place> files;
    QFile file;
    while (rows.next()) {
        if (result.hits.size() == request.limit) {
            result.more = true;
            break;
        }
        const qint64 fileId = rows.int64(1);
        // Each file's place is looked up once per search, and fileOf is reset so it can be reused.
        auto place = files.find(fileId);
        if (place == files.end()) {
            fileOf.bind(1, fileId);
            Place known;
            if (fileOf.next()) {
                known = places.value(fileOf.int64(1));
                // Only a log of the tree: the index's word is not taken for
                // a path elsewhere.
                if (isLogPath(fileOf.text(0)))
                    known.file = QDir(request.logs).filePath(fileOf.text(0));
            }
            fileOf.reset();
            place = files.insert(fileId, known);
        }
        // Consecutive hits in the same log share one open file.
        if (file.fileName() != place->file) {
            file.close();
            file.setFileName(place->file);
            if (!place->file.isEmpty())
                file.open(QIODevice::ReadOnly);
        }
        SearchHit hit;
        hit.key = rows.int64(0);
        hit.offset = rows.int64(2);
        QByteArray line, before, after;
        // A line no longer at its offset, or whose file could not be opened, is skipped without
        // counting toward the limit.
        if (!file.isOpen() || !readAround(file, hit.offset, &line, &before, &after))
            continue;
        hit.network = place->network;
        hit.conversation = place->conversation;
        hit.file = place->file;
        fillHit(hit, QString::fromUtf8(line));
        hit.before = QString::fromUtf8(before);
        hit.after = QString::fromUtf8(after);
        result.hits.append(hit);
    }
    // A stopped or superseded query is never answered.
    if (isCancelled(request.id))
        return;
    // A line no longer where the index says (a log changed by hand) is left
    // out; a damaged index is made anew.
    if (db->isCorrupt()) {
        db.reset();
        damaged();
        result.note = QStringLiteral("The search index does not match the logs: it is being made anew");
    } else if (!rows.done() && !result.more) {
        result.note = QStringLiteral("The search failed: %1").arg(db->error());
    }
    deliver(result);
}
