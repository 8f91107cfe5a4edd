#pragma once

// The label table that the raster pass fills and every later stage reads.

#include "page_memory.hpp"

#include <cstddef>

// A union-find over the provisional labels: entry l is 0 while label l is a
// root, else a smaller label of its region (after resolveLabels, its root).
// Label 0 stands for background. It has room for every label the picture
// allows, all zero until written, so a label that never joins another costs
// no write at all. The painting may keep a value of its own in a root's entry,
// always negative (see region_painting.cpp), so a root is an entry of 0 or less.
struct LabelTable
{
    ZeroedArray<int> entries;
    int count = 0; // labels in use, background included
};

// The entry of a root whose region the filters leave out: a root, but one
// that no painted colour (its bits 24 to 30 clear) can be.
constexpr int kDroppedRoot = -0x01000000;

inline bool isRootEntry(int entry)
{
    return entry <= 0;
}

inline int rootOf(const LabelTable& table, int label)
{
    const int parent = table.entries[static_cast<std::size_t>(label)];
    return isRootEntry(parent) ? label : parent;
}
