#pragma once

// The labelled segments one by one in scan order, from the raster pass's bit
// rows: shared by the grouping, which puts them in report order, and by the
// report, which finds where each ends.

#include "common/bits.hpp"
#include "scan/labelled_segments.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Where the segment that begins at column x of a row ends: at the next
// segment's begin or the first background pixel after x, whichever comes
// first, or at cols when neither comes before the row's end.
inline std::uint32_t segmentEnd(const std::uint64_t* rowBits, const std::uint64_t* rowStarts, std::size_t wordCount,
                                std::size_t x, int cols)
{
    std::size_t w = x / 64;
    std::uint64_t stops = (rowStarts[w] | ~rowBits[w]) & (~std::uint64_t(0) << (x % 64) << 1);
    while (stops == 0)
    {
        if (++w == wordCount)
            return static_cast<std::uint32_t>(cols);
        stops = rowStarts[w] | ~rowBits[w];
    }
    const std::size_t end = 64 * w + static_cast<std::size_t>(lowestBit(stops));
    return static_cast<std::uint32_t>(std::min(end, static_cast<std::size_t>(cols)));
}

// Calls put(j, y, x) for the j-th segment in scan order, which begins at
// column x of row y, for the rows [firstRow, endRow); `j` is the index of the
// first segment of firstRow.
template <typename Put>
void forEachSegmentBeginInRows(const LabelledSegments& labelled, std::size_t firstRow, std::size_t endRow,
                               std::size_t j, Put put)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    for (std::size_t y = firstRow; y < endRow; ++y)
    {
        const std::uint64_t* rowStarts = labelled.segmentStarts.data() + y * wordCount;
        for (std::size_t w = 0; w < wordCount; ++w)
            for (std::uint64_t rest = rowStarts[w]; rest != 0; rest &= rest - 1)
                put(j++, y, static_cast<std::uint32_t>(64 * w + static_cast<std::size_t>(lowestBit(rest))));
    }
}

template <typename Put>
void forEachSegmentBegin(const LabelledSegments& labelled, Put put)
{
    forEachSegmentBeginInRows(labelled, static_cast<std::size_t>(labelled.firstRow), bitRows(labelled), 0, put);
}

// The segments in rows before each row: entry y counts those of rows
// [firstRow, y), entry bitRows() all of them.
inline std::vector<std::size_t> segmentsBeforeRows(const LabelledSegments& labelled)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    const std::size_t rows = bitRows(labelled);
    std::vector<std::size_t> before(std::max<std::size_t>(rows, 1) + 1, 0);
    for (std::size_t y = static_cast<std::size_t>(labelled.firstRow); y < rows; ++y)
    {
        before[y + 1] = before[y] + bitCount(labelled.segmentStarts.data() + y * wordCount, wordCount);
    }
    return before;
}

// Where the segment that begins at column x of row y ends.
inline std::uint32_t segmentEnd(const LabelledSegments& labelled, std::size_t y, std::size_t x)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    return segmentEnd(labelled.foreground.data() + y * wordCount, labelled.segmentStarts.data() + y * wordCount,
                      wordCount, x, labelled.cols);
}

// Calls put(j, y, x, end) for the j-th segment in scan order: row y, columns
// [x, end); for the rows [firstRow, endRow), whose first segment is the j-th.
template <typename Put>
void forEachSegmentInRows(const LabelledSegments& labelled, std::size_t firstRow, std::size_t endRow, std::size_t j,
                          Put put)
{
    forEachSegmentBeginInRows(labelled, firstRow, endRow, j, [&](std::size_t k, std::size_t y, std::uint32_t x) {
        put(k, y, x, segmentEnd(labelled, y, x));
    });
}

template <typename Put>
void forEachSegment(const LabelledSegments& labelled, Put put)
{
    forEachSegmentInRows(labelled, static_cast<std::size_t>(labelled.firstRow), bitRows(labelled), 0, put);
}
