// The windows on Linux: Qt, OpenGL, X11 and the rest that OpenCV's windows
// need are in a module of their own, loaded only when windows are shown, so
// that a run without them does not wait for the dynamic loader to bind them
// (about 4 ms of a small run's 8).

#include "window_module.hpp"
#include "window_system.hpp"
#include "windows.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The folder of this program's file.
std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string file(path, static_cast<std::size_t>(length));
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

WindowPicture pictureOf(const cv::Mat& matrix)
{
    return WindowPicture{matrix.rows, matrix.cols, matrix.type(), matrix.data, matrix.step[0]};
}

} // namespace

int showWindows(const cv::Mat& grey, const cv::Mat& colour)
{
    // Said before the module is loaded: a run without a display need not wait
    // for Qt to say so.
    const std::string certain = certainFailure();
    if (!certain.empty())
        windowSystemFailed(certain.c_str());
    // Beside the program in a build, or where it is installed. Never closed:
    // the window system's code may run at exit.
    const std::string folder = programFolder();
    void* module = nullptr;
    std::string problem;
    for (const std::string& place : {folder + "/" + kWindowModuleName,
                                     folder + "/" LABEL_REGIONS_WINDOW_MODULE_DIR "/" + kWindowModuleName})
    {
        module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            break;
        if (problem.empty() || access(place.c_str(), F_OK) == 0)
            problem = dlerror();
    }
    if (!module)
        windowSystemFailed(("their module could not be loaded (" + problem + ")").c_str());
    const auto show = reinterpret_cast<ShowWindowsEntry>(dlsym(module, kShowWindowsEntry));
    if (!show)
        windowSystemFailed((std::string("their module has no ") + kShowWindowsEntry).c_str());
    const WindowPicture greyPicture = pictureOf(grey);
    const WindowPicture colourPicture = pictureOf(colour);
    return show(&greyPicture, &colourPicture);
}
