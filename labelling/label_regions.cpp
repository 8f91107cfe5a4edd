#include "labelling.hpp"

#include "label_regions.hpp"
#include "raster_pass.hpp"
#include "region_painting.hpp"
#include "region_report.hpp"
#include "segment_grouping.hpp"
#include "table_resolution.hpp"
#include "text_buffer.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace {

// Below this many pixels a thread costs more than the painting it would take
// off the report's hands.
constexpr std::size_t kPaintBesideReportPixels = std::size_t(1) << 16;
// Beyond a few threads each the memory bus, not the cores, sets the pace.
constexpr unsigned kMaxReportMakers = 6;
constexpr unsigned kMaxPainters = 3;

// The threads for a picture's report and painting, besides this one, which
// writes the report out: on two cores or fewer the report is made here and
// the painting runs beside it.
struct ThreadShares
{
    unsigned reportMakers; // 0: the report is made on this thread
    unsigned painters;
};

ThreadShares shareThreads(std::size_t pixels)
{
    if (pixels < kPaintBesideReportPixels)
        return ThreadShares{0, 0};
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores <= 2)
        return ThreadShares{0, 1};
    const unsigned painters = std::min(kMaxPainters, std::max(1u, cores / 5));
    return ThreadShares{std::min(kMaxReportMakers, cores - 1 - painters), painters};
}

// Runs paint() on a thread of its own while report() runs on this one, and
// returns when both are done, with the exception of the first that threw.
// Without a thread to be had (no memory for its stack, say) both run here.
template <typename Paint, typename Report>
void runSideBySide(Paint paint, Report report)
{
    std::exception_ptr paintFailure;
    std::thread painter;
    try
    {
        painter = std::thread([&] {
            try
            {
                paint();
            }
            catch (...)
            {
                paintFailure = std::current_exception();
            }
        });
    }
    catch (const std::system_error&)
    {
        paint();
        report();
        return;
    }
    std::exception_ptr reportFailure;
    try
    {
        report();
    }
    catch (...)
    {
        reportFailure = std::current_exception();
    }
    painter.join();
    if (reportFailure)
        std::rethrow_exception(reportFailure);
    if (paintFailure)
        std::rethrow_exception(paintFailure);
}

} // namespace

void labelRegions(const cv::Mat& grey, cv::Mat& colour)
{
    labelRegionsTo(grey, colour, stdout);
}

void labelRegionsTo(const cv::Mat& grey, cv::Mat& colour, std::FILE* out)
{
    CV_Assert(grey.type() == CV_8UC1);
    CV_Assert(colour.type() == CV_8UC3 && colour.size() == grey.size());

    // Small pictures need no full chunk: a few bytes per pixel hold most reports.
    TextBuffer text = makeTextBuffer(out, 8 * grey.total());
    LabelledSegments segments;
    LabelTable table;
    rasterPass(grey, segments, table, text);
    resolveLabels(table);
    const RegionSegments order = orderSegments(segments, table);
    // The painting reads the segments and writes the picture and the roots'
    // entries of the table; the report reads only the grouped segments and
    // their bit rows and writes only the text. Neither waits for the other.
    const ThreadShares shares = shareThreads(grey.total());
    auto paint = [&] { paintRegions(segments, table, colour, shares.painters); };
    auto report = [&] {
        if (shares.reportMakers > 0)
            writeReportInPieces(order, text, shares.reportMakers);
        else
            writeReport(order, text);
        flushText(text);
    };
    if (shares.painters == 0)
    {
        paint();
        report();
        return;
    }
    runSideBySide(paint, report);
}
