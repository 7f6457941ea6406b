// hv9host in control mode with the plug-in, driven line by line on its
// standard input from a test.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class ControlledHost
{
public:
    /// Kills a host that is still running.
    ~ControlledHost();

    /// Starts hostPath (the built hv9host unless given) with the plug-in file
    /// (the built one unless given) in workFolder.
    bool start(const QString& workFolder, const QString& dataFolder, const QString& pluginPath = QString(),
               const QString& hostPath = QString());

    /// Runs the commands and waits up to ms for their output; the host's
    /// and the plug-in's lines meanwhile go to printed. An "echo" command at
    /// the end marks where the output is complete.
    bool run(const QString& commands, int ms, QStringList* printed = nullptr);

    /// Labels of the IRC page's tabs, in order; empty when the host did not answer.
    QStringList tabs();
    /// The lines of a conversation tab (without the "host: | " in front).
    QStringList text(const QString& label);
    /// What the plug-in printed on standard output so far: every line that
    /// is not the host's own.
    QList<QByteArray> pluginOutput();
    /// Everything printed on standard output so far.
    QByteArray output();

    /// Ends the input (the host then quits) and waits for the host's end:
    /// true when it exited normally with exit code 0.
    bool finish(int ms);

    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }
    bool isRunning() const { return process.state() == QProcess::Running; }
    qint64 processId() const { return process.processId(); }
    QProcess& hostProcess() { return process; }

private:
    QProcess process;
    QByteArray out = "\n";
    int marks = 0;
};
