#pragma once

#include "common/ui/child_window.h"

#include <memory>

class QLabel;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class StoredProc;
struct ProcParam;

// The procedure window: the parameters of one stored procedure of the open database, with
// their position, name, direction and type. Shows only; never runs the procedure.
class Twnd_welk_Proc : public ChildWindow
{
    Q_OBJECT

public:
    explicit Twnd_welk_Proc(QWidget *parent = nullptr);
    ~Twnd_welk_Proc() override;

    QString placementPath() const override { return QStringLiteral("wnd_welk_Proc"); }
    void loadObject(const DbObject &object) override { LoadProcedureParameters(object); }

    // Reads the procedure's parameters into ParList (one reconnect when the connection is lost);
    // errors propagate and leave the list as it was.
    void LoadProcedureParameters(const DbObject &object);
    // Panel 0 shows the row count while the Parameters tab is active.
    void pcChange();

    QString statusText(int panel) const;

    // The text of a parameter direction (1 input ... 4 return value).
    static QString directionText(int direction);
    // The type column: the type with its declared size; without one where the database keeps
    // no size (size -1).
    static QString typeText(const ProcParam &param);

    QString ObjectName;
    std::unique_ptr<::StoredProc> StoredProc;
    QTabWidget *pc = nullptr;
    QWidget *tsParameters = nullptr;
    QTreeWidget *ParList = nullptr;
    QStatusBar *sb = nullptr;

private:
    QLabel *m_panels[2] = {nullptr, nullptr};
};
