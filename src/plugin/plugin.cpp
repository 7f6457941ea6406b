// The ten exports through which the host knows the plug-in, and the objects
// that live between the host's calls.
#include "chatwidget.h"
#include "config.h"
#include "credentials.h"
#include "diagnostic.h"
#include "hostfunctiontable.h"
#include "sound.h"
#include "systemzone.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdint>

namespace {

HostFunctions hostFunctions = {};
// Ours until shutdown, though hooked in as a page of a host tab widget; a
// host that destroys its window first takes the page with it.
QPointer<ChatWidget> chatWidget;
// Local time read without a look at the disk each time, from init to shutdown.
SystemZone* systemZone = nullptr;

const char pluginName[] = "Internet Relay Chat";
#if UINTPTR_MAX == 0xffffffffffffffffu
const char pluginVersion[] = "0.5 (64bit-r)";
#else
const char pluginVersion[] = "0.5 (32bit-r)";
#endif
const char pluginAuthor[] = "Mara Lindqvist <mara.lindqvist@tellrin.example>";
const char pluginDescription[] = "Internet Relay Chat support.";

} // namespace

extern "C" {

__attribute__((visibility("default"))) const char* hv9plugin_name()
{
    return pluginName;
}

__attribute__((visibility("default"))) const char* hv9plugin_version()
{
    return pluginVersion;
}

__attribute__((visibility("default"))) int hv9plugin_apiVersion()
{
    return 11;
}

__attribute__((visibility("default"))) const char* hv9plugin_author()
{
    return pluginAuthor;
}

__attribute__((visibility("default"))) const char* hv9plugin_description()
{
    return pluginDescription;
}

__attribute__((visibility("default"))) int hv9plugin_offersConfigure()
{
    return 2;
}

__attribute__((visibility("default"))) void hv9plugin_setFunctionPointers(HostFunctions table)
{
    hostFunctions = table;
}

__attribute__((visibility("default"))) int hv9plugin_init()
{
    printDiagnostic(
        QStringLiteral("init: %1, version: %2").arg(QLatin1String(pluginName), QLatin1String(pluginVersion)));
    if (!systemZone)
        systemZone = new SystemZone;
    chatWidget = new ChatWidget(&hostFunctions);
    return 0;
}

__attribute__((visibility("default"))) void hv9plugin_shutdown()
{
    printDiagnostic(QStringLiteral("shutdown: ") + QLatin1String(pluginName));
    // The page takes the session, its sockets and timers, the tabs, dialogs
    // and the wizard it opened with it.
    delete chatWidget.data();
    chatWidget.clear();
    stopSounds();
    Settings::stopCredentials();
    delete systemZone;
    systemZone = nullptr;
    // What was released with deleteLater() goes now, while this library is
    // mapped: the host may unload it at once and run its event loop on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    finishDiagnostics();
}

__attribute__((visibility("default"))) void hv9plugin_configure(void* /*handle*/, void* /*parentWidget*/)
{
    {
        Config config;
        config.exec();
    }
    if (chatWidget)
        return;
    // Called while shut down (or before init): what the wizard left running,
    // the store's unanswered reads and writes with their timers, goes now, as
    // at shutdown, so that the host may unload the library at once.
    Settings::stopCredentials();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    finishDiagnostics();
}

} // extern "C"
