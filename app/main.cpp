#include "labelling.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#define write _write
#define fileno _fileno
#define O_WRONLY _O_WRONLY
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Shift-JIS bytes of code page 932: "入力1", "入力2".
constexpr char kGreyWindow[] = "\x93\xfc\x97\xcd" "1";
constexpr char kColourWindow[] = "\x93\xfc\x97\xcd" "2";
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kGreyWindow[] = "入力1";
constexpr char kColourWindow[] = "入力2";
constexpr char kNullDevice[] = "/dev/null";
#endif

// What the exit status tells a script: whether standard output holds the whole
// report, and whether the windows were shown.
constexpr int kShown = 0;
constexpr int kReportIncomplete = 1;
constexpr int kWindowsFailed = 2;
constexpr int kUnloadable = 255; // main's -1, as the system passes it on

// Some decoders end the process on a damaged file: Debian's DICOM library
// asserts on a header it cannot parse (128 bytes and "DICM" are enough). That
// is a picture that cannot be loaded as well, and nothing has been written yet.
extern "C" void abortedWhileLoading(int)
{
    std::_Exit(kUnloadable);
}

// Where the decoders' messages go while the picture loads: a temporary file
// when one can be made, else the null device.
struct LoadingMessages
{
    std::FILE* file;
    int savedStderr;
};

LoadingMessages holdStderr()
{
    std::fflush(stderr);
    LoadingMessages held{std::tmpfile(), dup(2)};
    const int target = held.file ? fileno(held.file) : open(kNullDevice, O_WRONLY);
    if (target >= 0)
        dup2(target, 2);
    if (!held.file && target >= 0)
        close(target);
    return held;
}

// Gives standard error back and, when the picture loaded, passes on what the
// decoders said about it unchanged: a JPEG cut short loads in part, and its
// decoder's warning is the only sign of that.
void releaseStderr(LoadingMessages& held, bool loaded)
{
    std::fflush(stderr);
    if (held.savedStderr >= 0)
    {
        dup2(held.savedStderr, 2);
        close(held.savedStderr);
    }
    if (!held.file)
        return;
    if (loaded)
    {
        std::rewind(held.file);
        char bytes[4096];
        for (std::size_t n; (n = std::fread(bytes, 1, sizeof bytes, held.file)) > 0;)
            std::fwrite(bytes, 1, n, stderr);
        std::fflush(stderr);
    }
    std::fclose(held.file);
}

// A picture that cannot be loaded ends the run without a word, so the decoders'
// complaints are held back while they run. Some files make cv::imread throw
// rather than return nothing (a header claiming more pixels than it allows);
// that is a picture that cannot be loaded too.
cv::Mat loadPicture(const char* fileName)
{
    void (*const savedAbort)(int) = std::signal(SIGABRT, abortedWhileLoading);
    LoadingMessages held = holdStderr();

    cv::Mat picture;
    try
    {
        picture = cv::imread(fileName, cv::IMREAD_COLOR);
    }
    catch (const cv::Exception&)
    {
        picture.release();
    }

    releaseStderr(held, !picture.empty());
    std::signal(SIGABRT, savedAbort == SIG_ERR ? SIG_DFL : savedAbort);
    return picture;
}

