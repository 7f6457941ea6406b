// The diagnostic printer: what it escapes, how it cuts a long line, and that
// standard output never blocks it. Standard output is swapped for a pipe, a
// socket or a file in this process; a reader that never reads makes the
// lines drop and be counted, never wait (a printer that waits hangs the
// test until QtTest's watchdog ends it), and no line is ever torn.
#include "diagnostic.h"

#include <QTemporaryFile>
#include <QTextCodec>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isUtf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Numbered lines of different lengths, so that writes end anywhere.
QString numbered(int number)
{
    return QStringLiteral("line %1 ").arg(number, 6, 10, QLatin1Char('0')) + QString(number % 97, QLatin1Char('x'));
}

// Standard output replaced, for as long as this lives, by a pipe, a stream
// socket or a file; `reader` is where the printed bytes arrive.
class Redirect
{
public:
    enum Kind { Pipe, NonBlockingPipe, Socket, File };

    explicit Redirect(Kind kind)
    {
        flushDiagnostics();
        std::fflush(stdout);
        int ends[2] = {-1, -1};
        if (kind == File) {
            if (!file.open())
                return;
            ends[1] = ::dup(file.handle());
            ends[0] = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK);
        } else if (kind == Socket) {
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
                return;
        } else if (::pipe(ends) != 0) {
            return;
        }
        reader = ends[0];
        ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) | O_NONBLOCK);
        if (kind == NonBlockingPipe) // as if someone else had made it so
            ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        saved = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
    }

    ~Redirect()
    {
        if (saved >= 0) {
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
        if (reader >= 0)
            ::close(reader);
    }

    bool isValid() const { return reader >= 0 && saved >= 0; }

    // Everything the reader holds now.
    QByteArray drain()
    {
        QByteArray bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, int(n));
        return bytes;
    }

    int reader = -1;
    int saved = -1;
    QTemporaryFile file;
};

// Lets the event loop end its pass: the printer writes then.
void endPass()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

Q_DECLARE_METATYPE(Redirect::Kind)

class tst_Diagnostic : public QObject
{
    Q_OBJECT

private slots:
    void escaping_data();
    void escaping();
    void longLineIsCutWhole_data();
    void longLineIsCutWhole();
    void linesLeaveAtTheEndOfThePass();
    void everythingIsWrittenWhileRead_data();
    void everythingIsWrittenWhileRead();
    void stuckReaderDropsAndCountsLines_data();
    void stuckReaderDropsAndCountsLines();
};

void tst_Diagnostic::escaping_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("printed");

    QTest::newRow("plain") << "init: Internet Relay Chat" << QByteArray("init: Internet Relay Chat");
    QTest::newRow("c0 controls") << "evil\x1b]0;owned\x07" << QByteArray("evil\\x1b]0;owned\\x07");
    QTest::newRow("c1 control and delete") << QString("a") + QChar(0x9b) + "2J\x7f" << QByteArray("a\\x9b2J\\x7f");
    QTest::newRow("backslash doubled") << "a\\x1b\\u202e" << QByteArray("a\\\\x1b\\\\u202e");
    QTest::newRow("right-to-left override") << QString("abc") + QChar(0x202E) + "def" << QByteArray("abc\\u202edef");
    QTest::newRow("embeddings and pop") << QString(QChar(0x202A)) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D)
                                        << QByteArray("\\u202a\\u202b\\u202c\\u202d");
    QTest::newRow("isolates") << QString(QChar(0x2066)) + QChar(0x2067) + QChar(0x2068) + QChar(0x2069)
                              << QByteArray("\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("marks") << QString(QChar(0x200E)) + QChar(0x200F) + QChar(0x061C)
                           << QByteArray("\\u200e\\u200f\\u061c");
    QTest::newRow("zero width") << QString("b") + QChar(0x200B) + "o" + QChar(0x200C) + QChar(0x200D) + "b"
            + QChar(0x2060)
            + QChar(0xFEFF) << QByteArray("b\\u200bo\\u200c\\u200db\\u2060\\ufeff");
    QTest::newRow("separators") << QString("a") + QChar(0x2028) + QChar(0x2029) << QByteArray("a\\u2028\\u2029");
    QTest::newRow("other text kept") << QString("caf") + QChar(0xe9) + QChar(0x05E9)
            + QString::fromUtf8("\xF0\x9F\x98\x80")
                                     << QByteArray("caf\xc3\xa9\xd7\xa9\xF0\x9F\x98\x80");
}

void tst_Diagnostic::escaping()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, printed);
    QCOMPARE(diagnosticText(line), printed);
}

void tst_Diagnostic::longLineIsCutWhole_data()
{
    QTest::addColumn<QString>("line");

    QTest::newRow("ascii") << QString(10000, QLatin1Char('a'));
    QTest::newRow("escapes") << QString(3000, QChar(0x202E));
    QTest::newRow("two-byte") << QString(5000, QChar(0xe9));
    QTest::newRow("three-byte") << QString(5000, QChar(0x05E9));
    QTest::newRow("surrogate pairs") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(3000);
    QTest::newRow("mixed") << QString("a\x1b") + QChar(0x202E) + QChar(0xe9)
            + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2000);
}

