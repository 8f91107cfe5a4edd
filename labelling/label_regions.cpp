#include "labelling.hpp"

#include "common/bits.hpp"
#include "common/parallel_runs.hpp"
#include "common/progress.hpp"
#include "common/text_buffer.hpp"
#include "label_regions.hpp"
#include "outputs/label_image.hpp"
#include "outputs/region_painting.hpp"
#include "outputs/region_report.hpp"
#include "outputs/region_table.hpp"
#include "regions/region_filters.hpp"
#include "regions/region_measures.hpp"
#include "regions/region_numbers.hpp"
#include "scan/raster_pass.hpp"
#include "scan/segment_grouping.hpp"
#include "scan/table_resolution.hpp"
#include "tiles/tile_parts.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Below this many pixels a thread costs more than the work it would take off
// this one's hands.
constexpr std::size_t kSplitPixels = std::size_t(1) << 16;
// Below this many regions one thread measures them sooner than several.
constexpr std::size_t kParallelRegions = std::size_t(1) << 14;
// Beyond a few makers the memory bus, not the cores, sets the pace.
constexpr unsigned kMaxReportMakers = 6;

// Threads that make the report's pieces while this one writes them and one
// more paints: none on a small picture or with fewer than three CPUs.
unsigned reportMakers(std::size_t pixels, unsigned cpus)
{
    if (pixels < kSplitPixels || cpus < 3)
        return 0;
    return std::min(kMaxReportMakers, cpus - 2);
}

// The regions as the outputs take them: grouped in report order, or for a
// table of few regions measured in scan order instead.
struct Grouping
{
    RegionSegments order;
    bool grouped = true;
    ZeroedArray<RegionMeasures> scanMeasures; // when not grouped: region k at k - 1
    std::size_t regions = 0;
    bool anyDropped = false; // the filters left some out
};

// A table of few regions is summed in one pass in scan order into an array
// by region, which takes less fresh memory than the grouping; a table of
// many (noise, a checkerboard) walks the grouped segments.
bool measuredInScanOrder(const LabelledSegments& segments, LabelTable& table, Grouping& grouping)
{
    grouping.regions = numberRoots(table);
    const std::size_t groupingBytes = 2 * sizeof(std::uint32_t) * static_cast<std::size_t>(table.count) +
                                      sizeof(std::uint32_t) * segments.labels.size();
    if (grouping.regions * sizeof(RegionMeasures) >= groupingBytes)
        return false;
    grouping.scanMeasures = measureInScanOrder(segments, table, grouping.regions);
    grouping.grouped = false;
    return true;
}

// The regions in report order, those the filters leave out dropped: they
// lose their place in the order, so that every output numbers the others
// without gaps.
// With `measuresOnly` the regions' measures are all that is wanted of them.
Grouping groupRegions(const LabelledSegments& segments, LabelTable& table, const LabellingOptions& options,
                      bool measuresOnly, int rows)
{
    Grouping grouping;
    const bool filters = filtersRegions(options);
    if (measuresOnly && !filters && measuredInScanOrder(segments, table, grouping))
        return grouping;
    grouping.order = orderSegments(segments, table);
    grouping.anyDropped = filters && dropRegions(grouping.order, table, options, rows);
    if (grouping.anyDropped)
        grouping.order = orderSegments(segments, table);
    grouping.regions = bitCount(grouping.order.regionStarts.data(), grouping.order.regionStarts.size());
    return grouping;
}

