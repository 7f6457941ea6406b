// Control mode: reading, queueing and running commands; host-level commands.
#include "controlmode.h"

#include "chatprobe.h"
#include "hostapp.h"
#include "hostfunctions.h"
#include "hostio.h"
#include "hostwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWizard>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The wait timer polls every 20 ms, dialog waits give up after 5 s, and "expect" waits 10 s unless
// given a time.
constexpr int pollIntervalMs = 20;
constexpr int dialogTimeoutMs = 5000;
constexpr double defaultExpectSeconds = 10.0;
} // namespace

// Each timer tick checks the condition before the deadline, so a condition that holds on the tick
// the time runs out still counts as success; a wait with no condition ends only at its deadline.
ControlMode::ControlMode(HostApp* hostApp, QObject* parent)
    : QObject(parent)
    , host(hostApp)
    , waitTimer(new QTimer(this))
{
    clock.start();
    waitTimer->setInterval(pollIntervalMs);
    connect(waitTimer, &QTimer::timeout, this, [this] {
        if (waitDone && waitDone())
            finishWait(true);
        else if (clock.elapsed() >= waitDeadline)
            finishWait(false);
    });
    registerCommands();
    // The observer captures this; the destructor clears it again so no later call reaches a
    // destroyed object.
    hostfunctions::setFolderQueryObserver([this] { noteFolderQuery(); });
}

ControlMode::~ControlMode()
{
    hostfunctions::setFolderQueryObserver(nullptr);
}

void ControlMode::registerCommands()
{
    // Keys are lower case because execute() lowercases the command name before the lookup.
    commands = {
        {QStringLiteral("type"), &ControlMode::cmdType},
        {QStringLiteral("return"), &ControlMode::cmdReturn},
        {QStringLiteral("send"), &ControlMode::cmdSend},
        {QStringLiteral("page"), &ControlMode::cmdPage},
        {QStringLiteral("action"), &ControlMode::cmdAction},
        {QStringLiteral("tooltip"), &ControlMode::cmdTooltip},
        {QStringLiteral("minimize"), &ControlMode::cmdMinimize},
        {QStringLiteral("restore"), &ControlMode::cmdRestore},
        {QStringLiteral("pages"), &ControlMode::cmdPages},
        {QStringLiteral("tabs"), &ControlMode::cmdTabs},
        {QStringLiteral("text"), &ControlMode::cmdText},
        {QStringLiteral("nicks"), &ControlMode::cmdNicks},
        {QStringLiteral("pending"), &ControlMode::cmdPending},
        {QStringLiteral("lastline"), &ControlMode::cmdLastLine},
        {QStringLiteral("network"), &ControlMode::cmdNetwork},
        {QStringLiteral("net"), &ControlMode::cmdNet},
        {QStringLiteral("select"), &ControlMode::cmdSelect},
        {QStringLiteral("close"), &ControlMode::cmdClose},
        {QStringLiteral("calls"), &ControlMode::cmdCalls},
        {QStringLiteral("wait"), &ControlMode::cmdWait},
        {QStringLiteral("expect"), &ControlMode::cmdExpect},
        {QStringLiteral("configure"), &ControlMode::cmdConfigure},
        {QStringLiteral("dialog"), &ControlMode::cmdDialog},
        {QStringLiteral("screenshot"), &ControlMode::cmdScreenshot},
        {QStringLiteral("reload"), &ControlMode::cmdReload},
        {QStringLiteral("unload"), &ControlMode::cmdUnload},
        {QStringLiteral("load"), &ControlMode::cmdLoad},
        {QStringLiteral("echo"), &ControlMode::cmdEcho},
        {QStringLiteral("quit"), &ControlMode::cmdQuit},
    };
}

void ControlMode::start()
{
    // F_GETFD fails when stdin is not an open descriptor; that counts as input already ended, so
    // only commands queued through enqueue() run before pump() quits.
    if (::fcntl(STDIN_FILENO, F_GETFD) == -1) {
        endOfInput();
        return;
    }
    notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ControlMode::readInput);
}

