#pragma once

// From a segment's window index to its row, for the segments in report order.

#include <cstdint>

// The row of a window index by a multiplication instead of a division or a
// branch on whether the row changed, which in report order it does at nearly
// every segment: with magic = 2^64 / width rounded up, the high 64 bits of
// magic * index are index / width, exactly, for every 32-bit index and width
// above 1 (Lemire, Kaser and Kurz, "Faster remainder by direct computation").
struct RowDivider
{
    std::uint64_t magic;
    std::uint32_t width; // of the window, at least 1
};

// For a window of the columns from `firstColumn` on.
inline RowDivider makeRowDivider(int cols, int firstColumn)
{
    const std::uint32_t width = static_cast<std::uint32_t>(cols > firstColumn + 1 ? cols - firstColumn : 1);
    return RowDivider{width > 1 ? ~std::uint64_t(0) / width + 1 : 0, width};
}

// The high 64 bits of magic * index from 32-bit halves, for compilers without
// a 128-bit integer: with magic = h 2^32 + l, the product's high half is
// (h index + (l index >> 32)) >> 32, and the sum stays below 2^64.
inline std::uint64_t highProductPortable(std::uint64_t magic, std::uint32_t index)
{
    const std::uint64_t high = (magic >> 32) * index;
    const std::uint64_t low = (magic & 0xFFFFFFFFu) * index;
    return (high + (low >> 32)) >> 32;
}

inline std::uint64_t highProduct(std::uint64_t magic, std::uint32_t index)
{
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Product;
    return static_cast<std::uint64_t>((static_cast<Product>(magic) * index) >> 64);
#else
    return highProductPortable(magic, index);
#endif
}

// index / width.
inline std::uint32_t windowRow(const RowDivider& rows, std::uint32_t index)
{
    if (rows.width == 1)
        return index;
    return static_cast<std::uint32_t>(highProduct(rows.magic, index));
}
