#include "stages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The neighbours of the pixel x being labelled, in the row above (u, a) and in
// its own row (l); rows and columns before the scanned window count as
// background:
//
//     +---+---+
//     | a | u |    u: upper (x, y - 1)    a: upper-left (x - 1, y - 1)
//     +---+---+
//     | l | x |    l: left (x - 1, y)
//     +---+---+
//
// Only l and u join x (4-connectivity). a is read only to know that l and u are
// already joined through it.
//
// A pixel gets the smaller of the roots of l and u; when both exist and differ,
// the larger root is linked to the smaller, so every root is the smallest label
// of its region. Only two kinds of pixel can change the current root, the
// events: the first pixel of a run (l background), and a pixel whose u starts a
// run above (l and u foreground, a background: u may belong to another tree).
// Every other pixel has the label of the pixel before it, so a row's labels are
// known from its events alone: a segment starts at the first pixel of every
// run, and wherever a join changes the label.

// The label table while a row is labelled: entries 0 to count - 1 are in use,
// and there is room for every label the row can start.
struct TableView
{
    int* entries;
    int count;
};

int findRoot(TableView& table, int label)
{
    // Path halving: each visited entry skips to its grandparent, which keeps the
    // chains short without a second walk.
    while (table.entries[label] != label)
    {
        table.entries[label] = table.entries[table.entries[label]];
        label = table.entries[label];
    }
    return label;
}

// Joins the tree of the upper label to the current root; returns the root of
// both, the smaller one.
int joinUp(TableView& table, int upLabel, int root)
{
    const int upRoot = findRoot(table, upLabel);
    if (upRoot < root)
    {
        table.entries[root] = upRoot;
        return upRoot;
    }
    if (upRoot > root)
        table.entries[upRoot] = root;
    return root;
}

int popCount(std::uint64_t bits)
{
    // The SWAR count: no instruction that every x86-64 lacks, no library call.
    bits = bits - ((bits >> 1) & 0x5555555555555555u);
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

// Bit x of the row's words is set when grey[x] is foreground; bit 0 (column 0,
// outside the scanned window) is always clear. Sixteen pixels per compare.
void foregroundBits(const uchar* grey, int cols, std::uint64_t* words)
{
    const int wordCount = (cols + 63) / 64;
    for (int w = 0; w < wordCount; ++w)
    {
        const int begin = 64 * w;
        const int end = std::min(begin + 64, cols);
        std::uint64_t bits = 0;
        int x = begin;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= end; x += 16)
        {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
            const unsigned background = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)));
            bits |= std::uint64_t(~background & 0xFFFFu) << (x - begin);
        }
#endif
        for (; x < end; ++x)
            bits |= std::uint64_t(grey[x] != 0) << (x - begin);
        words[w] = bits;
    }
    words[0] &= ~std::uint64_t(1);
}

// The events of a word of 64 pixels, from the row's bits and the row above's,
// with the bits of the words before (the pixel left of bit 0); and a, the
// upper-left neighbours.
struct WordEvents
{
    std::uint64_t starts;
    std::uint64_t joins;
    std::uint64_t upLeft;
};

WordEvents wordEvents(std::uint64_t p, std::uint64_t u, std::uint64_t& leftCarry, std::uint64_t& upLeftCarry)
{
    const std::uint64_t l = (p << 1) | leftCarry;
    const std::uint64_t a = (u << 1) | upLeftCarry;
    leftCarry = p >> 63;
    upLeftCarry = u >> 63;
    return WordEvents{p & ~l, p & l & u & ~a, a};
}

// The label of the row above at window index `at`, a foreground pixel: the
// label of the last of its segments that begins at or before it. The lookups of
// a row go left to right, so `up` only moves on. What follows the row above's
// last segment begins after every pixel of that row: this row's first segment,
// or until there is one, the sentinel that labelRow puts in its place.
int labelAbove(const LabelledSegment*& up, std::uint32_t at)
{
    while (up[1].begin <= at)
        ++up;
    return up->label;
}

