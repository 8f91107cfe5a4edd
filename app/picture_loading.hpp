#pragma once

// The picture, loaded from a file or from standard input.

#include <opencv2/core.hpp>

#include <string>

// Loads the picture at `path` ("-": standard input) as three-channel colour,
// or writes one line on standard error that names it and says why it cannot
// ("label-regions: img.bmp: no such file") and returns an empty matrix. What
// the decoders say goes to standard error only when the picture loads (a JPEG
// cut short loads in part, and its decoder's warning is the only sign of it).
cv::Mat loadPicture(const std::string& path);
