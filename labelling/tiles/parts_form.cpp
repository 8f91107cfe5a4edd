#include "tiles/parts_form.hpp"

#include "scan/segment_walk.hpp"

#include <cstring>

namespace {

// The form's name and version, then a word that tells the byte order: parts
// move between machines.
constexpr char kMagic[8] = {'L', 'R', 'P', 'A', 'R', 'T', 'S', '1'};
constexpr std::uint32_t kByteOrder = 0x01020304u;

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

bool put(std::FILE* file, const void* bytes, std::size_t size)
{
    return size == 0 || std::fwrite(bytes, 1, size, file) == size;
}

template <typename T>
bool putVector(std::FILE* file, const std::vector<T>& values)
{
    const std::uint64_t count = values.size();
    return put(file, &count, sizeof count) && put(file, values.data(), values.size() * sizeof(T));
}

bool get(std::FILE* file, void* bytes, std::size_t size)
{
    return size == 0 || std::fread(bytes, 1, size, file) == size;
}

// A vector of at most `most` values: a count beyond what the picture can
// hold is a damaged file, not a reason to allocate.
template <typename T>
bool getVector(std::FILE* file, std::vector<T>& values, std::uint64_t most)
{
    std::uint64_t count = 0;
    if (!get(file, &count, sizeof count) || count > most)
        return false;
    values.resize(static_cast<std::size_t>(count));
    return get(file, values.data(), values.size() * sizeof(T));
}

} // namespace

Parts tileParts(const LabelledSegments& labelled, const LabelTable& table, const RegionMeasures* measures,
                std::size_t regions, int rows, const LabellingOptions& options, int wholeWidth, int wholeHeight)
{
    Parts parts;
    parts.wholeWidth = static_cast<std::uint32_t>(wholeWidth);
    parts.wholeHeight = static_cast<std::uint32_t>(wholeHeight);
    parts.connectivity = static_cast<std::uint32_t>(options.connectivity);
    parts.threshold = static_cast<std::uint32_t>(options.threshold);
    parts.invert = options.invert;
    parts.allPixels = options.allPixels;
    const std::uint32_t dx = static_cast<std::uint32_t>(options.tileX);
    const std::uint32_t dy = static_cast<std::uint32_t>(options.tileY);
    parts.area = PartRect{dx, dy, static_cast<std::uint32_t>(labelled.cols), static_cast<std::uint32_t>(rows)};
    parts.tiles.push_back(parts.area);
    parts.regions.resize(regions);
    for (std::size_t k = 0; k < regions; ++k)
    {
        const RegionMeasures& m = measures[k];
        PartRegion& region = parts.regions[k];
        region.x = m.x + dx;
        region.y = m.y + dy;
        region.left = m.left + dx;
        region.right = m.right + dx;
        region.bottom = m.bottom + dy;
        region.area = m.area;
        region.sumX = m.sumX + m.area * dx;
        region.sumY = m.sumY + m.area * dy;
    }
    if (rows == 0 || labelled.cols == 0)
        return parts;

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
        // the last column ends its last; pixels one above the other are one region.
        auto extend = [&](std::vector<EdgeRun>& runs, std::size_t segment) {
            const std::uint32_t region = regionIndex(labelled, table, segment);
            if (!runs.empty() && runs.back().to + 1 == wholeY)
                runs.back().to = wholeY;
            else
                runs.push_back(EdgeRun{wholeY, wholeY, region});
        };
        if (bits[0] & 1)
            extend(parts.edges[kLeft], before[y]);
        if (bits[lastWord] & lastColumn)
            extend(parts.edges[kRight], before[y + 1] - 1);
    }
    return parts;
}

bool writeParts(std::FILE* file, const Parts& parts)
{
    const std::uint32_t header[] = {kByteOrder,
                                    parts.wholeWidth,
                                    parts.wholeHeight,
                                    parts.connectivity,
                                    parts.threshold,
                                    static_cast<std::uint32_t>(parts.invert) | static_cast<std::uint32_t>(parts.allPixels) << 1,
                                    parts.area.x,
                                    parts.area.y,
                                    parts.area.width,
                                    parts.area.height};
    bool written = put(file, kMagic, sizeof kMagic) && put(file, header, sizeof header) &&
                   putVector(file, parts.tiles) && putVector(file, parts.regions) && putVector(file, parts.members);
    for (const std::vector<EdgeRun>& runs : parts.edges)
        written = written && putVector(file, runs);
    return written && put(file, kMagic, sizeof kMagic); // its end: a part cut short has none
}

std::string readParts(std::FILE* file, Parts& parts)
{
    char magic[sizeof kMagic];
    std::uint32_t header[10];
    if (!get(file, magic, sizeof magic) || std::memcmp(magic, kMagic, 4) != 0)
        return "not the parts of a tile (label-regions --format=parts writes them)";
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return "parts of another version of the form than this program's (1)";
    if (!get(file, header, sizeof header))
        return "cut short: a tile job that did not finish?";
    if (header[0] != kByteOrder)
        return "parts written on a machine of the other byte order";
    parts.wholeWidth = header[1];
    parts.wholeHeight = header[2];
    parts.connectivity = header[3];
    parts.threshold = header[4];
    parts.invert = header[5] & 1;
    parts.allPixels = header[5] & 2;
    parts.area = PartRect{header[6], header[7], header[8], header[9]};
    const std::uint64_t pixels = std::uint64_t(parts.area.width) * parts.area.height;
    const std::uint64_t edgePixels = 2 * (std::uint64_t(parts.area.width) + parts.area.height);
    bool read = getVector(file, parts.tiles, pixels + 1) && getVector(file, parts.regions, pixels) &&
                getVector(file, parts.members, pixels);
    for (std::vector<EdgeRun>& runs : parts.edges)
        read = read && getVector(file, runs, edgePixels);
    if (!read || !get(file, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return "cut short: a tile job that did not finish?";
    // Indices within the part, so that nothing read can reach past it.
    std::uint64_t members = 0;
    for (const PartRegion& region : parts.regions)
        members += region.members;
    if (members != parts.members.size())
        return "damaged: its regions' members do not add up";
    for (const std::vector<EdgeRun>& runs : parts.edges)
        for (const EdgeRun& run : runs)
            if (run.region >= parts.regions.size() || run.from > run.to)
                return "damaged: an edge run names no region";
    return "";
}
