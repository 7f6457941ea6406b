#include "accountlogin.h"

#include <IrcConnection>

namespace {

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

// The longest piece of payload one AUTHENTICATE line may carry.
constexpr int payloadChunk = 400;

} // namespace

AccountLogin::AccountLogin(IrcConnection* connection)
    : QObject(connection)
    , connection(connection)
{
}

void AccountLogin::start(const QString& account, const QString& password)
{
    reset();
    if (password.isEmpty() || account.isEmpty())
        return;
    accountName = account;
    secret = password.toUtf8();
    state = State::Waiting;
}

void AccountLogin::reset()
{
    state = State::Idle;
    accountName.clear();
    loggedInAs.clear();
    mechanisms.clear();
    secret.fill('\0');
    secret.clear();
    toldNotOffered = false;
}

void AccountLogin::authenticate()
{
    if (state != State::Waiting)
        return;
    state = State::Authenticating;
    connection->sendData("AUTHENTICATE PLAIN");
}

void AccountLogin::notAvailable()
{
    if (state != State::Waiting || toldNotOffered)
        return;
    toldNotOffered = true;
    emit notOffered();
}

void AccountLogin::withdrawn()
{
    if (state != State::Authenticating)
        return;
    finish();
    emit failed(QStringLiteral("the server withdrew SASL"));
}

bool AccountLogin::handle(IrcMessage* message)
{
    if (state == State::Idle || state == State::Done)
        return false;
    if (message->type() == IrcMessage::Numeric) {
        const int code = static_cast<IrcNumericMessage*>(message)->code();
        onNumeric(code, message->parameters());
        return code >= RPL_LOGGEDIN && code <= RPL_SASLMECHS;
    }
    if (message->command() != QLatin1String("AUTHENTICATE"))
        return false;
    if (state == State::Authenticating && message->parameters().value(0) == QLatin1String("+"))
        sendPayload();
    return true;
}

void AccountLogin::onNumeric(int code, const QStringList& params)
{
    if (state != State::Authenticating && code >= ERR_NICKLOCKED && code <= ERR_SASLALREADY)
        return; // no login of ours under way
    switch (code) {
    case RPL_LOGGEDIN: loggedInAs = params.value(2); break;
    case RPL_SASLSUCCESS:
    case ERR_SASLALREADY: {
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

// PLAIN: authorization and authentication identity both the account, then
// the password; base64 in pieces of at most 400 characters, and "+" after a
// last piece of exactly 400. Every buffer that held the password, plain or
// encoded, is overwritten once the lines are sent (built by appending, so
// that no temporary copy is left behind unwiped).
void AccountLogin::sendPayload()
{
    const QByteArray account = accountName.toUtf8();
    QByteArray plain;
    plain.reserve(2 * account.size() + 2 + secret.size());
    plain.append(account).append('\0').append(account).append('\0').append(secret);
    QByteArray payload = plain.toBase64();
    plain.fill('\0');
    QByteArray line;
    line.reserve(int(sizeof("AUTHENTICATE ")) + payloadChunk);
    for (int at = 0; at < payload.size(); at += payloadChunk) {
        line.append("AUTHENTICATE ").append(payload.constData() + at, qMin(payloadChunk, payload.size() - at));
        connection->sendData(line);
        line.fill('\0');
        line.resize(0); // keeps its reserved capacity for the next piece
    }
    if (payload.size() % payloadChunk == 0)
        connection->sendData("AUTHENTICATE +");
    payload.fill('\0');
}

void AccountLogin::finish()
{
    reset();
    state = State::Done;
}
