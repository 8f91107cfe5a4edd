#include "stages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The neighbours of the pixel x being labelled, in the row above (u, a) and in
// its own row (l); rows and columns before the scanned window count as
// background:
//
//     +---+---+
//     | a | u |    u: upper (x, y - 1)    a: upper-left (x - 1, y - 1)
//     +---+---+
//     | l | x |    l: left (x - 1, y)
//     +---+---+
//
// Only l and u join x (4-connectivity). a is read only to know that l and u are
// already joined through it.

int findRoot(std::vector<int>& labelTable, int label)
{
    // Path halving: each visited entry skips to its grandparent, which keeps the
    // chains short without a second walk.
    while (labelTable[label] != label)
    {
        labelTable[label] = labelTable[labelTable[label]];
        label = labelTable[label];
    }
    return label;
}

int newLabel(std::vector<int>& labelTable)
{
    const int label = static_cast<int>(labelTable.size());
    labelTable.push_back(label);
    return label;
}

// Labels columns 1 to cols - 1 of one row. A pixel gets the smaller of the roots
// of l and u; when both exist and differ, the larger root is linked to the
// smaller, so every root stays the smallest label of its region.
template <bool hasUpper>
void labelRow(const uchar* grey, const uchar* greyUp, int* labels, const int* labelsUp, int cols,
              std::vector<int>& labelTable)
{
    int x = 1;
    while (x < cols)
    {
        if (grey[x] == 0)
        {
            labels[x++] = 0;
            continue;
        }
        // First pixel of a run: l is background (or column 0).
        int root = (hasUpper && greyUp[x] != 0) ? findRoot(labelTable, labelsUp[x]) : newLabel(labelTable);
        labels[x++] = root;
        // Rest of the run: l is foreground and its label is the current root of
        // its region, since nothing was merged after it was labelled.
        for (; x < cols && grey[x] != 0; ++x)
        {
            if (hasUpper && greyUp[x] != 0 && greyUp[x - 1] == 0)
            {
                const int upRoot = findRoot(labelTable, labelsUp[x]);
                if (upRoot < root)
                {
                    labelTable[root] = upRoot;
                    root = upRoot;
                }
                else if (upRoot > root)
                {
                    labelTable[upRoot] = root;
                }
            }
            labels[x] = root;
        }
    }
}

} // namespace

int rasterPass(const cv::Mat& grey, cv::Mat& labelImage, std::vector<int>& labelTable, TextBuffer& text)
{
    CV_Assert(grey.type() == CV_8UC1);
    const int rows = grey.rows;
    const int cols = grey.cols;

    // A label starts only where l and u are both background, so no two starts
    // are neighbours: at most every other pixel of the window starts one. Checked
    // before anything is written, so a refused picture leaves no partial output.
    const std::int64_t window = std::int64_t(std::max(rows - 1, 0)) * std::max(cols - 1, 0);
    const std::int64_t labelBound = (window + 1) / 2;
    if (labelBound > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("labelRegions: a " + std::to_string(cols) + " x " + std::to_string(rows) +
                                " picture can hold " + std::to_string(labelBound) +
                                " regions, more than a 32-bit label counts");

    labelImage.create(rows, cols, CV_32SC1);
    labelTable.assign(1, 0); // label 0: background
    if (grey.empty())
        return 0;
    labelImage.row(0).setTo(0);

    for (int y = 1; y < rows; ++y)
    {
        advanceText(text, writeDecimal(textCursor(text), static_cast<std::uint32_t>(y)));
        int* labels = labelImage.ptr<int>(y);
        labels[0] = 0;
        if (y == 1)
            labelRow<false>(grey.ptr(y), nullptr, labels, nullptr, cols, labelTable);
        else
            labelRow<true>(grey.ptr(y), grey.ptr(y - 1), labels, labelImage.ptr<int>(y - 1), cols, labelTable);
    }
    return static_cast<int>(labelTable.size()) - 1;
}

void resolveLabels(std::vector<int>& labelTable)
{
    // Every entry points to a smaller label, whose entry is already its root.
    for (std::size_t label = 1; label < labelTable.size(); ++label)
        labelTable[label] = labelTable[labelTable[label]];
}
