/*
 * Builds the program's icon lists from tables that pair a theme icon name with a drawing function.
 * makeList() walks a table and adds either the theme's icon or the one drawnIcon() renders by
 * running the function once per size. The drawing functions share small helpers for paper,
 * windows, grids, drums and arrows. These leave their pen and brush set on the painter, so each
 * step sets what it needs or knowingly goes on with what the last one left. A row's position in
 * its table becomes the picture's index in the list.
 */
#include "common/ui/main_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QtMath>

#include <array>

// Every drawing works on a 16 x 16 grid and is rendered at several sizes; strokes of width 1
// sit on half units so that they stay sharp at 16 pixels.

namespace {

using Glyph = void (*)(QPainter &);

// One row of a picture table. The theme icon is preferred when it may be used and exists; the
// drawing is the fallback, so a row needs one even when it has a theme name.
struct Entry
{
    const char *themeName; // freedesktop icon name, or empty
    // Must not be null: drawnIcon() calls it without a check.
    Glyph draw;
};

// The palette shared by the drawings; edges and highlights are mostly derived from it with
// darker() and lighter().
const QColor Ink(60, 64, 72);
const QColor PaperEdge(118, 124, 134);
const QColor Blue(44, 108, 196);
const QColor LightBlue(150, 190, 236);
const QColor Green(40, 150, 64);
const QColor Red(206, 52, 44);
const QColor Gold(230, 176, 52);
const QColor Orange(232, 128, 36);
const QColor Teal(32, 146, 140);
const QColor Slate(112, 122, 140);

// A stroke lies half on each side of its path: width 1 at y = 4.5 covers 4 to 5, one whole pixel
// row at size 16. Round caps also reach half the width past both ends, so lines come out a little
// longer than their coordinates.
QPen pen(const QColor &color, qreal width = 1.0)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Leaves the edge pen and the fill brush set afterwards; gear() draws its hub with that pen.
void fillPolygon(QPainter &p, const QPolygonF &polygon, const QColor &fill, const QColor &edge)
{
    p.setPen(pen(edge));
    p.setBrush(fill);
    p.drawPolygon(polygon);
}

// A sheet of paper with a folded corner.
void page(QPainter &p, const QRectF &r)
{
    // Side of the folded corner. A page at (1.5, 0.5) sized 9 x 12 has its right edge at 10.5, so
    // the fold runs from (7, 0.5) to (10.5, 4).
    const qreal f = 3.5;
    QPolygonF sheet;
    // Five points: the top right corner is left out, and the slanted edge between its two
    // neighbours is the crease.
    sheet << r.topLeft() << QPointF(r.right() - f, r.top()) << QPointF(r.right(), r.top() + f)
          << r.bottomRight() << r.bottomLeft();
    fillPolygon(p, sheet, Qt::white, PaperEdge);
    QPolygonF fold;
    fold << QPointF(r.right() - f, r.top()) << QPointF(r.right() - f, r.top() + f)
         << QPointF(r.right(), r.top() + f);
    fillPolygon(p, fold, QColor(220, 224, 230), PaperEdge);
}

// Draws one line per width, 2 units apart, which leaves a clear unit between strokes of width 1.
// Widths {4, 5, 3} from top 4.5 give lines at 4.5, 6.5 and 8.5. The caller must see that they fit
// the page.
void textLines(QPainter &p,
               qreal left,
               qreal top,
               const std::initializer_list<qreal> &widths,
               const QColor &color = QColor(150, 156, 166))
{
    p.setPen(pen(color));
    qreal y = top;
    for (const qreal w : widths) {
        p.drawLine(QPointF(left, y), QPointF(left + w, y));
        y += 2;
    }
}

// A window with a coloured title bar.
void window(QPainter &p, const QRectF &r, const QColor &title = Blue)
{
    p.setPen(pen(Ink));
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(title);
    // The band is 3 units high, or the whole height of a lower window, so it never sticks out
    // below the frame.
    p.drawRect(QRectF(r.left(), r.top(), r.width(), qMin<qreal>(3, r.height())));
    // The title band has covered the inner half of the top border, so the outline is drawn again
    // over it.
    p.setPen(pen(Ink));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

// A table: header band and grid lines.
void grid(QPainter &p, const QRectF &r, const QColor &header)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setBrush(header);
    p.drawRect(QRectF(r.left(), r.top(), r.width(), 3.5));
    p.setPen(pen(QColor(170, 176, 186)));
    // The header takes 3.5 units and each row 3. With top 1.5 and height 13 the lines fall at 8,
    // 11 and 14; the bottom edge at 14.5 is left to the outline.
    for (qreal y = r.top() + 6.5; y < r.bottom(); y += 3)
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    // The column line stands left of the middle and starts below the header: left 0.5 and width 15
    // put it at 7.25.
    const qreal mid = r.left() + r.width() * 0.45;
    p.drawLine(QPointF(mid, r.top() + 3.5), QPointF(mid, r.bottom()));
    // Drawn last, so that the outline covers the ends of the grid lines.
    p.setPen(pen(header.darker(140)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

// A database drum.
void cylinder(QPainter &p, const QRectF &r, const QColor &body)
{
    // Height of the ellipses that form the lid and the base. For a drum at (2, 1) sized 12 x 14 it
    // is 4.2, and the straight sides run from y = 3.1 to 12.9, the middles of the two ellipses.
    const qreal eh = r.height() * 0.3;
    QPainterPath path;
    path.moveTo(r.left(), r.top() + eh / 2);
    path.lineTo(r.left(), r.bottom() - eh / 2);
    // Angles count counterclockwise from three o'clock: from 180 the sweep goes through the lowest
    // point to the right side, which gives the rounded base.
    path.arcTo(QRectF(r.left(), r.bottom() - eh, r.width(), eh), 180, 180);
    path.lineTo(r.right(), r.top() + eh / 2);
    // The negative sweep runs clockwise, from the right along the front edge of the lid back to
    // the left side, where the path began.
    path.arcTo(QRectF(r.left(), r.top(), r.width(), eh), 0, -180);
    QLinearGradient shade(r.topLeft(), r.topRight());
    shade.setColorAt(0, body.lighter(115));
    shade.setColorAt(0.45, body.lighter(150));
    shade.setColorAt(1, body.darker(110));
    p.setPen(pen(body.darker(160)));
    p.setBrush(shade);
    p.drawPath(path);
    p.setBrush(body.lighter(170));
    // The whole lid comes after the body, so its outline lies on top of the body's upper edge.
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), eh));
    p.setBrush(Qt::NoBrush);
    const qreal band = r.top() + (r.height() - eh) * 0.45;
    // drawArc() takes sixteenths of a degree, unlike arcTo() above. This is the lower half of an
    // ellipse, a ring around the front of the drum.
    p.drawArc(QRectF(r.left(), band, r.width(), eh), 180 * 16, 180 * 16);
}

// Draws a tick whose points span 7 x 5.5 units before scaling, with its upper left corner at
// origin. The stroke grows along: scale 1.6 gives 11.2 x 8.8 units and a width of 3.52.
void checkMark(QPainter &p, const QPointF &origin, qreal scale, const QColor &color)
{
    p.setPen(pen(color, 2.2 * scale));
    p.setBrush(Qt::NoBrush);
    QPolygonF mark;
    mark << origin + QPointF(0, 3) * scale << origin + QPointF(2.5, 5.5) * scale
         << origin + QPointF(7, 0) * scale;
    p.drawPolyline(mark);
}

void crossMark(QPainter &p, const QRectF &r, const QColor &color, qreal width = 2.2)
{
    p.setPen(pen(color, width));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

// A round badge in a corner, for the small sign on top of another picture.
void badge(QPainter &p, const QPointF &centre, qreal radius, const QColor &color)
{
    p.setPen(pen(color.darker(130)));
    p.setBrush(color);
    p.drawEllipse(centre, radius, radius);
}

// A straight arrow from a to b with a filled head.
void arrow(QPainter &p, const QPointF &a, const QPointF &b, const QColor &color, qreal width = 2)
{
    const QLineF line(a, b);
    const qreal angle = qDegreesToRadians(line.angle());
    // QLineF::angle() counts counterclockwise while y grows downwards on the painter, hence the
    // minus. A line straight down has the angle 270, whose sine is -1, and dir becomes (0, 1).
    const QPointF dir(qCos(angle), -qSin(angle));
    const QPointF normal(-dir.y(), dir.x());
    const qreal head = 3.6;
    // The shaft ends where the head begins; drawn up to b, its thick round end would stick out
    // past the point. An arrow from x = 7.5 to 15.5 has its base at 11.9.
    const QPointF base = b - dir * head;
    p.setPen(pen(color, width));
    p.drawLine(a, base);
    QPolygonF tip;
    tip << b << base + normal * (head * 0.8) << base - normal * (head * 0.8);
    // The thin pen rounds the head's corners and makes it 0.4 larger on every side.
    p.setPen(pen(color, 0.8));
    p.setBrush(color);
    p.drawPolygon(tip);
}

void gear(QPainter &p, const QPointF &c, qreal outer, const QColor &color)
{
    const int teeth = 8;
    // Radius of the gaps between the teeth; an outer radius of 7.2 gives about 5.2.
    const qreal inner = outer * 0.72;
    QPolygonF shape;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = 2 * M_PI * i / teeth;
        const qreal step = 2 * M_PI / teeth;
        // Four corners per tooth, as angle and radius: up from the gap, across the tip, down
        // again. With 8 teeth a step is 45 degrees, so the foot is 27 degrees wide and the tip
        // 14.4. The remaining 18 degrees to the next tooth become a straight edge, because the
        // polygon simply goes on with that tooth's first corner.
        const qreal pts[4][2] = {{a - step * 0.30, inner},
                                 {a - step * 0.16, outer},
                                 {a + step * 0.16, outer},
                                 {a + step * 0.30, inner}};
        for (const auto &pt : pts)
            shape << c + QPointF(qCos(pt[0]) * pt[1], qSin(pt[0]) * pt[1]);
    }
    fillPolygon(p, shape, color, color.darker(150));
    p.setBrush(Qt::white);
    // The hub, still outlined with the edge pen that fillPolygon() set.
    p.drawEllipse(c, outer * 0.32, outer * 0.32);
}

void clock(QPainter &p)
{
    p.setPen(pen(Blue, 1.4));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
    p.setPen(pen(QColor(170, 176, 186)));
    // Steps of 3 out of 12 give 0, 90, 180 and 270 degrees: marks at three, six, nine and twelve
    // o'clock.
    for (int i = 0; i < 12; i += 3) {
        const qreal a = 2 * M_PI * i / 12;
        p.drawPoint(QPointF(8 + qCos(a) * 5, 8 + qSin(a) * 5));
    }
    p.setPen(pen(Ink, 1.4));
    p.drawLine(QPointF(8, 8), QPointF(8, 3.8));
    p.drawLine(QPointF(8, 8), QPointF(11.2, 9.6));
    p.setBrush(Red);
    p.setPen(Qt::NoPen);
    // Drawn after the hands to cover the point where they meet.
    p.drawEllipse(QPointF(8, 8), 1, 1);
}

void pencil(QPainter &p, const QPointF &tip, qreal length)
{
    // The moved and turned axes must not stay behind, as callers may go on drawing with the same
    // painter.
    p.save();
    p.translate(tip);
    // Turns the x axis so that it points up and to the right. The pencil can then be drawn lying
    // flat, with its tip at the origin.
    p.rotate(-45);
    p.setPen(pen(QColor(150, 100, 20)));
    p.setBrush(Gold);
    // The point takes the first 2.5 units and the eraser the last 2. Length 9 gives a body from
    // 2.5 to 7, so length must stay above 4.5.
    p.drawRect(QRectF(2.5, -1.4, length - 4.5, 2.8));
    p.setBrush(QColor(240, 120, 130));
    p.drawRect(QRectF(length - 2, -1.4, 2, 2.8));
    QPolygonF point;
    point << QPointF(0, 0) << QPointF(2.5, -1.4) << QPointF(2.5, 1.4);
    p.setBrush(QColor(245, 220, 180));
    p.drawPolygon(point);
    p.restore();
}

void picture(QPainter &p, const QRectF &r)
{
    p.setPen(pen(Ink));
    p.setBrush(QColor(196, 226, 250));
    p.drawRect(r);
    QPolygonF hill;
    hill << QPointF(r.left(), r.bottom()) << QPointF(r.left() + r.width() * 0.35, r.center().y())
         << QPointF(r.left() + r.width() * 0.6, r.bottom() - r.height() * 0.25)
         << QPointF(r.left() + r.width() * 0.8, r.center().y() + 1) << r.bottomRight();
    p.setPen(Qt::NoPen);
    p.setBrush(Green);
    p.drawPolygon(hill);
    p.setBrush(Gold);
    // Both radii come from the width, which keeps the sun round in a frame that is not square.
    p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.3),
                  r.width() * 0.11,
                  r.width() * 0.11);
    p.setPen(pen(Ink));
    p.setBrush(Qt::NoBrush);
    // The hills reach the frame and cover part of it, so it is drawn again.
    p.drawRect(r);
}

