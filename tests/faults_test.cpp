// Bad input and broken output, through the built program: every such run ends
// with the right status and nothing half done.

#include "support/process.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <regex>
#include <thread>

namespace {

const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSample = SAMPLE_PICTURE_PATH;

#ifdef LABELLING_SANITIZED
// AddressSanitizer maps shadow memory for every allocation, an eighth of its
// size, even where the decoder never writes: 2.7 GB claimed cost 0.4 GB there.
constexpr long kPeakLimitKilobytes = 700 * 1024;
#else
constexpr long kPeakLimitKilobytes = 200 * 1024;
#endif

std::string littleEndian(std::uint32_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// A BMP with a 40-byte info header claiming width x height at the given depth
// (and compression), followed by `pixels`.
std::string bmp(std::int32_t width, std::int32_t height, int bitsPerPixel, const std::string& pixels,
                int compression = 0)
{
    return "BM" + littleEndian(static_cast<std::uint32_t>(54 + pixels.size()), 4) + littleEndian(0, 4) +
           littleEndian(54, 4) + littleEndian(40, 4) + littleEndian(static_cast<std::uint32_t>(width), 4) +
           littleEndian(static_cast<std::uint32_t>(height), 4) + littleEndian(1, 2) +
           littleEndian(static_cast<std::uint32_t>(bitsPerPixel), 2) +
           littleEndian(static_cast<std::uint32_t>(compression), 4) + littleEndian(0, 4) +
           littleEndian(2835, 4) + littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4) + pixels;
}

std::string encoded(const char* extension)
{
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar::all(255));
    cv::circle(picture, cv::Point(32, 24), 10, cv::Scalar::all(0), cv::FILLED);
    std::vector<uchar> bytes;
    cv::imencode(extension, picture, bytes);
    return std::string(bytes.begin(), bytes.end());
}

std::string randomBytes(std::size_t n)
{
    std::mt19937 generator(5);
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i)
        bytes += static_cast<char>(generator() & 0xFF);
    return bytes;
}

struct BadPicture
{
    const char* name;
    std::function<void(const std::string& path)> write;
    const char* why; // what the line on standard error says after "img.bmp: "
};

void PrintTo(const BadPicture& p, std::ostream* os)
{
    *os << p.name;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    writeFile(path, bytes);
}

class UnloadablePicture : public testing::TestWithParam<BadPicture>
{
};

// No display is given: a window would abort the run, not end it with 255.
TEST_P(UnloadablePicture, EndsAt255WithoutOutputQuicklyAndSmall)
{
    const std::string dir = makeTempDir();
    GetParam().write(dir + "/img.bmp");
    Launch launch;
    launch.argv = {kProgram};
    launch.workDir = dir;
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const Exit exit = waitForExit(startProcess(launch), 20);

    ASSERT_TRUE(exit.finished) << "still running after 20 s";
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 255);
    EXPECT_EQ(readFile(launch.stdoutPath), "");
    // One line of the program's own, the decoders' messages held back.
    EXPECT_EQ(readFile(launch.stderrPath), std::string("label-regions: img.bmp: ") + GetParam().why + "\n");
    // The libraries alone take some tens of MiB; a claim taken at its word
    // would take gigabytes.
    EXPECT_LT(exit.peakKilobytes, kPeakLimitKilobytes);
}

std::string damagedPng()
{
    std::string bytes = encoded(".png");
    bytes[20] = static_cast<char>(bytes[20] ^ 0xFF); // inside IHDR: its checksum no longer holds
    return bytes;
}

std::string damagedJpeg()
{
    std::string bytes = encoded(".jpg");
    const std::size_t frame = bytes.find("\xFF\xC0");
    bytes.replace(frame + 5, 4, std::string(4, '\0')); // a frame of 0 x 0 pixels
    return bytes;
}

constexpr char kNotAPicture[] = "not a picture it can read (a format it does not know, or a damaged file)";

