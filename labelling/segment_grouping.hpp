#pragma once

// The third stage: the labelled segments put in report order, region by
// region.

#include "page_memory.hpp"
#include "raster_pass.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// The window indices [begin, end) of one row.
struct Segment
{
    std::uint32_t begin;
    std::uint32_t end;
};

// The segments in report order: region by region in ascending order of roots,
// within a region label by label in ascending order, within a label in scan
// order.
struct RegionSegments
{
    Buffer<Segment> segments;
    // Bit j is set where segments[j] is the first of its region: a bit per
    // segment instead of an index per region, which on a checkerboard is one
    // per two pixels.
    std::vector<std::uint64_t> regionStarts;
};

inline bool startsRegion(const RegionSegments& order, std::size_t j)
{
    return (order.regionStarts[j / 64] >> (j % 64)) & 1;
}

inline void markRegionStart(std::vector<std::uint64_t>& regionStarts, std::size_t j)
{
    regionStarts[j / 64] |= std::uint64_t(1) << (j % 64);
}

// Groups the segments with a counting pass, a placement of every label and a
// second pass that puts each segment at its label's next place; where scan
// order already is report order, it copies them instead. Takes the segments
// and the resolved table, and releases both before it returns.
RegionSegments orderSegments(LabelledSegments labelled, LabelTable table);