// The cause of a failed labelling, for one line on standard error.
std::string failureCause()
{
    try
    {
        throw;
    }
    catch (const std::bad_alloc&)
    {
        return "out of memory";
    }
    catch (const cv::Exception& e)
    {
        return e.code == cv::Error::StsNoMem ? "out of memory (" + e.err + ")" : "OpenCV: " + e.err;
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

void reportFailure(const std::string& message)
{
    std::fprintf(stderr, "label-regions: %s\n", message.c_str());
    std::fflush(stderr);
}

// The window system may end the process itself: Qt aborts when it cannot reach
// a display, and exits with 1 when the connection to it breaks. While the
// windows are up, either becomes this program's own line and status.
volatile std::sig_atomic_t showingWindows = 0;

[[noreturn]] void windowSystemFailed(const char* why)
{
    const char start[] = "label-regions: the windows could not be shown: ";
    const char end[] = "; the report on standard output is complete\n";
    // Only async-signal-safe calls: this runs in a signal handler too.
    (void)!write(2, start, sizeof start - 1);
    (void)!write(2, why, static_cast<unsigned>(std::strlen(why)));
    (void)!write(2, end, sizeof end - 1);
    std::_Exit(kWindowsFailed);
}

const char* windowSystemReason()
{
#ifdef _WIN32
    return "the window system gave up";
#else
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return "no display is set (DISPLAY)";
    return "the window system gave up (its message is above)";
#endif
}

// Whether the window system cannot start for want of a display: no X or
// Wayland display is named and Qt is not told to use a platform that needs
// none (offscreen, say). Its default, xcb, then fails for certain, but only
// after loading every platform plugin to say so, which costs a run without a
// display more than its report.
bool noDisplayToReach()
{
#ifdef _WIN32
    return false;
#else
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM");
#endif
}

extern "C" void abortedWhileShowing(int)
{
    windowSystemFailed(windowSystemReason());
}

extern "C" void exitedWhileShowing()
{
    if (showingWindows)
        windowSystemFailed("the connection to the display was lost (its message is above)");
}

bool isOpen(const char* window)
{
    return cv::getWindowProperty(window, cv::WND_PROP_VISIBLE) > 0;
}

int openWindows()
{
    return (isOpen(kGreyWindow) ? 1 : 0) + (isOpen(kColourWindow) ? 1 : 0);
}

// Waits for a key in either window, or until both windows are closed. Qt's
// waitKey(0) never returns for a closed window, so it is called with a short
// time limit; Win32's returns -1 at once when no window is left (with a limit it
// would spin), so it waits without one. A window closed during a wait may have
// ended it with 0 (Win32 passes on WM_DESTROY): that is no key.
void waitForKeyOrClose()
{
#ifdef _WIN32
    constexpr int kPollMilliseconds = 0;
#else
    constexpr int kPollMilliseconds = 100;
#endif
    for (int shown = openWindows(); shown > 0;)
    {
        const int key = cv::waitKey(kPollMilliseconds);
        const int stillShown = openWindows();
        if (key > 0 || (key == 0 && stillShown == shown))
            return;
        shown = stillShown;
    }
}

int showWindows(const cv::Mat& grey, const cv::Mat& colour)
{
    if (noDisplayToReach())
        windowSystemFailed(windowSystemReason());
    showingWindows = 1;
    std::atexit(exitedWhileShowing);
    std::signal(SIGABRT, abortedWhileShowing);
#ifdef SIGPIPE
    // The report is out; a write that fails now is the window system's, on a
    // connection that broke, and it should learn of that rather than die.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try
    {
        cv::namedWindow(kGreyWindow, cv::WINDOW_AUTOSIZE);
        cv::imshow(kGreyWindow, grey);
        cv::namedWindow(kColourWindow, cv::WINDOW_AUTOSIZE);
        cv::imshow(kColourWindow, colour);
        waitForKeyOrClose();
    }
    catch (const cv::Exception& e)
    {
        windowSystemFailed(("OpenCV: " + e.err).c_str());
    }
    showingWindows = 0;
    std::signal(SIGABRT, SIG_DFL);
    return kShown;
}

} // namespace

int main()
{
    cv::Mat picture = loadPicture("img.bmp");
    if (picture.empty())
        return -1;

    // One picture, one thread: OpenCV starts no workers of its own.
    cv::setNumThreads(1);
    // The grey image is a matrix of its own and the loaded picture becomes the
    // painted one: a copy of the picture and a conversion in place would both
    // cost a pass over fresh memory, for the same pixels.
    cv::Mat grey;
    try
    {
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        labelRegions(grey, picture);
    }
    catch (...)
    {
        // What the labelling wrote so far stays as it is, and nothing follows.
        reportFailure("the picture could not be labelled: " + failureCause() + "; the report on standard output is incomplete");
        return kReportIncomplete;
    }

    // The report is the result: it must be out before any window opens, since
    // a window system that cannot start ends the process. A report that could
    // not be written is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        reportFailure("the report could not be written to standard output");
        return kReportIncomplete;
    }
    return showWindows(grey, picture);
}
