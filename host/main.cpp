// hv9host: a small desktop chat host that loads the IRC plug-in, for demos
// and for driving the plug-in from tests (control mode).
#include "controlmode.h"
#include "hostapp.h"
#include "hostio.h"
#include "hostwindow.h"
#include "quitsignals.h"
#include "tickprobe.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef HV9HOST_PLUGIN_DIR
// With no directory given, the help shows an empty folder and the last default candidate becomes
// "/" followed by the file name.
#define HV9HOST_PLUGIN_DIR ""
#endif

namespace {

// Raw string: the \n shown in the control-mode text stays a literal backslash and n. %1 and %2 are
// filled by printHelp with the file name and the plug-in folder.
const char* const helpText = R"(Usage: hv9host [OPTIONS]

Loads the IRC chat plug-in into a small chat host window.

Options:
  --plugin PATH          Plug-in library to load. Default: %1 next to this
                         program, else in ../plugin/ beside it, else in
                         %2.
  --data-folder DIR      Folder the host reports to the plug-in as its data
                         folder. Default: $XDG_DATA_HOME/HV9Client/ or
                         ~/.local/share/HV9Client/.
  --control              Read commands from standard input (see below).
  --screenshot FILE      Save a PNG of the main window, then shut the plug-in
                         down and exit.
  --after SECONDS        Delay before --screenshot (default 1).
  --tick-probe FILE      Measure how responsive the GUI thread stays: a 10 ms
                         timer runs all the time; at exit the host prints
                         "host: tick worst=MS ms p99=MS ms ticks=N" and writes
                         that line (after "# ") and one "EPOCH_MS GAP_MS" line
                         per tick to FILE (about 7 MB per hour of running),
                         then "# changed EPOCH_MS" for each millisecond in
                         which the text of a conversation view changed.
  -h, --help             Show this help.

Exit codes: 0 done, 1 bad command line or failed screenshot, 2 plug-in
refused (cannot be loaded, missing exports, API version not 11, init failed).

Control mode: one command per line. Everything the host prints on stdout
starts with "host: "; errors read "host: error: ...". Commands run strictly
in order and keep working while a modal dialog is open. LABEL and TEXT may
be put in double quotes; in TEXT, \n stands for a line break.
  type TEXT              Replace the input line's text with TEXT.
  return                 Press Return in the input line (it is then cleared).
  send TEXT              type TEXT, then return.
  page N                 Show page N of the host's chat tabs.
  pages                  List the chat tabs: "host: page N LABEL current|-".
  action TEXT            Trigger the tool bar action TEXT, then print
                         "host: tooltip TOOLTIP".
  tooltip TEXT           Print the tool bar action's tooltip.
  minimize, restore      Minimize or restore the main window.
  tabs                   List the IRC page's conversation tabs:
                         "host: tab N LABEL #rrggbb current|-".
  text LABEL             Print the text of a conversation tab ("host: | ...").
  nicks LABEL            Print its nick list ("host: nick FLAGSNICK").
  pending                Print how many lines the conversation views hold
                         queued, not yet shown ("host: pending N").
  lastline LABEL         Print the last line of a conversation tab's text
                         ("host: lastline LABEL TEXT"; TEXT empty for none).
  net N                  Address the tabs of network N with the commands on
                         conversation tabs (tabs, text, nicks, lastline,
                         select, close, expect...): N counts the networks in
                         the order they were made, 0 (the default) the first
                         ("host: net N").
  network GROUP          Add the network whose settings are under GROUP to the
                         IRC page and connect it ("host: network GROUP").
  calls                  Print each call the plug-in made to entry 167 (the
                         data folder) so far: "host: call 167 N lines L",
                         L being the lines the conversation views held,
                         shown or queued, once the event loop's pass that
                         made the call was over.
  select LABEL           Make that conversation tab current as the user
                         does: a click on the tab (put in front without a
                         click when it is scrolled out of the bar's sight).
  close LABEL            Click that tab's close button.
  wait SECONDS           Pause before the next command.
  expect LABEL TEXT [SECONDS]
                         Wait (default 10 s) until tab LABEL contains TEXT;
                         prints "host: ok" or "host: timeout". A last word
                         that is a number is taken as SECONDS.
  configure              Open the plug-in's settings dialog; prints
                         "host: configure done" when it has closed.
  dialog accept|reject   Accept or reject the open modal dialog.
  dialog next            Go to the next page of the open wizard.
  dialog set NAME TEXT   Set the dialog field named NAME (text field, combo
                         box, spin box; check box: true or false).
  dialog get NAME        Print the value of that field ("host: value NAME
                         VALUE"; line breaks shown as \n).
  screenshot FILE        Save a PNG of the main window.
  reload [bare]          Shut down, unload, load and start the plug-in again.
                         bare: unload right after the plug-in's shutdown, as
                         a host that trusts it would: nothing the plug-in
                         left (deferred deletes, pages, actions) is tidied
                         up by the host first.
  unload [bare]          Shut the plug-in down and unload it; the host runs
                         on without it ("host: unloaded").
  load                   Load and start the plug-in again after unload
                         ("host: started").
  echo TEXT              Print "host: echo TEXT" (a marker for scripts).
  quit                   Shut the plug-in down and exit (so does end of input).
)";

QString pluginFileName()
{
    // The pointer size picks the file: 8 bytes gives tellrin64.so, anything else tellrin32.so.
    return sizeof(void*) == 8 ? QStringLiteral("tellrin64.so") : QStringLiteral("tellrin32.so");
}

// Runs on the raw argv before any parsing or QApplication, so help wins over any bad option and
// needs no display; "-help" is accepted as well.
bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0
            || std::strcmp(argv[i], "-help") == 0)
            return true;
    }
    return false;
}

