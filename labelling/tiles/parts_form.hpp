#pragma once

// The parts of a tile: what the merge needs of it to give the table of the
// whole picture without its pixels (docs/parts.md), and their binary form. A
// tile job writes them; the merge reads any number, joins them and writes
// the table or, for a further merge, the parts of the rectangle they cover.

#include "regions/region_record.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PartRect
{
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// What must be the same in every part of one picture: its size, the
// labelling's rule, and the picture's identity as the tile jobs were told it
// (--picture-id: "" when none was given).
struct PictureRule
{
    std::uint32_t wholeWidth = 0, wholeHeight = 0;
    std::uint32_t connectivity = 4, threshold = 0;
    bool invert = false, allPixels = false;
    std::string picture;
};

// The longest identity a part carries.
constexpr std::size_t kLongestPictureId = 1024;

bool sameRule(const PictureRule& a, const PictureRule& b);
// "W x H, connectivity C, threshold T[, inverted][, every pixel][, picture ID]".
std::string describeRule(const PictureRule& rule);

// A stretch of foreground along an edge: columns [from, to] of a row edge,
// or rows of a column edge, all of one region (an index into the regions).
struct EdgeRun
{
    std::uint32_t from = 0, to = 0, region = 0;
};

enum Edge
{
    kTop,
    kBottom,
    kLeft,
    kRight,
    kEdges
};

struct MemberPixel
{
    std::uint32_t x = 0, y = 0;
};

struct Parts
{
    PictureRule rule;
    PartRect area;               // the rectangle the parts cover
    std::vector<PartRect> tiles; // the tiles in it
    // The regions as far as the parts reach, in the whole picture's
    // coordinates and in raster order of their first pixels; beside each,
    // how many first pixels of the tiles' regions it was merged from besides
    // its own, which follow one another in `members`.
    std::vector<RegionMeasures> regions;
    std::vector<std::uint32_t> memberCounts;
    std::vector<MemberPixel> members;
    std::vector<EdgeRun> edges[kEdges]; // along the area's top and bottom rows, left and right columns
};

// Writes parts in their binary form; false when the file failed.
bool writeParts(std::FILE* file, const Parts& parts);
// Reads them back from a file of `size` bytes, trusting nothing in them:
// "" or what is wrong with them.
std::string readParts(std::FILE* file, std::uint64_t size, Parts& parts);
