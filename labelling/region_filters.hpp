#pragma once

// The filters: regions left out before anything is numbered for the user,
// painted or written.

#include "label_table.hpp"
#include "labelling.hpp"
#include "region_measures.hpp"

// Whether the options leave any region out.
bool filtersRegions(const LabellingOptions& options);

// Of the numbered regions of a picture of `rows` rows and `cols`
// columns labelled from `origin`: the roots of those the options leave out
// become kDroppedRoot, the others are numbered anew, 1, 2, ... in the same
// order, and `measures` keeps theirs alone, in that order. Returns how many
// are kept.
std::size_t dropRegions(LabelTable& table, RegionMeasures* measures,
                        const LabellingOptions& options, int rows, int cols, int origin);
