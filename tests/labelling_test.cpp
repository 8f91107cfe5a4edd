#include "labelling.hpp"
#include "raster_pass.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <stdexcept>

namespace {

struct Result
{
    std::string report;
    cv::Mat colour;
};

// Runs labelRegions from the generator's initial state on a colour copy of grey
// (or on the given colour picture) and captures what it prints.
Result label(const cv::Mat& grey, cv::Mat colour = cv::Mat())
{
    if (colour.empty())
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    std::srand(1);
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

TEST(Painting, ColoursFollowTheGeneratorInRegionOrder)
{
    const cv::Mat grey = pictureFromRows({"....", ".#.#", "..#.", ".#.#"});
    const Result result = label(grey);
    const std::vector<cv::Vec3b> colours = regionColours(5);
    const cv::Point pixels[] = {{1, 1}, {3, 1}, {2, 2}, {1, 3}, {3, 3}};
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_EQ(result.colour.at<cv::Vec3b>(pixels[k]), colours[k]) << "region " << k;
    for (const cv::Vec3b& c : colours)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_LT(c[channel], 255);
}

// A caller may draw after the call: the generator must be where the program's
// own draws, three per region, leave it, wherever it stood before.
TEST(Painting, LeavesTheGeneratorWhereItsDrawsEnd)
{
    const cv::Mat grey = pictureFromRows({"....", ".#.#", "..#.", ".#.#"}); // five regions
    std::srand(7);
    std::vector<int> draws(2 + 15 + 1);
    for (int& d : draws)
        d = std::rand();

    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    std::srand(7);
    std::rand();
    std::rand();
    testing::internal::CaptureStdout();
    labelRegions(grey, colour);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::rand(), draws.back());

    const cv::Point pixels[] = {{1, 1}, {3, 1}, {2, 2}, {1, 3}, {3, 3}};
    for (std::size_t k = 0; k < 5; ++k)
    {
        const cv::Vec3b expected(static_cast<uchar>(draws[2 + 3 * k] % 255), static_cast<uchar>(draws[3 + 3 * k] % 255),
                                 static_cast<uchar>(draws[4 + 3 * k] % 255));
        EXPECT_EQ(colour.at<cv::Vec3b>(pixels[k]), expected) << "region " << k;
    }
}

// The generator in each state a caller can give it, over more draws than
// the painting computes at once: every region's colour is the next three
// draws and the next draw after the call is the one after them.
class GeneratorStates : public testing::TestWithParam<std::size_t>
{
};

// A state array of the test's own for the generator, and the C library's
// own array given back when the test ends: glibc keeps drawing from the array
// it was last given, which must not outlive it.
struct GeneratorState
{
    std::vector<char> bytes;
    char* libraryState = nullptr;
    GeneratorState() = default;
    GeneratorState(const GeneratorState&) = delete;
    GeneratorState& operator=(const GeneratorState&) = delete;
    ~GeneratorState()
    {
#if defined(__GLIBC__)
        if (libraryState)
            setstate(libraryState);
#endif
        std::srand(1);
    }
};

// Puts the generator at the same place each time: seeded, or (with glibc) in
// a state array of the given size, a generator of another degree each.
void startGenerator(std::size_t stateBytes, GeneratorState& state)
{
#if defined(__GLIBC__)
    if (stateBytes > 0)
    {
        state.bytes.assign(stateBytes, 0);
        char* const previous = initstate(5, state.bytes.data(), stateBytes);
        if (!state.libraryState)
            state.libraryState = previous;
        return;
    }
#endif
    (void)stateBytes;
    (void)state;
    std::srand(5);
}

TEST_P(GeneratorStates, ColoursAndTheStateAfterAreTheDrawsOfRand)
{
    // A 61 x 61 checkerboard: 1800 one-pixel regions, 5400 draws.
    cv::Mat grey(61, 61, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> regions;
    for (int y = 1; y < grey.rows; ++y)
        for (int x = 1; x < grey.cols; ++x)
            if ((x + y) % 2 == 0)
            {
                grey.at<uchar>(y, x) = 255;
                regions.push_back({x, y});
            }
    GeneratorState state;
    startGenerator(GetParam(), state);
    std::vector<int> draws(3 * regions.size() + 1);
    for (int& d : draws)
        d = std::rand();

    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    startGenerator(GetParam(), state);
    testing::internal::CaptureStdout();
    labelRegions(grey, colour);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::rand(), draws.back());
    for (std::size_t k = 0; k < regions.size(); ++k)
    {
        const cv::Vec3b expected(static_cast<uchar>(draws[3 * k] % 255), static_cast<uchar>(draws[3 * k + 1] % 255),
                                 static_cast<uchar>(draws[3 * k + 2] % 255));
        ASSERT_EQ(colour.at<cv::Vec3b>(regions[k]), expected) << "region " << k;
    }
}

#if defined(__GLIBC__)
// 0: seeded; 8: the linear generator; 32 to 256: the additive ones.
INSTANTIATE_TEST_SUITE_P(Painting, GeneratorStates, testing::Values(0, 8, 32, 64, 128, 256));
#else
INSTANTIATE_TEST_SUITE_P(Painting, GeneratorStates, testing::Values(0));
#endif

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
    cv::Mat grey(1000, 1000, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uchar>(y, x) = (x + y) % 2 == 0 ? 255 : 0;
    const Result result = label(grey);
    const std::vector<Region> regions = parseReport(result.report);
    EXPECT_EQ(regions.size(), (999u * 999u + 1) / 2);
    EXPECT_EQ(result.report, modelReport(grey));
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
