#pragma once

#include <QStyledItemDelegate>

// Draws a NULL cell of the grid as a grey, italic "(NULL)", apart from an empty text; the text
// is drawn only, never a value of the cell.
class NullCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QString nullText() { return QStringLiteral("(NULL)"); }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
