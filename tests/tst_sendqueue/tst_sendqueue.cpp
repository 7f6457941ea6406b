// The send queue's pacing (when each line goes, on a manual clock), its
// waiting count and signal, starting afresh, and the paste question.
#include "sendqueue.h"
#include "testmain.h"

#include <QSignalSpy>

namespace {

// One line handed to the sender, with the time it went in ms counted from the clock's start offset
// set in init, so the first burst reads as 0.
struct Sent
{
    QString line;
    qint64 at;
};

// Builds a string of the given number of UTF-8 bytes by dividing by the fill character's byte
// width: line(256, QChar(0xe9)) gives 128 two-byte characters, 256 bytes.
QString line(int bytes, QChar fill = QLatin1Char('x'))
{
    const int perChar = int(QString(fill).toUtf8().size());
    return QString(bytes / perChar, fill);
}

QStringList repeated(int count, const QString& text)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result.append(text);
    return result;
}

} // namespace

class tst_SendQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pacing_data();
    void pacing();
    void waitingCountAndSignal();
    void allowanceComesBackWithTime();
    void laterLinesQueueBehind();
    void clearDropsLinesAndStartsAfresh();
    void senderMaySendMore();
    void offerSendsNowOrDrops_data();
    void offerSendsNowOrDrops();
    void pasteLinesAndQuestion_data();
    void pasteLinesAndQuestion();

private:
    QList<qint64> times() const;
    // Owned by the test and recreated for each test function; advancing it is what fires the
    // queue's paced sends, so a test never waits in real time.
    ManualClock* clock = nullptr;
    SendQueue* queue = nullptr;
    QList<Sent> sent;
};

void tst_SendQueue::init()
{
    clock = new ManualClock;
    clock->advance(123456); // pacing must not depend on where the clock starts
    sent.clear();
    // The sender records each line with its time less the 123456 ms start, so expected times are
    // relative to when lines were entered.
    queue = new SendQueue([this](const QString& l) { sent.append({l, clock->elapsed() - 123456}); }, clock);
}

void tst_SendQueue::cleanup()
{
    delete queue;
    delete clock;
}

QList<qint64> tst_SendQueue::times() const
{
    QList<qint64> result;
    for (const Sent& each : sent)
        result.append(each.at);
    return result;
}

void tst_SendQueue::pacing_data()
{
    QTest::addColumn<QStringList>("lines");      // entered at once
    QTest::addColumn<QList<qint64>>("expected"); // when each goes, ms after that

    // By these rows the queue allows a burst of five short lines, then one line's allowance
    // returns every 2000 ms.
    QTest::newRow("five go at once") << repeated(5, line(10)) << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("the sixth waits 2 s") << repeated(6, line(10)) << QList<qint64>{0, 0, 0, 0, 0, 2000};
    QList<qint64> fifty{0, 0, 0, 0, 0};
    for (int i = 1; i <= 45; ++i)
        fifty.append(i * 2000);
    // Five lines go at once, then one every 2000 ms, so the fiftieth goes at 45 × 2000 = 90000 ms.
    QTest::newRow("a 50-line paste") << repeated(50, line(60)) << fifty;
    QTest::newRow("255 bytes cost one line") << repeated(5, line(255)) << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("256 bytes cost two") << repeated(3, line(256)) << QList<qint64>{0, 0, 2000};
    // Each 400-byte line costs two: the first two take four of the five, the third waits 2000 ms
    // for a second unit, and each later one waits 4000 ms more.
    QTest::newRow("long lines paced by their cost") << repeated(5, line(400)) << QList<qint64>{0, 0, 2000, 6000, 10000};
    QTest::newRow("UTF-8 bytes counted, not characters")
        << repeated(3, line(256, QChar(0xe9))) << QList<qint64>{0, 0, 2000};
    QTest::newRow("a huge line costs the whole bucket")
        << QStringList{line(2000), line(10), line(10)} << QList<qint64>{0, 2000, 4000};
}

void tst_SendQueue::pacing()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<qint64>, expected);
    queue->enqueue(lines);
    // A million ms is far past the last expected send, so every pending line fires; the checks
    // then prove none is left and no timer stays armed.
    clock->advance(1000000);
    QCOMPARE(times(), expected);
    QStringList order;
    for (const Sent& each : sent)
        order.append(each.line);
    QCOMPARE(order, lines);
    QCOMPARE(queue->waiting(), 0);
    QCOMPARE(clock->activeTimers(), 0);
}

