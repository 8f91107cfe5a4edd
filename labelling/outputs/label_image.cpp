#include "outputs/label_image.hpp"

#include "scan/segment_walk.hpp"

#include <algorithm>

void makeLabelImage(const LabelledSegments& labelled, const LabelTable& table, int rows, cv::Mat& labels)
{
    labels.create(rows, labelled.cols, CV_32SC1);
    labels.setTo(cv::Scalar(0));
    forEachSegment(labelled, [&](std::size_t j, std::size_t y, std::uint32_t x, std::uint32_t end) {
        const int entry = table.entries[static_cast<std::size_t>(rootOf(table, labelled.labels[j]))];
        if (entry != kDroppedRoot)
        {
            int* const row = labels.ptr<int>(static_cast<int>(y));
            std::fill(row + x, row + end, -entry);
        }
    });
}
