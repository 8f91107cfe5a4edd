// The Windows program, label-regions.exe, run under Wine on a real X server
// from a fresh folder: the bytes a file or pipe gets, what a console shows, every
// picture format, the windows and their titles, the colours of the Windows C
// library's rand(), a real key.
// Built for the host; the Windows build's CTest runs it with the paths of the
// .exe files in LABEL_REGIONS_EXE and REGION_COLOURS_EXE, and the X server in
// LABELLING_TEST_DISPLAY: every Wine process of a prefix shares one desktop,
// which lives on the display of the first, so they all must use the same one.

#include "support/command_rows.hpp"
#include "support/process.hpp"
#include "support/reference.hpp"
#include "support/screen.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>


#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

const std::string kSample = SAMPLE_PICTURE_PATH;

std::string environmentPath(const char* name)
{
    const char* value = std::getenv(name);
    EXPECT_TRUE(value && *value) << name << " must name the Windows build's program";
    return value ? value : "";
}

std::string wine()
{
    const char* value = std::getenv("WINE");
    return value && *value ? value : "wine";
}

const std::string& wineDisplay()
{
    const char* given = std::getenv("LABELLING_TEST_DISPLAY");
    EXPECT_TRUE(given && *given) << "LABELLING_TEST_DISPLAY must name the display of the Wine desktop";
    return testDisplay();
}

// The report as a Windows console program writes it: the heading in code page
// 932 and every line ended by CR LF, on any system.
std::string windowsText(const std::string& utf8)
{
    const std::string word = "ラベル";
    std::string text;
    for (std::size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8.compare(i, word.size(), word) == 0)
        {
            text += "\x83\x89\x83\x78\x83\x8b";
            i += word.size() - 1;
        }
        else if (utf8[i] == '\n')
        {
            text += "\r\n";
        }
        else
        {
            text += utf8[i];
        }
    }
    return text;
}

// The first n region colours of the Windows generator, from its own rand().
std::vector<cv::Vec3b> windowsColours(std::size_t n)
{
    int status = -1;
    std::istringstream lines(
        captureOutput({wine(), environmentPath("REGION_COLOURS_EXE"), std::to_string(n)}, wineDisplay(), &status));
    EXPECT_EQ(status, 0) << "region-colours.exe failed";
    std::vector<cv::Vec3b> colours;
    int blue;
    int green;
    int red;
    while (lines >> blue >> green >> red)
        colours.emplace_back(static_cast<uchar>(blue), static_cast<uchar>(green), static_cast<uchar>(red));
    EXPECT_EQ(colours.size(), n);
    colours.resize(n);
    return colours;
}

Launch programIn(const std::string& dir)
{
    Launch launch;
    launch.argv = {wine(), environmentPath("LABEL_REGIONS_EXE")};
    launch.workDir = dir;
    launch.display = wineDisplay();
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    return launch;
}

cv::Mat noiseAndShapes()
{
    cv::Mat colour;
    cv::cvtColor(randomPicture(180, 420, 0.55, 11), colour, cv::COLOR_GRAY2BGR);
    cv::rectangle(colour, cv::Rect(20, 20, 120, 80), cv::Scalar(40, 200, 90), cv::FILLED);
    cv::circle(colour, cv::Point(300, 90), 50, cv::Scalar(255, 255, 255), 9);
    return colour;
}

class WineWindows : public testing::TestWithParam<Picture>
{
};

TEST_P(WineWindows, ShowGreyAndPaintedPicturesUntilAKeyIsPressed)
{
    const cv::Mat loaded = GetParam().make();
    ASSERT_FALSE(loaded.empty());
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/img.bmp", loaded));

    const ExpectedRun expected = expectedRun(loaded, dir, windowsColours);

    Launch launch = programIn(dir);
    const pid_t pid = startProcess(launch);
    std::string greyWindow;
    std::string colourWindow;
    ASSERT_TRUE(waitForWindows(pid, wineDisplay(), greyWindow, colourWindow))
        << "the windows did not appear: " << readFile(launch.stderrPath);
    // The titles, set as UTF-16 whatever the code page, reach X as UTF-8.
    EXPECT_EQ(captureOutput({"xdotool", "getwindowname", greyWindow}, testDisplay()), "入力1\n");
    EXPECT_EQ(captureOutput({"xdotool", "getwindowname", colourWindow}, testDisplay()), "入力2\n");

    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), windowsText(expected.report)));

    EXPECT_TRUE(eventually([&] { return apart(greyWindow, colourWindow, wineDisplay()); })) << "the windows overlap";
    EXPECT_TRUE(eventually([&] { return shows(screenshot(colourWindow, dir), expected.painted); }))
        << "入力2 does not show the painted picture; see " << dir;
    EXPECT_TRUE(eventually([&] { return shows(screenshot(greyWindow, dir), expected.grey); }))
        << "入力1 does not show the grey picture; see " << dir;

    pressUntilEnded(pid, colourWindow, "space", wineDisplay(), "windowfocus");
    const Exit exit = waitForExit(pid, 30);
    EXPECT_TRUE(exit.finished) << "the key did not end the program";
    EXPECT_EQ(exitCode(exit), 0);
    EXPECT_EQ(readFile(launch.stderrPath), "");
}

