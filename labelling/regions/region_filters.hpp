#pragma once

// The filters: regions left out before anything is numbered, painted or
// written, in a labelling and in the merge of tiles alike.

#include "labelling.hpp"
#include "regions/region_measures.hpp"
#include "scan/label_table.hpp"
#include "scan/segment_grouping.hpp"

#include <cstdint>

// What leaves a region out: fewer pixels than minArea, or with excludeBorder
// a pixel on the first or last labelled row or column.
struct RegionFilter
{
    std::uint64_t minArea = 0;
    bool excludeBorder = false;
    std::uint32_t firstColumn = 1, firstRow = 1, lastColumn = 0, lastRow = 0;
};

inline bool keptByFilter(const RegionMeasures& region, const RegionFilter& filter)
{
    const bool touchesBorder = region.left == filter.firstColumn || region.y == filter.firstRow ||
                               region.right == filter.lastColumn || region.bottom == filter.lastRow;
    return region.area >= filter.minArea && !(filter.excludeBorder && touchesBorder);
}

// Whether the options leave any region out.
bool filtersRegions(const LabellingOptions& options);

// Marks the root of every region that the options leave out as kDroppedRoot;
// `order` is the resolved table's, of a picture of `rows` rows. Returns
// whether any was.
bool dropRegions(const RegionSegments& order, LabelTable& table, const LabellingOptions& options, int rows);
