#pragma once

// Every region painted in its colour, from the labelled segments and the
// resolved table; it runs beside the report.

#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"

#include "common/page_memory.hpp"

#include <opencv2/core.hpp>

#include <cstdint>

// Paints every region into `colour` (the picture the labels came from, in
// blue, green, red) in its colour from colour_generator.hpp, region by region
// in report order: region k of the report gets draws 3k to 3k + 2 of the
// platform's unseeded rand() sequence. Each root's entry in the table holds
// its colour from then on, so the table is no longer a resolved table.
void paintRegions(const LabelledSegments& labelled, LabelTable& table, cv::Mat& colour);

// The same in two steps, for a painting on a thread of its own: its memory is
// taken up front by the thread that prepares it, so the painter allocates
// nothing and gets no heap of its own from the C library.
struct Painting
{
    const LabelledSegments* labelled;
    LabelTable* table;
    cv::Mat* colour;
    Buffer<std::uint32_t> segmentColours; // one row's, in order
    bool anyDropped;                      // some roots are kDroppedRoot: their regions stay unpainted
};

Painting preparePainting(const LabelledSegments& labelled, LabelTable& table, cv::Mat& colour);
void paint(Painting& painting);