void tst_SendQueue::waitingCountAndSignal()
{
    QSignalSpy spy(queue, &SendQueue::waitingChanged);
    queue->enqueue(QStringList{"1", "2", "3", "4"});
    QCOMPARE(queue->waiting(), 0);
    QCOMPARE(spy.count(), 0); // nothing ever waited
    queue->enqueue(QStringList{"5", "6", "7", "8"});
    // Four lines used four of the five slots, so of the second batch only "5" goes and three wait,
    // emitting the count once.
    QCOMPARE(sent.size(), 5);
    QCOMPARE(queue->waiting(), 3);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toInt(), 3);
    // One ms short of the interval nothing moves; the next ms sends "6".
    clock->advance(1999);
    QCOMPARE(queue->waiting(), 3);
    QCOMPARE(spy.count(), 0);
    clock->advance(1);
    QCOMPARE(queue->waiting(), 2);
    // Advancing to 6000 ms sends "7" at 4000 and "8" at 6000, each emitting the new count, giving
    // 2, 1, 0 in all.
    clock->advance(4000);
    QCOMPARE(queue->waiting(), 0);
    QList<int> counts;
    for (const QList<QVariant>& signal : spy)
        counts.append(signal.at(0).toInt());
    QCOMPARE(counts, (QList<int>{2, 1, 0}));
}

void tst_SendQueue::allowanceComesBackWithTime()
{
    queue->enqueue(repeated(5, "burst"));
    clock->advance(4000); // two lines regained
    queue->enqueue(repeated(3, "more"));
    QCOMPARE(sent.size(), 7);
    QCOMPARE(queue->waiting(), 1);
    clock->advance(2000);
    QCOMPARE(sent.size(), 8);
    QCOMPARE(sent.last().at, 6000);
    // Sixty seconds would regain thirty lines, but the bucket holds five, so of six new lines five
    // go and one waits.
    clock->advance(60000); // a long pause refills the bucket, no more
    queue->enqueue(repeated(6, "again"));
    QCOMPARE(sent.size(), 13);
    QCOMPARE(queue->waiting(), 1);
}

void tst_SendQueue::laterLinesQueueBehind()
{
    queue->enqueue(QStringList{"a", "b", "c", "d", "e", "f", "g"});
    clock->advance(1000);
    // At 1000 ms "f" and "g" still wait, so "late" queues behind them and goes at 6000 rather than
    // jumping ahead.
    queue->enqueue("late");
    QCOMPARE(queue->waiting(), 3);
    clock->advance(100000);
    QCOMPARE(sent.constLast().line, QStringLiteral("late"));
    QCOMPARE(sent.at(5).line, QStringLiteral("f"));
    QCOMPARE(times().mid(5), (QList<qint64>{2000, 4000, 6000}));
}

void tst_SendQueue::clearDropsLinesAndStartsAfresh()
{
    QSignalSpy spy(queue, &SendQueue::waitingChanged);
    queue->enqueue(repeated(8, "x"));
    // Eight lines sent five and left three waiting; clear drops those three, reports 0 and stops
    // the timer.
    queue->clear();
    QCOMPARE(queue->waiting(), 0);
    QCOMPARE(spy.last().at(0).toInt(), 0);
    QCOMPARE(clock->activeTimers(), 0);
    clock->advance(100000);
    QCOMPARE(sent.size(), 5); // the dropped lines stay dropped
    sent.clear();
    queue->clear(); // a new connection: the burst is there at once
    queue->enqueue(repeated(5, "y"));
    QCOMPARE(sent.size(), 5);
}

void tst_SendQueue::senderMaySendMore()
{
    // A sender that answers its own line with another one (as a reply to a
    // request might) while the queue is sending.
    QStringList wire;
    SendQueue* self = nullptr;
    // The sender needs the queue it belongs to, so it captures a pointer that is filled in only
    // after construction.
    SendQueue chatty(
        [&](const QString& l) {
            wire.append(l);
            if (l.startsWith("ask"))
                self->enqueue("answer " + l.mid(4));
        },
        clock);
    self = &chatty;
    // "answer 1" is enqueued while "ask 1" is being sent, yet it goes after "ask 4", taking the
    // fifth slot; the later answers find the bucket empty and wait 2000, 4000 and 6000 ms.
    chatty.enqueue(QStringList{"ask 1", "ask 2", "ask 3", "ask 4"});
    QCOMPARE(wire, (QStringList{"ask 1", "ask 2", "ask 3", "ask 4", "answer 1"}));
    QCOMPARE(chatty.waiting(), 3);
    clock->advance(6000);
    QCOMPARE(wire.mid(5), (QStringList{"answer 2", "answer 3", "answer 4"}));
}

