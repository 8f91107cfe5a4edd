#include "scan/raster_stripes.hpp"

#include "common/bits.hpp"
#include "common/page_memory.hpp"
#include "common/parallel_runs.hpp"
#include "common/union_find.hpp"
#include "scan/row_labelling.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

// The rows are cut into stripes, one thread each. A pixel's provisional
// label, which orders a region's pixels in the report, is the label of the
// first pixel of what it joins among the pixels scanned before it, and that
// reaches up through every stripe above. So every stripe but the first is
// labelled twice:
//
//     stripe 0   its bits and its one pass        | one thread a stripe,
//     ---------- seam                              | all at once
//     stripe 1   its bits, its counts, a first     |
//                pass with its top row as if the   |
//     ---------- seam   row above were background  |
//     stripe 2   ...
//
//  1. Each stripe makes its bits and counts its new labels (a run whose
//     first pixel touches no foreground above) and its events (where a
//     segment may begin), and the first stripe labels its rows once and for
//     all. The others label theirs on their own, in a table of their own and
//     in ranges of their own, keeping only their top and bottom rows'
//     labels; a run of the top row that touches the row above gets a
//     stand-in label, which the seam joins to the stripes above.
//  2. On this thread: the counts number every stripe's new labels as one
//     pass would. Then the seams in order: before the seam above stripe k is
//     joined, the sets hold what stripes 0 to k - 1 join, so the roots of the
//     row above stripe k are those that one pass has there. They are kept;
//     then the seam is joined, as the tiles' merge joins regions.
//  3. The second pass, stripes 1 and on at once, in the one table: each
//     labels its rows again below its kept row above, as one pass does. The
//     roots above stand in it as labels of its own just below its new ones
//     (P of them, in the roots' order), so it touches no entry of another
//     stripe; afterwards each links to its root, and its labels are renamed
//     to it, and the joins it made between roots above are made there. Its
//     labels go after those of the stripes above, with room for its events.
//
// The table then has P spare labels before each stripe's, which link to
// roots and label no segment; the labels are moved together where a stripe
// had fewer segments than events. The regions, each segment's label up to a
// renaming that keeps their order, and so every output are those of one pass
// over the whole window at any count of stripes. The stripes and seams are
// those of OpenCV's parallel labelling (Bolelli, Cancilla and Grana, "Two
// more strategies to speed up connected components labeling algorithms",
// ICIAP 2017), here on the run-based pass.

