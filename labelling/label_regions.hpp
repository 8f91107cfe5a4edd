#pragma once

// labelRegions for the tests, the benchmarks and the fuzzers that capture its
// text: the driver only needs labelling.hpp.

#include "labelling.hpp"

#include <opencv2/core.hpp>

#include <cstdio>

// labelRegions with its text going to `out` instead of standard output, and
// its progress, when asked for, in `progress`.
void labelRegionsTo(const cv::Mat& grey, cv::Mat& colour, std::FILE* out, LabellingProgress* progress = nullptr);