void eye(QPainter &p, const QPointF &c)
{
    QPainterPath lid;
    lid.moveTo(c + QPointF(-4, 0));
    // A quadratic curve gets only halfway to its control point. The lids therefore rise and fall 2
    // units, not 4, and the pupil of radius 1.6 just fits between them.
    lid.quadTo(c + QPointF(0, -4), c + QPointF(4, 0));
    lid.quadTo(c + QPointF(0, 4), c + QPointF(-4, 0));
    p.setPen(pen(Ink));
    p.setBrush(Qt::white);
    p.drawPath(lid);
    p.setPen(Qt::NoPen);
    p.setBrush(Teal.darker(130));
    p.drawEllipse(c, 1.6, 1.6);
}

// ---- the pictures ----------------------------------------------------------------------------

void drawOpen(QPainter &p)
{
    // Drawn from back to front: folder back, sheet, folder front. The front starts at y = 7.5 and
    // hides the lower end of the sheet, which reaches down to 9.5.
    QPolygonF back;
    back << QPointF(1.5, 3.5) << QPointF(5.5, 3.5) << QPointF(7, 5) << QPointF(13.5, 5)
         << QPointF(13.5, 13.5) << QPointF(1.5, 13.5);
    fillPolygon(p, back, Gold.darker(115), Gold.darker(160));
    p.setPen(pen(PaperEdge));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 1.5, 8, 8));
    QPolygonF front;
    front << QPointF(1.5, 13.5) << QPointF(4, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5);
    fillPolygon(p, front, Gold.lighter(115), Gold.darker(160));
}