INSTANTIATE_TEST_SUITE_P(
    Files, UnloadablePicture,
    testing::Values(
        BadPicture{"Missing", [](const std::string&) {}, "no such file"},
        BadPicture{"Empty", [](const std::string& p) { writeBytes(p, ""); }, kNotAPicture},
        BadPicture{"SignatureOnly", [](const std::string& p) { writeBytes(p, "BM"); }, kNotAPicture},
        BadPicture{"TruncatedHeader", [](const std::string& p) { writeBytes(p, bmp(4, 3, 24, "").substr(0, 30)); }, kNotAPicture},
        BadPicture{"TruncatedPixels", [](const std::string& p) { writeBytes(p, bmp(64, 64, 24, std::string(200, 'x'))); }, kNotAPicture},
        BadPicture{"ClaimsGiganticPicture",
                   [](const std::string& p) { writeBytes(p, bmp(200000, 200000, 24, std::string(64, '\0'))); },
                   "larger than the image library's limit of 1073741824 pixels (the setting "
                   "OPENCV_IO_MAX_IMAGE_PIXELS raises it)"},
        BadPicture{"ClaimsLargePictureOnFewBytes",
                   [](const std::string& p) { writeBytes(p, bmp(30000, 30000, 24, std::string(64, '\0'))); }, kNotAPicture},
        BadPicture{"ClaimsLargeRlePicture",
                   [](const std::string& p) {
                       writeBytes(p, bmp(30000, 30000, 8, std::string(1024, '\0') + "\x05\x07", 1));
                   }, kNotAPicture},
        BadPicture{"ZeroWidth", [](const std::string& p) { writeBytes(p, bmp(0, 3, 24, std::string(36, '\0'))); }, kNotAPicture},
        BadPicture{"ZeroHeight", [](const std::string& p) { writeBytes(p, bmp(4, 0, 24, std::string(36, '\0'))); }, kNotAPicture},
        BadPicture{"RandomBytes", [](const std::string& p) { writeBytes(p, randomBytes(4096)); }, kNotAPicture},
        BadPicture{"Directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "a directory, not a picture"},
        BadPicture{"DamagedPng", [](const std::string& p) { writeBytes(p, damagedPng()); }, kNotAPicture},
        BadPicture{"DamagedJpeg", [](const std::string& p) { writeBytes(p, damagedJpeg()); }, kNotAPicture},
        // No DICOM reader: its library aborted on damaged headers.
        BadPicture{"Dicom", [](const std::string& p) { writeBytes(p, std::string(128, '\0') + "DICM"); }, kNotAPicture}),
    [](const testing::TestParamInfo<BadPicture>& param) { return std::string(param.param.name); });

// Runs the program in `dir` without a display, standard output as given.
Exit runIn(const std::string& dir, Launch launch)
{
    launch.argv = {kProgram};
    launch.workDir = dir;
    return waitForExit(startProcess(launch), 30);
}

Exit runOnSample(const Launch& launch)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSample));
    return runIn(dir, launch);
}

// The last line of a text, without its line end.
std::string lastLine(const std::string& text)
{
    const std::size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

struct DisplayCase
{
    const char* name;
    std::vector<std::string> environment;
    bool qtSpeaks; // whether the window system is started and says why it fails
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoDisplay : public testing::TestWithParam<DisplayCase>
{
};

TEST_P(NoDisplay, ReportIsCompleteAndTheStatusSaysTheWindowsFailed)
{
    const DisplayCase& c = GetParam();
    const std::string dir = makeTempDir();
    Launch launch;
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    launch.environment = c.environment;
    const Exit exit = runOnSample(launch);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 2);
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), modelReportOfFile(kSample)));
    // The program's own line closes the run; Qt, where it is started at all,
    // says its piece first.
    const std::string line = "label-regions: the windows could not be shown: no display is set (DISPLAY; "
                             "--no-windows runs without one); the report on standard output is complete";
    const std::string errors = readFile(launch.stderrPath);
    EXPECT_EQ(lastLine(errors), line);
    if (c.qtSpeaks)
        EXPECT_GT(errors.size(), line.size() + 1);
    else
        EXPECT_EQ(errors, line + "\n");
}

