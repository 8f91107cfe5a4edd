// The built program in a fresh folder, under a real X server: real windows, a
// real key press, screenshots of what it shows.

#include "support/process.hpp"
#include "support/reference.hpp"
#include "support/screen.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSample = SAMPLE_PICTURE_PATH;

// A picture with shapes wide enough that the window shows it at its own size,
// and random noise in one band.
cv::Mat shapesAndNoise()
{
    cv::Mat colour(260, 1700, CV_8UC3, cv::Scalar::all(0));
    cv::rectangle(colour, cv::Rect(20, 20, 200, 120), cv::Scalar(40, 200, 90), cv::FILLED);
    cv::rectangle(colour, cv::Rect(220, 60, 90, 120), cv::Scalar(200, 30, 30), cv::FILLED);
    cv::circle(colour, cv::Point(450, 120), 70, cv::Scalar(255, 255, 255), 12);
    cv::Mat noise = randomPicture(200, 1000, 0.55, 7);
    cv::Mat band;
    cv::cvtColor(noise, band, cv::COLOR_GRAY2BGR);
    band.copyTo(colour(cv::Rect(650, 30, 1000, 200)));
    return colour;
}

struct Picture
{
    const char* name;
    cv::Mat (*make)();
};

void PrintTo(const Picture& p, std::ostream* os)
{
    *os << p.name;
}

class Windows : public testing::TestWithParam<Picture>
{
};

TEST_P(Windows, ShowGreyAndPaintedPicturesUntilAKeyIsPressed)
{
    const cv::Mat loaded = GetParam().make();
    ASSERT_FALSE(loaded.empty());
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/img.bmp", loaded));

    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);
    std::vector<Region> regions;
    const std::string expectedReport = modelReport(grey, &regions);
    const cv::Mat expectedPainted = paintedPicture(loaded, regions);
    cv::Mat expectedGrey;
    cv::cvtColor(grey, expectedGrey, cv::COLOR_GRAY2BGR);
    // Kept beside the screenshots, to look at when a comparison fails.
    cv::imwrite(dir + "/expected-painted.png", expectedPainted);
    cv::imwrite(dir + "/expected-grey.png", expectedGrey);

    ASSERT_FALSE(testDisplay().empty()) << "Xvfb did not start";
    Launch launch;
    launch.argv = {kProgram};
    launch.workDir = dir;
    launch.display = testDisplay();
    launch.stdoutPath = dir + "/stdout";
    const pid_t pid = startProcess(launch);

    std::string greyWindow;
    std::string colourWindow;
    ASSERT_TRUE(eventually([&] {
        greyWindow = findWindow("入力1");
        colourWindow = findWindow("入力2");
        return !greyWindow.empty() && !colourWindow.empty();
    })) << "the windows did not appear";
    EXPECT_EQ(captureOutput({"xdotool", "getwindowname", greyWindow}, testDisplay()), "入力1\n");
    EXPECT_EQ(captureOutput({"xdotool", "getwindowname", colourWindow}, testDisplay()), "入力2\n");

    // The report is complete while the windows are up, not only at the end.
    EXPECT_EQ(readFile(launch.stdoutPath), expectedReport);

    EXPECT_TRUE(eventually([&] { return shows(screenshot(colourWindow, dir), expectedPainted); }))
        << "入力2 does not show the painted picture; see " << dir;
    // Both windows open at the same place; bring the grey one to the front.
    captureOutput({"xdotool", "windowraise", greyWindow}, testDisplay());
    EXPECT_TRUE(eventually([&] { return shows(screenshot(greyWindow, dir), expectedGrey); }))
        << "入力1 does not show the grey picture; see " << dir;

    // Independently of the model: every 4-connected component of the scanned
    // window is one region of the report.
    cv::Mat window = grey != 0;
    window.row(0).setTo(0);
    window.col(0).setTo(0);
    cv::Mat components;
    EXPECT_EQ(cv::connectedComponents(window, components, 4, CV_32S) - 1, static_cast<int>(regions.size()));

    captureOutput({"xdotool", "windowfocus", "--sync", colourWindow}, testDisplay());
    captureOutput({"xdotool", "key", "space"}, testDisplay());
    const Exit exit = waitForExit(pid, 20);
    EXPECT_TRUE(exit.finished) << "the key did not end the program";
    EXPECT_EQ(exitCode(exit), 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Windows,
                         testing::Values(Picture{"Sample", [] { return cv::imread(kSample, cv::IMREAD_COLOR); }},
                                         Picture{"ShapesAndNoise", shapesAndNoise}),
                         [](const testing::TestParamInfo<Picture>& param) { return std::string(param.param.name); });

} // namespace
