/*
 * Runs a SASL account login over an IRC connection as a small state machine. start stores the
 * account and password and moves to Waiting, and authenticate picks EXTERNAL, SCRAM-SHA-256 or
 * PLAIN from the server's list. handle feeds replies and AUTHENTICATE payloads into onNumeric and
 * onPayload, and refusals can restart the exchange with another mechanism through begin. Success
 * and failure end in finish, which wipes the secret and leaves the object Done; abort leaves it
 * Aborted until the server answers. handle ignores everything in Idle or Done, so start must come
 * first.
 */
#include "accountlogin.h"

#include <IrcConnection>

namespace {

// The SASL replies 900 to 908 are contiguous: handle claims that whole range as consumed, and
// onNumeric's range checks use 902 to 907 as the refusals.
enum Reply {
    RPL_WELCOME = 1,
    RPL_LOGGEDIN = 900,
    RPL_LOGGEDOUT = 901,
    ERR_NICKLOCKED = 902,
    RPL_SASLSUCCESS = 903,
    ERR_SASLFAIL = 904,
    ERR_SASLTOOLONG = 905,
    ERR_SASLABORTED = 906,
    ERR_SASLALREADY = 907,
    RPL_SASLMECHS = 908,
};

const QLatin1String scramName("SCRAM-SHA-256");
const QLatin1String plainName("PLAIN");
const QLatin1String externalName("EXTERNAL");

// Splits on commas, drops empty parts and trims each one, so "PLAIN,,EXTERNAL" and "PLAIN,
// EXTERNAL" both give [PLAIN, EXTERNAL]; an empty string gives an empty list, which callers read
// as "the server listed nothing".
QStringList mechanismList(const QString& mechanisms)
{
    QStringList listed = mechanisms.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& each : listed)
        each = each.trimmed();
    return listed;
}

// Zeros the bytes in place before clear releases the buffer.
void wipe(QByteArray* secret)
{
    secret->fill('\0');
    secret->clear();
}

} // namespace

AccountLogin::AccountLogin(IrcConnection* connection)
    : QObject(connection)
    , connection(connection)
{
}

void AccountLogin::start(const QString& account, const QString& password, bool withCertificate)
{
    // Clearing first keeps a previous connection's secret and state from carrying over.
    reset();
    // Without a certificate, both account and password are needed; otherwise the login stays Idle
    // and handle passes every message on.
    if (!withCertificate && (password.isEmpty() || account.isEmpty()))
        return;
    accountName = account;
    // With a certificate and no account, no secret is kept, so the password fallbacks stay off.
    if (!account.isEmpty())
        secret = password.toUtf8();
    external = withCertificate;
    state = State::Waiting;
}

void AccountLogin::reset()
{
    state = State::Idle;
    accountName.clear();
    loggedInAs.clear();
    mechanisms.clear();
    wipe(&secret);
    toldNotOffered = false;
    mechanism = Mechanism::Plain;
    mayFallBack = false;
    external = false;
    offered.clear();
    scramStep = ScramStep::Begin;
    scram.reset();
    incoming.clear();
}

bool AccountLogin::speaksOneOf(const QString& mechanisms) const
{
    const QStringList listed = mechanismList(mechanisms);
    // An empty list counts as usable because authenticate then guesses a mechanism. For example,
    // "PLAIN" with a certificate but no password gives false.
    if (listed.isEmpty() || (external && listed.contains(externalName, Qt::CaseInsensitive)))
        return true;
    return !secret.isEmpty()
        && (listed.contains(scramName, Qt::CaseInsensitive) || listed.contains(plainName, Qt::CaseInsensitive));
}

void AccountLogin::authenticate(const QString& offeredMechanisms)
{
    // Only a started, waiting login reacts; a second acknowledgement is ignored.
    if (state != State::Waiting)
        return;
    const QStringList listed = mechanismList(offeredMechanisms);
    // Kept so that fallBackToPassword has a list when no 908 came.
    offered = offeredMechanisms;
    mayFallBack = listed.isEmpty();
    // EXTERNAL wins whenever a certificate is presented and the server lists it or nothing. A
    // login with no usable mechanism is still Waiting here, so notAvailable reports it.
    if (external && (listed.isEmpty() || listed.contains(externalName, Qt::CaseInsensitive)))
        begin(Mechanism::External);
    else if (!beginWithPassword(listed))
        notAvailable();
}

bool AccountLogin::beginWithPassword(const QStringList& listed)
{
    if (secret.isEmpty())
        return false;
    // SCRAM is preferred and is the guess for an empty list: "PLAIN,EXTERNAL" gives PLAIN, while
    // "" gives SCRAM.
    if (listed.isEmpty() || listed.contains(scramName, Qt::CaseInsensitive))
        begin(Mechanism::Scram);
    else if (listed.contains(plainName, Qt::CaseInsensitive))
        begin(Mechanism::Plain);
    else
        return false;
    return true;
}

