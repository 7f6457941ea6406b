/*
 * Drives a host process line by line through its standard input and reads what it prints on
 * standard output. run() sends the commands followed by an "echo mark N" command, and collects
 * output into out until the host echoes that mark back. tabs() and text() parse the lines run()
 * returns. output() and pluginOutput() return everything collected so far. out starts with "\n",
 * so a mark's leading newline can match even at the very first output.
 */
#include "controlledhost.h"

#include "eventwait.h"
#include "testtimeout.h"

#include <QRegularExpression>

#include <algorithm>

ControlledHost::~ControlledHost()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits at most five seconds for the killed process to end.
        process.waitForFinished(5000);
    }
}

bool ControlledHost::start(const QString& workFolder, const QString& dataFolder, const QString& pluginPath,
                           const QString& hostPath)
{
    process.setWorkingDirectory(workFolder);
    // An empty path selects the build's HV9HOST_PATH or TELLRIN_PLUGIN_PATH macro.
    process.start(hostPath.isEmpty() ? QStringLiteral(HV9HOST_PATH) : hostPath,
                  {"--control", "--plugin", pluginPath.isEmpty() ? QStringLiteral(TELLRIN_PLUGIN_PATH) : pluginPath,
                   "--data-folder", dataFolder});
    return process.waitForStarted(testTimeoutMs);
}

bool ControlledHost::run(const QString& commands, int ms, QStringList* printed)
{
    // On the second call the wait is for "\nhost: echo mark 2\n". The newline at each end keeps
    // "mark 2" from matching "mark 20" or the middle of a line.
    const QByteArray mark = "\nhost: echo mark " + QByteArray::number(++marks) + '\n';
    const int from = out.size();
    process.write(commands.toUtf8() + "\necho mark " + QByteArray::number(marks) + '\n');
    const bool done = waitUntil(
        [&] {
            out += process.readAllStandardOutput();
            // Starting one byte early lets the newline that ended the earlier output serve as the
            // mark's leading "\n". On the first run out is "\n", from is 1, and the search starts
            // at 0.
            return out.indexOf(mark, from - 1) >= 0;
        },
        &process, &QProcess::readyReadStandardOutput, ms);
    if (printed) {
        // Empty lines are dropped, and the mark line itself stays in. Lines are returned after a
        // timeout too, as far as they arrived.
        QStringList lines = QString::fromUtf8(out.mid(from)).split('\n');
        lines.removeAll(QString());
        *printed = lines;
    }
    return done;
}

QStringList ControlledHost::tabs()
{
    QStringList printed;
    if (!run("tabs", testTimeoutMs, &printed))
        return {};
    QStringList labels;
    // "host: tab 2 #chat #a1b2c3 current" gives the label "#chat".
    static const QRegularExpression tabLine("^host: tab \\d+ (.*) #[0-9a-f]{6} (current|-)$");
    for (const QString& line : printed) {
        const QRegularExpressionMatch match = tabLine.match(line);
        if (match.hasMatch())
            labels << match.captured(1);
    }
    return labels;
}

QStringList ControlledHost::text(const QString& label)
{
    QStringList printed;
    // The label is put between double quotes as it is, without escaping.
    if (!run("text \"" + label + "\"", testTimeoutMs, &printed))
        return {};
    QStringList lines;
    for (const QString& line : printed) {
        if (line.startsWith("host: | "))
            lines << line.mid(8).trimmed();
    }
    return lines;
}

QList<QByteArray> ControlledHost::pluginOutput()
{
    // Reads pending output first. The "\n" that out starts with yields an empty first element.
    QList<QByteArray> lines = output().split('\n');
    lines.erase(
        std::remove_if(lines.begin(), lines.end(), [](const QByteArray& line) { return line.startsWith("host: "); }),
        lines.end());
    return lines;
}

QByteArray ControlledHost::output()
{
    out += process.readAllStandardOutput();
    return out;
}

bool ControlledHost::finish(int ms)
{
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(ms))
        return false;
    out += process.readAllStandardOutput();
    // A crash or a nonzero exit code counts as failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
