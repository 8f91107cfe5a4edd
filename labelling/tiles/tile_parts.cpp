#include "tiles/tile_parts.hpp"

#include "regions/region_numbers.hpp"
#include "scan/segment_walk.hpp"

namespace {

// The region of a segment, as an index from 0.
std::uint32_t regionIndex(const LabelledSegments& labelled, const LabelTable& table, std::size_t segment)
{
    return static_cast<std::uint32_t>(regionNumber(table, labelled.labels[segment]) - 1);
}

// The runs of row y of the tile: maximal stretches of foreground, each of one
// region (pixels side by side are one region), at the whole picture's x.
void rowRuns(const LabelledSegments& labelled, const LabelTable& table, std::size_t y, std::size_t firstSegment,
             std::uint32_t dx, std::vector<EdgeRun>& runs)
{
    forEachSegmentInRows(labelled, y, y + 1, firstSegment,
                         [&](std::size_t j, std::size_t, std::uint32_t x, std::uint32_t end) {
                             if (!runs.empty() && runs.back().to + 1 == x + dx)
                                 runs.back().to = end - 1 + dx;
                             else
                                 runs.push_back(EdgeRun{x + dx, end - 1 + dx, regionIndex(labelled, table, j)});
                         });
}

// A foreground pixel of row y on a column edge: pixels one above the other
// are one region, and so one run.
void extendColumnRun(std::vector<EdgeRun>& runs, std::uint32_t y, std::uint32_t region)
{
    if (!runs.empty() && runs.back().to + 1 == y)
        runs.back().to = y;
    else
        runs.push_back(EdgeRun{y, y, region});
}

// The runs of the tile's four outer rows and columns.
void edgeRuns(const LabelledSegments& labelled, const LabelTable& table, int rows, std::uint32_t dx,
              std::uint32_t dy, Parts& parts)
{
    // The rows' first segments, for the runs of the outer rows and columns.
    const std::vector<std::size_t> before = segmentsBeforeRows(labelled);
    const std::size_t last = static_cast<std::size_t>(rows - 1);
    rowRuns(labelled, table, 0, before[0], dx, parts.edges[kTop]);
    rowRuns(labelled, table, last, before[last], dx, parts.edges[kBottom]);
    const std::uint64_t lastColumn = std::uint64_t(1) << ((labelled.cols - 1) % 64);
    const std::size_t lastWord = static_cast<std::size_t>(labelled.cols - 1) / 64;
    for (std::size_t y = static_cast<std::size_t>(labelled.firstRow); y < static_cast<std::size_t>(rows); ++y)
    {
        const std::uint64_t* bits = labelled.foreground.data() + y * labelled.wordsPerRow;
        const std::uint32_t wholeY = static_cast<std::uint32_t>(y) + dy;
        // A foreground pixel in column 0 begins the row's first segment, one in
        // the last column ends its last.
        if (bits[0] & 1)
            extendColumnRun(parts.edges[kLeft], wholeY, regionIndex(labelled, table, before[y]));
        if (bits[lastWord] & lastColumn)
            extendColumnRun(parts.edges[kRight], wholeY, regionIndex(labelled, table, before[y + 1] - 1));
    }
}

} // namespace

Parts tileParts(const LabelledSegments& labelled, const LabelTable& table, std::vector<RegionMeasures> measures,
                int rows, const LabellingOptions& options, int wholeWidth, int wholeHeight, const std::string& picture)
{
    Parts parts;
    parts.rule = PictureRule{static_cast<std::uint32_t>(wholeWidth), static_cast<std::uint32_t>(wholeHeight),
                             static_cast<std::uint32_t>(options.connectivity),
                             static_cast<std::uint32_t>(options.threshold), options.invert, options.allPixels,
                             picture};
    const std::uint32_t dx = static_cast<std::uint32_t>(options.tileX);
    const std::uint32_t dy = static_cast<std::uint32_t>(options.tileY);
    parts.area = PartRect{dx, dy, static_cast<std::uint32_t>(labelled.cols), static_cast<std::uint32_t>(rows)};
    parts.tiles.push_back(parts.area);
    for (RegionMeasures& region : measures)
        moveRegion(region, dx, dy);
    parts.regions = std::move(measures);
    parts.memberCounts.assign(parts.regions.size(), 0);
    if (rows > 0 && labelled.cols > 0)
        edgeRuns(labelled, table, rows, dx, dy, parts);
    return parts;
}