void AccountLogin::begin(Mechanism chosen)
{
    state = State::Authenticating;
    mechanism = chosen;
    scramStep = ScramStep::Begin;
    // A fresh ScramClient and an empty reassembly buffer let a fallback restart the exchange
    // without leftovers from the refused mechanism.
    scram.reset(chosen == Mechanism::Scram ? new ScramClient(accountName) : nullptr);
    incoming.clear();
    connection->sendData(chosen == Mechanism::Scram          ? "AUTHENTICATE SCRAM-SHA-256"
                             : chosen == Mechanism::External ? "AUTHENTICATE EXTERNAL"
                                                             : "AUTHENTICATE PLAIN");
}

void AccountLogin::notAvailable()
{
    // toldNotOffered is cleared only by reset, so notOffered fires at most once per start.
    if (state != State::Waiting || toldNotOffered)
        return;
    toldNotOffered = true;
    emit notOffered();
}

void AccountLogin::withdrawn()
{
    if (state != State::Authenticating)
        return;
    // finish runs before the signal, so slots already see Done.
    finish();
    emit failed(QStringLiteral("the server withdrew SASL"));
}

// The server's payloads may come in pieces (SaslFraming): each complete one
// goes on to the mechanism.
bool AccountLogin::handle(IrcMessage* message)
{
    if (state == State::Idle || state == State::Done)
        return false;
    if (message->type() == IrcMessage::Numeric) {
        const int code = static_cast<IrcNumericMessage*>(message)->code();
        onNumeric(code, message->parameters());
        // Only 900 to 908 are consumed; the welcome and other numerics go on to other handlers
        // after onNumeric has seen them.
        return code >= RPL_LOGGEDIN && code <= RPL_SASLMECHS;
    }
    if (message->command() != QLatin1String("AUTHENTICATE"))
        return false;
    // AUTHENTICATE lines that arrive outside an exchange, for example after an abort, are
    // swallowed.
    if (state != State::Authenticating)
        return true;
    QByteArray base64;
    // Any result other than TooLong or Complete means more pieces are still to come, and nothing
    // happens yet.
    const auto result = incoming.take(message->parameters().value(0).toLatin1(), &base64);
    QByteArray payload;
    if (result == SaslFraming::Reassembly::Result::TooLong)
        abort(QStringLiteral("the server's SASL message is too long"));
    else if (result == SaslFraming::Reassembly::Result::Complete && !SaslFraming::decode(base64, &payload))
        abort(QStringLiteral("the server's SASL message is not base64"));
    else if (result == SaslFraming::Reassembly::Result::Complete)
        onPayload(payload);
    // The decoded payload is wiped whichever branch ran.
    wipe(&payload);
    return true;
}

void AccountLogin::onNumeric(int code, const QStringList& params)
{
    if (state == State::Aborted) { // the server's answer to our "AUTHENTICATE *", or the welcome
        if ((code >= ERR_NICKLOCKED && code <= ERR_SASLALREADY) || code == RPL_WELCOME)
            finish();
        return;
    }
    if (state != State::Authenticating && code >= ERR_NICKLOCKED && code <= ERR_SASLALREADY)
        return; // no login of ours under way
    switch (code) {
    case RPL_LOGGEDIN: loggedInAs = params.value(2); break;
    case RPL_SASLSUCCESS:
        // A SCRAM success without a verified server signature is turned into a failure.
        if (mechanism == Mechanism::Scram && scramStep != ScramStep::Verified) {
            // The server says yes without having proved that it knows the password.
            finish();
            emit failed(QStringLiteral("the server did not prove that it knows the password"));
            break;
        }
        // A verified or non-SCRAM success is handled like 907, already logged in.
        Q_FALLTHROUGH();
    case ERR_SASLALREADY: {
        // The account named by 900 is preferred over the one asked for.
        const QString account = loggedInAs.isEmpty() ? accountName : loggedInAs;
        finish();
        emit loggedIn(account);
        break;
    }
    case RPL_SASLMECHS: mechanisms = params.value(1); break; // "908 nick EXTERNAL,PLAIN :are available ..."
    case ERR_NICKLOCKED:
    case ERR_SASLFAIL:
    case ERR_SASLTOOLONG:
    case ERR_SASLABORTED: {
        if (fallBackToPlain(code) || fallBackToPassword(code))
            break;
        // The server's text is the last parameter.
        QString reason = params.size() >= 2 ? params.last() : QString();
        if (!mechanisms.isEmpty())
            reason += QStringLiteral(" (mechanisms offered: %1)").arg(mechanisms.split(QLatin1Char(',')).join(", "));
        finish();
        emit failed(reason.trimmed());
        break;
    }
    case RPL_WELCOME: // registered without a list that offered sasl: it may come later (CAP NEW)
        if (state == State::Waiting)
            notAvailable();
        break;
    default: break;
    }
}

