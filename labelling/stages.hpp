#pragma once

// The stages of labelRegions, one function each, for the benchmarks and the
// tests that look at one stage alone. The driver only needs labelling.hpp.

#include "page_memory.hpp"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// labelRegions with its text going to `out` instead of standard output.
void labelRegionsTo(const cv::Mat& grey, cv::Mat& colour, std::FILE* out);

// Text leaves through one buffer in large chunks: a library call per item
// would cost more than formatting it.
struct TextBuffer
{
    std::FILE* file;
    Buffer<char> bytes;
    std::size_t used;
};

// The longest single item: a heading or "(x,y)," with two 10-digit numbers.
constexpr std::size_t kMaxItemBytes = 32;

// A buffer for about `expectedBytes` of text (any amount fits: it is written
// out whenever full), at most one large chunk.
TextBuffer makeTextBuffer(std::FILE* file, std::size_t expectedBytes = std::size_t(-1));
// Hands everything buffered to the FILE (without fflush).
void flushText(TextBuffer& text);

// Room for at least kMaxItemBytes at the returned pointer; write there, then
// advanceText with the end of what was written.
inline char* textCursor(TextBuffer& text)
{
    if (text.bytes.size() - text.used < kMaxItemBytes)
        flushText(text);
    return text.bytes.data() + text.used;
}

inline void advanceText(TextBuffer& text, const char* end)
{
    text.used = static_cast<std::size_t>(end - text.bytes.data());
}

// "00" "01" ... "99": two digits per table lookup halve the divisions.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal at out and returns the end; no terminator. Inline: it is
// called for every pixel of the report.
inline char* writeDecimal(char* out, std::uint32_t v)
{
    int digits = 1;
    for (std::uint64_t limit = 10; digits < 10 && v >= limit; limit *= 10)
        ++digits;
    char* const end = out + digits;
    char* p = end;
    while (v >= 100)
    {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
    {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * v, 2);
    }
    else
    {
        *--p = static_cast<char>('0' + v);
    }
    return end;
}

// The position of the lowest set bit of a word that is not 0.
inline int lowestBit(std::uint64_t bits)
{
#if defined(__GNUC__)
    return __builtin_ctzll(bits);
#else
    int i = 0;
    for (; !(bits & 1); bits >>= 1)
        ++i;
    return i;
#endif
}

// The position of the highest set bit of a word that is not 0.
inline int highestBit(std::uint64_t bits)
{
#if defined(__GNUC__)
    return 63 - __builtin_clzll(bits);
#else
    int i = 63;
    for (; !(bits >> 63); bits <<= 1)
        --i;
    return i;
#endif
}

// The label table, a union-find over the provisional labels: entry l is 0
// while label l is a root, else a smaller label of its region (after
// resolveLabels, its root). Label 0 stands for background. It has room for
// every label the picture allows, all zero until written, so a label that
// never joins another costs no write at all.
struct LabelTable
{
    ZeroedArray<int> entries;
    int count = 0; // labels in use, background included
};

inline int rootOf(const LabelTable& table, int label)
{
    const int parent = table.entries[static_cast<std::size_t>(label)];
    return parent != 0 ? parent : label;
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

// Raster pass: writes every scanned row's number to `text` and gives every
// foreground pixel of the scanned window (rows and columns from 1) a provisional
// label, as segments. Returns the label count.
int rasterPass(const cv::Mat& grey, LabelledSegments& labelled, LabelTable& table, TextBuffer& text);

// Points every entry of the table that is not a root at its root, the smallest
// label of its region.
void resolveLabels(LabelTable& table);

// The window indices [begin, end) of one row.
struct Segment
{
    std::uint32_t begin;
    std::uint32_t end;
};

// The segments in report order: region by region in ascending order of roots,
// within a region label by label in ascending order, within a label in scan
// order.
struct RegionSegments
{
    Buffer<Segment> segments;
    // Bit j is set where segments[j] is the first of its region: a bit per
    // segment instead of an index per region, which on a checkerboard is one
    // per two pixels.
    std::vector<std::uint64_t> regionStarts;
};

inline bool startsRegion(const RegionSegments& order, std::size_t j)
{
    return (order.regionStarts[j / 64] >> (j % 64)) & 1;
}

inline void markRegionStart(std::vector<std::uint64_t>& regionStarts, std::size_t j)
{
    regionStarts[j / 64] |= std::uint64_t(1) << (j % 64);
}

// Groups the segments with a counting pass, a placement of every label and a
// second pass that puts each segment at its label's next place; where scan
// order already is report order, it copies them instead. Takes the segments
// and the resolved table, and releases both before it returns.
RegionSegments orderSegments(LabelledSegments labelled, LabelTable table);

// The row of each pixel of a sequence of window indices that mostly stays in
// its row or moves on to the next: a division only for longer jumps.
struct RowTracker
{
    std::uint32_t width; // of the window, at least 1
    std::uint64_t y;
    std::uint64_t rowStart;
    std::uint64_t rowEnd;
};

inline RowTracker makeRowTracker(int cols)
{
    return RowTracker{static_cast<std::uint32_t>(cols > 1 ? cols - 1 : 1), 0, 0, 0};
}

// Moves to the row of `pixel`; true when that is another row than before.
inline bool enterRow(RowTracker& rows, std::uint32_t pixel)
{
    if (pixel >= rows.rowStart && pixel < rows.rowEnd)
        return false;
    rows.y = (pixel >= rows.rowEnd && pixel < rows.rowEnd + rows.width) ? rows.y + 1 : pixel / rows.width + 1;
    rows.rowStart = (rows.y - 1) * rows.width;
    rows.rowEnd = rows.rowStart + rows.width;
    return true;
}

// Writes the report: per region its heading and the "(x,y)," item of each of
// its pixels, in the given order.
void writeReport(const RegionSegments& order, int cols, TextBuffer& text);

// Paints every region into `colour` (the picture the labels came from, in
// blue, green, red) in a colour of three rand() % 255 draws, region by region.
void paintRegions(const RegionSegments& order, cv::Mat& colour);
