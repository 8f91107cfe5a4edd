#pragma once

// The parts of a tile: what the merge needs of it to give the table of the
// whole picture without its pixels (docs/parts.md). A tile job writes them;
// the merge reads any number, joins them and writes the table or, for a
// further merge, the parts of the rectangle they cover.

#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"
#include "labelling.hpp"
#include "regions/region_measures.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PartRect
{
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// One region as far as the parts reach: its sums, box and first pixel in the
// whole picture's coordinates, and the first pixels of the tiles' regions it
// was merged from besides its own (`members` of them, in `Parts::members`).
struct PartRegion
{
    std::uint32_t x = 0, y = 0; // first pixel; the box's top is y
    std::uint32_t left = 0, right = 0, bottom = 0;
    std::uint32_t members = 0;
    std::uint64_t area = 0, sumX = 0, sumY = 0;
};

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
    // What must be the same in every part of one picture.
    std::uint32_t wholeWidth = 0, wholeHeight = 0;
    std::uint32_t connectivity = 4, threshold = 0;
    bool invert = false, allPixels = false;
    PartRect area;                   // the rectangle the parts cover
    std::vector<PartRect> tiles;     // the tiles in it
    std::vector<PartRegion> regions; // in raster order of their first pixels
    std::vector<MemberPixel> members;
    std::vector<EdgeRun> edges[kEdges]; // along the area's top and bottom rows, left and right columns
};

// The parts of a labelled tile: its numbered regions with their measures
// (region k at k - 1), and the runs of its four outer rows and columns,
// moved to the whole picture's coordinates.
Parts tileParts(const LabelledSegments& labelled, const LabelTable& table, const RegionMeasures* measures,
                std::size_t regions, int rows, const LabellingOptions& options, int wholeWidth, int wholeHeight);

// Writes parts in their binary form; false when the file failed.
bool writeParts(std::FILE* file, const Parts& parts);
// Reads them back; "" or what is wrong with them.
std::string readParts(std::FILE* file, Parts& parts);
