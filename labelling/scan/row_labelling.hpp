#pragma once

// The raster pass's labelling of one row from the row above, and of a stretch
// of rows in turn: the kernel that the pass runs on the whole window or, in
// stripes, on each stripe.

#include "common/bits.hpp"
#include "common/page_memory.hpp"
#include "common/union_find.hpp"
#include "labelling.hpp"
#include "scan/foreground.hpp"
#include "scan/labelled_segments.hpp"

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

// The neighbours of the pixel x being labelled, in the row above (a, u, b) and
// in its own row (l); rows and columns outside the scanned window count as
// background:
//
//     +---+---+---+
//     | a | u | b |    a: upper-left (x - 1, y - 1)   u: upper (x, y - 1)
//     +---+---+---+    b: upper-right (x + 1, y - 1)
//     | l | x |
//     +---+---+        l: left (x - 1, y)
//
// With 4-connectivity only l and u join x; a is read only to know that l and u
// are already joined through it. With 8-connectivity a and b join x too: a run
// joins every run above that overlaps it or touches it at a corner.
//
// A pixel gets the smallest of the roots of its neighbours; when they differ,
// the larger roots are linked to the smallest, so every root is the smallest
// label of its region. Only a few kinds of pixel can change the current root,
// the events: the first pixel of a run (l background), and a pixel that meets
// a new run above (4: l and u foreground, a background; 8: b foreground, u
// background, and l or a foreground, so that x already belongs to a tree).
// Every other pixel has the label of the pixel before it, so a row's labels
// are known from its events alone: a segment starts at the first pixel of
// every run, and wherever a join changes the label. This is the run-based
// labelling of He, Chao and Suzuki ("A run-based two-scan labeling
// algorithm", IEEE Trans. Image Processing 17(5), 2008), kept as bit rows.

// The events of a word of 64 pixels, from the row's bits and the row above's,
// with the bits of the words before (the pixel left of bit 0) and, at
// 8-connectivity, the first bit of the next word above (right of bit 63); and
// the neighbours above that the events read.
struct WordEvents
{
    std::uint64_t starts;
    std::uint64_t joins;
    std::uint64_t upLeft;
    std::uint64_t upRight; // at 8-connectivity only
};

template <bool kEight>
inline WordEvents wordEvents(std::uint64_t p, std::uint64_t u, std::uint64_t nextU, std::uint64_t& leftCarry,
                      std::uint64_t& upLeftCarry)
{
    const std::uint64_t l = (p << 1) | leftCarry;
    const std::uint64_t a = (u << 1) | upLeftCarry;
    leftCarry = p >> 63;
    upLeftCarry = u >> 63;
    if constexpr (kEight)
    {
        const std::uint64_t b = (u >> 1) | (nextU << 63);
        return WordEvents{p & ~l, p & b & ~u & (l | a), a, b};
    }
    else
    {
        (void)nextU;
        return WordEvents{p & ~l, p & l & u & ~a, a, 0};
    }
}

// Where the lookups of one row in the row above have got to: the starts at or
// before column `scanned` have been searched, and `start` is the last of them.
struct UpCover
{
    std::size_t scanned;
    std::size_t start;
};

// The label of the row above at column x, a foreground pixel: the label of the
// segment above that begins last at or before x. The lookups of a row go left
// to right, so each word of starts above is searched at most once per row.
inline int labelAbove(const std::uint64_t* upStarts, const int* startLabels, UpCover& cover, std::size_t x)
{
    const std::size_t lowWord = cover.scanned / 64;
    std::size_t w = x / 64;
    std::uint64_t bits = upStarts[w] & (~std::uint64_t(0) >> (63 - x % 64)); // at or before x
    for (;; bits = upStarts[--w])
    {
        if (w == lowWord)
            bits &= ~((std::uint64_t(2) << (cover.scanned % 64)) - 1); // after scanned
        if (bits != 0)
        {
            cover.start = 64 * w + static_cast<std::size_t>(highestBit(bits));
            break;
        }
        if (w == lowWord)
            break; // no start since the last lookup: still the same segment
    }
    cover.scanned = x;
    return startLabels[cover.start];
}

// What labelRow reads of the row above: its foreground and segment starts,
// its labels, and for each word the count of its labels up to that word's end.
struct RowAbove
{
    const std::uint64_t* bits;
    const std::uint64_t* starts;
    const int* labels;
    const std::uint32_t* wordEnds;
};

