// The host's main window and the widgets the plug-in looks up by class name:
// MainWindow, ImprovedToolBar, ChatTabWidget and ChatLineEdit.
#pragma once

#include <QMainWindow>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>

class QTextBrowser;

// Tool bar the plug-in adds its actions to.
class ImprovedToolBar : public QToolBar
{
    Q_OBJECT
public:
    explicit ImprovedToolBar(const QString& title, QWidget* parent = nullptr);
};

// The central chat area. Page 0 is the host's own chat page.
class ChatTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit ChatTabWidget(QWidget* parent = nullptr);

    QTextBrowser* hostPage() const { return hostView; }

private:
    QTextBrowser* hostView = nullptr; // owned by the tab widget
};

// The chat input line. Return sends (returnPressed, then the line is cleared),
// Shift+Return inserts a line break.
class ChatLineEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit ChatLineEdit(QWidget* parent = nullptr);

    // What the Return key does: emit returnPressed(), then clear the line.
    void pressReturn();

signals:
    void returnPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The host's main window: menu bar, tool bar, chat tabs and input line.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    ChatTabWidget* tabWidget() const { return tabs; }
    ChatLineEdit* inputLine() const { return input; }
    ImprovedToolBar* toolBar() const { return tools; }

signals:
    // The user asked to close the window; the owner decides how to quit.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void echoToHostPage();

    ChatTabWidget* tabs = nullptr; // children of the central widget
    ChatLineEdit* input = nullptr;
    ImprovedToolBar* tools = nullptr; // owned by the window
};
