// label-regions [OPTION]... [PICTURE]...: the picture's foreground regions,
// reported on standard output and shown painted in a window, or measured in a
// table for many pictures.

#include "command_line.hpp"
#include "labelling.hpp"
#include "picture_loading.hpp"
#include "progress_line.hpp"
#include "result_files.hpp"
#include "shown_name.hpp"
#include "windows.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A status for each picture, the highest of which ends a run of many.
constexpr int kUnloadableStatus = 255;

// Whether any byte of the picture is not 0: stops at the first, which nearly
// every picture has at once.
bool anyNonZero(const cv::Mat& picture)
{
    const std::size_t rowBytes = static_cast<std::size_t>(picture.cols) * picture.elemSize();
    for (int y = 0; y < picture.rows; ++y)
    {
        const uchar* const row = picture.ptr(y);
        if (std::find_if(row, row + rowBytes, [](uchar byte) { return byte != 0; }) != row + rowBytes)
            return true;
    }
    return false;
}

// What the loaded picture says that the labelling will not: its file held
// more than 8 bits per channel, or every non-black pixel became 0 in grey.
void warnOfLostValues(ProgressLine& progress, const std::string& name, const LoadedPicture& loaded,
                      const cv::Mat& grey)
{
    if (!loaded.deeperThan8Bits.empty())
        writeAboveProgressLine(progress, "label-regions: " + name + ": " + loaded.deeperThan8Bits +
                                             ", read as 8 bits per channel: the regions are found in the reduced "
                                             "grey values\n");
    if (!anyNonZero(grey) && anyNonZero(loaded.picture))
        writeAboveProgressLine(progress, "label-regions: " + name +
                                             ": every pixel is 0 in grey, though some are not black in the "
                                             "picture: their values are too small for 8-bit grey\n");
}

// Saves a result picture, if one was asked for; false, with its line, when
// it could not be.
bool saveResult(const std::string& path, const cv::Mat& picture)
{
    if (path.empty())
        return true;
    const std::string why = savePicture(path, picture);
    if (why.empty())
        return true;
    reportFailure(shownName(path) + ": " + why);
    return false;
}

// The label image for its file: 16 bits in a PNG, 32 in a TIFF.
bool saveLabels(const std::string& path, const cv::Mat& labels, std::size_t regions)
{
    if (path.empty())
        return true;
    if (!hasExtension(path, ".png"))
        return saveResult(path, labels);
    if (regions > 65535)
    {
        reportFailure(shownName(path) + ": " + std::to_string(regions) +
                      " regions are more than a 16-bit PNG holds (65535): name a .tif file for 32-bit labels");
        return false;
    }
    cv::Mat narrow;
    labels.convertTo(narrow, CV_16U);
    return saveResult(path, narrow);
}

struct PictureRun
{
    int status = kDone;
    cv::Mat grey;
    cv::Mat painted;
};

// The decoders' messages of one picture among several, each line led by the
// picture's name as the program's own lines name it.
std::string namedLines(const std::string& messages, const std::string& name)
{
    std::string named;
    for (std::size_t at = 0; at < messages.size();)
    {
        const std::size_t end = std::min(messages.find('\n', at), messages.size() - 1) + 1;
        named += "label-regions: " + name + ": " + messages.substr(at, end - at);
        at = end;
    }
    if (!named.empty() && named.back() != '\n')
        named += '\n';
    return named;
}

// Says why the picture's run ends here, the progress line gone first.
void endRun(ProgressLine& progress, PictureRun& run, const std::string& message)
{
    stopProgressLine(progress);
    reportFailure(message);
    run.status = kReportIncomplete;
}

