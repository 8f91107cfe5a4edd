#pragma once

// The regions' table, on the text buffer: a row per region in number order.

#include "labelling.hpp"
#include "regions/region_measures.hpp"
#include "common/text_buffer.hpp"

#include <functional>
#include <string>

// A row per region of `order`, numbered from 1, in `format`; its picture
// column is `picture`. No header.
void writeRegionTable(const RegionSegments& order, TextBuffer& text, TableFormat format, const std::string& picture);
// The same for regions measured elsewhere: region k is measuresOf(k - 1).
void writeRegionTable(std::size_t regions, const std::function<RegionMeasures(std::size_t)>& measuresOf,
                      TextBuffer& text, TableFormat format, const std::string& picture);

// The header row of the format, line end included ("" for JSON Lines).
std::string tableHeader(TableFormat format);