void ControlMode::readInput()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Interrupted or would-block reads are ignored; the notifier fires again when data arrives.
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // Zero bytes means end of file; any other failed read is handled the same way.
    if (count <= 0) {
        endOfInput();
        return;
    }
    // Bytes after the last newline stay in partialLine until a later read completes the line, so a
    // UTF-8 character split across two reads is decoded whole.
    partialLine.append(buffer, static_cast<int>(count));
    int newline = 0;
    while ((newline = partialLine.indexOf('\n')) >= 0) {
        enqueue(QString::fromUtf8(partialLine.left(newline)));
        partialLine.remove(0, newline + 1);
    }
}

void ControlMode::endOfInput()
{
    // Disabling the notifier stops it firing again on the closed input.
    if (notifier)
        notifier->setEnabled(false);
    // A last line without a final newline still runs.
    if (!partialLine.isEmpty())
        enqueue(QString::fromUtf8(partialLine));
    partialLine.clear();
    inputEnded = true;
    // Scheduling pump() makes the quit happen even when nothing is queued and no enqueue()
    // follows.
    QTimer::singleShot(0, this, &ControlMode::pump);
}

void ControlMode::enqueue(const QString& line)
{
    queue << line;
    // Run from the event loop, never from inside the reader, so that a command
    // that opens a modal dialog does not hold the reader on the stack.
    QTimer::singleShot(0, this, &ControlMode::pump);
}

void ControlMode::pump()
{
    // Stops as soon as a command quits (stopped) or starts a wait (blocked); finishWait()
    // schedules pump() again.
    while (!stopped && !blocked && !queue.isEmpty()) {
        const QString line = queue.takeFirst();
        // depth counts commands on the stack: 2 or more means this one runs from a pump() nested
        // in another command's event loop, which mayUnload() refuses.
        ++depth;
        // If this command enters a nested event loop, the rest still runs from there.
        QTimer::singleShot(0, this, &ControlMode::pump);
        execute(line);
        --depth;
    }
    // With input ended, an empty queue and no wait pending, the run is over; a pump() nested in a
    // dialog's loop can get here too.
    if (!stopped && !blocked && queue.isEmpty() && inputEnded)
        cmdQuit(QString());
}