// Without a display and a platform chosen, Qt is not started: its X11
// platform could only fail. Chosen, it is started, and fails by itself.
INSTANTIATE_TEST_SUITE_P(Platforms, NoDisplay,
                         testing::Values(DisplayCase{"NoneChosen", {}, false},
                                         DisplayCase{"X11Chosen", {"QT_QPA_PLATFORM=xcb"}, true}));

#ifndef _WIN32
// The window system's module missing (a program copied without it): the
// report whole, status 2, and one line that names the cause.
TEST(NoDisplay, MissingWindowModuleIsSaidAndTheReportIsComplete)
{
    const std::string dir = makeTempDir();
    const std::string program = dir + "/label-regions";
    writeFile(program, readFile(kProgram));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    writeFile(dir + "/img.bmp", readFile(kSample));
    Launch launch;
    launch.argv = {program};
    launch.workDir = dir;
    launch.display = ":97"; // a display is named: the windows are tried
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const pid_t pid = startProcess(launch);
    const Exit exit = waitForExit(pid, 60);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 2);
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), modelReportOfFile(kSample)));
    const std::string errors = readFile(launch.stderrPath);
    EXPECT_EQ(errors.rfind("label-regions: the windows could not be shown: their module could not be loaded (", 0), 0u)
        << errors;
    EXPECT_NE(errors.find("label-regions-windows.so"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("; the report on standard output is complete\n"), errors.size() - 44) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}
#endif

// Pictures large enough for the report's pieces and the painting's thread:
// without a display, the whole report and status 2, the report the model's.
TEST(NoDisplay, LargePicturesGiveTheModelsReport)
{
    const std::pair<const char*, cv::Mat> pictures[] = {
        {"noise", randomPicture(260, 300, 0.5, 11)},
        {"checkerboard", checkerboardPicture(256, 257)},
        {"patchwork", patchworkPicture(300, 400, 12)},
    };
    for (const auto& [name, picture] : pictures)
    {
        SCOPED_TRACE(name);
        ASSERT_GE(picture.total(), std::size_t(1) << 16);
        const std::string dir = makeTempDir();
        ASSERT_TRUE(cv::imwrite(dir + "/img.bmp", picture));
        Launch launch;
        launch.stdoutPath = dir + "/stdout";
        launch.stderrPath = dir + "/stderr";
        const Exit exit = runIn(dir, launch);
        ASSERT_TRUE(exit.finished);
        ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
        EXPECT_EQ(WEXITSTATUS(exit.status), 2) << readFile(launch.stderrPath);
        cv::Mat grey;
        cv::cvtColor(cv::imread(dir + "/img.bmp", cv::IMREAD_COLOR), grey, cv::COLOR_BGR2GRAY);
        EXPECT_TRUE(sameText(readFile(launch.stdoutPath), modelReport(grey)));
    }
}

#ifndef LABELLING_SANITIZED
// AddressSanitizer cannot run under an address-space limit at all.

struct TightMemory
{
    const char* name;
    int rows;
    int cols;
};

void PrintTo(const TightMemory& m, std::ostream* os)
{
    *os << m.name;
}

class TightMemoryLimit : public testing::TestWithParam<TightMemory>
{
};

