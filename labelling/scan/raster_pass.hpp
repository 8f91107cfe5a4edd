#pragma once

// The first stage: provisional labels for the foreground, row by row, kept as
// segments, and the label table that records which labels joined.

#include "scan/label_table.hpp"
#include "scan/labelled_segments.hpp"
#include "labelling.hpp"
#include "common/text_buffer.hpp"

#include <opencv2/core.hpp>

// Raster pass: writes every scanned row's number to `text` and gives every
// foreground pixel of the scanned window (rows and columns from 1) a provisional
// label, as segments; table.count - 1 labels are made. With a progress, the
// rows scanned are counted in it.
void rasterPass(const cv::Mat& grey, LabelledSegments& labelled, LabelTable& table, TextBuffer& text,
                LabellingProgress* progress = nullptr);
// The same by the options' foreground, connectivity and window (the filters
// are for later stages); the row numbers go to `text` when there is one. The
// rows are labelled in `stripes` stripes at once, or when 0 in as many as
// rasterStripes gives for options.threads; the labels and table may differ
// with the stripes, the regions and the order of their roots never do.
void rasterPass(const cv::Mat& grey, const LabellingOptions& options, LabelledSegments& labelled, LabelTable& table,
                TextBuffer* text, LabellingProgress* progress = nullptr, unsigned stripes = 0);

// The stripes that a picture's raster pass is worth cutting into on `threads`
// threads (0: every CPU the process may use): 1 for a small picture.
unsigned rasterStripes(int rows, int cols, unsigned threads);
