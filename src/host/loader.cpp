/*
 * Locates the host's chat tabs, chat input, toolbar, menu bar and main window by scanning every
 * application widget, and builds the plug-in's data folder from the host's function table. The
 * timer fires as soon as the event loop runs, and on_timer rescans every 500 ms until
 * findHostWidgets has all five and emits loaded(). Found widgets are held in QPointers, which
 * become null if the host deletes them.
 */
#include "loader.h"

#include "hostfunctiontable.h"

#include <QApplication>
#include <QMenuBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

#include <cstring>

namespace {
const int pollInterval = 500;
// The host is told one byte less than the buffer holds, so the zeroed last byte always ends the
// string.
const int folderBufferSize = 2048;
} // namespace

Loader::Loader(HostFunctions* table)
    : QWidget(nullptr)
    , hostTable(table)
{
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &Loader::on_timer);
    pollTimer->start(); // first pass as soon as the host's event loop runs
}

Loader::~Loader() = default;

QTabWidget* Loader::chatTabWidget() const
{
    return chatTabWidgetPtr;
}

QTextEdit* Loader::chatLineEdit() const
{
    return chatLineEditPtr;
}

QToolBar* Loader::toolBar() const
{
    return toolBarPtr;
}

QWidget* Loader::mainWindow() const
{
    return mainWindowPtr;
}

QMenuBar* Loader::menuBar() const
{
    return menuBarPtr;
}

void Loader::on_timer()
{
    // Stopped before scanning so that a success leaves it off; a failed scan restarts it at the
    // polling interval.
    pollTimer->stop();
    if (!findHostWidgets())
        pollTimer->start(pollInterval);
}

bool Loader::findHostWidgets()
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        const char* name = widget->metaObject()->className();
        // Only the exact class name counts; a subclass with another name does not.
        if (!std::strcmp(name, "ChatTabWidget"))
            chatTabWidgetPtr = qobject_cast<QTabWidget*>(widget);
        else if (!std::strcmp(name, "ChatLineEdit"))
            chatLineEditPtr = qobject_cast<QTextEdit*>(widget);
        else if (!std::strcmp(name, "ImprovedToolBar"))
            toolBarPtr = qobject_cast<QToolBar*>(widget);
        else if (!std::strcmp(name, "QMenuBar"))
            menuBarPtr = qobject_cast<QMenuBar*>(widget);
        else if (!std::strcmp(name, "MainWindow"))
            mainWindowPtr = widget;

        // Checked after every widget, so a scan stops once all five are known; pointers kept from
        // earlier scans count too.
        if (chatTabWidgetPtr && chatLineEditPtr && toolBarPtr && menuBarPtr && mainWindowPtr) {
            emit loaded();
            return true;
        }
    }
    return false;
}

QString Loader::dataFolder()
{
    // After the first call the path holds at least "irc_plugin/", so the host is asked only once;
    // without a host table or function, the result is that relative folder alone.
    if (dataFolderPath.isEmpty()) {
        char buffer[folderBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        if (hostTable && hostTable->queryHostFolder)
            hostTable->queryHostFolder(buffer, folderBufferSize - 1);
        // The host reports its folder in the local 8-bit encoding.
        dataFolderPath = QString::fromLocal8Bit(buffer) + QLatin1String("irc_plugin/");
    }
    return dataFolderPath;
}
