#pragma once

// The result pictures, saved whole or not at all.

#include <opencv2/core.hpp>

#include <string>

// Whether OpenCV writes a picture format with the extension of `path`.
bool canSavePicture(const std::string& path);

// Saves `picture` at `path` in the format of its extension: encoded first,
// then written to a new file beside it and renamed over it, so that `path`
// never holds a part of it. Returns "" when saved, else why not.
std::string savePicture(const std::string& path, const cv::Mat& picture);
