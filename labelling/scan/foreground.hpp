#pragma once

// The first step of the scan: which pixels of a grey row are foreground, as
// bits of 64-pixel words, the form every later stage reads.

#include <opencv2/core.hpp>

#include <cstdint>

// Which pixels are foreground.
struct Foreground
{
    int threshold;   // grey above it
    bool invert;     // at or below it instead
    bool columnZero; // column 0 labelled too
};

// Bit x of the row's words is set when grey[x] is foreground: above the
// threshold, or with `invert` at or below it. Bit 0 (column 0) is cleared
// unless it is labelled. Sixteen pixels per compare: a saturating subtraction
// of the threshold leaves 0 exactly where a pixel is at or below it.
void foregroundBits(const uchar* grey, int cols, std::uint64_t* words, const Foreground& rule);
