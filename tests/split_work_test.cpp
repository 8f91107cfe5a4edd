#include "ordered_text.hpp"
#include "raster_pass.hpp"
#include "region_painting.hpp"
#include "region_report.hpp"
#include "segment_grouping.hpp"
#include "support/reference.hpp"
#include "table_resolution.hpp"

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
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    return bytes;
}

std::string writtenText(Labelled& labelled)
{
    return readBack(labelled.file.get(), labelled.text);
}

cv::Mat checkerboard(int rows, int cols)
{
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; ++y)
        for (int x = y % 2; x < cols; x += 2)
            grey.at<uchar>(y, x) = 255;
    return grey;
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
        {"checkerboard", checkerboard(120, 129), true},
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
    const Split splits[] = {{1, 1}, {2, 1}, {3, 2}, {7, 3}, {64, 4}, {1000000, 3}};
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
            EXPECT_TRUE(writtenText(*labelled) == expected);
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

// Painted in strips on several threads, every pixel has its region's colour,
// drawn in report order, and the generator is left where the draws end.
TEST(SplitWork, PaintingIsTheSameOnAnyThreads)
{
    for (const SplitPicture& picture : splitPictures())
    {
        std::vector<Region> regions;
        modelReport(picture.grey, &regions);
        cv::Mat loaded(picture.grey.size(), CV_8UC3);
        cv::randu(loaded, 0, 256);
        const cv::Mat expected = paintedPicture(loaded, regions);
        std::srand(1);
        for (std::size_t k = 0; k < 3 * regions.size(); ++k)
            std::rand();
        const int nextDraw = std::rand();

        for (const unsigned threads : {1u, 2u, 3u, 8u})
        {
            SCOPED_TRACE(std::string(picture.name) + " on " + std::to_string(threads) + " threads");
            const std::unique_ptr<Labelled> labelled = labelUpToGrouping(picture.grey);
            cv::Mat colour = loaded.clone();
            std::srand(1);
            paintRegions(labelled->segments, labelled->table, colour, threads);
            EXPECT_EQ(std::rand(), nextDraw);
            EXPECT_EQ(cv::norm(colour, expected, cv::NORM_INF), 0.0);
        }
    }
}

// Piece k's text: its number and then k % 5 MiB or so of letters, so that
// some pieces fill many chunks and more than a maker may hold ahead.
std::string pieceText(std::size_t k)
{
    std::string text = "piece " + std::to_string(k) + "\n";
    text.append((k % 5) * (std::size_t(1) << 20) + k, static_cast<char>('a' + k % 26));
    return text;
}

void writePieceText(std::size_t k, TextBuffer& text)
{
    const std::string bytes = pieceText(k);
    for (std::size_t at = 0; at < bytes.size(); at += kMaxItemBytes)
    {
        const std::size_t n = std::min(kMaxItemBytes, bytes.size() - at);
        char* const out = textCursor(text);
        bytes.copy(out, n, at);
        advanceText(text, out + n);
    }
}

// What the buffer holds comes first, then the pieces in order, whatever their
// size and however many threads make them.
TEST(OrderedText, PiecesComeOutInOrderAfterWhatWasBuffered)
{
    for (const unsigned makers : {1u, 2u, 5u})
    {
        SCOPED_TRACE(std::to_string(makers) + " threads");
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), std::fclose};
        TextBuffer text = makeTextBuffer(file.get());
        writePieceText(0, text); // buffered, not yet written
        std::string expected = pieceText(0);
        writeInOrder(text, 12, makers, [](std::size_t k, TextBuffer& piece) { writePieceText(k + 1, piece); });
        for (std::size_t k = 1; k <= 12; ++k)
            expected += pieceText(k);
        EXPECT_TRUE(readBack(file.get(), text) == expected);
    }
}

// A piece that fails stops the text: the failure comes out of writeInOrder,
// and what was written is the text of the pieces before it, or less.
TEST(OrderedText, AFailedPieceLeavesAPrefixAndItsFailure)
{
    constexpr std::size_t kFailing = 7;
    std::string whole;
    for (std::size_t k = 0; k < 12; ++k)
        whole += pieceText(k);
    const std::size_t before = whole.find("piece " + std::to_string(kFailing) + "\n");
    for (const unsigned makers : {1u, 3u})
    {
        SCOPED_TRACE(std::to_string(makers) + " threads");
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), std::fclose};
        TextBuffer text = makeTextBuffer(file.get());
        EXPECT_THROW(writeInOrder(text, 12, makers,
                                  [](std::size_t k, TextBuffer& piece) {
                                      if (k == kFailing)
                                          throw std::bad_alloc();
                                      writePieceText(k, piece);
                                  }),
                     std::bad_alloc);
        const std::string written = readBack(file.get(), text);
        EXPECT_LE(written.size(), before);
        EXPECT_TRUE(whole.compare(0, written.size(), written) == 0);
    }
}

} // namespace
