#pragma once

// The regions' numbers, kept in their roots' entries of the resolved table.

#include "scan/label_table.hpp"

#include <cstddef>

// Numbers the regions that are kept 1, 2, ... in ascending order of roots,
// which is raster order of their first pixels and the grouping's order, into
// the roots' entries (-k for region k); returns how many there are.
std::size_t numberRoots(LabelTable& table);

// The number of a numbered label's region.
inline std::size_t regionNumber(const LabelTable& table, int label)
{
    return static_cast<std::size_t>(-table.entries[static_cast<std::size_t>(rootOf(table, label))]);
}
