// The log writer: lines reach the file a second of the clock after the first
// of a batch, on flush() or when the writer stops, never before; a file that
// cannot be written is reported once and paused while the others go on; a
// log past its size limit is renamed with the date and a new one begins.
#include "clock.h"
#include "logwriter.h"
#include "testtimeout.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

class TestLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void linesWaitForTheClock();
    void flushWritesAtOnce();
    void batchTimedFromItsFirstLine();
    void largeBatchGoesAtOnce();
    void stopWritesEverything();
    void destructorWritesEverything();
    void filesKeepTheirOrder();
    void oneLinePerAppend();
    void foldersAreCreated();

    void unwritableFile_data();
    void unwritableFile();
    void resumeAfterFailure();

    void rotation();
    void rotationOfAnOversizedLog();
    void rotationNameTaken();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ManualClock> clock;
    QString path(const QString& name) const { return dir->filePath(name); }
};

void TestLogWriter::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    clock = std::make_unique<ManualClock>();
}

void TestLogWriter::cleanup()
{
    clock.reset();
    dir.reset();
}

void TestLogWriter::linesWaitForTheClock()
{
    LogWriter writer(clock.get());
    const QString file = path(QStringLiteral("a.log"));
    writer.append(file, QStringLiteral("one"));
    writer.append(file, QString::fromUtf8("tw\u00f6"));
    clock->advance(999);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QVERIFY(!QFile::exists(file));
    clock->advance(1);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\ntw\xc3\xb6\n"));
    QCOMPARE(clock->activeTimers(), 0); // nothing waits: no timer runs
}