// A tile must lie within the whole picture: "" or why it does not.
std::string tileMisfit(const CommandLine& line, const std::string& path, const cv::Mat& picture)
{
    if (!line.tile || (line.labelling.tileX + std::int64_t(picture.cols) <= line.wholeWidth &&
                       line.labelling.tileY + std::int64_t(picture.rows) <= line.wholeHeight))
        return "";
    return shownName(path) + ": a " + std::to_string(picture.cols) + " x " +
           std::to_string(picture.rows) + " tile at " + std::to_string(line.labelling.tileX) + "," +
           std::to_string(line.labelling.tileY) + " does not fit the whole " + std::to_string(line.wholeWidth) +
           " x " + std::to_string(line.wholeHeight) + " picture";
}

// The outputs the command line asks of one picture: `picture` is painted
// when a window or a file shows it, and `labels` set when a file holds them.
LabellingOutputs outputsFor(const CommandLine& line, const std::string& path, cv::Mat& picture, cv::Mat& labels)
{
    LabellingOutputs outputs;
    if (line.format == OutputFormat::report)
    {
        outputs.report = stdout;
    }
    else if (line.format == OutputFormat::parts)
    {
        outputs.parts = stdout;
        outputs.wholeWidth = line.wholeWidth;
        outputs.wholeHeight = line.wholeHeight;
        outputs.partsPicture = line.pictureId;
    }
    else
    {
        outputs.table = stdout;
        outputs.tableFormat = line.format == OutputFormat::json ? TableFormat::json : TableFormat::tsv;
        outputs.tablePicture = path;
    }
    const bool paint = (line.format == OutputFormat::report && line.windows) || !line.paintedFile.empty();
    outputs.colour = paint ? &picture : nullptr;
    outputs.labels = line.labelsFile.empty() ? nullptr : &labels;
    return outputs;
}

// Makes the grey picture and labels it as the command line asks; the
// number of regions kept. Throws what the conversion or the labelling threw.
std::size_t labelPicture(const CommandLine& line, const std::string& path, LoadedPicture& loaded,
                         ProgressLine& progress, cv::Mat& grey, cv::Mat& labels)
{
    // One picture, one thread: OpenCV starts no workers of its own.
    cv::setNumThreads(1);
    progress.phase = RunPhase::labelling;
    // The grey image is a matrix of its own and the loaded picture becomes the
    // painted one: a copy of the picture and a conversion in place would both
    // cost a pass over fresh memory, for the same pixels.
    // In stripes of rows at once, as the labelling runs: every pixel on its own.
    grey.create(loaded.picture.size(), CV_8UC1);
    forRowsInParallel(grey.rows, grey.cols, line.labelling.threads, [&](int begin, int end) {
        cv::Mat stripe = grey.rowRange(begin, end);
        cv::cvtColor(loaded.picture.rowRange(begin, end), stripe, cv::COLOR_BGR2GRAY);
    });
    warnOfLostValues(progress, shownName(path), loaded, grey);
    LabellingOptions options = line.labelling;
    if (line.otsu)
    {
        cv::Mat binary;
        options.threshold = static_cast<int>(cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU));
    }
    LabellingOutputs outputs = outputsFor(line, path, loaded.picture, labels);
    outputs.progress = &progress.labelling;
    return labelRegions(grey, options, outputs);
}

// The result files of a labelled picture: its label tile numbered as the
// whole picture's first, when a mapping is given. Every file is tried,
// whichever fails; false when one did.
bool saveResults(const CommandLine& line, cv::Mat& labels, const TileNumbers& mapping, std::size_t regions,
                 const cv::Mat& painted)
{
    if (!line.mappingFile.empty())
    {
        const std::string why = applyTileMapping(labels, cv::Point(line.labelling.tileX, line.labelling.tileY), mapping);
        if (!why.empty())
        {
            reportFailure(shownName(line.mappingFile) + ": " + why);
            return false;
        }
    }
    const bool labelsSaved = saveLabels(line.labelsFile, labels, regions);
    const bool paintedSaved = saveResult(line.paintedFile, painted);
    return labelsSaved && paintedSaved;
}

