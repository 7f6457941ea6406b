// The SCRAM-SHA-256 client of the account login and the framing of SASL
// payloads in AUTHENTICATE lines, against the RFC 7677 example and servers
// that get it wrong.
#include "tst_irc.h"

#include "scramclient.h"

namespace {

// RFC 7677, section 3.
const QString vectorUser = QStringLiteral("user");
// A fixed nonce makes each client message predictable, so it can be compared byte for byte.
const QByteArray vectorPassword("pencil");
const QByteArray vectorNonce("rOprNGfwEbeRWgbNEkqO");
// The server's nonce starts with our nonce, followed by its own part. The salt and the iteration
// count come after it.
const QByteArray
    vectorServerFirst("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096");
const QByteArray vectorClientFinal(
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
    "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
const QByteArray vectorServerFinal("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");

} // namespace

// The calls follow the exchange order: clientFirst, then response to the server's challenge, then
// verifyServerFinal.
void tst_Irc::scramRfc7677Vector()
{
    ScramClient client(vectorUser, vectorNonce);
    // The client's first message is the "n,," header, then the user and our nonce.
    QCOMPARE(client.clientFirst(), QByteArray("n,,n=user,r=rOprNGfwEbeRWgbNEkqO"));
    QCOMPARE(client.response(vectorServerFirst, vectorPassword), vectorClientFinal);
    // If verification fails, the client's error text becomes the failure message.
    QVERIFY2(client.verifyServerFinal(vectorServerFinal), qPrintable(client.error()));
    QVERIFY(client.error().isEmpty());
}

// serverFinal matters only for rows whose serverFirst is accepted. Those rows carry the vector's
// own nonce, salt and count.
void tst_Irc::scramRefusesBadServers_data()
{
    QTest::addColumn<QByteArray>("serverFirst");
    QTest::addColumn<QByteArray>("serverFinal"); // checked when serverFirst is taken
    QTest::addColumn<QString>("error");

    const QByteArray salt = ",s=W22ZaJ0SNY7soEsUEjb6gQ==";
    const QByteArray serverNonce = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    const QByteArray good = serverNonce + salt + ",i=4096";
    const QString malformed = QStringLiteral("the server's SCRAM challenge is malformed");
    const QString outOfBounds = QStringLiteral("the server's SCRAM iteration count is out of bounds (1 to 1000000)");
    const QString notProved = QStringLiteral("the server did not prove that it knows the password");
    // This signature differs from the genuine one in its first character only.
    QTest::newRow("tampered signature") << good << QByteArray("v=7rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")
                                        << notProved;
    QTest::newRow("signature of another length")
        << good << QByteArray("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl9") << notProved;
    QTest::newRow("signature not base64") << good << QByteArray("v=6rri*TRBi23") << notProved;
    QTest::newRow("no signature") << good << QByteArray() << notProved;
    QTest::newRow("other attribute") << good << QByteArray("x=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=")
                                     << notProved;
    // An "e=" attribute gives its own message, which contains the server's value.
    QTest::newRow("server error") << good << QByteArray("e=invalid-proof")
                                  << QStringLiteral("the server refused the SCRAM proof (invalid-proof)");
    QTest::newRow("another nonce") << "r=XXprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0" + salt + ",i=4096"
                                   << QByteArray() << QStringLiteral("the server's SCRAM nonce does not extend ours");
    // A server nonce equal to ours is refused, because it must add to ours.
    QTest::newRow("our nonce only") << "r=rOprNGfwEbeRWgbNEkqO" + salt + ",i=4096" << QByteArray()
                                    << QStringLiteral("the server's SCRAM nonce does not extend ours");
    // The count must lie between 1 and 1000000. Zero, a negative count, 1000001 and a count that
    // is not a number all give the same message.
    QTest::newRow("no iterations") << serverNonce + salt + ",i=0" << QByteArray() << outOfBounds;
    QTest::newRow("negative iterations") << serverNonce + salt + ",i=-4096" << QByteArray() << outOfBounds;
    QTest::newRow("too many iterations") << serverNonce + salt + ",i=1000001" << QByteArray() << outOfBounds;
    QTest::newRow("iterations not a number") << serverNonce + salt + ",i=4k" << QByteArray() << outOfBounds;
    QTest::newRow("salt not base64") << serverNonce + ",s=W22*aJ0,i=4096" << QByteArray()
                                     << QStringLiteral("the server's SCRAM salt is not base64");
    // An empty salt counts as not base64.
    QTest::newRow("empty salt") << serverNonce + ",s=,i=4096" << QByteArray()
                                << QStringLiteral("the server's SCRAM salt is not base64");
    // The nonce must come first, so a salt in front of it makes the challenge malformed.
    QTest::newRow("out of order") << QByteArray("s=W22ZaJ0SNY7soEsUEjb6gQ==,") + serverNonce + ",i=4096" << QByteArray()
                                  << malformed;
    // A leading "m=" attribute is refused as malformed.
    QTest::newRow("mandatory extension") << "m=ext," + good << QByteArray() << malformed;
    // A challenge without an iteration count is malformed.
    QTest::newRow("too short") << serverNonce + salt << QByteArray() << malformed;
    QTest::newRow("empty") << QByteArray() << QByteArray() << malformed;
}

// A server that does not follow the exchange, or cannot prove that it knows
// the password, fails it: no proof goes out for a bad challenge, and a bad
// final message is never a success.
void tst_Irc::scramRefusesBadServers()
{
    QFETCH(QByteArray, serverFirst);
    QFETCH(QByteArray, serverFinal);
    QFETCH(QString, error);
    ScramClient client(vectorUser, vectorNonce);
    // An empty response means the challenge was refused. In that case the client keeps no state to
    // check a final message against, so even the genuine one fails.
    const QByteArray response = client.response(serverFirst, vectorPassword);
    if (response.isEmpty()) {
        QCOMPARE(client.error(), error);
        QVERIFY(!client.verifyServerFinal(vectorServerFinal)); // nothing to check it against
        return;
    }
    // An accepted challenge has the vector's nonce, salt and count, so the proof must equal the
    // vector's client-final message.
    QCOMPARE(response, vectorClientFinal);
    QVERIFY(!client.verifyServerFinal(serverFinal));
    QCOMPARE(client.error(), error);
    // Once a final message has failed, the genuine one no longer turns the exchange into a
    // success.
    QVERIFY(!client.verifyServerFinal(vectorServerFinal)); // a failed exchange stays failed
}

void tst_Irc::scramEscapesTheUser_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("clientFirst");
    QTest::newRow("plain") << QStringLiteral("me") << QByteArray("n,,n=me,r=abc");
    // "=" becomes "=3D" and "," becomes "=2C".
    QTest::newRow("equals and comma") << QStringLiteral("a=b,c") << QByteArray("n,,n=a=3Db=2Cc,r=abc");
    // Only the "=" is escaped: an input that already looks like an escape is not read as one, so
    // "=2C" becomes "=3D2C".
    QTest::newRow("escape looking") << QStringLiteral("=2C") << QByteArray("n,,n==3D2C,r=abc");
    // The user is sent as UTF-8 bytes.
    QTest::newRow("UTF-8") << QStringLiteral("j\u00f6rg") << QByteArray("n,,n=j\xc3\xb6rg,r=abc");
}

