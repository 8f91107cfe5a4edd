#pragma once

// Looking at the windows of a program under test: found by title on the test
// display, seen through screenshots.

#include "reference.hpp"

#include <opencv2/core.hpp>

#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct Exit;

// A picture of a table of end-to-end cases.
struct Picture
{
    const char* name;
    cv::Mat (*make)();
};

void PrintTo(const Picture& p, std::ostream* os);

// What a run of the program on a loaded picture must show, by the model: its
// regions and report, the grey window, and the painted one in the colours
// given. Both pictures are kept in `dir`, to look at when a comparison fails.
struct ExpectedRun
{
    std::vector<Region> regions;
    std::string report;
    cv::Mat grey;
    cv::Mat painted;
};

ExpectedRun expectedRun(const cv::Mat& loaded, const std::string& dir,
                        std::vector<cv::Vec3b> (*colours)(std::size_t regions));

// The X id of the window whose title is exactly `title`, or "": on the test
// display, or on the one given.
std::string findWindow(const std::string& title);
std::string findWindowOn(const std::string& title, const std::string& display);

// Destroys `window` on `display` as another X client would (a tool, a window
// manager giving up on it), which is neither its owner's closing nor a
// user's; false when the server refused.
bool destroyWindow(const std::string& window, const std::string& display);

// True when windows `a` and `b` on `display` do not overlap, by the geometry
// the X server gives them.
bool apart(const std::string& a, const std::string& b, const std::string& display);

// What `window` shows now, as ImageMagick's import grabs it; saved in `dir`.
cv::Mat screenshot(const std::string& window, const std::string& dir);

// True when `picture` appears pixel for pixel somewhere in `shot`.
bool shows(const cv::Mat& shot, const cv::Mat& picture);

// Waits up to a minute for both windows of the program `pid` on `display`,
// found by title; false when they did not appear or the program ended first.
bool waitForWindows(pid_t pid, const std::string& display, std::string& greyWindow, std::string& colourWindow);

// Presses `key` in `window` until the program `pid` ends, a few times at
// most: a key that comes before the window takes keys is lost, as it would be
// for a user. `focus` is the xdotool command that gives the window the keyboard
// ("windowactivate" under a window manager, "windowfocus" without one).
void pressUntilEnded(pid_t pid, const std::string& window, const std::string& key, const std::string& display,
                     const std::string& focus);

// The exit status of a program that ended by itself, else -1.
int exitCode(const Exit& exit);

// Polls until `done` holds or the time is up; windows appear and paint a little
// after the program starts.
template <typename Condition>
bool eventually(Condition done, double seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}
