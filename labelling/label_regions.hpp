#pragma once

// labelRegions for the tests, the benchmarks and the fuzzers that capture its
// text, and the regions' measures for the Python module: the driver only
// needs labelling.hpp.

#include "labelling.hpp"

#include "regions/region_record.hpp"

#include <opencv2/core.hpp>

#include <cstdio>
#include <vector>

// labelRegions with its text going to `out` instead of standard output, and
// its progress, when asked for, in `progress`.
void labelRegionsTo(const cv::Mat& grey, cv::Mat& colour, std::FILE* out, LabellingProgress* progress = nullptr);

// The measures of the regions the options keep, in number order (region k at
// k - 1), as the table has them: the pipeline of a table without its text.
std::vector<RegionMeasures> measureRegions(const cv::Mat& grey, const LabellingOptions& options);
