#include "tiles/parts_form.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The form's name and version, then a word that tells the byte order: parts
// move between machines.
constexpr char kMagic[8] = {'L', 'R', 'P', 'A', 'R', 'T', 'S', '2'};
constexpr std::uint32_t kByteOrder = 0x01020304u;
// The header's flags: inverted, every pixel labelled.
constexpr std::uint32_t kInverted = 1;
constexpr std::uint32_t kAllPixels = 2;
constexpr std::uint32_t kKnownFlags = kInverted | kAllPixels;

// A region as the form stores it: first pixel, left, right, bottom and its
// member count as 32 bits, then area and the sums of x and y as 64.
constexpr std::size_t kRegionBytes = 6 * 4 + 3 * 8;
// Regions are encoded a block at a time, so that no copy of them all is made.
constexpr std::size_t kRegionBlock = 4096;

bool put(std::FILE* file, const void* bytes, std::size_t size)
{
    return size == 0 || std::fwrite(bytes, 1, size, file) == size;
}

bool putCount(std::FILE* file, std::uint64_t count)
{
    return put(file, &count, sizeof count);
}

template <typename T>
bool putVector(std::FILE* file, const std::vector<T>& values)
{
    return putCount(file, values.size()) && put(file, values.data(), values.size() * sizeof(T));
}

// A part as it is read: no count is trusted beyond the bytes the file has
// left, so that what a damaged part claims never becomes an allocation.
struct PartReader
{
    std::FILE* file;
    std::uint64_t left;
};

bool get(PartReader& in, void* bytes, std::size_t size)
{
    if (size > in.left || (size > 0 && std::fread(bytes, 1, size, in.file) != size))
        return false;
    in.left -= size;
    return true;
}

// A count of at most `most` elements of `elementBytes` each, all of which
// the file still holds.
bool getCount(PartReader& in, std::uint64_t most, std::size_t elementBytes, std::uint64_t& count)
{
    return get(in, &count, sizeof count) && count <= most && count <= in.left / elementBytes;
}

template <typename T>
bool getVector(PartReader& in, std::vector<T>& values, std::uint64_t most)
{
    std::uint64_t count = 0;
    if (!getCount(in, most, sizeof(T), count))
        return false;
    values.resize(static_cast<std::size_t>(count));
    return get(in, values.data(), values.size() * sizeof(T));
}

unsigned char* encode32(unsigned char* out, std::uint32_t value)
{
    std::memcpy(out, &value, sizeof value);
    return out + sizeof value;
}

unsigned char* encode64(unsigned char* out, std::uint64_t value)
{
    std::memcpy(out, &value, sizeof value);
    return out + sizeof value;
}

void encodeRegion(unsigned char* out, const RegionMeasures& region, std::uint32_t members)
{
    for (const std::uint32_t value : {region.x, region.y, region.left, region.right, region.bottom, members})
        out = encode32(out, value);
    for (const std::uint64_t value : {region.area, region.sumX, region.sumY})
        out = encode64(out, value);
}

void decodeRegion(const unsigned char* in, RegionMeasures& region, std::uint32_t& members)
{
    std::uint32_t small[6];
    std::uint64_t large[3];
    std::memcpy(small, in, sizeof small);
    std::memcpy(large, in + sizeof small, sizeof large);
    region.x = small[0];
    region.y = small[1];
    region.left = small[2];
    region.right = small[3];
    region.bottom = small[4];
    members = small[5];
    region.area = large[0];
    region.sumX = large[1];
    region.sumY = large[2];
}

bool putRegions(std::FILE* file, const Parts& parts)
{
    const std::size_t count = parts.regions.size();
    std::vector<unsigned char> block(std::min(count, kRegionBlock) * kRegionBytes);
    bool written = putCount(file, count);
    for (std::size_t first = 0; written && first < count; first += kRegionBlock)
    {
        const std::size_t end = std::min(count, first + kRegionBlock);
        for (std::size_t k = first; k < end; ++k)
            encodeRegion(block.data() + (k - first) * kRegionBytes, parts.regions[k], parts.memberCounts[k]);
        written = put(file, block.data(), (end - first) * kRegionBytes);
    }
    return written;
}

