#pragma once

// The picture, loaded from a file or from standard input.

#include <opencv2/core.hpp>

#include <string>

struct LoadedPicture
{
    cv::Mat picture; // three-channel colour; empty when it could not be loaded
    // What the decoders said while a picture that loaded was decoded (a JPEG
    // cut short loads in part, and its decoder's warning is the only sign of
    // it); held back for a picture that did not.
    std::string messages;
    // For a picture that could not be loaded: the one line that names it and
    // says why, "label-regions: img.bmp: no such file\n".
    std::string failure;
    // For a picture whose file holds more than 8 bits per channel, which the
    // loading reduces to 8: what it holds ("16 bits per channel"), else "".
    std::string deeperThan8Bits;
};

// Loads the picture at `path` ("-": standard input). Nothing is written to
// standard error meanwhile: the caller passes on what the result holds.
LoadedPicture loadPicture(const std::string& path);
