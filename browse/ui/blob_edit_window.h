#pragma once

#include "browse/blob_text.h"
#include "browse/picture/blob_picture.h"

#include <QDialog>

class HexView;
class QAction;
class QLabel;
class QScrollArea;
class QTabWidget;
class QTextEdit;
class Table;
class TextControl;

// The BLOB editor: one field of the table's current row as hex bytes, text, picture and rich
// text. Every tab switch offers to store the changes of the tab being left and then reloads
// all views from the field; closing offers to store as well. Storing goes through the table:
// edit, set the bytes, post.
class Twnd_welk_BLOBEdit : public QDialog
{
    Q_OBJECT

public:
    // Opens the editor modally on field `field` of the table's current row. True when
    // something was stored into the field: the caller refreshes its rows then. Errors of the
    // first load reach the caller.
    static bool EditBlobField(Table &table, int field, QWidget *parent);

    Twnd_welk_BLOBEdit(Table &table, int field, QWidget *parent = nullptr);

    void LoadBlobViews();
    // Stores the content of the page into the field; errors are shown in an error box.
    // False when the field could not be written (the error was shown; the row stays in
    // its edit state with the bytes it was given).
    bool SaveBlobToField(int page);
    bool BlobModified() const;
    bool stored() const { return m_stored; }
    // Open and Save without their file dialogs.
    void openFile(const QString &path);
    void saveFile(const QString &path);

    // Controls, named as the window's parts.
    QAction *sbOpen = nullptr;
    QAction *sbSave = nullptr;
    QAction *sbClose = nullptr;
    QTabWidget *pc = nullptr;
    HexView *HEX = nullptr;
    TextControl *TXT = nullptr;
    QScrollArea *ImageBox = nullptr;
    QLabel *Image = nullptr;
    QTextEdit *RTF = nullptr;
    QLabel *sbPanels[3] = {nullptr, nullptr, nullptr};

    QString FieldName;
    QString TypeText;

public Q_SLOTS:
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void cmOpen();
    void cmSave();
    void pcChange(int index);
    void UpdateBlobStatus();
    void loadViews(const QByteArray &bytes);
    void loadText(const QByteArray &bytes);
    void loadRichText(const QByteArray &bytes);
    void showPicture(const BlobPicture &picture, const QString &refusal);
    void markUnchanged();
    void numberVisibleLines();
    QByteArray pageContent(int page) const;

    Table &m_table;
    int m_field;
    bool m_loading = false;
    bool m_stored = false;
    // Content loaded by Open, or kept after a failed store, counts as a change of the views.
    bool m_fileLoaded = false;
    bool m_textTooLarge = false;
    bool m_richTooLarge = false;
    int m_page = 0;
    LineBreak m_lineBreak = LineBreak::CrLf;
    BlobPicture m_picture;
};
