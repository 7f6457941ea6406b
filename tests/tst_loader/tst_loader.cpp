// Finding the host's window by class name, and the data folder.
#include "hostfunctiontable.h"
#include "loader.h"
#include "testmain.h"

#include <QTimer>

#include "hostwindow.h"

#include <QMenuBar>
#include <QSignalSpy>

#include <cstring>

namespace {
int folderQueries = 0;
bool queryArgumentsOk = true;
QByteArray hostFolder = "/opt/host/";

int countingQuery(char* buffer, int capacity)
{
    ++folderQueries;
    queryArgumentsOk = queryArgumentsOk && capacity == 2047;
    for (int i = 0; i < 2048; ++i)
        queryArgumentsOk = queryArgumentsOk && buffer[i] == 0; // zero-filled, 2048 bytes
    std::strncpy(buffer, hostFolder.constData(), size_t(capacity));
    return 0;
}

// Same base as the host's tab widget, other class name: must not count.
class OtherTabWidget : public ChatTabWidget
{
    Q_OBJECT
};
} // namespace

class tst_Loader : public QObject
{
    Q_OBJECT

private slots:
    void hooksAtTheFirstEventLoopRun();
    void onlyTheExactClassNameCounts();
    void keepsPollingUntilTheMenuBarExists();
    void dataFolderAsksTheHostOnce();
};

void tst_Loader::hooksAtTheFirstEventLoopRun()
{
    MainWindow window;
    Loader loader(nullptr);
    QSignalSpy spy(&loader, &Loader::loaded);
    QCOMPARE(spy.count(), 0); // nothing happens inside the constructor
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 200);
    QCOMPARE(loader.chatTabWidget(), window.tabWidget());
    QCOMPARE(loader.chatLineEdit(), window.inputLine());
    QCOMPARE(loader.toolBar(), window.toolBar());
    QCOMPARE(loader.mainWindow(), &window);
    QVERIFY(loader.menuBar());
    auto* poll = loader.findChild<QTimer*>();
    QVERIFY(poll);
    QVERIFY(!poll->isActive()); // emitted once, then polling stops
}

void tst_Loader::onlyTheExactClassNameCounts()
{
    MainWindow window;
    delete window.tabWidget();
    OtherTabWidget other;
    Loader loader(nullptr);
    QSignalSpy spy(&loader, &Loader::loaded);
    QSignalSpy passes(loader.findChild<QTimer*>(), &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(passes.count(), 2, 2000); // the first pass and one more
    QCOMPARE(spy.count(), 0);
    QVERIFY(!loader.chatTabWidget());
    ChatTabWidget exact;
    QVERIFY(spy.wait(2000));
    QCOMPARE(loader.chatTabWidget(), &exact);
}

void tst_Loader::keepsPollingUntilTheMenuBarExists()
{
    MainWindow window;
    delete window.menuBar();
    Loader loader(nullptr);
    QSignalSpy spy(&loader, &Loader::loaded);
    QSignalSpy passes(loader.findChild<QTimer*>(), &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(passes.count(), 3, 3000); // the first pass and two more find everything but a menu bar
    QCOMPARE(spy.count(), 0);
    QVERIFY(loader.chatTabWidget()); // what was found stays found
    QMenuBar lateMenuBar;
    QVERIFY(spy.wait(2000));
    QCOMPARE(loader.menuBar(), &lateMenuBar);
}

void tst_Loader::dataFolderAsksTheHostOnce()
{
    HostFunctions table = {};
    table.queryHostFolder = countingQuery;
    folderQueries = 0;
    Loader loader(&table);
    QVERIFY(!loader.hasDataFolder());
    QCOMPARE(folderQueries, 0); // not asked before it is wanted
    QCOMPARE(loader.dataFolder(), QStringLiteral("/opt/host/irc_plugin/"));
    QVERIFY(loader.hasDataFolder());
    hostFolder = "/elsewhere/";
    QCOMPARE(loader.dataFolder(), QStringLiteral("/opt/host/irc_plugin/"));
    QCOMPARE(folderQueries, 1);
    QVERIFY(queryArgumentsOk);
    hostFolder = "/opt/host/";
}

IRC_TEST_MAIN(tst_Loader)
#include "tst_loader.moc"