void drawSave(QPainter &p)
{
    p.setPen(pen(Blue.darker(150)));
    p.setBrush(Blue);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
    p.setBrush(QColor(214, 220, 228));
    p.drawRect(QRectF(4.5, 1.5, 7, 4.5));
    p.setBrush(Ink);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(8.8, 2.4, 1.6, 2.8));
    p.setPen(pen(Blue.darker(150)));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 8.5, 9, 6));
    textLines(p, 5, 10.5, {6, 6});
}

void drawExecute(QPainter &p)
{
    QPolygonF play;
    play << QPointF(4, 2) << QPointF(13.5, 8) << QPointF(4, 14);
    QLinearGradient shade(QPointF(4, 2), QPointF(4, 14));
    shade.setColorAt(0, Green.lighter(140));
    shade.setColorAt(1, Green);
    p.setPen(pen(Green.darker(150)));
    p.setBrush(shade);
    p.drawPolygon(play);
}

void drawStop(QPainter &p)
{
    QPolygonF octagon;
    for (int i = 0; i < 8; ++i) {
        // The offset of an eighth of pi (22.5 degrees) puts flat sides at the top, bottom, left
        // and right; without it the octagon would stand on a corner.
        const qreal a = M_PI / 8 + i * M_PI / 4;
        octagon << QPointF(8 + qCos(a) * 7, 8 + qSin(a) * 7);
    }
    fillPolygon(p, octagon, Red, Red.darker(150));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4, 6.8, 8, 2.4));
}

