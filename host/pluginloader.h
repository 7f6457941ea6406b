// Loads the chat plug-in library, checks its exports and drives its life cycle.
#pragma once

#include "hostfunctions.h"

#include <QLibrary>
#include <QString>

struct PluginInfo
{
    QString name;
    QString version;
    QString author;
    QString description;
    int apiVersion = 0;
    int offersConfigure = 0;
};

class PluginLoader
{
public:
    static constexpr int requiredApiVersion = 11;
    static constexpr int configureWithOwnDialog = 2;

    PluginLoader() = default;
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // Loads the library, resolves all ten exports, reads the plug-in's identity
    // and checks its API version. On failure the library is unloaded again.
    bool load(const QString& path, QString* error);
    // Hands over the host table and initialises the plug-in.
    bool start(const HostFunctions& table, QString* error);
    // Shuts the plug-in down if it was started.
    void shutdown();
    void unload();
    // Runs the plug-in's modal settings dialog.
    void configure(void* parentWidget);

    bool isLoaded() const { return loaded; }
    bool isStarted() const { return started; }
    bool canConfigure() const;
    const PluginInfo& info() const { return pluginInfo; }
    QString path() const { return library.fileName(); }

private:
    using TextFn = const char* (*)();
    using IntFn = int (*)();
    using VoidFn = void (*)();
    using SetTableFn = void (*)(HostFunctions);
    using ConfigureFn = void (*)(void*, void*);

    struct Exports
    {
        TextFn name = nullptr;
        TextFn version = nullptr;
        IntFn apiVersion = nullptr;
        TextFn author = nullptr;
        TextFn description = nullptr;
        IntFn offersConfigure = nullptr;
        SetTableFn setFunctionPointers = nullptr;
        IntFn init = nullptr;
        VoidFn shutdown = nullptr;
        ConfigureFn configure = nullptr;
    };

    bool resolveAll(QString* error);

    QLibrary library;
    Exports fn;
    PluginInfo pluginInfo;
    bool loaded = false;
    bool started = false;
};
