#include "regions/region_measures.hpp"

#include "common/parallel_runs.hpp"
#include "regions/region_numbers.hpp"
#include "scan/segment_walk.hpp"

#include <vector>

namespace {

// Above this many regions per stripe the stripes' own arrays cost more than
// they save.
constexpr std::size_t kStripeRegions = std::size_t(1) << 17;

// Adds the segments of rows [firstRow, endRow), the first of them the j-th,
// to their regions' measures.
void measureRows(const LabelledSegments& labelled, const LabelTable& table, std::size_t firstRow, std::size_t endRow,
                 std::size_t j, RegionMeasures* measures)
{
    // Runs of one region often follow one another with the same label: its
    // region is looked up in the table once for them all.
    int lastLabel = 0;
    RegionMeasures* region = nullptr;
    forEachSegmentInRows(labelled, firstRow, endRow, j, [&](std::size_t k, std::size_t row, std::uint32_t x, std::uint32_t end) {
        const int label = labelled.labels[k];
        if (label != lastLabel)
        {
            lastLabel = label;
            region = &measures[regionNumber(table, label) - 1];
        }
        const std::uint32_t y = static_cast<std::uint32_t>(row);
        if (region->area == 0)
            *region = RegionMeasures{0, x, y, x, end - 1, y, 0, 0};
        addSegment(*region, y, x, end);
    });
}

} // namespace

ZeroedArray<RegionMeasures> measureInScanOrder(const LabelledSegments& labelled, const LabelTable& table,
                                               std::size_t regions)
{
    ZeroedArray<RegionMeasures> measures = makeZeroedArray<RegionMeasures>(regions);
    const std::vector<SegmentStripe> stripes = segmentStripes(labelled);
    if (stripes.size() == 1 || labelled.labels.size() < kThreadWork || regions > kStripeRegions / stripes.size())
    {
        measureRows(labelled, table, static_cast<std::size_t>(labelled.firstRow), bitRows(labelled), 0,
                    measures.get());
        return measures;
    }
    // Each stripe sums its own part of every region, the first into the
    // result; the parts are then added in scan order.
    std::vector<ZeroedArray<RegionMeasures>> parts(stripes.size());
    runInParallel(static_cast<unsigned>(stripes.size()), [&](unsigned k) {
        if (k > 0)
            parts[k] = makeZeroedArray<RegionMeasures>(regions);
        RegionMeasures* const into = k == 0 ? measures.get() : parts[k].get();
        measureRows(labelled, table, static_cast<std::size_t>(stripes[k].firstRow), stripeEndRow(labelled, stripes, k),
                    stripes[k].firstSegment, into);
    });
    for (std::size_t k = 1; k < parts.size(); ++k)
        for (std::size_t r = 0; r < regions; ++r)
        {
            const RegionMeasures& part = parts[k][r];
            if (part.area == 0)
                continue;
            if (measures[r].area == 0)
                measures[r] = part;
            else
                addRegion(measures[r], part);
        }
    return measures;
}
