#include "stages.hpp"

#include <algorithm>
#include <cstdlib>

void paintRegions(const PixelOrder& order, cv::Mat& colour)
{
    CV_Assert(colour.type() == CV_8UC3);
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(colour.cols - 1, 1));
    // As in the report, pixels mostly stay in their row or go on to the next.
    std::uint64_t y = 0;
    std::uint64_t rowStart = 0;
    std::uint64_t rowEnd = 0;
    uchar* row = nullptr;
    std::size_t begin = 0;
    for (const std::uint32_t end : order.regionEnds)
    {
        // Three statements: the order of the calls is the order of the channels.
        const uchar c0 = static_cast<uchar>(std::rand() % 255);
        const uchar c1 = static_cast<uchar>(std::rand() % 255);
        const uchar c2 = static_cast<uchar>(std::rand() % 255);

        for (std::size_t j = begin; j < end; ++j)
        {
            const std::uint64_t pixel = order.pixels[j];
            if (pixel < rowStart || pixel >= rowEnd)
            {
                y = (pixel >= rowEnd && pixel < rowEnd + width) ? y + 1 : std::uint64_t(order.pixels[j] / width) + 1; // 32-bit division
                rowStart = (y - 1) * width;
                rowEnd = rowStart + width;
                row = colour.ptr(static_cast<int>(y));
            }
            uchar* bgr = row + 3 * (pixel - rowStart + 1);
            bgr[0] = c0;
            bgr[1] = c1;
            bgr[2] = c2;
        }
        begin = end;
    }
}
