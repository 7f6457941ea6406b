// Captures what the code under test prints on standard output (printf and
// diagnostics).
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    /// Stops capturing (once) and returns everything printed meanwhile.
    QByteArray finish();

private:
    QTemporaryFile file;
    int savedFd = -1;
    QByteArray captured;
};