// A line offered (a typing notice) goes at once within the pacing and
// counts against it, or is dropped: never queued behind other lines.
void tst_SendQueue::offerSendsNowOrDrops_data()
{
    QTest::addColumn<int>("before");   // short lines entered first
    QTest::addColumn<qint64>("after"); // ms of the clock between them and the offer
    QTest::addColumn<bool>("sent");    // the offered line went
    QTest::addColumn<int>("waiting");  // lines waiting after the offer

    QTest::newRow("nothing before") << 0 << qint64(0) << true << 0;
    QTest::newRow("within the burst") << 4 << qint64(0) << true << 0;
    QTest::newRow("burst used up") << 5 << qint64(0) << false << 0;
    QTest::newRow("burst used up, one interval later") << 5 << SendQueue::intervalMs << true << 0;
    QTest::newRow("lines waiting") << 7 << qint64(0) << false << 2;
    // After one interval one of the two waiting lines goes, but one still waits, so the offer is
    // dropped rather than placed ahead of it.
    QTest::newRow("lines waiting, one interval later") << 7 << SendQueue::intervalMs << false << 1;
}

void tst_SendQueue::offerSendsNowOrDrops()
{
    QFETCH(int, before);
    QFETCH(qint64, after);
    QFETCH(bool, sent);
    QFETCH(int, waiting);
    queue->enqueue(repeated(before, QStringLiteral("PRIVMSG #a :x")));
    clock->advance(after);
    // The member is named through this because the fetched bool sent hides it.
    const int sentBefore = this->sent.size();
    QCOMPARE(queue->offer(QStringLiteral("@+typing=active TAGMSG #a")), sent);
    QCOMPARE(this->sent.size(), sentBefore + (sent ? 1 : 0));
    if (sent)
        QCOMPARE(this->sent.last().line, QStringLiteral("@+typing=active TAGMSG #a"));
    QCOMPARE(queue->waiting(), waiting);
    // What went counts against the allowance: a sixth line at once waits.
    if (sent && before == 4) {
        queue->enqueue(QStringLiteral("PRIVMSG #a :sixth"));
        QCOMPARE(queue->waiting(), 1);
    }
}

void tst_SendQueue::pasteLinesAndQuestion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("asks");

    QTest::newRow("one line") << "hello" << QStringList{"hello"} << false;
    QTest::newRow("three lines") << "a\nb\nc" << QStringList{"a", "b", "c"} << false;
    // Four non-blank lines are enough to ask first; three are not.
    QTest::newRow("four lines") << "a\nb\nc\nd" << QStringList{"a", "b", "c", "d"} << true;
    QTest::newRow("CR LF and CR breaks") << "a\r\nb\rc\r\nd\n" << QStringList{"a", "b", "c", "d"} << true;
    // Lines holding only whitespace are dropped, so this text counts as three lines and needs no
    // question.
    QTest::newRow("blank lines do not count") << "a\n\n  \nb\n\nc\n" << QStringList{"a", "b", "c"} << false;
    QTest::newRow("spaces inside kept") << "  indented\n\tx" << QStringList{"  indented", "\tx"} << false;
    QTest::newRow("nothing") << "\n\n" << QStringList{} << false;
}

void tst_SendQueue::pasteLinesAndQuestion()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFETCH(bool, asks);
    QCOMPARE(pasteLines(text), lines);
    QCOMPARE(pasteNeedsQuestion(text), asks);
    // The question is built from the line count and target alone, here checked for every row's
    // count including zero.
    QCOMPARE(pasteQuestion(lines.size(), "#x"), QStringLiteral("Send %1 lines to #x?").arg(lines.size()));
    QCOMPARE(pasteQuestion(50, "#qt-dev"), QStringLiteral("Send 50 lines to #qt-dev?"));
}

IRC_TEST_MAIN(tst_SendQueue)
#include "tst_sendqueue.moc"