bool getRegions(PartReader& in, Parts& parts, std::uint64_t most)
{
    std::uint64_t count = 0;
    if (!getCount(in, most, kRegionBytes, count))
        return false;
    parts.regions.resize(static_cast<std::size_t>(count));
    parts.memberCounts.resize(static_cast<std::size_t>(count));
    std::vector<unsigned char> block(std::min<std::size_t>(static_cast<std::size_t>(count), kRegionBlock) * kRegionBytes);
    for (std::size_t first = 0; first < count; first += kRegionBlock)
    {
        const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(count), first + kRegionBlock);
        if (!get(in, block.data(), (end - first) * kRegionBytes))
            return false;
        for (std::size_t k = first; k < end; ++k)
            decodeRegion(block.data() + (k - first) * kRegionBytes, parts.regions[k], parts.memberCounts[k]);
    }
    return true;
}

// The rule every part of a picture shares: "" or what is wrong with it. The
// sums of a region's coordinates must fit 64 bits for every region the
// picture can hold.
std::string checkRule(const PictureRule& rule, std::uint32_t flags)
{
    if ((flags & ~kKnownFlags) != 0)
        return "damaged: flags this program does not know";
    if (rule.connectivity != 4 && rule.connectivity != 8)
        return "damaged: a connectivity of " + std::to_string(rule.connectivity);
    if (rule.threshold > 255)
        return "damaged: a threshold of " + std::to_string(rule.threshold);
    if (rule.wholeWidth == 0 || rule.wholeHeight == 0)
        return "damaged: an empty whole picture";
    const std::uint64_t pixels = std::uint64_t(rule.wholeWidth) * rule.wholeHeight;
    if (pixels > UINT64_MAX / std::max(rule.wholeWidth, rule.wholeHeight))
        return "damaged: a whole picture too large for the measures' 64-bit sums";
    return "";
}

bool inside(const PartRect& inner, const PartRect& outer)
{
    return inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
           std::uint64_t(inner.x) + inner.width <= std::uint64_t(outer.x) + outer.width &&
           std::uint64_t(inner.y) + inner.height <= std::uint64_t(outer.y) + outer.height;
}

// Whether sum / area, the mean of `area` coordinates, lies in [low, high].
bool meanWithin(std::uint64_t sum, std::uint64_t area, std::uint32_t low, std::uint32_t high)
{
    const std::uint64_t whole = sum / area;
    return whole >= low && (whole < high || (whole == high && sum % area == 0));
}

// A region as a tile or a merge can make it: at least one pixel and no more
// than the area holds, its box inside the area with its first pixel on the
// box's top row, its sums those of coordinates inside the box.
bool plausibleRegion(const RegionMeasures& r, const PartRect& area)
{
    const std::uint64_t areaRight = std::uint64_t(area.x) + area.width - 1;
    const std::uint64_t areaBottom = std::uint64_t(area.y) + area.height - 1;
    return r.area >= 1 && r.area <= std::uint64_t(area.width) * area.height && r.left >= area.x &&
           r.right <= areaRight && r.y >= area.y && r.bottom <= areaBottom && r.left <= r.x && r.x <= r.right &&
           r.y <= r.bottom && meanWithin(r.sumX, r.area, r.left, r.right) &&
           meanWithin(r.sumY, r.area, r.y, r.bottom);
}

// What a part holds besides its rule: "" or what is wrong.
std::string checkContents(const Parts& parts)
{
    if (!inside(parts.area, PartRect{0, 0, parts.rule.wholeWidth, parts.rule.wholeHeight}))
        return "damaged: its area lies outside the whole picture";
    std::uint64_t tilePixels = 0;
    for (const PartRect& tile : parts.tiles)
    {
        if (!inside(tile, parts.area))
            return "damaged: a tile outside its area";
        tilePixels += std::uint64_t(tile.width) * tile.height;
    }
    if (tilePixels != std::uint64_t(parts.area.width) * parts.area.height)
        return "damaged: its tiles do not make up its area";
    for (const RegionMeasures& region : parts.regions)
        if (!plausibleRegion(region, parts.area))
            return "damaged: a region that its tiles cannot hold";
    std::uint64_t members = 0;
    for (const std::uint32_t count : parts.memberCounts)
        members += count;
    if (members != parts.members.size())
        return "damaged: its regions' members do not add up";
    for (const MemberPixel& m : parts.members)
        if (!inside(PartRect{m.x, m.y, 1, 1}, parts.area))
            return "damaged: a member outside its area";
    return "";
}