// Labels one row from its events, 64 pixels at a time: the pixels between two
// events cost nothing. The row above's segments start at `up` and end where
// this row's start, at `out`, which has room for one more segment than the row
// can have; returns the end of this row's.
//
// Where u is foreground and a is not, u is the first pixel of a run, so a
// segment above begins there: its label is read from upStartLabels, which
// holds the label of every segment of the row above at the column where it
// begins (startLabels is the same for this row). Only a run that starts under
// the middle of a run above needs the walk through the segments above.
LabelledSegment* labelRow(const std::uint64_t* rowBits, const std::uint64_t* upBits, std::size_t wordCount,
                          std::uint32_t rowStart, std::uint32_t upRowStart, const LabelledSegment* up,
                          const int* upStartLabels, int* startLabels, LabelledSegment* out, TableView& table)
{
    *out = LabelledSegment{std::numeric_limits<std::uint32_t>::max(), 0};
    std::uint64_t leftCarry = 0;
    std::uint64_t upLeftCarry = 0;
    int root = 0;
    for (std::size_t w = 0; w < wordCount; ++w)
    {
        const std::uint64_t u = upBits[w];
        const WordEvents events = wordEvents(rowBits[w], u, leftCarry, upLeftCarry);
        const std::uint64_t all = events.starts | events.joins;
        const std::uint64_t base = 64 * w;
        // Two kinds of word take a shorter loop of their own: where every event
        // starts a new label (a checkerboard's rows), and where every event
        // starts a run under a run that starts above (stripes one pixel wide).
        if (all == (events.starts & ~u))
        {
            for (std::uint64_t rest = all; rest != 0; rest &= rest - 1)
            {
                const std::size_t x = base + static_cast<std::size_t>(lowestBit(rest));
                table.entries[table.count] = table.count;
                root = table.count++;
                *out++ = LabelledSegment{rowStart + static_cast<std::uint32_t>(x) - 1, root};
                startLabels[x] = root;
            }
            continue;
        }
        if (all == (events.starts & u & ~events.upLeft))
        {
            for (std::uint64_t rest = all; rest != 0; rest &= rest - 1)
            {
                const std::size_t x = base + static_cast<std::size_t>(lowestBit(rest));
                root = findRoot(table, upStartLabels[x]);
                *out++ = LabelledSegment{rowStart + static_cast<std::uint32_t>(x) - 1, root};
                startLabels[x] = root;
            }
            continue;
        }
        for (std::uint64_t rest = all; rest != 0; rest &= rest - 1)
        {
            const int i = lowestBit(rest);
            const std::uint64_t bit = std::uint64_t(1) << i;
            const std::size_t x = base + static_cast<std::size_t>(i);
            // Column x is window column x - 1.
            const std::uint32_t column = static_cast<std::uint32_t>(x) - 1;
            if (events.starts & bit)
            {
                if (!(u & bit))
                {
                    table.entries[table.count] = table.count;
                    root = table.count++;
                }
                else if (events.upLeft & bit)
                    root = findRoot(table, labelAbove(up, upRowStart + column));
                else
                    root = findRoot(table, upStartLabels[x]);
            }
            else
            {
                const int joined = joinUp(table, upStartLabels[x], root);
                if (joined == root)
                    continue;
                root = joined;
            }
            *out++ = LabelledSegment{rowStart + column, root};
            startLabels[x] = root;
        }
    }
    return out;
}

} // namespace

