#pragma once

// The regions' table, on the text buffer: a row per region in report order.

#include "labelling.hpp"
#include "segment_grouping.hpp"
#include "text_buffer.hpp"

#include <string>

// A row per region of `order`, numbered from 1, in `format`; its picture
// column is `picture`. No header.
void writeRegionTable(const RegionSegments& order, TextBuffer& text, TableFormat format, const std::string& picture);

// The header row of the format, line end included ("" for JSON Lines).
std::string tableHeader(TableFormat format);
