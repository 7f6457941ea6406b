// The session's line splitting: where lines end, what a NUL does, the size
// limits and their mark, bounded memory for a line that never ends, and
// nothing of an unfinished line surviving a reset (a new connection).
#include "linereader.h"

#include <QtTest>

namespace {

const QByteArray ellipsis("\xE2\x80\xA6");

// Feeds bytes in pieces of the given size (the whole at once when 0) and
// takes every complete line after each piece.
QList<QByteArray> readLines(LineReader& reader, const QByteArray& bytes, int piece)
{
    QList<QByteArray> lines;
    const int step = piece > 0 ? piece : qMax(1, bytes.size());
    for (int at = 0; at < bytes.size(); at += step) {
        reader.append(bytes.mid(at, step));
        QByteArray line;
        while (reader.takeLine(&line))
            lines << line;
    }
    return lines;
}

// A literal with its NULs.
template <int size>
QByteArray raw(const char (&text)[size])
{
    return QByteArray(text, size - 1);
}

bool isUtf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

class tst_LineReader : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void longLinesAreCutAtTheLimit_data();
    void longLinesAreCutAtTheLimit();
    void lineThatNeverEndsStaysBounded();
    void resetDropsTheUnfinishedLine_data();
    void resetDropsTheUnfinishedLine();
};

void tst_LineReader::lines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("expected");

    using Lines = QList<QByteArray>;
    QTest::newRow("crlf") << QByteArray("PING :a\r\nPING :b\r\n") << Lines{"PING :a", "PING :b"};
    QTest::newRow("bare lf and bare cr end lines too")
        << QByteArray("PING :x\nPRIVMSG #c :t\rNOTICE me :n\r\n") << Lines{"PING :x", "PRIVMSG #c :t", "NOTICE me :n"};
    QTest::newRow("blank lines skipped") << QByteArray("\r\n\r\n\n\rA\r\n \t \r\n") << Lines{"A"};
    QTest::newRow("blanks around a line go") << QByteArray("  :s 001 me :hi  \r\n") << Lines{":s 001 me :hi"};
    QTest::newRow("unfinished line waits") << QByteArray("A\r\nPRIVMSG #c :no end") << Lines{"A"};
    QTest::newRow("nul cuts the line") << raw("PING :x\0\r\nPRIVMSG #c :t\r\n") << Lines{"PING :x", "PRIVMSG #c :t"};
    QTest::newRow("nul drops the rest of its line") << raw("PING :x\0QUIT :y\r\nB\r\n") << Lines{"PING :x", "B"};
    QTest::newRow("nul at the start leaves nothing") << raw("\0ABC\r\nB\r\n") << Lines{"B"};
    const QByteArray atLimit = "PRIVMSG #c :" + QByteArray(LineReader::maxMessageBytes - 12, 'x');
    QTest::newRow("a line at the limit stays whole") << atLimit + "\r\n" << Lines{atLimit};
    const QByteArray tagged = "@" + QByteArray(4000, 't') + " PRIVMSG #c :" + QByteArray(400, 'x');
    QTest::newRow("tags do not count against the message") << tagged + "\r\n" << Lines{tagged};
}

// The same lines whether the bytes come at once, one by one or in small pieces.
void tst_LineReader::lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, expected);
    for (const int piece : {0, 1, 7}) {
        LineReader reader;
        QCOMPARE(readLines(reader, bytes, piece), expected);
    }
}

void tst_LineReader::longLinesAreCutAtTheLimit_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("keptStart"); // the cut line begins with this
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("mark");

    const QByteArray head = "PRIVMSG #c :";
    QTest::newRow("one long word") << head + QByteArray(256 * 1024, 'w') << head + "www" << LineReader::maxMessageBytes
                                   << ellipsis;
    QTest::newRow("one byte too long") << head + QByteArray(LineReader::maxMessageBytes - 11, 'w') << head + "www"
                                       << LineReader::maxMessageBytes << ellipsis;
    // 2-byte characters: the cut must not leave half of one
    QTest::newRow("utf-8 not split") << head + QString(600, QChar(0xe9)).toUtf8() << head + "\xC3\xA9"
                                     << LineReader::maxMessageBytes << ellipsis;
    QTest::newRow("latin-1 text gets dots")
        << head + QByteArray(600, '\xe9') << head + "\xE9" << LineReader::maxMessageBytes << QByteArray("...");
    const QByteArray tags = "@" + QByteArray(8000, 't') + " ";
    QTest::newRow("tagged: the message part is cut") << tags + head + QByteArray(1000, 'w') << tags + head
                                                     << int(tags.size()) + LineReader::maxMessageBytes << ellipsis;
    QTest::newRow("tags without end") << "@" + QByteArray(20000, 't') + " " + head + "w" << QByteArray("@ttt")
                                      << LineReader::maxTagBytes << ellipsis;
}

