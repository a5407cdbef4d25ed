#pragma once

#include <QStyledItemDelegate>

// Draws a list cell as a check box, ticked when its text is exactly "1"; the text itself is
// not drawn. The box is 11 pixels square, 2 below the cell top, placed by the column's
// alignment (left 5 in, right 20 from the edge, or centred).
void DrawCheckCell(QPainter *painter, const QStyleOptionViewItem &option, const QString &text);

class CheckCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
