// Soak: the server goes away and comes back fifty times under one running
// plug-in, which reconnects each time and joins its channel again. The tabs
// and buffers stay the same, and the process's peak memory (VmHWM) grows by
// less than 5% over the last forty rounds: nothing piles up per connection.
#include "chattab.h"
#include "chatwidget.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "myircbuffer.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "nicklist.h"
#include "settings.h"
#include "step.h"
#include "testmain.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const int rounds = 50;
const int settled = 10; // the rounds before the peak is first taken
const QString nick = QStringLiteral("soaker");
const QString channel = QStringLiteral("#soak");

// Peak resident memory of this process in KiB.
qint64 peakRss()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression peak(QStringLiteral("VmHWM:\\s*(\\d+) kB"));
    return peak.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

} // namespace

class tst_Soak : public HostServerTest
{
    Q_OBJECT

private slots:
    void cleanup();
    void serverRestarts();
};

void tst_Soak::cleanup()
{
    tearDown();
}

void tst_Soak::serverRestarts()
{
    STEP(startServer());
    writePluginSettings(
        server->host(), QString::number(server->port()), nick,
        {{Settings::commandsKey, QStringList{"/join " + channel}}, {Settings::testReconnectDelayKey, 1}});
    STEP(startHostedPlugin());
    const auto joined = [this] {
        ChatTab* tab = host->tab(channel);
        return host->chat->isConnected() && tab && tab->nickList().find(nick).isValid();
    };
    QTRY_VERIFY_WITH_TIMEOUT(joined(), testTimeoutMs);
    const auto counts = [this] {
        return QList<int>{host->chat->tabWidget()->count(), host->chat->findChildren<ChatTab*>().size(),
                          host->chat->session()->buffers().size(),
                          host->chat->session()->findChildren<MyIrcBuffer*>().size()};
    };
    const QStringList labels = host->labels();
    QCOMPARE(labels, (QStringList{"Status", channel}));
    const QList<int> before = counts();
    STEP(useManualClock()); // times the waits before the reconnections

    qint64 peakAfterSettling = 0;
    for (int round = 1; round <= rounds; ++round) {
        server->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!host->chat->isConnected(), testTimeoutMs);
        QVERIFY2(server->start(testTimeoutMs), qPrintable(server->log()));
        STEP(passReconnectDelay());
        QTRY_VERIFY2_WITH_TIMEOUT(joined(), qPrintable(QStringLiteral("round %1").arg(round)), testTimeoutMs);
        QCOMPARE(host->labels(), labels);
        QTRY_COMPARE(counts(), before);
        if (round == settled)
            peakAfterSettling = peakRss();
    }
    const qint64 peakAtEnd = peakRss();
    QVERIFY(peakAfterSettling > 0);
    const double growth = double(peakAtEnd - peakAfterSettling) / double(peakAfterSettling);
    qInfo("peak RSS after round %d: %lld KiB, after round %d: %lld KiB (%+.2f%%)", settled, peakAfterSettling, rounds,
          peakAtEnd, growth * 100.0);
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer keeps freed memory in quarantine and a stack trace per
    // allocation, so resident memory grows with the work done, leak or not:
    // there, LeakSanitizer at exit is what finds what piles up.
    Q_UNUSED(growth)
#else
    QVERIFY2(growth < 0.05, qPrintable(QString::number(growth * 100.0) + "%"));
#endif
}

IRC_TEST_MAIN(tst_Soak)
#include "tst_soak.moc"
