#include "stdoutcapture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    fflush(stdout);
    if (!file.open())
        return;
    savedFd = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

QByteArray StdoutCapture::finish()
{
    if (savedFd < 0)
        return captured;
    fflush(stdout);
    dup2(savedFd, STDOUT_FILENO);
    close(savedFd);
    savedFd = -1;
    file.seek(0);
    captured = file.readAll();
    return captured;
}
