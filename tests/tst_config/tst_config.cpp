// The settings store and the connection wizard: what the wizard shows, what
// Finish stores (passwords in the credential store, never in the file), and
// that nothing else writes.
//
// The test runs on a private keyring (tests/shared/with-keyring.sh); started
// by hand it starts itself again through that script. Each test function gets
// an empty settings folder and an empty keyring.

#include "chattab.h"
#include "chatwidget.h"
#include "clock.h"
#include "config.h"
#include "credentials.h"
#include "eventwait.h"
#include "fixtureserver.h"
#include "hostedplugin.h"
#include "hostservertest.h"
#include "ircpeer.h"
#include "linestyle.h"
#include "networkcontext.h"
#include "ngircdserver.h"
#include "settings.h"
#include "tabprobe.h"
#include "testcert.h"
#include "testmain.h"

#include <qt5keychain/keychain.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Tests the settings store's readers and writers and the connection wizard by driving real Config
// widgets against a temporary settings folder and the keyring the test was started on. Helpers in
// the unnamed namespace turn the wizard's fields into a comparable Fields value, type values in,
// walk to Finish, and read the file and keychain directly, so results are checked apart from the
// code under test. init gives each test a fresh QSettings path and deletes the keychain entries of
// three groups; cleanup stops credential requests and drops any scripted backend or manual clock a
// test installed. Some cases swap in ScriptedStore and a ManualClock to decide when reads answer;
// others run this binary again as a child process, which beforeTests sends to a helper before the
// test runner starts.
constexpr int keychainWaitMs = 30000;
// Child processes get this longer limit because each child runs its own keychain waits
// (waitLoaded, waitIdle, sometimes several in a row) inside that time.
constexpr int helperWaitMs = 60000;
// First argument that beforeTests matches to run the child side of unreachableStore; the arguments
// after it are the report path, the server password and the personal password.
const char helperSwitch[] = "--unreachable-store-helper";
// First argument that beforeTests matches to run runNoCollectionHelper; the child is started
// through the keyring script, which passes it on after the binary's path.
const char noCollectionSwitch[] = "--no-collection-helper";
// The exact standard output the unreachable-store child must produce, printed by the code under
// test; a single line is expected even when both passwords fail, and none when nothing was typed.
const QByteArray notSavedLine = "password not saved: no credential store\n";

// Everything the wizard shows, in a comparable form.
struct Fields
{
    // Holds every item of the server combo in order, not only the current text, so a replaced list
    // can be told from an appended one; typeInto uses only the first entry.
    QStringList servers;
    QString port;
    QString serverPassword;
    // The switches default to false so that a default-built Fields matches a wizard whose boxes
    // are all off, which firstRunDefaults relies on.
    bool autoConnect = false;
    bool secure = false;
    QString nick;
    QString personalPassword;
    QString userId;
    QString realName;
    QString commands;
    bool playSounds = false;

    // Needed for QCOMPARE on two Fields; with toString below, a failed comparison prints both
    // sides field by field.
    bool operator==(const Fields& other) const
    {
        return servers == other.servers && port == other.port && serverPassword == other.serverPassword
            && autoConnect == other.autoConnect && secure == other.secure && nick == other.nick
            && personalPassword == other.personalPassword && userId == other.userId && realName == other.realName
            && commands == other.commands && playSounds == other.playSounds;
    }
};

// Found by QTest through argument lookup next to Fields for failure messages; QTest deletes the
// returned string with delete[], which is why the text is copied with qstrdup rather than returned
// from a temporary.
char* toString(const Fields& f)
{
    // Each arg call fills the lowest markers left: the three strings take %1 to %3, autoConnect
    // %4, the five strings %5 to %9, then playSounds %10 and secure %11; the booleans print as 1
    // or 0, and servers are joined with a bar.
    const QString text
        = QStringLiteral(
              "servers=[%1] port=\"%2\" serverPassword=\"%3\" auto=%4 nick=\"%5\" "
              "personalPassword=\"%6\" userId=\"%7\" realName=\"%8\" commands=\"%9\" sounds=%10 secure=%11")
              .arg(f.servers.join(QLatin1Char('|')), f.port, f.serverPassword)
              .arg(f.autoConnect)
              .arg(f.nick, f.personalPassword, f.userId, f.realName, f.commands)
              .arg(f.playSounds)
              .arg(f.secure);
    return qstrdup(text.toUtf8().constData());
}

// Reads every widget the wizard fills for one network, in the same order as typeInto writes them,
// so shownBy(typeInto(x)) can be compared to x once reopened.
Fields shownBy(const Config& wizard)
{
    Fields f;
    // Walks the combo's item list rather than currentText, so the servers list shows exactly what
    // the combo holds, for example {""} on a first run.
    for (int i = 0; i < wizard.comboIP->count(); ++i)
        f.servers << wizard.comboIP->itemText(i);
    f.port = wizard.editPort->text();
    f.serverPassword = wizard.editSrvPwd->text();
    f.autoConnect = wizard.checkAutoCon->isChecked();
    f.secure = wizard.checkSecure->isChecked();
    f.nick = wizard.editNick->text();
    f.personalPassword = wizard.editCntPwd->text();
    f.userId = wizard.editUserID->text();
    f.realName = wizard.editRealName->text();
    f.commands = wizard.textCmd->toPlainText();
    f.playSounds = wizard.checkPlaySounds->isChecked();
    return f;
}

// Types the fields into the wizard; the server goes into the combo's editor.
void typeInto(Config& wizard, const Fields& f)
{
    // setEditText changes only the editable combo's line edit, not its item list, so the server
    // reaches the wizard as typed text, the way a person typing would.
    wizard.comboIP->setEditText(f.servers.value(0));
    wizard.editPort->setText(f.port);
    wizard.editSrvPwd->setText(f.serverPassword);
    wizard.checkAutoCon->setChecked(f.autoConnect);
    wizard.checkSecure->setChecked(f.secure);
    wizard.editNick->setText(f.nick);
    wizard.editCntPwd->setText(f.personalPassword);
    wizard.editUserID->setText(f.userId);
    wizard.editRealName->setText(f.realName);
    wizard.textCmd->setPlainText(f.commands);
    wizard.checkPlaySounds->setChecked(f.playSounds);
}

// The sample every Finish test starts from; each field is non-default so a field that is dropped
// or swapped on the way to the file shows up as a difference.
Fields sampleFields()
{
    Fields f;
    f.servers = QStringList{QStringLiteral("irc.example.net")};
    // The spaces around the port are deliberate: Finish stores the port verbatim, which is why
    // todaysFile quotes it, while the port readers trim it and read 6697.
    f.port = QStringLiteral(" 6697 ");
    f.serverPassword = QStringLiteral("srv-Secret-7431");
    f.autoConnect = true;
    f.secure = true;
    f.nick = QStringLiteral("tester");
    f.personalPassword = QStringLiteral("nick-Secret-9902");
    f.userId = QStringLiteral("tid");
    f.realName = QStringLiteral("Test Person");
    f.commands = QStringLiteral("/join #one\n/msg bot hi");
    f.playSounds = true;
    return f;
}

// The file Finish writes for sampleFields(), as it wrote it before there
// were several networks.
const QByteArray todaysFile(
    "[commands]\n"
    "value=/join #one, /msg bot hi\n"
    "\n"
    "[connection]\n"
    "auto=true\n"
    "port=\" 6697 \"\n"
    "secure=true\n"
    "server=irc.example.net\n"
    "\n"
    "[misc]\n"
    "logging=true\n"
    "playsounds=true\n"
    "\n"
    "[personal]\n"
    "nickname=tester\n"
    "realname=Test Person\n"
    "userid=tid\n");

// The wizard's password fields hold the credential store's answer.
bool waitLoaded(Config& wizard)
{
    // Passes the wizard's change signal so the wait wakes when passwordsLoaded flips, bounded by
    // keychainWaitMs; the result is what each caller's QVERIFY checks.
    return waitUntil([&wizard] { return wizard.passwordsLoaded(); }, &wizard, &Config::passwordsLoadedChanged,
                     keychainWaitMs);
}

// Every request to the credential store has been answered (the writes of a
// Finish, a clear-text password moved into the store).
bool waitIdle()
{
    // idle stays false unless the callback runs; it tells a real idle state from the time-out
    // quitting the loop.
    bool idle = false;
    QEventLoop loop;
    // The loop is the callback's context object, so a callback arriving after the loop is gone is
    // dropped.
    Settings::whenCredentialsIdle(&loop, [&idle, &loop] {
        idle = true;
        loop.quit();
    });
    // The timer also uses the loop as context, so it is discarded with the loop and cannot quit a
    // later one.
    QTimer::singleShot(keychainWaitMs, &loop, &QEventLoop::quit);
    // When nothing is pending the callback can already have run inside whenCredentialsIdle; the
    // loop is then skipped, since quit on a loop that is not running would not stop a later exec.
    if (!idle)
        loop.exec();
    return idle;
}

// Shows the wizard, walks to the last page and presses Finish, as a person
// would, and waits until the credential store has taken the passwords.
void finish(Config& wizard)
{
    // The window must be shown for qWaitForWindowExposed and for the Finish button's visibility to
    // mean anything.
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    const QList<int> ids = wizard.pageIds();
    // Bounded by the page count so a page that refuses Next cannot loop forever; the QCOMPARE
    // after it then fails instead.
    for (int step = 0; step < ids.size() && wizard.currentId() != ids.last(); ++step)
        wizard.next();
    QCOMPARE(wizard.currentId(), ids.last());
    QAbstractButton* button = wizard.button(QWizard::FinishButton);
    QVERIFY(button->isVisible());
    QVERIFY(button->isEnabled());
    // Clicked rather than accept() called, so the wizard's own Finish handling runs, including any
    // check that keeps it open.
    button->click();
    // A hidden wizard with an Accepted result means Finish saved without refusing;
    // readOnlySettingsFile and the name-clash case show the opposite.
    QVERIFY(!wizard.isVisible());
    QCOMPARE(wizard.result(), int(QDialog::Accepted));
    // The passwords go to the store asynchronously; waiting here lets the caller read the keychain
    // directly right after finish returns.
    QVERIFY(waitIdle());
}

// Clicks Next until the wizard shows its last page.
void clickToLastPage(Config& wizard)
{
    // Uses mouse clicks on Next, unlike finish, so the button's own handling runs between pages as
    // it would for a person.
    const QList<int> ids = wizard.pageIds();
    // The page count bounds the loop, as in finish; the QCOMPARE below catches a wizard that
    // stopped early.
    for (int step = 0; step < ids.size() && wizard.currentId() != ids.last(); ++step)
        QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
    QCOMPARE(wizard.currentId(), ids.last());
}

// Clicks into a text field and types text at its end.
void typeAtEnd(QWidget* field, const QString& text)
{
    // The click gives the field focus and End moves the cursor, so the keys append to any text
    // already there instead of replacing it.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, text);
}