namespace {

struct Stripe
{
    int begin = 0; // rows begin to end - 1
    int end = 0;
    std::int64_t topNew = 0;   // new labels of the top row, by the real row above
    std::int64_t innerNew = 0; // new labels of the rows below it
    std::int64_t events = 0;   // the most segments its rows can have
    int firstLabel = 0;        // its first new label in one pass's numbering
    // The first pass's numbers in its own table: the stand-ins from
    // firstPassStandIns, the new labels from firstPassBase.
    int firstPassStandIns = 0; // its range begins with them
    int firstPassBase = 0;
    std::size_t reservedAt = 0;
    std::size_t labelCount = 0;
    // The first pass's labels of its top and bottom rows (below the first).
    std::vector<int> topLabels;
    std::vector<int> bottomLabels;
    // The row above as the first pass cut it into segments, each segment's
    // root in what the stripes above join.
    Buffer<std::uint64_t> aboveStarts;
    std::vector<int> aboveRoots;
    // In the one table: where its stand-ins for the roots above begin, its
    // new labels right after them.
    int standInBase = 0;
    // The second pass's joins between roots above: (root, root it joined).
    std::vector<std::pair<int, int>> aboveJoins;
    // In the one table: its first new label, and the roots above, ascending,
    // which are the only other labels its segments carry.
    int ownBase = 1;
    std::vector<int> roots;
};

std::vector<Stripe> divideRows(int firstRow, int rows, unsigned stripes)
{
    const int count = rows - firstRow;
    stripes = std::max(1u, std::min(stripes, static_cast<unsigned>(count)));
    std::vector<Stripe> divided(stripes);
    for (unsigned k = 0; k < stripes; ++k)
    {
        divided[k].begin = firstRow + static_cast<int>(std::int64_t(count) * k / stripes);
        divided[k].end = firstRow + static_cast<int>(std::int64_t(count) * (k + 1) / stripes);
    }
    return divided;
}

// The first pass's numbers: every stripe's labels in a range of its own,
// room for a stand-in per run of its top row and then a label per run of its
// rows, so that the stripes need not wait for each other's counts, and the
// entries they write lie together. False when they would pass a 32-bit
// label. (A stand-in below its stripe's labels may root a set of them for a
// while; its run touches the row above, so the seam joins it to a smaller
// label before any root is kept.)
bool reserveFirstPassLabels(std::vector<Stripe>& stripes, int cols, std::int64_t& end)
{
    const std::int64_t runsPerRow = (std::int64_t(cols) + 1) / 2;
    end = 1;
    for (Stripe& stripe : stripes)
    {
        const std::int64_t rows = stripe.end - stripe.begin;
        const std::int64_t standIns = &stripe == &stripes[0] ? 0 : runsPerRow;
        stripe.firstPassStandIns = static_cast<int>(std::min<std::int64_t>(end, std::numeric_limits<int>::max()));
        stripe.firstPassBase =
            static_cast<int>(std::min<std::int64_t>(end + standIns, std::numeric_limits<int>::max()));
        end += standIns + rows * runsPerRow;
    }
    return end < std::numeric_limits<std::int32_t>::max();
}

// A row's runs, its new labels (a run whose first pixel touches no
// foreground of `up`) and its events (where a segment may begin), with `up`
// the row above (nullptr: a background row).
struct RowCounts
{
    std::int64_t newLabels = 0;
    std::int64_t runs = 0;
    std::int64_t events = 0;
};

template <bool kEight>
void countRow(const std::uint64_t* bits, const std::uint64_t* up, std::size_t wordCount, RowCounts& counts)
{
    std::uint64_t leftCarry = 0;
    std::uint64_t upLeftCarry = 0;
    for (std::size_t w = 0; w < wordCount; ++w)
    {
        const std::uint64_t u = up ? up[w] : 0;
        const std::uint64_t nextU = up && w + 1 < wordCount ? up[w + 1] : 0;
        const WordEvents events = wordEvents<kEight>(bits[w], u, nextU, leftCarry, upLeftCarry);
        const std::uint64_t touched = kEight ? events.upLeft | u | events.upRight : u;
        counts.newLabels += bitCount(events.starts & ~touched);
        counts.runs += bitCount(events.starts);
        counts.events += bitCount(events.starts | events.joins);
    }
}

std::size_t rowAt(const LabelledSegments& labelled, int y)
{
    return static_cast<std::size_t>(y) * labelled.wordsPerRow;
}

// The first pass's top row of a stripe: a segment per run, a new label for a
// run that touches nothing of the row above (`up`), a stand-in for one that
// does.
template <bool kEight>
void labelTop(LabelledSegments& labelled, const std::uint64_t* up, Stripe& stripe, RowCarry& carry, int& nextLabel,
              int& nextStandIn)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    const std::uint64_t* const bits = labelled.foreground.data() + rowAt(labelled, stripe.begin);
    std::uint64_t* const starts = labelled.segmentStarts.data() + rowAt(labelled, stripe.begin);
    std::uint64_t leftCarry = 0;
    std::uint64_t upLeftCarry = 0;
    for (std::size_t w = 0; w < wordCount; ++w)
    {
        const std::uint64_t u = up[w];
        const std::uint64_t nextU = w + 1 < wordCount ? up[w + 1] : 0;
        const WordEvents events = wordEvents<kEight>(bits[w], u, nextU, leftCarry, upLeftCarry);
        const std::uint64_t touched = kEight ? events.upLeft | u | events.upRight : u;
        starts[w] = events.starts;
        for (std::uint64_t rest = events.starts; rest != 0; rest &= rest - 1)
        {
            const std::uint64_t bit = rest & (~rest + 1);
            const int label = (touched & bit) ? nextStandIn++ : nextLabel++;
            stripe.topLabels.push_back(label);
            carry.startLabels[64 * w + static_cast<std::size_t>(lowestBit(rest))] = label;
        }
        carry.upWordEnds[w] = static_cast<std::uint32_t>(stripe.topLabels.size());
    }
}

