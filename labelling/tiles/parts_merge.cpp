// The merge of tiles' parts into the whole picture's regions.
//
// Every part holds its regions' sums and the runs of foreground along its
// rectangle's four sides. Two parts' regions are one where a run along the
// bottom row of one meets a run along the top row of the other one row below
// (columns overlapping, or at 8-connectivity one apart: the corners where four
// tiles meet are such rows too), and likewise for the right and left columns.
// A union-find over all regions joins them (common/union_find.hpp: the
// smallest index as root, path halving), then each set's sums are added up.
// Nothing of the pixels is read.

#include "tiles/parts_merge.hpp"

#include "common/text_buffer.hpp"
#include "common/union_find.hpp"
#include "outputs/region_table.hpp"
#include "regions/region_filters.hpp"
#include "tiles/parts_form.hpp"
#include "tiles/tile_mapping.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// A run with its region's index among all parts' regions.
struct GlobalRun
{
    std::uint32_t from, to, region;
};

// What the merge knows of all parts at once. Every region has an index among
// all: part k's region r is offset[k] + r. The union-find's element of index
// g is g + 1, element 0 being no region.
struct Merge
{
    std::vector<Parts> all;
    PartRect covered;
    std::vector<std::size_t> offset;
    std::vector<RegionMeasures*> regions; // by index
    std::vector<std::uint32_t> sets;
    std::map<std::uint32_t, std::vector<GlobalRun>> runs[kEdges]; // by row or column
    std::vector<std::uint32_t> roots; // the sets' roots in raster order of their first pixels
};

std::uint32_t setOf(Merge& merge, std::size_t region)
{
    return findRoot(merge.sets.data(), static_cast<std::uint32_t>(region + 1)) - 1;
}

// A path's file status, by the bytes of its name as the C library takes
// them on each platform.
#ifdef _WIN32
using FileStatus = struct _stat64;
int statusOf(const char* path, FileStatus& status) { return _stat64(path, &status); }
int statusOf(std::FILE* file, FileStatus& status) { return _fstat64(_fileno(file), &status); }
bool isRegular(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
bool isDirectory(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
#else
using FileStatus = struct stat;
int statusOf(const char* path, FileStatus& status) { return stat(path, &status); }
int statusOf(std::FILE* file, FileStatus& status) { return fstat(fileno(file), &status); }
bool isRegular(const FileStatus& status) { return S_ISREG(status.st_mode); }
bool isDirectory(const FileStatus& status) { return S_ISDIR(status.st_mode); }
#endif

std::string unreadable()
{
    return std::string("cannot be read: ") + std::strerror(errno);
}

// Reads one part; "" or what is wrong with it. Only a regular file is a
// part: a folder or a FIFO is said as such, before an open that would wait.
std::string readPart(const std::string& path, Parts& parts)
{
    FileStatus status;
    if (statusOf(path.c_str(), status) != 0)
        return unreadable();
    if (isDirectory(status))
        return "a directory, not the parts of a tile";
    if (!isRegular(status))
        return "not a regular file: parts are the files that tile jobs write";
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file || statusOf(file.get(), status) != 0)
        return unreadable();
    if (!isRegular(status))
        return "not a regular file: parts are the files that tile jobs write";
    return readParts(file.get(), static_cast<std::uint64_t>(status.st_size), parts);
}

// Reads parts from their bytes, through a stream of the C library's over
// them (a temporary file where there is no memory stream).
std::string readPartsInMemory(const std::string& bytes, Parts& parts)
{
#ifdef _WIN32
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (file && (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fseek(file.get(), 0, SEEK_SET) != 0))
        return unreadable();
#else
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"),
        &std::fclose);
#endif
    if (!file)
        return unreadable();
    return readParts(file.get(), bytes.size(), parts);
}

// Reads part k into `parts`: "" or what is wrong with it.
using ReadPart = std::function<std::string(std::size_t k, Parts& parts)>;

