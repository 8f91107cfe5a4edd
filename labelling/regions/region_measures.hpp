#pragma once

// What the table, the filters and the parts know of a region, summed from its
// segments: no second look at the pixels. Walked grouped by region they need
// no array of regions; a picture of few regions may be summed in scan order.

#include "common/page_memory.hpp"
#include "regions/region_numbers.hpp"
#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"
#include "scan/segment_grouping.hpp"

#include <cstddef>
#include <cstdint>

struct RegionMeasures
{
    std::uint64_t area = 0; // 64 bits: merged tiles may hold more than 2^32 pixels
    std::uint32_t x = 0;    // the first pixel in raster order
    std::uint32_t y = 0;
    std::uint32_t left = 0; // the bounding box, bounds included; its top is y
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint64_t sumX = 0; // of the pixels' coordinates, for the centroid
    std::uint64_t sumY = 0;
};

// Adds the segment of row y, columns [x, end), to a region begun at its
// first pixel.
inline void addSegment(RegionMeasures& region, std::uint32_t y, std::uint32_t x, std::uint32_t end)
{
    const std::uint64_t length = end - x;
    region.area += length;
    region.left = region.left < x ? region.left : x;
    region.right = region.right > end - 1 ? region.right : end - 1;
    // In report order a later label's segments may lie above an earlier
    // one's: the bottom is a maximum, the top the first pixel's row.
    region.bottom = region.bottom > y ? region.bottom : y;
    // x + (x + 1) + ... + (end - 1): the product is always even.
    region.sumX += (std::uint64_t(x) + end - 1) * length / 2;
    region.sumY += std::uint64_t(y) * length;
}

// The region moved by (dx, dy): a tile's into the whole picture's coordinates.
inline void moveRegion(RegionMeasures& region, std::uint32_t dx, std::uint32_t dy)
{
    region.x += dx;
    region.y += dy;
    region.left += dx;
    region.right += dx;
    region.bottom += dy;
    region.sumX += region.area * dx;
    region.sumY += region.area * dy;
}

// Adds `from` to `into`, two parts of one region: the sums add up, the box is
// their union and the first pixel the smaller in raster order.
inline void addRegion(RegionMeasures& into, const RegionMeasures& from)
{
    if (from.y < into.y || (from.y == into.y && from.x < into.x))
    {
        into.x = from.x;
        into.y = from.y;
    }
    into.left = into.left < from.left ? into.left : from.left;
    into.right = into.right > from.right ? into.right : from.right;
    into.bottom = into.bottom > from.bottom ? into.bottom : from.bottom;
    into.area += from.area;
    into.sumX += from.sumX;
    into.sumY += from.sumY;
}

// Calls done(measures) for each region of `order`, in its order. A region's
// first segment in report order is its root's first in scan order, which
// holds the region's first pixel: the root was made there.
template <typename Done>
void forEachRegionMeasures(const RegionSegments& order, Done done)
{
    RegionMeasures region;
    bool open = false;
    forEachOrderedSegment(order, allSegments(order), [&](std::size_t j, std::size_t y, std::uint32_t x, std::uint32_t end) {
        const std::uint32_t row = static_cast<std::uint32_t>(y);
        if (startsRegion(order, j))
        {
            if (open)
                done(static_cast<const RegionMeasures&>(region));
            region = RegionMeasures{0, x, row, x, end - 1, row, 0, 0};
            open = true;
        }
        addSegment(region, row, x, end);
    });
    if (open)
        done(static_cast<const RegionMeasures&>(region));
}

// The same measures without the grouping: one pass over the segments in scan
// order, each added to its region's place in an array of the numbered
// regions, region k at k - 1. A region's first segment in scan order holds
// its first pixel. For pictures of few regions, where this array is smaller
// than what the grouping takes.
ZeroedArray<RegionMeasures> measureInScanOrder(const LabelledSegments& labelled, const LabelTable& table,
                                               std::size_t regions);