void tst_Irc::scramEscapesTheUser()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, clientFirst);
    QCOMPARE(ScramClient(user, "abc").clientFirst(), clientFirst);
}

// 18 random bytes from the system's generator, base64: printable, no comma.
void tst_Irc::scramNonceIsRandom()
{
    // 18 bytes encode to 24 base64 characters (18 / 3 × 4) with no padding, and the base64
    // alphabet holds no comma.
    const QByteArray first = ScramClient::randomNonce();
    const QByteArray second = ScramClient::randomNonce();
    QCOMPARE(first.size(), 24);
    QCOMPARE(QByteArray::fromBase64(first).size(), ScramClient::nonceBytes);
    QVERIFY(!first.contains(','));
    QVERIFY(first != second);
    // A client made without a nonce draws its own random one, which shows in the length of its
    // first message.
    const QByteArray sent = ScramClient(vectorUser).clientFirst();
    QVERIFY(sent.startsWith("n,,n=user,r="));
    QCOMPARE(sent.size(), int(strlen("n,,n=user,r=")) + 24);
}

void tst_Irc::saslFraming_data()
{
    QTest::addColumn<int>("bytes"); // of base64 text
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<bool>("plusAfter");
    // An empty payload is sent as "+" alone.
    QTest::newRow("0") << 0 << QList<int>{} << true;
    QTest::newRow("1") << 1 << QList<int>{1} << false;
    QTest::newRow("399") << 399 << QList<int>{399} << false;
    // Exactly 400 bytes is followed by "+", so the server knows no piece follows.
    QTest::newRow("400") << 400 << QList<int>{400} << true;
    // 401 bytes are split into 400 and 1. The short last piece ends the payload, so no "+" is
    // needed.
    QTest::newRow("401") << 401 << QList<int>{400, 1} << false;
    QTest::newRow("800") << 800 << QList<int>{400, 400} << true;
}

