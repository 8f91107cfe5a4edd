#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Labels the 4-connected foreground regions (grey value not 0) of `grey`, which
// must be CV_8UC1, and paints each region in its own colour into `colour`, a
// CV_8UC3 picture of the same size. Row 0 and column 0 are never labelled.
//
// Standard output receives the number of every scanned row (1 to rows - 1, run
// together), then per region a heading and a line of "(x,y)," items. Throws
// std::length_error when the picture could hold more regions than a 32-bit
// label counts, and cv::Exception on images of the wrong type or size.
//
// The colours are those of the platform's unseeded rand(), three draws % 255
// per region in report order: blue, green, red. They come from a generator of
// the labelling's own that starts afresh in every call, so the C library's
// generator is never read or moved, and calls on several threads at once are
// safe as long as each has its own images.
void labelRegions(const cv::Mat& grey, cv::Mat& colour);

// How far a call of labelRegions has got, for a caller that shows it while the
// call runs: the call writes it, and any thread may read it at any time.
enum class LabellingStage
{
    waiting,   // not begun
    scanning,  // the raster pass: `done` of `steps` rows
    grouping,  // the regions put in report order
    reporting, // the report: `done` bytes written of about `steps`
    done
};

struct LabellingProgress
{
    std::atomic<LabellingStage> stage{LabellingStage::waiting};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> steps{0}; // 0: the stage counts no steps
};

// labelRegions, keeping its progress in `progress`.
void labelRegions(const cv::Mat& grey, cv::Mat& colour, LabellingProgress& progress);

// Writes text in the report's encoding (UTF-8, or on Windows Shift-JIS) to
// `file` the way the report is written: on Windows a console gets it through
// the wide-character API, so that it reads right whatever the console's code
// page; anything else gets the bytes as they are.
void writeText(std::FILE* file, const char* bytes, std::size_t size);
