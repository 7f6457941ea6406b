// The substitute host's window built in-process, with a chat widget hooked
// into it exactly as the plug-in's init would make it.
#pragma once

#include "hostfunctions.h"
#include "hostwindow.h"
#include "testtimeout.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class ChatTab;
class ChatWidget;
class QTemporaryDir;

class HostedPlugin
{
public:
    /// Builds the host window and the chat widget; the data folder is a fresh
    /// temporary folder unless one is given.
    explicit HostedPlugin(const QString& dataFolder = QString());
    /// Deletes the chat widget first, as the host's shutdown does.
    ~HostedPlugin();

    /// Waits until the chat widget has hooked into the host window.
    bool waitHooked(int ms = testTimeoutMs);

    /// Types text into the host input line and presses Return there.
    void enter(const QString& text);
    ChatTab* tab(const QString& label) const;
    /// Plain text of a tab, one entry per line; empty when there is no such tab.
    QStringList lines(const QString& label) const;
    /// Whether a line of the tab ends with this text (blanks around a line ignored).
    bool hasLine(const QString& label, const QString& ending) const;
    /// Waits for such a line; on a timeout, says which lines the tab has.
    bool waitLine(const QString& label, const QString& ending, int ms);
    /// Labels of the IRC page's tabs in order.
    QStringList labels() const;
    QString dataFolder() const { return folder; }

    /// Replaces the plug-in's whole settings file with these keys and values;
    /// a key the settings profile does not know fails the test.
    static void writeSettings(const QVariantMap& values);

    MainWindow window;
    HostFunctions table;
    QPointer<ChatWidget> chat;

private:
    QTemporaryDir* ownFolder = nullptr;
    QString folder;
};
