// The plug-in in the host window behind a real bouncer (ZNC in front of
// ngircd): the conversations with the bouncer's own control nicks.
#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "conversationlogs.h"
#include "credentials.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "logwriter.h"
#include "myircsession.h"
#include "ngircdserver.h"
#include "settings.h"
#include "step.h"
#include "testmain.h"
#include "zncserver.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// ZNC loads each of its modules once before it starts: slow on a busy machine.
constexpr int zncStartTimeoutMs = 60000;

// A credential store that holds the bouncer's login as the server password
// (and no other); it answers from the event loop, as the real one does.
class BouncerLogin : public Settings::CredentialBackend
{
public:
    void read(const QString& key, ReadDone done) override
    {
        const bool server = key == Settings::serverPasswordKey.key;
        answer([done, server] {
            done(server ? Settings::StoreResult::Ok : Settings::StoreResult::NotFound,
                 server ? ZncServer::serverPassword() : QString(), QString());
        });
    }
    void write(const QString&, const QString&, WriteDone done) override
    {
        answer([done] { done(Settings::StoreResult::Ok, QString()); });
    }
    void stop() override { context.reset(); }

private:
    void answer(std::function<void()> later)
    {
        if (!context)
            context = std::make_unique<QObject>();
        QMetaObject::invokeMethod(context.get(), std::move(later), Qt::QueuedConnection);
    }

    std::unique_ptr<QObject> context; // answers go with it
};

} // namespace

class tst_Bouncer : public HostServerTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void ownLinesToTheBouncerAreShownOnceAndLogged();

private:
    /// ngircd, ZNC in front of it, and the plug-in logged in to ZNC.
    void startBehindBouncer();

    ZncServer* znc = nullptr;
    ManualClock clock;
};

void tst_Bouncer::initTestCase()
{
    QVERIFY2(ZncServer::isAvailable(), "znc is missing (Debian package znc)");
    Settings::setCredentialBackend(std::make_unique<BouncerLogin>());
}

void tst_Bouncer::cleanupTestCase()
{
    Settings::setCredentialBackend(nullptr);
}

void tst_Bouncer::cleanup()
{
    tearDown();
    delete znc;
    znc = nullptr;
}

void tst_Bouncer::startBehindBouncer()
{
    STEP(startServer());
    znc = new ZncServer;
    znc->setUpstream(server->host(), server->port());
    QVERIFY2(znc->start(zncStartTimeoutMs), qPrintable(znc->log()));
    writePluginSettings(znc->host(), QString::number(znc->port()), ZncServer::nick());
    STEP(startHostedPlugin());
    QTRY_VERIFY_WITH_TIMEOUT(host->chat->session()->isRegistered(), testTimeoutMs);
}

// What we say to the bouncer's control nick comes back as its echo: shown
// once in that nick's conversation (never in Status), and logged there,
// whether sent with /msg or typed in the conversation's tab.
void tst_Bouncer::ownLinesToTheBouncerAreShownOnceAndLogged()
{
    STEP(startBehindBouncer());
    QVERIFY(host->chat->session()->hasCapability("echo-message"));
    host->chat->conversationLogs()->setClock(&clock);
    host->enter("/msg *status Version");
    QVERIFY(waitLine("*status", "build: cmake")); // ZNC's answer
    QCOMPARE(host->lines("*status").filter("<alice> Version").size(), 1);
    QCOMPARE(host->chat->currentTab(), host->tab("*status"));
    host->enter("ListNetworks");
    QVERIFY(waitLine("*status", "| 0 |")); // the row of the one network, in no channel
    QCOMPARE(host->lines("*status").filter("<alice> ListNetworks").size(), 1);
    QCOMPARE(host->lines("Status").filter("<alice>"), QStringList());

    clock.advance(LogWriter::FlushDelay);
    QVERIFY(host->chat->conversationLogs()->writer()->waitForWritten(testTimeoutMs));
    QFile log(host->tab("*status")->logFile());
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    const QStringList logged = QString::fromUtf8(log.readAll()).split('\n');
    QCOMPARE(logged.filter(QRegularExpression("^\\S+ \\S+ <alice> Version$")).size(), 1);
    QCOMPARE(logged.filter(QRegularExpression("^\\S+ \\S+ <alice> ListNetworks$")).size(), 1);
}

IRC_TEST_MAIN(tst_Bouncer)
#include "tst_bouncer.moc"