// Loads, labels and writes one picture as the command line asks; the
// windows are left to the caller.
PictureRun runPicture(const CommandLine& line, const std::string& path)
{
    PictureRun run;
    // A long run says how far it is, on a terminal; the line is gone before
    // anything else is written to standard error.
    ProgressLine progress;
    startProgressLine(progress, path);
    LoadedPicture loaded = loadPicture(path);
    if (loaded.picture.empty())
    {
        stopProgressLine(progress);
        std::fputs(loaded.failure.c_str(), stderr);
        run.status = kUnloadableStatus;
        return run;
    }
    if (!loaded.messages.empty())
        writeAboveProgressLine(progress, line.pictures.size() > 1 ? namedLines(loaded.messages, shownName(path))
                                                                  : loaded.messages);
    const std::string misfit = tileMisfit(line, path, loaded.picture);
    if (!misfit.empty())
    {
        endRun(progress, run, misfit);
        return run;
    }
    TileNumbers mapping;
    const cv::Rect tile(line.labelling.tileX, line.labelling.tileY, loaded.picture.cols, loaded.picture.rows);
    const std::string why = line.mappingFile.empty() ? "" : readTileMapping(line.mappingFile, tile, mapping);
    if (!why.empty())
    {
        endRun(progress, run, shownName(line.mappingFile) + ": " + why);
        return run;
    }
    cv::Mat labels;
    std::size_t regions = 0;
    try
    {
        regions = labelPicture(line, path, loaded, progress, run.grey, labels);
    }
    catch (...)
    {
        // What the labelling wrote so far stays as it is, and nothing follows.
        endRun(progress, run,
               "the picture could not be labelled: " + failureCause() +
                   (line.pictures.size() > 1 ? " (" + shownName(path) + ")" : std::string()) +
                   (line.format == OutputFormat::report ? "; the report" : "; the table") +
                   " on standard output is incomplete");
        run.grey.release();
        return run;
    }
    stopProgressLine(progress);
    run.painted = loaded.picture;
    if (!saveResults(line, labels, mapping, regions, loaded.picture))
        run.status = kReportIncomplete;
    return run;
}

// The merge of tiles' parts: the whole picture's table, or merged parts.
int runMerge(const CommandLine& line)
{
    MergeOptions options;
    options.format = line.format == OutputFormat::json    ? MergeFormat::json
                     : line.format == OutputFormat::parts ? MergeFormat::parts
                                                          : MergeFormat::tsv;
    options.picture = line.name;
    options.minArea = line.labelling.minArea;
    options.excludeBorder = line.labelling.excludeBorder;
    PendingFile mapping;
    if (!line.mappingFile.empty())
    {
        const std::string why = beginFile(mapping, line.mappingFile);
        if (!why.empty())
        {
            reportFailure(shownName(line.mappingFile) + ": " + why);
            return kReportIncomplete;
        }
    }
    const std::string problem = mergeParts(line.pictures, options, stdout, mapping.file);
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const std::string mappingWhy = finishFile(mapping, problem.empty() && written);
    if (!problem.empty())
    {
        reportFailure(problem + "; nothing was merged");
        return kReportIncomplete;
    }
    if (!written)
    {
        reportFailure("the merge could not be written to standard output");
        return kReportIncomplete;
    }
    if (!mappingWhy.empty())
    {
        reportFailure(shownName(line.mappingFile) + ": " + mappingWhy);
        return kReportIncomplete;
    }
    return kDone;
}

// The tables of many pictures, one after another under one header.
int runTables(const CommandLine& line)
{
    if (line.format == OutputFormat::tsv)
        writeTableHeader(stdout, TableFormat::tsv);
    int status = kDone;
    for (const std::string& path : line.pictures)
        status = std::max(status, runPicture(line, path).status);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        reportFailure("the table could not be written to standard output");
        status = std::max(status, kReportIncomplete);
    }
    return status == kUnloadableStatus ? kUnloadable : status;
}

