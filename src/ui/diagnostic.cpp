#include "diagnostic.h"

#include <cstdio>

QByteArray diagnosticText(const QString& line)
{
    QString escaped;
    escaped.reserve(line.size());
    for (const QChar c : line) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c.category() == QChar::Other_Control)
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped.toLocal8Bit();
}

void printDiagnostic(const QString& line)
{
    const QByteArray text = diagnosticText(line) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}
