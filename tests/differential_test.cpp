#include "labelling.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <tuple>

namespace {

// Everything labelRegions shows, checked against the model, a flood fill and
// OpenCV's labelling of the scanned window.
void checkAgainstReferences(const cv::Mat& grey)
{
    cv::Mat colour(grey.size(), CV_8UC3);
    cv::randu(colour, 0, 256);
    const cv::Mat loaded = colour.clone();

    testing::internal::CaptureStdout();
    labelRegions(grey, colour);
    const std::string report = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(sameText(report, modelReport(grey)));

    std::string rowText;
    const std::vector<Region> reported = parseReport(report, &rowText);
    EXPECT_EQ(rowText, rowNumbers(grey.rows));
    EXPECT_EQ(asSets(reported), floodFillRegions(grey));

    cv::Mat window = grey.clone();
    window.row(0).setTo(0);
    window.col(0).setTo(0);
    cv::Mat components;
    EXPECT_EQ(cv::connectedComponents(window != 0, components, 4, CV_32S) - 1, static_cast<int>(reported.size()));

    EXPECT_EQ(cv::norm(colour, paintedPicture(loaded, reported), cv::NORM_INF), 0.0);
}

// (rows, cols, density)
using Shape = std::tuple<int, int, double>;

class AgainstReferences : public testing::TestWithParam<Shape>
{
};

TEST_P(AgainstReferences, RandomPictures)
{
    const auto [rows, cols, density] = GetParam();
    for (unsigned seed = 1; seed <= 4; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A view into a larger picture: rows are not contiguous, which the
        // labelling must not assume.
        const cv::Mat frame = randomPicture(rows + 2, cols + 3, density, seed);
        checkAgainstReferences(frame(cv::Rect(1, 1, cols, rows)));
    }
}

TEST(AgainstReferences, Patchworks)
{
    for (unsigned seed = 1; seed <= 30; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        checkAgainstReferences(patchworkPicture(97 + static_cast<int>(seed) * 7, 300 + static_cast<int>(seed) * 13, seed));
    }
}

// One-pixel columns that start and end at random rows, with one-pixel bridges
// to the next column at random rows: rows of such columns are labelled straight
// from the row above, and a bridge links trees while labels from before it are
// still read further down.
cv::Mat bridgedColumns(int rows, int cols, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> row(0, rows - 1);
    std::bernoulli_distribution bridge(0.02);
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int x = 1; x < cols; x += 2)
    {
        const int a = row(generator);
        const int b = row(generator);
        grey.col(x).rowRange(std::min(a, b), std::max(a, b) + 1).setTo(255);
    }
    for (int y = 0; y < rows; ++y)
        for (int x = 2; x + 1 < cols; x += 2)
            if (bridge(generator) && grey.at<uchar>(y, x - 1) != 0 && grey.at<uchar>(y, x + 1) != 0)
                grey.at<uchar>(y, x) = 255;
    return grey;
}

TEST(AgainstReferences, BridgedColumns)
{
    for (unsigned seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        checkAgainstReferences(bridgedColumns(120 + static_cast<int>(seed), seed % 2 ? 130 : 257, seed));
    }
}

// More rows than the report keeps ready-made row texts for: two columns of
// every row, so the second region comes back to rows whose texts the first
// one's later rows have taken the place of.
TEST(AgainstReferences, TallerThanTheRowTexts)
{
    cv::Mat grey(65540, 4, CV_8UC1, cv::Scalar(0));
    grey.col(1).rowRange(1, grey.rows).setTo(255);
    grey.col(3).rowRange(1, grey.rows).setTo(255);
    checkAgainstReferences(grey);
}

// Widths of 64 and 128 columns end their rows on a full word of foreground bits.
INSTANTIATE_TEST_SUITE_P(Sizes, AgainstReferences,
                         testing::Combine(testing::Values(1, 2, 7, 64, 181), testing::Values(1, 3, 8, 64, 97, 128, 250),
                                          testing::Values(0.2, 0.5, 0.6, 0.8, 1.0)));

} // namespace
