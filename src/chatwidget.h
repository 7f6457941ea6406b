// The IRC page: hooks into the host window, owns the session and one tab per
// conversation, connects and runs the command line.
#pragma once

#include "chattab.h"
#include "ui_tab.h"

#include <QPointer>
#include <QWidget>

struct HostFunctions;
class Loader;
class MyIrcBuffer;
class MyIrcSession;
class QAction;
class QTimer;

/**
 * There is one chat widget per plug-in run. It owns its Loader, base timer and
 * session (and, through its tab widget, every tab); once hooked it lives as a
 * page of the host's chat tab widget. The tool bar action belongs to the host
 * tool bar.
 */
class ChatWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ChatWidget(HostFunctions* hostTable);
    ~ChatWidget() override;

    int findTabIndex(const QString& name) const;
    ChatTab* findTab(const QString& name) const;
    void selectTab(const QString& name);
    void removeTabByName(const QString& name);
    ChatTab* openTab(const QString& name, TabType type, bool focus);
    void showInAllTabs(const QString& text, int color);
    ChatTab* currentTab() const;

    void connectToIrc();
    void disconnectFromIrc();
    void runCommand(ChatTab* tab, const QString& line);

    Ui::ChatWidget ui;
    Loader* loader = nullptr;
    MyIrcSession* session = nullptr;
    QPointer<MyIrcBuffer> serverBuffer; // the session's first buffer, wired to this widget
    QPointer<QAction> connectAction;
    QTimer* baseTimer = nullptr;
    QString chatText;
    bool connected = false;

protected slots:
    void on_loaded();
    void on_toolButton();
    void on_chatText();
    void on_textSend();
    void on_closeTab(int index);
    void on_connected();
    void on_disconnected();
    void on_bufferAdded(MyIrcBuffer* pBuffer);
    void on_bufferRemoved(MyIrcBuffer* pBuffer);
    void on_baseTimer();
    void on_numericMessageReceived(const QString& origin, uint code, const QStringList& params);

private:
    bool isHostPageCurrent() const;
    void enterLine(const QString& line);
    void runStartupCommands();
    void setActionState(const char* tooltip, const char* icon);

    bool serverBufferTaken = false; // the first buffer came; serverBuffer is never replaced
};
