#include "serverprocess.h"

ServerProcess::ServerProcess(QObject* parent)
    : QObject(parent)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [this] { output += QString::fromLocal8Bit(process.readAllStandardOutput()); });
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool ServerProcess::restart(int ms)
{
    stop();
    return start(ms);
}

bool ServerProcess::isRunning() const
{
    return process.state() != QProcess::NotRunning;
}
