#include "labelling.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#if defined(LABELLING_QT_MESSAGES)
#include <QtGlobal>
#include <QByteArray>
#include <QString>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#define write _write
#define read _read
#define O_WRONLY _O_WRONLY
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Where the decoders' messages go while the picture loads: a pipe, read on a
// thread of its own into a block taken up front, so that nothing depends on a
// writable temporary folder. Without a pipe or a thread they go to the null
// device. The thread is a POSIX one, which touches no heap: a std::thread
// frees its start state on the new thread, and glibc would give it a heap of
// its own (64 MiB of address space) just as the picture is being decoded.
constexpr std::size_t kHeldMessageBytes = std::size_t(64) << 10;

struct LoadingMessages
{
    int savedStderr = -1;
    int readEnd = -1;
    std::vector<char> bytes;
    std::size_t kept = 0;
    std::size_t dropped = 0; // beyond the block: counted, not kept
    pthread_t reader{};
};

int makePipe(int ends[2])
{
#ifdef _WIN32
    return _pipe(ends, 4096, _O_BINARY);
#else
    return pipe(ends);
#endif
}

extern "C" void* readMessages(void* to)
{
    LoadingMessages& held = *static_cast<LoadingMessages*>(to);
    char chunk[4096];
    for (;;)
    {
        const auto n = read(held.readEnd, chunk, sizeof chunk);
        if (n <= 0)
            return nullptr;
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = held.bytes.size() - held.kept;
        const std::size_t keep = got < room ? got : room;
        std::memcpy(held.bytes.data() + held.kept, chunk, keep);
        held.kept += keep;
        held.dropped += got - keep;
    }
}

void holdStderr(LoadingMessages& held)
{
    std::fflush(stderr);
    held.savedStderr = dup(2);
    int ends[2];
    if (held.savedStderr >= 0 && makePipe(ends) == 0)
    {
        held.readEnd = ends[0];
        try
        {
            held.bytes.resize(kHeldMessageBytes);
        }
        catch (const std::bad_alloc&)
        {
        }
        if (!held.bytes.empty() && pthread_create(&held.reader, nullptr, readMessages, &held) == 0)
        {
            dup2(ends[1], 2);
        }
        else
        {
            close(held.readEnd);
            held.readEnd = -1;
        }
        close(ends[1]);
    }
    if (held.readEnd < 0 && held.savedStderr >= 0)
    {
        const int nothing = open(kNullDevice, O_WRONLY);
        if (nothing >= 0)
        {
            dup2(nothing, 2);
            close(nothing);
        }
    }
}

// Gives standard error back and, when the picture loaded, passes on what the
// decoders said about it unchanged: a JPEG cut short loads in part, and its
// decoder's warning is the only sign of that.
void releaseStderr(LoadingMessages& held, bool loaded)
{
    std::fflush(stderr);
    if (held.savedStderr < 0)
        return;
    // The last write end closes here, which ends the reader.
    dup2(held.savedStderr, 2);
    close(held.savedStderr);
    if (held.readEnd < 0)
        return;
    pthread_join(held.reader, nullptr);
    close(held.readEnd);
    if (loaded && held.kept > 0)
    {
        std::fwrite(held.bytes.data(), 1, held.kept, stderr);
        if (held.dropped > 0)
            std::fprintf(stderr, "label-regions: %zu more bytes of the decoders' messages were left out\n",
                         held.dropped);
        std::fflush(stderr);
    }
}

#ifndef _WIN32
// The DICOM decoder's library asserts, ending the process, on any header it
// cannot parse (128 bytes and "DICM" are enough). So a DICOM file is first
// decoded in a child process: one that does not survive is a picture that
// cannot be loaded, and this process never meets the assertion. No thread is
// running yet, so the child may do anything.
bool isDicom(const char* fileName)
{
    std::FILE* const file = std::fopen(fileName, "rb");
    if (!file)
        return false;
    char head[132];
    const bool dicom = std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
    std::fclose(file);
    return dicom;
}

bool decoderSurvives(const char* fileName)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        const int nothing = open(kNullDevice, O_WRONLY);
        if (nothing >= 0)
            dup2(nothing, 2);
        try
        {
            (void)cv::imread(fileName, cv::IMREAD_COLOR);
        }
        catch (...)
        {
        }
        std::_Exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// Why a file gave no picture, for the one line that says so: what the file