// The outputs that know the regions by number, kept in the roots' entries,
// before the painting keeps its colours there (a table's roots may be
// numbered already: numberRoots leaves those).
void writeNumbered(const LabelledSegments& segments, LabelTable& table, const Grouping& grouping, int rows,
                   const LabellingOptions& options, const LabellingOutputs& outputs)
{
    if (!outputs.labels && !outputs.parts)
        return;
    numberRoots(table);
    if (outputs.labels)
        makeLabelImage(segments, table, rows, *outputs.labels);
    if (!outputs.parts)
        return;
#ifdef _WIN32
    const BinaryWrites binaryParts(outputs.parts);
#endif
    std::vector<RegionMeasures> measures;
    measures.reserve(grouping.regions);
    forEachRegionMeasures(grouping.order, [&](const RegionMeasures& region) { measures.push_back(region); });
    const Parts parts =
        tileParts(segments, table, std::move(measures), rows, options, outputs.wholeWidth, outputs.wholeHeight,
                  outputs.partsPicture);
    if (!writeParts(outputs.parts, parts))
        throw std::runtime_error("the parts could not be written");
}

// The report or the table, whichever is asked for.
void writeReportOrTable(const Grouping& grouping, const LabellingOutputs& outputs, std::size_t pixels, unsigned cpus,
               TextBuffer& text)
{
    if (outputs.report)
    {
        const unsigned makers = reportMakers(pixels, cpus);
        if (makers > 0)
            writeReportInPieces(grouping.order, text, makers);
        else
            writeReport(grouping.order, text);
    }
    else if (outputs.table && grouping.grouped)
    {
        const unsigned makers = reportMakers(pixels, cpus);
        if (makers > 0)
            writeRegionTableInPieces(grouping.order, text, outputs.tableFormat, outputs.tablePicture, makers);
        else
            writeRegionTable(grouping.order, text, outputs.tableFormat, outputs.tablePicture);
    }
    else if (outputs.table)
    {
        writeRegionTable(
            grouping.regions, [&](std::size_t k) { return grouping.scanMeasures[k]; }, text, outputs.tableFormat,
            outputs.tablePicture);
    }
    flushText(text);
}

// The text, and the painting when asked for. The painting reads the segments
// and writes the picture and the roots' entries of the table; the text reads
// only the grouped segments and their bit rows. Neither waits for the other,
// so on a large picture the painting runs on a thread of its own; without a
// thread to be had, it follows the text here.
void writeAndPaint(const LabelledSegments& segments, LabelTable& table, const Grouping& grouping,
                   const LabellingOutputs& outputs, std::size_t pixels, unsigned threads, TextBuffer& text)
{
    const unsigned cpus = threadsFor(threads);
    std::optional<Painting> painting;
    if (outputs.colour)
    {
        painting.emplace(preparePainting(segments, table, *outputs.colour));
        painting->anyDropped = grouping.anyDropped;
    }
    std::exception_ptr paintingFailure;
    auto paintAndSay = [&]() noexcept {
        try
        {
            if (painting)
                paint(*painting);
        }
        catch (...)
        {
            paintingFailure = std::current_exception();
        }
    };
    std::thread painter;
    if (painting && text.file && pixels >= kSplitPixels && cpus > 1)
    {
        try
        {
            painter = std::thread(paintAndSay);
        }
        catch (const std::system_error&)
        {
        }
    }
    // Joined however the text ends.
    struct Joined
    {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    } joined{painter};
    writeReportOrTable(grouping, outputs, pixels, cpus, text);
    if (painter.joinable())
        painter.join();
    else
        paintAndSay();
    if (paintingFailure)
        std::rethrow_exception(paintingFailure);
}

} // namespace

void labelRegions(const cv::Mat& grey, cv::Mat& colour)
{
    labelRegionsTo(grey, colour, stdout);
}

void labelRegions(const cv::Mat& grey, cv::Mat& colour, LabellingProgress& progress)
{
    labelRegionsTo(grey, colour, stdout, &progress);
}

void labelRegionsTo(const cv::Mat& grey, cv::Mat& colour, std::FILE* out, LabellingProgress* progress)
{
    LabellingOutputs outputs;
    outputs.report = out;
    outputs.colour = &colour;
    outputs.progress = progress;
    labelRegions(grey, LabellingOptions{}, outputs);
}

