// The credential store, asked without ever waiting for it: every request
// answers later, from the event loop, through a callback. Nothing here runs a
// nested event loop.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class Clock;
class QObject;

namespace Settings {

enum class StoreResult {
    Ok,       // read: found; write: stored or removed
    NotFound, // read: no entry
    Failed,   // no store, an error, or no answer in time
};

/// What runs the requests: the system's credential store (QtKeychain)
/// unless a test puts another in its place.
class CredentialBackend
{
public:
    virtual ~CredentialBackend() = default;
    /// error: the store's own words when the result is Failed.
    using ReadDone = std::function<void(StoreResult, const QString& password, const QString& error)>;
    using WriteDone = std::function<void(StoreResult, const QString& error)>;
    /// done runs once, later, from the event loop (never from inside this call).
    virtual void read(const QString& key, ReadDone done) = 0;
    /// An empty password removes the entry; a missing entry counts as removed.
    virtual void write(const QString& key, const QString& password, WriteDone done) = 0;
    /// No callback runs after this returns; what cannot be cancelled is left
    /// to end where it cannot reach this library.
    virtual void stop() = 0;
};

/// Replaces the backend (nullptr: the system's again); tests only.
void setCredentialBackend(std::unique_ptr<CredentialBackend> backend);
/// How long a request may take before it counts as failed.
constexpr int credentialTimeoutMs = 15000;
/// The clock that times the requests (nullptr: the system's again); tests
/// only, set while no request is unanswered.
void setCredentialClock(Clock* clock);

/// Reads the password for a secret key. done(ok, password) runs later from the
/// event loop, and only while context lives. A password typed in this process
/// and not (yet) taken by the store comes first; else the store's. A clear-text
/// value an older version left in the settings file is moved into the store
/// when it has none there, and leaves the file once stored; it is the answer
/// meanwhile. ok is false when the store failed or did not answer in time and
/// no clear-text value helped: the password is then unknown (empty).
void readPassword(const QString& key, QObject* context, std::function<void(bool ok, const QString& password)> done);

/// Reads both passwords (server, personal) and hands them over together; when
/// ok is false, error says why (the store's words, or that it did not answer).
/// group: the network's settings group; its credential entries are
/// inGroup(serverPasswordKey, group) and inGroup(personalPasswordKey, group)
/// (the first network's, group empty, are the keys themselves).
void readPasswords(
    QObject* context,
    std::function<void(bool ok, const QString& serverPassword, const QString& personalPassword, const QString& error)>
        done,
    const QString& group = QString());

/// Puts the password into the store (an empty one removes the entry) and drops
/// any clear-text copy from the settings file. done(stored) runs later, while
/// context lives. The password is this process's from the start, so that a
/// read before the store has answered gets it; a non-empty password the store
/// did not take stays in this process only (never written anywhere), and a
/// clear-text copy an older version left stays as it was.
void writePassword(const QString& key, const QString& password, QObject* context,
                   std::function<void(bool stored)> done);

/// done(key, error) runs, while context lives, each time the store did not
/// take a non-empty password (error: the store's words, or that it did not
/// answer); the password is then kept for this process only.
void whenPasswordNotSaved(QObject* context, std::function<void(const QString& key, const QString& error)> done);

/// The time-out's reason, as readPasswords() and whenPasswordNotSaved() give it.
QString noAnswerError();

/// Requests still unanswered.
int pendingCredentialRequests();
/// done runs (from the event loop, while context lives) once no request is
/// unanswered any more: at once when none is.
void whenCredentialsIdle(QObject* context, std::function<void()> done);

/// Shutdown: every request is answered no more, its timer and callback gone;
/// the backend stops. Later requests start afresh.
void stopCredentials();

} // namespace Settings
