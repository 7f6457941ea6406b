#include "nickcolors.h"

#include <QtMath>

namespace {

double luminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The hues (degrees) of the palette, spread so that neighbours differ, at
// full saturation and mid lightness before they are fitted to the background.
constexpr int hues[NickColors::paletteSize]
    = {0, 200, 120, 290, 30, 170, 330, 240, 60, 150, 260, 15, 185, 310, 90, 220};

QColor fitted(int hue, const QColor& background)
{
    const bool dark = luminance(background) < 0.18;
    // Lightness in steps from the middle away from the background until readable.
    for (int step = 0; step <= 50; ++step) {
        const double lightness = dark ? 0.5 + step * 0.01 : 0.45 - step * 0.009;
        // In 8-bit RGB, as it is drawn: the contrast is that of the colour shown.
        const QColor color(QColor::fromHslF(hue / 360.0, 0.75, qBound(0.0, lightness, 1.0)).rgb());
        if (NickColors::contrast(color, background) >= NickColors::minContrast)
            return color;
    }
    return dark ? QColor(Qt::white) : QColor(Qt::black);
}

} // namespace

NickColors::NickColors(const QColor& background)
{
    setBackground(background);
}

void NickColors::setBackground(const QColor& background)
{
    ground = background;
    colors.clear();
    names.clear();
    for (int hue : hues) {
        colors << fitted(hue, background);
        names << colors.last().name();
    }
}

// FNV-1a over the UTF-16 code units of the nick, each case-folded (no
// folded copy of the nick is made).
int NickColors::indexOf(const QString& nick)
{
    quint32 hash = 2166136261u;
    for (const QChar c : nick) {
        hash ^= c.toCaseFolded().unicode();
        hash *= 16777619u;
    }
    return int(hash % paletteSize);
}

// The nicks' entries do not depend on the background: one cache serves
// every tab. A full cache starts afresh.
int NickColors::entryOf(const QString& nick)
{
    static QHash<QString, int> cache; // nick as given -> palette entry
    const auto known = cache.constFind(nick);
    if (known != cache.cend())
        return known.value();
    if (cache.size() >= maxCached)
        cache.clear();
    const int entry = indexOf(nick);
    cache.insert(nick, entry);
    return entry;
}

const QString& NickColors::colorName(const QString& nick)
{
    return names.at(entryOf(nick));
}

double NickColors::contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}
