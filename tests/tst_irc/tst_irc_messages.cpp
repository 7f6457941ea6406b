// Messages of several lines (draft/multiline), sent and received, against
// the scripted server: no Debian server speaks the draft.
#include "tst_irc.h"

#include "bufferevent.h"
#include "fixtureserver.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "requests.h"
#include "testtimeout.h"

namespace {

const QByteArray prefix = ":irc.fixture.test ";

// Logs in with the capabilities of offer (values allowed), all acknowledged.
void logInWith(FixtureServer& server, MyIrcSession* session, const QByteArray& offer)
{
    session->setNick(QStringLiteral("me"));
    session->connectToServer(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY(server.waitForClient(testTimeoutMs));
    QVERIFY(server.waitForLine("USER ", testTimeoutMs));
    // The offer goes out as the CAP LS answer; values such as max-bytes ride along in it, so what
    // the session may request depends only on this string.
    server.send(prefix + "CAP * LS :" + offer);
    QVERIFY(server.waitForLine("CAP REQ :", testTimeoutMs));
    // The last CAP REQ the session sent is acknowledged word for word, after "CAP REQ :" is cut
    // off, so the ACK matches whatever subset of the offer the session chose to ask for.
    const QByteArray request = server.receivedLinesWith("CAP REQ :").constLast();
    server.send(prefix + "CAP me ACK :" + request.mid(int(qstrlen("CAP REQ :"))));
    // The welcome waits for CAP END, so the capabilities are settled before registration
    // completes.
    QVERIFY(server.waitForLine("CAP END", testTimeoutMs));
    server.welcome("me");
}

} // namespace

void tst_Irc::multilineSend_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("wire");
    QTest::addColumn<QStringList>("echoes"); // the messages shown in bob's conversation

    // The usual offer: batch and draft/multiline both present, with bounds wide enough that short
    // texts fit one batch.
    const QByteArray batch = "batch draft/multiline=max-bytes=4096,max-lines=10";
    const QString longLine = QString(450, QLatin1Char('a'));
    // "\r\n" counts as a single break, like "\n": three wire lines, and the echo joins them with
    // "\n".
    QTest::newRow("one batch") << batch << QStringLiteral("one\ntwo\r\nthree")
                               << QStringList{"BATCH +1 draft/multiline bob", "@batch=1 PRIVMSG bob :one",
                                              "@batch=1 PRIVMSG bob :two", "@batch=1 PRIVMSG bob :three", "BATCH -1"}
                               << QStringList{"bob|messageReceived|me|one\ntwo\nthree"};
    // "one", a break and "two" are 7 bytes; "three" and its break would make 13.
    const QStringList twoBatches{"BATCH +1 draft/multiline bob",
                                 "@batch=1 PRIVMSG bob :one",
                                 "@batch=1 PRIVMSG bob :two",
                                 "BATCH -1",
                                 "BATCH +2 draft/multiline bob",
                                 "@batch=2 PRIVMSG bob :three",
                                 "BATCH -2"};
    // Each batch is echoed as one message, so a split text shows as two messages in bob's
    // conversation.
    const QStringList twoEchoes{"bob|messageReceived|me|one\ntwo", "bob|messageReceived|me|three"};
    // With max-lines=2 a batch closes after "two", and "three" opens batch 2.
    QTest::newRow("max-lines splits") << QByteArray("batch draft/multiline=max-bytes=4096,max-lines=2")
                                      << QStringLiteral("one\ntwo\nthree") << twoBatches << twoEchoes;
    QTest::newRow("max-bytes splits") << QByteArray("batch draft/multiline=max-bytes=8")
                                      << QStringLiteral("one\ntwo\nthree") << twoBatches << twoEchoes;
    // "three" alone is 5 bytes, more than max-bytes=4, so no batch can carry the text and every
    // line goes as a plain PRIVMSG, "one" included.
    QTest::newRow("a line too long for max-bytes: line by line")
        << QByteArray("batch draft/multiline=max-bytes=4") << QStringLiteral("one\nthree")
        << QStringList{"PRIVMSG bob :one", "PRIVMSG bob :three"}
        << QStringList{"bob|messageReceived|me|one", "bob|messageReceived|me|three"};
    // A draft/multiline without max-bytes gives no byte bound, and the text goes line by line.
    QTest::newRow("no max-bytes: line by line")
        << QByteArray("batch draft/multiline") << QStringLiteral("one\ntwo")
        << QStringList{"PRIVMSG bob :one", "PRIVMSG bob :two"}
        << QStringList{"bob|messageReceived|me|one", "bob|messageReceived|me|two"};
    // draft/multiline without the batch capability is not enough for a batch.
    QTest::newRow("without batch: line by line")
        << QByteArray("draft/multiline=max-bytes=4096") << QStringLiteral("one\ntwo")
        << QStringList{"PRIVMSG bob :one", "PRIVMSG bob :two"}
        << QStringList{"bob|messageReceived|me|one", "bob|messageReceived|me|two"};
    // The 450-character line is cut at 400; the rest carries draft/multiline-concat so it is
    // joined to the first part with no break, and the echo shows the line whole.
    QTest::newRow("a cut line goes on without a break")
        << batch << longLine + QStringLiteral("\nb")
        << QStringList{"BATCH +1 draft/multiline bob", "@batch=1 PRIVMSG bob :" + longLine.left(400),
                       "@batch=1;draft/multiline-concat PRIVMSG bob :" + longLine.mid(400), "@batch=1 PRIVMSG bob :b",
                       "BATCH -1"}
        << QStringList{"bob|messageReceived|me|" + longLine + "\nb"};
    // A text of one line needs no batch even where batches are offered.
    QTest::newRow("one line: no batch") << batch << QStringLiteral("just one") << QStringList{"PRIVMSG bob :just one"}
                                        << QStringList{"bob|messageReceived|me|just one"};
}

