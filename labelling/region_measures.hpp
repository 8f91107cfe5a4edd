#pragma once

// What the table and the filters know of a region, summed from its segments
// in one pass in scan order: no second look at the pixels, and no grouping.

#include "label_table.hpp"
#include "labelled_segments.hpp"
#include "page_memory.hpp"

#include <cstddef>
#include <cstdint>

struct RegionMeasures
{
    std::uint32_t area = 0;
    std::uint32_t x = 0; // the first pixel in raster order
    std::uint32_t y = 0;
    std::uint32_t left = 0; // the bounding box, bounds included; its top is y
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint64_t sumX = 0; // of the pixels' coordinates, for the centroid
    std::uint64_t sumY = 0;
};

// Numbers the regions 1, 2, ... in ascending order of roots, which is raster
// order of their first pixels, into the roots' entries (-k for region k), and
// returns how many there are. Reads and writes a resolved table.
std::size_t numberRoots(LabelTable& table);

// The number of a numbered label's region.
inline std::size_t regionNumber(const LabelTable& table, int label)
{
    return static_cast<std::size_t>(-table.entries[static_cast<std::size_t>(rootOf(table, label))]);
}

// Each numbered region's measures, region k's at k - 1. A region's first
// segment in scan order holds its first pixel.
ZeroedArray<RegionMeasures> measureRegions(const LabelledSegments& labelled, const LabelTable& table,
                                           std::size_t regions);
