#include "labelled_pixels.hpp"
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

    for (int y = 1; y < labelImage.rows; ++y)
    {
        uchar* pixels = colour.ptr(y);
        forEachLabelled(labelImage.ptr<int>(y), 1, labelImage.cols, [&](int x, int label) {
            const std::array<uchar, 3>& c = labelColour[static_cast<std::size_t>(label)];
            pixels[3 * x] = c[0];
            pixels[3 * x + 1] = c[1];
            pixels[3 * x + 2] = c[2];
        });
    }
}
