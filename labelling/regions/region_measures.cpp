#include "regions/region_measures.hpp"

#include "regions/region_numbers.hpp"
#include "scan/segment_walk.hpp"

ZeroedArray<RegionMeasures> measureInScanOrder(const LabelledSegments& labelled, const LabelTable& table,
                                               std::size_t regions)
{
    ZeroedArray<RegionMeasures> measures = makeZeroedArray<RegionMeasures>(regions);
    // Runs of one region often follow one another with the same label: its
    // region is looked up in the table once for them all.
    int lastLabel = 0;
    RegionMeasures* region = nullptr;
    forEachSegment(labelled, [&](std::size_t j, std::size_t row, std::uint32_t x, std::uint32_t end) {
        const int label = labelled.labels[j];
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
    return measures;
}
