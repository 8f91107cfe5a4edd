#pragma once

// From a segment's window index to its row and column, for the report and the
// painting, which go through the segments in report order.

#include <cstdint>

// The row of each pixel of a sequence of window indices that mostly stays in
// its row or moves on to the next: a division only for longer jumps.
struct RowTracker
{
    std::uint32_t width; // of the window, at least 1
    std::uint64_t y;
    std::uint64_t rowStart;
    std::uint64_t rowEnd;
};

inline RowTracker makeRowTracker(int cols)
{
    return RowTracker{static_cast<std::uint32_t>(cols > 1 ? cols - 1 : 1), 0, 0, 0};
}

// Moves to the row of `pixel`; true when that is another row than before.
inline bool enterRow(RowTracker& rows, std::uint32_t pixel)
{
    if (pixel >= rows.rowStart && pixel < rows.rowEnd)
        return false;
    rows.y = (pixel >= rows.rowEnd && pixel < rows.rowEnd + rows.width) ? rows.y + 1 : pixel / rows.width + 1;
    rows.rowStart = (rows.y - 1) * rows.width;
    rows.rowEnd = rows.rowStart + rows.width;
    return true;
}
