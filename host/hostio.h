// Output helpers. Everything the host itself prints on stdout starts with
// "host: " so it can be told apart from the plug-in's own output.
#pragma once

#include <QString>

#include <cstdio>

inline void hostPrint(const QString& line)
{
    const QByteArray bytes = QStringLiteral("host: %1\n").arg(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

inline void hostPrintError(const QString& message)
{
    hostPrint(QStringLiteral("error: ") + message);
}

// Diagnostics for the person running the host (stderr).
inline void hostWarn(const QString& message)
{
    const QByteArray bytes = QStringLiteral("hv9host: %1\n").arg(message).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
