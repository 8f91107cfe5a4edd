#include "tiles/parts_form.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The form's name and version, then a word that tells the byte order: parts
// move between machines.
constexpr char kMagic[8] = {'L', 'R', 'P', 'A', 'R', 'T', 'S', '1'};
constexpr std::uint32_t kByteOrder = 0x01020304u;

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

bool get(std::FILE* file, void* bytes, std::size_t size)
{
    return size == 0 || std::fread(bytes, 1, size, file) == size;
}

// A count of at most `most`: a count beyond what the picture can hold is a
// damaged file, not a reason to allocate.
bool getCount(std::FILE* file, std::uint64_t most, std::uint64_t& count)
{
    return get(file, &count, sizeof count) && count <= most;
}

template <typename T>
bool getVector(std::FILE* file, std::vector<T>& values, std::uint64_t most)
{
    std::uint64_t count = 0;
    if (!getCount(file, most, count))
        return false;
    values.resize(static_cast<std::size_t>(count));
    return get(file, values.data(), values.size() * sizeof(T));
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

bool getRegions(std::FILE* file, Parts& parts, std::uint64_t most)
{
    std::uint64_t count = 0;
    if (!getCount(file, most, count))
        return false;
    parts.regions.resize(static_cast<std::size_t>(count));
    parts.memberCounts.resize(static_cast<std::size_t>(count));
    std::vector<unsigned char> block(std::min<std::size_t>(static_cast<std::size_t>(count), kRegionBlock) * kRegionBytes);
    for (std::size_t first = 0; first < count; first += kRegionBlock)
    {
        const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(count), first + kRegionBlock);
        if (!get(file, block.data(), (end - first) * kRegionBytes))
            return false;
        for (std::size_t k = first; k < end; ++k)
            decodeRegion(block.data() + (k - first) * kRegionBytes, parts.regions[k], parts.memberCounts[k]);
    }
    return true;
}

// Indices within the part, so that nothing read can reach past it: "" or
// what is wrong.
std::string checkIndices(const Parts& parts)
{
    std::uint64_t members = 0;
    for (const std::uint32_t count : parts.memberCounts)
        members += count;
    if (members != parts.members.size())
        return "damaged: its regions' members do not add up";
    for (const std::vector<EdgeRun>& runs : parts.edges)
        for (const EdgeRun& run : runs)
            if (run.region >= parts.regions.size() || run.from > run.to)
                return "damaged: an edge run names no region";
    return "";
}

} // namespace

bool sameRule(const PictureRule& a, const PictureRule& b)
{
    return a.wholeWidth == b.wholeWidth && a.wholeHeight == b.wholeHeight && a.connectivity == b.connectivity &&
           a.threshold == b.threshold && a.invert == b.invert && a.allPixels == b.allPixels;
}

std::string describeRule(const PictureRule& rule)
{
    return std::to_string(rule.wholeWidth) + " x " + std::to_string(rule.wholeHeight) + ", connectivity " +
           std::to_string(rule.connectivity) + ", threshold " + std::to_string(rule.threshold) +
           (rule.invert ? ", inverted" : "") + (rule.allPixels ? ", every pixel" : "");
}

bool writeParts(std::FILE* file, const Parts& parts)
{
    const PictureRule& rule = parts.rule;
    const std::uint32_t flags = static_cast<std::uint32_t>(rule.invert) | static_cast<std::uint32_t>(rule.allPixels) << 1;
    const std::uint32_t header[] = {kByteOrder,        rule.wholeWidth, rule.wholeHeight,  rule.connectivity,
                                    rule.threshold,    flags,           parts.area.x,      parts.area.y,
                                    parts.area.width,  parts.area.height};
    bool written = put(file, kMagic, sizeof kMagic) && put(file, header, sizeof header) &&
                   putVector(file, parts.tiles) && putRegions(file, parts) && putVector(file, parts.members);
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
    parts.rule = PictureRule{header[1], header[2], header[3], header[4], (header[5] & 1) != 0, (header[5] & 2) != 0};
    parts.area = PartRect{header[6], header[7], header[8], header[9]};
    const std::uint64_t pixels = std::uint64_t(parts.area.width) * parts.area.height;
    const std::uint64_t edgePixels = 2 * (std::uint64_t(parts.area.width) + parts.area.height);
    bool read = getVector(file, parts.tiles, pixels + 1) && getRegions(file, parts, pixels) &&
                getVector(file, parts.members, pixels);
    for (std::vector<EdgeRun>& runs : parts.edges)
        read = read && getVector(file, runs, edgePixels);
    if (!read || !get(file, magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0)
        return "cut short: a tile job that did not finish?";
    return checkIndices(parts);
}
