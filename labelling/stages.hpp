#pragma once

// The stages of labelRegions, one function each, for the benchmarks and the
// tests that look at one stage alone. The driver only needs labelling.hpp.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Text leaves through one buffer in large chunks: a library call per item
// would cost more than formatting it.
struct TextBuffer
{
    std::FILE* file;
    std::vector<char> bytes;
    std::size_t used;
};

// The longest single item: a heading or "(x,y)," with two 10-digit numbers.
constexpr std::size_t kMaxItemBytes = 32;

TextBuffer makeTextBuffer(std::FILE* file);
// Hands everything buffered to the FILE (without fflush).
void flushText(TextBuffer& text);

// Room for at least kMaxItemBytes at the returned pointer; write there, then
// advanceText with the end of what was written.
inline char* textCursor(TextBuffer& text)
{
    if (text.bytes.size() - text.used < kMaxItemBytes)
        flushText(text);
    return text.bytes.data() + text.used;
}

inline void advanceText(TextBuffer& text, const char* end)
{
    text.used = static_cast<std::size_t>(end - text.bytes.data());
}

// Writes v in decimal at out and returns the end; no terminator.
char* writeDecimal(char* out, std::uint32_t v);

// Raster pass: writes every scanned row's number to `text` and gives every
// foreground pixel of the scanned window (rows and columns from 1) a provisional
// label. labelTable is indexed by label; entry 0 stands for background, and every
// other entry points to a smaller or equal label. Returns the label count.
int rasterPass(const cv::Mat& grey, cv::Mat& labelImage, std::vector<int>& labelTable,
               TextBuffer& text);

// Points every entry of labelTable at its root, the smallest label of its region.
void resolveLabels(std::vector<int>& labelTable);

// Draws one colour per region, in ascending order of roots, and paints it.
void paintRegions(const cv::Mat& labelImage, const std::vector<int>& labelTable,
                  cv::Mat& colour);

// No further pixel on a chain.
constexpr std::uint32_t kNoPixel = 0xFFFFFFFFu;

// Turns labelImage, in place, into one chain per label: every labelled pixel now
// holds the window index ((y - 1) * (cols - 1) + x - 1) of the next pixel of its
// label in scan order, or kNoPixel. Returns the first pixel of every label.
std::vector<std::uint32_t> threadPixels(cv::Mat& labelImage, int labelCount);

// Writes the report: per region, in ascending order of roots, the heading and the
// pixels of each of its labels in ascending label order, each in scan order.
void writeReport(const cv::Mat& pixelChains, const std::vector<std::uint32_t>& firstPixel,
                 const std::vector<int>& labelTable, TextBuffer& text);