// Reads every part, all of one picture and labelling; "" or what is wrong,
// `names` naming the part.
std::string readAll(const std::vector<std::string>& names, const ReadPart& read, std::vector<Parts>& all)
{
    all.resize(names.size());
    for (std::size_t k = 0; k < names.size(); ++k)
    {
        std::string problem;
        try
        {
            problem = read(k, all[k]);
        }
        catch (const std::bad_alloc&)
        {
            problem = "out of memory while reading it";
        }
        if (!problem.empty())
            return names[k] + ": " + problem;
        if (!sameRule(all[k].rule, all[0].rule))
            return names[k] + ": the parts of another picture or labelling (" + describeRule(all[k].rule) +
                   ") than " + names[0] + "'s (" + describeRule(all[0].rule) + ")";
    }
    return "";
}

bool overlap(const PartRect& a, const PartRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The parts' indices in raster order of their rectangles' top left corners.
std::vector<std::size_t> partsInRasterOrder(const std::vector<Parts>& all)
{
    std::vector<std::size_t> order(all.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(all[a].area.y, all[a].area.x) < std::tie(all[b].area.y, all[b].area.x);
    });
    return order;
}

// "" when no two parts' areas overlap, else which two do. In raster order of
// their rectangles an overlap is found among the parts that begin above the
// first one's bottom.
std::string findOverlap(const std::vector<Parts>& all, const std::vector<std::string>& names)
{
    const std::vector<std::size_t> order = partsInRasterOrder(all);
    for (std::size_t k = 0; k < order.size(); ++k)
    {
        const PartRect& a = all[order[k]].area;
        for (std::size_t m = k + 1; m < order.size() && all[order[m]].area.y < a.y + a.height; ++m)
            if (overlap(a, all[order[m]].area))
                return names[order[k]] + " and " + names[order[m]] + ": their tiles overlap";
    }
    return "";
}

// The first stretch of `target` in raster order that no part covers, as
// "W x H at X,Y": a band of rows between two parts' tops or bottoms, and in
// it the columns between two parts side by side. The parts do not overlap.
std::string firstGap(const std::vector<Parts>& all, const PartRect& target)
{
    std::vector<std::uint64_t> bands = {target.y, std::uint64_t(target.y) + target.height};
    for (const Parts& p : all)
        for (const std::uint64_t y : {std::uint64_t(p.area.y), std::uint64_t(p.area.y) + p.area.height})
            if (y > target.y && y < std::uint64_t(target.y) + target.height)
                bands.push_back(y);
    std::sort(bands.begin(), bands.end());
    bands.erase(std::unique(bands.begin(), bands.end()), bands.end());
    for (std::size_t k = 0; k + 1 < bands.size(); ++k)
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> across; // the parts on this band: x, end
        for (const Parts& p : all)
            if (p.area.y <= bands[k] && bands[k] < std::uint64_t(p.area.y) + p.area.height)
                across.emplace_back(p.area.x, std::uint64_t(p.area.x) + p.area.width);
        std::sort(across.begin(), across.end());
        std::uint64_t x = target.x;
        across.emplace_back(std::uint64_t(target.x) + target.width, 0); // the band's end
        for (const auto& [from, to] : across)
        {
            if (from > x)
                return std::to_string(from - x) + " x " + std::to_string(bands[k + 1] - bands[k]) + " at " +
                       std::to_string(x) + "," + std::to_string(bands[k]);
            x = std::max(x, to);
        }
    }
    return "";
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
    const std::string problem = findOverlap(all, names);
    if (!problem.empty())
        return problem;
    covered = PartRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                       static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
    if (pixels != (x1 - x0) * (y1 - y0))
        return "the parts do not cover a rectangle: a tile's part is missing (nothing covers " +
               firstGap(all, covered) + ")";
    return "";
}

// The last merge covers the whole picture: "" or what is missing.
std::string checkWhole(const std::vector<Parts>& all, const PartRect& covered, const PictureRule& rule)
{
    if (covered.x == 0 && covered.y == 0 && covered.width == rule.wholeWidth && covered.height == rule.wholeHeight)
        return "";
    return "the parts cover " + std::to_string(covered.width) + " x " + std::to_string(covered.height) + " at " +
           std::to_string(covered.x) + "," + std::to_string(covered.y) + ", not the whole " +
           std::to_string(rule.wholeWidth) + " x " + std::to_string(rule.wholeHeight) +
           " picture: a tile's part is missing (nothing covers " +
           firstGap(all, PartRect{0, 0, rule.wholeWidth, rule.wholeHeight}) + ")";
}

