// Control mode: commands acting on the host window and the plug-in's widgets.
#include "controlmode.h"

#include "chatprobe.h"
#include "hostapp.h"
#include "hostio.h"
#include "hostwindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>
#include <QTimer>

namespace {

// Looks up a tool bar action by its label, first with exact case over all actions and then
// ignoring case, so "Connect" wins over "connect" when both exist; nullptr when neither pass
// matches.
QAction* findAction(ImprovedToolBar* toolBar, const QString& text)
{
    const QList<QAction*> actions = toolBar->actions();
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (QAction* action : actions) {
            QString shown = action->text();
            // Drops each mnemonic "&" not followed by another "&", so "&Connect" compares as
            // "Connect" and "Save && Quit" as "Save & Quit"; the raw text is compared too, so
            // either spelling matches.
            shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
            if (action->text().compare(text, cs) == 0 || shown.compare(text, cs) == 0)
                return action;
        }
    }
    return nullptr;
}

} // namespace

// The network chosen with "net" (by the order its tabs were made), else
// the first network's tabs.
QTabWidget* ControlMode::conversationTabs()
{
    QTabWidget* tabs = chatprobe::conversationTabs(host->window()->tabWidget());
    if (!tabs) {
        hostPrintError(QStringLiteral("the IRC page is not open"));
        return nullptr;
    }
    // Network 0, the default, is whatever tab widget chatprobe finds, with no sibling lookup.
    if (networkIndex <= 0)
        return tabs;
    // Other networks are the "ircTab" direct children of the same parent, in child order; with two
    // of them, "net 2" meets all.size() of 2 and the error below.
    const QList<QTabWidget*> all
        = tabs->parentWidget()->findChildren<QTabWidget*>(QStringLiteral("ircTab"), Qt::FindDirectChildrenOnly);
    if (networkIndex >= all.size()) {
        hostPrintError(QStringLiteral("there is no network %1").arg(networkIndex));
        return nullptr;
    }
    return all.at(networkIndex);
}

// Stores the index before checking it, then prints "net N" only when conversationTabs() finds that
// network; otherwise conversationTabs() has already printed the error.
void ControlMode::cmdNet(const QString& args)
{
    bool ok = false;
    const int index = args.trimmed().toInt(&ok);
    // toInt fails on empty or non-numeric text, so "net" alone or "net x" is refused here.
    if (!ok || index < 0) {
        hostPrintError(QStringLiteral("there is no network '%1'").arg(args.trimmed()));
        return;
    }
    networkIndex = index;
    if (conversationTabs())
        hostPrint(QStringLiteral("net %1").arg(index));
}

// Resolves the label within the network chosen with "net"; -1 both when the page is missing (tabs
// left null, error already printed) and when no tab has that label.
int ControlMode::conversationTab(const QString& label, QTabWidget** tabs)
{
    *tabs = conversationTabs();
    return *tabs ? chatprobe::findTab(*tabs, label) : -1;
}

void ControlMode::cmdType(const QString& args)
{
    ChatLineEdit* input = host->window()->inputLine();
    // The text replaces whatever the input line held; "\n" in the argument becomes a real line
    // break.
    input->setPlainText(unescape(args));
    input->moveCursor(QTextCursor::End);
}

void ControlMode::cmdReturn(const QString&)
{
    host->window()->inputLine()->pressReturn();
}

// Typing and Return run back to back in the same command, with no event loop pass between them.
void ControlMode::cmdSend(const QString& args)
{
    cmdType(args);
    cmdReturn(QString());
}

void ControlMode::cmdPage(const QString& args)
{
    ChatTabWidget* tabs = host->window()->tabWidget();
    bool ok = false;
    const int index = args.trimmed().toInt(&ok);
    // Pages are the host tab widget's tabs counted from 0, as "pages" lists them.
    if (!ok || index < 0 || index >= tabs->count()) {
        hostPrintError(QStringLiteral("there is no page '%1'").arg(args.trimmed()));
        return;
    }
    tabs->setCurrentIndex(index);
}

void ControlMode::cmdAction(const QString& args)
{
    const QString text = unquote(args);
    // Triggering may destroy the action; the QPointer turns null then, and the tooltip is only
    // read when the action survived.
    QPointer<QAction> action = findAction(host->window()->toolBar(), text);
    if (!action) {
        hostPrintError(QStringLiteral("no tool bar action '%1'").arg(text));
        return;
    }
    action->trigger();
    if (action)
        hostPrint(QStringLiteral("tooltip %1").arg(action->toolTip()));
}

