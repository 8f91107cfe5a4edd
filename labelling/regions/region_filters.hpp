#pragma once

// The filters: regions left out before anything is numbered, painted or
// written.

#include "scan/label_table.hpp"
#include "labelling.hpp"
#include "scan/segment_grouping.hpp"

// Whether the options leave any region out.
bool filtersRegions(const LabellingOptions& options);

// Marks the root of every region that the options leave out as kDroppedRoot;
// `order` is the resolved table's, of a picture of `rows` rows. Returns
// whether any was.
bool dropRegions(const RegionSegments& order, LabelTable& table, const LabellingOptions& options, int rows);
