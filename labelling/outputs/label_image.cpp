/*
 * Turns the labelled segments into a picture of region numbers: a segment's label leads through
 * the table to its root's entry, and the negated entry fills the segment's pixels. The table is
 * only read here.
 */
#include "outputs/label_image.hpp"

#include "common/parallel_runs.hpp"
#include "scan/segment_walk.hpp"

#include <algorithm>

void makeLabelImage(const LabelledSegments& labelled, const LabelTable& table, int rows, cv::Mat& labels)
{
    labels.create(rows, labelled.cols, CV_32SC1);
    // The raster pass's stripes at once, each clearing its rows and writing
    // its segments (the first from row 0, whether labelled or not).
    const std::vector<SegmentStripe> stripes = segmentStripes(labelled);
    const bool worthThreads = labels.total() >= kThreadWork;
    runInParallel(static_cast<unsigned>(stripes.size()), worthThreads, [&](unsigned k) {
        const std::size_t endRow = stripeEndRow(labelled, stripes, k);
        const int firstRow = k == 0 ? 0 : stripes[k].firstRow;
        // create() leaves the pixels unset, so the background's 0 comes from here; the last stripe
        // clears down to `rows`, whatever its own end row.
        labels.rowRange(firstRow, k + 1 < stripes.size() ? static_cast<int>(endRow) : rows).setTo(cv::Scalar(0));
        forEachSegmentInRows(labelled, static_cast<std::size_t>(stripes[k].firstRow), endRow, stripes[k].firstSegment,
                             [&](std::size_t j, std::size_t y, std::uint32_t x, std::uint32_t end) {
                                 const int entry =
                                     table.entries[static_cast<std::size_t>(rootOf(table, labelled.labels[j]))];
                                 // A root numbered 7 holds -7 and fills its segment with 7; a
                                 // dropped one leaves the 0 already set.
                                 if (entry != kDroppedRoot)
                                 {
                                     int* const row = labels.ptr<int>(static_cast<int>(y));
                                     std::fill(row + x, row + end, -entry);
                                 }
                             });
    });
}