// A word whose every event starts a new label (a checkerboard's rows): a
// new root at each, whose entry stays 0. Returns the end of the labels.
inline int* labelNewRuns(std::uint64_t events, std::size_t base, int* startLabels, int* out, int& nextLabel,
                         int& root)
{
    for (std::uint64_t rest = events; rest != 0; rest &= rest - 1)
    {
        root = nextLabel++;
        *out++ = root;
        startLabels[base + static_cast<std::size_t>(lowestBit(rest))] = root;
    }
    return out;
}

// A word whose every event starts a run under a run that starts above
// (stripes one pixel wide): each takes the root of the label above. Returns
// the end of the labels.
inline int* labelRunsBelow(std::uint64_t events, std::size_t w, const RowAbove& above, int* startLabels,
                           int* table, int* out, int& root)
{
    if (above.starts[w] == events)
    {
        // Every segment above in this word continues straight down: the
        // labels are the roots of the labels above, in order. Where a root
        // has changed, startLabels keeps the older label of the same tree,
        // which serves as well.
        const std::uint32_t first = w > 0 ? above.wordEnds[w - 1] : 0;
        const int* const up = above.labels + first;
        const std::uint32_t count = above.wordEnds[w] - first;
        for (std::uint32_t k = 0; k < count; ++k)
            out[k] = findRoot(table, up[k]);
        root = out[count - 1];
        return out + count;
    }
    for (std::uint64_t rest = events; rest != 0; rest &= rest - 1)
    {
        const std::size_t x = 64 * w + static_cast<std::size_t>(lowestBit(rest));
        const int upLabel = startLabels[x];
        root = findRoot(table, upLabel);
        *out++ = root;
        if (root != upLabel) // mostly it is still a root: no store
            startLabels[x] = root;
    }
    return out;
}

// The root of the run that starts at x, a start event: the first run above
// that x touches, from the left, or a new label; at 8-connectivity joined to
// a second run above when a and b are in two runs, u between them
// background.
template <bool kEight>
inline int startRoot(const WordEvents& events, std::uint64_t u, std::uint64_t bit, std::size_t x,
                     const RowAbove& above, UpCover& cover, int* startLabels, int* table, int& nextLabel)
{
    int root;
    if constexpr (kEight)
    {
        if (events.upLeft & bit)
            root = findRoot(table, labelAbove(above.starts, startLabels, cover, x - 1));
        else if (u & bit)
            root = findRoot(table, startLabels[x]);
        else if (events.upRight & bit)
            root = findRoot(table, startLabels[x + 1]);
        else
            root = nextLabel++;
        if (events.joins & bit)
            root = joinToRoot(table, startLabels[x + 1], root);
    }
    else if (!(u & bit))
        root = nextLabel++;
    else if (events.upLeft & bit)
        root = findRoot(table, labelAbove(above.starts, startLabels, cover, x));
    else
        root = findRoot(table, startLabels[x]);
    return root;
}

// Any other word: each start looks up its root above or takes a new one, and
// each join links the run above that it meets; a segment begins wherever the
// label changes. Returns the word's segment starts.
template <bool kEight>
inline std::uint64_t labelEvents(const WordEvents& events, std::uint64_t u, std::size_t base, const RowAbove& above,
                                 UpCover& cover, int* startLabels, int* table, int*& out, int& nextLabel, int& root)
{
    std::uint64_t segmentBits = 0;
    for (std::uint64_t rest = events.starts | events.joins; rest != 0; rest &= rest - 1)
    {
        const int i = lowestBit(rest);
        const std::uint64_t bit = std::uint64_t(1) << i;
        const std::size_t x = base + static_cast<std::size_t>(i);
        if (events.starts & bit)
        {
            root = startRoot<kEight>(events, u, bit, x, above, cover, startLabels, table, nextLabel);
        }
        else
        {
            // The run above that x meets begins at b at 8-connectivity, at u at 4.
            const int joined = joinToRoot(table, startLabels[kEight ? x + 1 : x], root);
            if (joined == root)
                continue;
            root = joined;
        }
        segmentBits |= bit;
        *out++ = root;
        startLabels[x] = root;
    }
    return segmentBits;
}