// Reads the file bypassing Settings and QSettings, so byte-level shape and absence of secrets can
// be checked.
QByteArray fileBytes()
{
    QFile file(Settings::fileName());
    // An absent or unreadable file reads as an empty array; callers that expect no file also check
    // existence separately, since an empty file would read the same.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file exactly as users have it, byte for byte, bypassing Settings; the temporary folder
// lacks the application's subfolder, hence mkpath first.
bool writeFile(const QByteArray& bytes)
{
    const QString path = Settings::fileName();
    QFile file(path);
    // Returns false unless the folder exists, the file opens and every byte is written.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

// The credential store, used directly rather than through the code under test.
bool runKeychainJob(QKeychain::Job& job)
{
    // The job lives on the caller's stack, so it must not delete itself after finishing.
    job.setAutoDelete(false);
    // The spy is set up before start so a finished signal emitted inside start is not missed; the
    // isEmpty check then skips the wait.
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    // False means no answer within keychainWaitMs; the job's error must then not be read as a
    // result.
    return !finished.isEmpty() || finished.wait(keychainWaitMs);
}

// The store's raw answer for one key, read straight from the keychain rather than through
// Settings.
struct KeychainEntry
{
    bool answered = false;
    // Starts as OtherError, not NoError or EntryNotFound, so an unanswered read can never pass for
    // success or for an absent entry.
    QKeychain::Error error = QKeychain::OtherError;
    QString password;
};

// Uses the same service name as Settings, so it sees exactly the entries the code under test
// wrote; a missing entry gives EntryNotFound and an empty password.
KeychainEntry keychainEntry(const QString& key)
{
    QKeychain::ReadPasswordJob job(Settings::keychainService);
    job.setKey(key);
    KeychainEntry entry;
    // answered is false only when the job timed out; error and password are still copied so a
    // failed QCOMPARE shows what was there.
    entry.answered = runKeychainJob(job);
    entry.error = job.error();
    entry.password = job.textData();
    return entry;
}

// Seeds the keychain directly, for tests that start from a password the store already holds.
bool setKeychainPassword(const QString& key, const QString& password)
{
    QKeychain::WritePasswordJob job(Settings::keychainService);
    job.setKey(key);
    job.setTextData(password);
    return runKeychainJob(job) && job.error() == QKeychain::NoError;
}

// Clears one key directly; init calls it for keys that may never have been set.
bool removeKeychainPassword(const QString& key)
{
    QKeychain::DeletePasswordJob job(Settings::keychainService);
    job.setKey(key);
    // EntryNotFound counts as success, so clearing an absent key passes.
    return runKeychainJob(job) && (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
}

// A credential store that answers reads only when the test says so and takes
// every write; it notes the writes.
class ScriptedStore : public Settings::CredentialBackend
{
public:
    // Shared by pointer between the test and the backend, which Settings owns once installed; the
    // test keeps reading and answering through it after ownership moved.
    struct State
    {
        // Key to the callback of the pending read; QHash::insert replaces, so a second read of the
        // same key keeps only the latest callback.
        QHash<QString, ReadDone> reads;
        QStringList writes; // "key=password"
        QString writeError; // set: every write fails with it
    };

    // Takes the shared state by value and moves it, so the backend and the caller hold the same
    // State.
    explicit ScriptedStore(std::shared_ptr<State> state)
        : state(std::move(state))
    {
    }

    // Installs a fresh backend and returns its state; call it before anything reads passwords, so
    // that no read goes to the real keychain.
    static std::shared_ptr<State> install()
    {
        auto state = std::make_shared<State>();
        // Settings takes ownership of the backend; cleanup removes it by setting a null backend.
        Settings::setCredentialBackend(std::make_unique<ScriptedStore>(state));
        return state;
    }

    // Nothing answers by itself: the callback waits until answerRead or a time-out in the code
    // under test, which is how the tests control the order of answers.
    void read(const QString& key, ReadDone done) override { state->reads.insert(key, std::move(done)); }

    // Each write is recorded as "key=password", an empty password giving "key=", so tests can
    // compare the exact list of writes and removals.
    void write(const QString& key, const QString& password, WriteDone done) override
    {
        state->writes << key + QLatin1Char('=') + password;
        // The error is copied now, so changing writeError later does not change an answer already
        // queued.
        const QString error = state->writeError;
        // Answers on a later turn of the event loop, never inside write itself, as a real store
        // would.
        QTimer::singleShot(0, [done, error] {
            done(error.isEmpty() ? Settings::StoreResult::Ok : Settings::StoreResult::Failed, error);
        });
    }

    // Dropping the held callbacks means answerRead for them returns false afterwards.
    void stop() override { state->reads.clear(); }

private:
    // Shared with the test through install's return value; see State.
    std::shared_ptr<State> state;
};

// Answers a read the scripted store holds.
bool answerRead(ScriptedStore::State& state, const QString& key, Settings::StoreResult result,
                const QString& password = QString())
{
    // take removes the callback, so each read is answered at most once; a key with no pending read
    // gives false, which the tests check with QVERIFY.
    const auto done = state.reads.take(key);
    if (!done)
        return false;
    // A failure carries the text scripted failure, which connectWhenTheStoreFails expects in the
    // red Status line.
    done(result, password, result == Settings::StoreResult::Failed ? QStringLiteral("scripted failure") : QString());
    return true;
}

// Makes a file read-only for as long as it lives; for root (whom permission
// bits do not stop) the file is made immutable as well.
class ReadOnlyFile
{
public:
    // Permission bits do not stop root, so for root ok also needs the immutable flag; when either
    // step fails, ok is false and readOnlySettingsFile skips.
    explicit ReadOnlyFile(const QString& path)
        : path(QFile::encodeName(path))
    {
        // For a non-root user the chmod alone decides ok, and setImmutable is not called.
        ok = ::chmod(this->path.constData(), 0444) == 0 && (::geteuid() != 0 || setImmutable(true));
    }
    // The immutable flag is cleared first because an immutable file can neither be changed in mode
    // nor deleted, and the temporary folder must remove it afterwards.
    ~ReadOnlyFile()
    {
        // Checks the same effective uid as the constructor, so the flag is cleared only when it
        // could have been set.
        if (::geteuid() == 0)
            setImmutable(false);
        ::chmod(path.constData(), 0644);
    }
    // False when the file could not be made read-only here; the test then skips rather than fails.
    bool ok = false;

private:
    // Reads the current flags and writes them back with only the immutable bit changed, so other
    // flags are kept; setting it needs the privilege and a filesystem that supports flags,
    // otherwise false.
    bool setImmutable(bool on)
    {
        const int fd = ::open(path.constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        // done records the read; the write below is attempted only if it succeeded, and the
        // descriptor is closed either way.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Sets or clears only FS_IMMUTABLE_FL; all other bits read above go back unchanged.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }
    // Held encoded for the system calls, so it is converted only once.
    QByteArray path;
};

} // namespace

// Lets Fields be a QTest data column (addColumn<Fields>) and be fetched with QFETCH.
Q_DECLARE_METATYPE(Fields)

class tst_Config : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test function, before init has redirected the settings path.
    void initTestCase();
    void init();
    void cleanup();

    void portRangeFromSetting_data();
    void portRangeFromSetting();
    void splitCommandText_data();
    void splitCommandText();
    void settingsProfile_data();
    void settingsProfile();
    void readConnectionSettings_data();
    void readConnectionSettings();
    void otherReaders_data();
    void otherReaders();

    void firstRunDefaults();
    void finishSavesEverything_data();
    void finishSavesEverything();
    void finishWritesTheKnownFile();
    void sendTypingSwitch();
    void channelSwitches_data();
    void channelSwitches();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void commandBox_data();
    void commandBox();
    void typedServerReplacesList_data();
    void typedServerReplacesList();

    void windowLimits();
    void windowProperties();
    void windowIconFromWorkingFolder();
    void formWidgets_data();
    void formWidgets();
    void everyFieldShowsWithinTheWizard();
    void clientCertificateChooser_data();
    void clientCertificateChooser();

    // Before any test leaves a typed password in the process (the store's
    // answer then).
    void todaysFileIsOneNetwork();
    void networksKeepTheirOrderAndPasswords();
    void removedNetworkLeavesWithItsPasswords();

    void passwordsOnlyInKeychain_data();
    void passwordsOnlyInKeychain();
    void clearTextPasswordsMoved_data();
    void clearTextPasswordsMoved();
    void unreachableStore_data();
    void unreachableStore();
    void clearTextMovedOnFirstRead_data();
    void clearTextMovedOnFirstRead();

    void wizardOpensBeforeTheStoreAnswers();
    void unreadPasswordsLeftAlone_data();
    void unreadPasswordsLeftAlone();
    void credentialTimeout_data();
    void credentialTimeout();
    void connectWhenTheStoreFails_data();
    void connectWhenTheStoreFails();
    void typedPasswordUsedWhenTheStoreCannotSave();
    void readOnlySettingsFile();

    void finishAppliesWhileConnected();
    void wizardOpenedByConnectConnectsAtFinish();

private:
    /// Times the credential store's requests from now on.
    ManualClock& manualClock();

    // Replaced in every init and released in cleanup, which deletes the folder with the settings
    // file in it.
    std::unique_ptr<QTemporaryDir> settingsFolder;
    // Set only by tests that call manualClock; cleanup unsets it in Settings before deleting it,
    // so Settings never keeps a pointer to a deleted clock.
    std::unique_ptr<ManualClock> clock;
};

void tst_Config::initTestCase()
{
    // The keyring script sets this variable; beforeTests reruns a run without it, so this guards a
    // run that reached the tests some other way.
    QVERIFY(qEnvironmentVariableIsSet("PRIVATE_KEYRING"));
    // Lets QSignalSpy record the arguments of QProcess::finished, which the helper tests spy on.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Before any test moves it: the store lives under the user's config folder.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!configHome.isEmpty());
    // Checked before init moves the store, while XDG_CONFIG_HOME still decides the path.
    QCOMPARE(Settings::fileName(), configHome + QStringLiteral("/HV9Client/irc_plugin.ini"));
}

void tst_Config::init()
{
    // A new folder per test function, so no test sees another's file.
    settingsFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(settingsFolder->isValid());
    // Moves the user-scope INI path into the folder; the QCOMPARE confirms Settings::fileName
    // follows QSettings' path rather than one of its own.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder->path());
    QCOMPARE(Settings::fileName(), settingsFolder->filePath(QStringLiteral("HV9Client/irc_plugin.ini")));
    // The three groups are those the network tests write to; removal of an absent key counts as
    // success.
    for (const QString& group : {QString(), QStringLiteral("networks/2"), QStringLiteral("networks/3")}) {
        QVERIFY(removeKeychainPassword(Settings::inGroup(Settings::serverPasswordKey, group)));
        QVERIFY(removeKeychainPassword(Settings::inGroup(Settings::personalPasswordKey, group)));
    }
    Settings::storeChanged(); // a fresh store
}

void tst_Config::cleanup()
{
    // Stops pending requests first, while the backend and clock they use still exist.
    Settings::stopCredentials();
    Settings::setCredentialBackend(nullptr);
    Settings::setCredentialClock(nullptr);
    // The clock is deleted only after Settings was told to stop using it.
    clock.reset();
    settingsFolder.reset();
}

ManualClock& tst_Config::manualClock()
{
    // Each call replaces the previous clock; it must be called before the requests it should time
    // start, so tests call it before constructing the wizard.
    clock = std::make_unique<ManualClock>();
    Settings::setCredentialClock(clock.get());
    return *clock;
}

void tst_Config::settingsProfile_data()
{
    // Data rows: each key of the profile with the value a missing entry reads as.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("fallback");

    // The keys of the files users have, with what a missing one stands for.
    QTest::newRow("server") << "connection/server" << QVariant(QString());
    QTest::newRow("port") << "connection/port" << QVariant(QString());
    QTest::newRow("server password") << "connection/password" << QVariant(QString());
    QTest::newRow("auto connect") << "connection/auto" << QVariant(false);
    QTest::newRow("secure") << "connection/secure" << QVariant(false);
    QTest::newRow("trusted") << "connection/trusted" << QVariant(QStringList());
    QTest::newRow("nick") << "personal/nickname" << QVariant(QString());
    QTest::newRow("personal password") << "personal/password" << QVariant(QString());
    QTest::newRow("user id") << "personal/userid" << QVariant(QStringLiteral("ANONYMOUS"));
    QTest::newRow("real name") << "personal/realname" << QVariant(QStringLiteral("HV9/IRC"));
    QTest::newRow("commands") << "commands/value" << QVariant(QStringList());
    QTest::newRow("play sounds") << "misc/playsounds" << QVariant(false);
    QTest::newRow("highlights") << "misc/highlights" << QVariant(QString());
    QTest::newRow("ignore") << "misc/ignore" << QVariant(QStringList());
    QTest::newRow("logging") << "misc/logging" << QVariant(true);
    QTest::newRow("send typing") << "misc/sendtyping" << QVariant(true);
    QTest::newRow("reconnect delay") << "testing/reconnectdelay" << QVariant(10);
    // Added with several networks: a file of today lacks them.
    QTest::newRow("network name") << "connection/name" << QVariant(QString());
    QTest::newRow("connect with the others") << "connection/withothers" << QVariant(true);
    QTest::newRow("network order") << "networks/order" << QVariant(QStringList());
    QTest::newRow("notification level") << "notify/level" << QVariant(QStringLiteral("all"));
    QTest::newRow("conversations' notification levels") << "notify/conversations" << QVariant(QStringList());
    // Added with the notify list.
    QTest::newRow("notify list") << "notify/nicks" << QVariant(QStringList());
    // Added with calmer channels and nick colours.
    QTest::newRow("hide the quiet") << "misc/hidequiet" << QVariant(false);
    QTest::newRow("nick colours") << "misc/nickcolors" << QVariant(true);
    QTest::newRow("channels' own choice on the quiet") << "noise/channels" << QVariant(QStringList());
    // Added with SASL EXTERNAL: the PEM file's path.
    QTest::newRow("client certificate") << "connection/clientcertificate" << QVariant(QString());
}

// Each entry once in the profile, with its key and default; a missing entry
// reads as its default, a stored one as stored.
void tst_Config::settingsProfile()
{
    QFETCH(QString, key);
    QFETCH(QVariant, fallback);
    const QList<const Settings::Setting*> profile = Settings::profile();
    QCOMPARE(profile.size(), 27); // a row above for each
    // find_if locates the entry and count_if below requires it exactly once, so a key listed twice
    // fails even if both copies agree.
    const auto found = std::find_if(profile.cbegin(), profile.cend(),
                                    [&key](const Settings::Setting* setting) { return setting->key == key; });
    QVERIFY(found != profile.cend());
    // Together with the size check of 27, one match for each of the 27 rows means the profile
    // holds exactly these keys.
    QCOMPARE(std::count_if(profile.cbegin(), profile.cend(),
                           [&key](const Settings::Setting* setting) { return setting->key == key; }),
             1);
    const Settings::Setting& setting = **found;
    QCOMPARE(setting.fallback, fallback);
    // On an empty folder the read gives the fallback; the next check proves it did not create the
    // file to get it.
    QCOMPARE(setting.read(*Settings::openStore()), fallback);
    QVERIFY(!QFile::exists(Settings::fileName())); // reading writes nothing
    // The write goes through a newly opened store and the read through another, so the value is
    // read back from what was stored.
    setting.write(*Settings::openStore(), QStringLiteral("stored"));
    QCOMPARE(setting.read(*Settings::openStore()).toString(), QStringLiteral("stored"));
    // Checks with plain QSettings that the value landed under the key as named in the row, not
    // only that the Setting reads it back.
    QCOMPARE(QSettings(Settings::fileName(), QSettings::IniFormat).value(key).toString(), QStringLiteral("stored"));
}

void tst_Config::portRangeFromSetting_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last"); // {0, 0}: a missing parameter

    QTest::newRow("plain") << QVariant(QStringLiteral("6667")) << 6667 << 6667;
    QTest::newRow("spaces around") << QVariant(QStringLiteral(" 6667 ")) << 6667 << 6667;
    QTest::newRow("tab and line break around") << QVariant(QStringLiteral("\t6697\n")) << 6697 << 6697;
    QTest::newRow("range") << QVariant(QStringLiteral("6667-6669")) << 6667 << 6669;
    QTest::newRow("range, spaces around each number") << QVariant(QStringLiteral(" 6667 -\t6669 ")) << 6667 << 6669;
    QTest::newRow("range of one port") << QVariant(QStringLiteral("6697-6697")) << 6697 << 6697;
    QTest::newRow("whole range") << QVariant(QStringLiteral("1-65535")) << 1 << 65535;
    // Every malformed or out-of-range value reads as {0, 0}, the same as an absent one: backwards,
    // open at either end, three parts, zero, above 65535, letters, fractions, inner spaces and
    // hexadecimal.
    QTest::newRow("range backwards") << QVariant(QStringLiteral("6669-6667")) << 0 << 0;
    QTest::newRow("range without end") << QVariant(QStringLiteral("6667-")) << 0 << 0;
    QTest::newRow("range without start") << QVariant(QStringLiteral("-6669")) << 0 << 0;
    QTest::newRow("three numbers") << QVariant(QStringLiteral("6667-6668-6669")) << 0 << 0;
    // Zero is not a port, so a range that starts at it is rejected as a whole rather than clamped
    // to 1.
    QTest::newRow("range from zero") << QVariant(QStringLiteral("0-6669")) << 0 << 0;
    QTest::newRow("range above 16 bits") << QVariant(QStringLiteral("6667-70000")) << 0 << 0;
    QTest::newRow("letters in a range") << QVariant(QStringLiteral("6667-irc")) << 0 << 0;
    QTest::newRow("letters") << QVariant(QStringLiteral("abc")) << 0 << 0;
    QTest::newRow("number then letters") << QVariant(QStringLiteral("6667abc")) << 0 << 0;
    QTest::newRow("empty") << QVariant(QString()) << 0 << 0;
    QTest::newRow("absent") << QVariant() << 0 << 0;
    QTest::newRow("zero") << QVariant(QStringLiteral("0")) << 0 << 0;
    // 65535 is the highest accepted port; the next row, 65536, already reads as missing.
    QTest::newRow("highest port") << QVariant(QStringLiteral("65535")) << 65535 << 65535;
    QTest::newRow("above 16 bits is missing") << QVariant(QStringLiteral("65536")) << 0 << 0;
    QTest::newRow("far above 16 bits") << QVariant(QStringLiteral("70000")) << 0 << 0;
    QTest::newRow("fraction") << QVariant(QStringLiteral("12.5")) << 0 << 0;
    QTest::newRow("space inside") << QVariant(QStringLiteral("66 67")) << 0 << 0;
    QTest::newRow("hexadecimal") << QVariant(QStringLiteral("0x1a0b")) << 0 << 0;
    // An integer QVariant reads the same as its decimal text, so a port stored as a number is
    // accepted.
    QTest::newRow("stored as a number") << QVariant(6697) << 6697 << 6697;
}

void tst_Config::portRangeFromSetting()
{
    QFETCH(QVariant, value);
    // Both ends come back from one call; a single port gives first equal to last.
    const Settings::PortRange ports = Settings::portRangeFromSetting(value);
    QTEST(ports.first, "first");
    QTEST(ports.last, "last");
}

void tst_Config::splitCommandText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("commands");

    // A null QString and only line breaks both give an empty list, not a list of empty strings.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("only line breaks") << QStringLiteral("\n\n\n") << QStringList();
    QTest::newRow("one line") << QStringLiteral("/join #a") << QStringList{"/join #a"};
    // Only fully empty lines are dropped; the order of the others is kept.
    QTest::newRow("empty lines dropped") << QStringLiteral("\n/join #a\n\n\n/msg x hi\n")
                                         << QStringList{"/join #a", "/msg x hi"};
    // A line of spaces counts as a command and no line is trimmed, so leading and trailing blanks
    // reach the stored list.
    QTest::newRow("nothing trimmed") << QStringLiteral("  \n /mode me +i \n") << QStringList{"  ", " /mode me +i "};
}

void tst_Config::splitCommandText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, commands);
    QCOMPARE(Settings::splitCommandText(text), commands);
}

