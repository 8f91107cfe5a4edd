// The first key a user presses on a window that has just appeared. A second
// try would hide a key that is lost now and then, so these tests run once.

#include "support/process.hpp"
#include "support/reference.hpp"
#include "support/screen.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Whether the window manager has given either window the keyboard, which it
// does for a new window once it has taken it on.
bool eitherFocused(const std::string& display, const std::string& grey, const std::string& colour, double seconds)
{
    return eventually(
        [&] {
            const std::string focus = captureOutput({"xdotool", "getwindowfocus"}, display);
            return focus == grey + "\n" || focus == colour + "\n";
        },
        seconds);
}

// One key, pressed as soon as a window shows a large picture, in whichever
// window the window manager has focused, ends the run. Showing a large
// picture takes the window system a while, and a key that came meanwhile was
// once taken by the backend's own event loop and lost.
TEST(FirstKey, OnALargePictureJustShownEndsTheRun)
{
    constexpr int kSide = 8192;
    cv::Mat picture(kSide, kSide, CV_8UC1, cv::Scalar::all(0));
    for (int i = 0; i < 40; ++i)
        cv::circle(picture, cv::Point(200 + 197 * i, 150 + 199 * i), 90, cv::Scalar::all(30 + 5 * i), cv::FILLED);
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".bmp", picture, bytes));

    ManagedDisplay screen;
    ASSERT_TRUE(startManagedDisplay(screen)) << "Xvfb did not start";
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", std::string(bytes.begin(), bytes.end()));
    Launch launch;
    launch.argv = {LABEL_REGIONS_PATH};
    launch.workDir = dir;
    launch.display = screen.display;
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const pid_t pid = startProcess(launch);
    std::string grey;
    std::string colour;
    ASSERT_TRUE(waitForWindows(pid, screen.display, grey, colour))
        << "the windows did not appear: " << readFile(launch.stderrPath);
    if (!eitherFocused(screen.display, grey, colour, 15))
        restartWindowManager(screen);
    ASSERT_TRUE(eitherFocused(screen.display, grey, colour, 45)) << "neither window was given the keyboard";

    captureOutput({"xdotool", "key", "space"}, screen.display);
    const Exit exit = waitForExit(pid, 30);
    EXPECT_TRUE(exit.finished) << "the first key was lost";
    EXPECT_EQ(exitCode(exit), 0);
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), modelReport(picture)));
}

} // namespace
