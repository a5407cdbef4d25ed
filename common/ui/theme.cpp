/*
 * Judges colours by relative luminance and, under a dark palette, shifts the given light-palette
 * colours to suit it. Text goes through readableOn, which walks its lightness until contrastRatio
 * is high enough; backgrounds are blended with the palette's base. editorText combines both, since
 * it needs the caret line's blended colour. Nothing is stored between calls.
 */
#include "common/ui/theme.h"

#include <QPalette>

#include <cmath>

namespace {

// Undoes the sRGB gamma of a channel from 0 to 1, for instance 0.5 becomes about 0.21.
double channel(double value)
{
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
           + 0.0722 * channel(color.blueF());
}

} // namespace

bool isDarkPalette(const QPalette &palette)
{
    return luminance(palette.color(QPalette::Base)) < luminance(palette.color(QPalette::Text));
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps the divisor above zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &text, const QColor &background)
{
    if (contrastRatio(text, background) >= ReadableContrast)
        return text;
    // Near 0.18 both ends pass: white gives 1.05 / 0.23 = 4.57, black 0.23 / 0.05 = 4.6.
    const bool lighten = luminance(background) < 0.18;
    const QColor hsl = text.toHsl();
    // Negative for greys, which have no hue; 0 stands in for it below.
    const float hue = hsl.hslHueF();
    const float saturation = hsl.hslSaturationF();
    float lightness = hsl.lightnessF();
    // Walk the lightness towards white or black; its end always reads.
    for (int step = 0; step < 100; ++step) {
        lightness = lighten ? std::min(1.0f, lightness + 0.02f) : std::max(0.0f, lightness - 0.02f);
        // As drawn: eight bits a channel.
        const QColor candidate(QColor::fromHslF(hue < 0 ? 0 : hue, saturation, lightness).rgb());
        if (contrastRatio(candidate, background) >= ReadableContrast)
            return candidate;
    }
    return lighten ? QColor(Qt::white) : QColor(Qt::black);
}

QColor themedBackground(const QColor &light, const QPalette &palette)
{
    if (!isDarkPalette(palette))
        return light;
    // A fifth of the fixed colour over the base keeps keys and required columns apart.
    const QColor base = palette.color(QPalette::Base);
    const auto mix = [](int a, int b) {
        // Base 30 and hue 255 give (120 + 255) / 5 = 75.
        return (a * 4 + b) / 5;
    };
    const QColor tint = light.toHsl();
    const QColor hue
        = QColor::fromHsl(tint.hslHue() < 0 ? 0 : tint.hslHue(), tint.hslSaturation(), 128);
    return QColor(
        mix(base.red(), hue.red()), mix(base.green(), hue.green()), mix(base.blue(), hue.blue()));
}

QColor themedText(const QColor &light, const QColor &background, const QPalette &palette)
{
    return isDarkPalette(palette) ? readableOn(light, background) : light;
}

QColor caretLineColour(const QPalette &palette)
{
    return themedBackground(QColor(255, 255, 0), palette);
}

QColor editorText(const QColor &light, const QColor &paper, const QPalette &palette)
{
    if (!isDarkPalette(palette))
        return light;
    const QColor caret = caretLineColour(palette);
    // With paper and caret line both dark, the second pass can only lighten further, so the
    // contrast on the paper holds.
    return readableOn(readableOn(light, paper), caret);
}
