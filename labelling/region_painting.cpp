#include "region_painting.hpp"

#include "row_tracker.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

// The colours are rand()'s, three draws a region, and the generator must be
// left where those draws leave it. glibc's rand() is random(), which takes a
// lock per call: on a checkerboard's millions of regions that costs more than
// the painting. So for the call its state array is borrowed and drawn from
// as random_r draws, the same generator without the lock, and then handed back:
// setstate_r writes the position reached into the array, setstate makes
// rand() go on from there. Elsewhere rand() is called itself.
struct ColourDraws
{
#if defined(__GLIBC__)
    random_data generator{};
    char* borrowed = nullptr;
    // What rand() and `generator` use while they do not use the borrowed array.
    char idleState[128];
    char ownState[128];
#endif
};

void borrowGenerator(ColourDraws& draws)
{
#if defined(__GLIBC__)
    initstate_r(1, draws.ownState, sizeof draws.ownState, &draws.generator);
    // initstate switches rand() to idleState and returns rand()'s array, its
    // position written into it.
    draws.borrowed = initstate(1, draws.idleState, sizeof draws.idleState);
    setstate_r(draws.borrowed, &draws.generator);
#else
    (void)draws;
#endif
}

void returnGenerator(ColourDraws& draws)
{
#if defined(__GLIBC__)
    setstate_r(draws.ownState, &draws.generator);
    setstate(draws.borrowed);
#else
    (void)draws;
#endif
}

inline uchar drawChannel(ColourDraws& draws)
{
#if defined(__GLIBC__)
    random_data& g = draws.generator;
    if (g.rand_type == 0)
    {
        // The linear generator that a small initstate selects: rare, no need to be quick.
        std::int32_t value = 0;
        random_r(&g, &value);
        return static_cast<uchar>(value % 255);
    }
    // random_r's step for its additive generators, on the fields its header
    // declares, inline: a call per draw was most of a checkerboard's painting.
    // The front word takes the sum of itself and the rear word; the draw is
    // the sum without its lowest bit; both pointers walk round the table.
    const std::uint32_t sum = static_cast<std::uint32_t>(*g.fptr) + static_cast<std::uint32_t>(*g.rptr);
    *g.fptr = static_cast<std::int32_t>(sum);
    if (++g.fptr >= g.end_ptr)
    {
        g.fptr = g.state;
        ++g.rptr;
    }
    else if (++g.rptr >= g.end_ptr)
    {
        g.rptr = g.state;
    }
    return static_cast<uchar>((sum >> 1) % 255);
#else
    (void)draws;
    return static_cast<uchar>(std::rand() % 255);
#endif
}

} // namespace

void paintRegions(const RegionSegments& order, cv::Mat& colour)
{
    CV_Assert(colour.type() == CV_8UC3);
    RowTracker rows = makeRowTracker(colour.cols);
    uchar* row = nullptr;
    uchar c0 = 0;
    uchar c1 = 0;
    uchar c2 = 0;
    // Nothing below throws: the generator is always handed back.
    ColourDraws draws;
    borrowGenerator(draws);
    for (std::size_t j = 0; j < order.segments.size(); ++j)
    {
        if (startsRegion(order, j))
        {
            // Three statements: the order of the draws is the order of the channels.
            c0 = drawChannel(draws);
            c1 = drawChannel(draws);
            c2 = drawChannel(draws);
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
    returnGenerator(draws);
}