// A server that listed no mechanism and refuses SCRAM-SHA-256 before its
// challenge most likely does not know it: PLAIN follows, unless a 908 it
// sent names SCRAM-SHA-256 or no PLAIN.
bool AccountLogin::fallBackToPlain(int code)
{
    // This applies only to a 904 on a guessed SCRAM before the client-final was sent; after that
    // the server has seen a proof, and a refusal there means a wrong password.
    if (code != ERR_SASLFAIL || mechanism != Mechanism::Scram || !mayFallBack || scramStep >= ScramStep::SentFinal)
        return false;
    const QStringList listed = mechanismList(mechanisms);
    // A 908 of "EXTERNAL" blocks the fallback, while no 908 at all lets PLAIN follow.
    if (listed.contains(scramName, Qt::CaseInsensitive)
        || (!listed.isEmpty() && !listed.contains(plainName, Qt::CaseInsensitive)))
        return false;
    begin(Mechanism::Plain);
    return true;
}

// The certificate refused (not registered with services, say): the
// password, when there is one, by the mechanisms the server listed.
bool AccountLogin::fallBackToPassword(int code)
{
    if (code != ERR_SASLFAIL || mechanism != Mechanism::External || secret.isEmpty())
        return false;
    // The 908 list is preferred over the capability value; if both are empty, SCRAM is guessed.
    return beginWithPassword(mechanismList(mechanisms.isEmpty() ? offered : mechanisms));
}

// EXTERNAL: the server's empty challenge gets an empty answer (no
// authorization identity: the account is the certificate's).
void AccountLogin::onPayload(const QByteArray& payload)
{
    if (mechanism == Mechanism::External) {
        // Any non-empty challenge to EXTERNAL is treated as malformed.
        if (payload.isEmpty())
            connection->sendData("AUTHENTICATE +");
        else
            abort(QStringLiteral("the server's EXTERNAL exchange is malformed"));
    } else if (mechanism == Mechanism::Scram)
        onScramPayload(payload);
    else if (payload.isEmpty())
        sendPlain();
}

// Empty challenge -> client-first; server-first -> client-final with the
// proof; server-final -> its signature checked, then "+" (an empty answer).
void AccountLogin::onScramPayload(const QByteArray& payload)
{
    switch (scramStep) {
    case ScramStep::Begin: {
        if (!payload.isEmpty()) {
            abort(QStringLiteral("the server's SCRAM exchange is malformed"));
            return;
        }
        // Answers the server's empty "+" with the client-first message; the step advances only
        // after sending.
        QByteArray first = scram->clientFirst();
        sendPayload(&first);
        scramStep = ScramStep::SentFirst;
        break;
    }
    case ScramStep::SentFirst: {
        // The password enters only here. An empty result signals an error that ScramClient
        // describes.
        QByteArray clientFinal = scram->response(payload, secret);
        if (clientFinal.isEmpty()) {
            abort(scram->error());
            return;
        }
        sendPayload(&clientFinal);
        scramStep = ScramStep::SentFinal;
        break;
    }
    case ScramStep::SentFinal:
        // Success is accepted later only from Verified, so a bad signature here aborts before any
        // 903 can count.
        if (!scram->verifyServerFinal(payload)) {
            abort(scram->error());
            return;
        }
        scramStep = ScramStep::Verified;
        connection->sendData("AUTHENTICATE +");
        break;
    case ScramStep::Verified: abort(QStringLiteral("the server's SCRAM exchange is malformed")); break;
    }
}

// PLAIN: authorization and authentication identity both the account, then
// the password. Built by appending, so that no temporary copy is left
// behind unwiped.
void AccountLogin::sendPlain()
{
    const QByteArray account = accountName.toUtf8();
    QByteArray plain;
    // Reserving the exact size, for example 2+1+2+1+3 = 9 bytes for account "ab" and a 3-byte
    // secret, keeps the appends from reallocating and leaving copies.
    plain.reserve(2 * account.size() + 2 + secret.size());
    plain.append(account).append('\0').append(account).append('\0').append(secret);
    sendPayload(&plain);
}

// Every buffer that held the payload, plain or encoded, is overwritten once
// the lines are sent.
void AccountLogin::sendPayload(QByteArray* payload)
{
    // Each intermediate buffer is wiped as soon as the next one is built from it.
    QByteArray encoded = payload->toBase64();
    wipe(payload);
    QList<QByteArray> pieces = SaslFraming::chunks(encoded);
    wipe(&encoded);
    QByteArray line;
    // Capacity for the prefix and one chunk, so no piece makes the line reallocate.
    line.reserve(int(sizeof("AUTHENTICATE ")) + SaslFraming::chunkBytes);
    for (QByteArray& piece : pieces) {
        line.append("AUTHENTICATE ").append(piece);
        connection->sendData(line);
        line.fill('\0');
        line.resize(0); // keeps its reserved capacity for the next piece
        piece.fill('\0');
    }
}

void AccountLogin::abort(const QString& reason)
{
    // finish runs before state is set, so the exchange stays Aborted and onNumeric absorbs the
    // server's reply to "*".
    connection->sendData("AUTHENTICATE *");
    finish();
    state = State::Aborted;
    emit failed(reason);
}

void AccountLogin::finish()
{
    // Clears every field, secret included, and then marks the login Done so handle stops taking
    // messages.
    reset();
    state = State::Done;
}
