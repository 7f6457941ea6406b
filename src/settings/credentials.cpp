/*
 * Reads and writes passwords through a credential-store backend (QKeychain unless
 * setCredentialBackend installs another), never waiting for the answer. Every read or write opens
 * a request in a shared table with a time-out timer; the backend's callback or the timer calls
 * settle, and whichever comes first answers the request, then the idle watchers are told once
 * nothing is pending. Passwords typed in this process stay in memory until the store takes them,
 * so reads meanwhile get them. A clear-text copy found in the settings file moves into the store.
 * The backend, clock and table are process-wide statics; stopCredentials drops the backend and
 * table, and later calls create them again.
 */
#include "credentials.h"

#include "clock.h"
#include "settings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSettings>

#include <qt5keychain/keychain.h>

#include <dlfcn.h>

#include <algorithm>

namespace Settings {

namespace {

// Null until setCredentialClock sets one; openRequest then falls back to the system clock.
Clock*& requestClock()
{
    static Clock* clock = nullptr;
    return clock;
}

// Passwords typed in this process that the credential store has not taken
// (yet): they are the answer to a read meanwhile, and for the rest of the
// process when the store refused them. Only ever in memory.
QHash<QString, QString>& unsavedPasswords()
{
    static QHash<QString, QString> passwords;
    return passwords;
}

// Any error other than a missing entry counts as a failure.
StoreResult resultOf(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoError: return StoreResult::Ok;
    case QKeychain::EntryNotFound: return StoreResult::NotFound;
    default: return StoreResult::Failed;
    }
}

QString errorOf(const QKeychain::Job& job)
{
    // Only failures carry text, so a missing entry is not reported as an error.
    return resultOf(job) == StoreResult::Failed ? job.errorString() : QString();
}

// A job of the credential store cannot be cancelled once it runs: the
// store's library calls back into it when the answer comes. One still
// running at stop() is left to end on its own (it deletes itself), so that
// library stays loaded for the rest of the process, whether or not this
// plug-in is unloaded.
void keepKeychainLibraryLoaded()
{
    Dl_info info{};
    // RTLD_NOLOAD only takes another handle on the already loaded library, and RTLD_NODELETE keeps
    // it from being unloaded when its handles are closed.
    if (dladdr(reinterpret_cast<const void*>(&QKeychain::Job::staticMetaObject), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

class KeychainBackend : public CredentialBackend
{
public:
    // Stopping first drops the connections whose lambdas capture this, so no job calls into a
    // destroyed backend.
    ~KeychainBackend() override { stop(); }

    void read(const QString& key, ReadDone done) override
    {
        auto* job = new QKeychain::ReadPasswordJob(keychainService);
        job->setKey(key);
        track(job, [job, done] { done(resultOf(*job), job->textData(), errorOf(*job)); });
    }

    void write(const QString& key, const QString& password, WriteDone done) override
    {
        // An empty password deletes the entry; an entry already missing counts as deleted.
        if (password.isEmpty()) {
            auto* job = new QKeychain::DeletePasswordJob(keychainService);
            job->setKey(key);
            track(job, [job, done] {
                const StoreResult result = resultOf(*job);
                done(result == StoreResult::NotFound ? StoreResult::Ok : result, errorOf(*job));
            });
            return;
        }
        auto* job = new QKeychain::WritePasswordJob(keychainService);
        job->setKey(key);
        job->setTextData(password);
        track(job, [job, done] { done(resultOf(*job), errorOf(*job)); });
    }

    void stop() override
    {
        // A second stop, or one before any job, does nothing.
        if (!guard)
            return;
        // The guard is the context of every finished connection, so destroying it disconnects them
        // all; running jobs still finish and delete themselves.
        guard.reset(); // every job forgets us
        if (!running.isEmpty())
            keepKeychainLibraryLoaded();
        running.clear();
    }

private:
    void track(QKeychain::Job* job, std::function<void()> finished)
    {
        if (!guard)
            guard = std::make_unique<QObject>();
        // The job deletes itself after finished, so nothing here frees it.
        job->setAutoDelete(true);
        running.insert(job);
        QObject::connect(job, &QKeychain::Job::finished, guard.get(), [this, job, finished] {
            running.remove(job);
            finished();
        });
        job->start();
    }

    std::unique_ptr<QObject> guard; // the context of every connection to a job
    QSet<QKeychain::Job*> running;
};

// Either the backend setCredentialBackend installed or, on first use, a KeychainBackend.
std::unique_ptr<CredentialBackend>& backendSlot()
{
    static std::unique_ptr<CredentialBackend> backend;
    return backend;
}

CredentialBackend& backend()
{
    auto& slot = backendSlot();
    if (!slot)
        slot = std::make_unique<KeychainBackend>();
    return *slot;
}

using Answer = std::function<void(StoreResult, const QString& password, const QString& error)>;
using NotSaved = std::function<void(const QString& key, const QString& error)>;

// The requests not yet answered, each with the timer after which it counts
// as failed (a timer of the clock set, else of the system's). Lives from the
// first request to stopCredentials().
struct RequestTable
{
    struct Pending
    {
        Answer answer;
        // Deleted by settle, or with owner when the table is reset.
        ClockTimer* timer = nullptr; // child of owner
    };
    QObject owner;
    QHash<quint64, Pending> pending;
    // Ids start at 1 and only grow while the table lives, so an answer arriving after its time-out
    // finds no entry.
    quint64 last = 0;
    // QPointer contexts let callbacks whose context was destroyed be skipped.
    QList<QPair<QPointer<QObject>, std::function<void()>>> idleWatchers;
    QList<QPair<QPointer<QObject>, NotSaved>> notSavedWatchers;
};

std::unique_ptr<RequestTable>& requestTable()
{
    static std::unique_ptr<RequestTable> table;
    return table;
}

RequestTable& openTable()
{
    auto& table = requestTable();
    if (!table)
        table = std::make_unique<RequestTable>();
    return *table;
}

void tellNotSaved(const QString& key, const QString& error)
{
    RequestTable* table = requestTable().get();
    if (!table)
        return;
    auto& watchers = table->notSavedWatchers;
    // Watchers of destroyed contexts are pruned first; the loop runs over a copy so a callback
    // that adds a watcher does not disturb it.
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(), [](const auto& watcher) { return !watcher.first; }),
                   watchers.end());
    const auto current = watchers;
    for (const auto& watcher : current) {
        if (watcher.first)
            watcher.second(key, error);
    }
}

void tellIdleWatchers()
{
    RequestTable* table = requestTable().get();
    if (!table || !table->pending.isEmpty())
        return;
    // The watchers are taken out before any is called, so each runs once and one added by a
    // callback waits for the next idle moment.
    const auto watchers = std::move(table->idleWatchers);
    table->idleWatchers.clear();
    for (const auto& watcher : watchers) {
        if (watcher.first)
            watcher.second();
    }
}

void settle(quint64 id, StoreResult result, const QString& password, const QString& error = QString())
{
    RequestTable* table = requestTable().get();
    if (!table)
        return;
    const auto found = table->pending.find(id);
    if (found == table->pending.end())
        return; // answered already (a late answer after the time-out)
    // Copied and erased before the answer runs, since the answer may open new requests and change
    // the hash.
    const RequestTable::Pending request = found.value();
    table->pending.erase(found);
    request.timer->stop();
    // deleteLater, not delete: settle may be running inside this timer's own timeout.
    request.timer->deleteLater();
    request.answer(result, password, error);
    tellIdleWatchers();
}

quint64 openRequest(Answer answer)
{
    RequestTable& table = openTable();
    const quint64 id = ++table.last;
    Clock* clock = requestClock() ? requestClock() : Clock::system();
    ClockTimer* timer = clock->createTimer(&table.owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, &table.owner,
                     [id] { settle(id, StoreResult::Failed, QString(), noAnswerError()); });
    table.pending.insert(id, {std::move(answer), timer});
    timer->start(credentialTimeoutMs);
    return id;
}

// Answers a request from the event loop, without asking the store.
void settleLater(quint64 id, StoreResult result, const QString& password)
{
    // Queued, so the answer arrives after the caller returns, as a store's answer would.
    QMetaObject::invokeMethod(
        &openTable().owner, [id, result, password] { settle(id, result, password); }, Qt::QueuedConnection);
}

QString clearTextPassword(const QString& key)
{
    return openStore()->value(key).toString();
}

// Drops the clear-text copy, but only the one that was moved.
void removeClearText(const QString& key, const QString& moved)
{
    const auto store = openStore();
    // A null moved removes the copy unconditionally; otherwise only while the file still holds the
    // moved value, so a value written to the file meanwhile stays.
    if (store->contains(key) && (moved.isNull() || store->value(key).toString() == moved))
        store->remove(key);
}

// A clear-text password of an older version goes into the store, and out of
// the file once the store holds it.
void moveIntoStore(const QString& key, const QString& password)
{
    // No one waits for this answer, but the request still counts as pending for the idle watchers.
    const quint64 id = openRequest([key, password](StoreResult result, const QString&, const QString&) {
        if (result == StoreResult::Ok)
            removeClearText(key, password);
    });
    backend().write(key, password,
                    [id](StoreResult result, const QString& error) { settle(id, result, QString(), error); });
}

using ReadAnswer = std::function<void(bool ok, const QString& password, const QString& error)>;

void readPasswordWithError(const QString& key, QObject* context, ReadAnswer done)
{
    const QPointer<QObject> receiver = context;
    // With no context the answer is always delivered; with one, only while it still exists.
    const bool guarded = context != nullptr;
    auto deliver = [receiver, guarded, done](bool ok, const QString& password, const QString& error) {
        if (!guarded || receiver)
            done(ok, password, error);
    };
    const auto& unsaved = unsavedPasswords();
    const auto kept = unsaved.constFind(key);
    if (kept != unsaved.constEnd()) {
        const quint64 id = openRequest(
            [deliver](StoreResult, const QString& password, const QString&) { deliver(true, password, QString()); });
        // Still answered through a request, so it is asynchronous and counted as pending.
        settleLater(id, StoreResult::Ok, *kept);
        return;
    }
    const quint64 id = openRequest([key, deliver](StoreResult result, const QString& password, const QString& error) {
        // A password typed while the store was being asked wins.
        const auto typed = unsavedPasswords().constFind(key);
        if (typed != unsavedPasswords().constEnd()) {
            deliver(true, *typed, QString());
            return;
        }
        const QString clearText = clearTextPassword(key);
        switch (result) {
        // The store's value wins, and any clear-text copy in the file is removed.
        case StoreResult::Ok:
            if (!clearText.isNull())
                removeClearText(key, QString()); // the store's wins: the old copy is of no use
            deliver(true, password, QString());
            break;
        case StoreResult::NotFound:
            // For example, the store has no entry and the file holds a password: that password is
            // the answer, and it is copied into the store.
            if (!clearText.isEmpty())
                moveIntoStore(key, clearText);
            deliver(true, clearText, QString());
            break;
        // Succeeds only if the file still holds a non-empty password; the store's error goes with
        // it.
        case StoreResult::Failed: deliver(!clearText.isEmpty(), clearText, error); break;
        }
    });
    backend().read(key, [id](StoreResult result, const QString& password, const QString& error) {
        settle(id, result, password, error);
    });
}

} // namespace

QString noAnswerError()
{
    // Integer division: whole seconds, rounded down.
    return QStringLiteral("no answer within %1 seconds").arg(credentialTimeoutMs / 1000);
}

void setCredentialBackend(std::unique_ptr<CredentialBackend> replacement)
{
    // The old backend is stopped before it is replaced, so its running jobs never answer.
    if (backendSlot())
        backendSlot()->stop();
    backendSlot() = std::move(replacement);
}

void setCredentialClock(Clock* clock)
{
    requestClock() = clock;
}

void readPassword(const QString& key, QObject* context, std::function<void(bool ok, const QString& password)> done)
{
    readPasswordWithError(key, context,
                          [done](bool ok, const QString& password, const QString&) { done(ok, password); });
}

void readPasswords(
    QObject* context,
    std::function<void(bool ok, const QString& serverPassword, const QString& personalPassword, const QString& error)>
        done,
    const QString& group)
{
    struct Both
    {
        // Shared by both answers; done runs after the second, ok only if both were ok, with the
        // first error kept. If the context is destroyed, neither answer arrives and done never
        // runs.
        int answers = 0;
        bool ok = true;
        QString server;
        QString personal;
        QString error;
    };
    auto both = std::make_shared<Both>();
    // field points at the member that answer fills, server or personal.
    auto take = [both, done](bool ok, const QString& password, const QString& error, QString Both::*field) {
        both->ok = both->ok && ok;
        (*both).*field = password;
        if (!ok && both->error.isEmpty())
            both->error = error;
        if (++both->answers == 2)
            done(both->ok, both->server, both->personal, both->error);
    };
    readPasswordWithError(
        inGroup(serverPasswordKey, group).key, context,
        [take](bool ok, const QString& password, const QString& error) { take(ok, password, error, &Both::server); });
    readPasswordWithError(
        inGroup(personalPasswordKey, group).key, context,
        [take](bool ok, const QString& password, const QString& error) { take(ok, password, error, &Both::personal); });
}

void writePassword(const QString& key, const QString& password, QObject* context, std::function<void(bool stored)> done)
{
    const QPointer<QObject> receiver = context;
    const bool guarded = context != nullptr;
    // Ours from now on: a connection made before the store answers uses it.
    unsavedPasswords().insert(key, password);
    const quint64 id = openRequest(
        [key, password, receiver, guarded, done](StoreResult result, const QString&, const QString& error) {
            bool stored = true;
            // On success the file's clear-text copy goes too, and the memory copy unless a newer
            // one replaced it.
            if (result == StoreResult::Ok) {
                // The store holds it now, unless a newer one was typed meanwhile.
                if (unsavedPasswords().value(key) == password)
                    unsavedPasswords().remove(key);
                openStore()->remove(key);
            } else if (password.isEmpty()) {
                // Deleting an entry failed: the file's copy is removed anyway and it counts as
                // stored.
                openStore()->remove(key);
            } else {
                // The typed password stays in memory for the rest of the process and the not-saved
                // watchers are told.
                stored = false;
            }
            // The caller is answered before the not-saved watchers.
            if (done && (!guarded || receiver))
                done(stored);
            if (!stored)
                tellNotSaved(key, error);
        });
    backend().write(key, password,
                    [id](StoreResult result, const QString& error) { settle(id, result, QString(), error); });
}

int pendingCredentialRequests()
{
    const auto& table = requestTable();
    // No table means nothing was asked since the last stopCredentials.
    return table ? table->pending.size() : 0;
}

void whenCredentialsIdle(QObject* context, std::function<void()> done)
{
    RequestTable& table = openTable();
    table.idleWatchers.append({context, std::move(done)});
    // The check runs from the event loop, so done is never called before this returns; with
    // requests pending it runs after the last one settles.
    QMetaObject::invokeMethod(&table.owner, &tellIdleWatchers, Qt::QueuedConnection);
}

void whenPasswordNotSaved(QObject* context, std::function<void(const QString& key, const QString& error)> done)
{
    // Kept until stopCredentials resets the table; a destroyed context is pruned at the next
    // notification.
    openTable().notSavedWatchers.append({context, std::move(done)});
}

// Pending answers are dropped without being called and their timers deleted with the table; typed
// passwords kept in memory and the clock set stay.
void stopCredentials()
{
    if (backendSlot())
        backendSlot()->stop();
    backendSlot().reset();
    requestTable().reset();
}

} // namespace Settings
