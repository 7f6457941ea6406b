/*
 * Redirects descriptor 1 into a temporary file until finish() restores it, flushing diagnostics
 * and stdio before each switch so buffered text lands on the right side.
 */
#include "stdoutcapture.h"

#include "diagnostic.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    flushDiagnostics();
    fflush(stdout);
    // If the file cannot open, savedFd stays -1 and finish() returns an empty capture.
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
    flushDiagnostics(); // what the pass has not written yet
    fflush(stdout);
    dup2(savedFd, STDOUT_FILENO);
    close(savedFd);
    savedFd = -1;
    file.seek(0);
    captured = file.readAll();
    return captured;
}
