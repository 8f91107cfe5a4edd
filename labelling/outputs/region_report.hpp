#pragma once

// The fourth stage: the region report, on the text buffer.

#include "scan/segment_grouping.hpp"
#include "common/text_buffer.hpp"

#include <cstddef>
#include <vector>

// Writes the report: per region its heading and the "(x,y)," item of each of
// its pixels, in the given order.
void writeReport(const RegionSegments& order, TextBuffer& text);

// The same text, made in `pieces` pieces on up to `makers` threads and written
// in order from this one; what `text` holds goes out first. Without a count,
// the pieces are about 512 KiB of text each, a few per maker.
void writeReportInPieces(const RegionSegments& order, TextBuffer& text, std::size_t pieces, unsigned makers);
void writeReportInPieces(const RegionSegments& order, TextBuffer& text, unsigned makers);

// About how many bytes the report has, judged by the foreground's pixels and
// the regions' headings.
std::size_t estimatedReportBytes(const RegionSegments& order);

// The segments split into about `pieces` stretches in report order, one after
// the other; in scan order each is whole rows. With `wholeRegions` no region
// is cut: a stretch ends where a region begins.
std::vector<SegmentRange> splitReport(const RegionSegments& order, std::size_t pieces, bool wholeRegions = false);

// The regions begun before each range, counted in one sweep.
std::vector<std::uint32_t> regionsBefore(const RegionSegments& order, const std::vector<SegmentRange>& ranges);
