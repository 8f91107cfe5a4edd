// The built program in a fresh folder, under a real X server: real windows, a
// real key press, screenshots of what it shows.

#include "support/process.hpp"
#include "support/reference.hpp"
#include "support/screen.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The built program, or the one LABEL_REGIONS_PROGRAM names: an installed copy.
const std::string kProgram = [] {
    const char* given = std::getenv("LABEL_REGIONS_PROGRAM");
    return std::string(given && *given ? given : LABEL_REGIONS_PATH);
}();
const std::string kSample = SAMPLE_PICTURE_PATH;

int threadsNamed(pid_t pid, const std::string& name)
{
    const std::string tasks = captureOutput({"sh", "-c", "cat /proc/" + std::to_string(pid) + "/task/*/comm"}, std::nullopt);
    int count = 0;
    for (std::size_t at = 0; (at = tasks.find(name + "\n", at)) != std::string::npos; at += name.size() + 1)
        if (at == 0 || tasks[at - 1] == '\n')
            ++count;
    return count;
}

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

class Windows : public testing::TestWithParam<Picture>
{
};

TEST_P(Windows, ShowGreyAndPaintedPicturesUntilAKeyIsPressed)
{
    const cv::Mat loaded = GetParam().make();
    ASSERT_FALSE(loaded.empty());
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/img.bmp", loaded));

    const ExpectedRun expected = expectedRun(loaded, dir, regionColours);

    ASSERT_FALSE(testDisplay().empty()) << "Xvfb did not start";
    Launch launch;
    launch.argv = {kProgram};
    launch.workDir = dir;
    launch.display = testDisplay();
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const pid_t pid = startProcess(launch);

    std::string greyWindow;
    std::string colourWindow;
    ASSERT_TRUE(waitForWindows(pid, testDisplay(), greyWindow, colourWindow))
        << "the windows did not appear; the program " << (hasEnded(pid) ? "ended" : "runs on")
        << ", its standard error: " << readFile(launch.stderrPath);
    EXPECT_EQ(captureOutput({"xdotool", "getwindowname", greyWindow}, testDisplay()), "入力1\n");
    EXPECT_EQ(captureOutput({"xdotool", "getwindowname", colourWindow}, testDisplay()), "入力2\n");

    // The report is complete while the windows are up, not only at the end.
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), expected.report));

    // One thread of the program's own: OpenCV has started no workers (they
    // would carry its name; the window system's threads have names of theirs).
    EXPECT_EQ(threadsNamed(pid, "label-regions"), 1);

    // Side by side, or one above the other: a user sees both.
    EXPECT_TRUE(eventually([&] { return apart(greyWindow, colourWindow, testDisplay()); }))
        << "the windows overlap";
    EXPECT_TRUE(eventually([&] { return shows(screenshot(colourWindow, dir), expected.painted); }))
        << "入力2 does not show the painted picture; see " << dir;
    EXPECT_TRUE(eventually([&] { return shows(screenshot(greyWindow, dir), expected.grey); }))
        << "入力1 does not show the grey picture; see " << dir;

    // Independently of the model: every 4-connected component of the scanned
    // window is one region of the report.
    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);
    cv::Mat window = grey != 0;
    window.row(0).setTo(0);
    window.col(0).setTo(0);
    cv::Mat components;
    EXPECT_EQ(cv::connectedComponents(window, components, 4, CV_32S) - 1, static_cast<int>(expected.regions.size()));

    pressUntilEnded(pid, colourWindow, "space", testDisplay(), "windowfocus");
    const Exit exit = waitForExit(pid, 30);
    EXPECT_TRUE(exit.finished) << "the key did not end the program";
    EXPECT_EQ(exitCode(exit), 0);
    // Nothing from the window system that a user need not know (Qt's notice
    // of its runtime folder, which no test environment sets).
    EXPECT_EQ(readFile(launch.stderrPath), "");
}

INSTANTIATE_TEST_SUITE_P(Pictures, Windows,
                         testing::Values(Picture{"Sample", [] { return cv::imread(kSample, cv::IMREAD_COLOR); }},
                                         Picture{"ShapesAndNoise", shapesAndNoise}),
                         [](const testing::TestParamInfo<Picture>& param) { return std::string(param.param.name); });

// A run of the program on `picture`, from a fresh folder, with both windows up.
struct Shown
{
    std::string dir;
    Launch launch;
    pid_t pid = -1;
    std::string greyWindow;
    std::string colourWindow;
};

Shown showOn(const std::string& pictureBytes, const std::string& display)
{
    Shown run;
    run.dir = makeTempDir();
    writeFile(run.dir + "/img.bmp", pictureBytes);
    run.launch.argv = {kProgram};
    run.launch.workDir = run.dir;
    run.launch.display = display;
    run.launch.stdoutPath = run.dir + "/stdout";
    run.launch.stderrPath = run.dir + "/stderr";
    run.pid = startProcess(run.launch);
    if (!waitForWindows(run.pid, display, run.greyWindow, run.colourWindow))
        run.greyWindow.clear();
    return run;
}

