#pragma once

// Where a statement stands in its script: the line (1-based) and column (0-based, in UTF-16
// units) of its first character, and the same just after its last one, the delimiter left
// out. Line breaks of any kind (CR LF, LF, CR) count as one.
struct ScriptSpan
{
    int line = 0; // 0 when the place is not known
    int column = 0;
    int endLine = 0;
    int endColumn = 0;

    // The span of a statement found in a script that itself starts at origin in a larger
    // text (a selection): its first line goes on from origin's column.
    ScriptSpan within(const ScriptSpan &origin) const
    {
        if (line == 0 || origin.line == 0)
            return *this;
        ScriptSpan moved = *this;
        moved.line += origin.line - 1;
        moved.endLine += origin.line - 1;
        if (line == 1)
            moved.column += origin.column;
        if (endLine == 1)
            moved.endColumn += origin.column;
        return moved;
    }
};