void ControlMode::cmdTooltip(const QString& args)
{
    const QString text = unquote(args);
    QAction* action = findAction(host->window()->toolBar(), text);
    if (action)
        hostPrint(QStringLiteral("tooltip %1").arg(action->toolTip()));
    else
        hostPrintError(QStringLiteral("no tool bar action '%1'").arg(text));
}

void ControlMode::cmdMinimize(const QString&)
{
    host->window()->showMinimized();
}

void ControlMode::cmdRestore(const QString&)
{
    MainWindow* window = host->window();
    window->showNormal();
    window->raise();
    window->activateWindow();
}

// One line per page: "page INDEX LABEL current" for the shown page, "-" in the last field for the
// others.
void ControlMode::cmdPages(const QString&)
{
    ChatTabWidget* tabs = host->window()->tabWidget();
    for (int i = 0; i < tabs->count(); ++i) {
        hostPrint(QStringLiteral("page %1 %2 %3")
                      .arg(QString::number(i), tabs->tabText(i),
                           i == tabs->currentIndex() ? QStringLiteral("current") : QStringLiteral("-")));
    }
}

void ControlMode::cmdTabs(const QString&)
{
    QTabWidget* tabs = conversationTabs();
    if (!tabs)
        return;
    for (int i = 0; i < tabs->count(); ++i) {
        // Same layout as "pages", with the tab's shown colour before the current flag.
        hostPrint(QStringLiteral("tab %1 %2 %3 %4")
                      .arg(QString::number(i), tabs->tabText(i), chatprobe::tabColour(tabs, i),
                           i == tabs->currentIndex() ? QStringLiteral("current") : QStringLiteral("-")));
    }
}

bool ControlMode::conversationText(const QString& label, QString* text)
{
    QTabWidget* tabs = nullptr;
    const int index = conversationTab(label, &tabs);
    if (index < 0) {
        hostPrintError(QStringLiteral("no conversation tab '%1'").arg(label));
        return false;
    }
    if (!chatprobe::tabText(tabs, index, text)) {
        hostPrintError(QStringLiteral("tab '%1' shows no text").arg(label));
        return false;
    }
    return true;
}

void ControlMode::cmdText(const QString& args)
{
    QString text;
    // An empty tab prints nothing, not even a "| " line; when there is no such tab an error has
    // already been printed.
    if (!conversationText(unquote(args), &text) || text.isEmpty())
        return;
    // The "| " prefix keeps blank lines of the tab visible in the output.
    for (const QString& line : text.split(QLatin1Char('\n')))
        hostPrint(QStringLiteral("| ") + line);
}

void ControlMode::cmdNicks(const QString& args)
{
    const QString label = unquote(args);
    QTabWidget* tabs = nullptr;
    const int index = conversationTab(label, &tabs);
    QStringList rows;
    if (index < 0) {
        hostPrintError(QStringLiteral("no conversation tab '%1'").arg(label));
        return;
    }
    if (!chatprobe::nickRows(tabs, index, &rows)) {
        hostPrintError(QStringLiteral("tab '%1' has no nick list").arg(label));
        return;
    }
    for (const QString& row : rows)
        hostPrint(QStringLiteral("nick ") + row);
}

// Every network's tab widget counts: each is an "ircTab" beside the first.
void ControlMode::cmdPending(const QString&)
{
    QTabWidget* tabs = conversationTabs();
    if (!tabs)
        return;
    int pending = 0;
    // Unlike the other commands, this ignores "net": it sums the queued lines over every network's
    // tab widget.
    for (QTabWidget* each :
         tabs->parentWidget()->findChildren<QTabWidget*>(QStringLiteral("ircTab"), Qt::FindDirectChildrenOnly))
        pending += chatprobe::pendingLines(each);
    hostPrint(QStringLiteral("pending %1").arg(pending));
}

