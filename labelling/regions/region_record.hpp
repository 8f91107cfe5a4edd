#pragma once

// What the table, the filters and the parts know of a region, in a
// picture's or a tile's: one record, and how segments and parts add to it.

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
