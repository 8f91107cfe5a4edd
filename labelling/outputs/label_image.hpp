#pragma once

// The label image: every kept region's pixels hold its number.

#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"

#include <opencv2/core.hpp>

// `labels` made a CV_32SC1 picture of `rows` rows (its own memory kept when
// it is one of that size already): 0 for the background and the regions left
// out, else the region's number. Reads a table whose roots are numbered
// (numberRoots), before the painting keeps its colours there.
void makeLabelImage(const LabelledSegments& labelled, const LabelTable& table, int rows, cv::Mat& labels);