// The page's method of that name adds the network of the settings group and connects it.
void ControlMode::cmdNetwork(const QString& args)
{
    const QString group = unquote(args);
    QTabWidget* tabs = conversationTabs();
    QWidget* page = tabs ? tabs->window() : nullptr;
    // Walks up from the tab widget to the nearest ancestor whose class is exactly "ChatWidget";
    // without one, the top-level window is tried instead.
    for (QWidget* up = tabs; up; up = up->parentWidget()) {
        if (qstrcmp(up->metaObject()->className(), "ChatWidget") == 0) {
            page = up;
            break;
        }
    }
    bool added = false;
    // invokeMethod returns false when the page has no invokable connectNetwork(QString) returning
    // bool; DirectConnection runs it right here, so added is set before the check below.
    if (!page
        || !QMetaObject::invokeMethod(page, "connectNetwork", Qt::DirectConnection, Q_RETURN_ARG(bool, added),
                                      Q_ARG(QString, group))) {
        hostPrintError(QStringLiteral("the IRC page adds no network"));
        return;
    }
    if (!added) {
        hostPrintError(QStringLiteral("no network of settings group '%1'").arg(group));
        return;
    }
    hostPrint(QStringLiteral("network ") + group);
}

// One line however long the tab: a benchmark checks the ends of many full
// tabs, where "text" would print every line of each.
void ControlMode::cmdLastLine(const QString& args)
{
    const QString label = unquote(args);
    QString text;
    if (!conversationText(label, &text))
        return;
    // Trailing newlines are skipped first: for "a\nb\n\n", end stops at 3, the previous newline is
    // at 1, so start is 2 and the line printed is "b".
    int end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char('\n'))
        --end;
    const int start = text.lastIndexOf(QLatin1Char('\n'), end - 1) + 1;
    hostPrint(QStringLiteral("lastline %1 %2").arg(label, text.mid(start, end - start)));
}

void ControlMode::cmdSelect(const QString& args)
{
    const QString label = unquote(args);
    QTabWidget* tabs = nullptr;
    const int index = conversationTab(label, &tabs);
    if (index < 0) {
        hostPrintError(QStringLiteral("no conversation tab '%1'").arg(label));
        return;
    }
    // As the user picks it: a click on the tab, which the plug-in may tell
    // from a tab put in front by the program. A tab scrolled out of the
    // bar's sight cannot be clicked; it is put in front without a click.
    QTabBar* bar = tabs->tabBar();
    // The tab's centre in bar coordinates; a centre outside the bar's own rectangle means the tab
    // is scrolled away.
    const QPoint centre = bar->tabRect(index).center();
    if (bar->rect().contains(centre)) {
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The press carries LeftButton as the held buttons and the release carries none, as a
            // real click reports after each event.
            QMouseEvent click(type, centre, bar->mapToGlobal(centre), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(bar, &click);
        }
    }
    // Covers a tab that could not be clicked, or a click the bar did not act on.
    if (tabs->currentIndex() != index)
        tabs->setCurrentIndex(index);
}

void ControlMode::cmdClose(const QString& args)
{
    const QString label = unquote(args);
    QTabWidget* tabs = nullptr;
    const int index = conversationTab(label, &tabs);
    if (index < 0) {
        hostPrintError(QStringLiteral("no conversation tab '%1'").arg(label));
        return;
    }
    QTabBar* bar = tabs->tabBar();
    // Depending on the style, the close button sits on the right or the left of the tab, so the
    // right side is tried first.
    auto* button = qobject_cast<QAbstractButton*>(bar->tabButton(index, QTabBar::RightSide));
    if (!button)
        button = qobject_cast<QAbstractButton*>(bar->tabButton(index, QTabBar::LeftSide));
    if (button)
        button->click();
    else
        hostPrintError(QStringLiteral("tab '%1' has no close button").arg(label));
}

// The call is the plug-in's, made in the middle of whatever it was doing: the
// views are looked at once that pass of the event loop is over.
void ControlMode::noteFolderQuery()
{
    const int call = folderQueryLines.size();
    // A -1 placeholder holds this call's slot; "calls" shows -1 until the deferred count below has
    // run.
    folderQueryLines.append(-1);
    QTimer::singleShot(0, this, [this, call] {
        QTabWidget* tabs = chatprobe::conversationTabs(host->window()->tabWidget());
        // The captured index stays valid because entries are only ever appended; 0 is stored when
        // the IRC page is not there.
        folderQueryLines[call] = tabs ? chatprobe::heldLines(tabs) : 0;
    });
}

void ControlMode::cmdCalls(const QString&)
{
    // Calls are numbered from 1 in the order they happened.
    for (int i = 0; i < folderQueryLines.size(); ++i)
        hostPrint(QStringLiteral("call 167 %1 lines %2").arg(i + 1).arg(folderQueryLines.at(i)));
}
