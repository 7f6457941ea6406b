/*
 * Builds the substitute host window and a chat widget in this process, then lets tests type into
 * the window's input line and read back what the widget's tabs show. The constructor gives the
 * host functions a data folder before the widget exists, and the destructor deletes the widget
 * before that folder.
 */
#include "hostedplugin.h"

#include "chattab.h"
#include "chatwidget.h"
#include "eventwait.h"
#include "loader.h"
#include "settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

HostedPlugin::HostedPlugin(const QString& dataFolder)
    : table(hostfunctions::makeTable())
{
    // An empty argument gets a QTemporaryDir owned here. Its path has no trailing slash, so one is
    // added, as for a given folder: "/tmp/x" becomes "/tmp/x/".
    if (dataFolder.isEmpty()) {
        ownFolder = new QTemporaryDir;
        folder = ownFolder->path() + QLatin1Char('/');
    } else {
        folder = dataFolder.endsWith(QLatin1Char('/')) ? dataFolder : dataFolder + QLatin1Char('/');
    }
    hostfunctions::setDataFolder(folder.toStdString());
    chat = new ChatWidget(&table);
}

HostedPlugin::~HostedPlugin()
{
    // Because chat is a QPointer, this does nothing when the widget is already gone. The temporary
    // folder is removed only afterwards.
    delete chat.data();
    delete ownFolder;
}

bool HostedPlugin::waitHooked(int ms)
{
    // The condition is checked again on each Loader::loaded signal until the timeout. chat is
    // tested inside too, because the QPointer turns null if the widget is destroyed meanwhile.
    return chat && waitUntil([this] { return chat && chat->connectAction(); }, chat->loader(), &Loader::loaded, ms);
}

void HostedPlugin::enter(const QString& text)
{
    window.inputLine()->setPlainText(text);
    window.inputLine()->pressReturn();
}

ChatTab* HostedPlugin::tab(const QString& label) const
{
    return chat ? chat->findTab(label) : nullptr;
}

QStringList HostedPlugin::lines(const QString& label) const
{
    ChatTab* found = tab(label);
    if (!found)
        return {};
    const QString text = found->view()->toPlainText();
    // Splitting an empty text would give one empty line, so an empty tab yields an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

bool HostedPlugin::hasLine(const QString& label, const QString& ending) const
{
    const QStringList found = lines(label);
    return std::any_of(found.cbegin(), found.cend(),
                       [&](const QString& line) { return line.trimmed().endsWith(ending); });
}

bool HostedPlugin::waitLine(const QString& label, const QString& ending, int ms)
{
    if (QTest::qWaitFor([&] { return hasLine(label, ending); }, ms))
        return true;
    qWarning() << "no line ending in" << ending << "in" << label << lines(label);
    return false;
}

QStringList HostedPlugin::labels() const
{
    QStringList result;
    if (!chat)
        return result;
    for (int i = 0; i < chat->tabWidget()->count(); ++i)
        result << chat->tabWidget()->tabText(i);
    return result;
}

void HostedPlugin::writeSettings(const QVariantMap& values)
{
    const QList<const Settings::Setting*> profile = Settings::profile();
    const auto settings = Settings::openStore();
    settings->clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString& key = it.key();
        // QTest::qFail marks the test failed but does not leave this loop, so the key is still
        // written.
        if (std::none_of(profile.cbegin(), profile.cend(),
                         [&key](const Settings::Setting* s) { return s->key == key; }))
            QTest::qFail(qPrintable("not a key of the settings profile: " + key), __FILE__, __LINE__);
        settings->setValue(key, it.value());
    }
}