INSTANTIATE_TEST_SUITE_P(Pictures, WineWindows,
                         testing::Values(Picture{"Sample", [] { return cv::imread(kSample, cv::IMREAD_COLOR); }},
                                         Picture{"NoiseAndShapes", noiseAndShapes}),
                         [](const testing::TestParamInfo<Picture>& param) { return std::string(param.param.name); });

// Wine draws the frames of its unmanaged windows itself: the close button is
// the last one of the caption, at the window's top right. A click before the
// window takes input is lost, as a user's would be: clicked until it closes.
void clickCloseButton(const std::string& window, const std::string& title)
{
    const std::string geometry = captureOutput({"xdotool", "getwindowgeometry", "--shell", window}, wineDisplay());
    const std::size_t at = geometry.find("WIDTH=");
    ASSERT_NE(at, std::string::npos) << geometry;
    const int width = std::stoi(geometry.substr(at + 6));
    for (int attempt = 0; attempt < 10 && !findWindow(title).empty(); ++attempt)
    {
        captureOutput({"xdotool", "mousemove", "--window", window, std::to_string(width - 10), "10", "click", "1"},
                      wineDisplay());
        eventually([&] { return findWindow(title).empty(); }, 1);
    }
}

struct Ending
{
    const char* name;
    bool keyAfterFirstClose; // else the second window is closed too
};

void PrintTo(const Ending& e, std::ostream* os)
{
    *os << e.name;
}

class WineEnded : public testing::TestWithParam<Ending>
{
};

TEST_P(WineEnded, RunEndsWithZeroOnceNoWindowIsLeftOrOnAKey)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSample));
    const Launch launch = programIn(dir);
    const pid_t pid = startProcess(launch);
    std::string greyWindow;
    std::string colourWindow;
    ASSERT_TRUE(waitForWindows(pid, wineDisplay(), greyWindow, colourWindow))
        << "the windows did not appear: " << readFile(launch.stderrPath);

    // 入力2 is closed first.
    clickCloseButton(colourWindow, "入力2");
    EXPECT_TRUE(findWindow("入力2").empty()) << "入力2 did not close";
    // Its own waits, not the clock's. The Win32 wait lasts until a message
    // comes, so the pointer moving over the window left gives it some.
    int step = 0;
    const auto moveOver = [&] {
        captureOutput({"xdotool", "mousemove", "--window", greyWindow, std::to_string(10 + step % 20), "10"},
                      wineDisplay());
        ++step;
    };
    EXPECT_TRUE(keepsWaiting(pid, 20, 30, moveOver)) << "closing one window ended the run";
    if (GetParam().keyAfterFirstClose)
    {
        pressUntilEnded(pid, greyWindow, "space", wineDisplay(), "windowfocus");
    }
    else
    {
        clickCloseButton(greyWindow, "入力1");
    }
    const Exit exit = waitForExit(pid, 30);
    EXPECT_TRUE(exit.finished) << "the program went on running";
    EXPECT_EQ(exitCode(exit), 0);
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), windowsText(modelReportOfFile(kSample))));
}

