#include "scan/segment_grouping.hpp"

#include "common/parallel_runs.hpp"
#include "scan/label_places.hpp"
#include "scan/segment_walk.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Scan order already is report order when the (root, label) pairs of the
// segments never decrease: no label joined another after its segments began,
// as in a checkerboard, a picture of separate runs or one single region. Marks
// in `regionStarts` (all clear) each segment whose root differs from the one
// before; false, at the first pair out of order, when scan order will not do.
bool markInScanOrder(const Buffer<int>& labels, const LabelTable& table, std::vector<std::uint64_t>& regionStarts)
{
    int lastRoot = 0;
    int lastLabel = 0;
    for (std::size_t j = 0; j < labels.size(); ++j)
    {
        const int label = labels[j];
        const int root = rootOf(table, label);
        if (table.entries[static_cast<std::size_t>(root)] == kDroppedRoot)
            return false;
        if (root < lastRoot || (root == lastRoot && label < lastLabel))
            return false;
        if (root != lastRoot)
            markRegionStart(regionStarts, j);
        lastRoot = root;
        lastLabel = label;
    }
    return true;
}

// The place of an above label in a stripe's list of them.
std::size_t aboveIndex(const SegmentStripe& stripe, int label)
{
    const auto at = std::lower_bound(stripe.aboveLabels.begin(), stripe.aboveLabels.end(), label);
    if (at == stripe.aboveLabels.end() || *at != label)
        throw std::logic_error("orderSegments: a stripe's segment carries a label of no stripe above");
    return static_cast<std::size_t>(at - stripe.aboveLabels.begin());
}

// Calls put(j, y, x) for the segments of stripe k.
template <typename Put>
void forEachStripeSegment(const LabelledSegments& labelled, const std::vector<SegmentStripe>& stripes,
                          std::size_t k, Put put)
{
    forEachSegmentBeginInRows(labelled, static_cast<std::size_t>(stripes[k].firstRow),
                              stripeEndRow(labelled, stripes, k), stripes[k].firstSegment, put);
}

// Segments per label: a stripe's own labels counted in `place`, which only
// that stripe's segments carry, and the labels from above in `above[k]`;
// then, in scan order of the stripes, each above count becomes the count of
// that label's segments in the stripes before, and `place` the total.
void countLabels(const LabelledSegments& labelled, const std::vector<SegmentStripe>& stripes,
                 ZeroedArray<std::uint32_t>& place, std::vector<std::vector<std::uint32_t>>& above)
{
    const bool worthThreads = labelled.labels.size() >= kThreadWork;
    runInParallel(static_cast<unsigned>(stripes.size()), worthThreads, [&](unsigned k) {
        const SegmentStripe& stripe = stripes[k];
        above[k].assign(stripe.aboveLabels.size(), 0);
        forEachStripeSegment(labelled, stripes, k, [&](std::size_t j, std::size_t, std::uint32_t) {
            const int label = labelled.labels[j];
            if (label >= stripe.firstLabel)
                ++place[static_cast<std::size_t>(label)];
            else
                ++above[k][aboveIndex(stripe, label)];
        });
    });
    for (std::size_t k = 0; k < stripes.size(); ++k)
        for (std::size_t i = 0; i < above[k].size(); ++i)
        {
            std::uint32_t& count = place[static_cast<std::size_t>(stripes[k].aboveLabels[i])];
            const std::uint32_t before = count;
            count += above[k][i];
            above[k][i] = before;
        }
}

} // namespace

RegionSegments orderSegments(const LabelledSegments& labelled, const LabelTable& table)
{
    const Buffer<int>& labels = labelled.labels;
    const std::size_t count = labels.size();
    RegionSegments order;
    order.regionStarts.assign((count + 63) / 64, 0);
    order.segments = &labelled;
    if (markInScanOrder(labels, table, order.regionStarts))
    {
        order.inScanOrder = true;
        return order;
    }
    std::fill(order.regionStarts.begin(), order.regionStarts.end(), 0);

    // Segments per label; then, for each label, the place of its first segment.
    // A stripe's own labels' segments are all its own and come first; the
    // others' go after those of the stripes before it.
    const std::vector<SegmentStripe> stripes = segmentStripes(labelled);
    std::vector<std::vector<std::uint32_t>> above(stripes.size());
    ZeroedArray<std::uint32_t> place = makeZeroedArray<std::uint32_t>(static_cast<std::size_t>(table.count));
    countLabels(labelled, stripes, place, above);
    const std::size_t total = placeLabels(table, place, order.regionStarts, static_cast<std::size_t>(table.count) >= kThreadWork);
    for (std::size_t k = 0; k < stripes.size(); ++k)
        for (std::size_t i = 0; i < above[k].size(); ++i)
            above[k][i] += place[static_cast<std::size_t>(stripes[k].aboveLabels[i])];

    // Each segment's begin to its place, the stripes at once; those of
    // dropped regions have none.
    order.begins.resize(total);
    const std::uint32_t firstRow = static_cast<std::uint32_t>(labelled.firstRow);
    const std::uint32_t firstColumn = static_cast<std::uint32_t>(labelled.firstColumn);
    const std::uint32_t width = static_cast<std::uint32_t>(labelled.cols) - firstColumn;
    const bool anyDropped = total < count;
    runInParallel(static_cast<unsigned>(stripes.size()), count >= kThreadWork, [&](unsigned k) {
        const SegmentStripe& stripe = stripes[k];
        forEachStripeSegment(labelled, stripes, k, [&](std::size_t j, std::size_t y, std::uint32_t x) {
            const int label = labels[j];
            if (anyDropped && table.entries[static_cast<std::size_t>(rootOf(table, label))] == kDroppedRoot)
                return;
            std::uint32_t& next = label >= stripe.firstLabel ? place[static_cast<std::size_t>(label)]
                                                             : above[k][aboveIndex(stripe, label)];
            order.begins[next++] = (static_cast<std::uint32_t>(y) - firstRow) * width + x - firstColumn;
        });
    });
    return order;
}
