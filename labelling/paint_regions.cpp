#include "stages.hpp"

#include <array>
#include <cstdlib>

void paintRegions(const cv::Mat& labelImage, const std::vector<int>& labelTable, cv::Mat& colour)
{
    CV_Assert(labelImage.type() == CV_32SC1 && colour.type() == CV_8UC3 && colour.size() == labelImage.size());

    // Colours are drawn per region in ascending order of roots, three calls each,
    // so a region's colour does not depend on how it is painted. A root precedes
    // the other labels of its region, so they copy a colour already drawn.
    std::vector<std::array<uchar, 3>> labelColour(labelTable.size());
    for (std::size_t label = 1; label < labelTable.size(); ++label)
    {
        const std::size_t root = static_cast<std::size_t>(labelTable[label]);
        if (root == label)
        {
            // Three statements: the order of the calls is the order of the channels.
            labelColour[label][0] = static_cast<uchar>(std::rand() % 255);
            labelColour[label][1] = static_cast<uchar>(std::rand() % 255);
            labelColour[label][2] = static_cast<uchar>(std::rand() % 255);
        }
        else
        {
            labelColour[label] = labelColour[root];
        }
    }
    if (labelTable.size() <= 1)
        return;

    // Without a branch per pixel: a background pixel is written back unchanged.
    // Label 0's colour is never used.
    for (int y = 1; y < labelImage.rows; ++y)
    {
        const int* labels = labelImage.ptr<int>(y);
        uchar* pixel = colour.ptr(y);
        for (int x = 1; x < labelImage.cols; ++x)
        {
            const int label = labels[x];
            const std::array<uchar, 3>& c = labelColour[static_cast<std::size_t>(label)];
            uchar* bgr = pixel + 3 * x;
            bgr[0] = label != 0 ? c[0] : bgr[0];
            bgr[1] = label != 0 ? c[1] : bgr[1];
            bgr[2] = label != 0 ? c[2] : bgr[2];
        }
    }
}
