#pragma once

// The regions' measures summed from their segments: no second look at the
// pixels. Walked grouped by region they need no array of regions; a picture
// of few regions may be summed in scan order.

#include "common/page_memory.hpp"
#include "regions/region_record.hpp"
#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"
#include "scan/segment_grouping.hpp"

#include <cstddef>
#include <cstdint>

// Calls done(measures) for each region of `order`, in its order. A region's
// first segment in report order is its root's first in scan order, which
// holds the region's first pixel: the root was made there.
// `range` holds whole regions: forEachRegionMeasures(order, done) all of them.
template <typename Done>
void forEachRegionMeasures(const RegionSegments& order, const SegmentRange& range, Done done)
{
    RegionMeasures region;
    bool open = false;
    forEachOrderedSegment(order, range, [&](std::size_t j, std::size_t y, std::uint32_t x, std::uint32_t end) {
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

template <typename Done>
void forEachRegionMeasures(const RegionSegments& order, Done done)
{
    forEachRegionMeasures(order, allSegments(order), done);
}

// The same measures without the grouping: one pass over the segments in scan
// order, each added to its region's place in an array of the numbered
// regions, region k at k - 1. A region's first segment in scan order holds
// its first pixel. For pictures of few regions, where this array is smaller
// than what the grouping takes.
ZeroedArray<RegionMeasures> measureInScanOrder(const LabelledSegments& labelled, const LabelTable& table,
                                               std::size_t regions);
