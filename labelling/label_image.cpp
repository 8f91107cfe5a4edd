/*
 * Numbers the root labels in ascending order, hands each number on to the labels joined to that
 * root, then fills every numbered segment's pixels with it.
 */
#include "label_image.hpp"

#include "segment_walk.hpp"

#include <algorithm>

cv::Mat makeLabelImage(const LabelledSegments& labelled, const LabelTable& table, int rows)
{
    cv::Mat labels(rows, labelled.cols, CV_32SC1, cv::Scalar(0));
    // Each label's number: a root's comes next, the others' from their root,
    // a smaller label already numbered.
    ZeroedArray<int> numbers = makeZeroedArray<int>(static_cast<std::size_t>(table.count));
    int next = 0;
    for (int label = 1; label < table.count; ++label)
    {
        const int entry = table.entries[static_cast<std::size_t>(label)];
        // Entries 0, 0, 1, 0 of labels 0 to 3 give numbers 0, 1, 1, 2; a nonzero entry that
        // isRootEntry accepts leaves its label at 0.
        if (entry == 0)
            numbers[static_cast<std::size_t>(label)] = ++next;
        else if (!isRootEntry(entry))
            numbers[static_cast<std::size_t>(label)] = numbers[static_cast<std::size_t>(entry)];
    }
    forEachSegment(labelled, [&](std::size_t j, std::size_t y, std::uint32_t x, std::uint32_t end) {
        const int number = numbers[static_cast<std::size_t>(labelled.labels[j])];
        // Unnumbered segments keep the background 0 set at creation.
        if (number != 0)
        {
            int* const row = labels.ptr<int>(static_cast<int>(y));
            // `end` is one past the segment's last column.
            std::fill(row + x, row + end, number);
        }
    });
    return labels;
}