// The first pass of a stripe below the first: its bits, its counts, and its
// rows labelled into `table` as if the row above were background, two rows'
// labels at a time. The row above it, whose bits the stripe above makes at
// the same time, it makes once more for itself.
template <bool kEight>
void firstPass(const cv::Mat& grey, const Foreground& rule, LabelledSegments& labelled, int* table, Stripe& stripe)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    Buffer<std::uint64_t> above(wordCount);
    foregroundBits(grey.ptr(stripe.begin - 1), grey.cols, above.data(), rule);
    std::uint64_t* bits = labelled.foreground.data() + rowAt(labelled, stripe.begin);
    foregroundBits(grey.ptr(stripe.begin), grey.cols, bits, rule);
    RowCounts counts;
    countRow<kEight>(bits, above.data(), wordCount, counts);
    stripe.topNew = counts.newLabels;
    RowCarry carry = makeRowCarry(labelled.cols, wordCount);
    int nextLabel = stripe.firstPassBase;
    int nextStandIn = stripe.firstPassStandIns;
    stripe.topLabels.reserve(static_cast<std::size_t>(counts.runs));
    labelTop<kEight>(labelled, above.data(), stripe, carry, nextLabel, nextStandIn);
    Buffer<int> rows[2] = {Buffer<int>(static_cast<std::size_t>(labelled.cols)),
                           Buffer<int>(static_cast<std::size_t>(labelled.cols))};
    const int* upLabels = stripe.topLabels.data();
    const int* lastEnd = upLabels + stripe.topLabels.size();
    for (int y = stripe.begin + 1; y < stripe.end; ++y)
    {
        bits += wordCount;
        foregroundBits(grey.ptr(y), grey.cols, bits, rule);
        countRow<kEight>(bits, bits - wordCount, wordCount, counts);
        std::uint64_t* const starts = labelled.segmentStarts.data() + rowAt(labelled, y);
        const RowAbove up{bits - wordCount, starts - wordCount, upLabels, carry.upWordEnds.data()};
        int* const out = rows[(y - stripe.begin) & 1].data();
        lastEnd = labelRow<kEight>(bits, up, starts, carry.wordEnds.data(), wordCount, carry.startLabels.data(), out,
                                   table, nextLabel);
        std::swap(carry.wordEnds, carry.upWordEnds);
        upLabels = out;
    }
    stripe.bottomLabels.assign(upLabels, lastEnd);
    stripe.innerNew = (nextLabel - stripe.firstPassBase) - stripe.topNew;
    stripe.events = counts.events;
}

// The first stripe's one pass, its bits too, straight into the table and the
// segments.
void firstStripe(const cv::Mat& grey, const Foreground& rule, bool eight, LabelledSegments& labelled, int* table,
                 Stripe& stripe, LabellingProgress* progress)
{
    const Buffer<std::uint64_t> noRow(labelled.wordsPerRow, 0);
    RowCarry carry = makeRowCarry(grey.cols, labelled.wordsPerRow);
    int* const labels = labelled.labels.data();
    const RowAbove above{noRow.data(), noRow.data(), labels, carry.upWordEnds.data()};
    int nextLabel = 1;
    const int* const end = labelRows(grey, rule, eight, labelled, table, stripe.begin, stripe.end, true, above,
                                     carry, labels, nextLabel, progress);
    stripe.labelCount = static_cast<std::size_t>(end - labels);
    stripe.topNew = nextLabel - 1;
}