// A text of several lines goes as draft/multiline batches within the
// server's bounds (each echoed as one message), else line by line.
void tst_Irc::multilineSend()
{
    QFETCH(QByteArray, offer);
    QFETCH(QString, text);
    QFETCH(QStringList, wire);
    QFETCH(QStringList, echoes);
    STEP(logInWith(*server, session, offer));
    STEP(mark());
    // The login's lines and events are cleared so that only what message() produces is compared.
    server->clear();
    recorder->events.clear();
    QVERIFY(session->message(QStringLiteral("bob"), text));
    STEP(markWire());
    QCOMPARE(wireLines(), wire);
    // Only the messageReceived events are compared, one per batch or per plain line.
    QCOMPARE(recorder->only(QStringLiteral("messageReceived")), echoes);
}

void tst_Irc::multilineReceived_data()
{
    QTest::addColumn<QByteArray>("opening");   // the BATCH line that opens it
    QTest::addColumn<QByteArrayList>("lines"); // then these, and "BATCH -x"
    QTest::addColumn<QString>("shown");        // the one message event

    // The batch reference is x and the target is me, so the joined message belongs in bob's
    // conversation.
    const QByteArray toMe = ":bob!b@h BATCH +x draft/multiline me";

    const QByteArray line = "@batch=x :bob!b@h PRIVMSG me :";
    const QByteArray concat = "@batch=x;draft/multiline-concat :bob!b@h PRIVMSG me :";
    QTest::newRow("lines joined") << toMe << QByteArrayList{line + "one", line + "two", line + "three"}
                                  << QStringLiteral("bob|messageReceived|bob|one\ntwo\nthree");
    // The concat line's " more" is appended to "one" with no break: "one more", then "two" after a
    // break.
    QTest::newRow("a concat line goes on") << toMe << QByteArrayList{line + "one", concat + " more", line + "two"}
                                           << QStringLiteral("bob|messageReceived|bob|one more\ntwo");
    QTest::newRow("one line") << toMe << QByteArrayList{line + "alone"}
                              << QStringLiteral("bob|messageReceived|bob|alone");
    // echo-message: our own batch comes back, one message in bob's conversation.
    QTest::newRow("our echo") << QByteArray(":me!m@h BATCH +x draft/multiline bob")
                              << QByteArrayList{"@batch=x :me!m@h PRIVMSG bob :one",
                                                "@batch=x :me!m@h PRIVMSG bob :two"}
                              << QStringLiteral("bob|messageReceived|me|one\ntwo");
    QByteArrayList many;
    QStringList kept;
    // maxMultilineLines + 5 lines are sent; the first maxMultilineLines are kept and the 5 beyond
    // the bound are dropped.
    for (int i = 0; i < MyIrcSession::maxMultilineLines + 5; ++i) {
        many.append(line + QByteArray::number(i));
        if (i < MyIrcSession::maxMultilineLines)
            kept.append(QString::number(i));
    }
    // The note is the last line of the shown message, after the kept lines.
    kept.append(QStringLiteral("(the rest of this message was dropped: it is longer than %1 lines or 64 KiB)")
                    .arg(MyIrcSession::maxMultilineLines));
    QTest::newRow("past the bound, with a note")
        << toMe << many << QStringLiteral("bob|messageReceived|bob|") + kept.join(QLatin1Char('\n'));
}

