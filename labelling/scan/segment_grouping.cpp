#include "scan/segment_grouping.hpp"

#include "scan/segment_walk.hpp"

#include <algorithm>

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

// Where each label's segments go: regions one after the other in ascending
// order of roots, each region's labels in ascending order. On entry `place`
// holds the segments per label; on return the place of each label's first
// segment, and `regionStarts` marks the first segment of every region. A root
// precedes the other labels of its region, so one ascending sweep places them
// all: a region has its place, after the regions before it, when its root is
// met. Returns the segments placed, those of dropped regions left out.
std::size_t placeLabels(const LabelTable& table, ZeroedArray<std::uint32_t>& place,
                        std::vector<std::uint64_t>& regionStarts)
{
    const std::size_t labelSlots = static_cast<std::size_t>(table.count);
    ZeroedArray<std::uint32_t> regionSize = makeZeroedArray<std::uint32_t>(labelSlots);
    for (std::size_t label = 1; label < labelSlots; ++label)
        regionSize[static_cast<std::size_t>(rootOf(table, static_cast<int>(label)))] += place[label];
    std::size_t total = 0;
    for (std::size_t label = 1; label < labelSlots; ++label)
    {
        const int entry = table.entries[label];
        std::size_t root = static_cast<std::size_t>(entry);
        if (isRootEntry(entry))
        {
            if (entry == kDroppedRoot)
                continue;
            root = label;
            const std::uint32_t size = regionSize[label];
            regionSize[label] = static_cast<std::uint32_t>(total); // now the region's next free place
            markRegionStart(regionStarts, total);
            total += size;
        }
        else if (table.entries[root] == kDroppedRoot)
            continue;
        std::uint32_t& next = regionSize[root];
        const std::uint32_t size = place[label];
        place[label] = next;
        next += size;
    }
    return total;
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

    // Segments per label; then, for each label, the next place of its segments.
    ZeroedArray<std::uint32_t> place = makeZeroedArray<std::uint32_t>(static_cast<std::size_t>(table.count));
    for (const int label : labels)
        ++place[static_cast<std::size_t>(label)];
    const std::size_t total = placeLabels(table, place, order.regionStarts);

    // Each segment's begin to its place; those of dropped regions have none.
    order.begins.resize(total);
    const std::uint32_t firstRow = static_cast<std::uint32_t>(labelled.firstRow);
    const std::uint32_t firstColumn = static_cast<std::uint32_t>(labelled.firstColumn);
    const std::uint32_t width = static_cast<std::uint32_t>(labelled.cols) - firstColumn;
    const bool anyDropped = total < count;
    forEachSegmentBegin(labelled, [&](std::size_t j, std::size_t y, std::uint32_t x) {
        const int label = labels[j];
        if (anyDropped && table.entries[static_cast<std::size_t>(rootOf(table, label))] == kDroppedRoot)
            return;
        order.begins[place[static_cast<std::size_t>(label)]++] =
            (static_cast<std::uint32_t>(y) - firstRow) * width + x - firstColumn;
    });
    return order;
}