// Pieces of 400 bytes, "+" for an empty payload and after an exact
// multiple of 400; the server's pieces are put together the same way.
void tst_Irc::saslFraming()
{
    QFETCH(int, bytes);
    QFETCH(QList<int>, pieces);
    QFETCH(bool, plusAfter);
    QByteArray text;
    // The text cycles through the base64 alphabet, so every byte is a valid base64 character.
    for (int i = 0; i < bytes; ++i)
        text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
    const QList<QByteArray> chunks = SaslFraming::chunks(text);
    QList<int> sizes;
    for (const QByteArray& chunk : chunks)
        sizes << chunk.size();
    QVERIFY(!chunks.isEmpty());
    QCOMPARE(chunks.last() == "+", plusAfter);
    // The "+" is removed first, so sizes holds only the pieces of text.
    if (plusAfter)
        sizes.removeLast();
    QCOMPARE(sizes, pieces);

    SaslFraming::Reassembly reassembly;
    // received starts out non-empty to show that the final take replaces it. For the empty payload
    // it must end up empty.
    QByteArray received("not touched");
    for (int i = 0; i < chunks.size(); ++i) {
        // Every piece but the last is Partial. The last one, whether a short piece or "+", is
        // Complete.
        const auto result = reassembly.take(chunks.at(i), &received);
        QCOMPARE(result,
                 i + 1 < chunks.size() ? SaslFraming::Reassembly::Result::Partial
                                       : SaslFraming::Reassembly::Result::Complete);
    }
    QCOMPARE(received, text);
}

// A server's payload past the bound ends the collection; the next starts
// afresh. Only strict base64 decodes.
void tst_Irc::saslReassemblyIsBounded()
{
    SaslFraming::Reassembly reassembly;
    QByteArray collected;
    // Each piece has the full chunk size, so none of them ends the payload, and collection goes on
    // until the bound is passed.
    const QByteArray piece(SaslFraming::chunkBytes, 'A');
    int taken = 0;
    SaslFraming::Reassembly::Result result = SaslFraming::Reassembly::Result::Partial;
    // The 100-take limit keeps the loop finite if the bound never triggers.
    while (result == SaslFraming::Reassembly::Result::Partial && taken < 100) {
        result = reassembly.take(piece, &collected);
        ++taken;
    }
    QCOMPARE(result, SaslFraming::Reassembly::Result::TooLong);
    // The bound is passed on the first take after maxPayloadBytes / chunkBytes full pieces.
    QCOMPARE(taken, SaslFraming::maxPayloadBytes / SaslFraming::chunkBytes + 1);
    // After TooLong, the collected text is discarded.
    QVERIFY(collected.isEmpty());
    // A short piece right after the overflow completes a new payload on its own.
    QCOMPARE(reassembly.take("dGVzdA==", &collected), SaslFraming::Reassembly::Result::Complete);
    QCOMPARE(collected, QByteArray("dGVzdA=="));
    QByteArray payload;
    QVERIFY(SaslFraming::decode(collected, &payload));
    QCOMPARE(payload, QByteArray("test"));
    // A "*" is outside the base64 alphabet, so decode refuses the text.
    QVERIFY(!SaslFraming::decode("dGV*dA==", &payload));
}