// A standard descriptor the program was started without stays taken, so
// that no file the program opens becomes its standard input or output; it
// is the null device opened the other way round, so that reading or writing
// it fails as the closed descriptor would.
void holdClosedStandardDescriptors()
{
#ifndef _WIN32
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
        if (fcntl(descriptor, F_GETFD) < 0 && errno == EBADF)
        {
            const int held = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != descriptor)
            {
                dup2(held, descriptor);
                close(held);
            }
        }
#endif
}

// A tile job: its parts on standard output.
int runTile(const CommandLine& line)
{
    const int status = runPicture(line, line.pictures.front()).status;
    if (status == kDone && (std::fflush(stdout) != 0 || std::ferror(stdout)))
    {
        reportFailure("the parts could not be written to standard output");
        return kReportIncomplete;
    }
    return status == kUnloadableStatus ? kUnloadable : status;
}

// One picture's report, then its windows.
int runReport(const CommandLine& line)
{
    const PictureRun run = runPicture(line, line.pictures.front());
    if (run.status == kUnloadableStatus)
        return kUnloadable;
    if (run.grey.empty())
        return run.status; // the labelling failed, and said so
    // The report is the result: it must be out before any window opens, since
    // a window system that cannot start ends the process. A report that could
    // not be written is a failed run.
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!written)
    {
        reportFailure("the report could not be written to standard output");
        return kReportIncomplete;
    }
    // A result file that could not be saved has said so; no window follows.
    if (run.status != kDone)
        return run.status;
    if (!line.windows)
        return kDone;
    return showWindows(run.grey, run.painted);
}

// A result may replace no file the run reads and no other result: "" or
// which two would meet.
std::string resultClash(const CommandLine& line)
{
    std::vector<std::pair<std::string, std::string>> results; // option, path
    if (!line.labelsFile.empty())
        results.emplace_back("--labels", line.labelsFile);
    if (!line.paintedFile.empty())
        results.emplace_back("--painted", line.paintedFile);
    if (line.merge && !line.mappingFile.empty())
        results.emplace_back("--mapping", line.mappingFile);
    std::vector<std::string> inputs;
    for (const std::string& path : line.pictures)
        if (path != "-")
            inputs.push_back(path);
    if (!line.merge && !line.mappingFile.empty())
        inputs.push_back(line.mappingFile);
    for (std::size_t k = 0; k < results.size(); ++k)
    {
        for (const std::string& input : inputs)
            if (sameFile(results[k].second, input))
                return "'" + results[k].first + "' would replace " + shownName(input) + ", which this run reads";
        for (std::size_t m = k + 1; m < results.size(); ++m)
            if (sameFile(results[k].second, results[m].second))
                return "'" + results[k].first + "' and '" + results[m].first + "' name one file, " +
                       shownName(results[m].second);
    }
    return "";
}

// The status of a command line answered without labelling: help, version,
// a usage error; none for a labelling.
std::optional<int> answerRequest(const CommandLine& line)
{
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
    for (const std::string* file : {&line.labelsFile, &line.paintedFile})
        if (!file->empty() && !canSavePicture(*file))
        {
            reportFailure("OpenCV writes no picture format with the extension of '" + *file +
                          "'; see 'label-regions --help'");
            return kUsageError;
        }
    const std::string clash = resultClash(line);
    if (!clash.empty())
    {
        reportFailure(clash + "; see 'label-regions --help'");
        return kUsageError;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // One heap for the whole process. glibc gives a thread that frees memory
    // a heap of its own (64 MiB of address space, kept to the end); how many
    // a run made would hang on how its threads' ends happened to overlap, and
    // the same picture under the same address-space limit (ulimit -v) would
    // load in one run and not in the next. The threads allocate little, and
    // their large buffers are pages of their own, so they share it freely.
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
    holdClosedStandardDescriptors();
    const CommandLine line = parseCommandLine(argc, argv);
    if (const std::optional<int> answered = answerRequest(line))
        return *answered;
    if (line.merge)
        return runMerge(line);
    if (line.format == OutputFormat::parts)
        return runTile(line);
    if (line.format != OutputFormat::report)
        return runTables(line);
    return runReport(line);
}
