// The merge of tiles' parts into the whole picture's regions.
//
// Every part holds its regions' sums and the runs of foreground along its
// rectangle's four sides. Two parts' regions are one where a run along the
// bottom row of one meets a run along the top row of the other one row below
// (columns overlapping, or at 8-connectivity one apart: the corners where four
// tiles meet are such rows too), and likewise for the right and left columns.
// A union-find over all regions joins them (smaller index as root, path
// halving), then each set's sums are added up. Nothing of the pixels is read.

#include "labelling.hpp"

#include "common/decimal_writer.hpp"
#include "tiles/parts_form.hpp"
#include "outputs/region_table.hpp"
#include "common/text_buffer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <functional>
#include <memory>
#include <queue>
#include <tuple>

namespace {

std::uint32_t findSet(std::vector<std::uint32_t>& parent, std::uint32_t x)
{
    while (parent[x] != x)
    {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

void joinSets(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b)
{
    a = findSet(parent, a);
    b = findSet(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// A run with its region's index among all parts' regions.
struct GlobalRun
{
    std::uint32_t from, to, region;
};

// Joins the regions of runs on one line that meet runs on the next: both
// lists in ascending order, neither overlapping itself.
void joinAcross(std::vector<GlobalRun>& a, std::vector<GlobalRun>& b, std::uint32_t reach,
                std::vector<std::uint32_t>& parent)
{
    auto byStart = [](const GlobalRun& p, const GlobalRun& q) { return p.from < q.from; };
    std::sort(a.begin(), a.end(), byStart);
    std::sort(b.begin(), b.end(), byStart);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        if (std::uint64_t(a[i].to) + reach < b[j].from)
            ++i;
        else if (std::uint64_t(b[j].to) + reach < a[i].from)
            ++j;
        else
        {
            joinSets(parent, a[i].region, b[j].region);
            if (a[i].to < b[j].to)
                ++i;
            else
                ++j;
        }
    }
}

bool overlap(const PartRect& a, const PartRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The rectangle that all parts' areas cover: "" when they make one without
// overlaps, else what is wrong.
std::string coveredRectangle(const std::vector<Parts>& all, const std::vector<std::string>& names, PartRect& covered)
{
    std::uint64_t x0 = UINT64_MAX, y0 = UINT64_MAX, x1 = 0, y1 = 0, pixels = 0;
    for (const Parts& p : all)
    {
        x0 = std::min<std::uint64_t>(x0, p.area.x);
        y0 = std::min<std::uint64_t>(y0, p.area.y);
        x1 = std::max<std::uint64_t>(x1, std::uint64_t(p.area.x) + p.area.width);
        y1 = std::max<std::uint64_t>(y1, std::uint64_t(p.area.y) + p.area.height);
        pixels += std::uint64_t(p.area.width) * p.area.height;
    }
    // Parts in order of their rectangles, so that overlaps are found among
    // neighbours in that order.
    std::vector<std::size_t> order(all.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(all[a].area.y, all[a].area.x) < std::tie(all[b].area.y, all[b].area.x);
    });
    for (std::size_t k = 0; k < order.size(); ++k)
        for (std::size_t m = k + 1; m < order.size() && all[order[m]].area.y < all[order[k]].area.y + all[order[k]].area.height; ++m)
            if (overlap(all[order[k]].area, all[order[m]].area))
                return names[order[k]] + " and " + names[order[m]] + ": their tiles overlap";
    covered = PartRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                       static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    if (pixels != (x1 - x0) * (y1 - y0))
        return "the parts do not cover a rectangle: a tile's part is missing";
    return "";
}

std::string describe(const Parts& p)
{
    return std::to_string(p.wholeWidth) + " x " + std::to_string(p.wholeHeight) + ", connectivity " +
           std::to_string(p.connectivity) + ", threshold " + std::to_string(p.threshold) +
           (p.invert ? ", inverted" : "") + (p.allPixels ? ", every pixel" : "");
}

bool samePicture(const Parts& a, const Parts& b)
{
    return a.wholeWidth == b.wholeWidth && a.wholeHeight == b.wholeHeight && a.connectivity == b.connectivity &&
           a.threshold == b.threshold && a.invert == b.invert && a.allPixels == b.allPixels;
}

} // namespace

std::string mergeParts(const std::vector<std::string>& paths, const MergeOptions& options, std::FILE* out,
                       std::FILE* mapping)
{
    if (paths.empty())
        return "no parts to merge";
    std::vector<Parts> all(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k)
    {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(paths[k].c_str(), "rb"), &std::fclose);
        if (!file)
            return paths[k] + ": cannot be read: " + std::strerror(errno);
        const std::string problem = readParts(file.get(), all[k]);
        if (!problem.empty())
            return paths[k] + ": " + problem;
        if (!samePicture(all[k], all[0]))
            return paths[k] + ": the parts of another picture or labelling (" + describe(all[k]) + ") than " +
                   paths[0] + "'s (" + describe(all[0]) + ")";
    }
    PartRect covered;
    std::string problem = coveredRectangle(all, paths, covered);
    if (!problem.empty())
        return problem;
    const Parts& first = all[0];
    const bool final = options.format != MergeFormat::parts;
    if (final && (covered.x != 0 || covered.y != 0 || covered.width != first.wholeWidth ||
                  covered.height != first.wholeHeight))
        return "the parts cover " + std::to_string(covered.width) + " x " + std::to_string(covered.height) + " at " +
               std::to_string(covered.x) + "," + std::to_string(covered.y) + ", not the whole " +
               std::to_string(first.wholeWidth) + " x " + std::to_string(first.wholeHeight) +
               " picture: a tile's part is missing";

    // Every region gets an index among all; the runs of each line meet those
    // of the next.
    std::vector<std::size_t> offset(all.size() + 1, 0);
    for (std::size_t k = 0; k < all.size(); ++k)
        offset[k + 1] = offset[k] + all[k].regions.size();
    if (offset.back() >= UINT32_MAX)
        return "more regions in the parts than 32 bits count";
    std::vector<std::uint32_t> parent(offset.back());
    for (std::size_t k = 0; k < parent.size(); ++k)
        parent[k] = static_cast<std::uint32_t>(k);
    std::map<std::uint32_t, std::vector<GlobalRun>> runs[kEdges]; // by row or column
    for (std::size_t k = 0; k < all.size(); ++k)
    {
        const PartRect& a = all[k].area;
        const std::uint32_t line[kEdges] = {a.y, a.y + a.height - 1, a.x, a.x + a.width - 1};
        for (int edge = 0; edge < kEdges; ++edge)
            for (const EdgeRun& run : all[k].edges[edge])
                runs[edge][line[edge]].push_back(
                    GlobalRun{run.from, run.to, static_cast<std::uint32_t>(offset[k] + run.region)});
    }
    const std::uint32_t reach = first.connectivity == 8 ? 1 : 0;
    for (auto& [y, bottoms] : runs[kBottom])
        if (auto tops = runs[kTop].find(y + 1); tops != runs[kTop].end())
            joinAcross(bottoms, tops->second, reach, parent);
    for (auto& [x, rights] : runs[kRight])
        if (auto lefts = runs[kLeft].find(x + 1); lefts != runs[kLeft].end())
            joinAcross(rights, lefts->second, reach, parent);

    // The sets in raster order of their first pixels, as the untiled
    // labelling numbers them: each part's regions are in that order already,
    // so the parts' lists are merged, and a set is met first at its smallest
    // first pixel, which is the set's.
    std::vector<std::uint32_t> roots;
    {
        // Row by row down the covered rectangle, the parts across each row
        // from left to right, and in each the regions whose first pixel is on
        // that row: the parts do not overlap, so this is raster order.
        std::vector<bool> met(parent.size(), false);
        std::vector<std::size_t> byStart(all.size());
        for (std::size_t k = 0; k < all.size(); ++k)
            byStart[k] = k;
        std::sort(byStart.begin(), byStart.end(), [&](std::size_t p, std::size_t q) {
            return std::tie(all[p].area.y, all[p].area.x) < std::tie(all[q].area.y, all[q].area.x);
        });
        std::vector<std::size_t> at(all.size(), 0);
        std::vector<std::size_t> active; // in ascending x
        std::size_t started = 0;
        for (std::uint64_t y = covered.y; y < std::uint64_t(covered.y) + covered.height; ++y)
        {
            bool changed = false;
            for (; started < byStart.size() && all[byStart[started]].area.y == y; ++started, changed = true)
                active.push_back(byStart[started]);
            const auto ended = std::remove_if(active.begin(), active.end(), [&](std::size_t k) {
                return std::uint64_t(all[k].area.y) + all[k].area.height <= y;
            });
            changed |= ended != active.end();
            active.erase(ended, active.end());
            if (changed)
                std::sort(active.begin(), active.end(), [&](std::size_t p, std::size_t q) { return all[p].area.x < all[q].area.x; });
            for (const std::size_t k : active)
            {
                const std::vector<PartRegion>& regions = all[k].regions;
                for (; at[k] < regions.size() && regions[at[k]].y == y; ++at[k])
                {
                    const std::uint32_t root = findSet(parent, static_cast<std::uint32_t>(offset[k] + at[k]));
                    if (!met[root])
                    {
                        met[root] = true;
                        roots.push_back(root);
                    }
                }
            }
        }
        for (std::size_t k = 0; k < all.size(); ++k)
            if (at[k] != all[k].regions.size())
                return paths[k] + ": damaged: its regions are not in raster order within its tiles";
    }

    // Each set's sums at its root, which is the set's smallest index: a
    // region is added after its root, which still holds its own sums.
    std::vector<std::vector<MemberPixel>> members(final && !mapping ? 0 : parent.size());
    std::vector<PartRegion*> region(parent.size());
    for (std::size_t k = 0; k < all.size(); ++k)
        for (std::size_t r = 0; r < all[k].regions.size(); ++r)
            region[offset[k] + r] = &all[k].regions[r];
    for (std::size_t k = 0; k < all.size(); ++k)
    {
        std::size_t member = 0;
        for (std::size_t r = 0; r < all[k].regions.size(); ++r)
        {
            const std::uint32_t g = static_cast<std::uint32_t>(offset[k] + r);
            const std::uint32_t root = findSet(parent, g);
            const PartRegion& from = all[k].regions[r];
            if (!members.empty())
            {
                members[root].push_back(MemberPixel{from.x, from.y});
                for (std::uint32_t m = 0; m < from.members; ++m)
                    members[root].push_back(all[k].members[member++]);
            }
            if (root == g)
                continue;
            PartRegion& into = *region[root];
            if (std::tie(from.y, from.x) < std::tie(into.y, into.x))
            {
                into.x = from.x;
                into.y = from.y;
            }
            into.left = std::min(into.left, from.left);
            into.right = std::max(into.right, from.right);
            into.bottom = std::max(into.bottom, from.bottom);
            into.area += from.area;
            into.sumX += from.sumX;
            into.sumY += from.sumY;
        }
    }
    const std::uint32_t firstLabelled = first.allPixels ? 0 : 1;
    auto kept = [&](const PartRegion& r) {
        const bool border = r.left == firstLabelled || r.y == firstLabelled || r.right == first.wholeWidth - 1 ||
                            r.bottom == first.wholeHeight - 1;
        return r.area >= options.minArea && !(options.excludeBorder && border);
    };

    if (!final)
    {
        Parts result;
        result.wholeWidth = first.wholeWidth;
        result.wholeHeight = first.wholeHeight;
        result.connectivity = first.connectivity;
        result.threshold = first.threshold;
        result.invert = first.invert;
        result.allPixels = first.allPixels;
        result.area = covered;
        for (const Parts& p : all)
            result.tiles.insert(result.tiles.end(), p.tiles.begin(), p.tiles.end());
        std::vector<std::uint32_t> index(parent.size(), 0);
        for (std::size_t n = 0; n < roots.size(); ++n)
        {
            const std::uint32_t root = roots[n];
            index[root] = static_cast<std::uint32_t>(n);
            PartRegion merged = *region[root];
            // Its own first pixel is the region's; the others are its members.
            std::vector<MemberPixel>& list = members[root];
            merged.members = static_cast<std::uint32_t>(list.size() - 1);
            for (const MemberPixel& m : list)
                if (m.x != merged.x || m.y != merged.y)
                    result.members.push_back(m);
            result.regions.push_back(merged);
        }
        // The runs along the covered rectangle's sides stay for the next merge.
        const std::uint32_t line[kEdges] = {covered.y, covered.y + covered.height - 1, covered.x,
                                            covered.x + covered.width - 1};
        for (int edge = 0; edge < kEdges; ++edge)
            if (auto on = runs[edge].find(line[edge]); on != runs[edge].end())
            {
                for (const GlobalRun& run : on->second)
                    result.edges[edge].push_back(EdgeRun{run.from, run.to, index[findSet(parent, run.region)]});
                std::sort(result.edges[edge].begin(), result.edges[edge].end(),
                          [](const EdgeRun& a, const EdgeRun& b) { return a.from < b.from; });
            }
#ifdef _WIN32
        const BinaryWrites binary(out);
#endif
        if (!writeParts(out, result))
            return "the merged parts could not be written";
        return "";
    }

    // The kept regions, as the table writer takes them.
    std::vector<std::uint32_t> keptRoots;
    keptRoots.reserve(roots.size());
    for (const std::uint32_t root : roots)
        if (kept(*region[root]))
            keptRoots.push_back(root);
    auto measuresOf = [&](std::size_t n) {
        const PartRegion& r = *region[keptRoots[n]];
        RegionMeasures m;
        m.area = r.area;
        m.x = r.x;
        m.y = r.y;
        m.left = r.left;
        m.right = r.right;
        m.bottom = r.bottom;
        m.sumX = r.sumX;
        m.sumY = r.sumY;
        return m;
    };
#ifdef _WIN32
    const BinaryWrites binary(out);
#endif
    TextBuffer text = makeTextBuffer(out);
    const std::string header = tableHeader(options.format == MergeFormat::json ? TableFormat::json : TableFormat::tsv);
    putText(text, header.data(), header.size());
    writeRegionTable(keptRoots.size(), measuresOf, text,
                     options.format == MergeFormat::json ? TableFormat::json : TableFormat::tsv, options.picture);
    flushText(text);
    if (mapping)
    {
        // Each tile's region by its first pixel, and its number (0: left out).
#ifdef _WIN32
        const BinaryWrites binaryMapping(mapping);
#endif
        TextBuffer lines = makeTextBuffer(mapping);
        putText(lines, "label-regions mapping 1\n", 24);
        std::uint32_t number = 0;
        for (const std::uint32_t root : roots)
        {
            const std::uint32_t n = kept(*region[root]) ? ++number : 0;
            for (const MemberPixel& m : members[root])
            {
                char* end = writeDecimal(textCursor(lines), m.x);
                *end++ = ' ';
                end = writeDecimal(end, m.y);
                *end++ = ' ';
                end = writeDecimal(end, n);
                *end++ = '\n';
                advanceText(lines, end);
            }
        }
        flushText(lines);
    }
    return "";
}