void tst_Config::readConnectionSettings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("realName");
    QTest::addColumn<QString>("ident");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("lastPort");
    QTest::addColumn<bool>("complete");

    // The two blocks are joined in different ways below; the key order inside a file does not
    // matter to the reader.
    const QByteArray connection = "[connection]\nserver=irc.example.net\nport=6667\n";
    const QByteArray personal = "[personal]\nnickname=tester\nuserid=tid\nrealname=Test Person\n";
    QTest::newRow("complete") << connection + personal << "tester"
                              << "irc.example.net"
                              << "Test Person"
                              << "tid" << 6667 << 6667 << true;
    QTest::newRow("same keys, other order") << QByteArray(
        "[personal]\nrealname=Test Person\nuserid=tid\nnickname=tester\n"
        "[connection]\nport=6667\nserver=irc.example.net\n")
                                            << "tester"
                                            << "irc.example.net"
                                            << "Test Person"
                                            << "tid" << 6667 << 6667 << true;
    // Keys absent from the file take their fallbacks, ANONYMOUS and HV9/IRC, and still count as
    // complete.
    QTest::newRow("absent names take defaults") << connection + "[personal]\nnickname=tester\n"
                                                << "tester"
                                                << "irc.example.net"
                                                << "HV9/IRC"
                                                << "ANONYMOUS" << 6667 << 6667 << true;
    // A key present but empty reads as empty, not as its fallback, and makes the settings
    // incomplete.
    QTest::newRow("empty real name is missing") << connection + "[personal]\nnickname=tester\nrealname=\n"
                                                << "tester"
                                                << "irc.example.net"
                                                << ""
                                                << "ANONYMOUS" << 6667 << 6667 << false;
    QTest::newRow("empty user id is missing") << connection + "[personal]\nnickname=tester\nuserid=\n"
                                              << "tester"
                                              << "irc.example.net"
                                              << "HV9/IRC"
                                              << "" << 6667 << 6667 << false;
    // Without a nickname the settings are incomplete even though the server and port are valid.
    QTest::newRow("no nickname") << connection << ""
                                 << "irc.example.net"
                                 << "HV9/IRC"
                                 << "ANONYMOUS" << 6667 << 6667 << false;
    QTest::newRow("port range") << "[connection]\nserver=irc.example.net\nport=6667-6669\n" + personal << "tester"
                                << "irc.example.net"
                                << "Test Person"
                                << "tid" << 6667 << 6669 << true;
    // 70000 is out of range, so port and lastPort read as 0 and the settings are incomplete.
    QTest::newRow("port above 16 bits is missing")
        << "[connection]\nserver=irc.example.net\nport=70000\n" + personal << "tester"
        << "irc.example.net"
        << "Test Person"
        << "tid" << 0 << 0 << false;
    QTest::newRow("no port") << "[connection]\nserver=irc.example.net\n" + personal << "tester"
                             << "irc.example.net"
                             << "Test Person"
                             << "tid" << 0 << 0 << false;
    // No file at all: no nick or server, the name fallbacks, port 0, incomplete.
    QTest::newRow("no file") << QByteArray() << ""
                             << ""
                             << "HV9/IRC"
                             << "ANONYMOUS" << 0 << 0 << false;
}

void tst_Config::readConnectionSettings()
{
    QFETCH(QByteArray, file);
    // An empty file column means no file at all rather than an empty one.
    if (!file.isEmpty())
        QVERIFY(writeFile(file));

    // Reads the top-level network, the one a single-network file describes.
    const Settings::ConnectionSettings read = Settings::readConnectionSettings();
    QTEST(read.nick, "nick");
    QTEST(read.server, "server");
    QTEST(read.realName, "realName");
    QTEST(read.ident, "ident");
    QTEST(read.port, "port");
    QTEST(read.lastPort, "lastPort");
    // isComplete needs a nick, a server, a port other than 0 and non-empty real name and user id,
    // as the rows bear out.
    QTEST(read.isComplete(), "complete");
    // Reading never writes defaults back.
    QCOMPARE(fileBytes(), file);
    // Also proves no file is created when none existed before the read.
    QCOMPARE(QFile::exists(Settings::fileName()), !file.isEmpty());
}

void tst_Config::otherReaders_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("autoConnect");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("playSounds");

    QTest::newRow("no file") << QByteArray() << false << QStringList() << false;
    QTest::newRow("set") << QByteArray(
        "[connection]\nauto=true\n[commands]\nvalue=/join #a, /mode me +i\n"
        "[misc]\nplaysounds=true\n")
                         << true << QStringList{"/join #a", "/mode me +i"} << true;
    QTest::newRow("one command, switches off") << QByteArray(
        "[connection]\nauto=false\n[commands]\nvalue=/join #a\n"
        "[misc]\nplaysounds=false\n") << false << QStringList{"/join #a"}
                                               << false;
    // The @Invalid() value in the file reads as no commands, an empty list.
    QTest::newRow("empty list") << QByteArray("[commands]\nvalue=@Invalid()\n") << false << QStringList() << false;
}

void tst_Config::otherReaders()
{
    QFETCH(QByteArray, file);
    if (!file.isEmpty())
        QVERIFY(writeFile(file));

    // Three readers of separate sections, each taking its fallback when the key is absent.
    QTEST(Settings::autoConnect(), "autoConnect");
    QTEST(Settings::startupCommands(), "commands");
    QTEST(Settings::playSounds(), "playSounds");
    // As with readConnectionSettings, reading writes nothing back.
    QCOMPARE(fileBytes(), file);
    QCOMPARE(QFile::exists(Settings::fileName()), !file.isEmpty());
}

void tst_Config::firstRunDefaults()
{
    Config wizard;
    QVERIFY(waitLoaded(wizard));
    // Opening the wizard and loading the passwords writes no file on a first run.
    QVERIFY(!QFile::exists(Settings::fileName()));

    Fields expected;
    // The combo holds one empty item rather than none, so servers is {""} and the current index is
    // 0.
    expected.servers = QStringList{QString()};
    expected.userId = QStringLiteral("ANONYMOUS");
    expected.realName = QStringLiteral("HV9/IRC");
    QCOMPARE(shownBy(wizard), expected);
    // currentText is empty and the index is 0, matching the single empty item.
    QCOMPARE(wizard.comboIP->currentText(), QString());
    QCOMPARE(wizard.comboIP->currentIndex(), 0);
}

void tst_Config::finishSavesEverything_data()
{
    QTest::addColumn<Fields>("typed");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("lastPort");

    // The sample's spaced port is stored as typed yet reads as 6697 through
    // readConnectionSettings.
    QTest::newRow("switches on") << sampleFields() << QStringList{"/join #one", "/msg bot hi"} << 6697 << 6697;
    Fields off;
    off.servers = QStringList{QStringLiteral("192.0.2.7")};
    off.port = QStringLiteral("6667-6669");
    off.serverPassword = QStringLiteral("srv-Secret-0042");
    off.nick = QStringLiteral("other");
    off.personalPassword = QStringLiteral("nick-Secret-0043");
    off.userId = QStringLiteral("ANONYMOUS");
    off.realName = QStringLiteral("HV9/IRC");
    off.commands = QStringLiteral("/away busy\n");
    QTest::newRow("switches off") << off << QStringList{"/away busy"} << 6667 << 6669;
    // Only the port changes: a range reaching past 65535 is still saved as typed but reads as {0,
    // 0}, which makes the connection incomplete below.
    off.port = QStringLiteral("6667-70000");
    QTest::newRow("port out of range") << off << QStringList{"/away busy"} << 0 << 0;
}

void tst_Config::finishSavesEverything()
{
    QFETCH(Fields, typed);
    QFETCH(QStringList, commands);
    QFETCH(int, port);
    QFETCH(int, lastPort);
    // The sound switch is kept once read: Finish has it read afresh.
    QCOMPARE(Settings::playSounds(), false);
    {
        // The wizard lives in its own block so it is destroyed before the file is read, as after a
        // real session.
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        typeInto(wizard, typed);
        finish(wizard);
        // finish's QVERIFY returns from finish only, so callers check for a failure themselves and
        // stop here.
        if (QTest::currentTestFailed())
            return;
    }

    // A QSettings opened after Finish reads what is on disk now, independent of Settings.
    const QSettings file(Settings::fileName(), QSettings::IniFormat);
    QCOMPARE(file.value(Settings::serverKey).toString(), typed.servers.value(0));
    QCOMPARE(file.value(Settings::portKey).toString(), typed.port);
    // Booleans are compared as text, so the file must hold true or false rather than 1 or 0.
    QCOMPARE(file.value(Settings::autoConnectKey).toString(),
             QString::fromLatin1(typed.autoConnect ? "true" : "false"));
    QCOMPARE(file.value(Settings::secureKey).toString(), QString::fromLatin1(typed.secure ? "true" : "false"));
    QCOMPARE(file.value(Settings::nickKey).toString(), typed.nick);
    QCOMPARE(file.value(Settings::userIdKey).toString(), typed.userId);
    QCOMPARE(file.value(Settings::realNameKey).toString(), typed.realName);
    QCOMPARE(file.value(Settings::commandsKey).toStringList(), commands);
    QCOMPARE(file.value(Settings::playSoundsKey).toString(), QString::fromLatin1(typed.playSounds ? "true" : "false"));
    // Passwords are compared in the keychain itself, never in the file.
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, typed.serverPassword);
    QCOMPARE(keychainEntry(Settings::personalPasswordKey).password, typed.personalPassword);

    const Settings::ConnectionSettings connection = Settings::readConnectionSettings();
    QCOMPARE(connection.port, port);
    QCOMPARE(connection.lastPort, lastPort);
    QCOMPARE(connection.secure, typed.secure);
    // Completeness follows the port alone here: the port-out-of-range row has port 0 and is
    // incomplete, the others complete.
    QCOMPARE(connection.isComplete(), port != 0);
    QCOMPARE(Settings::autoConnect(), typed.autoConnect);
    // Finish made the kept sound switch read afresh, so it now gives the typed value rather than
    // the false read before.
    QCOMPARE(Settings::playSounds(), typed.playSounds);
    QCOMPARE(Settings::startupCommands(), commands);

    // The reopened box shows the stored list, so a trailing line break is gone.
    typed.commands = commands.join(QLatin1Char('\n'));
    Config reopened;
    QVERIFY(waitLoaded(reopened));
    // Apart from the commands adjusted above, everything typed is shown again, passwords included.
    QCOMPARE(shownBy(reopened), typed);
}

// The file Finish writes, byte for byte: users' files have this shape.
void tst_Config::finishWritesTheKnownFile()
{
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        typeInto(wizard, sampleFields());
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    // The file must match todaysFile byte for byte; logging=true is there though Fields has no
    // logging field, because the logging box starts checked.
    QCOMPARE(fileBytes(), todaysFile);
}

// "Let others see when I am typing": off is written as false, on leaves the
// entry out (on is its default, and a file of today stays as it is); the
// reader follows each Finish.
void tst_Config::sendTypingSwitch()
{
    // On before any file exists: on is the default.
    QVERIFY(Settings::sendTyping());
    // The first pass turns the switch off on an empty profile; the second turns it back on over
    // the file the first Finish wrote.
    for (const bool on : {false, true}) {
        {
            Config wizard;
            QVERIFY(waitLoaded(wizard));
            // Only the first pass types the sample; the second opens over the stored file, which
            // already holds it.
            if (!on)
                typeInto(wizard, sampleFields());
            // The box shows the opposite of what is about to be set: the default, checked, on the
            // first pass, and the stored off on the second.
            QCOMPARE(wizard.checkSendTyping->isChecked(), !on);
            // setChecked rather than a click, so only the box's state and not its handling of the
            // mouse is under test.
            wizard.checkSendTyping->setChecked(on);
            finish(wizard);
            if (QTest::currentTestFailed())
                return;
        }
        // The kept reader follows each Finish without a restart.
        QCOMPARE(Settings::sendTyping(), on);
        // Worked through: after the off pass the key is present (as false), after the on pass it
        // is absent again.
        QCOMPARE(QSettings(Settings::fileName(), QSettings::IniFormat).contains(Settings::sendTypingKey.key), !on);
    }
}

// The two switches of calmer channels: each box shows its default at
// first, a change is written (the default leaves the entry out) and the
// kept reader follows each Finish.
void tst_Config::channelSwitches_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("fallback");

    QTest::newRow("hide the quiet") << "checkHideQuiet" << Settings::hideQuietKey.key << false;
    QTest::newRow("nick colours") << "checkNickColors" << Settings::nickColorsKey.key << true;
}

void tst_Config::channelSwitches()
{
    QFETCH(QString, box);
    QFETCH(QString, key);
    QFETCH(bool, fallback);
    // Both readers take no arguments and return bool, so one pointer fits either; the key decides
    // which.
    const auto reader = key == Settings::hideQuietKey.key ? &Settings::hideQuiet : &Settings::nickColors;
    QCOMPARE(reader(), fallback);
    // The first pass stores the non-default, the second restores the default. For hide the quiet
    // (fallback false): first on is true, the box shows false and the key is written; then on is
    // false, the box shows true and the key goes.
    for (const bool on : {!fallback, fallback}) {
        {
            Config wizard;
            QVERIFY(waitLoaded(wizard));
            // As in sendTypingSwitch, only the first pass starts on an empty profile and types the
            // sample.
            if (on != fallback)
                typeInto(wizard, sampleFields());
            auto* check = wizard.findChild<QCheckBox*>(box);
            QVERIFY(check);
            // The box starts at the opposite of on, the default on the first pass and the stored
            // value on the second.
            QCOMPARE(check->isChecked(), !on);
            check->setChecked(on);
            finish(wizard);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(reader(), on);
        // The key is in the file only while it holds the non-default.
        QCOMPARE(QSettings(Settings::fileName(), QSettings::IniFormat).contains(key), on != fallback);
    }
}

void tst_Config::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("how");

    // Each row is one way a dialog can end rejected: the button, reject, done(Rejected), Escape
    // and closing the window.
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("reject") << "reject";
    QTest::newRow("done rejected") << "done";
    QTest::newRow("Escape key") << "escape";
    QTest::newRow("window closed") << "close";
}

