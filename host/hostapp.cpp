// Host application logic around the main window and the plug-in.
#include "hostapp.h"

#include "hostio.h"
#include "hostwindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QTabBar>
#include <QTimer>

HostApp::HostApp(const HostOptions& hostOptions, QObject* parent)
    : QObject(parent)
    , options(hostOptions)
    , mainWindow(std::make_unique<MainWindow>())
{
    hostfunctions::setDataFolder(options.dataFolder.toStdString());
    buildMenu();
    connect(mainWindow.get(), &MainWindow::closeRequested, this, [this] { requestQuit(0); });
}

HostApp::~HostApp()
{
    finish();
}

void HostApp::buildMenu()
{
    QMenu* fileMenu = mainWindow->menuBar()->addMenu(tr("&File"));
    QAction* quitAction = fileMenu->addAction(tr("&Quit"));
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, [this] { requestQuit(0); });

    QMenu* pluginMenu = mainWindow->menuBar()->addMenu(tr("&Plug-ins"));
    settingsAction = pluginMenu->addAction(tr("IRC settings..."));
    reloadAction = pluginMenu->addAction(tr("Reload plug-in"));
    connect(settingsAction, &QAction::triggered, this, [this] {
        QString error;
        if (!configurePlugin(&error))
            showError(error);
    });
    connect(reloadAction, &QAction::triggered, this, [this] {
        QString error;
        if (!reloadPlugin(&error))
            showError(error);
    });
    updateMenu();
}

void HostApp::updateMenu()
{
    settingsAction->setEnabled(loader.canConfigure());
    reloadAction->setEnabled(!options.pluginPath.isEmpty());
}

void HostApp::printPluginInfo()
{
    const PluginInfo& info = loader.info();
    hostPrint(QStringLiteral("loaded %1").arg(loader.path()));
    hostPrint(QStringLiteral("name %1").arg(info.name));
    hostPrint(QStringLiteral("version %1").arg(info.version));
    hostPrint(QStringLiteral("author %1").arg(info.author));
    hostPrint(QStringLiteral("description %1").arg(info.description));
    hostPrint(QStringLiteral("api %1, configure %2").arg(info.apiVersion).arg(info.offersConfigure));
}

void HostApp::showError(const QString& message)
{
    hostWarn(QStringLiteral("error: ") + message);
    if (!options.control)
        QMessageBox::warning(mainWindow.get(), tr("hv9host"), message);
}

bool HostApp::loadPlugin(QString* error)
{
    const bool ok = loader.load(options.pluginPath, error);
    if (ok)
        printPluginInfo();
    updateMenu();
    return ok;
}

bool HostApp::startPlugin(QString* error)
{
    const bool ok = loader.start(hostfunctions::makeTable(), error);
    updateMenu();
    return ok;
}

void HostApp::stopAndUnload(bool bare)
{
    loader.shutdown();
    if (bare) {
        loader.unload();
        updateMenu();
        return;
    }
    // Objects the plug-in released with deleteLater() must go while its code is mapped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (loader.isLoaded())
        removeLeftovers();
    loader.unload();
    updateMenu();
}

void HostApp::removeLeftovers()
{
    // Whatever the plug-in leaves behind after shutdown would otherwise be
    // destroyed once its image is unmapped, so it goes now. A page left behind
    // is a plug-in bug; tool bar actions are the tool bar's to delete.
    ChatTabWidget* tabs = mainWindow->tabWidget();
    while (tabs->count() > 1) {
        QWidget* page = tabs->widget(tabs->count() - 1);
        hostWarn(QStringLiteral("warning: the plug-in left page '%1' behind after shutdown")
                     .arg(tabs->tabText(tabs->count() - 1)));
        tabs->removeTab(tabs->count() - 1);
        delete page;
    }
    // Actions made with addAction(text) stay children of the tool bar even
    // after removeAction().
    ImprovedToolBar* toolBar = mainWindow->toolBar();
    const QList<QAction*> actions = toolBar->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly);
    for (QAction* action : actions) {
        if (action != toolBar->toggleViewAction())
            delete action;
    }
    // The tab bar caches label sizes keyed by label text, which may be string
    // data inside the plug-in's image; a font change event empties that cache.
    QEvent fontChange(QEvent::FontChange);
    QCoreApplication::sendEvent(tabs->tabBar(), &fontChange);
}

bool HostApp::reloadPlugin(QString* error, bool bare)
{
    return unloadPlugin(error, bare) && loadAndStartPlugin(error);
}

bool HostApp::unloadPlugin(QString* error, bool bare)
{
    if (configureDepth > 0) {
        *error = QStringLiteral("cannot unload while the plug-in's settings dialog is open");
        return false;
    }
    stopAndUnload(bare);
    return true;
}

bool HostApp::loadAndStartPlugin(QString* error)
{
    if (loader.isLoaded()) {
        *error = QStringLiteral("the plug-in is loaded already");
        return false;
    }
    return loadPlugin(error) && startPlugin(error);
}

bool HostApp::configurePlugin(QString* error)
{
    if (!loader.isStarted() || !loader.canConfigure()) {
        *error = QStringLiteral("the plug-in offers no settings dialog");
        return false;
    }
    if (configureDepth > 0) {
        *error = QStringLiteral("the settings dialog is already open");
        return false;
    }
    ++configureDepth;
    loader.configure(static_cast<QWidget*>(mainWindow.get()));
    --configureDepth;
    return true;
}

bool HostApp::saveScreenshot(const QString& file, QString* error)
{
    const QPixmap shot = mainWindow->grab();
    if (shot.isNull() || !shot.save(file, "PNG")) {
        *error = QStringLiteral("cannot save a screenshot to %1").arg(file);
        return false;
    }
    return true;
}

void HostApp::scheduleScreenshot(const QString& file, double seconds)
{
    const int delay = qMax(0, static_cast<int>(seconds * 1000.0));
    QTimer::singleShot(delay, this, [this, file] {
        QString error;
        if (!saveScreenshot(file, &error)) {
            hostWarn(QStringLiteral("error: ") + error);
            requestQuit(1);
            return;
        }
        hostPrint(QStringLiteral("screenshot %1").arg(file));
        requestQuit(0);
    });
}

void HostApp::requestQuit(int code)
{
    if (quitting)
        return;
    quitting = true;
    // Unwind modal dialogs first so their nested loops return into the plug-in.
    for (int guard = 0; guard < 32; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (modal == QApplication::activeModalWidget())
            modal->hide();
    }
    QCoreApplication::exit(code);
}

void HostApp::finish()
{
    if (!loader.isLoaded())
        return;
    loader.shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    removeLeftovers();
    // Host widgets can still refer to data inside the plug-in's image (Qt
    // caches tab label texts, for one), so the window goes before the unload.
    mainWindow.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loader.unload();
}