void TestLogWriter::flushWritesAtOnce()
{
    LogWriter writer(clock.get());
    const QString file = path(QStringLiteral("a.log"));
    writer.append(file, QStringLiteral("one"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\n"));
    writer.append(file, QStringLiteral("two"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\ntwo\n"));
}

// A line is at most a second late: later lines of the batch do not put the
// batch off.
void TestLogWriter::batchTimedFromItsFirstLine()
{
    LogWriter writer(clock.get());
    const QString file = path(QStringLiteral("a.log"));
    writer.append(file, QStringLiteral("one"));
    clock->advance(600);
    writer.append(file, QStringLiteral("two"));
    clock->advance(399);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QVERIFY(!QFile::exists(file));
    clock->advance(1);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\ntwo\n"));
    // The next line starts a new second.
    writer.append(file, QStringLiteral("three"));
    clock->advance(999);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\ntwo\n"));
    clock->advance(1);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\ntwo\nthree\n"));
}

void TestLogWriter::largeBatchGoesAtOnce()
{
    LogWriter writer(clock.get());
    const QString file = path(QStringLiteral("a.log"));
    QByteArray expected;
    for (int i = 0; i < LogWriter::BatchLines + 10; ++i) {
        writer.append(file, QString::number(i));
        if (i < LogWriter::BatchLines)
            expected += QByteArray::number(i) + '\n';
    }
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), expected);
}

void TestLogWriter::stopWritesEverything()
{
    LogWriter writer(clock.get());
    QByteArray expected;
    for (int i = 0; i < 3 * LogWriter::BatchLines + 7; ++i) {
        writer.append(path(QStringLiteral("f%1.log").arg(i % 3)), QString::number(i));
        if (i % 3 == 1)
            expected += QByteArray::number(i) + '\n';
    }
    writer.stop();
    QCOMPARE(contents(path(QStringLiteral("f1.log"))), expected);
    // Stopped for good: later lines are not taken.
    writer.append(path(QStringLiteral("f1.log")), QStringLiteral("late"));
    writer.flush();
    clock->advance(2000);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(path(QStringLiteral("f1.log"))), expected);
    QCOMPARE(clock->activeTimers(), 0);
}

void TestLogWriter::destructorWritesEverything()
{
    auto writer = std::make_unique<LogWriter>(clock.get());
    for (int i = 0; i < 10; ++i)
        writer->append(path(QStringLiteral("sub/a.log")), QString::number(i));
    writer.reset();
    QCOMPARE(contents(path(QStringLiteral("sub/a.log"))), QByteArray("0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n"));
}

void TestLogWriter::filesKeepTheirOrder()
{
    LogWriter writer(clock.get());
    const QString a = path(QStringLiteral("a.log"));
    const QString b = path(QStringLiteral("b.log"));
    writer.append(a, QStringLiteral("a1"));
    writer.append(b, QStringLiteral("b1"));
    writer.append(a, QStringLiteral("a2"));
    writer.flush();
    writer.append(b, QStringLiteral("b2"));
    writer.append(a, QStringLiteral("a3"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(a), QByteArray("a1\na2\na3\n"));
    QCOMPARE(contents(b), QByteArray("b1\nb2\n"));
}

// Whatever the caller gives, one append is one line of the file.
void TestLogWriter::oneLinePerAppend()
{
    LogWriter writer(clock.get());
    const QString file = path(QStringLiteral("a.log"));
    QVERIFY(writeFile(file, "before\n"));
    writer.append(file, QStringLiteral("x\ny\rz"));
    writer.append(file, QString());
    writer.append(QString(), QStringLiteral("nowhere"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("before\nx y z\n\n"));
}

void TestLogWriter::foldersAreCreated()
{
    LogWriter writer(clock.get());
    const QString file = path(QStringLiteral("logs/irc.example.net/#x.log"));
    writer.append(file, QStringLiteral("one"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("one\n"));
}

void TestLogWriter::unwritableFile_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");

    // Each makes writing fail even for root, who ignores permissions.
    QTest::newRow("file replaced by a folder") << "folder"
                                               << "it is a folder";
    QTest::newRow("folder is a regular file") << "file-as-folder"
                                              << "is not a folder";
    QTest::newRow("path under a regular file") << "under-file"
                                               << "cannot be created";
    QTest::newRow("FIFO") << "fifo"
                          << "not a regular file";
    if (QFileInfo(QStringLiteral("/dev/full")).exists())
        QTest::newRow("disk full") << "full"
                                   << "space";
}

void TestLogWriter::unwritableFile()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);

    QString bad;
    if (setup == QLatin1String("folder")) {
        bad = path(QStringLiteral("logs/#x.log"));
        QVERIFY(QDir().mkpath(bad));
    } else if (setup == QLatin1String("file-as-folder")) {
        QVERIFY(writeFile(path(QStringLiteral("plain")), "x"));
        bad = path(QStringLiteral("plain/#x.log"));
    } else if (setup == QLatin1String("under-file")) {
        QVERIFY(writeFile(path(QStringLiteral("plain")), "x"));
        bad = path(QStringLiteral("plain/net/#x.log"));
    } else if (setup == QLatin1String("fifo")) {
        // Opening it would wait for a reader: the writer must not try.
        bad = path(QStringLiteral("#x.log"));
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    } else {
        bad = QStringLiteral("/dev/full");
    }
    const QString good = path(QStringLiteral("logs/#ok.log"));

    LogWriter writer(clock.get());
    QSignalSpy failed(&writer, &LogWriter::writeFailed);
    writer.append(bad, QStringLiteral("lost 1"));
    writer.append(good, QStringLiteral("kept 1"));
    clock->advance(1000);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), bad);
    QVERIFY2(failed.at(0).at(1).toString().contains(reason), qPrintable(failed.at(0).at(1).toString()));
    QVERIFY(writer.isPaused(bad));
    QVERIFY(!writer.isPaused(good));
    QCOMPARE(contents(good), QByteArray("kept 1\n"));

    // Paused: no second report, however many lines and batches follow; the
    // other file goes on.
    for (int batch = 0; batch < 3; ++batch) {
        writer.append(bad, QStringLiteral("lost"));
        writer.append(good, QStringLiteral("kept"));
        clock->advance(1000);
    }
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(contents(good), QByteArray("kept 1\nkept\nkept\nkept\n"));
    if (setup == QLatin1String("folder"))
        QVERIFY(QDir(bad).isEmpty());
}

