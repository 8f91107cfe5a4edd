#pragma once

// What the table and the filters know of a region, summed from its segments:
// no second look at the pixels.

#include "segment_grouping.hpp"

#include <cstdint>

struct RegionMeasures
{
    std::uint32_t x = 0; // the first pixel in raster order
    std::uint32_t y = 0;
    std::uint64_t area = 0;
    std::uint32_t left = 0; // the bounding box, bounds included
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint64_t sumX = 0; // of the pixels' coordinates, for the centroid
    std::uint64_t sumY = 0;
};

// Adds the segment of row y, columns [x, end).
inline void addSegment(RegionMeasures& region, std::uint32_t y, std::uint32_t x, std::uint32_t end)
{
    const std::uint64_t length = end - x;
    region.area += length;
    region.left = region.left < x ? region.left : x;
    region.right = region.right > end - 1 ? region.right : end - 1;
    // The top is the first pixel's row; in report order a later label's
    // segments may lie above an earlier one's, so the bottom is a maximum.
    region.bottom = region.bottom > y ? region.bottom : y;
    // x + (x + 1) + ... + (end - 1): the product is always even.
    region.sumX += (std::uint64_t(x) + end - 1) * length / 2;
    region.sumY += std::uint64_t(y) * length;
}

// Calls done(measures) for each region in report order. A region's first
// segment in report order is its root's first in scan order, which holds the
// region's first pixel: the root was made there.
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
            region = RegionMeasures{x, row, 0, x, row, x, row, 0, 0};
            open = true;
        }
        addSegment(region, row, x, end);
    });
    if (open)
        done(static_cast<const RegionMeasures&>(region));
}
