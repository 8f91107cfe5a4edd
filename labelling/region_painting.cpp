#include "region_painting.hpp"

#include "row_tracker.hpp"

#include <cstdlib>

void paintRegions(const RegionSegments& order, cv::Mat& colour)
{
    CV_Assert(colour.type() == CV_8UC3);
    RowTracker rows = makeRowTracker(colour.cols);
    uchar* row = nullptr;
    uchar c0 = 0;
    uchar c1 = 0;
    uchar c2 = 0;
    for (std::size_t j = 0; j < order.segments.size(); ++j)
    {
        if (startsRegion(order, j))
        {
            // Three statements: the order of the calls is the order of the channels.
            c0 = static_cast<uchar>(std::rand() % 255);
            c1 = static_cast<uchar>(std::rand() % 255);
            c2 = static_cast<uchar>(std::rand() % 255);
        }
        const Segment segment = order.segments[j];
        if (enterRow(rows, segment.begin))
            row = colour.ptr(static_cast<int>(rows.y));
        uchar* const first = row + 3 * (segment.begin - rows.rowStart + 1);
        uchar* const last = row + 3 * (segment.end - rows.rowStart + 1);
        for (uchar* bgr = first; bgr != last; bgr += 3)
        {
            bgr[0] = c0;
            bgr[1] = c1;
            bgr[2] = c2;
        }
    }
}
