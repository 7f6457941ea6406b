#include "casemapping.h"

CaseMapping caseMappingNamed(const QString& value)
{
    if (value.compare(QLatin1String("ascii"), Qt::CaseInsensitive) == 0)
        return CaseMapping::Ascii;
    if (value.compare(QLatin1String("strict-rfc1459"), Qt::CaseInsensitive) == 0)
        return CaseMapping::StrictRfc1459;
    if (value.compare(QLatin1String("rfc7613"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("precis"), Qt::CaseInsensitive) == 0)
        return CaseMapping::Unicode;
    return CaseMapping::Rfc1459;
}

// The names of a flood are folded one after another: ASCII, the usual case,
// takes one pass and no allocation when nothing changes.
QString foldCase(const QString& name, CaseMapping mapping)
{
    if (mapping == CaseMapping::Unicode)
        return name.normalized(QString::NormalizationForm_KC).toCaseFolded();
    QString folded = name;
    const int size = folded.size();
    const QChar* in = name.constData();
    QChar* out = nullptr;
    for (int i = 0; i < size; ++i) {
        const ushort c = in[i].unicode();
        ushort lower = c;
        if (c >= 'A' && c <= 'Z')
            lower = ushort(c + ('a' - 'A'));
        else if (mapping != CaseMapping::Ascii && (c == '[' || c == ']' || c == '\\'))
            lower = ushort(c + ('{' - '[')); // [ ] \ -> { } |
        else if (mapping == CaseMapping::Rfc1459 && c == '~')
            lower = '^';
        if (lower == c)
            continue;
        if (!out)
            out = folded.data(); // detaches once
        out[i] = QChar(lower);
    }
    return folded;
}