// Labels one row from its events, 64 pixels at a time: the pixels between two
// events cost nothing. Writes the row's segment starts, a label per start from
// `out` and, for each word, the count of the row's labels up to its end;
// returns the end of the labels.
//
// Where u is foreground and a is not, u is the first pixel of a run, so a
// segment above begins there: its label is read from startLabels, which holds
// at each column a label of the tree of the last segment that began there
// (its own, or its root when that was looked up). Only a run that starts
// under the middle of a run above needs to search the starts above.
//
// One startLabels serves both rows. It is read only at columns where a
// segment of the row above begins; this row overwrites such a column either
// after reading it, at the same event, or earlier in the row with a label of
// a segment right below it, which is in the same tree and so has the same
// root. At 8-connectivity the run above that begins at b is read at the event
// x, before this row writes column x + 1.
template <bool kEight>
inline int* labelRow(const std::uint64_t* rowBits, const RowAbove& above, std::uint64_t* rowStarts,
              std::uint32_t* wordEnds, std::size_t wordCount, int* startLabels, int* out, int* table,
              int& labelCount)
{
    // Counted in a local: through the reference, every store of a label could
    // change it as far as the compiler knows.
    int nextLabel = labelCount;
    int* const rowFirst = out;
    std::uint64_t leftCarry = 0;
    std::uint64_t upLeftCarry = 0;
    UpCover cover{0, 0};
    int root = 0;
    for (std::size_t w = 0; w < wordCount; wordEnds[w++] = static_cast<std::uint32_t>(out - rowFirst))
    {
        const std::uint64_t u = above.bits[w];
        const std::uint64_t nextU = kEight && w + 1 < wordCount ? above.bits[w + 1] : 0;
        const WordEvents events = wordEvents<kEight>(rowBits[w], u, nextU, leftCarry, upLeftCarry);
        const std::uint64_t all = events.starts | events.joins;
        // The neighbours above through which a run's first pixel joins a run.
        const std::uint64_t touched = kEight ? events.upLeft | u | events.upRight : u;
        // Two kinds of word take a shorter way of their own; both begin a
        // segment at every event.
        if (all == (events.starts & ~touched))
        {
            rowStarts[w] = all;
            out = labelNewRuns(all, 64 * w, startLabels, out, nextLabel, root);
        }
        else if (all == (events.starts & u & ~events.upLeft))
        {
            rowStarts[w] = all;
            out = labelRunsBelow(all, w, above, startLabels, table, out, root);
        }
        else
        {
            rowStarts[w] = labelEvents<kEight>(events, u, 64 * w, above, cover, startLabels, table, out, nextLabel,
                                               root);
        }
    }
    labelCount = nextLabel;
    return out;
}


// What the labelling of a stretch of rows carries from row to row: a label
// at each column where a segment of the row above begins, and the counts of
// this row's and the row above's labels to each word's end.
struct RowCarry
{
    Buffer<int> startLabels;
    Buffer<std::uint32_t> wordEnds;
    Buffer<std::uint32_t> upWordEnds;
};

inline RowCarry makeRowCarry(int cols, std::size_t wordCount)
{
    return RowCarry{Buffer<int>(static_cast<std::size_t>(cols)), Buffer<std::uint32_t>(wordCount, 0),
                    Buffer<std::uint32_t>(wordCount, 0)};
}

// Labels rows begin to end - 1 in turn below `above`, whose word ends are
// carry.upWordEnds and whose segments' labels carry.startLabels holds at
// their first columns: with `makeBits` each row's foreground bits first, then
// its labels from `labels` on, new ones numbered from nextLabel. Returns the
// end of the labels.
inline int* labelRows(const cv::Mat& grey, const Foreground& rule, bool eight, LabelledSegments& labelled,
                      int* table, int begin, int end, bool makeBits, RowAbove above, RowCarry& carry, int* labels,
                      int& nextLabel, LabellingProgress* progress)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    const auto labelOneRow = eight ? labelRow<true> : labelRow<false>;
    int* rowLabels = labels;
    for (int y = begin; y < end; ++y)
    {
        if (progress)
            progress->done.fetch_add(1, std::memory_order_relaxed);
        const std::size_t row = static_cast<std::size_t>(y) * wordCount;
        std::uint64_t* const rowBits = labelled.foreground.data() + row;
        if (makeBits)
            foregroundBits(grey.ptr(y), grey.cols, rowBits, rule);
        std::uint64_t* const rowStarts = labelled.segmentStarts.data() + row;
        int* const first = rowLabels;
        rowLabels = labelOneRow(rowBits, above, rowStarts, carry.wordEnds.data(), wordCount,
                                carry.startLabels.data(), rowLabels, table, nextLabel);
        std::swap(carry.wordEnds, carry.upWordEnds);
        above = RowAbove{rowBits, rowStarts, first, carry.upWordEnds.data()};
    }
    return rowLabels;
}
