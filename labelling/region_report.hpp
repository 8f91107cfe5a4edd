#pragma once

// The fourth stage: the region report, on the text buffer.

#include "segment_grouping.hpp"
#include "text_buffer.hpp"

// Writes the report: per region its heading and the "(x,y)," item of each of
// its pixels, in the given order.
void writeReport(const RegionSegments& order, TextBuffer& text);
