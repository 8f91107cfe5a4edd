#pragma once

// The first stage: provisional labels for the foreground, row by row, kept as
// segments, and the label table that records which labels joined.

#include "page_memory.hpp"
#include "text_buffer.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// The label table, a union-find over the provisional labels: entry l is 0
// while label l is a root, else a smaller label of its region (after
// resolveLabels, its root). Label 0 stands for background. It has room for
// every label the picture allows, all zero until written, so a label that
// never joins another costs no write at all. Once painted, a root's entry
// holds its region's colour instead of 0, marked by the sign bit: an array of
// colours would cost a word per label in fresh memory.
struct LabelTable
{
    ZeroedArray<int> entries;
    int count = 0; // labels in use, background included
};

inline bool isRootEntry(int entry)
{
    return entry <= 0;
}

inline int rootOf(const LabelTable& table, int label)
{
    const int parent = table.entries[static_cast<std::size_t>(label)];
    return isRootEntry(parent) ? label : parent;
}

// A root's entry that holds the colour packed in 24 bits.
inline int paintedRoot(std::uint32_t colour)
{
    return static_cast<int>(colour | 0x80000000u);
}

inline std::uint32_t colourOf(int rootEntry)
{
    return static_cast<std::uint32_t>(rootEntry) & 0xFFFFFFu;
}

// The labelled foreground of the scanned window, kept as segments: stretches
// of one row's foreground with one provisional label. A segment begins at the
// first pixel of every run and wherever a join changes the label, and runs to
// the next segment's begin or to the end of its run, whichever comes first.
struct LabelledSegments
{
    int cols = 0;
    std::size_t wordsPerRow = 0;
    // Bit x of row y's words is set where grey(y, x) is foreground; row 0 and
    // column 0, outside the window, are clear.
    Buffer<std::uint64_t> foreground;
    // The same layout, a bit where a segment begins.
    Buffer<std::uint64_t> segmentStarts;
    // One label per segment, in scan order.
    Buffer<int> labels;
};

// Rows of the bit planes, row 0 included: the picture's rows.
inline std::size_t bitRows(const LabelledSegments& labelled)
{
    return labelled.wordsPerRow > 0 ? labelled.foreground.size() / labelled.wordsPerRow : 0;
}

// Raster pass: writes every scanned row's number to `text` and gives every
// foreground pixel of the scanned window (rows and columns from 1) a provisional
// label, as segments. Returns the label count.
int rasterPass(const cv::Mat& grey, LabelledSegments& labelled, LabelTable& table, TextBuffer& text);