// One pass's numbers of every stripe's new labels, and where each stripe's
// second pass writes its labels: after the first stripe's, room for as many
// as its rows have events. False when they would pass a 32-bit label.
bool numberStripes(std::vector<Stripe>& stripes)
{
    std::int64_t next = 1;
    std::size_t at = stripes[0].labelCount;
    for (Stripe& stripe : stripes)
    {
        stripe.firstLabel = static_cast<int>(std::min<std::int64_t>(next, std::numeric_limits<int>::max()));
        next += stripe.topNew + stripe.innerNew;
        if (&stripe != &stripes[0])
        {
            stripe.reservedAt = at;
            at += static_cast<std::size_t>(stripe.events);
        }
    }
    return next < std::numeric_limits<std::int32_t>::max();
}

} // namespace

namespace {

// The word of a row's bits shifted by `shift` columns (-1, 0 or 1): bit x of
// it is bit x - shift of the row.
inline std::uint64_t shiftedWord(const std::uint64_t* row, std::size_t w, std::size_t wordCount, int shift)
{
    if (shift > 0)
        return (row[w] << 1) | (w > 0 ? row[w - 1] >> 63 : 0);
    if (shift < 0)
        return (row[w] >> 1) | (w + 1 < wordCount ? row[w + 1] << 63 : 0);
    return row[w];
}

// Joins the segments of row y and of row y - 1 (`upStarts`, `upLabels`)
// that hold the pixels (x, y) and (x - shift, y - 1) for some x. Two
// segments meet first where the later of them begins, so only the segment
// starts of the two rows are visited.
void joinShifted(const LabelledSegments& labelled, int y, const int* labels, const std::uint64_t* upStarts,
                 const int* upLabels, int shift, int* table)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    const std::uint64_t* const bits = labelled.foreground.data() + rowAt(labelled, y);
    const std::uint64_t* const starts = labelled.segmentStarts.data() + rowAt(labelled, y);
    const std::uint64_t* const upBits = bits - wordCount;
    int label = 0;
    int upLabel = 0;
    // A segment above that begins in column 0 is shifted out of the row.
    if (shift < 0 && (upStarts[0] & 1))
        upLabel = *upLabels++;
    for (std::size_t w = 0; w < wordCount; ++w)
    {
        const std::uint64_t up = shiftedWord(upStarts, w, wordCount, shift);
        const std::uint64_t meet = bits[w] & shiftedWord(upBits, w, wordCount, shift);
        for (std::uint64_t rest = starts[w] | up; rest != 0; rest &= rest - 1)
        {
            const std::uint64_t bit = rest & (~rest + 1);
            if (starts[w] & bit)
                label = *labels++;
            if (up & bit)
                upLabel = *upLabels++;
            if (meet & bit)
                joinSets(table, label, upLabel);
        }
    }
}

// Step 2 for the seam above a stripe: the roots of the row above it (found
// in `upTable`, which holds the stripe above's sets) kept; then the seam
// joined in `table`: the top row's pixels and their neighbours above.
void joinSeam(const LabelledSegments& labelled, const int* upLabels, int* upTable, Stripe& stripe, bool eight,
              int* table)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    const std::uint64_t* const upStarts = labelled.segmentStarts.data() + rowAt(labelled, stripe.begin - 1);
    stripe.aboveStarts.assign(upStarts, upStarts + wordCount);
    stripe.aboveRoots.resize(bitCount(upStarts, wordCount));
    for (std::size_t j = 0; j < stripe.aboveRoots.size(); ++j)
        stripe.aboveRoots[j] = findRoot(upTable, upLabels[j]);
    const int* const labels = stripe.topLabels.data();
    const int* const roots = stripe.aboveRoots.data();
    joinShifted(labelled, stripe.begin, labels, upStarts, roots, 0, table);
    if (eight)
    {
        joinShifted(labelled, stripe.begin, labels, upStarts, roots, -1, table);
        joinShifted(labelled, stripe.begin, labels, upStarts, roots, 1, table);
    }
}