// The runs along the area's sides: each within its side, of a region of the
// part. "" or what is wrong.
std::string checkEdges(const Parts& parts)
{
    const PartRect& a = parts.area;
    const std::uint64_t last[kEdges] = {std::uint64_t(a.x) + a.width - 1, std::uint64_t(a.x) + a.width - 1,
                                        std::uint64_t(a.y) + a.height - 1, std::uint64_t(a.y) + a.height - 1};
    const std::uint32_t first[kEdges] = {a.x, a.x, a.y, a.y};
    for (int edge = 0; edge < kEdges; ++edge)
        for (const EdgeRun& run : parts.edges[edge])
            if (run.region >= parts.regions.size() || run.from > run.to || run.from < first[edge] ||
                run.to > last[edge])
                return "damaged: an edge run names no region";
    return "";
}

} // namespace

bool sameRule(const PictureRule& a, const PictureRule& b)
{
    return a.wholeWidth == b.wholeWidth && a.wholeHeight == b.wholeHeight && a.connectivity == b.connectivity &&
           a.threshold == b.threshold && a.invert == b.invert && a.allPixels == b.allPixels && a.picture == b.picture;
}

std::string describeRule(const PictureRule& rule)
{
    return std::to_string(rule.wholeWidth) + " x " + std::to_string(rule.wholeHeight) + ", connectivity " +
           std::to_string(rule.connectivity) + ", threshold " + std::to_string(rule.threshold) +
           (rule.invert ? ", inverted" : "") + (rule.allPixels ? ", every pixel" : "") +
           (rule.picture.empty() ? "" : ", picture " + rule.picture);
}

bool writeParts(std::FILE* file, const Parts& parts)
{
    const PictureRule& rule = parts.rule;
    const std::uint32_t flags = (rule.invert ? kInverted : 0) | (rule.allPixels ? kAllPixels : 0);
    const std::uint32_t header[] = {kByteOrder,        rule.wholeWidth, rule.wholeHeight,  rule.connectivity,
                                    rule.threshold,    flags,           parts.area.x,      parts.area.y,
                                    parts.area.width,  parts.area.height};
    const std::uint32_t idBytes = static_cast<std::uint32_t>(rule.picture.size());
    bool written = put(file, kMagic, sizeof kMagic) && put(file, header, sizeof header) &&
                   put(file, &idBytes, sizeof idBytes) && put(file, rule.picture.data(), rule.picture.size()) &&
                   putVector(file, parts.tiles) && putRegions(file, parts) && putVector(file, parts.members);
    for (const std::vector<EdgeRun>& runs : parts.edges)
        written = written && putVector(file, runs);
    return written && put(file, kMagic, sizeof kMagic); // its end: a part cut short has none
}

std::string readParts(std::FILE* file, std::uint64_t size, Parts& parts)
{
    PartReader in{file, size};
    char magic[sizeof kMagic];
    std::uint32_t header[10];
    if (!get(in, magic, sizeof magic) || std::memcmp(magic, kMagic, 4) != 0)
        return "not the parts of a tile (label-regions --format=parts writes them)";
    if (std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return "parts of another version of the form than this program's (2)";
    if (!get(in, header, sizeof header))
        return "cut short: a tile job that did not finish?";
    if (header[0] != kByteOrder)
        return "parts written on a machine of the other byte order";
    parts.rule = PictureRule{header[1], header[2], header[3], header[4], (header[5] & kInverted) != 0,
                             (header[5] & kAllPixels) != 0, std::string()};
    std::uint32_t idBytes = 0;
    if (!get(in, &idBytes, sizeof idBytes) || idBytes > in.left)
        return "cut short: a tile job that did not finish?";
    if (idBytes > kLongestPictureId)
        return "damaged: a picture identity of " + std::to_string(idBytes) + " bytes";
    parts.rule.picture.resize(idBytes);
    if (!get(in, &parts.rule.picture[0], idBytes))
        return "cut short: a tile job that did not finish?";
    std::string problem = checkRule(parts.rule, header[5]);
    if (!problem.empty())
        return problem;
    parts.area = PartRect{header[6], header[7], header[8], header[9]};
    const std::uint64_t pixels = std::uint64_t(parts.area.width) * parts.area.height;
    const std::uint64_t edgePixels = 2 * (std::uint64_t(parts.area.width) + parts.area.height);
    bool read = getVector(in, parts.tiles, pixels) && getRegions(in, parts, pixels) &&
                getVector(in, parts.members, pixels);
    for (std::vector<EdgeRun>& runs : parts.edges)
        read = read && getVector(in, runs, edgePixels);
    if (!read || !get(in, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return "cut short: a tile job that did not finish?";
    if (in.left != 0 || std::fgetc(file) != EOF)
        return "damaged: bytes after its end (two parts in one file?)";
    problem = checkContents(parts);
    return problem.empty() ? checkEdges(parts) : problem;
}
