#pragma once

// The last stage: every region painted in its colour.

#include "segment_grouping.hpp"

#include <opencv2/core.hpp>

// Paints every region into `colour` (the picture the labels came from, in
// blue, green, red) in a colour of three rand() % 255 draws, region by region.
void paintRegions(const RegionSegments& order, cv::Mat& colour);