// Every region's index among all, and a set of its own for each.
std::string indexRegions(Merge& merge)
{
    merge.offset.assign(merge.all.size() + 1, 0);
    for (std::size_t k = 0; k < merge.all.size(); ++k)
        merge.offset[k + 1] = merge.offset[k] + merge.all[k].regions.size();
    if (merge.offset.back() >= UINT32_MAX)
        return "more regions in the parts than 32 bits count";
    merge.sets.assign(merge.offset.back() + 1, 0);
    merge.regions.resize(merge.offset.back());
    for (std::size_t k = 0; k < merge.all.size(); ++k)
        for (std::size_t r = 0; r < merge.all[k].regions.size(); ++r)
            merge.regions[merge.offset[k] + r] = &merge.all[k].regions[r];
    return "";
}

// The runs of every part's sides, by the row or column they lie on.
void collectRuns(Merge& merge)
{
    for (std::size_t k = 0; k < merge.all.size(); ++k)
    {
        const PartRect& a = merge.all[k].area;
        const std::uint32_t line[kEdges] = {a.y, a.y + a.height - 1, a.x, a.x + a.width - 1};
        for (int edge = 0; edge < kEdges; ++edge)
            for (const EdgeRun& run : merge.all[k].edges[edge])
                merge.runs[edge][line[edge]].push_back(
                    GlobalRun{run.from, run.to, static_cast<std::uint32_t>(merge.offset[k] + run.region)});
    }
}

// Joins the regions of runs on one line that meet runs on the next: both
// lists in ascending order, neither overlapping itself.
void joinAcross(std::vector<GlobalRun>& a, std::vector<GlobalRun>& b, std::uint32_t reach, Merge& merge)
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
            joinSets(merge.sets.data(), a[i].region + 1, b[j].region + 1);
            if (a[i].to < b[j].to)
                ++i;
            else
                ++j;
        }
    }
}

// Joins the regions that meet across the seams: bottom rows to the top rows
// below them, right columns to the left columns beside them.
void joinSeams(Merge& merge)
{
    const std::uint32_t reach = merge.all[0].rule.connectivity == 8 ? 1 : 0;
    for (auto& [y, bottoms] : merge.runs[kBottom])
        if (auto tops = merge.runs[kTop].find(y + 1); tops != merge.runs[kTop].end())
            joinAcross(bottoms, tops->second, reach, merge);
    for (auto& [x, rights] : merge.runs[kRight])
        if (auto lefts = merge.runs[kLeft].find(x + 1); lefts != merge.runs[kLeft].end())
            joinAcross(rights, lefts->second, reach, merge);
}

// The parts whose rectangles hold row y, in ascending x: those that begin on
// it join, those that ended leave. `started` counts the parts of `byStart`
// (raster order) that have begun.
void updateActive(const std::vector<Parts>& all, const std::vector<std::size_t>& byStart, std::uint64_t y,
                  std::size_t& started, std::vector<std::size_t>& active)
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
}

// The sets in raster order of their first pixels, as the untiled labelling
// numbers them. Row by row down the covered rectangle, the parts across each
// row from left to right, and in each the regions whose first pixel is on
// that row: the parts do not overlap, so this is raster order, and a set is
// met first at its smallest first pixel, which is the set's. "" or the part
// whose regions are out of that order.
std::string numberSets(Merge& merge, const std::vector<std::string>& paths)
{
    const std::vector<Parts>& all = merge.all;
    std::vector<bool> met(merge.sets.size(), false);
    const std::vector<std::size_t> byStart = partsInRasterOrder(all);
    std::vector<std::size_t> at(all.size(), 0); // each part's next region
    std::vector<std::size_t> active;
    std::size_t started = 0;
    const PartRect& covered = merge.covered;
    for (std::uint64_t y = covered.y; y < std::uint64_t(covered.y) + covered.height; ++y)
    {
        updateActive(all, byStart, y, started, active);
        for (const std::size_t k : active)
            for (; at[k] < all[k].regions.size() && all[k].regions[at[k]].y == y; ++at[k])
            {
                const std::uint32_t root = setOf(merge, merge.offset[k] + at[k]);
                if (!met[root])
                {
                    met[root] = true;
                    merge.roots.push_back(root);
                }
            }
    }
    for (std::size_t k = 0; k < all.size(); ++k)
        if (at[k] != all[k].regions.size())
            return paths[k] + ": damaged: its regions are not in raster order within its tiles";
    return "";
}

