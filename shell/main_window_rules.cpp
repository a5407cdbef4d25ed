/*
 * Decides when two window captions count as the same and where a restored window may stand. The
 * caption rules share one comparison that folds a to z only; the find rule adds that a blank
 * wanted caption matches everything. These are pure functions without shared state.
 */
#include "shell/main_window_rules.h"

#include "common/text_rules.h"

namespace {

char16_t foldAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
}

} // namespace

bool isBlankCaption(QStringView text)
{
    return trimControl(text).isEmpty();
}

bool sameCaption(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i].unicode()) != foldAscii(b[i].unicode()))
            return false;
    }
    return true;
}

bool findChildCaptionMatches(QStringView caption, QStringView wanted)
{
    return isBlankCaption(wanted) || sameCaption(caption, wanted);
}

bool openChildCaptionMatches(QStringView caption, QStringView wanted)
{
    return sameCaption(caption, wanted);
}

QRect clampToScreen(const QRect &geometry, const QRect &available)
{
    // An empty rectangle on either side gives nothing to fit to, so the geometry goes back
    // unchanged.
    if (!available.isValid() || !geometry.isValid())
        return geometry;
    QRect fitted(geometry.topLeft(), geometry.size().boundedTo(available.size()));
    // On a screen 1920 wide from 0, a window 400 wide at 1800 has its right edge at 2199; moved to
    // 1919, it starts at 1520.
    if (fitted.right() > available.right())
        fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom())
        fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left())
        fitted.moveLeft(available.left());
    if (fitted.top() < available.top())
        fitted.moveTop(available.top());
    return fitted;
}
