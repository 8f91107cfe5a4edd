#pragma once

// A tile job's parts, from its labelled segments.

#include "labelling.hpp"
#include "regions/region_record.hpp"
#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"
#include "tiles/parts_form.hpp"

#include <string>
#include <vector>

// The parts of a labelled tile: its numbered regions with their measures
// (region k at k - 1, moved to the whole picture's coordinates), and the
// runs of its four outer rows and columns. The tile lies at the options'
// tileX, tileY in a picture of wholeWidth x wholeHeight that `picture`
// names.
Parts tileParts(const LabelledSegments& labelled, const LabelTable& table, std::vector<RegionMeasures> measures,
                int rows, const LabellingOptions& options, int wholeWidth, int wholeHeight, const std::string& picture);
