/*
 * Runs the client half of a SCRAM-SHA-256 login and frames SASL payloads for AUTHENTICATE lines. A
 * ScramClient is used in order: clientFirst() opens, response() parses the server-first message,
 * derives the keys with PBKDF2 and returns the client-final message, keeping only the server
 * signature it expects, and verifyServerFinal() compares that signature. Every failure goes
 * through fail(), which records the reason for error() and wipes the kept signature. SaslFraming
 * cuts base64 into 400-byte pieces, and Reassembly joins the server's pieces until a short piece
 * or "+" ends the payload.
 */
#include "scramclient.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <algorithm>
#include <iterator>

namespace {

constexpr auto sha256 = QCryptographicHash::Sha256;

// "c=biws": base64 of the GS2 header "n,," (no channel binding, no authzid).
const QByteArray gs2Header("n,,");

QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, sha256);
}

void wipe(QByteArray* secret)
{
    // The bytes are zeroed before clear() drops the buffer.
    secret->fill('\0');
    secret->clear();
}

// Equal in length and bytes, in a time that does not tell where they differ.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    // Every byte's XOR is OR-ed into one value, so the loop always runs the whole length instead
    // of stopping at the first difference.
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// "x=value": the value when the attribute is named x, else null.
QByteArray attribute(const QByteArray& part, char name)
{
    if (part.size() < 2 || part.at(0) != name || part.at(1) != '=')
        return QByteArray();
    const QByteArray value = part.mid(2);
    // mid() of a bare "x=" may give a null array; turning it into an empty one keeps "given but
    // empty" apart from "not this attribute", which callers test with isNull().
    return value.isNull() ? QByteArray("") : value;
}

bool decodeBase64(const QByteArray& text, QByteArray* decoded)
{
    // AbortOnBase64DecodingErrors makes any stray character a failure instead of being skipped.
    const QByteArray::FromBase64Result result
        = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *decoded = result.decoded;
    return true;
}

// The iteration count: digits only, 1 to maxIterations; 0 when not.
int iterationCount(const QByteArray& text)
{
    // Seven digits are enough for maxIterations and keep toInt() from overflowing; "1000001"
    // passes this length check but fails the bound below, and "0" fails it too.
    if (text.isEmpty() || text.size() > 7)
        return 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
    }
    const int count = text.toInt();
    return count >= 1 && count <= ScramClient::maxIterations ? count : 0;
}

// SASLprep's normalisation (NFKC) of a password that is not ASCII; its
// mapping and prohibition tables are left out (an ASCII password, by far
// the usual one, is unchanged by all of it). The copies made are wiped.
QByteArray preparedPassword(const QByteArray& password)
{
    const bool ascii
        = std::all_of(password.cbegin(), password.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // ASCII input is copied unchanged, since NFKC leaves ASCII as it is.
    if (ascii)
        return QByteArray(password.constData(), password.size());
    QString text = QString::fromUtf8(password);
    QString normalized = text.normalized(QString::NormalizationForm_KC);
    QByteArray prepared = normalized.toUtf8();
    text.fill(QChar(u'\0'));
    normalized.fill(QChar(u'\0'));
    return prepared;
}

} // namespace

ScramClient::ScramClient(const QString& user, const QByteArray& nonce)
    : user(escapedUser(user))
    , nonce(nonce.isEmpty() ? randomNonce() : nonce)
{
}

ScramClient::~ScramClient()
{
    wipe(&expectedSignature);
}

QByteArray ScramClient::escapedUser(const QString& user)
{
    QByteArray escaped = user.toUtf8();
    // '=' is escaped before ',' so the '=' of "=2C" is not escaped again: "a,b=c" becomes
    // "a=2Cb=3Dc".
    escaped.replace('=', "=3D").replace(',', "=2C");
    return escaped;
}