// The file pauses at its failure: lines handed on before the failure was
// reported are dropped too, even when the cause went away meanwhile, with no
// second report; once resumed (the cause fixed), the file is written again.
void TestLogWriter::resumeAfterFailure()
{
    const QString bad = path(QStringLiteral("#x.log"));
    QVERIFY(QDir().mkpath(bad));
    LogWriter writer(clock.get());
    QSignalSpy failed(&writer, &LogWriter::writeFailed);
    writer.append(bad, QStringLiteral("lost 1"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    // The report waits for the event loop; the writing thread paused already.
    QVERIFY(!writer.isPaused(bad));
    QVERIFY(QDir(bad).removeRecursively());
    writer.append(bad, QStringLiteral("lost 2"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QVERIFY(!QFile::exists(bad));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(writer.isPaused(bad));
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);

    writer.append(bad, QStringLiteral("still paused"));
    writer.resume(bad);
    QVERIFY(!writer.isPaused(bad));
    writer.append(bad, QStringLiteral("back"));
    clock->advance(1000);
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(bad), QByteArray("back\n"));
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
}

void TestLogWriter::rotation()
{
    LogWriter writer(clock.get(), 100);
    QCOMPARE(writer.rotateBytes(), qint64(100));
    QSignalSpy rotated(&writer, &LogWriter::rotated);
    const QString file = path(QStringLiteral("#chan.log"));
    const QString date = clock->now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString first = path(QStringLiteral("#chan.%1.log").arg(date));
    const QString second = path(QStringLiteral("#chan.%1-1.log").arg(date));
    const QString line(39, QLatin1Char('x')); // 40 bytes with its line break

    writer.append(file, line + QLatin1Char('1'));
    writer.append(file, line + QLatin1Char('2'));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QVERIFY(!QFile::exists(first)); // 82 bytes: not past the limit
    writer.append(file, line + QLatin1Char('3'));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    // Past 100 bytes: renamed with the date; the next line begins a new log.
    QVERIFY(!QFile::exists(file));
    const QByteArray x39(39, 'x');
    QCOMPARE(contents(first), x39 + "1\n" + x39 + "2\n" + x39 + "3\n");
    QTRY_COMPARE(rotated.count(), 1);
    QCOMPARE(rotated.at(0).at(0).toString(), file);
    QCOMPARE(rotated.at(0).at(1).toString(), first);

    writer.append(file, QStringLiteral("new"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("new\n"));

    // The same day again: the dated name is taken, so -1.
    for (int i = 0; i < 3; ++i)
        writer.append(file, line);
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(second), "new\n" + x39 + "\n" + x39 + "\n" + x39 + "\n");
    QCOMPARE(contents(first).size(), 123);
    QVERIFY(!QFile::exists(file));
    QTRY_COMPARE(rotated.count(), 2);
}

// A log left past the limit (by an earlier run with a larger one) is renamed
// before anything is added to it.
void TestLogWriter::rotationOfAnOversizedLog()
{
    const QString file = path(QStringLiteral("nick.log"));
    QVERIFY(writeFile(file, QByteArray(200, 'o') + '\n'));
    clock->advance(2 * 24 * 3600 * 1000); // the date is the clock's
    LogWriter writer(clock.get(), 100);
    writer.append(file, QStringLiteral("fresh"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(file), QByteArray("fresh\n"));
    const QString date = clock->now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(date, QStringLiteral("2026-01-03"));
    QCOMPARE(contents(path(QStringLiteral("nick.%1.log").arg(date))), QByteArray(200, 'o') + '\n');
}

// A file (or folder) of the rotated name is never overwritten.
void TestLogWriter::rotationNameTaken()
{
    const QString date = clock->now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    QVERIFY(writeFile(path(QStringLiteral("a.%1.log").arg(date)), "older\n"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("a.%1-1.log").arg(date))));
    LogWriter writer(clock.get(), 10);
    writer.append(path(QStringLiteral("a.log")), QStringLiteral("0123456789"));
    writer.flush();
    QVERIFY(writer.waitForWritten(testTimeoutMs));
    QCOMPARE(contents(path(QStringLiteral("a.%1.log").arg(date))), QByteArray("older\n"));
    QCOMPARE(contents(path(QStringLiteral("a.%1-2.log").arg(date))), QByteArray("0123456789\n"));
    QVERIFY(!QFile::exists(path(QStringLiteral("a.log"))));
}

QTEST_GUILESS_MAIN(TestLogWriter)
#include "tst_logwriter.moc"