// The line keeps its start, fits its limit with the mark, and the next line
// is read as usual, whether the long one came at once or piece by piece.
void tst_LineReader::longLinesAreCutAtTheLimit()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, keptStart);
    QFETCH(int, limit);
    QFETCH(QByteArray, mark);
    for (const int piece : {0, 1000, 4096}) {
        LineReader reader;
        const QList<QByteArray> lines = readLines(reader, line + "\r\nPING :next\r\n", piece);
        QCOMPARE(lines.size(), 2);
        const QByteArray cut = lines.at(0);
        QVERIFY2(cut.startsWith(keptStart), cut.left(40).constData());
        QVERIFY2(cut.endsWith(mark), cut.right(10).toHex().constData());
        QVERIFY(cut.size() <= limit);
        QVERIFY(cut.size() > limit - mark.size() - 4); // cut at the limit, not before
        QVERIFY(cut.size() <= LineReader::maxLineBytes);
        if (mark == ellipsis)
            QVERIFY(isUtf8(cut));
        QCOMPARE(lines.at(1), QByteArray("PING :next"));
    }
}

// 64 MB without a line end, in pieces as a socket delivers them: what is
// held never grows past one line's limit and one piece.
void tst_LineReader::lineThatNeverEndsStaysBounded()
{
    LineReader reader;
    const QByteArray piece(64 * 1024, 'x');
    reader.append("PRIVMSG #c :");
    QByteArray line;
    for (int i = 0; i < 1024; ++i) {
        reader.append(piece);
        QVERIFY(!reader.takeLine(&line));
        QVERIFY2(reader.pendingBytes() <= LineReader::maxLineBytes, QByteArray::number(reader.pendingBytes()));
    }
    reader.append("\r\n:s NOTICE me :after\r\n");
    QVERIFY(reader.takeLine(&line));
    QVERIFY(line.startsWith("PRIVMSG #c :xxx"));
    QVERIFY(line.endsWith(ellipsis));
    QVERIFY(line.size() <= LineReader::maxMessageBytes);
    QVERIFY(reader.takeLine(&line));
    QCOMPARE(line, QByteArray(":s NOTICE me :after"));
    QVERIFY(!reader.takeLine(&line));
    QCOMPARE(reader.pendingBytes(), 0);
}

void tst_LineReader::resetDropsTheUnfinishedLine_data()
{
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("short unfinished line") << QByteArray(":alice!a@h PRIVMSG #c :<alice> hi");
    QTest::newRow("long line being cut") << ":alice!a@h PRIVMSG #c :" + QByteArray(100000, 'x');
    QTest::newRow("complete lines not taken") << QByteArray(":alice!a@h PRIVMSG #c :one\r\n:alice!a@h PRIVMSG #c :tw");
}

// What the next connection sends is read from its own first byte on.
void tst_LineReader::resetDropsTheUnfinishedLine()
{
    QFETCH(QByteArray, before);
    LineReader reader;
    reader.append(before);
    reader.reset();
    QCOMPARE(reader.pendingBytes(), 0);
    reader.append(":irc.server NOTICE * :*** Looking up your hostname\r\n");
    QByteArray line;
    QVERIFY(reader.takeLine(&line));
    QCOMPARE(line, QByteArray(":irc.server NOTICE * :*** Looking up your hostname"));
    QVERIFY(!reader.takeLine(&line));
}

QTEST_GUILESS_MAIN(tst_LineReader)
#include "tst_linereader.moc"
