#include "scan/raster_pass.hpp"
#include "outputs/region_painting.hpp"
#include "outputs/region_report.hpp"
#include "outputs/region_table.hpp"
#include "scan/segment_grouping.hpp"
#include "support/reference.hpp"
#include "scan/table_resolution.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// The stages up to the grouping, as labelRegions runs them, with the text
// going to a file of its own.
struct Labelled
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), std::fclose};
    TextBuffer text;
    LabelledSegments segments;
    LabelTable table;
    RegionSegments order;
};

std::unique_ptr<Labelled> labelUpToGrouping(const cv::Mat& grey)
{
    auto labelled = std::make_unique<Labelled>();
    labelled->text = makeTextBuffer(labelled->file.get());
    rasterPass(grey, labelled->segments, labelled->table, labelled->text);
    resolveLabels(labelled->table);
    labelled->order = orderSegments(labelled->segments, labelled->table);
    return labelled;
}

std::string readBack(std::FILE* file, TextBuffer& text)
{
    flushText(text);
    return withNewlines(readFromStart(file));
}

std::string writtenText(Labelled& labelled)
{
    return readBack(labelled.file.get(), labelled.text);
}

struct SplitPicture
{
    const char* name;
    cv::Mat grey;
    bool inScanOrder; // which way the report finds its segments
};

std::vector<SplitPicture> splitPictures()
{
    return {
        {"noise", randomPicture(181, 250, 0.5, 3), false},
        {"dense noise", randomPicture(97, 300, 0.8, 4), false},
        {"patchwork", patchworkPicture(150, 330, 5), false},
        {"checkerboard", checkerboardPicture(120, 129), true},
        {"one region", cv::Mat(70, 90, CV_8UC1, cv::Scalar(200)), true},
        {"background only", cv::Mat(40, 40, CV_8UC1, cv::Scalar(0)), true},
        {"one row", cv::Mat(1, 10, CV_8UC1, cv::Scalar(1)), true},
    };
}

// However the report is cut and however many threads make it, its bytes are
// the model's: the pieces' headings, their first and last lines and the rows
// around a cut in scan order all meet.
TEST(SplitWork, ReportIsTheSameInAnyPiecesOnAnyThreads)
{
    struct Split
    {
        std::size_t pieces;
        unsigned makers;
    };
    const Split splits[] = {{1, 1}, {2, 1}, {3, 2}, {7, 3}, {64, 4}, {1000000, 3}, {5, 0}};
    for (const SplitPicture& picture : splitPictures())
    {
        const std::string expected = modelReport(picture.grey);
        for (const Split& split : splits)
        {
            SCOPED_TRACE(std::string(picture.name) + ", " + std::to_string(split.pieces) + " pieces on " +
                         std::to_string(split.makers) + " threads");
            const std::unique_ptr<Labelled> labelled = labelUpToGrouping(picture.grey);
            ASSERT_EQ(labelled->order.inScanOrder, picture.inScanOrder);
            writeReportInPieces(labelled->order, labelled->text, split.pieces, split.makers);
            EXPECT_TRUE(sameText(writtenText(*labelled), expected));
        }
    }
}

// However the table is cut into pieces of whole regions and however many
// threads make it, its bytes are the table written in one go: no region is
// cut, and every piece numbers its rows from the regions before it.
TEST(SplitWork, TableIsTheSameInAnyPiecesOnAnyThreads)
{
    const std::pair<std::size_t, unsigned> splits[] = {{1, 1}, {2, 1}, {3, 2}, {7, 3}, {64, 4}, {1000000, 3}, {5, 0}};
    for (const SplitPicture& picture : splitPictures())
        for (const TableFormat format : {TableFormat::tsv, TableFormat::json})
        {
            const std::unique_ptr<Labelled> whole = labelUpToGrouping(picture.grey);
            whole->text.used = 0; // the row numbers are the report's
            writeRegionTable(whole->order, whole->text, format, "a\tpicture");
            const std::string expected = writtenText(*whole);
            for (const auto& [pieces, makers] : splits)
            {
                SCOPED_TRACE(std::string(picture.name) + ", " + std::to_string(pieces) + " pieces on " +
                             std::to_string(makers) + " threads");
                const std::unique_ptr<Labelled> labelled = labelUpToGrouping(picture.grey);
                labelled->text.used = 0;
                writeRegionTableInPieces(labelled->order, labelled->text, format, "a\tpicture", pieces, makers);
                EXPECT_EQ(writtenText(*labelled), expected);
                for (const SegmentRange& range : splitReport(labelled->order, pieces, true))
                    EXPECT_TRUE(range.first == range.end || range.first == segmentCount(labelled->order) ||
                                startsRegion(labelled->order, range.first));
            }
        }
}