void printHelp()
{
    // Both placeholders are filled in one pass, so a % inside the folder name is not expanded
    // again.
    const QString text = QString::fromUtf8(helpText).arg(pluginFileName(), QStringLiteral(HV9HOST_PLUGIN_DIR));
    std::fputs(text.toUtf8().constData(), stdout);
}

// The first candidate that exists wins. When none does, the cleaned last one is returned and
// loading fails naming that path. With the program in /opt/h/bin the first two are
// /opt/h/bin/tellrin64.so and /opt/h/plugin/tellrin64.so.
QString defaultPluginPath()
{
    const QString name = pluginFileName();
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {appDir + QLatin1Char('/') + name, appDir + QStringLiteral("/../plugin/") + name,
                                    QStringLiteral(HV9HOST_PLUGIN_DIR "/") + name};
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    return QDir::cleanPath(candidates.last());
}

QString defaultDataFolder()
{
    // An unset or empty XDG_DATA_HOME falls back to ~/.local/share.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/HV9Client/");
}

QString folderWithSlash(const QString& folder)
{
    // A relative folder is resolved against the working directory at start-up; cleanPath drops a
    // trailing slash, so it is added back: "data" run in /home/u gives "/home/u/data/".
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

// Host options are taken out of argv before QApplication sees it: Qt itself
// claims "-plugin"/"--plugin". Whatever is left is for Qt.
enum OptionIndex { PluginOpt, DataOpt, ShotOpt, AfterOpt, TickOpt, ValuedOptionCount };

struct CommandLine
{
    // One list per valued option; every occurrence is appended and takeOptions uses the last.
    QStringList values[ValuedOptionCount];
    bool control = false;
    // Arguments passed on to Qt: argv[0] first, then everything not taken here, then a null
    // terminator.
    std::vector<char*> rest;
    // Only the most recent missing-value message survives.
    QString error;
};

CommandLine splitCommandLine(int argc, char** argv)
{
    static const char* const valued[ValuedOptionCount] = {"plugin", "data-folder", "screenshot", "after", "tick-probe"};
    CommandLine line;
    line.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // The name is the text after "--" up to the first '='. Arguments without "--", such as
        // "-plugin", get an empty name, match nothing and go to Qt.
        const QString name = arg.startsWith(QLatin1String("--")) ? arg.mid(2).section('=', 0, 0) : QString();
        // "--control=1" is not taken here; it falls through to Qt and ends as an unknown argument.
        if (name == QLatin1String("control") && !arg.contains('=')) {
            line.control = true;
            continue;
        }
        int option = 0;
        while (option < ValuedOptionCount && name != QLatin1String(valued[option]))
            ++option;
        if (option == ValuedOptionCount) {
            line.rest.push_back(argv[i]);
            continue;
        }
        // The value is everything after the first '=' ("--after=1.5" gives "1.5"). Otherwise the
        // next argument is consumed, even one that starts with "--".
        if (arg.contains('='))
            line.values[option] << arg.section('=', 1);
        else if (i + 1 < argc)
            line.values[option] << QString::fromLocal8Bit(argv[++i]);
        else
            line.error = QStringLiteral("--%1 needs a value").arg(name);
    }
    // The terminator is not counted in the argc handed to Qt.
    line.rest.push_back(nullptr);
    return line;
}

