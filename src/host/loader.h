// Finds the host's window widgets by class name and answers the data folder.
#pragma once

#include <QPointer>
#include <QWidget>

struct HostFunctions;
class QMenuBar;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolBar;

/**
 * Polls the application's widget list until the five host widgets are known,
 * then emits loaded() once. Owned by the chat widget; never shown. The host
 * widgets belong to the host and are only looked at.
 */
class Loader : public QWidget
{
    Q_OBJECT

public:
    explicit Loader(HostFunctions* hostTable);
    ~Loader() override;

    QTabWidget* chatTabWidget() const;
    QTextEdit* chatLineEdit() const;
    QToolBar* toolBar() const;
    QWidget* mainWindow() const;
    QMenuBar* menuBar() const;

    /// The host folder followed by "irc_plugin/"; the host is asked once,
    /// the first time this is called.
    QString dataFolder();
    /// Whether the host has been asked already (dataFolder() then costs nothing).
    bool hasDataFolder() const { return !dataFolderPath.isEmpty(); }

signals:
    void loaded();

protected slots:
    void on_timer();

private:
    bool findHostWidgets();

    QTimer* pollTimer = nullptr; // child of this
    QPointer<QTabWidget> chatTabWidgetPtr;
    QPointer<QTextEdit> chatLineEditPtr;
    QPointer<QToolBar> toolBarPtr;
    QPointer<QWidget> mainWindowPtr;
    QPointer<QMenuBar> menuBarPtr;
    QString dataFolderPath;
    HostFunctions* hostTable = nullptr;
};
