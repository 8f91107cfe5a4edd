#pragma once

// The label image: every kept region's pixels hold its number.

#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"

#include <opencv2/core.hpp>

// A CV_32SC1 picture of `rows` rows: 0 for the background and the regions
// left out, else the region's number. Reads a table whose roots are numbered
// (numberRoots), before the painting keeps its colours there.
cv::Mat makeLabelImage(const LabelledSegments& labelled, const LabelTable& table, int rows);