std::size_t labelRegions(const cv::Mat& grey, const LabellingOptions& options, const LabellingOutputs& outputs)
{
    CV_Assert(grey.type() == CV_8UC1);
    CV_Assert(!outputs.colour || (outputs.colour->type() == CV_8UC3 && outputs.colour->size() == grey.size()));
    CV_Assert(int(outputs.report != nullptr) + int(outputs.table != nullptr) + int(outputs.parts != nullptr) <= 1);
    CV_Assert(outputs.partsPicture.size() <= kLongestPictureId);
    LabellingProgress* const progress = outputs.progress;
    std::FILE* const out = outputs.report ? outputs.report : outputs.table;
#ifdef _WIN32
    std::optional<BinaryWrites> binary;
    if (out)
        binary.emplace(out);
#endif
    // Small pictures need no full chunk: a few bytes per pixel hold most
    // reports. A table's rows go in whole, a few of them at least.
    constexpr std::size_t kTableChunk = std::size_t(64) << 10;
    TextBuffer text = makeTextBuffer(out, outputs.table ? std::max(8 * grey.total(), kTableChunk) : 8 * grey.total());

    LabelledSegments segments;
    LabelTable table;
    rasterPass(grey, options, segments, table, outputs.report ? &text : nullptr, progress);
    enterStage(progress, LabellingStage::grouping);
    resolveLabels(table);
    const Grouping grouping = groupRegions(segments, table, options, outputs.table != nullptr, grey.rows);
    writeNumbered(segments, table, grouping, grey.rows, options, outputs);
    if (progress)
    {
        constexpr std::size_t kRowBytes = 64; // a table's row, about
        enterStage(progress, LabellingStage::reporting,
                   outputs.report  ? estimatedReportBytes(grouping.order)
                   : outputs.table ? kRowBytes * grouping.regions
                                   : 0);
        text.written = &progress->done;
    }
    writeAndPaint(segments, table, grouping, outputs, grey.total(), options.threads, text);
    enterStage(progress, LabellingStage::done);
    return grouping.regions;
}

std::vector<RegionMeasures> measureRegions(const cv::Mat& grey, const LabellingOptions& options)
{
    CV_Assert(grey.type() == CV_8UC1);
    LabelledSegments segments;
    LabelTable table;
    rasterPass(grey, options, segments, table, nullptr);
    resolveLabels(table);
    const Grouping grouping = groupRegions(segments, table, options, true, grey.rows);
    if (!grouping.grouped)
        return std::vector<RegionMeasures>(grouping.scanMeasures.get(), grouping.scanMeasures.get() + grouping.regions);
    // Pieces of whole regions at once, each into its regions' places.
    std::vector<RegionMeasures> measures(grouping.regions);
    const unsigned threads = grouping.regions >= kParallelRegions ? threadsFor(options.threads) : 1;
    const std::vector<SegmentRange> ranges = splitReport(grouping.order, threads, true);
    const std::vector<std::uint32_t> before = regionsBefore(grouping.order, ranges);
    runInParallel(static_cast<unsigned>(ranges.size()), [&](unsigned k) {
        std::size_t next = before[k];
        forEachRegionMeasures(grouping.order, ranges[k], [&](const RegionMeasures& region) { measures[next++] = region; });
    });
    return measures;
}

void forRowsInParallel(int rows, int cols, unsigned threads, const std::function<void(int, int)>& work)
{
    const unsigned count = rows > 0 ? rasterStripes(rows, cols, threads) : 1;
    runInParallel(count, [&](unsigned k) {
        work(static_cast<int>(std::int64_t(rows) * k / count), static_cast<int>(std::int64_t(rows) * (k + 1) / count));
    });
}

void writeTableHeader(std::FILE* file, TableFormat format)
{
    const std::string header = tableHeader(format);
#ifdef _WIN32
    // The header's CR LF as they are, as the rows get them.
    const BinaryWrites binary(file);
#endif
    writeText(file, header.data(), header.size());
}
