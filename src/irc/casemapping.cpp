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

namespace {

// One character folded by a mapping other than Unicode, which maps
// characters one to one.
inline ushort foldChar(ushort c, CaseMapping mapping)
{
    if (c >= 'A' && c <= 'Z')
        return ushort(c + ('a' - 'A'));
    if (mapping != CaseMapping::Ascii && (c == '[' || c == ']' || c == '\\'))
        return ushort(c + ('{' - '[')); // [ ] \ -> { } |
    if (mapping == CaseMapping::Rfc1459 && c == '~')
        return '^';
    return c;
}

} // namespace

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
        const ushort lower = foldChar(c, mapping);
        if (lower == c)
            continue;
        if (!out)
            out = folded.data(); // detaches once
        out[i] = QChar(lower);
    }
    return folded;
}

// Every message asks whether its sender is us: compared in place, with no
// folded copy, where the mapping maps characters one to one.
bool isSameName(const QString& a, const QString& b, CaseMapping mapping)
{
    if (mapping == CaseMapping::Unicode)
        return foldCase(a, mapping) == foldCase(b, mapping);
    const int size = a.size();
    if (b.size() != size)
        return false;
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    for (int i = 0; i < size; ++i) {
        if (x[i] != y[i] && foldChar(x[i].unicode(), mapping) != foldChar(y[i].unicode(), mapping))
            return false;
    }
    return true;
}
