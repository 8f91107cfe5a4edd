#pragma once

// The mapping: the whole picture's number of every tile's region, by the
// region's first pixel, which the last merge writes and a tile job reads to
// number its label tile (docs/parts.md). A first line names the form, then a
// line "x y number" per region; 0 is a region the filters left out.

#include "common/text_buffer.hpp"

#include <cstdint>

void writeMappingHeader(TextBuffer& lines);
void writeMappingLine(TextBuffer& lines, std::uint32_t x, std::uint32_t y, std::uint32_t number);
