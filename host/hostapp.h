// The running host: main window, plug-in menu, plug-in life cycle, screenshots
// and quitting.
#pragma once

#include "pluginloader.h"

#include <QObject>
#include <QString>

#include <memory>

class MainWindow;
class QAction;

struct HostOptions
{
    QString pluginPath;
    QString dataFolder;
    bool control = false;
    QString screenshotFile;
    double screenshotAfter = 1.0;
    QString tickProbeFile; // empty: no tick probe
};

class HostApp : public QObject
{
    Q_OBJECT
public:
    explicit HostApp(const HostOptions& options, QObject* parent = nullptr);
    ~HostApp() override;

    // Loads and checks the plug-in library and prints what was loaded.
    bool loadPlugin(QString* error);
    // Passes the host table to the plug-in and initialises it.
    bool startPlugin(QString* error);
    // Shuts the plug-in down, unloads it, loads it again and starts it.
    // bare: as a host that trusts the plug-in would, unload it right after
    // shutdown, with nothing flushed or tidied in between.
    bool reloadPlugin(QString* error, bool bare = false);
    // Shuts the plug-in down and unloads it (bare: as above).
    bool unloadPlugin(QString* error, bool bare = false);
    // Loads and starts the plug-in again after unloadPlugin().
    bool loadAndStartPlugin(QString* error);
    // Runs the plug-in's modal settings dialog (nested event loop).
    bool configurePlugin(QString* error);
    bool saveScreenshot(const QString& file, QString* error);
    // Saves a screenshot after the given delay, then quits.
    void scheduleScreenshot(const QString& file, double seconds);

    // Closes modal dialogs and leaves all event loops with the given code.
    void requestQuit(int code);
    // After the event loop: shuts the plug-in down, closes the window for good
    // and unloads the plug-in.
    void finish();

    MainWindow* window() const { return mainWindow.get(); }
    PluginLoader& plugin() { return loader; }
    bool isConfiguring() const { return configureDepth > 0; }
    bool isQuitting() const { return quitting; }

private:
    void buildMenu();
    void updateMenu();
    void printPluginInfo();
    void stopAndUnload(bool bare = false);
    void removeLeftovers();
    void showError(const QString& message);

    HostOptions options;
    std::unique_ptr<MainWindow> mainWindow; // top-level window, owned here
    PluginLoader loader;
    QAction* settingsAction = nullptr; // owned by the menu
    QAction* reloadAction = nullptr;
    int configureDepth = 0;
    bool quitting = false;
};