void drawExit(QPainter &p)
{
    p.setPen(pen(Ink));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(1.5, 1.5, 9, 13));
    QPolygonF door;
    // The free edge at x = 6.5 sits lower than the hinge side at x = 1.5, which makes the door
    // look swung open.
    door << QPointF(1.5, 1.5) << QPointF(6.5, 3.5) << QPointF(6.5, 15.5) << QPointF(1.5, 14.5);
    fillPolygon(p, door, QColor(168, 104, 52), QColor(110, 64, 30));
    arrow(p, QPointF(7.5, 8), QPointF(15.5, 8), Red, 2.2);
}

void drawFind(QPainter &p)
{
    // The handle comes first, so that the lens covers its inner end.
    p.setPen(pen(Ink, 2.6));
    p.drawLine(QPointF(10, 10), QPointF(14.3, 14.3));
    p.setPen(pen(Blue.darker(130), 1.5));
    p.setBrush(QColor(214, 234, 252));
    p.drawEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
    p.setPen(pen(Qt::white, 1.2));
    // A glint on the upper left of the lens, from 100 to 170 degrees.
    p.drawArc(QRectF(3.8, 3.8, 5.4, 5.4), 100 * 16, 70 * 16);
}

void drawReplace(QPainter &p)
{
    page(p, QRectF(1.5, 0.5, 9, 12));
    textLines(p, 3.5, 4.5, {4, 5, 3});
    p.setPen(pen(Ink, 2.2));
    p.drawLine(QPointF(12, 12), QPointF(15, 15));
    p.setPen(pen(Blue.darker(130), 1.3));
    p.setBrush(QColor(214, 234, 252));
    p.drawEllipse(QPointF(10, 10), 3.2, 3.2);
}

void drawExplorer(QPainter &p)
{
    // The connecting lines come first; the drum then covers the upper end of the trunk. The
    // branches at 8.5 and 13 meet the two boxes at half their height.
    p.setPen(pen(Slate));
    p.drawLine(QPointF(4, 5.5), QPointF(4, 13));
    p.drawLine(QPointF(4, 8.5), QPointF(8, 8.5));
    p.drawLine(QPointF(4, 13), QPointF(8, 13));
    cylinder(p, QRectF(1.5, 0.5, 5, 6), Blue);
    p.setPen(pen(Blue.darker(140)));
    p.setBrush(LightBlue);
    p.drawRect(QRectF(8.5, 7, 6, 3));
    p.setPen(pen(Green.darker(140)));
    p.setBrush(Green.lighter(150));
    p.drawRect(QRectF(8.5, 11.5, 6, 3));
}