void tst_Config::cancelChangesNothing()
{
    QFETCH(QString, how);
    // The saved state every rejection must leave untouched, in file and keychain alike.
    const Fields saved = sampleFields();
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        typeInto(wizard, saved);
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    // The bytes after the first Finish; every way of rejecting must leave them as they are.
    const QByteArray before = fileBytes();
    QVERIFY(!before.isEmpty());

    // Differs from the saved values in every field it sets, passwords included, so any leak into
    // the store shows.
    Fields edited;
    edited.servers = QStringList{QStringLiteral("irc.other.example")};
    edited.port = QStringLiteral("7000");
    edited.serverPassword = QStringLiteral("changed-1");
    edited.personalPassword = QStringLiteral("changed-2");
    edited.nick = QStringLiteral("other");
    edited.commands = QStringLiteral("/quit");
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        typeInto(wizard, edited);
        // Moves off the first page, so the rejection comes with edits on a page already left.
        wizard.next();
        // Escape reaches QDialog's own handling, which rejects; close() on a dialog also ends it
        // rejected.
        if (how == QLatin1String("button"))
            wizard.button(QWizard::CancelButton)->click();
        else if (how == QLatin1String("reject"))
            wizard.reject();
        else if (how == QLatin1String("done"))
            wizard.done(QDialog::Rejected);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&wizard, Qt::Key_Escape);
        else
            wizard.close();
        // All five ways end hidden with a Rejected result.
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
    }

    // The file, both keychain entries and a reopened wizard all show the saved values, none of the
    // edits.
    QCOMPARE(fileBytes(), before);
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, saved.serverPassword);
    QCOMPARE(keychainEntry(Settings::personalPasswordKey).password, saved.personalPassword);
    Config reopened;
    QVERIFY(waitLoaded(reopened));
    QCOMPARE(shownBy(reopened), saved);
}

void tst_Config::commandBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("shownAgain");

    // Typed text, the list stored from it and the text shown on reopening, which is the list
    // joined by line breaks: the empty lines go, the two-space line stays.
    QTest::newRow("empty lines and a two-space line")
        << QStringLiteral("\n/join #hv9\n\n  \n\n") << QStringList{"/join #hv9", "  "}
        << QStringLiteral("/join #hv9\n  ");
    QTest::newRow("indented lines kept") << QStringLiteral(" /msg a b\n\n\t/quit")
                                         << QStringList{" /msg a b", "\t/quit"} << QStringLiteral(" /msg a b\n\t/quit");
    // A trailing line break is lost: the stored list has one entry and the box shows it without
    // the break.
    QTest::newRow("one command") << QStringLiteral("/join #a\n") << QStringList{"/join #a"}
                                 << QStringLiteral("/join #a");
    // Commas inside commands survive although the file holds the commands as a comma-separated
    // list.
    QTest::newRow("comma in a command") << QStringLiteral("/join #a,#b\n/msg x hi, there")
                                        << QStringList{"/join #a,#b", "/msg x hi, there"}
                                        << QStringLiteral("/join #a,#b\n/msg x hi, there");
    // Only empty lines store an empty list and reopen as an empty box.
    QTest::newRow("only empty lines") << QStringLiteral("\n\n") << QStringList() << QString();
}

void tst_Config::commandBox()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, stored);
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        // Only the command box is filled; the other fields keep their first-run values.
        wizard.textCmd->setPlainText(typed);
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    // The kept reader returns the stored list after Finish.
    QCOMPARE(Settings::startupCommands(), stored);
    Config reopened;
    QVERIFY(waitLoaded(reopened));
    // Compared against the shownAgain column of the row.
    QTEST(reopened.textCmd->toPlainText(), "shownAgain");
}

void tst_Config::typedServerReplacesList_data()
{
    QTest::addColumn<bool>("pressEnter");

    QTest::newRow("typed") << false;
    QTest::newRow("typed and entered") << true;
}

void tst_Config::typedServerReplacesList()
{
    QFETCH(bool, pressEnter);
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        // The first Finish stores a single server.
        wizard.comboIP->setEditText(QStringLiteral("irc.one.example"));
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        // The reopened wizard holds exactly the stored server as its only item.
        QCOMPARE(wizard.comboIP->count(), 1);
        QCOMPARE(wizard.comboIP->currentText(), QStringLiteral("irc.one.example"));
        // Selecting all makes the typed keys replace the server instead of appending to it.
        wizard.comboIP->lineEdit()->selectAll();
        QTest::keyClicks(wizard.comboIP->lineEdit(), QStringLiteral("irc.two.example"));
        // Return in an editable QComboBox can add the text as a new item, depending on its insert
        // policy; either way only the typed server may be stored.
        if (pressEnter)
            QTest::keyClick(wizard.comboIP->lineEdit(), Qt::Key_Return);
        // The wizard's current text is the new server before Finish.
        QCOMPARE(wizard.comboIP->currentText(), QStringLiteral("irc.two.example"));
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    Config reopened;
    QVERIFY(waitLoaded(reopened));
    // One entry only: the old server is not kept next to the new one, whether or not Return was
    // pressed.
    QCOMPARE(shownBy(reopened).servers, QStringList{QStringLiteral("irc.two.example")});
    QCOMPARE(reopened.comboIP->currentText(), QStringLiteral("irc.two.example"));
}

void tst_Config::windowLimits()
{
    Config wizard;
    QVERIFY(waitLoaded(wizard));
    // The wizard may grow only in height, from 320 to 340 pixels, and not at all in width.
    QCOMPARE(wizard.minimumSize(), QSize(340, 320));
    QCOMPARE(wizard.maximumSize(), QSize(340, 340));
    QCOMPARE(wizard.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(wizard.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(wizard.sizePolicy().horizontalStretch(), 0);
    QCOMPARE(wizard.sizePolicy().verticalStretch(), 0);
    // A fresh wizard starts at its minimum size.
    QCOMPARE(wizard.size(), QSize(340, 320));

    // Resizes are clamped into the limits: 1000 by 1000 becomes 340 by 340, 10 by 10 becomes 340
    // by 320.
    wizard.resize(1000, 1000);
    QCOMPARE(wizard.size(), QSize(340, 340));
    wizard.resize(10, 10);
    QCOMPARE(wizard.size(), QSize(340, 320));

    // Showing it lays the pages out; the limits hold all the same.
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.minimumSize(), QSize(340, 320));
    QCOMPARE(wizard.maximumSize(), QSize(340, 340));
    wizard.resize(1000, 1000);
    // A shown window is resized through the window system, so the size is polled until it settles.
    QTRY_COMPARE(wizard.size(), QSize(340, 340));
}

void tst_Config::windowProperties()
{
    Config wizard;
    QVERIFY(waitLoaded(wizard));
    QCOMPARE(wizard.objectName(), QStringLiteral("Config"));
    QCOMPARE(wizard.windowTitle(), QStringLiteral("Connection properties"));
    // No status tip, so nothing is shown in a host's status bar.
    QCOMPARE(wizard.statusTip(), QString());
    // The form asks for no window modality first and for a modal dialog after
    // it; the latter wins.
    QVERIFY(wizard.isModal());
    QCOMPARE(wizard.windowModality(), Qt::ApplicationModal);
    QCOMPARE(wizard.wizardStyle(), QWizard::ModernStyle);
    QVERIFY(!wizard.isSizeGripEnabled());
    // A fixed English locale, whatever the system's locale.
    QCOMPARE(wizard.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    // A top-level window with no parent.
    QCOMPARE(wizard.parent(), nullptr);

    QStringList pages;
    for (int id : wizard.pageIds()) {
        QWizardPage* page = wizard.page(id);
        pages << page->objectName();
        QVERIFY(page->title().isEmpty());
        QVERIFY(page->subTitle().isEmpty());
    }
    // The page object names in page order; the third is called wizardPage, without a number.
    QCOMPARE(pages, QStringList({"wizardPage1", "wizardPage2", "wizardPage", "wizardPage4"}));
    // The wizard starts on the first page.
    QCOMPARE(wizard.page(wizard.startId()), wizard.wizardPage1);
    // No page registers fields.
    QTest::ignoreMessage(QtWarningMsg, "QWizard::field: No such field 'editPort'");
    // The warning is expected, so ignoreMessage stops it from showing in the test's output.
    QCOMPARE(wizard.field(QStringLiteral("editPort")), QVariant());
}

void tst_Config::windowIconFromWorkingFolder()
{
    // The icon is a plain file, looked up from the working folder.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("res")));
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("work")));
    // A solid colour, so any pixel of the loaded icon can be checked.
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(QColor(200, 40, 10));
    QVERIFY(picture.save(root.filePath(QStringLiteral("res/irc-protocol.png"))));

    // The working folder is changed for the construction only and restored right after.
    const QString before = QDir::currentPath();
    // The first wizard is built with work as its working folder.
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("work"))));
    auto wizard = std::make_unique<Config>();
    // The second is built one level up, in the temporary root.
    QVERIFY(QDir::setCurrent(root.path()));
    auto elsewhere = std::make_unique<Config>();
    // Restored before any further check, so a failing check cannot leave the process in the
    // temporary folder.
    QVERIFY(QDir::setCurrent(before));

    // The icon comes from the file: its middle pixel has the fill colour.
    const QImage shown = wizard->windowIcon().pixmap(16, 16).toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(shown.pixelColor(8, 8), QColor(200, 40, 10));
    // Built from the root, the lookup finds nothing: the path is relative to the working folder
    // and reaches res only from one level below it.
    QVERIFY(elsewhere->windowIcon().pixmap(16, 16).isNull());
}

namespace {

// One data row per widget; the name is both the row's name and the object name to find.
void addWidgetRow(const char* name, const char* className, const char* page, const QRect& geometry, int pointSize,
                  const QVariantMap& properties)
{
    // Columns in the order formWidgets_data declares them: name, class, page, geometry, point
    // size, properties.
    QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className) << QString::fromLatin1(page)
                        << geometry << pointSize << properties;
}

// Geometries are in the coordinates of the page the widget sits on.
void addFirstPageRows()
{
    const char* page = "wizardPage1";
    // The picture is set through a style sheet on a frameless graphics view rather than drawn by
    // it.
    const QString picture = QStringLiteral("background: url(:/base/irc-connection.png) no-repeat;");
    addWidgetRow("graphicsView", "QGraphicsView", page, QRect(10, 10, 77, 77), 0,
                 {{"frameShape", int(QFrame::NoFrame)}, {"styleSheet", picture}});
    addWidgetRow("label_2", "QLabel", page, QRect(102, 16, 221, 16), 11, {{"text", "Setup connection"}});
    addWidgetRow("label", "QLabel", page, QRect(102, 50, 225, 16), 0, {{"text", "IP or server name:"}});
    addWidgetRow("comboIP", "QComboBox", page, QRect(102, 68, 215, 22), 0, {{"editable", true}});
    // The port field shows its text; the password fields below use Password echo.
    addWidgetRow("editPort", "QLineEdit", page, QRect(102, 128, 121, 20), 0, {{"echoMode", int(QLineEdit::Normal)}});
    addWidgetRow("label_4", "QLabel", page, QRect(234, 120, 91, 33), 7,
                 {{"text", "Single port or\nhyphenated range."}});
    addWidgetRow("editSrvPwd", "QLineEdit", page, QRect(102, 186, 121, 20), 0,
                 {{"echoMode", int(QLineEdit::Password)}});
    addWidgetRow("checkAutoCon", "QCheckBox", page, QRect(102, 228, 225, 18), 0, {{"text", "Connect on startup"}});
    // Beside the port it goes with, where the first form left room for it.
    addWidgetRow("checkSecure", "QCheckBox", page, QRect(102, 208, 225, 18), 0,
                 {{"text", "Use a secure connection (TLS)"}, {"checked", false}});
}

// Only some of the page's widgets are listed here; everyFieldShowsWithinTheWizard checks the
// placement of all of them.
void addSecondPageRows()
{
    const char* page = "wizardPage2";
    const QString picture = QStringLiteral("background: url(:/base/irc-user.png) no-repeat;");
    addWidgetRow("graphicsView_2", "QGraphicsView", page, QRect(10, 10, 77, 67), 0,
                 {{"frameShape", int(QFrame::NoFrame)}, {"styleSheet", picture}});
    addWidgetRow("label_6", "QLabel", page, QRect(102, 16, 221, 16), 11, {{"text", "Setup personal"}});
    addWidgetRow("editCntPwd", "QLineEdit", page, QRect(102, 118, 215, 20), 0,
                 {{"echoMode", int(QLineEdit::Password)}});
    addWidgetRow("label_9", "QLabel", page, QRect(102, 150, 225, 16), 0, {{"text", "User-ID:"}});
    addWidgetRow("editRealName", "QLineEdit", page, QRect(102, 218, 215, 20), 0,
                 {{"echoMode", int(QLineEdit::Normal)}});
}

