#include "regions/region_filters.hpp"

#include "regions/region_measures.hpp"

#include <vector>

bool filtersRegions(const LabellingOptions& options)
{
    return options.minArea > 1 || options.excludeBorder;
}

bool dropRegions(const RegionSegments& order, LabelTable& table, const LabellingOptions& options, int rows)
{
    const LabelledSegments& labelled = *order.bits;
    const std::uint32_t firstRow = static_cast<std::uint32_t>(labelled.firstRow);
    const std::uint32_t firstColumn = static_cast<std::uint32_t>(labelled.firstColumn);
    const std::uint32_t lastColumn = static_cast<std::uint32_t>(labelled.cols - 1);
    const std::uint32_t lastRow = static_cast<std::uint32_t>(rows - 1);
    std::vector<bool> kept;
    bool anyDropped = false;
    forEachRegionMeasures(order, [&](const RegionMeasures& region) {
        const bool touchesBorder = region.left == firstColumn || region.y == firstRow || region.right == lastColumn ||
                                   region.bottom == lastRow;
        const bool keep = region.area >= options.minArea && !(options.excludeBorder && touchesBorder);
        kept.push_back(keep);
        anyDropped |= !keep;
    });
    if (!anyDropped)
        return false;
    // Regions come in ascending order of roots.
    std::size_t region = 0;
    int* const entries = table.entries.get();
    for (int label = 1; label < table.count; ++label)
        if (entries[label] == 0 && !kept[region++])
            entries[label] = kDroppedRoot;
    return true;
}