void ControlMode::execute(const QString& rawLine)
{
    QString line = rawLine;
    // Carriage returns are stripped so CRLF input works; then leading blanks go, and blank or "#"
    // lines are skipped.
    while (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    int start = 0;
    while (start < line.size() && line.at(start).isSpace())
        ++start;
    line = line.mid(start);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return;
    // Only the command name is split off at the first space and lowercased: "Echo  hi" gives name
    // "echo" and args " hi", the extra space kept for the handler.
    const int space = line.indexOf(QLatin1Char(' '));
    const QString name = (space < 0 ? line : line.left(space)).toLower();
    const QString args = space < 0 ? QString() : line.mid(space + 1);
    const auto handler = commands.constFind(name);
    if (handler == commands.constEnd()) {
        hostPrintError(QStringLiteral("unknown command '%1'").arg(name));
        return;
    }
    (this->*handler.value())(args);
}

// With checkFirst and done() already true, finished(true) runs at once and nothing is held back;
// otherwise blocked stops pump() and the timer polls. There is one set of wait fields, so a new
// call replaces whatever wait they held.
void ControlMode::waitUntil(std::function<bool()> done, int timeoutMs, std::function<void(bool)> finished,
                            bool checkFirst)
{
    if (checkFirst && done && done()) {
        if (finished)
            finished(true);
        return;
    }
    blocked = true;
    waitDone = std::move(done);
    waitFinished = std::move(finished);
    // The deadline is in milliseconds on the clock started in the constructor.
    waitDeadline = clock.elapsed() + timeoutMs;
    waitTimer->start();
}

void ControlMode::finishWait(bool success)
{
    waitTimer->stop();
    // The callback is moved out and the fields cleared before it runs, because it may start a new
    // wait itself (closeDialog does), which must not be wiped afterwards.
    const auto finished = std::move(waitFinished);
    waitDone = nullptr;
    waitFinished = nullptr;
    blocked = false;
    // After "quit", the callback's output and actions are skipped.
    if (finished && !stopped)
        finished(success);
    // Resumes the queue from the event loop, not from inside the timer slot.
    QTimer::singleShot(0, this, &ControlMode::pump);
}

QString ControlMode::unescape(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('\\')
            && (next == QLatin1Char('n') || next == QLatin1Char('t') || next == QLatin1Char('\\'))) {
            result += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('t') ? QChar('\t') : QChar('\\');
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

// A word starting with a quote runs to the next quote, or to the end when unclosed. For `"my tab"
// hello 5` the word is `my tab` and rest `hello 5`; for `#c hi` the word is `#c` and rest `hi`.
// The character right after the word, normally the separating space, is dropped from rest.
QString ControlMode::takeWord(QString* rest)
{
    const QString text = *rest;
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    int end = 0;
    QString word;
    if (i < text.size() && text.at(i) == QLatin1Char('"')) {
        end = text.indexOf(QLatin1Char('"'), i + 1);
        if (end < 0)
            end = text.size();
        word = text.mid(i + 1, end - i - 1);
        ++end;
    } else {
        end = text.indexOf(QLatin1Char(' '), i);
        if (end < 0)
            end = text.size();
        word = text.mid(i, end - i);
    }
    *rest = end < text.size() ? text.mid(end + 1) : QString();
    return word;
}

QString ControlMode::unquote(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Removes one pair of outer quotes, and only when both ends have one: a lone `"` is kept.
    if (trimmed.size() >= 2 && trimmed.startsWith(QLatin1Char('"')) && trimmed.endsWith(QLatin1Char('"')))
        return trimmed.mid(1, trimmed.size() - 2);
    return trimmed;
}

void ControlMode::cmdWait(const QString& args)
{
    bool ok = false;
    // Fractional seconds are allowed: "0.5" waits 500 ms. With no condition and no callback, the
    // queue simply pauses and nothing is printed.
    const double seconds = args.trimmed().toDouble(&ok);
    if (!ok || seconds < 0) {
        hostPrintError(QStringLiteral("wait needs a number of seconds"));
        return;
    }
    waitUntil(nullptr, static_cast<int>(seconds * 1000.0), nullptr);
}

void ControlMode::cmdExpect(const QString& args)
{
    QString rest = args;
    const QString label = takeWord(&rest);
    rest = rest.trimmed();
    double seconds = defaultExpectSeconds;
    // The last word is the timeout when it parses as a non-negative number, so `expect #c room 42`
    // waits 42 s for "room", while `expect #c room 42 10` waits 10 s for "room 42". A lone word is
    // never a timeout: `expect #c 5` looks for "5".
    const int lastSpace = rest.lastIndexOf(QLatin1Char(' '));
    bool ok = false;
    const double given = lastSpace > 0 ? rest.mid(lastSpace + 1).toDouble(&ok) : 0.0;
    if (ok && given >= 0) {
        seconds = given;
        rest = rest.left(lastSpace);
    }
    const QString text = unescape(unquote(rest));
    if (label.isEmpty() || text.isEmpty()) {
        hostPrintError(QStringLiteral("usage: expect LABEL TEXT [SECONDS]"));
        return;
    }
    // The tab is looked up again on every poll, so a tab opened during the wait is found; the
    // match is case-sensitive and covers lines the view still holds back.
    auto found = [this, label, text] {
        QTabWidget* tabs = nullptr;
        const int index = conversationTab(label, &tabs);
        QString content;
        return index >= 0 && chatprobe::tabText(tabs, index, &content) && content.contains(text);
    };
    // Prints "ok" or "timeout", the only output of expect.
    waitUntil(found, static_cast<int>(seconds * 1000.0),
              [](bool success) { hostPrint(success ? QStringLiteral("ok") : QStringLiteral("timeout")); });
}

void ControlMode::cmdConfigure(const QString&)
{
    // A dialog that was just accepted or rejected may still be on its way out:
    // wait for that configure call to return instead of refusing this one.
    waitUntil([this] { return !host->isConfiguring(); }, dialogTimeoutMs,
              [this](bool finished) {
                  QString error;
                  // the dialog runs a nested loop: the commands after this one run from there
                  QTimer::singleShot(0, this, &ControlMode::pump);
                  // finished is false when another configure call was still running after 5 s.
                  if (!finished)
                      hostPrintError(QStringLiteral("the settings dialog is already open"));
                  else if (!host->configurePlugin(&error))
                      hostPrintError(error);
                  else if (!stopped)
                      hostPrint(QStringLiteral("configure done"));
              });
}

void ControlMode::withModalDialog(const std::function<void(QWidget*)>& action, const QString& field)
{
    // A field that is disabled (a password the plug-in is still reading, say)
    // is waited for, as a person would wait before typing into it.
    const auto ready = [field] {
        // The dialog acted on is whatever modal widget is active when the condition holds, not one
        // fixed when the command was read.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        // A named field that does not exist counts as ready, so the action still runs.
        QWidget* widget = field.isEmpty() ? nullptr : modal->findChild<QWidget*>(field);
        return !widget || widget->isEnabled();
    };
    // The callback takes the active modal widget anew, after the wait.
    waitUntil(ready, dialogTimeoutMs, [action](bool success) {
        if (success)
            action(QApplication::activeModalWidget());
        else
            hostPrintError(QStringLiteral("no modal dialog is open"));
    });
}

// The final wait uses checkFirst false, so it first looks from a later event loop pass, giving the
// dialog's own loop that pass to return even when the dialog is already hidden.
void ControlMode::closeDialog(QWidget* modal, bool accept)
{
    // Closing may destroy the dialog; the QPointer then turns null, which the final wait treats as
    // closed.
    QPointer<QWidget> dialogWidget = modal;
    // Closing may run the dialog's own work in nested loops (a settings dialog
    // saving, say): no further command may start from inside those.
    blocked = true;
    // A question box answers with the button clicked (Yes, No, ...), not with
    // QDialog's Accepted: accepting it clicks its accepting button, as a person would.
    QAbstractButton* acceptButton = nullptr;
    // Takes the first Accept or Yes role button in the box's button order; rejecting a box goes
    // through QDialog::reject below.
    if (auto* box = qobject_cast<QMessageBox*>(modal); box && accept) {
        for (QAbstractButton* button : box->buttons()) {
            const QMessageBox::ButtonRole role = box->buttonRole(button);
            if (!acceptButton && (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole))
                acceptButton = button;
        }
    }
    if (acceptButton)
        acceptButton->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal))
        accept ? dialog->accept() : dialog->reject();
    else
        modal->close();
    // Hold the next command until the dialog's own event loop has returned to
    // whoever opened it, so that e.g. a following "configure" starts afresh.
    waitUntil([dialogWidget] { return !dialogWidget || !dialogWidget->isVisible(); }, dialogTimeoutMs, nullptr, false);
}