void addThirdPageRows()
{
    const char* page = "wizardPage";
    const QString picture = QStringLiteral("background: url(:/base/irc-user.png) no-repeat;");
    // Compared as an int, which formWidgets converts the property to before comparing.
    const int topLeft = int(Qt::AlignLeft | Qt::AlignTop);
    addWidgetRow("graphicsView_3", "QGraphicsView", page, QRect(10, 10, 77, 67), 0,
                 {{"frameShape", int(QFrame::NoFrame)}, {"styleSheet", picture}});
    addWidgetRow("label_11", "QLabel", page, QRect(102, 16, 221, 23), 11,
                 {{"text", "Commands after the login"}, {"alignment", topLeft}});
    // The box keeps its vertical scroll bar shown at all times.
    addWidgetRow("textCmd", "QPlainTextEdit", page, QRect(104, 48, 221, 127), 0,
                 {{"verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn)}});
    addWidgetRow("label_12", "QLabel", page, QRect(102, 190, 221, 23), 11, {{"text", "Misc"}, {"alignment", topLeft}});
    addWidgetRow("checkPlaySounds", "QCheckBox", page, QRect(104, 216, 221, 17), 0, {{"text", "Enable sounds"}});
}

// What came after the first three pages and did not fit on them, on a page of its own.
void addFourthPageRows()
{
    // Same picture and headline style as the second and third pages.
    const char* page = "wizardPage4";
    const QString picture = QStringLiteral("background: url(:/base/irc-user.png) no-repeat;");
    addWidgetRow("graphicsView_4", "QGraphicsView", page, QRect(10, 10, 77, 67), 0,
                 {{"frameShape", int(QFrame::NoFrame)}, {"styleSheet", picture}});
    addWidgetRow("label_13", "QLabel", page, QRect(102, 16, 221, 23), 11, {{"text", "More settings"}});
    addWidgetRow("label_14", "QLabel", page, QRect(102, 80, 225, 16), 0, {{"text", "Highlight words:"}});
    addWidgetRow("editHighlights", "QLineEdit", page, QRect(102, 98, 215, 20), 0,
                 {{"echoMode", int(QLineEdit::Normal)}});
    addWidgetRow("checkLogging", "QCheckBox", page, QRect(102, 130, 225, 18), 0,
                 {{"text", "Keep logs of conversations"}, {"checked", true}});
    // The folder label is shown disabled.
    addWidgetRow("labelLogFolder", "QLabel", page, QRect(120, 150, 205, 16), 0, {{"enabled", false}});
    // Its text needs more room than the boxes above: it starts a little
    // further left, still clear of the picture.
    addWidgetRow("checkSendTyping", "QCheckBox", page, QRect(90, 174, 237, 18), 0,
                 {{"text", "Let others see when I am typing"}, {"checked", true}});
    addWidgetRow("checkHideQuiet", "QCheckBox", page, QRect(90, 194, 237, 18), 0,
                 {{"text", "Hide joins and parts of the quiet"}, {"checked", false}});
    addWidgetRow("checkNickColors", "QCheckBox", page, QRect(90, 214, 237, 18), 0,
                 {{"text", "Nicks in their own colours"}, {"checked", true}});
}

} // namespace

void tst_Config::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("pointSize"); // 0: the wizard's own; 11 is the bold headline size
    QTest::addColumn<QVariantMap>("properties");

    addFirstPageRows();
    addSecondPageRows();
    addThirdPageRows();
    addFourthPageRows();
}

void tst_Config::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, page);
    QFETCH(QRect, geometry);
    QFETCH(int, pointSize);
    QFETCH(QVariantMap, properties);

    Config wizard;
    QVERIFY(waitLoaded(wizard));
    // Searched among all descendants of the wizard; the checks below then pin its class and its
    // page.
    auto* widget = wizard.findChild<QWidget*>(name);
    QVERIFY(widget);
    // QCOMPARE on two C strings compares their contents, not the pointers.
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    // The widget's direct parent must be the page named in the row.
    QCOMPARE(widget->parentWidget()->objectName(), page);
    QCOMPARE(widget->geometry(), geometry);
    // Size 11 marks a headline, which must be bold; any other widget must not be.
    const bool headline = pointSize == 11;
    QCOMPARE(widget->font().pointSize(), pointSize ? pointSize : wizard.font().pointSize());
    // Worked through: label_2 (size 11) must be bold, label (size 0, the wizard's own font) must
    // not.
    QCOMPARE(widget->font().bold(), headline);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        QVariant value = widget->property(qPrintable(it.key()));
        QVERIFY2(value.isValid(), qPrintable(it.key()));
        // Enum properties such as frameShape or echoMode come back as their enum type while the
        // row holds an int, so the value is converted to the row's type first; a failed conversion
        // fails the test.
        if (value.userType() != it.value().userType())
            QVERIFY(value.convert(it.value().userType()));
        // Compared after any conversion, so the row's plain values can describe enums and flags.
        QCOMPARE(value, it.value());
    }
}

namespace {
// Labels and graphics views count as decoration; every other widget counts as input for the
// overlap check.
bool isInput(const QWidget* widget)
{
    return !qobject_cast<const QLabel*>(widget) && !qobject_cast<const QGraphicsView*>(widget);
}
} // namespace

// At the wizard's size every field of every page shows whole: inside the
// part of the page the wizard shows, clear of its buttons and of the page's
// other widgets. The pages are reached with Next, clicked.
void tst_Config::everyFieldShowsWithinTheWizard()
{
    Config wizard;
    QVERIFY(waitLoaded(wizard));
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    // The check runs at the minimum size, where space is tightest.
    QCOMPARE(wizard.size(), QSize(340, 320));
    const QList<int> ids = wizard.pageIds();
    // Step 0 is the start page; each later page is reached by clicking Next.
    for (int step = 0; step < ids.size(); ++step) {
        if (step > 0)
            QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
        QWizardPage* page = wizard.page(ids.at(step));
        // Waits until the wizard has actually switched to the page before measuring.
        QTRY_COMPARE(wizard.currentPage(), page);
        // The page's rectangle in wizard coordinates, clipped to the wizard: the part of the page
        // that can be seen.
        const QRect shown = QRect(page->mapTo(&wizard, QPoint()), page->size()) & wizard.rect();
        QList<QRect> buttons;
        // Collects the wizard's visible buttons that are not on the page, such as Back, Next and
        // Cancel, in wizard coordinates.
        for (QAbstractButton* button : wizard.findChildren<QAbstractButton*>()) {
            if (button->isVisible() && !page->isAncestorOf(button))
                buttons << QRect(button->mapTo(&wizard, QPoint()), button->size());
        }
        // A page without any button outside it would make the button check below pass trivially.
        QVERIFY(!buttons.isEmpty());
        // Direct children only, so parts of composite widgets, such as a combo's line edit, are
        // not checked on their own.
        const QList<QWidget*> fields = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        // At least five widgets per page, so a page that failed to load its widgets does not pass.
        QVERIFY(fields.size() >= 5);
        for (QWidget* field : fields) {
            const QRect place(field->mapTo(&wizard, QPoint()), field->size());
            const QString where = QStringLiteral("%1 of %2 at %3,%4 %5x%6; the page shows %7,%8 %9x%10")
                                      .arg(field->objectName(), page->objectName())
                                      .arg(place.x())
                                      .arg(place.y())
                                      .arg(place.width())
                                      .arg(place.height())
                                      .arg(shown.x())
                                      .arg(shown.y())
                                      .arg(shown.width())
                                      .arg(shown.height());
            // The message names the widget, its page and both rectangles, so a failure says where
            // it overflows.
            QVERIFY2(field->isVisible(), qPrintable(where));
            // The whole widget must lie inside the visible part of the page, not just overlap it.
            QVERIFY2(shown.contains(place), qPrintable(where));
            for (const QRect& button : qAsConst(buttons))
                QVERIFY2(!button.intersects(place), qPrintable(where));
            // Input widgets take clicks and keys where they are: none lies
            // over another (a label's box may reach past its text).
            for (QWidget* other : fields) {
                // Only two inputs may not overlap; a label next to an input may. Both geometries
                // are in the page's coordinates, so they can be compared directly.
                if (other != field && isInput(field) && isInput(other))
                    QVERIFY2(!other->geometry().intersects(field->geometry()),
                             qPrintable(where + QStringLiteral(" covers ") + other->objectName()));
            }
        }
    }
    // After the last step Finish is shown.
    QVERIFY(wizard.button(QWizard::FinishButton)->isVisible());

    // The form is laid out for a desktop font of 9 points; at that size the
    // texts of the TLS and logging boxes show whole.
    QFont desktop = wizard.font();
    // 9 points is the desktop size the form is laid out for.
    desktop.setPointSize(9);
    wizard.setFont(desktop);
    // Each box's preferred width, which covers its text, must fit its set width.
    for (QCheckBox* box : {wizard.checkSecure, wizard.checkLogging, wizard.checkWithOthers, wizard.checkSendTyping,
                           wizard.checkHideQuiet, wizard.checkNickColors})
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->objectName()));
    // A button's text plus 8 pixels of room must fit its width.
    for (QPushButton* button : {wizard.buttonAddNetwork, wizard.buttonRemoveNetwork, wizard.buttonNetworkUp,
                                wizard.buttonNetworkDown, wizard.buttonCertificate})
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
                 qPrintable(button->objectName()));
}

// The first page's button chooses the network's client certificate: a PEM
// file of certificate and key shows its fingerprint and its path is kept
// (the file itself never is); a file without its key says so and is not
// kept. Once set, the button shows the fingerprint again and removes it.
void tst_Config::clientCertificateChooser_data()
{
    QTest::addColumn<bool>("withKey");
    QTest::newRow("certificate and key") << true;
    QTest::newRow("certificate alone") << false;
}

void tst_Config::clientCertificateChooser()
{
    QFETCH(bool, withKey);
    TestCert cert;
    // A new certificate and key for each run; the error text explains a failure.
    QVERIFY2(cert.generate(QStringLiteral("tester")), qPrintable(cert.error()));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tester.pem"));
    // Writes one PEM file, with the private key only in the row that asks for it.
    QVERIFY(cert.writeCombined(path, withKey));
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        // Replaces the file dialog, so the click returns this path without asking.
        wizard.setCertificatePicker([&path](QWidget*) { return path; });
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        QTest::mouseClick(wizard.buttonCertificate, Qt::LeftButton);
        // Picking a file opens a message, which the test reads and then closes.
        QVERIFY(wizard.certificateMessage());
        const QString told = wizard.certificateMessage()->text();
        if (withKey)
            QVERIFY2(told.contains(QString::fromLatin1(cert.fingerprint())), qPrintable(told));
        else
            QVERIFY2(told.contains(QStringLiteral("no private key")), qPrintable(told));
        // Closed before finish so the message does not sit over the wizard while it walks to
        // Finish.
        wizard.certificateMessage()->close();
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    QSettings file(Settings::fileName(), QSettings::IniFormat);
    // The path is stored only when the file also holds its key; otherwise the key is not written
    // at all.
    QCOMPARE(file.value(Settings::clientCertificateKey.key).toString(), withKey ? path : QString());
    QFile ini(Settings::fileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The file never holds key material, only the path.
    QVERIFY(!ini.readAll().contains("PRIVATE KEY"));
    // A file without a key was not kept, so there is nothing to show or remove.
    if (!withKey)
        return;

    Config wizard;
    QVERIFY(waitLoaded(wizard));
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    // A click with a certificate already set shows its fingerprint again and offers Remove.
    QTest::mouseClick(wizard.buttonCertificate, Qt::LeftButton);
    QVERIFY(wizard.certificateMessage());
    QVERIFY(wizard.certificateMessage()->text().contains(QString::fromLatin1(cert.fingerprint())));
    // The Remove button is found by its text among the message's buttons.
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : wizard.certificateMessage()->buttons()) {
        if (button->text() == QStringLiteral("Remove"))
            remove = button;
    }
    QVERIFY(remove);
    // Removing, then Finish, must take the path out of the file.
    remove->click();
    finish(wizard);
    if (QTest::currentTestFailed())
        return;
    // The QSettings opened before the second Finish is re-read from disk, since it would otherwise
    // report the value it already held.
    file.sync();
    QVERIFY(!file.contains(Settings::clientCertificateKey.key));
}

void tst_Config::passwordsOnlyInKeychain_data()
{
    QTest::addColumn<QString>("serverPassword");
    QTest::addColumn<QString>("personalPassword");

    QTest::newRow("plain") << "srv-Secret-7431"
                           << "nick-Secret-9902";
    // Characters an INI file would have to escape or quote, and a non-ASCII letter, so a leak into
    // the file could not hide in escaped form.
    QTest::newRow("separators and accents") << "p=ss;wö,rd \"x\""
                                            << "[personal]\\né";
    // An empty personal password: the store must hold no entry for it rather than an empty one.
    QTest::newRow("only the server's") << "srv-Only-5510"
                                       << "";
}

void tst_Config::passwordsOnlyInKeychain()
{
    QFETCH(QString, serverPassword);
    QFETCH(QString, personalPassword);
    Fields typed = sampleFields();
    typed.serverPassword = serverPassword;
    typed.personalPassword = personalPassword;
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        typeInto(wizard, typed);
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }

    const QByteArray bytes = fileBytes();
    QVERIFY(bytes.contains("irc.example.net"));
    // Neither password may appear in the raw bytes of the file.
    QVERIFY(!bytes.contains(serverPassword.toUtf8()));
    // Skipped when empty, as an empty array is contained in any bytes.
    if (!personalPassword.isEmpty())
        QVERIFY(!bytes.contains(personalPassword.toUtf8()));
    // Not even a key named password may be in the file.
    QVERIFY(!bytes.contains("password"));
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, serverPassword);
    const KeychainEntry personal = keychainEntry(Settings::personalPasswordKey);
    QVERIFY(personal.answered);
    QCOMPARE(personal.password, personalPassword);
    // An empty field leaves no entry: the store answers EntryNotFound, not an empty password.
    if (personalPassword.isEmpty())
        QCOMPARE(personal.error, QKeychain::EntryNotFound);

    Config reopened;
    QVERIFY(waitLoaded(reopened));
    // Both passwords come back from the store into the reopened wizard.
    QCOMPARE(shownBy(reopened), typed);

    // Emptied fields take the passwords out of the keychain.
    reopened.editSrvPwd->clear();
    reopened.editCntPwd->clear();
    // The reopened wizard is already loaded, so finish can save the emptied fields at once.
    finish(reopened);
    // Emptied fields remove both entries rather than storing empty strings.
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).error, QKeychain::EntryNotFound);
    QCOMPARE(keychainEntry(Settings::personalPasswordKey).error, QKeychain::EntryNotFound);
    Config emptied;
    QVERIFY(waitLoaded(emptied));
    QCOMPARE(emptied.editSrvPwd->text(), QString());
    QCOMPARE(emptied.editCntPwd->text(), QString());
}

void tst_Config::clearTextPasswordsMoved_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("keychainServer");
    QTest::addColumn<QString>("shownServer");
    QTest::addColumn<QString>("shownPersonal");

    const QByteArray both
        = "[connection]\nserver=irc.old.example\npassword=old-Srv-4410\n"
          "[personal]\nnickname=oldnick\npassword=old-Nick-8812\n";
    // An empty keychainServer means no server password is put in the store beforehand.
    QTest::newRow("both in the file") << both << ""
                                      << "old-Srv-4410"
                                      << "old-Nick-8812";
    QTest::newRow("only the personal one") << QByteArray(
        "[connection]\nserver=irc.old.example\n"
        "[personal]\nnickname=oldnick\npassword=old-Nick-8812\n")
                                           << ""
                                           << ""
                                           << "old-Nick-8812";
    // When the store already holds a server password, that one is shown; the file's copy is
    // dropped, not moved over it, while the personal one is still moved.
    QTest::newRow("keychain wins over the file") << both << "kept-Srv-3301"
                                                 << "kept-Srv-3301"
                                                 << "old-Nick-8812";
}

void tst_Config::clearTextPasswordsMoved()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, keychainServer);
    QFETCH(QString, shownServer);
    QFETCH(QString, shownPersonal);
    QVERIFY(writeFile(file));
    // Seeds the store before the wizard reads, for the row where the store wins.
    if (!keychainServer.isEmpty())
        QVERIFY(setKeychainPassword(Settings::serverPasswordKey, keychainServer));

    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        // The shown values are the store's if it had one, else the file's clear-text copies.
        QCOMPARE(wizard.editSrvPwd->text(), shownServer);
        QCOMPARE(wizard.editCntPwd->text(), shownPersonal);
        QCOMPARE(wizard.comboIP->currentText(), QStringLiteral("irc.old.example"));
        // Reading them moved them: the store holds them, the file no longer.
        QVERIFY(waitIdle());
        const QByteArray read = fileBytes();
        QVERIFY(!read.contains("old-Srv-4410"));
        QVERIFY(!read.contains("old-Nick-8812"));
        QVERIFY(read.contains("oldnick"));
        // After the move the store holds what the wizard shows; in the store-wins row that is
        // kept-Srv-3301, and old-Srv-4410 is gone from the file all the same.
        QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, shownServer);
        QCOMPARE(keychainEntry(Settings::personalPasswordKey).password, shownPersonal);
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }

    // After Finish the file still holds no password and no password key, and the non-secret
    // settings survive.
    const QByteArray bytes = fileBytes();
    QVERIFY(!bytes.contains("old-Srv-4410"));
    QVERIFY(!bytes.contains("old-Nick-8812"));
    QVERIFY(!bytes.contains("password"));
    QVERIFY(bytes.contains("irc.old.example"));
    QVERIFY(bytes.contains("oldnick"));
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, shownServer);
    QCOMPARE(keychainEntry(Settings::personalPasswordKey).password, shownPersonal);

    Config reopened;
    QVERIFY(waitLoaded(reopened));
    QCOMPARE(reopened.editSrvPwd->text(), shownServer);
    QCOMPARE(reopened.editCntPwd->text(), shownPersonal);
}

