/*
 * Sets up the IRC page and hooks it into the host once the Loader reports that it has loaded: the
 * input line's signals, a page in the host's chat tabs, the Status tab and a Connect action on the
 * host tool bar. A base timer puts that action back whenever the host tool bar has lost it.
 * Session buffers become tabs: the first buffer is the server's and goes to the Status tab, and
 * each later one opens a channel or query tab chosen by its name. Tabs are looked up by their
 * label in the inner tab widget.
 */
#include "chatwidget.h"

#include "irc.h"
#include "loader.h"
#include "settings.h"
#include "tabber.h"

#include <QAction>
#include <QIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include <cstdio>

ChatWidget::ChatWidget(HostFunctions* hostTable)
    : QWidget(nullptr)
{
    ui.setupUi(this);
    // Nothing is hooked into the host until the Loader emits loaded.
    loader = new Loader(hostTable);
    session = new MyIrcSession(this);
    connect(loader, &Loader::loaded, this, &ChatWidget::on_loaded);
    connect(ui.ircTab, &TabWidget::closeTab, this, &ChatWidget::on_closeTab);
}

ChatWidget::~ChatWidget()
{
    // The timer goes first because its slot uses the loader, which is deleted below.
    if (baseTimer) {
        baseTimer->stop();
        delete baseTimer;
        baseTimer = nullptr;
    }
    // Only a connected session is disconnected and deleted here.
    if (session && connected) {
        session->disconnectFromServer(); // closes the socket without a QUIT
        delete session;
        session = nullptr;
    }
    if (loader) {
        // The action lives on the host's tool bar, so it is removed before the loader that gives
        // access to that tool bar is deleted.
        if (QToolBar* toolBar = loader->toolBar(); toolBar && connectAction) {
            toolBar->removeAction(connectAction);
            connectAction = nullptr;
        }
        delete loader;
        loader = nullptr;
    }
}

void ChatWidget::on_loaded()
{
    QTextEdit* lineEdit = loader->chatLineEdit();
    // on_chatText keeps the last non-empty text, and on_textSend later sends that text.
    connect(lineEdit, &QTextEdit::textChanged, this, &ChatWidget::on_chatText);
    // The host's input line declares returnPressed() itself, so it is found by name.
    connect(lineEdit, SIGNAL(returnPressed()), this, SLOT(on_textSend()));

    QTabWidget* hostTabs = loader->chatTabWidget();
    // Texts handed to the host's widgets are copied to the heap: the host may
    // keep them after this library is unloaded.
    hostTabs->insertTab(1, this, QIcon(QString::fromLatin1(":/base/irc-hash.png")), QString::fromLatin1("IRC"));
    hostTabs->setCurrentIndex(1);

    openTab(QStringLiteral("Status"), StatusTab, true);

    connectAction = loader->toolBar()->addAction(QString::fromLatin1("Connect"));
    connectAction->setIcon(QIcon(QString::fromLatin1(":/base/irc-hash.png")));
    connect(connectAction, &QAction::triggered, this, &ChatWidget::on_toolButton);

    baseTimer = new QTimer(this);
    connect(baseTimer, &QTimer::timeout, this, &ChatWidget::on_baseTimer);
    // An interval of 0 makes the first check run as soon as the event loop is free; on_baseTimer
    // then switches to every second.
    baseTimer->start(0);

    if (Settings::autoConnect())
        connectToIrc();
}

void ChatWidget::on_toolButton()
{
    if (connected)
        disconnectFromIrc();
    else
        connectToIrc();
}

void ChatWidget::on_chatText()
{
    const QString text = loader->chatLineEdit()->toPlainText();
    if (!text.isEmpty())
        chatText = text;
}

void ChatWidget::on_baseTimer()
{
    // Restarting with 1000 keeps checking each second whether the host tool bar still shows the
    // action.
    baseTimer->stop();
    QToolBar* toolBar = loader->toolBar();
    if (toolBar && connectAction && !toolBar->widgetForAction(connectAction))
        toolBar->addAction(connectAction);
    baseTimer->start(1000);
}

int ChatWidget::findTabIndex(const QString& name) const
{
    return ui.ircTab->indexOfTab(name);
}

ChatTab* ChatWidget::findTab(const QString& name) const
{
    const int index = findTabIndex(name);
    return index < 0 ? nullptr : qobject_cast<ChatTab*>(ui.ircTab->widget(index));
}

void ChatWidget::selectTab(const QString& name)
{
    const int index = findTabIndex(name);
    if (index >= 0)
        ui.ircTab->setCurrentIndex(index);
}

void ChatWidget::removeTabByName(const QString& name)
{
    const int index = findTabIndex(name);
    if (index >= 0)
        ui.ircTab->removeTab(index); // the page stays a hidden child of the tab widget
}

ChatTab* ChatWidget::openTab(const QString& name, TabType type, bool focus)
{
    ChatTab* tab = findTab(name);
    // An existing tab is reused; a new tab inserts itself into ui.ircTab.
    if (!tab)
        tab = new ChatTab(type, name, ui.ircTab, loader);
    if (focus)
        selectTab(name);
    // Keyboard focus goes to the host's tab widget whether or not the tab was selected.
    if (QTabWidget* hostTabs = loader ? loader->chatTabWidget() : nullptr)
        hostTabs->setFocus();
    return tab;
}

void ChatWidget::showInAllTabs(const QString& text, int color)
{
    for (int i = 0; i < ui.ircTab->count(); ++i) {
        if (auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(i)))
            tab->appendNotice(text, color);
    }
}

ChatTab* ChatWidget::currentTab() const
{
    return qobject_cast<ChatTab*>(ui.ircTab->currentWidget());
}

void ChatWidget::on_bufferAdded(MyIrcBuffer* pBuffer)
{
    // The first buffer is taken as the server's and wired to this widget and the Status tab. Later
    // buffers never replace it.
    if (!serverBufferTaken) {
        serverBufferTaken = true;
        serverBuffer = pBuffer;
        connectBufferSignals(pBuffer, this);
        if (ChatTab* status = findTab(QStringLiteral("Status")))
            status->setBuffer(pBuffer);
        return;
    }
    const QString name = pBuffer->receiver();
    // A name such as "#qt" opens a channel tab and "bob" opens a query tab.
    const TabType type = name.startsWith(QLatin1Char('#')) ? ChannelTab : QueryTab;
    auto* tab = new ChatTab(type, name, ui.ircTab, loader);
    tab->setBuffer(pBuffer);
}

void ChatWidget::on_bufferRemoved(MyIrcBuffer* /*pBuffer*/)
{
    printf("buffer removed for xxx\n");
    fflush(stdout);
}

void ChatWidget::on_closeTab(int index)
{
    // Pages that are not chat tabs are ignored.
    auto* tab = qobject_cast<ChatTab*>(ui.ircTab->widget(index));
    if (!tab)
        return;
    tab->leave();
    // The page itself goes: looking it up by its receiver would miss a query
    // whose partner changed nick, or a tab whose buffer is gone.
    const int placed = ui.ircTab->indexOf(tab);
    if (placed >= 0)
        ui.ircTab->removeTab(placed);
}
