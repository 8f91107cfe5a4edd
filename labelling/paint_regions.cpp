/*
 * Fills each region's pixels with one colour from std::rand, so the colours depend on region order
 * and the generator's state.
 */
#include "stages.hpp"

#include <cstdlib>

void paintRegions(const PixelOrder& order, cv::Mat& colour)
{
    CV_Assert(colour.type() == CV_8UC3);
    RowTracker rows = makeRowTracker(colour.cols);
    uchar* row = nullptr;
    std::size_t begin = 0;
    // Ends are exclusive: 3 then 5 give entries 0 to 2, then 3 and 4.
    for (const std::uint32_t end : order.regionEnds)
    {
        // Three statements: the order of the calls is the order of the channels.
        const uchar c0 = static_cast<uchar>(std::rand() % 255);
        const uchar c1 = static_cast<uchar>(std::rand() % 255);
        const uchar c2 = static_cast<uchar>(std::rand() % 255);
        for (std::size_t j = begin; j < end; ++j)
        {
            const std::uint32_t pixel = order.pixels[j];
            if (enterRow(rows, pixel))
                row = colour.ptr(static_cast<int>(rows.y));
            // A pixel equal to rowStart lands on bytes 3 to 5, which is column 1.
            uchar* bgr = row + 3 * (pixel - rows.rowStart + 1);
            bgr[0] = c0;
            bgr[1] = c1;
            bgr[2] = c2;
        }
        begin = end;
    }
}