void tst_Config::unreachableStore_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("typedServer");
    QTest::addColumn<QString>("typedPersonal");
    QTest::addColumn<QString>("loadedServer");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("keptInFile");

    // Typed passwords cannot be stored, so the line is printed once, even for two passwords, and
    // nothing is left in the file.
    QTest::newRow("both passwords") << QByteArray() << "lost-Srv-1207"
                                    << "lost-Nick-3391"
                                    << "" << notSavedLine << "";
    QTest::newRow("one password") << QByteArray() << ""
                                  << "lost-Nick-3391"
                                  << "" << notSavedLine << "";
    // Nothing typed, nothing to lose: no line is printed.
    QTest::newRow("no password") << QByteArray() << ""
                                 << ""
                                 << "" << QByteArray() << "";
    // A clear-text copy stays as it was: nothing could take its place.
    QTest::newRow("clear-text copy of an older version")
        << QByteArray("[connection]\npassword=old-Srv-4410\n") << "old-Srv-4410"
        << "lost-Nick-3391"
        << "old-Srv-4410" << notSavedLine << "old-Srv-4410";
}

// Without a credential store the passwords stay in the running process only;
// this runs in a child process whose session bus leads nowhere.
void tst_Config::unreachableStore()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, typedServer);
    QFETCH(QString, typedPersonal);
    QFETCH(QByteArray, output);
    if (!file.isEmpty())
        QVERIFY(writeFile(file));

    // The socket path points at nothing inside the temporary folder, so the child reaches no
    // session bus and so no secret service.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + settingsFolder->filePath("no-bus"));
    // Points the child's config folder at this test's folder: its settings file is
    // settingsFolder/HV9Client/irc_plugin.ini, the same file fileBytes reads here, as
    // initTestCase's path check shows.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settingsFolder->path());
    const QString report = settingsFolder->filePath(QStringLiteral("report.json"));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    QSignalSpy finished(&helper, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // Four arguments after the program: the switch, the report path and the two passwords,
    // matching the five the helper requires.
    helper.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(helperSwitch), report, typedServer, typedPersonal});
    // The child must finish within helperWaitMs and exit with code 0; its standard error explains
    // a failure.
    QVERIFY(finished.wait(helperWaitMs));
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0,
             helper.readAllStandardError().constData());

    // Standard output is compared exactly, so the not-saved line must appear once or not at all as
    // the row says.
    QCOMPARE(helper.readAllStandardOutput(), output);
    QFile reportFile(report);
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    const QJsonObject shown = QJsonDocument::fromJson(reportFile.readAll()).object();
    // What the child's first wizard loaded: the clear-text copy in the last row, else empty.
    QTEST(shown.value("loadedServer").toString(), "loadedServer");
    // A second wizard in the same process shows the typed passwords, kept in memory though the
    // store was unreachable.
    QCOMPARE(shown.value("againServer").toString(), typedServer);
    QCOMPARE(shown.value("againPersonal").toString(), typedPersonal);

    QFETCH(QString, keptInFile);
    const QByteArray bytes = fileBytes();
    QVERIFY(bytes.contains("irc.helper.example"));
    // No typed password reached the file.
    QVERIFY(!bytes.contains("lost-"));
    const QSettings stored(Settings::fileName(), QSettings::IniFormat);
    // The personal password is never in the file.
    QVERIFY(!stored.contains(Settings::personalPasswordKey));
    // The server key stays only where a clear-text copy existed before, and keeps that old value.
    QCOMPARE(stored.contains(Settings::serverPasswordKey), !keptInFile.isEmpty());
    QCOMPARE(stored.value(Settings::serverPasswordKey).toString(), keptInFile);
}

void tst_Config::clearTextMovedOnFirstRead_data()
{
    QTest::addColumn<QString>("reader");

    QTest::newRow("wizard cancelled") << "wizard";
    QTest::newRow("read for a connection") << "connection";
}

// An older version's clear-text passwords leave the file the first time they
// are read, whoever reads them, once the store holds them.
void tst_Config::clearTextMovedOnFirstRead()
{
    QFETCH(QString, reader);
    const QByteArray file
        = "[connection]\nserver=irc.old.example\npassword=old-Srv-4410\n"
          "[personal]\nnickname=oldnick\npassword=old-Nick-8812\n";
    QVERIFY(writeFile(file));
    // The wizard path loads the passwords and is then rejected: cancelling does not keep the
    // copies in the file.
    if (reader == QLatin1String("wizard")) {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        QCOMPARE(wizard.editSrvPwd->text(), QStringLiteral("old-Srv-4410"));
        // Rejected, so nothing of the move may depend on Finish.
        wizard.reject();
    } else {
        QEventLoop loop;
        QStringList got;
        // The loop is the callback's context; the fourth string the callback receives is not used
        // here.
        Settings::readPasswords(&loop,
                                [&got, &loop](bool ok, const QString& server, const QString& personal, const QString&) {
                                    got = QStringList{ok ? "ok" : "failed", server, personal};
                                    loop.quit();
                                });
        // Bounds the wait; on a time-out got stays empty and the comparison below fails.
        QTimer::singleShot(keychainWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        // The readers see the clear-text values, reported as ok.
        QCOMPARE(got, (QStringList{"ok", "old-Srv-4410", "old-Nick-8812"}));
    }
    // Moving writes to the store and rewrites the file asynchronously, so the checks wait until
    // every request is answered.
    QVERIFY(waitIdle());
    const QByteArray bytes = fileBytes();
    QVERIFY(!bytes.contains("old-Srv-4410"));
    QVERIFY(!bytes.contains("old-Nick-8812"));
    QVERIFY(!bytes.contains("password"));
    QVERIFY(bytes.contains("oldnick"));
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, QStringLiteral("old-Srv-4410"));
    QCOMPARE(keychainEntry(Settings::personalPasswordKey).password, QStringLiteral("old-Nick-8812"));
}

// The wizard shows at once; the password fields wait, disabled, for the
// store, and fill in as each answer comes.
void tst_Config::wizardOpensBeforeTheStoreAnswers()
{
    // Installed before the wizard is built, so its reads go to the scripted store and stay
    // unanswered.
    const auto store = ScriptedStore::install();
    QVERIFY(writeFile("[connection]\nserver=irc.slow.example\n[personal]\nnickname=slow\n"));
    // Built without waitLoaded, so the wizard shows while both reads are still pending.
    Config wizard;
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    QCOMPARE(wizard.comboIP->currentText(), QStringLiteral("irc.slow.example"));
    QCOMPARE(wizard.editNick->text(), QStringLiteral("slow"));
    QVERIFY(wizard.editNick->isEnabled());
    // The rest of the form is filled from the file at once; only the password fields wait.
    QVERIFY(!wizard.passwordsLoaded());
    QVERIFY(!wizard.editSrvPwd->isEnabled());
    QVERIFY(!wizard.editCntPwd->isEnabled());
    // One read per password.
    QCOMPARE(store->reads.size(), 2);

    // Set up after construction, so it counts only the signals caused by the answers below.
    QSignalSpy loaded(&wizard, &Config::passwordsLoadedChanged);
    QVERIFY(answerRead(*store, Settings::serverPasswordKey, Settings::StoreResult::Ok, "slow-Srv-5521"));
    // answerRead calls the callback synchronously, so the server field is filled and enabled as
    // soon as it returns.
    QCOMPARE(wizard.editSrvPwd->text(), QStringLiteral("slow-Srv-5521"));
    QVERIFY(wizard.editSrvPwd->isEnabled());
    QVERIFY(!wizard.editCntPwd->isEnabled());
    QVERIFY(!wizard.passwordsLoaded());
    // NotFound leaves the field empty but enabled, and completes the load.
    QVERIFY(answerRead(*store, Settings::personalPasswordKey, Settings::StoreResult::NotFound));
    QVERIFY(wizard.editCntPwd->isEnabled());
    QCOMPARE(wizard.editCntPwd->text(), QString());
    QVERIFY(wizard.passwordsLoaded());
    // Two signals for two answers: passwordsLoadedChanged is emitted on each answer, not only once
    // both are in.
    QCOMPARE(loaded.size(), 2);
}

void tst_Config::unreadPasswordsLeftAlone_data()
{
    QTest::addColumn<bool>("silent");   // the store never answers (else: it fails)
    QTest::addColumn<QString>("typed"); // typed into the server field; null: untouched
    QTest::addColumn<QStringList>("writes");

    QTest::newRow("store failed") << false << QString() << QStringList();
    QTest::newRow("store silent") << true << QString() << QStringList();
    // A password typed after a failed read is written as typed.
    QTest::newRow("store failed, server password typed")
        << false << "typed-Srv-7781" << QStringList{Settings::serverPasswordKey + "=typed-Srv-7781"};
    // A field emptied after a silent read counts as touched and is written as an empty password,
    // recorded as "key=".
    QTest::newRow("store silent, server password emptied")
        << true << "" << QStringList{Settings::serverPasswordKey + "="};
}

// A password the store could not read is unknown, not empty: Finish writes or
// removes only a field that was read or typed.
void tst_Config::unreadPasswordsLeftAlone()
{
    QFETCH(bool, silent);
    QFETCH(QString, typed);
    const auto store = ScriptedStore::install();
    // Installed before the wizard, so the wizard's reads are timed by it.
    ManualClock& time = manualClock();
    Config wizard;
    // Silent: advancing the full time-out fails both pending reads at once. Otherwise each read is
    // failed explicitly.
    if (silent) {
        time.advance(Settings::credentialTimeoutMs);
    } else {
        QVERIFY(answerRead(*store, Settings::serverPasswordKey, Settings::StoreResult::Failed));
        QVERIFY(answerRead(*store, Settings::personalPasswordKey, Settings::StoreResult::Failed));
    }
    // After failure or time-out the wizard counts as loaded, with both fields enabled and empty.
    QVERIFY(wizard.passwordsLoaded());
    QVERIFY(wizard.editSrvPwd->isEnabled());
    QVERIFY(wizard.editCntPwd->isEnabled());
    QCOMPARE(wizard.editSrvPwd->text(), QString());
    if (!typed.isNull()) {
        // Setting x first makes the field change even when typed is empty, so the emptied row
        // counts as touched.
        wizard.editSrvPwd->setText(QStringLiteral("x"));
        wizard.editSrvPwd->setText(typed);
    }
    finish(wizard);
    if (QTest::currentTestFailed())
        return;
    // Exact list of writes: nothing for an untouched field, and never anything for the personal
    // password in these rows.
    QTEST(store->writes, "writes");
}

void tst_Config::credentialTimeout_data()
{
    QTest::addColumn<int>("answerAt");       // ms after the request that the store answers; -1: never
    QTest::addColumn<QStringList>("before"); // what the reader got a moment before the time-out
    QTest::addColumn<QStringList>("after");  // and what it got in the end

    const QStringList kept{QStringLiteral("ok:kept-Srv-1")};
    const QStringList failed{QStringLiteral("failed:")};
    QTest::newRow("answered at once") << 0 << kept << kept;
    // One millisecond before the time-out still counts as in time.
    QTest::newRow("answered just in time") << Settings::credentialTimeoutMs - 1 << kept << kept;
    QTest::newRow("silent") << -1 << QStringList() << failed;
    // One millisecond after the time-out is late and changes nothing.
    QTest::newRow("answered too late") << Settings::credentialTimeoutMs + 1 << QStringList() << failed;
}

// A request the store leaves unanswered fails once its time is up, not
// before; a late answer changes nothing.
void tst_Config::credentialTimeout()
{
    QFETCH(int, answerAt);
    const auto store = ScriptedStore::install();
    ManualClock& time = manualClock();
    QStringList got;
    // this is the callback's context; the callback records each answer as ok: or failed: followed
    // by the password.
    Settings::readPassword(Settings::serverPasswordKey, this, [&got](bool ok, const QString& password) {
        got << QLatin1String(ok ? "ok:" : "failed:") + password;
    });
    // The request counts as pending until answered or timed out.
    QCOMPARE(Settings::pendingCredentialRequests(), 1);
    // Moves the clock to an absolute time after the request, ms - elapsed being what is left, then
    // answers; for answerAt 14999 of a 15000 time-out it advances 14999 and answers in time.
    const auto answerAfter = [&](qint64 ms) {
        time.advance(ms - time.elapsed());
        return answerRead(*store, Settings::serverPasswordKey, Settings::StoreResult::Ok, "kept-Srv-1");
    };
    // Answers due before the time-out come before the check of what the reader holds a moment
    // before it.
    if (answerAt >= 0 && answerAt < Settings::credentialTimeoutMs)
        QVERIFY(answerAfter(answerAt));
    // Stops one millisecond short of the time-out: a silent request must not have failed yet.
    time.advance(Settings::credentialTimeoutMs - 1 - time.elapsed());
    QTEST(got, "before");
    // The last millisecond makes the time-out due.
    time.advance(1);
    // A late answer still finds the held callback, but it must not change what the reader got.
    if (answerAt >= Settings::credentialTimeoutMs)
        QVERIFY(answerAfter(answerAt));
    QTEST(got, "after");
    QCOMPARE(Settings::pendingCredentialRequests(), 0);
    // No timer is left running, whether the request was answered or timed out.
    QCOMPARE(clock->activeTimers(), 0);
}

void tst_Config::connectWhenTheStoreFails_data()
{
    QTest::addColumn<bool>("silent");         // the store never answers (else: it fails)
    QTest::addColumn<QString>("typed");       // a server password typed this session, which the store refused
    QTest::addColumn<QString>("readFailure"); // the red line in Status; empty: none

    QTest::newRow("store failed") << false << QString()
                                  << "The passwords could not be read from the credential store (scripted failure)";
    QTest::newRow("store silent") << true << QString()
                                  << "The passwords could not be read from the credential store (no answer "
                                     "within 15 seconds)";
    QTest::newRow("store silent, password typed this session") << true << "typed-Srv-2206"
                                                               << "The passwords could not be read from the "
                                                                  "credential store (no answer within 15 seconds)";
}