// What a user does to end the run, under a window manager.
struct Ending
{
    const char* name;
    void (*act)(const Shown& run, const std::string& display);
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

// A window is mapped a little before the window manager takes it on, and a
// close asked for before that goes unheard: asked again until it is gone.
void closeWindow(const std::string& title, const std::string& display)
{
    for (int attempt = 0; attempt < 20 && !findWindowOn(title, display).empty(); ++attempt)
    {
        captureOutput({"wmctrl", "-c", title}, display);
        eventually([&] { return findWindowOn(title, display).empty(); }, 1);
    }
}

// Both windows in the window manager's list of the windows it manages.
bool managed(const std::string& display, double seconds)
{
    return eventually(
        [&] {
            const std::string list = captureOutput({"wmctrl", "-l"}, display);
            return list.find("入力1") != std::string::npos && list.find("入力2") != std::string::npos;
        },
        seconds);
}

// The program's waits after a window has closed before a test trusts that
// the close did not end it: it checks its windows after every wait of 100 ms,
// each one or a few of its own waits, so a run that a close ends ends well
// before this many.
constexpr int kWaitsAfterAClose = 20;

class Ended : public testing::TestWithParam<Ending>
{
};

TEST_P(Ended, RunEndsWithZeroAndTheWholeReport)
{
    ManagedDisplay screen;
    ASSERT_TRUE(startManagedDisplay(screen)) << "Xvfb did not start";
    const std::string& display = screen.display;
    Shown run = showOn(readFile(kSample), display);
    ASSERT_FALSE(run.greyWindow.empty() || run.colourWindow.empty())
        << "the windows did not appear: " << readFile(run.launch.stderrPath);
    if (!managed(display, 15))
        restartWindowManager(screen);
    ASSERT_TRUE(managed(display, 30)) << "the window manager did not take the windows on";
    EXPECT_TRUE(eventually([&] { return apart(run.greyWindow, run.colourWindow, display); }))
        << "the windows overlap under the window manager";
    GetParam().act(run, display);
    const Exit exit = waitForExit(run.pid, 30);
    EXPECT_TRUE(exit.finished) << "the program went on running";
    EXPECT_EQ(exitCode(exit), 0);
    EXPECT_TRUE(sameText(readFile(run.launch.stdoutPath), modelReportOfFile(kSample)));
}

INSTANTIATE_TEST_SUITE_P(
    ByTheUser, Ended,
    testing::Values(Ending{"BothWindowsClosed",
                           [](const Shown& run, const std::string& display) {
                               closeWindow("入力1", display);
                               // One window left: the run goes on.
                               EXPECT_TRUE(findWindowOn("入力1", display).empty()) << "入力1 did not close";
                               EXPECT_TRUE(keepsWaiting(run.pid, kWaitsAfterAClose)) << "closing one window ended the run";
                               closeWindow("入力2", display);
                           }},
                    Ending{"OneWindowClosedThenAKey",
                           [](const Shown& run, const std::string& display) {
                               closeWindow("入力2", display);
                               EXPECT_TRUE(findWindowOn("入力2", display).empty()) << "入力2 did not close";
                               pressUntilEnded(run.pid, run.greyWindow, "space", display, "windowactivate");
                           }},
                    // As closed when another X client destroys them.
                    Ending{"BothWindowsDestroyed",
                           [](const Shown& run, const std::string& display) {
                               EXPECT_TRUE(destroyWindow(run.greyWindow, display));
                               EXPECT_TRUE(keepsWaiting(run.pid, kWaitsAfterAClose)) << "one window gone ended the run";
                               EXPECT_TRUE(destroyWindow(run.colourWindow, display));
                           }},
                    Ending{"ShiftAlone",
                           [](const Shown& run, const std::string& display) {
                               pressUntilEnded(run.pid, run.colourWindow, "shift", display, "windowactivate");
                           }}),
    [](const testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

TEST(DisplayLost, WhileTheWindowsAreUpIsAFailureOfTheWindowsOnly)
{
    pid_t server = -1;
    const std::string display = startXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    Shown run = showOn(readFile(kSample), display);
    const bool appeared = !run.greyWindow.empty() && !run.colourWindow.empty();
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(appeared) << "the windows did not appear: " << readFile(run.launch.stderrPath);

    const Exit exit = waitForExit(run.pid, 30);
    const std::string message = readFile(run.launch.stderrPath);
    ASSERT_TRUE(exit.finished) << message;
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status) << ": " << message;
    EXPECT_EQ(WEXITSTATUS(exit.status), 2) << message;
    EXPECT_NE(message.find("label-regions: the windows could not be shown: the connection to the display was lost"),
              std::string::npos)
        << message;
    EXPECT_TRUE(sameText(readFile(run.launch.stdoutPath), modelReportOfFile(kSample)));
}

// A JPEG cut in half decodes in part (the rest grey): that part is labelled,
// and the decoder's warning is passed on, since it is the only sign of it.
TEST(PartlyDecodedPicture, IsLabelledAndTheDecoderWarningIsPassedOn)
{
    ASSERT_FALSE(testDisplay().empty()) << "Xvfb did not start";
    Shown run = showOn(truncatedJpeg(), testDisplay());
    const cv::Mat loaded = cv::imread(run.dir + "/img.bmp", cv::IMREAD_COLOR);
    ASSERT_FALSE(loaded.empty()) << "this decoder no longer returns part of a truncated JPEG";
    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);
    ASSERT_FALSE(run.colourWindow.empty()) << "the windows did not appear: " << readFile(run.launch.stderrPath);
    pressUntilEnded(run.pid, run.colourWindow, "space", testDisplay(), "windowfocus");
    const Exit exit = waitForExit(run.pid, 30);
    EXPECT_EQ(exitCode(exit), 0);
    EXPECT_TRUE(sameText(readFile(run.launch.stdoutPath), modelReport(grey)));
    EXPECT_EQ(readFile(run.launch.stderrPath).rfind("Premature end of JPEG file\n", 0), 0u)
        << readFile(run.launch.stderrPath);
}

} // namespace
