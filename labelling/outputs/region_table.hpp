#pragma once

// The regions' table, on the text buffer: a row per region in number order.

#include "labelling.hpp"
#include "regions/region_measures.hpp"
#include "common/text_buffer.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A row per region of `order`, numbered from 1, in `format`; its picture
// column is `picture`. No header.
void writeRegionTable(const RegionSegments& order, TextBuffer& text, TableFormat format, const std::string& picture);
// The same text, made in pieces of whole regions on `makers` threads and
// written in order from this one after what `text` holds.
void writeRegionTableInPieces(const RegionSegments& order, TextBuffer& text, TableFormat format,
                              const std::string& picture, unsigned makers);
// The same in about `pieces` pieces.
void writeRegionTableInPieces(const RegionSegments& order, TextBuffer& text, TableFormat format,
                              const std::string& picture, std::size_t pieces, unsigned makers);
// The same for regions measured elsewhere: region k is measuresOf(k - 1).
void writeRegionTable(std::size_t regions, const std::function<RegionMeasures(std::size_t)>& measuresOf,
                      TextBuffer& text, TableFormat format, const std::string& picture);

// The header row of the format, line end included ("" for JSON Lines).
std::string tableHeader(TableFormat format);

// One column's values for the regions, in number order: integers, or reals
// (the centroids, as the table writes them).
struct ColumnValues
{
    std::string name;
    bool integer;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
};

// The columns `names` names, in that order (every column but the picture's,
// in the table's order, when it names none), of `regions` numbered from 1.
// Throws std::invalid_argument that names a column the table has not.
std::vector<ColumnValues> columnValues(const std::vector<RegionMeasures>& regions, const std::vector<std::string>& names);