// A connection whose passwords the store could not give says so in red in
// Status, and goes on without them; a server password typed in this session
// (one the store refused) is sent all the same.
void tst_Config::connectWhenTheStoreFails()
{
    QFETCH(bool, silent);
    QFETCH(QString, typed);
    QFETCH(QString, readFailure);
    const auto store = ScriptedStore::install();
    ManualClock& time = manualClock();
    FixtureServer fixture;
    // Auto-connect off, so nothing connects before the test triggers Connect.
    HostServerTest::writePluginSettings("127.0.0.1", QString::number(fixture.port()), "keeper",
                                        {{Settings::autoConnectKey, false}});
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    // A typed password: the store is made to refuse writes, and the refusal is reported in red in
    // Status while the password is kept in memory.
    if (!typed.isEmpty()) {
        store->writeError = QStringLiteral("scripted refusal");
        // No context and no callback: the result is seen only through the Status line.
        Settings::writePassword(Settings::serverPasswordKey, typed, nullptr, nullptr);
        QVERIFY(waitIdle());
        const QString notSaved
            = "The server password could not be saved in the credential store (scripted "
              "refusal): it is used until the plug-in is unloaded";
        QVERIFY(host.hasLine("Status", notSaved));
        QCOMPARE(lineColour(host.tab("Status"), notSaved), colourOfClass(int(LineColor::Error)));
    }

    host.chat->connectAction()->trigger();
    // The password typed here answers from memory, without the store.
    QTRY_COMPARE(Settings::pendingCredentialRequests(), typed.isEmpty() ? 2 : 1);
    // Silent: the time-out fails what is pending. Otherwise the server read is failed explicitly.
    if (silent)
        time.advance(Settings::credentialTimeoutMs);
    else
        QVERIFY(answerRead(*store, Settings::serverPasswordKey, Settings::StoreResult::Failed));
    // The personal read is answered too where one may still be held; its result is not checked,
    // since after a time-out an answer changes nothing.
    if (!typed.isEmpty() || !silent)
        answerRead(*store, Settings::personalPasswordKey, Settings::StoreResult::Failed);
    // The USER line means registration went on; any PASS would have been sent before it.
    QVERIFY(fixture.waitForLine("USER ", testTimeoutMs));
    QVERIFY(host.hasLine("Status", readFailure));
    QCOMPARE(lineColour(host.tab("Status"), readFailure), colourOfClass(int(LineColor::Error)));
    QList<QByteArray> passLines;
    for (const QByteArray& line : fixture.receivedLines()) {
        if (line.startsWith("PASS "))
            passLines << line;
    }
    // PASS is sent only with the password typed this session, never with an empty one.
    QCOMPARE(passLines, typed.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{"PASS :" + typed.toUtf8()});
    // No personal password, so no SASL exchange was started.
    QVERIFY(!fixture.rawReceived().contains("AUTHENTICATE"));
}

// A desktop whose secret service runs but cannot keep anything (no login
// keyring, no prompter to make one): the server password typed in the wizard
// is sent at once all the same, and Status says in red that it could not be
// saved, and why. Runs in a child process on such a keyring.
void tst_Config::typedPasswordUsedWhenTheStoreCannotSave()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child checks that PRIVATE_KEYRING reads no-collection and exits with 2 otherwise.
    environment.insert(QStringLiteral("WITH_KEYRING_NO_COLLECTION"), QStringLiteral("1"));
    QProcess helper;
    helper.setProcessEnvironment(environment);
    // Merged channels, so out also holds the child's error messages for the failure texts.
    helper.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&helper, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // Started through the keyring script, which runs the binary with the switch on the keyring it
    // set up.
    helper.start(QStringLiteral("bash"),
                 {QStringLiteral(WITH_KEYRING_SCRIPT), QCoreApplication::applicationFilePath(),
                  QString::fromLatin1(noCollectionSwitch)});
    QVERIFY(finished.wait(helperWaitMs));
    const QByteArray out = helper.readAll();
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, out.constData());
    // The child prints this line only after every check of its own passed.
    QVERIFY2(out.contains("helper: sent and said\n"), out.constData());
    // The typed password appears nowhere in the child's output.
    QVERIFY2(!out.contains("typed-Srv-5150"), out.constData());
}

// A settings file that cannot be written: Finish says so, the wizard stays
// open, and nothing is stored, not the passwords either.
namespace {
// The network selector's item texts, in order, as shown to the user.
QStringList selectorItems(const Config& wizard)
{
    QStringList items;
    for (int i = 0; i < wizard.comboNetwork->count(); ++i)
        items << wizard.comboNetwork->itemText(i);
    return items;
}
} // namespace

// A file of today is one network, called after its server, connected with
// the others; a Finish that changes nothing leaves the file as it was.
void tst_Config::todaysFileIsOneNetwork()
{
    QVERIFY(writeFile(todaysFile));
    // A file without a networks group is one network, the top-level group, named by the empty
    // string.
    QCOMPARE(Settings::networkGroups(), QStringList{QString()});
    const Settings::NetworkSettings network = Settings::readNetwork(QString());
    // With no name stored, the shown name falls back to the server.
    QCOMPARE(network.shownName(), QStringLiteral("irc.example.net"));
    QVERIFY(network.withOthers);
    QCOMPARE(Settings::networkName(QString()), QStringLiteral("irc.example.net"));
    Config wizard;
    QVERIFY(waitLoaded(wizard));
    QCOMPARE(selectorItems(wizard), QStringList{QStringLiteral("irc.example.net")});
    // The name field stays empty with the server as placeholder, so Finish writes no name.
    QCOMPARE(wizard.editNetworkName->text(), QString());
    QCOMPARE(wizard.editNetworkName->placeholderText(), QStringLiteral("irc.example.net"));
    QVERIFY(wizard.checkWithOthers->isChecked());
    // With a single network it cannot be removed or moved.
    QVERIFY(!wizard.buttonRemoveNetwork->isEnabled());
    QVERIFY(!wizard.buttonNetworkUp->isEnabled());
    QVERIFY(!wizard.buttonNetworkDown->isEnabled());
    Fields expected = sampleFields(); // the file's, the store holding no password
    expected.serverPassword.clear();
    expected.personalPassword.clear();
    QCOMPARE(shownBy(wizard), expected);
    finish(wizard);
    // Nothing changed, so the file is byte for byte as before.
    QCOMPARE(fileBytes(), todaysFile);
}

// Networks added in the wizard: TLS on 6697 to begin with, their own
// credential entries, the order as arranged, and the same when read again.
// Two networks of one name are refused.
void tst_Config::networksKeepTheirOrderAndPasswords()
{
    QVERIFY(writeFile(todaysFile));
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        wizard.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        // Adding creates the group networks/2 and selects it, with its own defaults.
        QTest::mouseClick(wizard.buttonAddNetwork, Qt::LeftButton);
        QCOMPARE(wizard.networkGroups(), (QStringList{QString(), "networks/2"}));
        QCOMPARE(selectorItems(wizard), (QStringList{"irc.example.net", "New network"}));
        // A new network starts with TLS on 6697, with the others, without auto-connect and with
        // the user id fallback.
        QCOMPARE(wizard.editPort->text(), QStringLiteral("6697"));
        QVERIFY(wizard.checkSecure->isChecked());
        QVERIFY(wizard.checkWithOthers->isChecked());
        QVERIFY(!wizard.checkAutoCon->isChecked());
        QCOMPARE(wizard.editNick->text(), QString());
        QCOMPARE(wizard.editUserID->text(), QStringLiteral("ANONYMOUS"));
        QCOMPARE(wizard.editSrvPwd->text(), QString());
        QVERIFY(wizard.editSrvPwd->isEnabled());
        // The selector's entry follows the server typed for a network without a name.
        typeAtEnd(wizard.comboIP->lineEdit(), "irc.beta.example");
        QCOMPARE(selectorItems(wizard), (QStringList{"irc.example.net", "irc.beta.example"}));
        typeAtEnd(wizard.editSrvPwd, "beta-Srv-1");
        typeAtEnd(wizard.editNick, "betty");
        // Unchecks with the others for beta only.
        QTest::mouseClick(wizard.checkWithOthers, Qt::LeftButton);
        QTest::mouseClick(wizard.buttonAddNetwork, Qt::LeftButton);
        typeAtEnd(wizard.editNetworkName, "Gamma");
        typeAtEnd(wizard.comboIP->lineEdit(), "irc.gamma.example");
        typeAtEnd(wizard.editCntPwd, "gamma-Acct-3");
        typeAtEnd(wizard.editNick, "gus");
        // Two Up clicks move Gamma from the bottom, index 2, to the top.
        QTest::mouseClick(wizard.buttonNetworkUp, Qt::LeftButton);
        QTest::mouseClick(wizard.buttonNetworkUp, Qt::LeftButton);
        QCOMPARE(selectorItems(wizard), (QStringList{"Gamma", "irc.example.net", "irc.beta.example"}));
        // Up is disabled for the first network.
        QVERIFY(!wizard.buttonNetworkUp->isEnabled());
        // The first network's fields are its own again.
        wizard.selectNetwork(1);
        QCOMPARE(wizard.comboIP->currentText(), QStringLiteral("irc.example.net"));
        QCOMPARE(wizard.editNick->text(), QStringLiteral("tester"));
        QCOMPARE(wizard.editSrvPwd->text(), QString());
        // A name that clashes saves nothing.
        wizard.selectNetwork(2);
        // GAMMA differs from Gamma only in case and still clashes, so names are compared without
        // regard to case.
        typeAtEnd(wizard.editNetworkName, "GAMMA");
        QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
        clickToLastPage(wizard);
        QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
        // The refused Finish keeps the wizard open and the file unchanged.
        QVERIFY(wizard.isVisible());
        QVERIFY(wizard.saveFailure());
        QVERIFY(wizard.saveFailure()->text().contains("Two networks are called"));
        QCOMPARE(fileBytes(), todaysFile);
        wizard.saveFailure()->close();
        // Index 2 is beta after the reorder; clearing its name ends the clash and lets it be named
        // by its server again.
        wizard.selectNetwork(2);
        wizard.editNetworkName->clear();
        // Accepted through done rather than the button, which saves the same way.
        wizard.done(QDialog::Accepted);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QVERIFY(waitIdle());
    }
    // Gamma, the top-level network, then beta, as arranged.
    const QStringList order{"networks/3", QString(), "networks/2"};
    QCOMPARE(Settings::networkGroups(), order);
    {
        const QSettings file(Settings::fileName(), QSettings::IniFormat);
        // The file stores the order as numbers, the top-level group being 1: {3, 1, 2}.
        QCOMPARE(file.value("networks/order").toStringList(), (QStringList{"3", "1", "2"}));
        QCOMPARE(file.value("networks/2/connection/server").toString(), QStringLiteral("irc.beta.example"));
        QCOMPARE(file.value("networks/2/connection/port").toString(), QStringLiteral("6697"));
        QCOMPARE(file.value("networks/2/connection/secure").toString(), QStringLiteral("true"));
        QCOMPARE(file.value("networks/2/connection/withothers").toString(), QStringLiteral("false"));
        // Beta has no name key: it is shown by its server.
        QVERIFY(!file.contains("networks/2/connection/name"));
        QCOMPARE(file.value("networks/3/connection/name").toString(), QStringLiteral("Gamma"));
        QCOMPARE(file.value("networks/3/personal/nickname").toString(), QStringLiteral("gus"));
        QCOMPARE(file.value(Settings::nickKey).toString(), QStringLiteral("tester"));
        // The top-level network keeps today's shape: no name and no withothers key while it holds
        // the default.
        QVERIFY(!file.contains("connection/name"));
        QVERIFY(!file.contains("connection/withothers"));
        // No key in any group ends in password.
        for (const QString& key : file.allKeys())
            QVERIFY2(!key.endsWith("password"), qPrintable(key));
    }
    // Each network's passwords sit under keys prefixed by its group, such as
    // networks/2/connection/password.
    QCOMPARE(keychainEntry("networks/2/connection/password").password, QStringLiteral("beta-Srv-1"));
    QCOMPARE(keychainEntry("networks/3/personal/password").password, QStringLiteral("gamma-Acct-3"));
    QCOMPARE(keychainEntry("networks/3/connection/password").error, QKeychain::EntryNotFound);
    // The top-level network never had a server password, and none was created.
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).error, QKeychain::EntryNotFound);
    QCOMPARE(Settings::readConnectionSettings("networks/2").port, 6697);
    QVERIFY(Settings::readConnectionSettings("networks/2").secure);
    QCOMPARE(Settings::networkName("networks/2"), QStringLiteral("irc.beta.example"));

    // Opened on a group, the wizard selects that network: index 2 here.
    Config reopened(QStringLiteral("networks/2"));
    QVERIFY(waitLoaded(reopened));
    QCOMPARE(reopened.networkGroups(), order);
    QCOMPARE(selectorItems(reopened), (QStringList{"Gamma", "irc.example.net", "irc.beta.example"}));
    // The reopened wizard shows beta's own password and its with-the-others setting.
    QCOMPARE(reopened.comboNetwork->currentIndex(), 2);
    QCOMPARE(reopened.editSrvPwd->text(), QStringLiteral("beta-Srv-1"));
    QVERIFY(!reopened.checkWithOthers->isChecked());
    reopened.selectNetwork(0);
    QCOMPARE(reopened.editNetworkName->text(), QStringLiteral("Gamma"));
    QCOMPARE(reopened.editCntPwd->text(), QStringLiteral("gamma-Acct-3"));
    QCOMPARE(reopened.editNick->text(), QStringLiteral("gus"));
}