INSTANTIATE_TEST_SUITE_P(ByTheUser, WineEnded,
                         testing::Values(Ending{"BothWindowsClosed", false}, Ending{"OneWindowClosedThenAKey", true}),
                         [](const testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

struct BadFile
{
    const char* name;
    const char* bytes; // nullptr: no file at all
    std::size_t size;
    const char* why;   // what the line on standard error says after "img.bmp: "
};

void PrintTo(const BadFile& f, std::ostream* os)
{
    *os << f.name;
}

class WineUnloadable : public testing::TestWithParam<BadFile>
{
};

// A window would keep the run going past the time limit.
TEST_P(WineUnloadable, EndsAt255WithoutOutput)
{
    const std::string dir = makeTempDir();
    if (GetParam().bytes)
        writeFile(dir + "/img.bmp", std::string(GetParam().bytes, GetParam().size));
    const Launch launch = programIn(dir);
    const Exit exit = waitForExit(startProcess(launch), 60);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exitCode(exit), 255);
    EXPECT_EQ(readFile(launch.stdoutPath), "");
    EXPECT_EQ(readFile(launch.stderrPath), std::string("label-regions: img.bmp: ") + GetParam().why + "\r\n");
}

constexpr char kNotAPicture[] = "not a picture it can read (a format it does not know, or a damaged file)";
constexpr char kTruncatedBmp[] = "BM\x36\x10\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x40\0\0\0\x40\0\0\0\x01\0\x18\0";
constexpr char kRandomBytes[] = "\x8f\x13\xa2\x77\x01\xfe\x5c\x90\x33\x4b\xd8\x07\x6e\xc1\x29\xb4";

INSTANTIATE_TEST_SUITE_P(Files, WineUnloadable,
                         testing::Values(BadFile{"Missing", nullptr, 0, "no such file"},
                                         BadFile{"TruncatedHeader", kTruncatedBmp, sizeof kTruncatedBmp - 1, kNotAPicture},
                                         BadFile{"RandomBytes", kRandomBytes, sizeof kRandomBytes - 1, kNotAPicture}),
                         [](const testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

// Without a display the .exe has no desktop to make windows on: the report,
// then the same kind of line as on Linux. Every Wine process of a prefix
// shares the desktop of the first, so this run has a prefix of its own: the
// test's, its files linked rather than copied, its registry copied, since
// Wine rewrites that.
TEST(WineWithoutDisplay, GivesTheReportThenTheWindowsLine)
{
    const char* shared = std::getenv("WINEPREFIX");
    ASSERT_TRUE(shared && *shared) << "WINEPREFIX must name the tests' Wine prefix";
    const std::string dir = makeTempDir();
    const std::string prefix = dir + "/prefix";
    int status = -1;
    captureOutput({"mkdir", prefix}, std::nullopt, &status);
    ASSERT_EQ(status, 0);
    for (const char* part : {"drive_c", "dosdevices"})
    {
        captureOutput({"cp", "-al", std::string(shared) + "/" + part, prefix}, std::nullopt, &status);
        ASSERT_EQ(status, 0) << part;
    }
    for (const char* part : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"})
    {
        captureOutput({"cp", std::string(shared) + "/" + part, prefix}, std::nullopt, &status);
        ASSERT_EQ(status, 0) << part;
    }
    writeFile(dir + "/img.bmp", readFile(kSample));
    Launch launch = programIn(dir);
    launch.display = std::nullopt;
    launch.argv.insert(launch.argv.begin(), {"env", "WINEPREFIX=" + prefix});
    const Exit exit = waitForExit(startProcess(launch), 60);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exitCode(exit), 2);
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), windowsText(modelReportOfFile(kSample))));
    EXPECT_EQ(readFile(launch.stderrPath), "label-regions: the windows could not be shown: Windows could not make a "
                                           "window (no desktop to show it on; --no-windows runs without one); the "
                                           "report on standard output is complete\r\n");
    // The prefix's own wineserver ends with its last process.
    captureOutput({"env", "WINEPREFIX=" + prefix, "wineserver", "-w"}, std::nullopt, &status);
}

// A damaged picture of a format read only from a file leaves no temporary
// copy behind, named or on standard input. The copies go to a folder of the
// test's own (OpenCV's setting), which no test beside it writes to.
TEST(WineTemporaryFiles, NoneLeftByADamagedPicture)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/bad.hdr", std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n") + "\x02\x02");
    const std::string copies = dir + "/copies";
    ASSERT_TRUE(std::filesystem::create_directory(copies));
    std::string windowsCopies = "Z:" + copies;
    std::replace(windowsCopies.begin(), windowsCopies.end(), '/', '\\');
    for (const bool fromStandardInput : {false, true})
    {
        Launch launch = programIn(dir);
        launch.argv.insert(launch.argv.end(), {"--no-windows", fromStandardInput ? "-" : "bad.hdr"});
        launch.environment = {"OPENCV_TEMP_PATH=" + windowsCopies};
        if (fromStandardInput)
            launch.stdinPath = dir + "/bad.hdr";
        const Exit exit = waitForExit(startProcess(launch), 60);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exitCode(exit), 255) << readFile(launch.stderrPath);
        EXPECT_EQ(readFile(launch.stdoutPath), "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(copies));
    // The setting reaches the program: a folder that is not there is named.
    Launch launch = programIn(dir);
    launch.argv.insert(launch.argv.end(), {"--no-windows", "-"});
    launch.environment = {"OPENCV_TEMP_PATH=" + windowsCopies + "\\none"};
    launch.stdinPath = dir + "/bad.hdr";
    const Exit exit = waitForExit(startProcess(launch), 60);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exitCode(exit), 255);
    EXPECT_NE(readFile(launch.stderrPath).find("no temporary copy could be made in " + windowsCopies + "\\none"),
              std::string::npos)
        << readFile(launch.stderrPath);
}