// The first pass's labels and the seams: the roots above every stripe.
void joinSeams(std::vector<Stripe>& stripes, bool eight, LabelledSegments& labelled, int* table, int* first)
{
    for (std::size_t k = 1; k < stripes.size(); ++k)
    {
        const std::size_t upCount = bitCount(labelled.segmentStarts.data() + rowAt(labelled, stripes[k].begin - 1),
                                             labelled.wordsPerRow);
        // The first stripe's sets are in the one table, the others' in `first`.
        const int* const upLabels = k == 1 ? labelled.labels.data() + stripes[0].labelCount - upCount
                                           : stripes[k - 1].bottomLabels.data();
        joinSeam(labelled, upLabels, k == 1 ? table : first, stripes[k], eight, first);
    }
    // The roots kept, in one pass's numbers.
    for (std::size_t k = 1; k < stripes.size(); ++k)
        for (int& root : stripes[k].aboveRoots)
        {
            const auto of = std::upper_bound(stripes.begin(), stripes.end(), root, [](int label, const Stripe& stripe) {
                return label < stripe.firstPassStandIns;
            });
            const Stripe& owner = *std::prev(of);
            if (root < owner.firstPassBase)
                throw std::logic_error("labelRegions: a stand-in was left a root at a seam");
            root = owner.firstLabel + (root - owner.firstPassBase);
        }
}

} // namespace

namespace {

// The one table's numbers: before each stripe's new labels, its stand-ins for
// the roots above, which are renamed to those numbers too. Returns the count.
std::int64_t numberInTable(std::vector<Stripe>& stripes)
{
    std::int64_t shift = 0;
    std::vector<std::pair<int, std::int64_t>> shifts; // (first label, its shift), by stripe
    for (Stripe& stripe : stripes)
    {
        std::vector<int>& roots = stripe.aboveRoots;
        for (int& root : roots)
        {
            // The stripe of the root: the last one that begins at or before it.
            const auto of = std::upper_bound(shifts.begin(), shifts.end(), std::make_pair(root, std::int64_t(-1)),
                                             [](const auto& a, const auto& b) { return a.first < b.first; });
            root = static_cast<int>(root + std::prev(of)->second);
        }
        std::vector<int> distinct = roots;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        stripe.standInBase = static_cast<int>(stripe.firstLabel + shift);
        shift += static_cast<std::int64_t>(distinct.size());
        shifts.emplace_back(stripe.firstLabel, shift);
    }
    const Stripe& last = stripes.back();
    return last.firstLabel + shift + last.topNew + last.innerNew;
}

// Step 3 for one stripe below the first: its rows labelled again below the
// row above, as one pass labels them, with the roots above as stand-ins.
void secondPass(const cv::Mat& grey, bool eight, LabelledSegments& labelled, int* table, Stripe& stripe,
                LabellingProgress* progress)
{
    std::vector<int> roots = stripe.aboveRoots;
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    const int base = stripe.standInBase;
    RowCarry carry = makeRowCarry(grey.cols, labelled.wordsPerRow);
    std::vector<int> upLabels(stripe.aboveRoots.size());
    std::size_t j = 0;
    for (std::size_t w = 0; w < labelled.wordsPerRow; ++w)
    {
        for (std::uint64_t rest = stripe.aboveStarts[w]; rest != 0; rest &= rest - 1, ++j)
        {
            const auto at = std::lower_bound(roots.begin(), roots.end(), stripe.aboveRoots[j]);
            upLabels[j] = base + static_cast<int>(at - roots.begin());
            carry.startLabels[64 * w + static_cast<std::size_t>(lowestBit(rest))] = upLabels[j];
        }
        carry.upWordEnds[w] = static_cast<std::uint32_t>(j);
    }
    const RowAbove above{labelled.foreground.data() + rowAt(labelled, stripe.begin - 1), stripe.aboveStarts.data(),
                         upLabels.data(), carry.upWordEnds.data()};
    const int newBase = base + static_cast<int>(roots.size());
    int nextLabel = newBase;
    int* const labels = labelled.labels.data() + stripe.reservedAt;
    const Foreground unused{0, false, false}; // the bits are made
    int* const end = labelRows(grey, unused, eight, labelled, table, stripe.begin, stripe.end, false, above, carry,
                               labels, nextLabel, progress);
    if (nextLabel != newBase + stripe.topNew + stripe.innerNew)
        throw std::logic_error("labelRegions: a stripe's labels were miscounted");
    for (int* label = labels; label != end; ++label)
        if (*label < newBase)
            *label = roots[static_cast<std::size_t>(*label - base)];
    // A stand-in that the pass joined to a smaller one: its root joins that
    // one's. Then each stand-in still a root links to its root.
    int* const standIns = table + base;
    for (std::size_t q = 0; q < roots.size(); ++q)
        if (standIns[q] != 0)
            stripe.aboveJoins.emplace_back(roots[q], roots[static_cast<std::size_t>(findRoot(table, base + static_cast<int>(q)) - base)]);
    for (std::size_t q = 0; q < roots.size(); ++q)
        if (standIns[q] == 0)
            standIns[q] = roots[q];
    stripe.labelCount = static_cast<std::size_t>(end - labels);
    stripe.ownBase = newBase;
    stripe.roots = std::move(roots);
}

// The stripes' labels moved together behind one another, in scan order, and
// the stripes recorded for the later stages.
void gatherLabels(std::vector<Stripe>& stripes, LabelledSegments& labelled)
{
    std::size_t at = 0;
    for (Stripe& stripe : stripes)
    {
        if (at != stripe.reservedAt)
            std::memmove(labelled.labels.data() + at, labelled.labels.data() + stripe.reservedAt,
                         stripe.labelCount * sizeof(int));
        labelled.stripes.push_back(SegmentStripe{stripe.begin, at, stripe.ownBase, std::move(stripe.roots)});
        at += stripe.labelCount;
    }
    labelled.labels.resize(at);
}

} // namespace

