// Plug-in library loading and life cycle.
#include "pluginloader.h"

#include <QFileInfo>

#include <type_traits>

namespace {

QString fromPlugin(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

PluginLoader::~PluginLoader()
{
    shutdown();
    unload();
}

bool PluginLoader::load(const QString& path, QString* error)
{
    unload();
    const QFileInfo file(path);
    if (!file.exists()) {
        *error = QStringLiteral("plug-in file %1 does not exist").arg(path);
        return false;
    }
    library.setFileName(file.absoluteFilePath());
    if (!library.load()) {
        *error = QStringLiteral("cannot load plug-in %1: %2").arg(path, library.errorString());
        return false;
    }
    if (!resolveAll(error)) {
        library.unload();
        return false;
    }
    // Queried in the host's fixed order; the rest only once the API matches.
    pluginInfo = PluginInfo();
    pluginInfo.name = fromPlugin(fn.name());
    pluginInfo.version = fromPlugin(fn.version());
    pluginInfo.apiVersion = fn.apiVersion();
    if (pluginInfo.apiVersion != requiredApiVersion) {
        *error = QStringLiteral("plug-in %1 has API version %2, this host needs %3")
                     .arg(path)
                     .arg(pluginInfo.apiVersion)
                     .arg(requiredApiVersion);
        fn = Exports();
        library.unload();
        return false;
    }
    pluginInfo.author = fromPlugin(fn.author());
    pluginInfo.description = fromPlugin(fn.description());
    pluginInfo.offersConfigure = fn.offersConfigure();
    loaded = true;
    return true;
}

bool PluginLoader::resolveAll(QString* error)
{
    QStringList missing;
    auto resolve = [&](auto& target, const char* symbol) {
        target = reinterpret_cast<std::decay_t<decltype(target)>>(library.resolve(symbol));
        if (!target)
            missing << QString::fromLatin1(symbol);
    };
    resolve(fn.name, "hv9plugin_name");
    resolve(fn.version, "hv9plugin_version");
    resolve(fn.apiVersion, "hv9plugin_apiVersion");
    resolve(fn.author, "hv9plugin_author");
    resolve(fn.description, "hv9plugin_description");
    resolve(fn.offersConfigure, "hv9plugin_offersConfigure");
    resolve(fn.setFunctionPointers, "hv9plugin_setFunctionPointers");
    resolve(fn.init, "hv9plugin_init");
    resolve(fn.shutdown, "hv9plugin_shutdown");
    resolve(fn.configure, "hv9plugin_configure");
    if (missing.isEmpty())
        return true;
    *error = QStringLiteral("%1 is not a chat plug-in, it lacks: %2")
                 .arg(library.fileName(), missing.join(QStringLiteral(", ")));
    fn = Exports();
    return false;
}

bool PluginLoader::start(const HostFunctions& table, QString* error)
{
    if (!loaded) {
        *error = QStringLiteral("no plug-in loaded");
        return false;
    }
    fn.setFunctionPointers(table);
    const int result = fn.init();
    if (result != 0) {
        *error = QStringLiteral("plug-in %1 failed to initialise (init returned %2)").arg(pluginInfo.name).arg(result);
        return false;
    }
    started = true;
    return true;
}

void PluginLoader::shutdown()
{
    if (!started)
        return;
    started = false;
    fn.shutdown();
}

void PluginLoader::unload()
{
    if (!loaded)
        return;
    loaded = false;
    started = false;
    fn = Exports();
    pluginInfo = PluginInfo();
    library.unload();
}

bool PluginLoader::canConfigure() const
{
    return loaded && pluginInfo.offersConfigure == configureWithOwnDialog;
}

void PluginLoader::configure(void* parentWidget)
{
    if (loaded)
        fn.configure(nullptr, parentWidget);
}
