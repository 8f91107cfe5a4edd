/*
 * Collects the filter's verdict on each region in grouping order, then marks rejected roots in the
 * label table. This has to precede numberRoots, which overwrites the zero entries that identify
 * roots here.
 */
#include "regions/region_filters.hpp"

#include <vector>

bool filtersRegions(const LabellingOptions& options)
{
    // A region has at least one pixel, so a minArea of 0 or 1 drops nothing.
    return options.minArea > 1 || options.excludeBorder;
}

bool dropRegions(const RegionSegments& order, LabelTable& table, const LabellingOptions& options, int rows)
{
    const LabelledSegments& labelled = *order.segments;
    const RegionFilter filter{options.minArea, options.excludeBorder, static_cast<std::uint32_t>(labelled.firstColumn),
                              static_cast<std::uint32_t>(labelled.firstRow),
                              static_cast<std::uint32_t>(labelled.cols - 1), static_cast<std::uint32_t>(rows - 1)};
    std::vector<bool> kept;
    bool anyDropped = false;
    forEachRegionMeasures(order, [&](const RegionMeasures& region) {
        const bool keep = keptByFilter(region, filter);
        kept.push_back(keep);
        anyDropped |= !keep;
    });
    if (!anyDropped)
        return false;
    // Regions come in ascending order of roots.
    std::size_t region = 0;
    int* const entries = table.entries.get();
    // The index advances only at zero entries, keeping verdicts paired with roots: for roots 1 and
    // 3 and kept {true, false}, label 3 is marked.
    for (int label = 1; label < table.count; ++label)
        if (entries[label] == 0 && !kept[region++])
            entries[label] = kDroppedRoot;
    return true;
}
