#pragma once

// The labelled foreground as the raster pass leaves it for the later stages.

#include "common/page_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// A stripe of rows that the raster pass labelled on a thread of its own,
// for the stages that work on the stripes at once: its segments carry the
// labels it made (firstLabel on) and, below it, labels of the stripes above
// (aboveLabels, ascending).
struct SegmentStripe
{
    int firstRow = 0;
    std::size_t firstSegment = 0;
    int firstLabel = 1;
    std::vector<int> aboveLabels;
};

// The labelled foreground of the scanned window, kept as segments: stretches
// of one row's foreground with one provisional label. A segment begins at the
// first pixel of every run and wherever a join changes the label, and runs to
// the next segment's begin or to the end of its run, whichever comes first.
struct LabelledSegments
{
    int cols = 0;
    // The first labelled row and column: 1, or 0 when every pixel is, or
    // when a tile's row 0 or column 0 is not the whole picture's.
    int firstRow = 1;
    int firstColumn = 1;
    std::size_t wordsPerRow = 0;
    // Bit x of row y's words is set where grey(y, x) is foreground; rows and
    // columns before the first labelled ones, outside the window, are clear.
    Buffer<std::uint64_t> foreground;
    // The same layout, a bit where a segment begins.
    Buffer<std::uint64_t> segmentStarts;
    // One label per segment, in scan order.
    Buffer<int> labels;
    // The stripes in order, when the pass was cut into more than one.
    std::vector<SegmentStripe> stripes;
};

// Rows of the bit planes, row 0 included: the picture's rows.
inline std::size_t bitRows(const LabelledSegments& labelled)
{
    return labelled.wordsPerRow > 0 ? labelled.foreground.size() / labelled.wordsPerRow : 0;
}

// The pass's stripes, or the whole window as one.
inline std::vector<SegmentStripe> segmentStripes(const LabelledSegments& labelled)
{
    if (!labelled.stripes.empty())
        return labelled.stripes;
    return {SegmentStripe{labelled.firstRow, 0, 1, {}}};
}

// The row after stripe k of `stripes`.
inline std::size_t stripeEndRow(const LabelledSegments& labelled, const std::vector<SegmentStripe>& stripes,
                                std::size_t k)
{
    return k + 1 < stripes.size() ? static_cast<std::size_t>(stripes[k + 1].firstRow) : bitRows(labelled);
}