// The page makes the networks of the file, in its order. A network removed
// in the wizard leaves the running page (its tabs go)
// and the file, and its passwords leave the credential store; the other
// networks keep theirs.
void tst_Config::removedNetworkLeavesWithItsPasswords()
{
    // Not connected at start: the server is no real one.
    QVERIFY(writeFile(QByteArray(todaysFile).replace("auto=true", "auto=false")
                      + "\n[networks]\norder=2, 1\n2\\connection\\server=irc.two.example\n"
                        "2\\connection\\port=6697\n2\\personal\\nickname=two\n"));
    // Passwords for both networks, so the removal can be seen to take only the second's.
    QVERIFY(setKeychainPassword(Settings::serverPasswordKey, "first-Srv-1"));
    QVERIFY(setKeychainPassword("networks/2/connection/password", "two-Srv-2"));
    QVERIFY(setKeychainPassword("networks/2/personal/password", "two-Acct-2"));
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    // One network for each of the list, in its order.
    QCOMPARE(host.chat->networks().size(), 2);
    // A guarded pointer, so the deletion of the network can be observed.
    QPointer<NetworkContext> two = host.chat->networks().first();
    // The top-level network comes last, as order lists it.
    QCOMPARE(host.chat->networks().last()->settingsGroup(), QString());
    QCOMPARE(host.chat->networks().last()->name(), QStringLiteral("irc.example.net"));
    QCOMPARE(two->settingsGroup(), QStringLiteral("networks/2"));
    QCOMPARE(two->name(), QStringLiteral("irc.two.example"));
    QPointer<ChatTab> twoStatus = two->statusTab();
    QVERIFY(twoStatus);
    QVERIFY(two->tabWidget()->indexOf(twoStatus) >= 0);
    // The network bar in the same order.
    QVERIFY(host.chat->networkBar()->tabText(0).startsWith(QLatin1String("irc.two.example")));
    QVERIFY(host.chat->networkBar()->tabText(1).startsWith(QLatin1String("irc.example.net")));
    {
        Config wizard;
        QVERIFY(waitLoaded(wizard));
        QCOMPARE(wizard.networkGroups(), (QStringList{"networks/2", QString()}));
        wizard.selectNetwork(0);
        QCOMPARE(wizard.editSrvPwd->text(), QStringLiteral("two-Srv-2"));
        // Removes the selected network, index 0, which is networks/2.
        QTest::mouseClick(wizard.buttonRemoveNetwork, Qt::LeftButton);
        QCOMPARE(wizard.networkGroups(), QStringList{QString()});
        finish(wizard);
        if (QTest::currentTestFailed())
            return;
    }
    // Finish drops the network from the running page.
    QCOMPARE(host.chat->networks().size(), 1);
    // The tab and the network may be deleted later than Finish returns, so the checks poll until
    // the guarded pointers go null.
    QTRY_VERIFY(twoStatus.isNull());
    QTRY_VERIFY(two.isNull());
    QCOMPARE(keychainEntry("networks/2/connection/password").error, QKeychain::EntryNotFound);
    QCOMPARE(keychainEntry("networks/2/personal/password").error, QKeychain::EntryNotFound);
    // The remaining network's password is untouched.
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).password, QStringLiteral("first-Srv-1"));
    QCOMPARE(Settings::networkGroups(), QStringList{QString()});
    const QSettings file(Settings::fileName(), QSettings::IniFormat);
    // The whole networks group, order included, is gone once one network is left.
    QVERIFY(!file.childGroups().contains("networks"));
}

void tst_Config::readOnlySettingsFile()
{
    const QByteArray file = "[connection]\nserver=irc.ro.example\n[personal]\nnickname=keep\n";
    QVERIFY(writeFile(file));
    // Read-only until the end of the test, when the destructor restores it.
    const ReadOnlyFile readOnly(Settings::fileName());
    // Skipped rather than failed where the file cannot be made read-only.
    if (!readOnly.ok)
        QSKIP("cannot make the settings file read-only here");
    Config wizard;
    QVERIFY(waitLoaded(wizard));
    wizard.editNick->setText(QStringLiteral("changed"));
    wizard.editSrvPwd->setText(QStringLiteral("ro-Srv-6604"));
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    // next() is called directly; the last page is reached without clicks.
    while (wizard.currentId() != wizard.pageIds().last())
        wizard.next();
    wizard.button(QWizard::FinishButton)->click();

    // The failed save keeps the wizard open with a message naming the file.
    QVERIFY(wizard.isVisible());
    QVERIFY(wizard.saveFailure());
    QVERIFY(wizard.saveFailure()->isVisible());
    QVERIFY2(wizard.saveFailure()->text().contains(Settings::fileName()), qPrintable(wizard.saveFailure()->text()));
    QCOMPARE(fileBytes(), file);
    QVERIFY(waitIdle());
    // The typed server password was not stored either: nothing is kept when the file cannot be
    // written.
    QCOMPARE(keychainEntry(Settings::serverPasswordKey).error, QKeychain::EntryNotFound);

    // Closing the message leaves the wizard as it was, ready to try again.
    wizard.saveFailure()->close();
    // The message goes away when closed; the wizard is polled until it no longer reports one.
    QTRY_VERIFY(!wizard.saveFailure());
    QVERIFY(wizard.isVisible());
    // The typed values are still there for another try.
    QCOMPARE(wizard.editNick->text(), QStringLiteral("changed"));
}

// What the page reads from the settings takes effect at a wizard's Finish,
// while connected, without /retry: a highlight word added makes the next
// line that names it a mention, logging turned on logs it, and a mask added
// to the ignore list in the file by hand drops its sender. The wizard is the
// one a host's settings request opens, clicked and typed into.
void tst_Config::finishAppliesWhileConnected()
{
    NgircdServer server;
    server.setPassword(QStringLiteral("tea-Srv-3301"));
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    // Stored in the keychain before the host starts, so the plug-in sends it on connecting.
    Settings::writePassword(Settings::serverPasswordKey, server.password(), nullptr, nullptr);
    QVERIFY(waitIdle());
    // Logging off and #tea joined at login, so the test can turn logging on and see it take
    // effect.
    HostServerTest::writePluginSettings(
        server.host(), QString::number(server.port()), "keeper",
        {{Settings::loggingKey, false}, {Settings::commandsKey, QStringList{"/join #tea"}}});
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    // The keeper is in the channel before anyone talks.
    QVERIFY(host.waitLine("#tea", "== keeper has joined #tea", testTimeoutMs));
    IrcPeer bob;
    IrcPeer carol;
    // Both peers register with the server password and join before the first message.
    for (IrcPeer* peer : {&bob, &carol}) {
        peer->setPassword(server.password());
        peer->connectTo(server.host(), server.port(), peer == &bob ? "bob" : "carol");
        QVERIFY(peer->waitRegistered(testTimeoutMs));
        QVERIFY(peer->joinAndWait("#tea", testTimeoutMs));
    }
    bob.sendRaw("PRIVMSG #tea :before: oolong please");
    QVERIFY(host.waitLine("#tea", "<bob> before: oolong please", testTimeoutMs));
    ChatTab* tea = host.tab("#tea");
    // Before the highlight word exists, the line is a plain message.
    QCOMPARE(lineColour(tea, "before: oolong"), colourOfClass(int(LineColor::Message)));
    // No log file while logging is off.
    QCOMPARE(tea->logFile(), QString());
    {
        // Written by hand in its own block, so the QSettings is destroyed and flushes to disk
        // before the wizard reads.
        QSettings file(Settings::fileName(), QSettings::IniFormat);
        file.setValue(Settings::ignoreKey, QStringList{"carol"});
    }

    Config wizard;
    QVERIFY(waitLoaded(wizard));
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    clickToLastPage(wizard);
    // The highlight word is typed on the last page.
    typeAtEnd(wizard.editHighlights, "oolong");
    QVERIFY(!wizard.checkLogging->isChecked());
    // Logging is turned on by a click, so the box's own handling runs.
    QTest::mouseClick(wizard.checkLogging, Qt::LeftButton);
    QVERIFY(wizard.checkLogging->isChecked());
    QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
    QVERIFY(!wizard.isVisible());
    QCOMPARE(wizard.result(), int(QDialog::Accepted));

    // Carol's line goes out before Bob's; once Bob's shows, Carol's would have shown too had she
    // not been ignored.
    carol.sendRaw("PRIVMSG #tea :ignored: oolong");
    bob.sendRaw("PRIVMSG #tea :after: oolong please");
    QVERIFY(host.waitLine("#tea", "<bob> after: oolong please", testTimeoutMs));
    QCOMPARE(lineColour(tea, "after: oolong"), colourOfClass(int(LineColor::Mention)));
    // No line from the ignored sender in the channel.
    QVERIFY(!host.lines("#tea").join('\n').contains("ignored: oolong"));
    const QString log = tea->logFile();
    // The log is kept under the host's data folder.
    QVERIFY(log.startsWith(host.dataFolder()));
    const auto logged = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(" <bob> after: oolong please\n");
    };
    // The log may be written after the line shows, so it is polled.
    QVERIFY2(QTest::qWaitFor(logged, testTimeoutMs), qPrintable(log));
    QVERIFY(waitIdle());
}

// Connect on a fresh profile says what is missing and opens the wizard; its
// Finish connects, with no second Connect.
void tst_Config::wizardOpenedByConnectConnectsAtFinish()
{
    NgircdServer server;
    server.setPassword(QStringLiteral("fresh-Srv-4402"));
    QVERIFY2(server.start(testTimeoutMs), qPrintable(server.log()));
    HostedPlugin host;
    QVERIFY(host.waitHooked());
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    // Clicks the toolbar button of the connect action, as a person would.
    QTest::mouseClick(host.window.toolBar()->widgetForAction(host.chat->connectAction()), Qt::LeftButton);
    // Connecting without settings says what is missing and opens the wizard.
    QVERIFY(host.hasLine("Status", "== Missing configuration parameters"));
    // A guarded pointer, since the page deletes the wizard after Finish.
    QPointer<Config> wizard = host.chat->wizard();
    QVERIFY(wizard);
    QVERIFY(waitLoaded(*wizard));
    QVERIFY(QTest::qWaitForWindowExposed(wizard));
    typeAtEnd(wizard->comboIP->lineEdit(), server.host());
    typeAtEnd(wizard->editPort, QString::number(server.port()));
    typeAtEnd(wizard->editSrvPwd, server.password());
    QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);
    typeAtEnd(wizard->editNick, "keeper");
    clickToLastPage(*wizard);
    QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    // The wizard is gone once its Finish is handled.
    QTRY_VERIFY(wizard.isNull());
    // The last line of the server's greeting means registration is done.
    QVERIFY(host.waitLine("Status", "== - " + NgircdServer::motdLines().last(), testTimeoutMs));
    QVERIFY(host.chat->isConnected());
    // The action now disconnects.
    QCOMPARE(host.chat->connectAction()->toolTip(), QStringLiteral("Disconnect"));
    QVERIFY(!host.chat->wizard());
    QVERIFY(waitIdle());
}

// The child side of unreachableStore(): saves the typed passwords, then shows
// what a second wizard in the same process holds.
static int runUnreachableStoreHelper(int argc, char** argv)
{
    // Its own QApplication, as beforeTests runs before the test runner's.
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The program, the switch, the report path and two passwords: five arguments.
    if (args.size() != 5)
        return 2;
    QJsonObject report;
    {
        Config wizard;
        if (!waitLoaded(wizard))
            return 4;
        // Records what the first wizard loaded, the clear-text copy in one row.
        report.insert("loadedServer", wizard.editSrvPwd->text());
        wizard.comboIP->setEditText(QStringLiteral("irc.helper.example"));
        wizard.editSrvPwd->setText(args.at(3));
        wizard.editCntPwd->setText(args.at(4));
        // Saved through done(Accepted), without showing the wizard.
        wizard.done(QDialog::Accepted);
    }
    // Waits until every write has been answered, here with failure.
    if (!waitIdle())
        return 5;
    // A second wizard in the same process, to see what the first Finish kept.
    Config again;
    if (!waitLoaded(again))
        return 6;
    report.insert("againServer", again.editSrvPwd->text());
    report.insert("againPersonal", again.editCntPwd->text());
    // The report for the parent; its absence gives exit code 3.
    QFile file(args.at(2));
    if (!file.open(QIODevice::WriteOnly))
        return 3;
    file.write(QJsonDocument(report).toJson());
    return 0;
}

// The child side of typedPasswordUsedWhenTheStoreCannotSave(), on a keyring
// without a collection: the page, the wizard, Finish and Connect at once.
static int runNoCollectionHelper(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Run through the keyring script, which must have set the variable for a keyring without a
    // collection.
    if (qgetenv("PRIVATE_KEYRING") != "no-collection")
        return 2;
    FixtureServer fixture;
    // Auto-connect off, so nothing connects until the action is triggered.
    HostServerTest::writePluginSettings("127.0.0.1", QString::number(fixture.port()), "keeper",
                                        {{Settings::autoConnectKey, false}});
    HostedPlugin host;
    if (!host.waitHooked())
        return 3;
    {
        Config wizard;
        if (!waitLoaded(wizard))
            return 4;
        // The typed password, which the store cannot keep.
        wizard.editSrvPwd->setText(QStringLiteral("typed-Srv-5150"));
        wizard.done(QDialog::Accepted);
    }
    // Connect comes straight after Finish, with no restart.
    host.chat->connectAction()->trigger();
    if (!fixture.waitForLine("USER ", testTimeoutMs))
        return 5;
    // The exact PASS line the fixture received.
    if (!fixture.receivedLines().contains("PASS :typed-Srv-5150")) {
        std::fprintf(stderr, "helper: no PASS\n");
        return 6;
    }
    const QString prefix = QStringLiteral("The server password could not be saved in the credential store (");
    // A Status line with the prefix, a reason that is not empty and the expected ending.
    const auto said = [&host, &prefix] {
        const QStringList lines = host.lines(QStringLiteral("Status"));
        return std::any_of(lines.cbegin(), lines.cend(), [&prefix](const QString& line) {
            // The () check rejects an empty reason.
            return line.contains(prefix) && !line.contains(QStringLiteral("()"))
                && line.trimmed().endsWith(QStringLiteral("): it is used until the plug-in is unloaded"));
        });
    };
    if (!QTest::qWaitFor(said, testTimeoutMs)) {
        std::fprintf(stderr, "helper: Status says %s\n", qPrintable(host.lines(QStringLiteral("Status")).join('\n')));
        return 7;
    }
    ChatTab* status = host.tab(QStringLiteral("Status"));
    const QStringList lines = host.lines(QStringLiteral("Status"));
    // Every such line must be red; its colour is looked up by the text from the prefix on,
    // trimmed.
    for (const QString& line : lines) {
        if (line.contains(prefix)
            && lineColour(status, line.mid(line.indexOf(prefix)).trimmed()) != colourOfClass(int(LineColor::Error)))
            return 8;
    }
    // The password never reaches the file.
    if (fileBytes().contains("typed-Srv-5150"))
        return 9;
    // The line the parent waits for, flushed before exit so it reaches the pipe.
    std::printf("helper: sent and said\n");
    std::fflush(stdout);
    return 0;
}

// Started by hand rather than by ctest: run again on a private keyring, so
// that the person's own keyring is never read or changed.
static int rerunOnPrivateKeyring(int argc, char** argv)
{
    // The binary's own path, links resolved, however it was started.
    const QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    // execvp takes non-const pointers but does not change the strings.
    std::vector<char*> args{const_cast<char*>("bash"), const_cast<char*>(WITH_KEYRING_SCRIPT),
                            const_cast<char*>(self.constData())};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    // execvp needs the argument list closed by a null pointer.
    args.push_back(nullptr);
    // On success the process becomes the script and this call does not return.
    execvp("bash", args.data());
    // Reached only if bash could not be started.
    std::perror("tst_config: cannot start " WITH_KEYRING_SCRIPT);
    return 1;
}

// The helper process, and a run not yet on a private keyring, end early.
static int beforeTests(int argc, char** argv)
{
    // The switches are checked before the keyring variable, so a child started with one runs its
    // helper instead of the tests.
    if (argc > 1 && qstrcmp(argv[1], helperSwitch) == 0)
        return runUnreachableStoreHelper(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], noCollectionSwitch) == 0)
        return runNoCollectionHelper(argc, argv);
    // A run started by hand, without the variable, is restarted on a private keyring.
    if (!qEnvironmentVariableIsSet("PRIVATE_KEYRING"))
        return rerunOnPrivateKeyring(argc, argv);
    // None of the early cases applied; the tests run.
    return -1;
}

IRC_TEST_MAIN_AFTER(tst_Config, beforeTests)
#include "tst_config.moc"
