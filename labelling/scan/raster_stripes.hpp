#pragma once

// The raster pass in stripes of rows labelled at once, with the labels and
// the regions of the pass over the whole window.

#include "labelling.hpp"
#include "scan/foreground.hpp"
#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"

#include <opencv2/core.hpp>

// Labels the window's rows (the segments' arrays and the table prepared for
// the whole window) in `stripes` stripes on as many threads; the labels are
// those that labelling the rows in turn gives. False, with nothing labelled,
// when the stripes would pass what a 32-bit label counts, or the window has
// fewer than two rows.
bool labelInStripes(const cv::Mat& grey, const Foreground& rule, bool eight, LabelledSegments& labelled,
                    LabelTable& table, unsigned stripes, LabellingProgress* progress);