void drawCascade(QPainter &p)
{
    // Each window lies 3 units right of and 4 below the one before and covers part of it, so the
    // drawing order is the stacking order.
    window(p, QRectF(0.5, 0.5, 9, 7));
    window(p, QRectF(3.5, 4.5, 9, 7));
    window(p, QRectF(6.5, 8.5, 9, 7));
}

void drawTileHorizontal(QPainter &p)
{
    window(p, QRectF(0.5, 0.5, 15, 6.5));
    window(p, QRectF(0.5, 9, 15, 6.5));
}

void drawTileVertical(QPainter &p)
{
    window(p, QRectF(0.5, 0.5, 6.5, 15));
    window(p, QRectF(9, 0.5, 6.5, 15));
}

void drawExport(QPainter &p)
{
    page(p, QRectF(1.5, 0.5, 10, 15));
    textLines(p, 3.5, 4.5, {5, 6, 4});
    // Starts on the page and crosses its right edge at 11.5; drawImport() has the arrow come in
    // over the left edge instead.
    arrow(p, QPointF(6, 11), QPointF(15.5, 11), Green, 2.2);
}

void drawImport(QPainter &p)
{
    page(p, QRectF(4.5, 0.5, 10, 15));
    textLines(p, 6.5, 4.5, {5, 6, 4});
    arrow(p, QPointF(0.5, 11), QPointF(10, 11), Blue, 2.2);
}

void drawSQLEditor(QPainter &p)
{
    page(p, QRectF(1.5, 0.5, 11, 15));
    p.setPen(pen(Blue, 1.2));
    p.drawLine(QPointF(3.5, 4.5), QPointF(6.5, 4.5));
    p.setPen(pen(Ink, 1.2));
    p.drawLine(QPointF(7.5, 4.5), QPointF(9.5, 4.5));
    p.drawLine(QPointF(5, 7), QPointF(9.5, 7));
    p.setPen(pen(Red, 1.2));
    p.drawLine(QPointF(5, 9.5), QPointF(8, 9.5));
    p.setPen(pen(Green, 1.2));
    p.drawLine(QPointF(3.5, 12), QPointF(7, 12));
    pencil(p, QPointF(9, 15), 9);
}

void drawHistory(QPainter &p)
{
    clock(p);
}

void drawRefresh(QPainter &p)
{
    p.setPen(pen(Green, 2));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(2.5, 2.5, 11, 11);
    // Two arcs of 140 degrees leave gaps of 40 degrees at the left and right. The arrowheads sit
    // there, the left one pointing down and the right one up, so the ring turns counterclockwise.
    p.drawArc(ring, 20 * 16, 140 * 16);
    p.drawArc(ring, 200 * 16, 140 * 16);
    p.setPen(pen(Green, 0.8));
    p.setBrush(Green);
    QPolygonF head1;
    head1 << QPointF(1, 6.5) << QPointF(5.5, 6.5) << QPointF(3.2, 10);
    p.drawPolygon(head1);
    QPolygonF head2;
    head2 << QPointF(15, 9.5) << QPointF(10.5, 9.5) << QPointF(12.8, 6);
    p.drawPolygon(head2);
}

void drawSettings(QPainter &p)
{
    gear(p, QPointF(8, 8), 7.2, Slate);
}

void drawDatabase(QPainter &p)
{
    cylinder(p, QRectF(2, 1, 12, 14), Blue);
}

// All measures are shares of r, so the same sign serves as a corner badge (4.2) and as the whole
// About picture (7). The stem starts 0.15 r below the dot.
void drawInfoBadge(QPainter &p, const QPointF &c, qreal r)
{
    badge(p, c, r, Blue);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(c.x() - r * 0.16, c.y() - r * 0.15, r * 0.32, r * 0.75));
    p.drawEllipse(QPointF(c.x(), c.y() - r * 0.48), r * 0.18, r * 0.18);
}

void drawProperties(QPainter &p)
{
    page(p, QRectF(1.5, 0.5, 11, 14));
    textLines(p, 3.5, 4.5, {6, 4, 6, 3});
    drawInfoBadge(p, QPointF(11.5, 11.5), 4.2);
}