// A piece with more text than its buffer holds (one piece for the whole of a
// large picture) is finished by the writer from where its maker stopped, in
// scan order at a row and in report order at a segment.
TEST(SplitWork, PieceLargerThanItsBufferIsFinishedByTheWriter)
{
    const SplitPicture pictures[] = {
        {"one large region", cv::Mat(1000, 1000, CV_8UC1, cv::Scalar(255)), true},
        {"dense noise", randomPicture(900, 900, 0.7, 8), false},
    };
    for (const SplitPicture& picture : pictures)
    {
        const std::string expected = modelReport(picture.grey);
        for (const unsigned makers : {1u, 2u})
        {
            SCOPED_TRACE(std::string(picture.name) + " on " + std::to_string(makers) + " threads");
            const std::unique_ptr<Labelled> labelled = labelUpToGrouping(picture.grey);
            ASSERT_EQ(labelled->order.inScanOrder, picture.inScanOrder);
            writeReportInPieces(labelled->order, labelled->text, makers, makers);
            EXPECT_TRUE(sameText(writtenText(*labelled), expected));
        }
    }
}

// Cut into pieces, the segments are all there, once each and in order.
TEST(SplitWork, PiecesFollowOneAnother)
{
    for (const SplitPicture& picture : splitPictures())
        for (const std::size_t pieces : {1, 5, 33, 100000})
        {
            SCOPED_TRACE(std::string(picture.name) + ", " + std::to_string(pieces) + " pieces");
            const std::unique_ptr<Labelled> labelled = labelUpToGrouping(picture.grey);
            const std::vector<SegmentRange> ranges = splitReport(labelled->order, pieces);
            ASSERT_FALSE(ranges.empty());
            EXPECT_EQ(ranges.front().first, 0u);
            EXPECT_EQ(ranges.back().end, segmentCount(labelled->order));
            for (std::size_t k = 1; k < ranges.size(); ++k)
            {
                EXPECT_EQ(ranges[k].first, ranges[k - 1].end);
                if (labelled->order.inScanOrder)
                {
                    EXPECT_EQ(ranges[k].firstRow, ranges[k - 1].endRow);
                }
            }
            if (labelled->order.inScanOrder)
            {
                EXPECT_EQ(ranges.back().endRow, std::max<std::size_t>(bitRows(labelled->segments), 1));
            }
        }
}

// Every pixel has its region's colour, drawn in report order from the
// colour sequence, whatever state the C library's generator is in, and that
// generator is left where it was.
TEST(SplitWork, PaintingIsTheModelsAndLeavesRandAlone)
{
    for (const SplitPicture& picture : splitPictures())
    {
        SCOPED_TRACE(picture.name);
        std::vector<Region> regions;
        modelReport(picture.grey, &regions);
        cv::Mat loaded(picture.grey.size(), CV_8UC3);
        cv::randu(loaded, 0, 256);
        const cv::Mat expected = paintedPicture(loaded, regions);
        std::srand(9);
        const int nextDraw = std::rand();

        const std::unique_ptr<Labelled> labelled = labelUpToGrouping(picture.grey);
        cv::Mat colour = loaded.clone();
        std::srand(9);
        paintRegions(labelled->segments, labelled->table, colour);
        EXPECT_EQ(std::rand(), nextDraw);
        EXPECT_EQ(cv::norm(colour, expected, cv::NORM_INF), 0.0);
    }
}

} // namespace