void ControlMode::cmdDialog(const QString& args)
{
    QString rest = args;
    // Verbs are case-insensitive; anything else prints the usage.
    const QString verb = takeWord(&rest).toLower();
    if (verb == QLatin1String("accept") || verb == QLatin1String("reject")) {
        const bool accept = verb == QLatin1String("accept");
        withModalDialog([this, accept](QWidget* modal) { closeDialog(modal, accept); });
    } else if (verb == QLatin1String("next")) {
        withModalDialog([](QWidget* modal) {
            if (auto* wizard = qobject_cast<QWizard*>(modal))
                wizard->next();
            else
                hostPrintError(QStringLiteral("the modal dialog is not a wizard"));
        });
    } else if (verb == QLatin1String("set")) {
        const QString name = takeWord(&rest);
        // The value is the rest of the line after the name, unquoted then unescaped, so `set nick
        // "a\tb"` writes a tab; passing the name below makes the wait hold until that field is
        // enabled.
        const QString value = unescape(unquote(rest));
        withModalDialog(
            [name, value](QWidget* modal) {
                QString error;
                if (!chatprobe::setDialogField(modal, name, value, &error))
                    hostPrintError(error);
            },
            name);
    } else if (verb == QLatin1String("get")) {
        const QString name = takeWord(&rest);
        withModalDialog(
            [name](QWidget* modal) {
                QString value;
                QString error;
                // Newlines in the value are printed as "\n" so each value stays on one output
                // line.
                if (chatprobe::dialogField(modal, name, &value, &error))
                    hostPrint(QStringLiteral("value %1 %2")
                                  .arg(name, value.replace(QLatin1Char('\n'), QLatin1String("\\n"))));
                else
                    hostPrintError(error);
            },
            name);
    } else {
        hostPrintError(QStringLiteral("usage: dialog accept|reject|next|get OBJECTNAME|set OBJECTNAME TEXT"));
    }
}

