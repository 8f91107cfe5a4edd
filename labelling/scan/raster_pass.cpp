#include "scan/raster_pass.hpp"

#include "common/decimal_writer.hpp"
#include "common/parallel_runs.hpp"
#include "common/progress.hpp"
#include "scan/raster_stripes.hpp"
#include "scan/row_labelling.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// A stripe of fewer pixels costs more in its thread than it saves.
constexpr std::int64_t kStripePixels = std::int64_t(1) << 14;

// Room for every label the picture can start, all zero and mostly never
// touched: the table never moves, and only the entries written take memory.
// A label starts only where l and u are both background, so no two starts
// are neighbours: at most every other pixel of the window starts one. Checked
// before anything is read or written, so a refused picture leaves no partial
// output.
void prepareTable(int rows, int cols, int firstRow, int firstColumn, LabelTable& table)
{
    const std::int64_t window = std::int64_t(std::max(rows - firstRow, 0)) * std::max(cols - firstColumn, 0);
    const std::int64_t labelBound = (window + 1) / 2;
    // The count of labels in use, background included, must fit an int too,
    // and a window index of a segment 32 bits.
    if (labelBound >= std::numeric_limits<std::int32_t>::max())
        throw std::length_error("labelRegions: a " + std::to_string(cols) + " x " + std::to_string(rows) +
                                " picture can hold " + std::to_string(labelBound) +
                                " regions, more than a 32-bit label counts");
    table.entries = makeZeroedArray<int>(static_cast<std::size_t>(labelBound) + 1);
    table.count = 1; // label 0: background
}

// The segments' arrays for a picture of rows x labelled.cols.
void prepareSegments(int rows, LabelledSegments& labelled)
{
    const std::size_t wordCount = static_cast<std::size_t>((labelled.cols + 63) / 64);
    labelled.wordsPerRow = wordCount;
    // Room for a label per event, reserved but touched only as far as it is
    // used, so the labels never move. Of three pixels in a row at most two are
    // events: a start needs background on its left and a join foreground; at
    // 4-connectivity a join needs u foreground and a background, at 8 b
    // foreground and u background, so two joins never meet, and the pixel
    // after a start and a join is neither.
    const std::size_t windowWidth = static_cast<std::size_t>(labelled.cols - labelled.firstColumn);
    labelled.labels.resize(static_cast<std::size_t>(rows - labelled.firstRow) * ((2 * windowWidth + 2) / 3));
    // The foreground as bits, an eighth of the grey picture, and where segments
    // start, in the same layout; row 0, when it is not labelled, is background
    // and has no segments, the others are written in full.
    const std::size_t words = static_cast<std::size_t>(rows) * wordCount;
    labelled.foreground.resize(words);
    labelled.segmentStarts.resize(words);
    std::fill_n(labelled.foreground.begin(), wordCount, 0);
    std::fill_n(labelled.segmentStarts.begin(), wordCount, 0);
}

// Every row's number, as the report begins.
void writeRowNumbers(int firstRow, int rows, TextBuffer& text)
{
    for (int y = firstRow; y < rows; ++y)
        advanceText(text, writeDecimal(textCursor(text), static_cast<std::uint32_t>(y)));
}

} // namespace

unsigned rasterStripes(int rows, int cols, unsigned threads)
{
    const std::int64_t pixels = std::int64_t(std::max(rows, 0)) * std::max(cols, 0);
    if (pixels < kStripePixels * 2)
        return 1;
    return static_cast<unsigned>(std::min<std::int64_t>({threadsFor(threads), pixels / kStripePixels, rows}));
}

void rasterPass(const cv::Mat& grey, const LabellingOptions& options, LabelledSegments& labelled, LabelTable& table,
                TextBuffer* text, LabellingProgress* progress, unsigned stripes)
{
    CV_Assert(grey.type() == CV_8UC1);
    CV_Assert(options.connectivity == 4 || options.connectivity == 8);
    CV_Assert(options.threshold >= 0 && options.threshold <= 255);
    labelled = LabelledSegments{};
    labelled.cols = grey.cols;
    // The first labelled row and column: 1, or 0 when every pixel is or
    // when they are not the whole picture's.
    labelled.firstRow = options.allPixels || options.tileY > 0 ? 0 : 1;
    labelled.firstColumn = options.allPixels || options.tileX > 0 ? 0 : 1;
    prepareTable(grey.rows, grey.cols, labelled.firstRow, labelled.firstColumn, table);
    if (grey.empty())
        return;
    prepareSegments(grey.rows, labelled);
    if (text)
        writeRowNumbers(labelled.firstRow, grey.rows, *text);
    enterStage(progress, LabellingStage::scanning, static_cast<std::uint64_t>(grey.rows - labelled.firstRow));
    const Foreground rule{options.threshold, options.invert, labelled.firstColumn == 0};
    const bool eight = options.connectivity == 8;
    if (stripes == 0)
        stripes = rasterStripes(grey.rows, grey.cols, options.threads);
    if (stripes > 1 && labelInStripes(grey, rule, eight, labelled, table, stripes, progress))
        return;
    // Above the first row: background.
    const Buffer<std::uint64_t> noRow(labelled.wordsPerRow, 0);
    RowCarry carry = makeRowCarry(grey.cols, labelled.wordsPerRow);
    int* const labels = labelled.labels.data();
    const RowAbove above{noRow.data(), noRow.data(), labels, carry.upWordEnds.data()};
    const int* const end = labelRows(grey, rule, eight, labelled, table.entries.get(), labelled.firstRow, grey.rows,
                                     true, above, carry, labels, table.count, progress);
    labelled.labels.resize(static_cast<std::size_t>(end - labels));
}

void rasterPass(const cv::Mat& grey, LabelledSegments& labelled, LabelTable& table, TextBuffer& text,
                LabellingProgress* progress)
{
    rasterPass(grey, LabellingOptions{}, labelled, table, &text, progress);
}
