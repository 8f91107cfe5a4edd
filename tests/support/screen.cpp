/*
 * Finds, photographs and drives windows through xdotool, import and XCB, and computes the pictures
 * they are compared with. A test typically gets window ids from waitForWindows, compares a
 * screenshot with expectedRun through shows, and ends the program with pressUntilEnded. Failures
 * come back as an empty id, an empty matrix or false, which the next step has to check. findWindow
 * and screenshot use testDisplay(), so windows on another display need the functions that take
 * one.
 */
#include "screen.hpp"

#include "process.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>

std::string findWindow(const std::string& title)
{
    return findWindowOn(title, testDisplay());
}

bool destroyWindow(const std::string& window, const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool destroyed = false;
    if (!xcb_connection_has_error(connection))
    {
        // The checked request lets xcb_request_check wait for the server's answer; no error means
        // the window was destroyed. The id is read as a decimal number.
        const xcb_void_cookie_t cookie =
            xcb_destroy_window_checked(connection, static_cast<xcb_window_t>(std::stoul(window)));
        xcb_generic_error_t* error = xcb_request_check(connection, cookie);
        destroyed = error == nullptr;
        std::free(error);
    }
    // XCB returns a connection object even on failure, and it too has to be released.
    xcb_disconnect(connection);
    return destroyed;
}

// A window whose geometry cannot be read gives an empty rectangle and so the answer false. Windows
// that only share an edge are apart: one at x 0, 100 wide, and one at x 100.
bool apart(const std::string& a, const std::string& b, const std::string& display)
{
    auto geometry = [&](const std::string& window) {
        const std::string shell = captureOutput({"xdotool", "getwindowgeometry", "--shell", window}, display);
        cv::Rect rect;
        for (const auto& [name, field] : {std::pair<const char*, int*>{"X=", &rect.x}, {"Y=", &rect.y},
                                          {"WIDTH=", &rect.width}, {"HEIGHT=", &rect.height}})
        {
            // The line break in front ties the name to the start of a line.
            const std::size_t at = shell.find(std::string("\n") + name);
            if (at == std::string::npos)
                return cv::Rect();
            *field = std::stoi(shell.substr(at + 1 + std::strlen(name)));
        }
        return rect;
    };
    const cv::Rect first = geometry(a);
    const cv::Rect second = geometry(b);
    return !first.empty() && !second.empty() && (first & second).empty();
}

// The title is placed in a regular expression unescaped, so special characters in it act as a
// pattern. Of several matches the first is taken.
std::string findWindowOn(const std::string& title, const std::string& display)
{
    const std::string found = captureOutput({"xdotool", "search", "--name", "^" + title + "$"}, display);
    return found.substr(0, found.find('\n'));
}

cv::Mat screenshot(const std::string& window, const std::string& dir)
{
    // A second shot of the same window into the same directory replaces the first.
    const std::string path = dir + "/shot-" + window + ".png";
    captureOutput({"import", "-window", window, path}, testDisplay());
    return cv::imread(path, cv::IMREAD_COLOR);
}

bool shows(const cv::Mat& shot, const cv::Mat& picture)
{
    // The template must fit inside the shot for the search below.
    if (shot.empty() || shot.cols < picture.cols || shot.rows < picture.rows)
        return false;
    // matchTemplate finds the place (its sums are in floating point and not
    // exactly 0 even for a perfect match), the comparison there is exact.
    cv::Mat difference;
    cv::matchTemplate(shot, picture, difference, cv::TM_SQDIFF);
    cv::Point best;
    cv::minMaxLoc(difference, nullptr, nullptr, &best);
    // The norm is the largest difference of any channel, so one value off by 1 is enough for
    // false.
    return cv::norm(shot(cv::Rect(best, picture.size())), picture, cv::NORM_INF) == 0;
}

void PrintTo(const Picture& p, std::ostream* os)
{
    *os << p.name;
}

ExpectedRun expectedRun(const cv::Mat& loaded, const std::string& dir,
                        std::vector<cv::Vec3b> (*colours)(std::size_t regions))
{
    ExpectedRun run;
    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);
    run.report = modelReport(grey, &run.regions);
    run.painted = paintedPicture(loaded, run.regions, colours(run.regions.size()));
    // Back to three channels, as screenshots are read in colour.
    cv::cvtColor(grey, run.grey, cv::COLOR_GRAY2BGR);
    cv::imwrite(dir + "/expected-painted.png", run.painted);
    cv::imwrite(dir + "/expected-grey.png", run.grey);
    return run;
}

bool waitForWindows(pid_t pid, const std::string& display, std::string& greyWindow, std::string& colourWindow)
{
    eventually(
        [&] {
            greyWindow = findWindowOn("入力1", display);
            colourWindow = findWindowOn("入力2", display);
            // The end of the program also ends the wait, so a crash is not waited out; the return
            // line tells the two cases apart.
            return (!greyWindow.empty() && !colourWindow.empty()) || hasEnded(pid);
        },
        60);
    return !greyWindow.empty() && !colourWindow.empty() && !hasEnded(pid);
}

void pressUntilEnded(pid_t pid, const std::string& window, const std::string& key, const std::string& display,
                     const std::string& focus)
{
    // The key is sent again while the program runs, up to ten times. The program may still be
    // running on return, and its status is left for waitForExit.
    for (int attempt = 0; attempt < 10 && !hasEnded(pid); ++attempt)
    {
        captureOutput({"xdotool", focus, "--sync", window}, display);
        captureOutput({"xdotool", "key", key}, display);
        eventually([&] { return hasEnded(pid); }, 1);
    }
}

int exitCode(const Exit& exit)
{
    // -1 stands for a run killed at the time limit or ended by a signal; it cannot be mistaken for
    // an exit code, which is 0 to 255.
    return exit.finished && WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1;
}
