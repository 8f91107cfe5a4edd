#pragma once

// The second stage: every label of the raster pass's table pointed at its
// region's root.

#include "scan/label_table.hpp"

// Points every entry of the table that is not a root at its root, the smallest
// label of its region.
void resolveLabels(LabelTable& table);
