/*
 * Fills the table window's shared hooks with lambdas that forward to the BLOB editor and to the
 * import and export wizards.
 */
#include "app/table_window_tools.h"

#include "browse/ui/blob_edit_window.h"
#include "browse/ui/table_window_hooks.h"
#include "exchange/ui/export_wizard.h"
#include "exchange/ui/import_wizard.h"
#include "session/data_module.h"

void registerTableWindowTools()
{
    TableWindowHooks &hooks = tableWindowHooks();
    hooks.openBlobEditor = [](Table &table, int field, QWidget *parent) {
        Twnd_welk_BLOBEdit::EditBlobField(table, field, parent);
    };
    hooks.openImport = [](const QString &schema,
                          const QString &table,
                          const QString &primaryKeys,
                          QWidget *parent) {
        // The data module is dereferenced for the wizard, so the pointer is tested each time the
        // command runs; while it is null the command does nothing.
        if (dm_welk_Main)
            ShowImportWizard(*dm_welk_Main, schema, table, primaryKeys, parent);
    };
    hooks.openExport = [](const QString &,
                          const QString &table,
                          const QString &defaultFileName,
                          const QString &statement,
                          QWidget *parent) {
        ShowExportWizard(parent, defaultFileName, statement, table);
    };
}
