#include "browse/ui/null_cell_delegate.h"

#include "browse/ui/table_data_model.h"

void NullCellDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!index.data(TableDataModel::NullRole).toBool())
        return;
    option->text = nullText();
    option->font.setItalic(true);
    option->palette.setColor(QPalette::Text, QColor(128, 128, 128));
    option->palette.setColor(QPalette::HighlightedText, QColor(200, 200, 200));
}