// Searches for an address-space limit under which the picture loads and the
// labelling runs out of memory: below it the run ends at 255, above it the
// report is complete and the run ends at 2 (no display). Every run on the way
// must end by itself, without a signal, and with one of those statuses.
TEST_P(TightMemoryLimit, LabellingThatRunsOutOfMemorySaysTheReportIsIncomplete)
{
    const TightMemory& m = GetParam();
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/img.bmp", randomPicture(m.rows, m.cols, 0.5, 3)));
    const std::string rowText = rowNumbers(m.rows);

    unsigned long long tooLittle = 0;          // the run did not complete at or below
    unsigned long long enough = 8ull << 30;    // the report was complete at or above
    bool failedWhileLabelling = false;
    for (int probe = 0; probe < 24 && enough - tooLittle > (4ull << 20); ++probe)
    {
        const unsigned long long limit = (tooLittle + enough) / 2;
        SCOPED_TRACE("address space " + std::to_string(limit >> 20) + " MiB");
        Launch launch;
        launch.stdoutPath = dir + "/stdout";
        launch.stderrPath = dir + "/stderr";
        launch.addressSpaceBytes = limit;
        const Exit exit = runIn(dir, launch);
        ASSERT_TRUE(exit.finished);
        ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
        const int status = WEXITSTATUS(exit.status);
        ASSERT_TRUE(status == 255 || status == 1 || status == 2) << "status " << status;
        if (status == 255)
        {
            tooLittle = limit;
            continue;
        }
        if (status == 2)
        {
            enough = limit;
            continue;
        }
        // Out of memory: said in one line, and what is on standard output is
        // the start of the report as far as it got.
        const std::string message = readFile(launch.stderrPath);
        EXPECT_EQ(message.rfind("label-regions: the picture could not be labelled: out of memory", 0), 0u) << message;
        EXPECT_NE(message.find("; the report on standard output is incomplete\n"), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        const std::string report = readFile(launch.stdoutPath);
        const std::size_t common = std::min(report.size(), rowText.size());
        EXPECT_EQ(report.substr(0, common), rowText.substr(0, common));
        failedWhileLabelling = true;
        // Up towards the complete runs: the later the failure, the more of the
        // labelling has run.
        tooLittle = limit;
    }
    EXPECT_TRUE(failedWhileLabelling) << "no limit between " << (tooLittle >> 20) << " and " << (enough >> 20)
                                      << " MiB made the labelling run out of memory";
}

INSTANTIATE_TEST_SUITE_P(Pictures, TightMemoryLimit,
                         testing::Values(TightMemory{"Tall", 1000000, 24}, TightMemory{"Wide", 24, 1000000}),
                         [](const testing::TestParamInfo<TightMemory>& param) {
                             return std::string(param.param.name);
                         });
#endif

TEST(BrokenOutput, FullDeviceIsAFailureWithOneLineOnStandardError)
{
    const std::string dir = makeTempDir();
    Launch launch;
    launch.stdoutPath = "/dev/full";
    launch.stderrPath = dir + "/stderr";
    const Exit exit = runOnSample(launch);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 1);
    const std::string message = readFile(launch.stderrPath);
    EXPECT_NE(message.find("report could not be written"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

// A report of whole blocks leaves nothing in the C library's buffer once its
// one write has failed: then only the stream's error flag tells of it.
TEST(BrokenOutput, FullDeviceTakingAReportOfWholeBlocksIsAFailureToo)
{
    constexpr std::size_t kBlock = 4096; // the C library's buffer for /dev/full
    // An all-foreground picture's report: its row numbers, one heading, an
    // item "(x,y)," per scanned pixel, a line end. Fewer pixels than the
    // report's threads start at, so that it leaves in one write.
    auto digits = [](int n) { return static_cast<std::size_t>(std::to_string(n).size()); };
    auto reportBytes = [&](int rows, int cols) {
        std::size_t bytes = std::string("ラベル0 \n\n").size();
        for (int y = 1; y < rows; ++y)
            bytes += digits(y) + static_cast<std::size_t>(cols - 1) * (4 + digits(y));
        for (int x = 1; x < cols; ++x)
            bytes += static_cast<std::size_t>(rows - 1) * digits(x);
        return bytes;
    };
    int rows = 0;
    int cols = 0;
    for (int r = 8; r <= 40 && rows == 0; ++r)
        for (int c = 64; c * r < 60000 && rows == 0; ++c)
            if (reportBytes(r, c) % kBlock == 0)
            {
                rows = r;
                cols = c;
            }
    ASSERT_GT(rows, 0) << "no picture of whole blocks found";
    const cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(255));
    const std::string report = modelReport(grey);
    ASSERT_EQ(report.size(), reportBytes(rows, cols));
    ASSERT_EQ(report.size() % kBlock, 0u) << "no picture of whole blocks found";
    const std::string dir = makeTempDir();
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    ASSERT_TRUE(cv::imwrite(dir + "/img.bmp", colour));
    Launch launch;
    launch.stdoutPath = "/dev/full";
    launch.stderrPath = dir + "/stderr";
    const Exit exit = runIn(dir, launch);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 1) << report.size() << " bytes";
    EXPECT_EQ(readFile(launch.stderrPath),
              "label-regions: the report could not be written to standard output\n");
}

TEST(BrokenOutput, ClosedStandardOutputIsAFailure)
{
    const std::string dir = makeTempDir();
    Launch launch;
    launch.stdoutPath = ""; // closed
    launch.stderrPath = dir + "/stderr";
    const Exit exit = runOnSample(launch);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
    EXPECT_EQ(WEXITSTATUS(exit.status), 1);
    EXPECT_NE(readFile(launch.stderrPath).find("report could not be written"), std::string::npos);
}

TEST(BrokenOutput, ReaderThatStopsEarlyEndsTheRunWithoutACore)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0); // the child keeps only its standard output
    Launch launch;
    launch.stdoutFd = fds[1];
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSample));
    launch.argv = {kProgram};
    launch.workDir = dir;
    const pid_t pid = startProcess(launch);
    close(fds[1]);
    char first[20];
    std::size_t got = 0;
    while (got < sizeof first)
    {
        const ssize_t n = read(fds[0], first + got, sizeof first - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]); // like head -c 20
    const Exit exit = waitForExit(pid, 30);

    EXPECT_EQ(std::string(first, got), modelReportOfFile(kSample).substr(0, 20));
    ASSERT_TRUE(exit.finished) << "the program hung on a closed pipe";
    EXPECT_FALSE(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0);
    if (WIFSIGNALED(exit.status))
    {
        EXPECT_EQ(WTERMSIG(exit.status), SIGPIPE);
        EXPECT_FALSE(WCOREDUMP(exit.status));
    }
}

} // namespace

