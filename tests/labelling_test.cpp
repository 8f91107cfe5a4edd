#include "outputs/colour_generator.hpp"
#include "label_regions.hpp"
#include "labelling.hpp"
#include "scan/raster_pass.hpp"
#include "common/row_divider.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Result
{
    std::string report;
    cv::Mat colour;
};

// Runs labelRegions on a colour copy of grey (or on the given colour picture)
// and captures what it prints.
Result label(const cv::Mat& grey, cv::Mat colour = cv::Mat())
{
    if (colour.empty())
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    testing::internal::CaptureStdout();
    labelRegions(grey, colour);
    return {testing::internal::GetCapturedStdout(), colour};
}

struct ReportCase
{
    const char* name;
    std::vector<std::string> picture;
    std::string expected;
};

void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReportBytes : public testing::TestWithParam<ReportCase>
{
};

TEST_P(ReportBytes, AreExact)
{
    const ReportCase& c = GetParam();
    EXPECT_EQ(label(pictureFromRows(c.picture)).report, programText(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReportBytes,
    testing::Values(
        ReportCase{"SinglePixelRowNumbersRunTogether",
                   {".....", ".....", "..#..", ".....", "....."},
                   "1234ラベル0 \n(2,2),\n"},
        ReportCase{"UOpenAtTheTopMergesLate",
                   {".....", ".#.#.", ".#.#.", ".###.", "....."},
                   "1234ラベル0 \n(1,1),(1,2),(1,3),(2,3),(3,3),(3,1),(3,2),\n"},
        // A merge must not drop the link the overwritten entry held: (4,1),(4,2)
        // belong to the same region as the rest.
        ReportCase{"MergeKeepsEveryLink",
                   {".....", ".#..#", ".#.##", ".###."},
                   "123ラベル0 \n(1,1),(1,2),(1,3),(2,3),(3,3),(4,1),(4,2),(3,2),\n"},
        ReportCase{"CombOfThreeProngsJoinsAtTheBottom",
                   {"......", ".#.#.#", ".#.#.#", ".#####"},
                   "123ラベル0 \n(1,1),(1,2),(1,3),(2,3),(3,3),(4,3),(5,3),(3,1),(3,2),(5,1),(5,2),\n"},
        ReportCase{"CornerContactIsNotAJoin",
                   {"....", ".#..", "..#.", "...#"},
                   "123ラベル0 \n(1,1),\nラベル1 \n(2,2),\nラベル2 \n(3,3),\n"},
        ReportCase{"GreyOneAndGrey255AreForeground", {"...", ".1#"}, "1ラベル0 \n(1,1),(2,1),\n"},
        // Row 0 and column 0 are never labelled and join nothing.
        ReportCase{"RowAndColumnZeroJoinNothing",
                   {"######", "#.#.#.", "##...#", "#.#..#"},
                   "123ラベル0 \n(2,1),\nラベル1 \n(4,1),\nラベル2 \n(1,2),\nラベル3 \n(5,2),(5,3),\nラベル4 \n(2,3),\n"},
        ReportCase{"NonBlackBackgroundIsARegion",
                   {"7777", "7..7", "7777"},
                   "12ラベル0 \n(3,1),(3,2),(1,2),(2,2),\n"},
        ReportCase{"OneRowWritesNothing", {"#####"}, ""},
        ReportCase{"OneColumnWritesOnlyRowNumbers", {"#", "#", "#", "#"}, "123"},
        ReportCase{"CheckerboardGivesEveryPixelItsOwnRegion",
                   {"....", ".#.#", "..#.", ".#.#"},
                   "123ラベル0 \n(1,1),\nラベル1 \n(3,1),\nラベル2 \n(2,2),\nラベル3 \n(1,3),\nラベル4 \n(3,3),\n"}),
    [](const testing::TestParamInfo<ReportCase>& param) { return std::string(param.param.name); });

TEST(ReportBytes, RowNumbersBeyondNineRunTogether)
{
    cv::Mat grey = cv::Mat::zeros(12, 3, CV_8UC1);
    grey.at<uchar>(11, 2) = 9;
    EXPECT_EQ(label(grey).report, programText("1234567891011ラベル0 \n(2,11),\n"));
}

TEST(Painting, EachRegionTakesTheNextThreeDrawsAndNothingElseChanges)
{
    const cv::Mat grey = pictureFromRows({"#.#..", ".#..#", ".#.##", "####."});
    cv::Mat colour(grey.size(), CV_8UC3);
    cv::randu(colour, 0, 256);
    const cv::Mat before = colour.clone();

    const Result result = label(grey, colour);

    // The merged shape of MergeKeepsEveryLink, with foreground in row 0 and column 0.
    const std::vector<Region> regions = parseReport(result.report);
    ASSERT_EQ(regions.size(), 1u);
    const cv::Mat expected = paintedPicture(before, regions);
    EXPECT_EQ(cv::norm(result.colour, expected, cv::NORM_INF), 0.0);
    // Row 0 and column 0 keep the loaded colours even where they are foreground.
    EXPECT_EQ(cv::norm(result.colour.row(0), before.row(0), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(result.colour.col(0), before.col(0), cv::NORM_INF), 0.0);
}

// A 61 x 61 checkerboard: 1800 one-pixel regions, in report order.
cv::Mat checkerboard(std::vector<cv::Point>& regions)
{
    cv::Mat grey(61, 61, CV_8UC1, cv::Scalar(0));
    for (int y = 1; y < grey.rows; ++y)
        for (int x = 1; x < grey.cols; ++x)
            if ((x + y) % 2 == 0)
            {
                grey.at<uchar>(y, x) = 255;
                regions.push_back({x, y});
            }
    return grey;
}

cv::Mat paintedColours(const cv::Mat& grey, std::FILE* out)
{
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    labelRegionsTo(grey, colour, out);
    return colour;
}

// The platform's unseeded rand() as a process of its own draws it: three draws
// % 255 a region, one "blue green red" line each.
std::vector<cv::Vec3b> freshProcessColours(std::size_t regions)
{
#ifdef _WIN32
    // The Microsoft C runtime keeps rand()'s state per thread, from seed 1.
    std::vector<cv::Vec3b> colours(regions);
    std::thread([&] {
        for (cv::Vec3b& c : colours)
            for (int channel = 0; channel < 3; ++channel)
                c[channel] = static_cast<uchar>(std::rand() % 255);
    }).join();
    return colours;
#else
    const std::string command = std::string(REGION_COLOURS_PATH) + " " + std::to_string(regions);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> helper(popen(command.c_str(), "r"), pclose);
    std::vector<cv::Vec3b> colours;
    int blue = 0;
    int green = 0;
    int red = 0;
    while (helper && std::fscanf(helper.get(), "%d %d %d", &blue, &green, &red) == 3)
        colours.emplace_back(static_cast<uchar>(blue), static_cast<uchar>(green), static_cast<uchar>(red));
    return colours;
#endif
}

TEST(Painting, ColoursAreTheUnseededRandSequenceOfAFreshProcess)
{
    std::vector<cv::Point> regions;
    const cv::Mat grey = checkerboard(regions);
    const std::vector<cv::Vec3b> expected = freshProcessColours(regions.size());
    ASSERT_EQ(expected.size(), regions.size());
    // Whatever the C library's generator holds, the colours start afresh.
    std::srand(12345);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::tmpfile(), std::fclose);
    const cv::Mat colour = paintedColours(grey, sink.get());
    int brightest = 0;
    for (std::size_t k = 0; k < regions.size(); ++k)
    {
        const cv::Vec3b painted = colour.at<cv::Vec3b>(regions[k]);
        ASSERT_EQ(painted, expected[k]) << "region " << k;
        for (int channel = 0; channel < 3; ++channel)
            brightest = std::max<int>(brightest, painted[channel]);
    }
    // % 255: the top of the range is reached, 255 never.
    EXPECT_EQ(brightest, 254);
}

#if defined(__GLIBC__)
// Far past the first few draws, the sequence is random_r's from the state
// initstate_r(1) makes, which is rand()'s initial one.
TEST(Painting, GeneratorIsRandomRFromTheInitialState)
{
    char stateBytes[128];
    random_data reference{};
    ASSERT_EQ(initstate_r(1, stateBytes, sizeof stateBytes, &reference), 0);
    ColourGenerator generator = makeColourGenerator();
    for (int k = 0; k < 100000; ++k)
    {
        std::int32_t expected = 0;
        random_r(&reference, &expected);
        ASSERT_EQ(nextDraw(generator), expected) << "draw " << k;
    }
}
#endif

// A thread that draws rand() while a call paints gets the C library's own
// sequence, and two calls at once paint what one call paints.
TEST(Painting, CallsLeaveRandAloneAndRunSideBySide)
{
    // Large enough for the painting's own thread.
    const cv::Mat bigger = checkerboardPicture(1024, 1024);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::tmpfile(), std::fclose);
    const cv::Mat alone = paintedColours(bigger, sink.get());

    std::srand(5);
    std::vector<int> expectedDraws(200000);
    for (int& d : expectedDraws)
        d = std::rand();
    std::atomic<bool> drawing{false};
    std::atomic<bool> stop{false};
    std::vector<int> draws;
    draws.reserve(expectedDraws.size());
    std::thread drawer([&] {
        // Seeded here: the Microsoft C runtime keeps a generator per thread.
        std::srand(5);
        drawing = true;
        while (!stop && draws.size() < expectedDraws.size())
            draws.push_back(std::rand());
    });
    while (!drawing)
        std::this_thread::yield();
    cv::Mat first;
    cv::Mat second;
    std::thread other([&] { second = paintedColours(bigger, sink.get()); });
    first = paintedColours(bigger, sink.get());
    other.join();
    stop = true;
    drawer.join();

    ASSERT_FALSE(draws.empty());
    for (std::size_t k = 0; k < draws.size(); ++k)
        ASSERT_EQ(draws[k], expectedDraws[k]) << "draw " << k;
    EXPECT_EQ(cv::norm(first, alone, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(second, alone, cv::NORM_INF), 0.0);
}

TEST(Painting, NoRegionDrawsNoRandomNumber)
{
    const cv::Mat grey = pictureFromRows({"#####", "#....", "#...."});
    const Result result = label(grey);
    EXPECT_EQ(result.report, "12");
    const int firstDraw = std::rand();
    std::srand(1);
    EXPECT_EQ(firstDraw, std::rand());
}

TEST(LabelBound, PictureThatCouldOverflowA32BitLabelIsRefusedBeforeAnyOutput)
{
    // 65537 x 65537: the window holds 2^32 pixels, so up to 2^31 labels. The
    // pixels are reserved address space only: the check must come before any read.
    const int side = 65537;
    const std::size_t bytes = std::size_t(side) * side;
#ifdef _WIN32
    void* pixels = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(pixels, nullptr);
#else
    void* pixels = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pixels, MAP_FAILED);
#endif
    const cv::Mat grey(side, side, CV_8UC1, pixels);
    LabelledSegments segments;
    LabelTable table;
    TextBuffer text = makeTextBuffer(stdout);
    EXPECT_THROW(rasterPass(grey, segments, table, text), std::length_error);
    EXPECT_EQ(text.used, 0u);
    EXPECT_TRUE(segments.labels.empty());
    EXPECT_TRUE(segments.foreground.empty());
#ifdef _WIN32
    VirtualFree(pixels, 0, MEM_RELEASE);
#else
    munmap(pixels, bytes);
#endif
}

TEST(LabelBound, CheckerboardReachesTheBoundExactly)
{
    // Every other pixel of an odd window starts a label: ceil(999 * 999 / 2).
    const cv::Mat grey = checkerboardPicture(1000, 1000);
    const Result result = label(grey);
    const std::vector<Region> regions = parseReport(result.report);
    EXPECT_EQ(regions.size(), (999u * 999u + 1) / 2);
    EXPECT_TRUE(sameText(result.report, modelReport(grey)));
}

TEST(Interface, WrongImageTypesAreRefused)
{
    cv::Mat colour(4, 4, CV_8UC3, cv::Scalar::all(0));
    cv::Mat grey(4, 4, CV_8UC1, cv::Scalar::all(0));
    cv::Mat smallColour(3, 4, CV_8UC3, cv::Scalar::all(0));
    EXPECT_THROW(labelRegions(colour, colour), cv::Exception);
    EXPECT_THROW(labelRegions(grey, smallColour), cv::Exception);
}

} // namespace

namespace {

// The row of a window index is the quotient, by either way of multiplying,
// at the ends of the 32-bit range and at random in between.
TEST(RowDivider, RowIsTheQuotientForAnyWidthAndIndex)
{
    std::mt19937 generator(3);
    std::vector<std::uint32_t> widths = {1, 2, 3, 7, 64, 1000, 4095, 65535, 65536, 0x7FFFFFFEu};
    for (int k = 0; k < 200; ++k)
        widths.push_back(static_cast<std::uint32_t>(1 + generator() % 0x7FFFFFFEu));
    for (const std::uint32_t width : widths)
    {
        const RowDivider rows = makeRowDivider(static_cast<int>(width + 1), 1);
        std::vector<std::uint32_t> indices = {0, 1, width - 1, width, width + 1, 0xFFFFFFFFu, 0xFFFFFFFEu};
        for (int k = 0; k < 200; ++k)
            indices.push_back(static_cast<std::uint32_t>(generator()));
        for (const std::uint32_t index : indices)
        {
            ASSERT_EQ(windowRow(rows, index), index / width) << index << " / " << width;
            if (width > 1)
            {
                ASSERT_EQ(highProductPortable(rows.magic, index), index / width) << index << " / " << width;
            }
        }
    }
}

} // namespace
