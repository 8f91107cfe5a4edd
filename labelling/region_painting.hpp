#pragma once

// Every region painted in its colour, from the labelled segments and the
// resolved table; it runs beside the report.

#include "raster_pass.hpp"

#include <opencv2/core.hpp>

// Paints every region into `colour` (the picture the labels came from, in
// blue, green, red) in a colour of three rand() % 255 draws, region by region
// in report order. Each root's entry in the table keeps its colour from then
// on (see paintedRoot). The colours are drawn first, on this thread; the
// pixels are then painted in strips of rows on up to `threads` threads.
void paintRegions(const LabelledSegments& labelled, LabelTable& table, cv::Mat& colour, unsigned threads = 1);
