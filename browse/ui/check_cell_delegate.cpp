/*
 * Paints a table cell as a check box, ticked when its text is exactly "1" and empty for anything
 * else. The delegate prepares the style option from the model index and leaves the drawing to
 * DrawCheckCell.
 */
#include "browse/ui/check_cell_delegate.h"

#include <QPainter>

void DrawCheckCell(QPainter *painter, const QStyleOptionViewItem &option, const QString &text)
{
    // The box is placed within the top 16 pixels, so it stays at the top of taller rows.
    const QRect cell(option.rect.left(), option.rect.top(), option.rect.width(), 16);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    const int top = cell.top() + (16 - 11) / 2;
    // For a cell from x = 0 and 100 wide, the box starts at 44 centred, 80 right-aligned and 5
    // otherwise.
    int left = cell.left() + (cell.width() - 11) / 2;
    if (option.displayAlignment & Qt::AlignRight)
        left = cell.right() + 1 - 20;
    else if (!(option.displayAlignment & Qt::AlignHCenter))
        left = cell.left() + 5;
    const QColor ink
        = selected ? option.palette.highlightedText().color() : option.palette.text().color();
    painter->fillRect(QRect(left, top, 10, 10), Qt::white);
    painter->setPen(ink);
    // A one-pixel outline covers 11 by 11 pixels, one more each way than the fill.
    painter->drawRect(QRect(left, top, 10, 10));
    if (text == QLatin1String("1")) {
        // The box stays white in a selected row, where highlighted text colour might not show.
        painter->setPen(selected ? QColor(Qt::black) : ink);
        // Seven strokes of three pixels make the tick.
        const int starts[7] = {4, 5, 6, 5, 4, 3, 2};
        for (int i = 0; i < 7; ++i)
            painter->drawLine(left + 2 + i, top + starts[i], left + 2 + i, top + starts[i] + 2);
    }
    painter->restore();
}

void CheckCellDelegate::paint(QPainter *painter,
                              const QStyleOptionViewItem &option,
                              const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    DrawCheckCell(painter, opt, index.data(Qt::DisplayRole).toString());
}