bool takeOptions(const CommandLine& line, HostOptions* options, QString* error)
{
    // Must run after QApplication is built: arguments() then holds only what Qt did not claim, and
    // anything left is unknown. A missing-value error is reported before an unknown argument.
    const QStringList leftOver = QApplication::arguments().mid(1);
    if (!line.error.isEmpty() || !leftOver.isEmpty()) {
        *error = line.error.isEmpty() ? QStringLiteral("unknown argument '%1'").arg(leftOver.first()) : line.error;
        return false;
    }
    const QStringList& plugin = line.values[PluginOpt];
    const QStringList& data = line.values[DataOpt];
    options->pluginPath = plugin.isEmpty() ? defaultPluginPath() : plugin.last();
    options->dataFolder = folderWithSlash(data.isEmpty() ? defaultDataFolder() : data.last());
    options->control = line.control;
    const QStringList& shot = line.values[ShotOpt];
    options->screenshotFile = shot.isEmpty() ? QString() : shot.last();
    const QStringList& probe = line.values[TickOpt];
    options->tickProbeFile = probe.isEmpty() ? QString() : probe.last();
    if (!line.values[AfterOpt].isEmpty()) {
        bool ok = false;
        // Non-numbers and negative delays are rejected; 0 is accepted.
        options->screenshotAfter = line.values[AfterOpt].last().toDouble(&ok);
        if (!ok || options->screenshotAfter < 0) {
            *error = QStringLiteral("--after needs a number of seconds");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) {
        printHelp();
        return 0;
    }
    CommandLine line = splitCommandLine(argc, argv);
    // QApplication keeps a reference to this count and the argv array, so both stay alive in main
    // for the application's whole lifetime.
    int qtArgc = static_cast<int>(line.rest.size()) - 1;
    QApplication app(qtArgc, line.rest.data());
    QApplication::setApplicationName(QStringLiteral("hv9host"));
    // Quitting goes only through HostApp::requestQuit, so closing the last window, including the
    // plug-in's dialogs, never ends the loop.
    QApplication::setQuitOnLastWindowClosed(false);

    HostOptions options;
    QString error;
    if (!takeOptions(line, &options, &error)) {
        hostWarn(QStringLiteral("error: %1 (see --help)").arg(error));
        return 1;
    }
    // The data folder is created before the plug-in is loaded.
    QDir().mkpath(options.dataFolder);
    // The probe object always exists; it is started and later saved only when a file was given.
    TickProbe tickProbe(options.tickProbeFile);
    if (!options.tickProbeFile.isEmpty())
        tickProbe.start();

    HostApp host(options);
    // A failed load exits with 2 before the window is shown; HostApp's destructor then runs
    // finish().
    if (!host.loadPlugin(&error)) {
        hostWarn(QStringLiteral("error: ") + error);
        return 2;
    }
    // The window is shown before the plug-in is started, so its initialisation runs with the
    // window on screen.
    host.window()->show();
    if (!host.startPlugin(&error)) {
        hostWarn(QStringLiteral("error: ") + error);
        // A failed start still shuts down and unloads what was loaded before exiting with 2.
        host.finish();
        return 2;
    }
    // A second Ctrl+C while the plug-in is stuck ends the host at once.
    QuitSignals quitSignals([&host](int number) {
        // The first signal asks to quit normally; a second one, while quitting is still under way,
        // exits at once without destructors or plug-in shutdown, with 128 plus the signal number
        // (130 for SIGINT).
        if (host.isQuitting())
            std::_Exit(128 + number);
        host.requestQuit(0);
    });
    // Constructed in every case but reads standard input only with --control.
    ControlMode control(&host);
    if (options.control)
        control.start();
    // The timer fires inside exec() and then calls requestQuit, so exec() returns 0 after a saved
    // screenshot and 1 after a failed one.
    if (!options.screenshotFile.isEmpty())
        host.scheduleScreenshot(options.screenshotFile, options.screenshotAfter);

    // Returns the code given to requestQuit, which left the loop through QCoreApplication::exit.
    const int code = QApplication::exec();
    // The probe is saved while the plug-in is still loaded; a failed save is reported but leaves
    // the exit code unchanged.
    if (!options.tickProbeFile.isEmpty() && !tickProbe.save(&error))
        hostWarn(QStringLiteral("error: ") + error);
    // The plug-in is shut down and unloaded here, after the event loop, before host, quitSignals,
    // control, tickProbe and app are destroyed in reverse order of construction.
    host.finish();
    return code;
}
