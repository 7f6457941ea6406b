// Control mode: commands read line by line from stdin drive the host window
// and the plug-in. Commands run strictly in order; "wait", "expect" and
// "dialog" hold back the commands after them while the event loop keeps running.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>

class HostApp;
class QSocketNotifier;
class QTabWidget;
class QTimer;

class ControlMode : public QObject
{
    Q_OBJECT
public:
    explicit ControlMode(HostApp* host, QObject* parent = nullptr);
    ~ControlMode() override;

    // Starts reading commands from stdin.
    void start();
    // Queues one command line (as if read from stdin).
    void enqueue(const QString& line);

    // "\n", "\t" and "\\" in command arguments.
    static QString unescape(const QString& text);
    // Takes the first word (or "quoted words") off rest.
    static QString takeWord(QString* rest);
    // The argument without surrounding blanks and quotes.
    static QString unquote(const QString& text);

private:
    using Handler = void (ControlMode::*)(const QString& args);

    void registerCommands();
    void readInput();
    void endOfInput();
    void pump();
    void execute(const QString& line);
    // Holds back further commands until done() holds or the time is up.
    // With checkFirst false, done() is first looked at from a later event loop pass.
    void waitUntil(std::function<bool()> done, int timeoutMs, std::function<void(bool success)> finished,
                   bool checkFirst = true);
    void finishWait(bool success);

    // Helpers for the commands.
    QTabWidget* conversationTabs();
    int networkIndex = 0; // the network whose tabs the commands address ("net")
    int conversationTab(const QString& label, QTabWidget** tabs);
    /// The text of the conversation tab of that label; false (and an error
    /// printed) when there is none.
    bool conversationText(const QString& label, QString* text);
    void withModalDialog(const std::function<void(QWidget*)>& action, const QString& field = QString());
    void closeDialog(QWidget* modal, bool accept);

    // Host commands (controlmode.cpp).
    void cmdWait(const QString& args);
    void cmdExpect(const QString& args);
    void cmdConfigure(const QString& args);
    void cmdDialog(const QString& args);
    void cmdScreenshot(const QString& args);
    void cmdReload(const QString& args);
    void cmdUnload(const QString& args);
    void cmdLoad(const QString& args);
    void cmdEcho(const QString& args);
    // Whether args asks for a bare unload; prints an error for anything else.
    bool bareArgument(const QString& args, bool* bare);
    // A reload or unload may not pull the library out from under its own dialog.
    bool mayUnload();
    void cmdQuit(const QString& args);
    // Window and chat commands (controlcommands.cpp).
    void cmdType(const QString& args);
    void cmdReturn(const QString& args);
    void cmdSend(const QString& args);
    void cmdPage(const QString& args);
    void cmdAction(const QString& args);
    void cmdTooltip(const QString& args);
    void cmdMinimize(const QString& args);
    void cmdRestore(const QString& args);
    void cmdPages(const QString& args);
    void cmdTabs(const QString& args);
    void cmdText(const QString& args);
    void cmdNicks(const QString& args);
    void cmdPending(const QString& args);
    void cmdLastLine(const QString& args);
    void cmdNetwork(const QString& args);
    void cmdNet(const QString& args);
    void cmdSelect(const QString& args);
    void cmdClose(const QString& args);
    void cmdCalls(const QString& args);
    /// Entry 167 was called: what the views held once that pass of the event loop was over.
    void noteFolderQuery();

    HostApp* host; // not owned
    QHash<QString, Handler> commands;
    QSocketNotifier* notifier = nullptr; // child of this
    QTimer* waitTimer = nullptr;         // child of this; polls the wait condition
    QByteArray partialLine;
    QStringList queue;
    std::function<bool()> waitDone;
    std::function<void(bool)> waitFinished;
    QElapsedTimer clock;
    qint64 waitDeadline = 0;
    bool blocked = false;
    bool inputEnded = false;
    bool stopped = false;
    int depth = 0;               // commands currently executing (nested loops)
    QList<int> folderQueryLines; // per call of entry 167: the lines the views held after it
};