// Each set's measures at its root, the set's smallest index: a region is
// added after its root, which still holds its own. With `members`, each
// set's first pixels of the tiles' regions, by root.
void sumSets(Merge& merge, std::vector<std::vector<MemberPixel>>* members)
{
    for (std::size_t k = 0; k < merge.all.size(); ++k)
    {
        const Parts& part = merge.all[k];
        std::size_t member = 0;
        for (std::size_t r = 0; r < part.regions.size(); ++r)
        {
            const std::size_t g = merge.offset[k] + r;
            const std::uint32_t root = setOf(merge, g);
            const RegionMeasures& from = part.regions[r];
            if (members)
            {
                std::vector<MemberPixel>& list = (*members)[root];
                list.push_back(MemberPixel{from.x, from.y});
                list.insert(list.end(), part.members.begin() + static_cast<std::ptrdiff_t>(member),
                            part.members.begin() + static_cast<std::ptrdiff_t>(member + part.memberCounts[r]));
                member += part.memberCounts[r];
            }
            if (root != g)
                addRegion(*merge.regions[root], from);
        }
    }
}

// The merged parts of the covered rectangle: the sets as regions, each with
// the tiles' first pixels it holds besides its own as members, and the runs
// along the rectangle's sides, which are all a later merge can meet.
Parts mergedParts(Merge& merge, const std::vector<std::vector<MemberPixel>>& members)
{
    Parts result;
    result.rule = merge.all[0].rule;
    result.area = merge.covered;
    for (const Parts& p : merge.all)
        result.tiles.insert(result.tiles.end(), p.tiles.begin(), p.tiles.end());
    std::vector<std::uint32_t> index(merge.regions.size(), 0);
    for (std::size_t n = 0; n < merge.roots.size(); ++n)
    {
        const std::uint32_t root = merge.roots[n];
        index[root] = static_cast<std::uint32_t>(n);
        const RegionMeasures& region = *merge.regions[root];
        const std::vector<MemberPixel>& list = members[root];
        for (const MemberPixel& m : list)
            if (m.x != region.x || m.y != region.y)
                result.members.push_back(m);
        result.regions.push_back(region);
        result.memberCounts.push_back(static_cast<std::uint32_t>(list.size() - 1));
    }
    const PartRect& c = merge.covered;
    const std::uint32_t line[kEdges] = {c.y, c.y + c.height - 1, c.x, c.x + c.width - 1};
    for (int edge = 0; edge < kEdges; ++edge)
        if (auto on = merge.runs[edge].find(line[edge]); on != merge.runs[edge].end())
        {
            for (const GlobalRun& run : on->second)
                result.edges[edge].push_back(EdgeRun{run.from, run.to, index[setOf(merge, run.region)]});
            std::sort(result.edges[edge].begin(), result.edges[edge].end(),
                      [](const EdgeRun& a, const EdgeRun& b) { return a.from < b.from; });
        }
    return result;
}

// The filters on the whole picture's border.
RegionFilter wholeFilter(const PictureRule& rule, const MergeOptions& options)
{
    const std::uint32_t first = rule.allPixels ? 0 : 1;
    return RegionFilter{options.minArea, options.excludeBorder, first, first, rule.wholeWidth - 1,
                        rule.wholeHeight - 1};
}

// The table of the kept sets, its header first for TSV; their measures in
// `measures`, when given.
void writeMergedTable(const Merge& merge, const MergeOptions& options, std::FILE* out,
                      std::vector<RegionMeasures>* measures)
{
    const RegionFilter filter = wholeFilter(merge.all[0].rule, options);
    std::vector<const RegionMeasures*> kept;
    kept.reserve(merge.roots.size());
    for (const std::uint32_t root : merge.roots)
        if (keptByFilter(*merge.regions[root], filter))
            kept.push_back(merge.regions[root]);
    if (measures)
        for (const RegionMeasures* region : kept)
            measures->push_back(*region);
    if (!out)
        return;
#ifdef _WIN32
    const BinaryWrites binary(out);
#endif
    const TableFormat format = options.format == MergeFormat::json ? TableFormat::json : TableFormat::tsv;
    TextBuffer text = makeTextBuffer(out);
    const std::string header = tableHeader(format);
    putText(text, header.data(), header.size());
    writeRegionTable(
        kept.size(), [&](std::size_t n) { return *kept[n]; }, text, format, options.picture);
    flushText(text);
}