void drawRecordView(QPainter &p)
{
    window(p, QRectF(0.5, 1.5, 15, 13), Teal);
    for (int i = 0; i < 3; ++i) {
        // Rows at 6.5, 9.3 and 12.1; the last field ends at 13.6, inside the window's lower edge
        // at 14.5.
        const qreal y = 6.5 + i * 2.8;
        p.setPen(pen(QColor(150, 156, 166)));
        p.drawLine(QPointF(2.5, y + 0.8), QPointF(5, y + 0.8));
        p.setPen(pen(PaperEdge));
        p.setBrush(QColor(250, 248, 220));
        p.drawRect(QRectF(6.5, y - 0.5, 7.5, 2));
    }
}

void drawBlobEditor(QPainter &p)
{
    picture(p, QRectF(0.5, 2.5, 15, 11));
}

void drawEmptyTable(QPainter &p)
{
    grid(p, QRectF(0.5, 0.5, 13, 12), Blue);
    crossMark(p, QRectF(9, 9, 5.5, 5.5), Red);
}

void drawCopy(QPainter &p)
{
    page(p, QRectF(1.5, 0.5, 8.5, 11));
    textLines(p, 3.5, 4.5, {4, 3});
    page(p, QRectF(6, 4.5, 8.5, 11));
    textLines(p, 8, 8.5, {4, 4, 3});
}

void drawCommit(QPainter &p)
{
    // Commit, rollback and disconnect use the same drum and badge position, so only the badge's
    // colour and sign tell them apart. A change of place belongs in all three.
    cylinder(p, QRectF(1, 0.5, 10, 13), Blue);
    badge(p, QPointF(11.5, 11.5), 4.2, Green);
    checkMark(p, QPointF(9.2, 9.4), 0.62, Qt::white);
}

void drawRollback(QPainter &p)
{
    cylinder(p, QRectF(1, 0.5, 10, 13), Blue);
    badge(p, QPointF(11.5, 11.5), 4.2, Orange);
    p.setPen(pen(Qt::white, 1.3));
    p.setBrush(Qt::NoBrush);
    // Three quarters of a circle, from the bottom counterclockwise over the right and the top to
    // the left, where the head points down.
    p.drawArc(QRectF(9.5, 9.5, 4.5, 4.5), -90 * 16, 270 * 16);
    QPolygonF head;
    head << QPointF(9.2, 10.4) << QPointF(11.6, 10.4) << QPointF(10.4, 12.6);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawPolygon(head);
}

// x is the left edge whichever way the triangle points: it spans x to x + 6, with the tip at x + 6
// for right and at x otherwise.
void navTriangle(QPainter &p, bool right, qreal x)
{
    QPolygonF t;
    if (right)
        t << QPointF(x, 3) << QPointF(x + 6, 8) << QPointF(x, 13);
    else
        t << QPointF(x + 6, 3) << QPointF(x, 8) << QPointF(x + 6, 13);
    fillPolygon(p, t, Blue, Blue.darker(150));
}

// Has the triangle's height, y from 3 to 13, so the two line up.
void navBar(QPainter &p, qreal x)
{
    p.setPen(pen(Blue.darker(150)));
    p.setBrush(Blue);
    p.drawRect(QRectF(x, 3, 1.8, 10));
}

void drawFirst(QPainter &p)
{
    navBar(p, 3);
    navTriangle(p, false, 6);
}

void drawPrior(QPainter &p)
{
    navTriangle(p, false, 5);
}

void drawNext(QPainter &p)
{
    navTriangle(p, true, 5);
}

void drawLast(QPainter &p)
{
    // The mirror image of drawFirst() about x = 8: triangle 4 to 10 and bar 11.2 to 13, against
    // bar 3 to 4.8 and triangle 6 to 12. Move both together.
    navTriangle(p, true, 4);
    navBar(p, 11.2);
}

void drawInsert(QPainter &p)
{
    QPainterPath plus;
    plus.addRect(QRectF(6.2, 2, 3.6, 12));
    plus.addRect(QRectF(2, 6.2, 12, 3.6));
    // With the default odd-even rule the square where the bars cross would be a hole. simplified()
    // then merges the bars into one outline, so no edges show inside the plus.
    plus.setFillRule(Qt::WindingFill);
    p.setPen(pen(Green.darker(150)));
    p.setBrush(Green);
    p.drawPath(plus.simplified());
}

void drawDelete(QPainter &p)
{
    p.setPen(pen(Red.darker(150)));
    p.setBrush(Red);
    // The same bar as the level one in drawInsert(), so plus and minus match.
    p.drawRect(QRectF(2, 6.2, 12, 3.6));
}

void drawEdit(QPainter &p)
{
    pencil(p, QPointF(1.5, 14.5), 18);
}

void drawPost(QPainter &p)
{
    checkMark(p, QPointF(2, 3.5), 1.6, Blue);
}