// Every format the Linux build reads, read by the .exe into the same report:
// the host's decoders are the same releases, so even a lossy picture decodes
// to the same pixels.
struct WineFormat
{
    const char* name;
    const char* extension;
    std::vector<int> parameters;
    bool grey = false;              // a picture of one channel (PGM has no other)
    const char* compress = nullptr; // made by ImageMagick with this compression instead
};

void PrintTo(const WineFormat& f, std::ostream* os)
{
    *os << f.name;
}

class WineFormats : public testing::TestWithParam<WineFormat>
{
};

TEST_P(WineFormats, GiveTheLinuxBuildsReport)
{
    const WineFormat& format = GetParam();
    cv::Mat picture = noiseAndShapes();
    if (format.grey)
        cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    const std::string dir = makeTempDir();
    const std::string file = std::string("picture") + format.extension;
    if (format.compress)
    {
        ASSERT_TRUE(cv::imwrite(dir + "/made.png", picture));
        int status = -1;
        captureOutput({"convert", dir + "/made.png", "-compress", format.compress, dir + "/" + file}, std::nullopt,
                      &status);
        ASSERT_EQ(status, 0) << "ImageMagick could not write " << format.name;
    }
    else
    {
        ASSERT_TRUE(cv::imwrite(dir + "/" + file, picture, format.parameters));
    }
    // Loaded as the program loads it.
    cv::Mat grey;
    cv::cvtColor(cv::imread(dir + "/" + file, cv::IMREAD_COLOR), grey, cv::COLOR_BGR2GRAY);

    Launch launch = programIn(dir);
    launch.argv.insert(launch.argv.end(), {"--no-windows", file});
    const Exit exit = waitForExit(startProcess(launch), 60);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exitCode(exit), 0) << readFile(launch.stderrPath);
    EXPECT_TRUE(sameText(readFile(launch.stdoutPath), windowsText(modelReport(grey))));
    EXPECT_EQ(readFile(launch.stderrPath), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, WineFormats,
    testing::Values(WineFormat{"Png", ".png", {}}, WineFormat{"Jpeg", ".jpg", {cv::IMWRITE_JPEG_QUALITY, 80}},
                    WineFormat{"ProgressiveJpeg", ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
                    WineFormat{"Tiff", ".tif", {}}, WineFormat{"JpegInTiff", ".tif", {}, false, "JPEG"},
                    WineFormat{"DeflateTiff", ".tif", {}, false, "Zip"},
                    WineFormat{"WebP", ".webp", {cv::IMWRITE_WEBP_QUALITY, 75}},
                    WineFormat{"LosslessWebP", ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},
                    WineFormat{"Pgm", ".pgm", {}, true}, WineFormat{"SunRaster", ".ras", {}}),
    [](const testing::TestParamInfo<WineFormat>& param) { return std::string(param.param.name); });

// A JPEG cut in half decodes in part (the rest grey): that part is labelled,
// and the decoder's warning is passed on, as on Linux; from the file and from
// standard input alike.
TEST(WinePartlyDecodedPicture, IsLabelledAndTheDecoderWarningIsPassedOn)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", truncatedJpeg());
    const cv::Mat loaded = cv::imread(dir + "/img.bmp", cv::IMREAD_COLOR);
    ASSERT_FALSE(loaded.empty()) << "this decoder no longer returns part of a truncated JPEG";
    cv::Mat grey;
    cv::cvtColor(loaded, grey, cv::COLOR_BGR2GRAY);

    for (const bool fromStandardInput : {false, true})
    {
        SCOPED_TRACE(fromStandardInput ? "standard input" : "the file");
        Launch launch = programIn(dir);
        launch.argv.push_back("--no-windows");
        if (fromStandardInput)
        {
            launch.argv.push_back("-");
            launch.stdinPath = dir + "/img.bmp";
        }
        const Exit exit = waitForExit(startProcess(launch), 60);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exitCode(exit), 0);
        EXPECT_TRUE(sameText(readFile(launch.stdoutPath), windowsText(modelReport(grey))));
        EXPECT_EQ(readFile(launch.stderrPath).rfind("Premature end of JPEG file\r\n", 0), 0u)
            << readFile(launch.stderrPath);
    }
}

