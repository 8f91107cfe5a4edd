#include "labelling.hpp"

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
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

// Some decoders end the process on a damaged file: Debian's DICOM library
// asserts on a header it cannot parse (128 bytes and "DICM" are enough). That
// is a picture that cannot be loaded as well, and nothing has been written yet.
extern "C" void abortedWhileLoading(int)
{
    std::_Exit(255);
}

// A picture that cannot be loaded ends the run without a word, but the decoders
// print their complaints to standard error themselves: it points elsewhere while
// they run. Some files make cv::imread throw rather than return nothing (a
// header claiming more pixels than it allows); that is a picture that cannot be
// loaded too.
cv::Mat loadPicture(const char* fileName)
{
    void (*const savedAbort)(int) = std::signal(SIGABRT, abortedWhileLoading);
    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int nullDevice = open(kNullDevice, O_WRONLY);
    if (nullDevice >= 0)
    {
        dup2(nullDevice, 2);
        close(nullDevice);
    }

    cv::Mat picture;
    try
    {
        picture = cv::imread(fileName, cv::IMREAD_COLOR);
    }
    catch (const cv::Exception&)
    {
        picture.release();
    }

    std::fflush(stderr);
    if (savedStderr >= 0)
    {
        dup2(savedStderr, 2);
        close(savedStderr);
    }
    std::signal(SIGABRT, savedAbort == SIG_ERR ? SIG_DFL : savedAbort);
    return picture;
}

} // namespace

int main()
{
    cv::Mat picture = loadPicture("img.bmp");
    if (picture.empty())
        return -1;

    cv::Mat colour = picture.clone();
    cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    labelRegions(picture, colour);

    // The report is the result: it must be out before any window opens, since a
    // window system that cannot start aborts the process and would take buffered
    // text with it. A report that could not be written is a failed run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        std::fputs("label-regions: the report could not be written to standard output\n", stderr);
        return 1;
    }

    cv::namedWindow(kGreyWindow, cv::WINDOW_AUTOSIZE);
    cv::imshow(kGreyWindow, picture);
    cv::namedWindow(kColourWindow, cv::WINDOW_AUTOSIZE);
    cv::imshow(kColourWindow, colour);
    cv::waitKey(0);
    return 0;
}