// A received draft/multiline batch is one message of its lines, bounded.
void tst_Irc::multilineReceived()
{
    QFETCH(QByteArray, opening);
    QFETCH(QByteArrayList, lines);
    QFETCH(QString, shown);
    STEP(logInWith(*server, session, "batch echo-message draft/multiline=max-bytes=4096"));
    STEP(mark());
    recorder->events.clear();
    // The lines go in one write with CRLF between them, and the closing BATCH -x comes last.
    server->send(opening + "\r\n" + lines.join("\r\n") + "\r\n:bob!b@h BATCH -x");
    STEP(mark());
    QCOMPARE(recorder->only(QStringLiteral("messageReceived")), QStringList{shown});
    // What follows the batch is a message of its own again.
    server->send(":bob!b@h PRIVMSG me :after");
    STEP(mark());
    // Two messages: the batch's one and "after", since the recorder is not cleared in between.
    QCOMPARE(recorder->only(QStringLiteral("messageReceived")).size(), 2);
}

void tst_Irc::redactionsAndReactions_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("event"); // "buffer|kind|origin|text|msgid"; empty: none

    QTest::newRow("deleted in a channel")
        << QByteArray(":bob!b@h REDACT #chan m1 :oops") << QStringLiteral("#chan|redacted|bob|oops|m1");
    QTest::newRow("deleted without a reason")
        << QByteArray(":op!o@h REDACT #chan m1") << QStringLiteral("#chan|redacted|op||m1");
    QTest::newRow("deleted in private") << QByteArray(":bob!b@h REDACT me m2")
                                        << QStringLiteral("bob|redacted|bob||m2");
    // A REDACT with no message id is not taken as a redaction and yields no event.
    QTest::newRow("no id: an unknown command") << QByteArray(":bob!b@h REDACT #chan") << QString();
    // A redaction for a channel the session has not joined has no buffer to reach.
    QTest::newRow("a channel we are not in") << QByteArray(":bob!b@h REDACT #other m1") << QString();
    QTest::newRow("reaction in a channel") << QByteArray("@+draft/react=👍;+draft/reply=m1 :bob!b@h TAGMSG #chan")
                                           << QStringLiteral("#chan|reaction|bob|👍|m1");
    QTest::newRow("reaction in private") << QByteArray("@+draft/react=🎉;+draft/reply=m2 :bob!b@h TAGMSG me")
                                         << QStringLiteral("bob|reaction|bob|🎉|m2");
    // A reaction without +draft/reply names nothing it reacts to and yields no event.
    QTest::newRow("reaction to nothing") << QByteArray("@+draft/react=👍 :bob!b@h TAGMSG #chan") << QString();
}

