#pragma once

// The label table that the raster pass fills and every later stage reads.

#include "common/page_memory.hpp"

#include <cstddef>
#include <vector>

// A union-find over the provisional labels: entry l is 0 while label l is a
// root, else a smaller label of its region (after resolveLabels, its root).
// Label 0 stands for background. It has room for every label the picture
// allows, all zero until written, so a label that never joins another costs
// no write at all. Once resolved, a root's entry may hold what later stages
// know of its region, always 0 or less, so a root is an entry of 0 or less:
// its region's number k as -k (numberRoots), kDroppedRoot for a region the
// filters leave out, or its colour (see region_painting.cpp).
struct LabelTable
{
    ZeroedArray<int> entries;
    int count = 0; // labels in use, background included
    // Where the labels of each stripe of a raster pass in stripes begin (the
    // first at 1); empty for a pass in one go.
    std::vector<int> stripeBegins;
};

// The entry of a root whose region the filters leave out: below every -k and
// every painted colour.
constexpr int kDroppedRoot = -0x7FFFFFFF - 1;

inline bool isRootEntry(int entry)
{
    return entry <= 0;
}

inline int rootOf(const LabelTable& table, int label)
{
    const int parent = table.entries[static_cast<std::size_t>(label)];
    return isRootEntry(parent) ? label : parent;
}