void drawCancel(QPainter &p)
{
    crossMark(p, QRectF(3, 3, 10, 10), Red, 2.8);
}

void drawDisconnect(QPainter &p)
{
    cylinder(p, QRectF(1, 0.5, 10, 13), Blue);
    badge(p, QPointF(11.5, 11.5), 4.2, Red);
    crossMark(p, QRectF(9.8, 9.8, 3.4, 3.4), Qt::white, 1.4);
}

void drawAbout(QPainter &p)
{
    drawInfoBadge(p, QPointF(8, 8), 7);
}

void drawPrint(QPainter &p)
{
    // Drawn from back to front: the paper going in, the printer's body over its lower end, then
    // the printed sheet over the body.
    p.setPen(pen(PaperEdge));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 0.5, 7, 6));
    p.setPen(pen(Ink));
    p.setBrush(Slate.lighter(130));
    p.drawRoundedRect(QRectF(0.5, 5.5, 15, 6.5), 1.2, 1.2);
    p.setPen(pen(PaperEdge));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 9.5, 9, 6));
    textLines(p, 5, 11.5, {6, 4});
    p.setPen(Qt::NoPen);
    p.setBrush(Green);
    p.drawEllipse(QPointF(13, 7.5), 0.8, 0.8);
}

void drawWindow(QPainter &p)
{
    window(p, QRectF(0.5, 1.5, 15, 13));
}

void drawRestore(QPainter &p)
{
    p.setPen(pen(Ink, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(5.5, 2.5, 8, 7));
    // The white fill hides the part of the rear window that lies behind the front one.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 6.5, 8, 7));
    p.setPen(pen(Ink, 2));
    p.drawLine(QPointF(2.5, 7), QPointF(10.5, 7));
}

void drawMinimize(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    p.drawRect(QRectF(3.5, 11, 9, 2.2));
}

void drawMaximize(QPainter &p)
{
    p.setPen(pen(Ink, 1.2));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    p.setPen(pen(Ink, 2));
    p.drawLine(QPointF(2.5, 3.2), QPointF(13.5, 3.2));
}

void drawClose(QPainter &p)
{
    crossMark(p, QRectF(3.5, 3.5, 9, 9), Ink, 2.4);
}

void drawTable(QPainter &p)
{
    grid(p, QRectF(0.5, 1.5, 15, 13), Blue);
}

void drawView(QPainter &p)
{
    grid(p, QRectF(0.5, 0.5, 13, 12), Teal);
    // The eye lies over the lower right corner of the grid and must follow it.
    eye(p, QPointF(11, 12));
}

void drawProcedure(QPainter &p)
{
    gear(p, QPointF(8, 8), 7.2, Orange);
}

void drawSystemTable(QPainter &p)
{
    grid(p, QRectF(0.5, 1.5, 15, 13), Slate);
}

void drawField(QPainter &p)
{
    p.setPen(pen(PaperEdge));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 4.5, 13, 7));
    p.setPen(Qt::NoPen);
    p.setBrush(LightBlue);
    // Inset by half a unit, so the fill starts at the inner side of the border stroke and leaves
    // the border whole.
    p.drawRect(QRectF(2, 5, 4, 6));
    p.setPen(pen(QColor(150, 156, 166)));
    p.drawLine(QPointF(8, 8), QPointF(12.5, 8));
}

void drawIndex(QPainter &p)
{
    p.setPen(pen(Slate, 1.6));
    p.drawLine(QPointF(1.5, 3.5), QPointF(4.5, 3.5));
    p.drawLine(QPointF(1.5, 7), QPointF(7, 7));
    p.drawLine(QPointF(1.5, 10.5), QPointF(9.5, 10.5));
    p.drawLine(QPointF(1.5, 14), QPointF(9.5, 14));
    arrow(p, QPointF(13, 1.5), QPointF(13, 15), Blue, 1.8);
}

void drawParameter(QPainter &p)
{
    p.setPen(pen(QColor(128, 80, 180), 1.6));
    p.setBrush(Qt::NoBrush);
    // Both arcs span 160 degrees, this one centred on the left side and the next on the right,
    // which makes a pair of round brackets.
    p.drawArc(QRectF(1.5, 1.5, 6, 13), 100 * 16, 160 * 16);
    p.drawArc(QRectF(8.5, 1.5, 6, 13), -80 * 16, 160 * 16);
    arrow(p, QPointF(3.5, 8), QPointF(12.5, 8), Green, 1.8);
}