QByteArray ScramClient::randomNonce()
{
    // (18 + 3) / 4 gives 5 words, 20 bytes; only the first 18 go into the nonce, which base64
    // turns into 24 characters with no padding.
    quint32 words[(nonceBytes + 3) / 4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray nonce = QByteArray(reinterpret_cast<const char*>(words), nonceBytes).toBase64();
    std::fill(std::begin(words), std::end(words), 0);
    return nonce;
}

QByteArray ScramClient::clientFirst() const
{
    return gs2Header + "n=" + user + ",r=" + nonce;
}

QByteArray ScramClient::fail(const QString& why)
{
    failure = why;
    wipe(&expectedSignature);
    return QByteArray();
}

// server-first: [m=...,] r=NONCE,s=SALT,i=COUNT[,extensions]. A leading
// mandatory extension ("m=") is one we do not know: the exchange fails.
QByteArray ScramClient::response(const QByteArray& serverFirst, const QByteArray& password)
{
    // r, s and i must be the first three attributes in that order, so a leading "m=" fails the 'r'
    // check as malformed; anything after the third is ignored.
    const QList<QByteArray> parts = serverFirst.split(',');
    if (parts.size() < 3)
        return fail(QStringLiteral("the server's SCRAM challenge is malformed"));
    const QByteArray serverNonce = attribute(parts.at(0), 'r');
    const QByteArray saltText = attribute(parts.at(1), 's');
    const QByteArray countText = attribute(parts.at(2), 'i');
    if (serverNonce.isNull() || saltText.isNull() || countText.isNull())
        return fail(QStringLiteral("the server's SCRAM challenge is malformed"));
    // The server's nonce must start with ours and be strictly longer, so a nonce that merely
    // repeats ours is refused.
    if (serverNonce.size() <= nonce.size() || !serverNonce.startsWith(nonce))
        return fail(QStringLiteral("the server's SCRAM nonce does not extend ours"));
    QByteArray salt;
    if (saltText.isEmpty() || !decodeBase64(saltText, &salt) || salt.isEmpty())
        return fail(QStringLiteral("the server's SCRAM salt is not base64"));
    const int iterations = iterationCount(countText);
    if (iterations == 0)
        return fail(QStringLiteral("the server's SCRAM iteration count is out of bounds (1 to %1)").arg(maxIterations));

    const QByteArray withoutProof = "c=" + gs2Header.toBase64() + ",r=" + serverNonce;
    // The auth message is the client-first without its GS2 header, the server-first as received,
    // and the client-final up to its proof, joined by commas.
    const QByteArray authMessage = clientFirst().mid(gs2Header.size()) + ',' + serverFirst + ',' + withoutProof;
    QByteArray prepared = preparedPassword(password);
    // 32 bytes is the size of a SHA-256 digest, so every key below matches the proof byte for
    // byte.
    QByteArray salted = QPasswordDigestor::deriveKeyPbkdf2(sha256, prepared, salt, iterations, 32);
    wipe(&prepared);
    QByteArray clientKey = hmac(salted, "Client Key");
    QByteArray storedKey = QCryptographicHash::hash(clientKey, sha256);
    QByteArray proof = hmac(storedKey, authMessage);
    // The proof is the client key XOR its signature over the auth message; both are 32 bytes.
    for (int i = 0; i < proof.size(); ++i)
        proof[i] = char(proof.at(i) ^ clientKey.at(i));
    QByteArray serverKey = hmac(salted, "Server Key");
    expectedSignature = hmac(serverKey, authMessage);
    const QByteArray clientFinal = withoutProof + ",p=" + proof.toBase64();
    for (QByteArray* secret : {&salted, &clientKey, &storedKey, &proof, &serverKey})
        wipe(secret);
    return clientFinal;
}

// server-final: "v=SIGNATURE" or "e=ERROR"; extensions after it are ignored.
bool ScramClient::verifyServerFinal(const QByteArray& serverFinal)
{
    // An empty signature means response() has not succeeded yet, or the exchange already ended or
    // failed.
    if (expectedSignature.isEmpty()) {
        fail(QStringLiteral("the server ended SCRAM before its challenge"));
        return false;
    }
    const QByteArray first = serverFinal.split(',').value(0);
    const QByteArray error = attribute(first, 'e');
    if (!error.isNull()) {
        // The server's text is cut to 100 bytes before it goes into the message.
        fail(QStringLiteral("the server refused the SCRAM proof (%1)").arg(QString::fromUtf8(error.left(100))));
        return false;
    }
    QByteArray signature;
    const QByteArray verifier = attribute(first, 'v');
    if (verifier.isNull() || !decodeBase64(verifier, &signature) || !sameBytes(signature, expectedSignature)) {
        fail(QStringLiteral("the server did not prove that it knows the password"));
        return false;
    }
    // Once used, the signature is wiped, so a second server-final fails.
    wipe(&expectedSignature);
    failure.clear();
    return true;
}

namespace SaslFraming {

QList<QByteArray> chunks(const QByteArray& base64)
{
    QList<QByteArray> pieces;
    for (int at = 0; at < base64.size(); at += chunkBytes)
        pieces.append(base64.mid(at, chunkBytes));
    // An exact multiple of 400 ends with "+": 800 bytes give two pieces and "+", 0 bytes only "+",
    // 401 bytes a piece of 400 and one of 1.
    if (base64.size() % chunkBytes == 0)
        pieces.append(QByteArrayLiteral("+"));
    return pieces;
}

bool decode(const QByteArray& base64, QByteArray* payload)
{
    return decodeBase64(base64, payload);
}

Reassembly::Result Reassembly::take(const QByteArray& piece, QByteArray* base64)
{
    // A piece shorter than 400 or a lone "+" ends the payload; the "+" itself is never collected.
    const bool last = piece == "+" || piece.size() < chunkBytes;
    if (piece != "+")
        collected += piece;
    // The bound is checked after appending, and clearing lets the next take() start over.
    if (collected.size() > maxPayloadBytes) {
        clear();
        return Result::TooLong;
    }
    if (!last)
        return Result::Partial;
    *base64 = collected;
    clear();
    return Result::Complete;
}

void Reassembly::clear()
{
    collected.clear();
}

} // namespace SaslFraming