// Each tile's region by its first pixel, and its number (0: left out).
void writeMergeMapping(const Merge& merge, const MergeOptions& options,
                       const std::vector<std::vector<MemberPixel>>& members, std::FILE* mapping)
{
    const RegionFilter filter = wholeFilter(merge.all[0].rule, options);
#ifdef _WIN32
    const BinaryWrites binary(mapping);
#endif
    TextBuffer lines = makeTextBuffer(mapping);
    writeMappingHeader(lines);
    std::uint32_t number = 0;
    for (const std::uint32_t root : merge.roots)
    {
        const std::uint32_t n = keptByFilter(*merge.regions[root], filter) ? ++number : 0;
        for (const MemberPixel& m : members[root])
            writeMappingLine(lines, m.x, m.y, n);
    }
    flushText(lines);
}

// Checks the parts read, joins their seams and numbers the sets; "" or what
// is wrong.
std::string joinParts(const std::vector<std::string>& paths, const MergeOptions& options, Merge& merge)
{
    std::string problem = coveredRectangle(merge.all, paths, merge.covered);
    if (problem.empty() && options.format != MergeFormat::parts)
        problem = checkWhole(merge.all, merge.covered, merge.all[0].rule);
    if (problem.empty())
        problem = indexRegions(merge);
    if (!problem.empty())
        return problem;
    collectRuns(merge);
    joinSeams(merge);
    return numberSets(merge, paths);
}

// The merge of parts read; throws when memory runs out.
std::string mergeRead(Merge& merge, const std::vector<std::string>& paths, const MergeOptions& options,
                      std::FILE* out, std::FILE* mapping, std::vector<RegionMeasures>* kept)
{
    const std::string problem = joinParts(paths, options, merge);
    if (!problem.empty())
        return problem;
    const bool final = options.format != MergeFormat::parts;
    std::vector<std::vector<MemberPixel>> members(final && !mapping ? 0 : merge.regions.size());
    sumSets(merge, members.empty() ? nullptr : &members);
    if (!final)
    {
#ifdef _WIN32
        const BinaryWrites binary(out);
#endif
        return writeParts(out, mergedParts(merge, members)) ? "" : "the merged parts could not be written";
    }
    writeMergedTable(merge, options, out, kept);
    if (mapping)
        writeMergeMapping(merge, options, members, mapping);
    return "";
}

// The merge of the parts `read` reads; memory for as many regions as they
// hold may run out, which is said like any other cause, never an abort.
std::string mergeGuarded(const std::vector<std::string>& names, const ReadPart& read, const MergeOptions& options,
                         std::FILE* out, std::FILE* mapping, std::vector<RegionMeasures>* kept)
{
    if (names.empty())
        return "no parts to merge";
    try
    {
        Merge merge;
        const std::string problem = readAll(names, read, merge.all);
        return problem.empty() ? mergeRead(merge, names, options, out, mapping, kept) : problem;
    }
    catch (const std::bad_alloc&)
    {
        return "out of memory while merging the parts";
    }
    catch (const std::length_error&)
    {
        return "out of memory while merging the parts";
    }
}

} // namespace

std::string mergeParts(const std::vector<std::string>& paths, const MergeOptions& options, std::FILE* out,
                       std::FILE* mapping)
{
    return mergeGuarded(
        paths, [&](std::size_t k, Parts& parts) { return readPart(paths[k], parts); }, options, out, mapping,
        nullptr);
}

std::string mergePartsInMemory(const std::vector<std::string>& parts, const std::vector<std::string>& names,
                               const MergeOptions& options, std::FILE* out, std::vector<RegionMeasures>* kept)
{
    return mergeGuarded(
        names, [&](std::size_t k, Parts& read) { return readPartsInMemory(parts[k], read); }, options, out,
        nullptr, kept);
}