// system says of it, else what the image library said.
std::string unloadableCause(const char* fileName, const std::string& libraryCause)
{
    struct stat status;
    if (stat(fileName, &status) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "a directory, not a picture";
    std::FILE* const file = std::fopen(fileName, "rb");
    if (!file)
        return errno == EACCES ? "permission denied" : std::strerror(errno);
    std::fclose(file);
    if (!libraryCause.empty())
        return libraryCause;
    return "not a picture it can read (a format it does not know, or a damaged file)";
}

// The image library's pixel limit: its default, or what the setting says.
std::string pixelLimit()
{
    const char* setting = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    return setting && *setting ? setting : std::to_string(std::uint64_t(1) << 30);
}

// Loads the picture, or says on standard error why it could not and returns
// nothing. The decoders' complaints are held back while they run: a file
// that gives no picture gets one line of this program's instead. Some files
// make cv::imread throw rather than return nothing (a header claiming more
// pixels than the library allows); that is a picture that cannot be loaded
// too.
cv::Mat loadPicture(const char* fileName)
{
    std::string cause;
    cv::Mat picture;
#ifndef _WIN32
    if (isDicom(fileName) && !decoderSurvives(fileName))
        cause = "not a picture it can read (the DICOM decoder gave up on it)";
    else
#endif
    {
        LoadingMessages held;
        holdStderr(held);
        try
        {
            picture = cv::imread(fileName, cv::IMREAD_COLOR);
        }
        catch (const cv::Exception& e)
        {
            picture.release();
            if (e.code == cv::Error::StsNoMem)
                cause = "out of memory while loading it";
            else if (e.err.find("CV_IO_MAX_IMAGE_PIXELS") != std::string::npos)
                cause = "larger than the image library's limit of " + pixelLimit() +
                        " pixels (the setting OPENCV_IO_MAX_IMAGE_PIXELS raises it)";
        }
        catch (const std::bad_alloc&)
        {
            picture.release();
            cause = "out of memory while loading it";
        }
        releaseStderr(held, !picture.empty());
    }
    if (picture.empty())
    {
        const std::string line = "label-regions: " + std::string(fileName) + ": " + unloadableCause(fileName, cause) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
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

// The window system may end the process itself: Qt ends with a fatal message
// when it cannot start (no display it can reach, no platform plugin), and
// exits with 1 when the connection to the display breaks. Either becomes this
// program's own line and status, since the report is complete by then.
volatile std::sig_atomic_t showingWindows = 0;

[[noreturn]] void windowSystemFailed(const char* why)
{
    const char start[] = "label-regions: the windows could not be shown: ";
    const char end[] = "; the report on standard output is complete\n";
    // write(), unbuffered, in the order of the parts: this runs at exit too.
    (void)!write(2, start, sizeof start - 1);
    (void)!write(2, why, static_cast<unsigned>(std::strlen(why)));
    (void)!write(2, end, sizeof end - 1);
    std::_Exit(kWindowsFailed);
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

#if defined(LABELLING_QT_MESSAGES)
QtMessageHandler qtDefaultHandler = nullptr;

// Qt's fatal message is the window system's last word: it is passed on as it
// stands, and the run ends with this program's line instead of an abort.
void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg)
    {
        qtDefaultHandler(type, context, message);
        return;
    }
    const QByteArray text = message.toLocal8Bit();
    (void)!write(2, text.constData(), static_cast<unsigned>(text.size()));
    (void)!write(2, "\n", 1);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        windowSystemFailed("no display is set (DISPLAY)");
    windowSystemFailed("Qt could not start (its message is above)");
}
#endif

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
        windowSystemFailed("no display is set (DISPLAY)");
#if defined(LABELLING_QT_MESSAGES)
    qtDefaultHandler = qInstallMessageHandler(qtMessage);
#endif
    showingWindows = 1;
    std::atexit(exitedWhileShowing);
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
    return kShown;
}

} // namespace

int main()
{
    cv::Mat picture = loadPicture("img.bmp");
    if (picture.empty())
        return -1;

    // The grey image is a matrix of its own and the loaded picture becomes the
    // painted one: a copy of the picture and a conversion in place would both
    // cost a pass over fresh memory, for the same pixels.
    cv::Mat grey;
    try
    {
        // One picture, one thread: OpenCV starts no workers of its own.
        cv::setNumThreads(1);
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
