#pragma once

// The picture families of the benchmarks, made in code so nothing large is
// committed.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

struct Family
{
    const char* name;
    cv::Mat (*make)(int side);
};

const std::vector<Family>& pictureFamilies();
