// Private to the IRC layer: the client side of SCRAM-SHA-256 (RFC 5802,
// RFC 7677) and the framing of SASL payloads in AUTHENTICATE lines. Only the
// account login includes this; it knows nothing of IRC beyond the framing.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

/**
 * One SCRAM-SHA-256 exchange, from the client-first message to the check of
 * the server's signature. Owned by the account login for one attempt.
 *
 * It never holds the password: response() takes it, derives what the
 * exchange needs and overwrites its own intermediate keys. What it keeps is
 * the signature the server must send back, so a server that does not know
 * the password (or a reply that was tampered with) fails the login.
 */
class ScramClient
{
public:
    /// Iteration counts outside [1, maxIterations] are refused: the count
    /// sets the work we do, and a hostile server could make it endless.
    static constexpr int maxIterations = 1000000;
    /// Random bytes of a nonce (base64 encoded into 24 characters).
    static constexpr int nonceBytes = 18;

    /// user: the authentication identity (escaped here); nonce: the client
    /// nonce, random from the system's generator when empty (tests pass a
    /// fixed one).
    explicit ScramClient(const QString& user, const QByteArray& nonce = QByteArray());
    ~ScramClient();
    ScramClient(const ScramClient&) = delete;
    ScramClient& operator=(const ScramClient&) = delete;

    /// "n,,n=USER,r=NONCE"
    QByteArray clientFirst() const;
    /// The client-final message with the proof for serverFirst; empty when
    /// serverFirst is malformed, its nonce is not ours extended, its salt is
    /// not base64 or its iteration count is out of bounds (error() says which).
    QByteArray response(const QByteArray& serverFirst, const QByteArray& password);
    /// True only for "v=" with the signature the password gives; "e=...",
    /// another signature, or anything else is false (error() says which).
    bool verifyServerFinal(const QByteArray& serverFinal);
    /// Why the last step failed, in words for the Status tab.
    QString error() const { return failure; }

    /// The user name as SCRAM writes it: '=' as "=3D", ',' as "=2C".
    static QByteArray escapedUser(const QString& user);
    static QByteArray randomNonce();

private:
    QByteArray fail(const QString& why);

    QByteArray user;
    QByteArray nonce;
    QByteArray expectedSignature; // the server's, once the client-final is made
    QString failure;
};

/**
 * AUTHENTICATE framing (IRCv3 SASL): a base64 payload goes out in pieces of
 * 400 bytes; "+" stands for an empty payload and follows a last piece of
 * exactly 400. The server's pieces are put together the same way.
 */
namespace SaslFraming {

constexpr int chunkBytes = 400;
/// A reassembled payload longer than this (base64) ends the login.
constexpr int maxPayloadBytes = 16 * 1024;

/// The parameters of the AUTHENTICATE lines that carry base64.
QList<QByteArray> chunks(const QByteArray& base64);
/// Strict base64 (no stray characters); false when it is not.
bool decode(const QByteArray& base64, QByteArray* payload);

/// Collects the server's pieces.
class Reassembly
{
public:
    /// TooLong: more than maxPayloadBytes came.
    enum class Result { Partial, Complete, TooLong };
    /// Takes one AUTHENTICATE parameter; on Complete, *base64 is the whole
    /// payload as sent (empty for "+"). After Complete or TooLong the
    /// collection starts again.
    Result take(const QByteArray& piece, QByteArray* base64);
    void clear();

private:
    QByteArray collected;
};

} // namespace SaslFraming
