#pragma once

#include "common/ui/image_list.h"

// The main window's three picture lists, shared by every window. Each picture comes from the
// desktop's icon theme when it has a fitting one, else from a small drawing of our own (the
// only source on a display without an icon theme).

// ToolbarImages: pictures of commands.
namespace ToolbarImage {
enum : int {
    Open = 0,
    Save = 1,
    Execute = 2,
    Stop = 3,
    Exit = 4,
    Find = 5,
    Replace = 6,
    Explorer = 7,
    Cascade = 8,
    TileHorizontal = 9,
    TileVertical = 10,
    Export = 11,
    Import = 12,
    SQLEditor = 13,
    History = 14,
    Refresh = 15,
    Settings = 16, // preferences, the SQL editor's settings and script page
    Database = 17,
    Properties = 18, // properties, the SQL editor's result page
    RecordView = 19,
    BlobEditor = 20,
    EmptyTable = 21,
    Copy = 22,
    Commit = 23,
    Rollback = 24,
    First = 25,
    Prior = 26,
    Next = 27,
    Last = 28,
    Insert = 29,
    Delete = 30,
    Edit = 31,
    Post = 32,
    Cancel = 33,
    Disconnect = 34,
    About = 35,
    Print = 36,
    Count
};
}

// ilWin: pictures of the child window kinds and of the window bar's menu.
namespace WindowImage {
enum : int {
    Window = 0, // the window bar menu's title item
    Restore = 1,
    Minimize = 2,
    Maximize = 3,
    Close = 4,
    SQLEditor = 5,
    History = 6,
    Table = 7,
    View = 8,
    Procedure = 9,
    BlobEditor = 10,
    Count
};
}

// ilObjects: pictures of database objects (explorer tree, field and parameter lists).
namespace ObjectImage {
enum : int {
    Field = 0, // an ordinary row of the field, index and parameter lists
    Database = 1,
    Table = 2,
    View = 3,
    Procedure = 4,
    SystemTable = 5,
    Index = 6,
    Parameter = 7,
    Key = 8, // a primary key field or index
    Count
};
}

// useTheme false gives only our own drawings (tests compare them).
ImageList makeToolbarImages(bool useTheme = true);
ImageList makeWindowImages(bool useTheme = true);
ImageList makeObjectImages(bool useTheme = true);
// The program's own icon.
QIcon applicationIcon();