namespace {

// A JPEG cut in half decodes in part, and its decoder's warning is the only
// sign of that: it reaches standard error even where no temporary file can
// be made. A mount namespace of the run's own makes /tmp read-only, which
// takes root.
TEST(DecoderMessages, ReachStandardErrorWithAReadOnlyTmp)
{
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "a read-only /tmp of the run's own needs root and unshare";
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", truncatedJpeg());

    Launch launch;
    launch.argv = {"/usr/bin/unshare", "-m", "--", "sh", "-c",
                   "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && ! touch /tmp/label-regions-probe "
                   "2>/dev/null && exec \"$0\"",
                   kProgram};
    launch.workDir = dir;
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const Exit exit = waitForExit(startProcess(launch), 30);
    const std::string errors = readFile(launch.stderrPath);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFEXITED(exit.status)) << errors;
    ASSERT_EQ(WEXITSTATUS(exit.status), 2) << "no display: the report, then status 2; " << errors;
    EXPECT_EQ(errors.rfind("Premature end of JPEG file\n", 0), 0u) << errors;
    EXPECT_NE(readFile(launch.stdoutPath), "");
}

} // namespace

namespace {

// Runs the program on the sample from standard input, whose bytes are held
// back until `release()` says so: the run lasts as long as its loading waits.
struct HeldInputRun
{
    pid_t pid = -1;
    int input = -1;
    std::string dir;
};

HeldInputRun startWithHeldInput(int stderrFd, const std::string& stderrPath)
{
    HeldInputRun run;
    run.dir = makeTempDir();
    // Closed on exec, so that the program holds no write end of its own input.
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    Launch launch;
    launch.argv = {kProgram, "--no-windows", "-"};
    launch.workDir = run.dir;
    launch.stdinFd = ends[0];
    launch.stdoutPath = run.dir + "/stdout";
    launch.stderrFd = stderrFd;
    launch.stderrPath = stderrPath;
    run.pid = startProcess(launch);
    close(ends[0]);
    run.input = ends[1];
    return run;
}

void release(HeldInputRun& run)
{
    const std::string bytes = readFile(kSample);
    EXPECT_EQ(write(run.input, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(run.input);
}

// What the terminal got until the program closed its side, or until `done`
// holds for it.
std::string readTerminal(int master, const std::function<bool(const std::string&)>& done, double seconds)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done(text) && std::chrono::steady_clock::now() < deadline)
    {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            break; // the program's side is closed
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// A run reading held standard input with standard error on a new terminal
// (of the given size, if one is given); `master` is the terminal's other side.
HeldInputRun startOnTerminal(int& master, const winsize* size = nullptr)
{
    int slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, size), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    HeldInputRun run = startWithHeldInput(slave, "");
    close(slave);
    return run;
}

// On a terminal, a run that has lasted a second says what it is doing, on one
// line that it clears when the report is done; standard output is the report.
TEST(ProgressLine, OnATerminalALongRunShowsItsStageAndClearsIt)
{
    int master = -1;
    HeldInputRun run = startOnTerminal(master);
    const std::string line = "\rlabel-regions: loading standard input";
    const std::string shown =
        readTerminal(master, [&](const std::string& text) { return text.find(line) != std::string::npos; }, 30);
    EXPECT_NE(shown.find(line), std::string::npos) << shown;
    release(run);
    const std::string rest = readTerminal(master, [](const std::string&) { return false; }, 30);
    close(master);
    const Exit exit = waitForExit(run.pid, 30);
    ASSERT_TRUE(exit.finished && WIFEXITED(exit.status));
    EXPECT_EQ(WEXITSTATUS(exit.status), 0);
    EXPECT_TRUE(sameText(readFile(run.dir + "/stdout"), modelReportOfFile(kSample)));
    // The last thing on the terminal blanks the line: "\r", blanks, "\r".
    const std::string all = shown + rest;
    const std::size_t last = all.rfind('\r', all.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(all.back(), '\r') << all;
    EXPECT_EQ(all.find_first_not_of(' ', last + 1), all.size() - 1) << all;
}

// On a terminal narrower than the line, the line is cut to its width, and
// each redraw overwrites the last instead of leaving a wrapped copy.
TEST(ProgressLine, IsCutToANarrowTerminal)
{
    int master = -1;
    winsize size{};
    size.ws_col = 30;
    size.ws_row = 10;
    HeldInputRun run = startOnTerminal(master, &size);
    // Three redraws of the line.
    const std::string shown = readTerminal(
        master, [](const std::string& text) { return std::count(text.begin(), text.end(), '\r') >= 3; }, 30);
    release(run);
    const std::string all = shown + readTerminal(master, [](const std::string&) { return false; }, 30);
    close(master);
    const Exit exit = waitForExit(run.pid, 30);
    ASSERT_TRUE(exit.finished && WIFEXITED(exit.status));
    EXPECT_EQ(WEXITSTATUS(exit.status), 0);
    ASSERT_GE(std::count(all.begin(), all.end(), '\r'), 3) << all;
    EXPECT_NE(all.find("\rlabel-regions: loading stand"), std::string::npos) << all;
    // Every redraw and the final blanking stay within 29 columns.
    std::size_t start = 0;
    for (std::size_t at; (at = all.find('\r', start)) != std::string::npos; start = at + 1)
        EXPECT_LE(at - start, 29u) << all;
    EXPECT_EQ(all.find('\n'), std::string::npos) << all;
}

// On a terminal too narrow for the whole line, a stage that counts keeps its
// percentage in shorter words: the report's stage, held by a standard output
// that is not read yet, shows "writing, N %" within 15 columns.
TEST(ProgressLine, KeepsItsPercentageOnANarrowTerminal)
{
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 16;
    size.ws_row = 10;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    int input[2];
    int output[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(".bmp", randomPicture(500, 500, 0.5, 3), bytes)); // a report of megabytes
    Launch launch;
    launch.argv = {kProgram, "--no-windows", "-"};
    launch.workDir = makeTempDir();
    launch.stdinFd = input[0];
    launch.stdoutFd = output[1];
    launch.stderrFd = slave;
    const pid_t pid = startProcess(launch);
    close(input[0]);
    close(output[1]);
    close(slave);
    std::thread feeder([&] {
        EXPECT_EQ(write(input[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(input[1]);
    });
    const std::regex counted("\rwriting, [0-9]+ %");
    const std::string shown = readTerminal(
        master, [&](const std::string& text) { return std::regex_search(text, counted); }, 30);
    // The report drained, the run ends.
    char chunk[65536];
    while (read(output[0], chunk, sizeof chunk) > 0)
    {
    }
    close(output[0]);
    feeder.join();
    const std::string all = shown + readTerminal(master, [](const std::string&) { return false; }, 30);
    close(master);
    const Exit exit = waitForExit(pid, 30);
    ASSERT_TRUE(exit.finished && WIFEXITED(exit.status));
    EXPECT_EQ(WEXITSTATUS(exit.status), 0);
    EXPECT_TRUE(std::regex_search(shown, counted)) << all;
    std::size_t start = 0;
    for (std::size_t at; (at = all.find('\r', start)) != std::string::npos; start = at + 1)
        EXPECT_LE(at - start, 15u) << all;
}

// A signal that ends a run with the line shown clears the line first, and
// the run still ends as killed by it.
class EndingSignal : public testing::TestWithParam<int>
{
};

TEST_P(EndingSignal, ClearsTheLineAndEndsTheRunAsTheSignalDoes)
{
    int master = -1;
    HeldInputRun run = startOnTerminal(master);
    const std::string line = "\rlabel-regions: loading standard input";
    const std::string shown =
        readTerminal(master, [&](const std::string& text) { return text.find(line) != std::string::npos; }, 30);
    ASSERT_NE(shown.find(line), std::string::npos) << shown;
    kill(run.pid, GetParam());
    const std::string all = shown + readTerminal(master, [](const std::string&) { return false; }, 30);
    close(master);
    close(run.input);
    const Exit exit = waitForExit(run.pid, 30);
    ASSERT_TRUE(exit.finished);
    ASSERT_TRUE(WIFSIGNALED(exit.status));
    EXPECT_EQ(WTERMSIG(exit.status), GetParam());
    // The last thing on the terminal blanks the line: "\r", blanks, "\r".
    const std::size_t last = all.rfind('\r', all.size() - 2);
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(all.back(), '\r') << all;
    EXPECT_EQ(all.find_first_not_of(' ', last + 1), all.size() - 1) << all;
    EXPECT_GE(all.size() - last, line.size()) << all;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// Where standard error is not a terminal, even a run of more than a second
// writes nothing there.
TEST(ProgressLine, NeverWhereStandardErrorIsNotATerminal)
{
    const std::string errors = makeTempDir() + "/stderr";
    HeldInputRun run = startWithHeldInput(-1, errors);
    while (secondsRunning(run.pid) < 1.5 && !hasEnded(run.pid))
        std::this_thread::yield();
    EXPECT_FALSE(hasEnded(run.pid));
    release(run);
    const Exit exit = waitForExit(run.pid, 30);
    ASSERT_TRUE(exit.finished && WIFEXITED(exit.status));
    EXPECT_EQ(WEXITSTATUS(exit.status), 0);
    EXPECT_EQ(readFile(errors), "");
    EXPECT_TRUE(sameText(readFile(run.dir + "/stdout"), modelReportOfFile(kSample)));
}

} // namespace
