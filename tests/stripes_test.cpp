// The raster pass in stripes on several threads against the pass in one go:
// the same labels in the same order and the same regions, so that every
// output is the same bytes at any thread count.

#include "labelling.hpp"
#include "scan/raster_pass.hpp"
#include "scan/segment_walk.hpp"
#include "scan/table_resolution.hpp"
#include "scan/label_table.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// A path one pixel wide that runs along every other row and turns at the
// ends, so that it crosses every seam between stripes, up and down.
cv::Mat snakePicture(int rows, int cols)
{
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; y += 2)
    {
        grey.row(y).setTo(255);
        if (y + 1 < rows)
            grey.at<uchar>(y + 1, (y / 2) % 2 == 0 ? cols - 1 : 0) = 255;
    }
    return grey;
}

// A comb whose back runs down column 1 through every row, and whose teeth,
// every other row, are joined only through it: one region in every stripe,
// whose labels above a seam join only far below it.
cv::Mat combPicture(int rows, int cols)
{
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 1; y < rows; y += 2)
        grey.row(y).colRange(1, cols).setTo(200);
    for (int y = rows / 2; y < rows; ++y)
        grey.at<uchar>(y, 1) = 200;
    return grey;
}

// Diagonal lines: pixels that meet only at their corners, at every row.
cv::Mat diagonalPicture(int rows, int cols)
{
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; ++y)
        for (int x = y % 5; x < cols; x += 5)
            grey.at<uchar>(y, x) = 9;
    return grey;
}

struct StripesPicture
{
    std::string name;
    cv::Mat grey;
};

// The pixels' labels and their roots, each renamed to its rank among those
// of the picture: the stripes may leave labels unused, never out of order.
std::vector<std::pair<int, int>> rankedLabels(const cv::Mat& grey, const LabellingOptions& options, unsigned stripes)
{
    LabelledSegments segments;
    LabelTable table;
    rasterPass(grey, options, segments, table, nullptr, nullptr, stripes);
    resolveLabels(table);
    std::vector<std::pair<int, int>> pixels;
    forEachSegment(segments, [&](std::size_t j, std::size_t, std::uint32_t x, std::uint32_t end) {
        const int label = segments.labels[j];
        for (std::uint32_t i = x; i < end; ++i)
            pixels.emplace_back(label, rootOf(table, label));
    });
    std::vector<int> used;
    for (const auto& pixel : pixels)
        used.push_back(pixel.first), used.push_back(pixel.second);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    const auto rank = [&](int label) { return int(std::lower_bound(used.begin(), used.end(), label) - used.begin()); };
    for (auto& pixel : pixels)
        pixel = {rank(pixel.first), rank(pixel.second)};
    return pixels;
}

std::vector<StripesPicture> smallPictures()
{
    return {
        {"noise 30%", randomPicture(61, 70, 0.3, 11)},
        {"noise 50%", randomPicture(90, 150, 0.5, 12)},
        {"noise 75%", randomPicture(77, 131, 0.75, 13)},
        {"checkerboard", checkerboardPicture(40, 65)},
        {"snake", snakePicture(50, 67)},
        {"comb", combPicture(64, 130)},
        {"corners", diagonalPicture(45, 64)},
        {"patchwork", patchworkPicture(100, 129, 14)},
        {"one row", randomPicture(1, 200, 0.6, 15)},
        {"two rows", randomPicture(2, 200, 0.6, 16)},
        {"one column", randomPicture(90, 1, 0.6, 17)},
        {"fewer rows than stripes", randomPicture(5, 300, 0.6, 18)},
        {"background", cv::Mat(30, 30, CV_8UC1, cv::Scalar(0))},
        {"foreground", cv::Mat(30, 70, CV_8UC1, cv::Scalar(1))},
    };
}

// Every pixel has one pass's label and root, up to their order, at any count
// of stripes: the stripes' seams fall in every kind of place in these.
TEST(Stripes, LabelsAndRootsAreOnePassesAtAnyStripes)
{
    for (const StripesPicture& picture : smallPictures())
        for (const int connectivity : {4, 8})
            for (const bool allPixels : {false, true})
            {
                LabellingOptions options;
                options.connectivity = connectivity;
                options.allPixels = allPixels;
                const auto expected = rankedLabels(picture.grey, options, 1);
                for (const unsigned stripes : {2u, 3u, 7u, 16u, 200u})
                {
                    SCOPED_TRACE(picture.name + ", " + std::to_string(connectivity) + "-connected" +
                                 (allPixels ? ", every pixel, " : ", ") + std::to_string(stripes) + " stripes");
                    EXPECT_EQ(rankedLabels(picture.grey, options, stripes), expected);
                }
            }
}

// Many random pictures at every density, in stripes of one to a few rows.
TEST(Stripes, RandomPicturesInStripes)
{
    for (unsigned seed = 0; seed < 60; ++seed)
    {
        const cv::Mat grey = randomPicture(3 + seed % 17, 1 + (seed * 37) % 150, 0.2 + 0.6 * (seed % 7) / 6.0, seed);
        LabellingOptions options;
        options.connectivity = seed % 2 ? 8 : 4;
        const auto expected = rankedLabels(grey, options, 1);
        for (const unsigned stripes : {2u, 5u, 16u})
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(stripes) + " stripes");
            EXPECT_EQ(rankedLabels(grey, options, stripes), expected);
        }
    }
}

// Every output of a call, as bytes.
struct Outputs
{
    std::string report;
    std::string table;
    std::string parts;
    cv::Mat labels;
    cv::Mat colour;
};