int rasterPass(const cv::Mat& grey, LabelledSegments& labelled, Buffer<int>& labelTable, TextBuffer& text)
{
    CV_Assert(grey.type() == CV_8UC1);
    const int rows = grey.rows;
    const int cols = grey.cols;

    // A label starts only where l and u are both background, so no two starts
    // are neighbours: at most every other pixel of the window starts one. Checked
    // before anything is read or written, so a refused picture leaves no
    // partial output.
    const std::int64_t window = std::int64_t(std::max(rows - 1, 0)) * std::max(cols - 1, 0);
    const std::int64_t labelBound = (window + 1) / 2;
    if (labelBound > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("labelRegions: a " + std::to_string(cols) + " x " + std::to_string(rows) +
                                " picture can hold " + std::to_string(labelBound) +
                                " regions, more than a 32-bit label counts");

    // Room for every label the picture can start, reserved but not touched:
    // the table never moves, and only the entries in use take memory.
    labelTable.clear();
    labelTable.reserve(static_cast<std::size_t>(labelBound) + 1);
    labelTable.push_back(0); // label 0: background

    labelled = LabelledSegments{};
    labelled.cols = cols;
    if (grey.empty())
        return 0;
    const std::size_t wordCount = static_cast<std::size_t>((cols + 63) / 64);
    labelled.wordsPerRow = wordCount;

    // First the foreground as bits, an eighth of the grey picture, and the
    // number of events: at most one segment each, so the segments can be given
    // their room at once and never move.
    labelled.foreground.resize(static_cast<std::size_t>(rows) * wordCount);
    std::fill_n(labelled.foreground.begin(), wordCount, 0); // row 0 is background; the others are written in full
    std::size_t eventCount = 0;
    for (int y = 1; y < rows; ++y)
    {
        std::uint64_t* rowBits = labelled.foreground.data() + static_cast<std::size_t>(y) * wordCount;
        const std::uint64_t* upBits = rowBits - wordCount;
        foregroundBits(grey.ptr(y), cols, rowBits);
        std::uint64_t leftCarry = 0;
        std::uint64_t upLeftCarry = 0;
        for (std::size_t w = 0; w < wordCount; ++w)
        {
            const WordEvents events = wordEvents(rowBits[w], upBits[w], leftCarry, upLeftCarry);
            eventCount += static_cast<std::size_t>(popCount(events.starts | events.joins));
        }
    }
    // One more for the sentinel after the last row's segments.
    labelled.segments.resize(eventCount + 1);

    // A row starts at most one label per two columns; the table is kept that
    // far ahead of the labels in use.
    const std::size_t rowLabelBound = static_cast<std::size_t>(cols / 2 + 1);
    const std::uint32_t width = static_cast<std::uint32_t>(cols - 1);
    TableView table{labelTable.data(), 1};
    LabelledSegment* const first = labelled.segments.data();
    LabelledSegment* rowSegments = first;
    LabelledSegment* upSegments = first;
    Buffer<int> startLabels(static_cast<std::size_t>(cols));
    Buffer<int> upStartLabels(static_cast<std::size_t>(cols));
    for (int y = 1; y < rows; ++y)
    {
        advanceText(text, writeDecimal(textCursor(text), static_cast<std::uint32_t>(y)));
        const std::size_t needed = std::min(static_cast<std::size_t>(table.count) + rowLabelBound,
                                            labelTable.capacity());
        if (labelTable.size() < needed)
            labelTable.resize(needed);
        table.entries = labelTable.data();
        const std::uint64_t* rowBits = labelled.foreground.data() + static_cast<std::size_t>(y) * wordCount;
        const std::uint32_t rowStart = static_cast<std::uint32_t>(y - 1) * width;
        const std::uint32_t upRowStart = y > 1 ? rowStart - width : 0; // row 0 has no segments
        LabelledSegment* const rowEnd = labelRow(rowBits, rowBits - wordCount, wordCount, rowStart, upRowStart,
                                                 upSegments, upStartLabels.data(), startLabels.data(), rowSegments,
                                                 table);
        upSegments = rowSegments;
        rowSegments = rowEnd;
        std::swap(startLabels, upStartLabels);
    }
    labelled.segments.resize(static_cast<std::size_t>(rowSegments - first));
    labelTable.resize(static_cast<std::size_t>(table.count));
    return static_cast<int>(labelTable.size()) - 1;
}

void resolveLabels(Buffer<int>& labelTable)
{
    // Every entry points to a smaller label, whose entry is already its root.
    for (std::size_t label = 1; label < labelTable.size(); ++label)
        labelTable[label] = labelTable[static_cast<std::size_t>(labelTable[label])];
}