// REDACT and reactions reach the conversation they are for, as events of their own.
void tst_Irc::redactionsAndReactions()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, event);
    STEP(logInWith(*server, session, "message-tags draft/message-redaction"));
    QVERIFY(session->hasCapability(QStringLiteral("draft/message-redaction")));
    STEP(joinChannel());
    // Messaging bob first makes a buffer for him, so private redactions and reactions have a
    // conversation to reach.
    QVERIFY(session->message(QStringLiteral("bob"), QStringLiteral("opens the conversation")));
    QStringList seen;
    // Only the buffers that exist at this point are watched; one created by the line itself would
    // not be recorded.
    for (MyIrcBuffer* buffer : session->buffers()) {
        connect(buffer, &MyIrcBuffer::event, recorder.get(), [&seen, buffer](const BufferEvent& e) {
            const char* kind = e.kind == BufferEvent::Redacted ? "redacted"
                : e.kind == BufferEvent::Reaction              ? "reaction"
                                                               : nullptr;
            // Events of other kinds are ignored, so only redactions and reactions are compared.
            if (kind)
                seen << QStringList{buffer->receiver(), kind, e.origin, e.text, e.params.value(0)}.join('|');
        });
    }
    server->send(line);
    STEP(mark());
    QCOMPARE(seen, event.isEmpty() ? QStringList() : QStringList{event});
}

void tst_Irc::replyTagsWhatItAnswers_data()
{
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<QByteArray>("isupport"); // empty: none
    QTest::addColumn<QString>("msgid");
    QTest::addColumn<QString>("wire");

    QTest::newRow("tagged") << QByteArray("message-tags") << QByteArray() << "m1"
                            << "@+draft/reply=m1 PRIVMSG bob :hi";
    // The id is escaped as a tag value: ";" becomes "\:", a space "\s", a backslash "\\" and CR
    // "\r".
    QTest::newRow("escaped") << QByteArray("message-tags") << QByteArray() << "a;b c\\d\r"
                             << "@+draft/reply=a\\:b\\sc\\\\d\\r PRIVMSG bob :hi";
    // CLIENTTAGDENY=* refuses every client tag, so the reply goes untagged.
    QTest::newRow("client tags denied") << QByteArray("message-tags") << QByteArray("CLIENTTAGDENY=*") << "m1"
                                        << "PRIVMSG bob :hi";
    QTest::newRow("without message-tags") << QByteArray("server-time") << QByteArray() << "m1"
                                          << "PRIVMSG bob :hi";
    // One byte over maxReplyIdBytes is enough to drop the tag and send the reply plain.
    QTest::newRow("an id too long for a tag") << QByteArray("message-tags") << QByteArray()
                                              << QString(Requests::maxReplyIdBytes + 1, 'x') << "PRIVMSG bob :hi";
}

// A reply goes with the id of what it answers where the server passes the
// tag on; else as a message of its own.
void tst_Irc::replyTagsWhatItAnswers()
{
    QFETCH(QByteArray, offer);
    QFETCH(QByteArray, isupport);
    QFETCH(QString, msgid);
    QFETCH(QString, wire);
    STEP(logInWith(*server, session, offer));
    // The ISUPPORT line arrives after the welcome, before the reply is sent.
    if (!isupport.isEmpty())
        server->send(prefix + "005 me " + isupport + " :are supported");
    STEP(mark());
    server->clear();
    QVERIFY(session->reply(QStringLiteral("bob"), QStringLiteral("hi"), msgid));
    STEP(markWire());
    // Exactly one line is expected, tagged or plain, never both.
    QCOMPARE(wireLines(), QStringList{wire});
}