void drawKey(QPainter &p)
{
    p.setPen(pen(Gold.darker(150), 2.6));
    p.drawLine(QPointF(7, 7), QPointF(14, 14));
    p.drawLine(QPointF(11.5, 11.5), QPointF(13.5, 9.5));
    p.drawLine(QPointF(13.5, 13.5), QPointF(15, 12));
    // The narrower gold stroke over the dark one of width 2.6 leaves a dark rim of 0.5 on both
    // sides of the shaft.
    p.setPen(pen(Gold, 1.6));
    p.drawLine(QPointF(7, 7), QPointF(14, 14));
    p.setPen(pen(Gold.darker(150), 1.2));
    p.setBrush(Gold);
    p.drawEllipse(QPointF(5, 5), 4, 4);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(4.2, 4.2), 1.3, 1.3);
}

// ---- building the lists ----------------------------------------------------------------------

QIcon drawnIcon(Glyph draw)
{
    // Renders the drawing afresh for each size, so QIcon has a sharp pixmap for the usual sizes
    // instead of stretching one. QPixmap needs the application object, so this must not run before
    // that exists.
    QIcon icon;
    for (const int size : {16, 20, 22, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined content; the fill also keeps the area around the drawing
        // see-through.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 16 x 16 grid onto the pixmap: at size 24 the factor is 1.5, and a stroke of
        // width 1 becomes 1.5 pixels wide.
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Adds exactly one icon per row on either branch, so list index and table row stay equal. The
// theme is asked when the list is made: a later change of theme does not alter which rows fell
// back to a drawing.
template<std::size_t N>
ImageList makeList(const std::array<Entry, N> &entries, bool useTheme)
{
    ImageList list;
    for (const Entry &entry : entries) {
        const QString name = QLatin1String(entry.themeName);
        if (useTheme && !name.isEmpty() && QIcon::hasThemeIcon(name))
            list.add(QIcon::fromTheme(name));
        else
            list.add(drawnIcon(entry.draw));
    }
    return list;
}

} // namespace

ImageList makeToolbarImages(bool useTheme)
{
    // The size comes from ToolbarImage::Count and the order of the rows sets the indexes. Add,
    // remove or move a row only together with its constant: too many rows do not compile, while
    // too few leave empty rows at the end, with a null drawing.
    static const std::array<Entry, ToolbarImage::Count> entries{{
        {"document-open", drawOpen},
        {"document-save", drawSave},
        {"media-playback-start", drawExecute},
        {"process-stop", drawStop},
        {"application-exit", drawExit},
        {"edit-find", drawFind},
        {"edit-find-replace", drawReplace},
        {"", drawExplorer},
        {"", drawCascade},
        {"", drawTileHorizontal},
        {"", drawTileVertical},
        {"document-export", drawExport},
        {"document-import", drawImport},
        {"accessories-text-editor", drawSQLEditor},
        {"document-open-recent", drawHistory},
        {"view-refresh", drawRefresh},
        {"preferences-system", drawSettings},
        {"", drawDatabase},
        {"document-properties", drawProperties},
        {"", drawRecordView},
        {"image-x-generic", drawBlobEditor},
        {"edit-clear", drawEmptyTable},
        {"edit-copy", drawCopy},
        {"", drawCommit},
        {"", drawRollback},
        {"go-first", drawFirst},
        {"go-previous", drawPrior},
        {"go-next", drawNext},
        {"go-last", drawLast},
        {"list-add", drawInsert},
        {"list-remove", drawDelete},
        {"", drawEdit},
        {"", drawPost},
        {"", drawCancel},
        {"", drawDisconnect},
        {"help-about", drawAbout},
        {"document-print", drawPrint},
    }};
    return makeList(entries, useTheme);
}

ImageList makeWindowImages(bool useTheme)
{
    // Some drawings also serve the other lists, such as drawSQLEditor and drawTable, so a change
    // to one shows in each of them.
    static const std::array<Entry, WindowImage::Count> entries{{
        {"", drawWindow},
        {"", drawRestore},
        {"", drawMinimize},
        {"", drawMaximize},
        {"", drawClose},
        {"accessories-text-editor", drawSQLEditor},
        {"document-open-recent", drawHistory},
        {"", drawTable},
        {"", drawView},
        {"", drawProcedure},
        {"image-x-generic", drawBlobEditor},
    }};
    return makeList(entries, useTheme);
}

ImageList makeObjectImages(bool useTheme)
{
    static const std::array<Entry, ObjectImage::Count> entries{{
        {"", drawField},
        {"", drawDatabase},
        {"", drawTable},
        {"", drawView},
        {"", drawProcedure},
        {"", drawSystemTable},
        {"", drawIndex},
        {"", drawParameter},
        {"", drawKey},
    }};
    return makeList(entries, useTheme);
}

QIcon applicationIcon()
{
    // Always the drawn drum, whatever the theme offers.
    return drawnIcon(drawDatabase);
}
