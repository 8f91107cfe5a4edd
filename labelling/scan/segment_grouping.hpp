#pragma once

// The third stage: the labelled segments put in report order, region by
// region.

#include "common/page_memory.hpp"
#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"
#include "common/row_divider.hpp"
#include "scan/segment_walk.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The segments in report order: region by region in ascending order of roots,
// within a region label by label in ascending order, within a label in scan
// order.
struct RegionSegments
{
    // The raster pass's segments, which must outlive this: their bit rows
    // tell where each segment ends, and in scan order where each begins.
    const LabelledSegments* segments = nullptr;
    // True when scan order is report order: the segments are then read from
    // `segments` as they lie, with no array of their own.
    bool inScanOrder = false;
    // Otherwise, the window index of each segment's first pixel, in report
    // order: with the first labelled row r and column c, column x of row y is
    // (y - r) * (cols - c) + x - c.
    Buffer<std::uint32_t> begins;
    // Bit j is set where the j-th segment in report order is the first of its
    // region: a bit per segment instead of an index per region, which on a
    // checkerboard is one per two pixels.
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

// A stretch of the segments in report order, [first, end); in scan order
// also the rows they fill, [firstRow, endRow), since the segments are then
// found from the rows.
struct SegmentRange
{
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t firstRow = 1;
    std::size_t endRow = 1;
};

inline std::size_t segmentCount(const RegionSegments& order)
{
    return order.inScanOrder ? order.segments->labels.size() : order.begins.size();
}

inline SegmentRange allSegments(const RegionSegments& order)
{
    const std::size_t first = static_cast<std::size_t>(order.segments->firstRow);
    return SegmentRange{0, segmentCount(order), first, std::max<std::size_t>(bitRows(*order.segments), first)};
}

// Where the j-th segment in report order lies, when report order is not scan
// order: row y, columns [x, end). The row of its begin comes by a
// multiplication, and its end from that row's bits.
struct OrderedSegment
{
    std::size_t y;
    std::uint32_t x;
    std::uint32_t end;
};

inline OrderedSegment orderedSegment(const RegionSegments& order, const RowDivider& rows, std::size_t j)
{
    const std::uint32_t begin = order.begins[j];
    const std::uint32_t row = windowRow(rows, begin); // y - firstRow
    const std::size_t y = static_cast<std::size_t>(row) + static_cast<std::size_t>(order.segments->firstRow);
    const std::size_t x =
        static_cast<std::size_t>(begin - row * rows.width) + static_cast<std::size_t>(order.segments->firstColumn);
    return OrderedSegment{y, static_cast<std::uint32_t>(x), segmentEnd(*order.segments, y, x)};
}

// Calls put(j, y, x, end) for the j-th segment in report order, for the
// segments of `range`: row y, columns [x, end).
template <typename Put>
void forEachOrderedSegment(const RegionSegments& order, const SegmentRange& range, Put put)
{
    const LabelledSegments& labelled = *order.segments;
    if (order.inScanOrder)
    {
        forEachSegmentInRows(labelled, range.firstRow, range.endRow, range.first, put);
        return;
    }
    const RowDivider rows = makeRowDivider(labelled.cols, labelled.firstColumn);
    for (std::size_t j = range.first; j < range.end; ++j)
    {
        const OrderedSegment segment = orderedSegment(order, rows, j);
        put(j, segment.y, segment.x, segment.end);
    }
}

// Groups the segments with a counting pass, a placement of every label and a
// second pass that puts each segment at its label's next place; where scan
// order already is report order, it only marks where regions start. The
// regions whose roots are dropped (kDroppedRoot) are left out. Reads the
// segments and the resolved table; the segments must outlive the result.
RegionSegments orderSegments(const LabelledSegments& labelled, const LabelTable& table);
