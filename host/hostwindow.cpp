// Host window widgets.
#include "hostwindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMetaMethod>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

ImprovedToolBar::ImprovedToolBar(const QString& title, QWidget* parent)
    : QToolBar(title, parent)
{
    setObjectName(QStringLiteral("mainToolBar"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setMovable(false);
}

ChatTabWidget::ChatTabWidget(QWidget* parent)
    : QTabWidget(parent)
{
    setObjectName(QStringLiteral("chatTabWidget"));
    setDocumentMode(true);
    // The host page is added first, so it is index 0, the page echoToHostPage checks and the one
    // HostApp::removeLeftovers keeps while it deletes later pages.
    hostView = new QTextBrowser(this);
    hostView->setObjectName(QStringLiteral("hostChatView"));
    hostView->setOpenExternalLinks(false);
    hostView->setPlainText(
        tr("Welcome to hv9host.\n"
           "This is the host's own chat page. Lines you send while it is "
           "shown appear here; plug-in pages are added as further tabs."));
    addTab(hostView, tr("Chat"));
}

ChatLineEdit::ChatLineEdit(QWidget* parent)
    : QTextEdit(parent)
{
    setObjectName(QStringLiteral("chatLineEdit"));
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setPlaceholderText(tr("Type a message and press Return"));
    // Three line spacings, the document margin above and below, the contents margins and the frame
    // on both sides; with spacing 17, margin 4, no contents margins and a 1 px frame that is 51 +
    // 8 + 0 + 2 = 61 px.
    const int lines = 3;
    const QMargins m = contentsMargins();
    setFixedHeight(fontMetrics().lineSpacing() * lines + 2 * static_cast<int>(document()->documentMargin()) + m.top()
                   + m.bottom() + 2 * frameWidth());
}

void ChatLineEdit::pressReturn()
{
    // The signal goes out before clear(), so a receiver connected directly, such as
    // echoToHostPage, still reads the typed text.
    emit returnPressed();
    clear();
}

void ChatLineEdit::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    // Shift with Return or keypad Enter inserts a line break instead of sending; the event is
    // accepted in both cases so it goes no further.
    if (event->modifiers() & Qt::ShiftModifier)
        textCursor().insertText(QStringLiteral("\n"));
    else
        pressReturn();
    event->accept();
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("hv9host"));
    menuBar()->setObjectName(QStringLiteral("menuBar"));

    tools = new ImprovedToolBar(tr("Main"), this);
    addToolBar(Qt::TopToolBarArea, tools);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    tabs = new ChatTabWidget(central);
    input = new ChatLineEdit(central);
    layout->addWidget(tabs, 1);
    layout->addWidget(input);
    setCentralWidget(central);

    connect(input, &ChatLineEdit::returnPressed, this, &MainWindow::echoToHostPage);
    resize(900, 600);
    input->setFocus();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Without an owner listening (e.g. in a test) the window simply closes.
    if (!isSignalConnected(QMetaMethod::fromSignal(&MainWindow::closeRequested))) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    emit closeRequested();
}

void MainWindow::echoToHostPage()
{
    // Only page 0 echoes. Whitespace-only lines are dropped; others are appended untrimmed as a
    // new block and the view scrolls to its end.
    if (tabs->currentIndex() != 0)
        return;
    const QString line = input->toPlainText();
    if (line.trimmed().isEmpty())
        return;
    QTextCursor cursor(tabs->hostPage()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(line);
    tabs->hostPage()->verticalScrollBar()->setValue(tabs->hostPage()->verticalScrollBar()->maximum());
}
