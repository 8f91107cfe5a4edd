/*
 * One sweep over the labels tests each numbered root's measures and rewrites only root entries, so
 * labels that point to a root need no change.
 */
#include "region_filters.hpp"

bool filtersRegions(const LabellingOptions& options)
{
    // A region has at least one pixel, so a minimum of 0 or 1 drops none.
    return options.minArea > 1 || options.excludeBorder;
}

std::size_t dropRegions(LabelTable& table, RegionMeasures* measures,
                        const LabellingOptions& options, int rows, int cols, int origin)
{
    const std::uint32_t first = static_cast<std::uint32_t>(origin);
    const std::uint32_t lastColumn = static_cast<std::uint32_t>(cols - 1);
    const std::uint32_t lastRow = static_cast<std::uint32_t>(rows - 1);
    int* const entries = table.entries.get();
    std::size_t kept = 0;
    for (int label = 1; label < table.count; ++label)
    {
        const int entry = entries[label];
        // Non-roots are positive; a root still at 0 has no number to find measures by.
        if (entry >= 0 || entry == kDroppedRoot)
            continue;
        const RegionMeasures& region = measures[static_cast<std::size_t>(-entry) - 1];
        const bool touchesBorder = region.left == first || region.y == first || region.right == lastColumn ||
                                   region.bottom == lastRow;
        if (region.area < options.minArea || (options.excludeBorder && touchesBorder))
        {
            entries[label] = kDroppedRoot;
            continue;
        }
        measures[kept++] = region; // never ahead of the one it came from
        // With region 2 of 3 dropped, region 3's measures move from index 2 to 1 and its entry
        // from -3 to -2.
        entries[label] = -static_cast<int>(kept);
    }
    return kept;
}