bool labelInStripes(const cv::Mat& grey, const Foreground& rule, bool eight, LabelledSegments& labelled,
                    LabelTable& table, unsigned count, LabellingProgress* progress)
{
    if (grey.rows - labelled.firstRow < 2)
        return false; // one row is one stripe
    std::vector<Stripe> stripes = divideRows(labelled.firstRow, grey.rows, count);
    const unsigned threads = static_cast<unsigned>(stripes.size());
    std::int64_t firstPassEnd = 0;
    if (!reserveFirstPassLabels(stripes, grey.cols, firstPassEnd))
        return false;
    {
        ZeroedArray<int> first = makeZeroedArray<int>(static_cast<std::size_t>(firstPassEnd));
        runInParallel(threads, [&](unsigned k) {
            if (k == 0)
                firstStripe(grey, rule, eight, labelled, table.entries.get(), stripes[0], progress);
            else if (eight)
                firstPass<true>(grey, rule, labelled, first.get(), stripes[k]);
            else
                firstPass<false>(grey, rule, labelled, first.get(), stripes[k]);
        });
        if (!numberStripes(stripes))
            throw std::length_error("labelRegions: the picture holds more labels than 32 bits count");
        joinSeams(stripes, eight, labelled, table.entries.get(), first.get());
    }
    const std::int64_t labelEnd = numberInTable(stripes);
    if (labelEnd >= std::numeric_limits<std::int32_t>::max())
        throw std::length_error("labelRegions: the stripes' labels would pass what a 32-bit label counts");
    if (static_cast<std::size_t>(labelEnd) > table.entries.get_deleter().bytes / sizeof(int))
    {
        ZeroedArray<int> larger = makeZeroedArray<int>(static_cast<std::size_t>(labelEnd));
        std::copy_n(table.entries.get(), stripes[0].firstLabel + stripes[0].topNew, larger.get());
        table.entries = std::move(larger);
    }
    runInParallel(threads - 1, [&](unsigned k) {
        secondPass(grey, eight, labelled, table.entries.get(), stripes[k + 1], progress);
    });
    for (const Stripe& stripe : stripes)
        for (const auto& join : stripe.aboveJoins)
            joinSets(table.entries.get(), join.first, join.second);
    table.count = static_cast<int>(labelEnd);
    table.stripeBegins.assign(1, 1);
    for (std::size_t k = 1; k < stripes.size(); ++k)
        table.stripeBegins.push_back(stripes[k].standInBase);
    gatherLabels(stripes, labelled);
    return true;
}