Outputs everyOutput(const cv::Mat& grey, LabellingOptions options)
{
    Outputs made;
    {
        Capture report;
        LabellingOutputs outputs;
        outputs.report = report.file;
        labelRegions(grey, options, outputs);
        made.report = report.text();
    }
    {
        Capture table;
        LabellingOutputs outputs;
        outputs.table = table.file;
        outputs.tablePicture = "p";
        outputs.labels = &made.labels;
        made.colour = cv::Mat(grey.size(), CV_8UC3, cv::Scalar(1, 2, 3));
        outputs.colour = &made.colour;
        labelRegions(grey, options, outputs);
        made.table = table.text();
    }
    {
        Capture parts;
        LabellingOutputs outputs;
        outputs.parts = parts.file;
        outputs.wholeWidth = grey.cols;
        outputs.wholeHeight = grey.rows;
        options.minArea = 0; // no filter applies to a tile's parts
        options.excludeBorder = false;
        labelRegions(grey, options, outputs);
        made.parts = parts.text();
    }
    return made;
}

bool sameMat(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// Every output the same bytes.
void expectSameOutputs(const Outputs& made, const Outputs& expected)
{
    EXPECT_TRUE(made.report == expected.report);
    EXPECT_TRUE(made.table == expected.table);
    EXPECT_TRUE(made.parts == expected.parts);
    EXPECT_TRUE(sameMat(made.labels, expected.labels));
    EXPECT_TRUE(sameMat(made.colour, expected.colour));
}

// The report, the table, the label image, the painting and the parts are the
// same bytes at every thread count, on pictures large enough to be cut.
TEST(Stripes, EveryOutputIsTheSameAtAnyThreadCount)
{
    const StripesPicture pictures[] = {
        {"noise", randomPicture(400, 390, 0.5, 21)},
        {"dense noise", randomPicture(300, 300, 0.8, 22)},
        {"checkerboard", checkerboardPicture(260, 300)},
        {"snake", snakePicture(333, 301)},
        {"comb", combPicture(500, 260)},
        {"fewer rows than threads", randomPicture(6, 40000, 0.5, 23)},
        {"one column", randomPicture(70000, 1, 0.9, 24)},
    };
    struct Filter
    {
        const char* name;
        std::uint64_t minArea;
        bool excludeBorder;
    };
    const Filter filters[] = {{"no filter", 0, false}, {"min area 3", 3, false}, {"no border", 0, true}};
    for (const StripesPicture& picture : pictures)
        for (const int connectivity : {4, 8})
            for (const Filter& filter : filters)
            {
                LabellingOptions options;
                options.connectivity = connectivity;
                options.minArea = filter.minArea;
                options.excludeBorder = filter.excludeBorder;
                options.threads = 1;
                const Outputs expected = everyOutput(picture.grey, options);
                for (const unsigned threads : {2u, 3u, 7u, 16u})
                {
                    SCOPED_TRACE(picture.name + ", " + std::to_string(connectivity) + "-connected, " + filter.name +
                                 ", " + std::to_string(threads) + " threads");
                    ASSERT_GT(rasterStripes(picture.grey.rows, picture.grey.cols, threads), 1u);
                    options.threads = threads;
                    const Outputs made = everyOutput(picture.grey, options);
                    expectSameOutputs(made, expected);
                }
            }
}

// A picture with labels and segments enough for the resolution and the
// grouping to run their stripes on threads too.
TEST(Stripes, LargePictureResolvesAndGroupsOnThreads)
{
    const cv::Mat grey = randomPicture(1500, 1500, 0.5, 31);
    LabellingOptions options;
    options.threads = 6;
    {
        LabelledSegments segments;
        LabelTable table;
        rasterPass(grey, options, segments, table, nullptr);
        ASSERT_EQ(table.stripeBegins.size(), 6u);
        ASSERT_GE(table.count, 1 << 18);
        ASSERT_GE(segments.labels.size(), std::size_t(1) << 18);
    }
    for (const std::uint64_t minArea : {0, 2})
    {
        SCOPED_TRACE("min area " + std::to_string(minArea));
        options.minArea = minArea;
        options.threads = 1;
        const Outputs expected = everyOutput(grey, options);
        options.threads = 6;
        const Outputs made = everyOutput(grey, options);
        expectSameOutputs(made, expected);
    }
}

// A table of few regions of many segments is summed stripe by stripe at
// once, each stripe's part of every region added up in scan order.
TEST(Stripes, FewRegionsOfManySegmentsAreMeasuredOnThreads)
{
    struct Case
    {
        const char* name;
        cv::Mat grey;
        int connectivity;
    };
    const Case cases[] = {{"checkerboard, 8-connected: one region", checkerboardPicture(800, 801), 8},
                          {"noise 75%, 8-connected", randomPicture(1200, 1200, 0.75, 32), 8},
                          {"patchwork", patchworkPicture(1100, 1100, 33), 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LabellingOptions options;
        options.connectivity = c.connectivity;
        options.threads = 6;
        LabelledSegments segments;
        LabelTable table;
        rasterPass(c.grey, options, segments, table, nullptr);
        ASSERT_EQ(segments.stripes.size(), 6u);
        ASSERT_GE(segments.labels.size(), std::size_t(1) << 18);
        Capture expected;
        Capture made;
        for (Capture* capture : {&expected, &made})
        {
            options.threads = capture == &expected ? 1 : 6;
            LabellingOutputs outputs;
            outputs.table = capture->file;
            EXPECT_LT(labelRegions(c.grey, options, outputs), 20000u); // few enough for the stripes' arrays
        }
        EXPECT_EQ(made.text(), expected.text());
    }
}

} // namespace
