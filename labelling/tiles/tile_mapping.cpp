/*
 * Writes the mapping as lines of text, reads back the lines for one tile, and renumbers that
 * tile's label matrix with them. readTileMapping fills a table keyed by a region's first pixel in
 * the whole picture, x in the high 32 bits and y in the low 32; applyTileMapping builds the same
 * key from a tile pixel plus the tile's origin, so reading must come first and both must keep this
 * layout. Both return "" on success and a message otherwise.
 */
#include "tiles/tile_mapping.hpp"

#include "labelling.hpp"

#include "common/decimal_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr char kMappingHeader[] = "label-regions mapping 1\n";

// A whole decimal number of at most `most`, then `after`; the end of what
// was read, or nullptr.
const char* parseField(const char* at, std::uint64_t most, char after, std::uint64_t& value)
{
    value = 0;
    const char* const first = at;
    for (; *at >= '0' && *at <= '9'; ++at)
    {
        // The value is at most `most` before each step, so ten times it plus a digit cannot
        // overflow 64 bits; "2147483648" is refused at its last digit when `most` is 2147483647.
        value = 10 * value + static_cast<std::uint64_t>(*at - '0');
        if (value > most)
            return nullptr;
    }
    return at == first || *at != after ? nullptr : at + 1;
}

// One line "x y number"; false when it is not one.
bool parseLine(const char* line, std::uint64_t& x, std::uint64_t& y, std::uint64_t& number)
{
    constexpr std::uint64_t kMostCoordinate = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kMostNumber = std::numeric_limits<std::int32_t>::max(); // a label image's
    line = parseField(line, kMostCoordinate, ' ', x);
    line = line ? parseField(line, kMostCoordinate, ' ', y) : nullptr;
    line = line ? parseField(line, kMostNumber, '\n', number) : nullptr;
    // A last line cut off before its newline fails in the number's field.
    return line != nullptr && *line == '\0';
}

} // namespace

void writeMappingHeader(TextBuffer& lines)
{
    putText(lines, kMappingHeader, sizeof kMappingHeader - 1);
}

void writeMappingLine(TextBuffer& lines, std::uint32_t x, std::uint32_t y, std::uint32_t number)
{
    char* end = writeDecimal(textCursor(lines), x);
    *end++ = ' ';
    end = writeDecimal(end, y);
    *end++ = ' ';
    end = writeDecimal(end, number);
    *end++ = '\n';
    advanceText(lines, end);
}

std::string readTileMapping(const std::string& path, const cv::Rect& tile, TileNumbers& numbers)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return std::strerror(errno);
    // The longest line without leading zeros takes 33 characters and the terminator.
    char line[96];
    if (!std::fgets(line, sizeof line, file.get()))
        return "empty";
    if (std::strcmp(line, kMappingHeader) != 0)
        return "not a mapping that label-regions --merge --mapping wrote";
    while (std::fgets(line, sizeof line, file.get()))
    {
        std::uint64_t x = 0, y = 0, number = 0;
        if (!parseLine(line, x, y, number))
            return "damaged: a line is not \"x y number\"";
        // Testing x >= tile.x first keeps the unsigned subtraction from wrapping: with x 100 and
        // width 50, 149 is inside and 150 is not.
        const bool inTile = x >= std::uint64_t(tile.x) && x - std::uint64_t(tile.x) < std::uint64_t(tile.width) &&
                            y >= std::uint64_t(tile.y) && y - std::uint64_t(tile.y) < std::uint64_t(tile.height);
        if (inTile)
            numbers[x << 32 | y] = static_cast<int>(number);
    }
    // fgets gives null at the end of the file and on a read error alike; ferror tells them apart.
    return std::ferror(file.get()) ? std::strerror(errno) : "";
}

std::string applyTileMapping(cv::Mat& labels, const cv::Point& origin, const TileNumbers& numbers)
{
    // Indexed by the tile's label, with the background's 0 in place. Labels must run 1, 2, ... in
    // raster order: label 1 meets size 1, is looked up and makes the size 2. After a message,
    // earlier pixels are already renumbered.
    std::vector<int> mapped(1, 0);
    for (int y = 0; y < labels.rows; ++y)
    {
        int* const row = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
        {
            const int label = row[x];
            if (label == static_cast<int>(mapped.size())) // regions come in order of their first pixels
            {
                const std::uint64_t key = std::uint64_t(x + origin.x) << 32 | static_cast<std::uint64_t>(y + origin.y);
                const auto found = numbers.find(key);
                if (found == numbers.end())
                    return "the mapping has no region at " + std::to_string(x + origin.x) + "," +
                           std::to_string(y + origin.y) + ": the merge of other parts?";
                mapped.push_back(found->second);
            }
            row[x] = mapped[static_cast<std::size_t>(label)];
        }
    }
    return "";
}
