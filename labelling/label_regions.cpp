#include "labelling.hpp"

#include "bits.hpp"
#include "label_regions.hpp"
#include "ordered_text.hpp"
#include "raster_pass.hpp"
#include "region_painting.hpp"
#include "region_report.hpp"
#include "segment_grouping.hpp"
#include "table_resolution.hpp"
#include "text_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

namespace {

// Below this many pixels a thread costs more than the painting it would take
// off the report's hands.
constexpr std::size_t kPaintBesideReportPixels = std::size_t(1) << 16;
// The report's pieces: about this much text each, well within what a maker
// may hold before the writer takes it, and a few per maker so that the
// makers finish close together.
constexpr std::size_t kReportPieceBytes = kMakerAheadBytes / 4;
constexpr std::size_t kPiecesPerMaker = 4;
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

// Enough pieces that each holds about kReportPieceBytes, judged by the
// foreground's pixels and the regions' headings, and each maker gets a few.
std::size_t reportPieces(const RegionSegments& order, unsigned makers)
{
    std::size_t pixels = 0;
    for (const std::uint64_t word : order.bits->foreground)
        pixels += static_cast<std::size_t>(bitCount(word));
    std::size_t regions = 0;
    for (const std::uint64_t word : order.regionStarts)
        regions += static_cast<std::size_t>(bitCount(word));
    constexpr std::size_t kItemBytes = 12;    // "(x,y)," with four digits each
    constexpr std::size_t kHeadingBytes = 18; // "\nラベル" and six digits
    const std::size_t bytes = pixels * kItemBytes + regions * kHeadingBytes;
    return std::max<std::size_t>(kPiecesPerMaker * makers, bytes / kReportPieceBytes);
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
            writeReportInPieces(order, text, reportPieces(order, shares.reportMakers), shares.reportMakers);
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
