#include "region_measures.hpp"

#include "segment_walk.hpp"

std::size_t numberRoots(LabelTable& table)
{
    int* const entries = table.entries.get();
    int regions = 0;
    for (int label = 1; label < table.count; ++label)
        if (entries[label] == 0)
            entries[label] = -++regions;
    return static_cast<std::size_t>(regions);
}

ZeroedArray<RegionMeasures> measureRegions(const LabelledSegments& labelled, const LabelTable& table,
                                           std::size_t regions)
{
    ZeroedArray<RegionMeasures> measures = makeZeroedArray<RegionMeasures>(regions);
    // Runs of one region often follow one another with the same label: its
    // region is looked up in the table once for them all.
    int lastLabel = 0;
    RegionMeasures* last = nullptr;
    forEachSegment(labelled, [&](std::size_t j, std::size_t row, std::uint32_t x, std::uint32_t end) {
        const int label = labelled.labels[j];
        if (label != lastLabel)
        {
            lastLabel = label;
            last = &measures[regionNumber(table, label) - 1];
        }
        RegionMeasures& region = *last;
        const std::uint32_t y = static_cast<std::uint32_t>(row);
        if (region.area == 0)
        {
            region.x = x;
            region.y = y;
            region.left = x;
            region.right = end - 1;
        }
        const std::uint32_t length = end - x;
        region.area += length;
        region.left = region.left < x ? region.left : x;
        region.right = region.right > end - 1 ? region.right : end - 1;
        region.bottom = y; // scan order: no segment lies above the one before
        // x + (x + 1) + ... + (end - 1): the product is always even.
        region.sumX += (std::uint64_t(x) + end - 1) * length / 2;
        region.sumY += std::uint64_t(y) * length;
    });
    return measures;
}
