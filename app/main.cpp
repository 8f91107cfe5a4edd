// label-regions [OPTION]... [PICTURE]: the picture's 4-connected foreground
// regions, reported on standard output and shown painted in a window.

#include "command_line.hpp"
#include "labelling.hpp"
#include "picture_loading.hpp"
#include "progress_line.hpp"
#include "windows.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace {

// What the exit status tells a script: whether standard output holds the whole
// report, and whether the windows were shown.
constexpr int kDone = 0;
constexpr int kReportIncomplete = 1;
constexpr int kUsageError = 64; // EX_USAGE
constexpr int kUnloadable = -1; // 255 as the system passes it on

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

// Help and version go to standard output, as asked for; a run that cannot
// write them has failed. The help names the windows, in the report's
// encoding, and reaches a console as the report does.
int writeAnswer(const std::string& text)
{
    writeText(stdout, text.data(), text.size());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kDone : kReportIncomplete;
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.request)
    {
    case Request::help:
        return writeAnswer(usageText());
    case Request::version:
        return writeAnswer("label-regions " LABEL_REGIONS_VERSION "\n");
    case Request::misuse:
        reportFailure(line.problem + "; see 'label-regions --help'");
        return kUsageError;
    case Request::label:
        break;
    }

    // A long run says how far it is, on a terminal; the line is gone before
    // anything else is written to standard error.
    ProgressLine progress;
    startProgressLine(progress, line.picture);
    LoadedPicture loaded = loadPicture(line.picture);
    if (loaded.picture.empty())
    {
        stopProgressLine(progress);
        std::fputs(loaded.failure.c_str(), stderr);
        return kUnloadable;
    }
    if (!loaded.messages.empty())
        writeAboveProgressLine(progress, loaded.messages);
    cv::Mat& picture = loaded.picture;

    // The grey image is a matrix of its own and the loaded picture becomes the
    // painted one: a copy of the picture and a conversion in place would both
    // cost a pass over fresh memory, for the same pixels.
    cv::Mat grey;
    try
    {
        // One picture, one thread: OpenCV starts no workers of its own.
        cv::setNumThreads(1);
        progress.phase = RunPhase::labelling;
        cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
        labelRegions(grey, picture, progress.labelling);
    }
    catch (...)
    {
        stopProgressLine(progress);
        // What the labelling wrote so far stays as it is, and nothing follows.
        reportFailure("the picture could not be labelled: " + failureCause() +
                      "; the report on standard output is incomplete");
        return kReportIncomplete;
    }

    // The report is the result: it must be out before any window opens, since
    // a window system that cannot start ends the process. A report that could
    // not be written is a failed run.
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    stopProgressLine(progress);
    if (!written)
    {
        reportFailure("the report could not be written to standard output");
        return kReportIncomplete;
    }
    if (!line.windows)
        return kDone;
    return showWindows(grey, picture);
}