// A line longer than one atomic write is cut where the text allows, never
// inside an escape or a character, and says so.
void tst_Diagnostic::longLineIsCutWhole()
{
    QFETCH(QString, line);
    Redirect out(Redirect::Pipe);
    QVERIFY(out.isValid());
    printDiagnostic(line);
    flushDiagnostics();
    const QByteArray printed = out.drain();

    const QByteArray mark = QByteArray(diagnosticCutMark) + '\n';
    QVERIFY2(printed.size() <= maxDiagnosticLine, QByteArray::number(printed.size()).constData());
    QVERIFY(printed.size() > maxDiagnosticLine - 20);
    QVERIFY(printed.endsWith(mark));
    const QByteArray kept = printed.left(printed.size() - mark.size());
    QVERIFY(isUtf8(kept));
    QVERIFY(diagnosticText(line).startsWith(kept));
    // The cut is between two characters: what was kept is the beginning of
    // the line, escaped.
    int low = 0, high = line.size();
    while (low < high) {
        const int middle = (low + high) / 2;
        if (diagnosticText(line.left(middle)).size() < kept.size())
            low = middle + 1;
        else
            high = middle;
    }
    QCOMPARE(diagnosticText(line.left(low)), kept);
}

// A flood prints several lines per message; they leave in one go when the
// event loop ends its pass, not one write each.
void tst_Diagnostic::linesLeaveAtTheEndOfThePass()
{
    Redirect out(Redirect::Pipe);
    QVERIFY(out.isValid());
    printDiagnostic(QStringLiteral("one"));
    printDiagnosticLines("\ntwo\nthree\n"); // lines in their printed form go in order with the others
    printDiagnostic(QStringLiteral("four"));
    printDiagnostic(QString());
    QCOMPARE(out.drain(), QByteArray());
    endPass();
    QCOMPARE(out.drain(), QByteArray("one\n\ntwo\nthree\nfour\n\n"));
}

void tst_Diagnostic::everythingIsWrittenWhileRead_data()
{
    QTest::addColumn<Redirect::Kind>("kind");

    QTest::newRow("pipe") << Redirect::Pipe;
    QTest::newRow("pipe made non-blocking") << Redirect::NonBlockingPipe;
    QTest::newRow("socket") << Redirect::Socket;
    QTest::newRow("file") << Redirect::File;
}

// A reader that keeps up gets every line, in order, whole, and no notice;
// many lines in one pass (more than a pipe holds at once) as well.
void tst_Diagnostic::everythingIsWrittenWhileRead()
{
    QFETCH(Redirect::Kind, kind);
    Redirect out(kind);
    QVERIFY(out.isValid());
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    QByteArray expected;
    QByteArray printed;
    int number = 0;
    for (const int perPass : {1, 3, 200, 10, 400, 50}) {
        for (int i = 0; i < perPass; ++i) {
            const QString line = numbered(number++);
            expected += line.toUtf8() + '\n';
            printDiagnostic(line);
        }
        endPass();
        printed += out.drain();
    }
    QCOMPARE(printed, expected);
    QCOMPARE(::fcntl(STDOUT_FILENO, F_GETFL), flags);
}

void tst_Diagnostic::stuckReaderDropsAndCountsLines_data()
{
    QTest::addColumn<Redirect::Kind>("kind");

    QTest::newRow("pipe") << Redirect::Pipe;
    QTest::newRow("pipe made non-blocking") << Redirect::NonBlockingPipe;
    QTest::newRow("socket") << Redirect::Socket;
}

// Nobody reads standard output: printing goes on without waiting, the lines
// that do not fit are dropped, and once the reader is back the next line
// is led by the count of those dropped. Every line that arrives is whole.
void tst_Diagnostic::stuckReaderDropsAndCountsLines()
{
    QFETCH(Redirect::Kind, kind);
    Redirect out(kind);
    QVERIFY(out.isValid());
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);

    // Far more than a pipe or a socket holds, in one pass and in many; every
    // third line in its printed form, each counted as one line.
    int printed = 0;
    for (const int perPass : {20000, 1, 500, 3, 2000}) {
        for (int i = 0; i < perPass; ++i, ++printed) {
            if (printed % 3 == 2)
                printDiagnosticLines(numbered(printed).toLatin1() + '\n');
            else
                printDiagnostic(numbered(printed));
        }
        endPass();
    }
    // Still here: the printer did not wait for the reader.
    QCOMPARE(::fcntl(STDOUT_FILENO, F_GETFL), flags);

    QByteArray bytes = out.drain();
    QVERIFY(!bytes.isEmpty());
    printDiagnostic(QStringLiteral("reader back"));
    endPass();
    bytes += out.drain();
    printDiagnostic(QStringLiteral("and no more dropped"));
    endPass();
    bytes += out.drain();

    QVERIFY(bytes.endsWith('\n'));
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();
    QVERIFY(lines.size() >= 3);
    QCOMPARE(lines.takeLast(), QByteArray("and no more dropped"));
    QCOMPARE(lines.takeLast(), QByteArray("reader back"));
    const QByteArray notice = lines.takeLast();
    int arrived = 0;
    for (const QByteArray& line : qAsConst(lines)) {
        QCOMPARE(line, numbered(arrived).toUtf8()); // whole, in order, none left out in between
        ++arrived;
    }
    QVERIFY(arrived > 0);
    QVERIFY(arrived < printed);
    QCOMPARE(notice,
             QByteArray("(") + QByteArray::number(printed - arrived)
                 + " diagnostic lines dropped: standard output was not being read)");
}

// The test swaps file descriptor 1, where the printer writes; QtTest's own
// report goes through the C library's stdout, which is pointed at a copy of
// the original descriptor first, so that a failure while standard output is
// swapped is still reported where it should be.
int main(int argc, char** argv)
{
    const int report = ::dup(STDOUT_FILENO);
    if (FILE* stream = report >= 0 ? ::fdopen(report, "w") : nullptr)
        stdout = stream;
    QCoreApplication application(argc, argv);
    tst_Diagnostic test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_diagnostic.moc"