void ControlMode::cmdScreenshot(const QString& args)
{
    const QString file = unquote(args);
    QString error;
    if (file.isEmpty())
        hostPrintError(QStringLiteral("usage: screenshot FILE"));
    else if (!host->saveScreenshot(file, &error))
        hostPrintError(error);
    else
        hostPrint(QStringLiteral("screenshot %1").arg(file));
}

bool ControlMode::mayUnload()
{
    // depth above 1 means this command runs inside another command's nested loop, such as
    // configure's dialog; isConfiguring() covers a settings dialog opened otherwise.
    if (depth > 1 || host->isConfiguring()) {
        hostPrintError(QStringLiteral("cannot unload while the plug-in is showing a dialog"));
        return false;
    }
    return true;
}

bool ControlMode::bareArgument(const QString& args, bool* bare)
{
    const QString word = args.trimmed().toLower();
    *bare = word == QLatin1String("bare");
    // An empty argument means a normal unload; "bare" in any case asks for a bare one.
    if (word.isEmpty() || *bare)
        return true;
    hostPrintError(QStringLiteral("unknown argument '%1' (only \"bare\")").arg(args.trimmed()));
    return false;
}

void ControlMode::cmdReload(const QString& args)
{
    bool bare = false;
    // A bad argument is reported before the dialog check, and neither check touches the plug-in.
    if (!bareArgument(args, &bare) || !mayUnload())
        return;
    QString error;
    if (!host->reloadPlugin(&error, bare))
        hostPrintError(error);
    else
        hostPrint(QStringLiteral("reloaded"));
}

void ControlMode::cmdUnload(const QString& args)
{
    bool bare = false;
    if (!bareArgument(args, &bare) || !mayUnload())
        return;
    QString error;
    // Unloading with nothing loaded is refused here, before unloadPlugin is called.
    if (!host->plugin().isLoaded())
        hostPrintError(QStringLiteral("no plug-in is loaded"));
    else if (!host->unloadPlugin(&error, bare))
        hostPrintError(error);
    else
        hostPrint(QStringLiteral("unloaded"));
}

void ControlMode::cmdLoad(const QString&)
{
    QString error;
    if (!host->loadAndStartPlugin(&error))
        hostPrintError(error);
    else
        hostPrint(QStringLiteral("started"));
}

void ControlMode::cmdEcho(const QString& args)
{
    // The arguments are echoed verbatim, spaces beyond the first kept, so a script can mark its
    // place in the output.
    hostPrint(QStringLiteral("echo ") + args);
}

void ControlMode::cmdQuit(const QString&)
{
    // stopped ends every pump() loop and silences callbacks of waits still pending; the queue and
    // the input are dropped before the host is asked to quit with 0.
    stopped = true;
    queue.clear();
    waitTimer->stop();
    if (notifier)
        notifier->setEnabled(false);
    host->requestQuit(0);
}