// A console shows the report's Japanese right on a system whose code page is
// not 932: Wine makes a console of the terminal it runs on (here script's,
// which is the program's controlling terminal, as a user's would be) and
// shows what the program gives it in the terminal's UTF-8. The heading's
// Shift-JIS bytes read in a Western code page would come out as other letters.
TEST(WineConsole, ShowsTheHeadingsInAWesternLocale)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSample));
    Launch launch = programIn(dir);
    std::string command;
    for (const std::string& word : launch.argv)
        command += "'" + word + "' ";
    launch.argv = {"script", "-qec", command + "--no-windows", "/dev/null"};
    launch.environment = {"LC_ALL=en_US.UTF-8"};
    const Exit exit = waitForExit(startProcess(launch), 60);
    ASSERT_TRUE(exit.finished);
    // script's own complaints, if any, are all that stderr gets.
    EXPECT_EQ(exitCode(exit), 0) << readFile(launch.stderrPath);
    const std::string shown = readFile(launch.stdoutPath);
    for (int region = 0; region < 7; ++region)
        EXPECT_NE(shown.find("ラベル" + std::to_string(region)), std::string::npos) << "region " << region << ": " << shown;
}

// The command line of the .exe by the rows that hold on Linux too, and the
// Windows help: arguments, standard input, the files of a fresh folder; its
// standard output (the report's Windows bytes, a text, or nothing), status and
// standard error, whose lines end in CR LF.
class WineCommandLine : public testing::TestWithParam<CommandRow>
{
};

TEST_P(WineCommandLine, OutputStatusAndMessage)
{
    const CommandRow& c = GetParam();
    const std::string dir = makeTempDir();
    for (const std::string& file : c.files)
        writeFile(dir + "/" + file, file == "garbage.bmp" ? std::string("BM not a picture") : readFile(kSample));
    Launch launch = programIn(dir);
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    if (c.stdinFile)
        launch.stdinPath = dir + "/" + c.stdinFile;
    const Exit exit = waitForExit(startProcess(launch), 60);
    const std::string out = readFile(launch.stdoutPath);
    const std::string errors = readFile(launch.stderrPath);
    ASSERT_TRUE(exit.finished);
    EXPECT_EQ(exitCode(exit), c.status) << errors;
    switch (c.output)
    {
    case Output::nothing:
        EXPECT_EQ(out, "");
        break;
    case Output::report:
        EXPECT_TRUE(sameText(out, windowsText(modelReportOfFile(kSample))));
        break;
    case Output::pattern:
        EXPECT_TRUE(std::regex_search(out, std::regex(withCrLf(c.stdoutPattern)))) << out;
        break;
    }
    EXPECT_TRUE(std::regex_match(errors, std::regex(withCrLf(c.stderrPattern)))) << errors;
}

std::vector<CommandRow> wineCommandRows()
{
    const char* const help = "^Usage: label-regions \\[OPTION\\]\\.\\.\\. \\[PICTURE\\]\\.\\.\\.\\n[\\s\\S]*/\\?[\\s\\S]*"
                             "--no-windows[\\s\\S]*\\n  -1   the picture could not be loaded";
    std::vector<CommandRow> rows = sharedCommandRows();
    rows.push_back(CommandRow{"Help", {"--help"}, {}, nullptr, Output::pattern, 0, "", help});
    rows.push_back(CommandRow{"SlashHelp", {"/?"}, {}, nullptr, Output::pattern, 0, "", help});
    rows.push_back(CommandRow{"SlashHelpThenUnknownOption", {"/?", "--bogus"}, {}, nullptr, Output::nothing, 64,
                              "label-regions: unknown option '--bogus'; see 'label-regions --help'\\n"});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, WineCommandLine, testing::ValuesIn(wineCommandRows()),
                         [](const testing::TestParamInfo<CommandRow>& param) { return std::string(param.param.name); });

// The options under Wine, by the same table as on Linux: each run's TSV
// against OpenCV's labelling of the foreground the options choose, in the
// Windows line ends; then the same pictures in one run of JSON Lines with a
// missing one among them, and the label image and painted picture read back.
struct WineOptionsCase
{
    const char* name;
    std::vector<std::string> args;
    LabellingOptions options;
};

void PrintTo(const WineOptionsCase& c, std::ostream* os)
{
    *os << c.name;
}


class WineOptions : public testing::TestWithParam<WineOptionsCase>
{
};

TEST_P(WineOptions, TablesAndPicturesAsOnLinux)
{
    const WineOptionsCase& c = GetParam();
    const std::string dir = makeTempDir();
    const cv::Mat pictures[] = {randomPicture(90, 130, 0.55, 11), patchworkPicture(70, 150, 12)};
    const char* names[] = {"noise.png", "patches.png"};
    std::string rows;
    for (int k = 0; k < 2; ++k)
    {
        ASSERT_TRUE(cv::imwrite(dir + "/" + names[k], pictures[k]));
        Launch launch = programIn(dir);
        launch.argv.push_back("--format=tsv");
        launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
        launch.argv.push_back(names[k]);
        const Exit exit = waitForExit(startProcess(launch), 60);
        ASSERT_TRUE(exit.finished);
        EXPECT_EQ(exitCode(exit), 0) << readFile(launch.stderrPath);
        const std::string table = expectedTable(referenceRegions(pictures[k], c.options), names[k]);
        EXPECT_TRUE(sameText(readFile(launch.stdoutPath),
                             windowsText(tableHeaderLine() + table)));
        rows += table;
    }

    // Many pictures at once, JSON Lines: the same rows, the missing one named.
    Launch many = programIn(dir);
    many.argv.push_back("-fjson");
    many.argv.insert(many.argv.end(), c.args.begin(), c.args.end());
    many.argv.insert(many.argv.end(), {names[0], "missing.png", names[1]});
    const Exit manyExit = waitForExit(startProcess(many), 60);
    ASSERT_TRUE(manyExit.finished);
    EXPECT_EQ(exitCode(manyExit), 255);
    EXPECT_EQ(readFile(many.stderrPath), "label-regions: missing.png: no such file\r\n");
    const std::string json = readFile(many.stdoutPath);
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), std::count(rows.begin(), rows.end(), '\n'));
    EXPECT_EQ(json.find("\n{"), json.find("\r\n{") + 1) << "CR LF line ends";

    // The label image and the painted picture of the first, read back.
    Launch files = programIn(dir);
    files.argv.push_back("--no-windows");
    files.argv.insert(files.argv.end(), c.args.begin(), c.args.end());
    files.argv.insert(files.argv.end(), {"--labels=l.tif", "--painted=p.png", names[0]});
    const Exit filesExit = waitForExit(startProcess(files), 60);
    ASSERT_TRUE(filesExit.finished);
    EXPECT_EQ(exitCode(filesExit), 0) << readFile(files.stderrPath);
    const ExpectedRegions expected = referenceRegions(pictures[0], c.options);
    const cv::Mat labels = cv::imread(dir + "/l.tif", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(labels.type(), CV_32SC1);
    EXPECT_EQ(cv::norm(labels, expected.labels, cv::NORM_INF), 0.0);
    std::vector<Region> regions;
    for (const ExpectedRegion& region : expected.regions)
        regions.push_back(region.pixels);
    cv::Mat colour;
    cv::cvtColor(pictures[0], colour, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(cv::norm(cv::imread(dir + "/p.png", cv::IMREAD_COLOR),
                       paintedPicture(colour, regions, windowsColours(regions.size())), cv::NORM_INF),
              0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WineOptions,
    testing::Values(WineOptionsCase{"Default", {}, labellingOptions(0, false, false, 4, 0, false)},
                    WineOptionsCase{"Eight", {"-c8"}, labellingOptions(0, false, false, 8, 0, false)},
                    WineOptionsCase{"ThresholdInverted", {"-t", "140", "--invert"}, labellingOptions(140, true, false, 4, 0, false)},
                    WineOptionsCase{"AllPixelsEight", {"--all-pixels", "--connectivity=8"},
                                    labellingOptions(0, false, true, 8, 0, false)},
                    WineOptionsCase{"Filters", {"--min-area=3", "--exclude-border", "-t", "60"},
                                    labellingOptions(60, false, false, 4, 3, true)}),
    [](const testing::TestParamInfo<WineOptionsCase>& param) { return std::string(param.param.name); });

} // namespace
