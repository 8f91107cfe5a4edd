// The command line as a user meets it, through the built program: each row
// gives the arguments, standard input, the files in a fresh folder and the
// environment, and what the run must show: its standard output (the report's
// exact bytes, a text, or nothing), its status and its standard error.

#include "support/command_rows.hpp"
#include "support/process.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Both paths are macros that the build has to define.
const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSample = SAMPLE_PICTURE_PATH;

// A row of the shared table, or one of Linux's own, with the environment it
// runs in.
struct CommandCase
{
    // Also the last part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    // Created in the fresh folder before the run: a name ending in "/" is a folder, "garbage.bmp"
    // holds bytes that are no picture, and any other name is a copy of the sample.
    std::vector<std::string> files;
    // Three cases: nullptr sets no input file, "" gives an empty one, and a name gives that file
    // from the folder.
    const char* stdinFile;
    // Entries of the form NAME=value.
    std::vector<std::string> environment;
    Output output;
    int status;
    // Must match the whole of standard error, so an empty pattern demands silence.
    std::string stderrPattern;
    // Used for Output::pattern alone, and found anywhere in the output unless it carries its own
    // anchors.
    std::string stdoutPattern = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase; without it a failing row would be printed as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<CommandCase>
{
};

TEST_P(CommandLine, OutputStatusAndMessage)
{
    const CommandCase& c = GetParam();
    const std::string dir = makeTempDir();
    for (const std::string& file : c.files)
    {
        // A failed ASSERT leaves the test at once, so the program is not started in a half-made
        // folder.
        if (file.back() == '/')
            ASSERT_EQ(mkdir((dir + "/" + file).c_str(), 0755), 0);
        else if (file == "garbage.bmp")
            writeFile(dir + "/" + file, "BM not a picture");
        else
            writeFile(dir + "/" + file, readFile(kSample));
    }
    Launch launch;
    // The program's path goes first, as argv[0], and the row's arguments follow.
    launch.argv = {kProgram};
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    launch.workDir = dir;
    launch.environment = c.environment;
    if (c.stdinFile)
    {
        launch.stdinPath = dir + "/" + (*c.stdinFile ? c.stdinFile : "empty-input");
        if (!*c.stdinFile)
            writeFile(launch.stdinPath, "");
    }
    // Output goes to files, so it can be read in full after the program has ended, with no pipe to
    // drain meanwhile.
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const Exit exit = waitForExit(startProcess(launch), 30);
    const std::string out = readFile(launch.stdoutPath);
    const std::string errors = readFile(launch.stderrPath);

    // The order matters: the status means something only once the process has finished, and
    // WEXITSTATUS only after a normal exit. The captured error text is added to the later messages
    // to show why a run failed.
    ASSERT_TRUE(exit.finished) << "still running after 30 s";
    ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status) << ": " << errors;
    // From here on EXPECT is used, so one failing run shows its status, output and error text
    // together.
    EXPECT_EQ(WEXITSTATUS(exit.status), c.status) << errors;
    switch (c.output)
    {
    case Output::nothing:
        EXPECT_EQ(out, "");
        break;
    case Output::report:
        // The expected report is worked out from the sample, so a row with Output::report must
        // have the program read a copy of the sample.
        EXPECT_TRUE(sameText(out, modelReportOfFile(kSample)));
        break;
    case Output::pattern:
        EXPECT_TRUE(std::regex_search(out, std::regex(c.stdoutPattern))) << out;
        break;
    }
    // regex_match needs the whole text to fit, unlike the regex_search above.
    EXPECT_TRUE(std::regex_match(errors, std::regex(c.stderrPattern))) << errors;
}

constexpr char kNoWindows[] = "--no-windows";
// The sample's table: its header and first row.
const std::string kSampleTable = "^" + tableHeaderLine() +
                                "img\\.bmp\t1\t40\t40\t14661\t40\t40\t181\t101\t130\\.000\t88\\.840\n";
constexpr char kQuiet[] = "";
// A dot does not match a newline in this regex grammar, so [\s\S]* is used to cross lines. The
// pattern asks for the usage line first, then the option, then the exit statuses, in that order.
const char* const kHelp = "^Usage: label-regions \\[OPTION\\]\\.\\.\\. \\[PICTURE\\]\\.\\.\\.\\n[\\s\\S]*--no-windows[\\s\\S]*Exit status:";
constexpr char kWindowsLine[] = "label-regions: the windows could not be shown: ";
const std::string kComplete = "; the report on standard output is complete\n";

// The rows that end with status 2 take the window system's line, after
// whatever Qt said.
std::string windowsFailed(const std::string& why)
{
    // The leading group lets any lines come before the program's own. `why` goes in as a regular
    // expression, so its parentheses must arrive escaped.
    return "(.|\\n)*" + std::string(kWindowsLine) + why + kComplete;
}

// These strings are built at start-up from kComplete, which must stay above them: within one file,
// globals are initialised in the order they are written.
const std::string kUnknownPlatform = windowsFailed("Qt could not start its platform 'bogus' \\(QT_QPA_PLATFORM; its message is above\\)");
const std::string kUnreachable = windowsFailed("Qt could not reach the display ':9999' \\(DISPLAY; its message is above\\)");
const std::string kNoDisplay = windowsFailed("no display is set \\(DISPLAY; --no-windows runs without one\\)");
const std::string kEmptyDisplay = windowsFailed("DISPLAY is set but empty: it names no display \\(--no-windows runs without one\\)");
const std::string kOffscreen =
    windowsFailed("the Qt platform 'offscreen' \\(QT_QPA_PLATFORM\\) shows no window that a key could be pressed in");
const std::string kMinimal =
    windowsFailed("the Qt platform 'minimal' \\(QT_QPA_PLATFORM\\) shows no window that a key could be pressed in");

// The shared rows, then Linux's own: the described program's run without a
// display, the environment's displays and platforms, the options' other forms.
std::vector<CommandCase> commandCases()
{
    std::vector<CommandCase> cases;
    // Shared rows carry no environment, hence the empty list in the fifth place.
    for (const CommandRow& row : sharedCommandRows())
        cases.push_back(CommandCase{row.name, row.args, row.files, row.stdinFile, {}, row.output, row.status,
                                    row.stderrPattern, row.stdoutPattern});
    // The statuses expected here are 0 for success, 1 when the painted picture cannot be written,
    // 2 when the report is complete but no window could be shown, 64 for a bad command line and
    // 255 for a picture that cannot be read. The tsv and json rows expect 0 without --no-windows,
    // so these formats must not try to open one. NoArgument gives no environment and expects the
    // message about an unset DISPLAY, so a display of the machine that runs the tests must not
    // reach the program.
    const std::vector<CommandCase> own{
        // The described program: img.bmp, the report, the windows (none here).
        CommandCase{"NoArgument", {}, {"img.bmp"}, nullptr, {}, Output::report, 2, kNoDisplay.c_str()},
        CommandCase{"Help", {"--help"}, {}, nullptr, {}, Output::pattern, 0, kQuiet, kHelp},
        CommandCase{"ShortHelp", {"-h", "picture.bmp"}, {}, nullptr, {}, Output::pattern, 0, kQuiet, kHelp},
        CommandCase{"OptionAfterPicture", {"other.bmp", kNoWindows}, {"other.bmp"}, nullptr, {}, Output::report, 0, kQuiet},
        CommandCase{"MissingByDefault", {}, {}, nullptr, {}, Output::nothing, 255,
                    "label-regions: img\\.bmp: no such file\\n"},
        CommandCase{"Directory", {kNoWindows, "pictures"}, {"pictures/"}, nullptr, {}, Output::nothing, 255,
                    "label-regions: pictures: a directory, not a picture\\n"},
        CommandCase{"EmptyStandardInput", {kNoWindows, "-"}, {}, "", {}, Output::nothing, 255,
                    "label-regions: standard input: not a picture it can read \\(a format it does not know, or a "
                    "damaged file\\)\\n"},
        CommandCase{"OverThePixelLimit", {kNoWindows}, {"img.bmp"}, nullptr, {"OPENCV_IO_MAX_IMAGE_PIXELS=1000"},
                    Output::nothing, 255,
                    "label-regions: img\\.bmp: larger than the image library's limit of 1000 pixels \\(the setting "
                    "OPENCV_IO_MAX_IMAGE_PIXELS raises it\\)\\n"},
        CommandCase{"EmptyDisplay", {}, {"img.bmp"}, nullptr, {"DISPLAY="}, Output::report, 2, kEmptyDisplay.c_str()},
        CommandCase{"UnreachableDisplay", {}, {"img.bmp"}, nullptr, {"DISPLAY=:9999"}, Output::report, 2,
                    kUnreachable.c_str()},
        CommandCase{"UnknownPlatform", {}, {"img.bmp"}, nullptr, {"QT_QPA_PLATFORM=bogus"}, Output::report, 2,
                    kUnknownPlatform.c_str()},
        CommandCase{"Offscreen", {}, {"img.bmp"}, nullptr, {"QT_QPA_PLATFORM=offscreen"}, Output::report, 2,
                    kOffscreen.c_str()},
        CommandCase{"Minimal", {}, {"img.bmp"}, nullptr, {"QT_QPA_PLATFORM=minimal:enable_fonts"}, Output::report, 2,
                    kMinimal.c_str()},
        CommandCase{"NoWindowsWithAPlatform", {kNoWindows}, {"img.bmp"}, nullptr, {"QT_QPA_PLATFORM=bogus"},
                    Output::report, 0, kQuiet},
        // The options of the foreground, the regions and the output: their
        // forms, and a bad value named with its option.
        CommandCase{"TableAbbreviated", {"--form", "tsv", "--conn=4", "--thr", "0"}, {"img.bmp"}, nullptr, {},
                    Output::pattern, 0, kQuiet, kSampleTable},
        CommandCase{"TableOfStandardInput", {"-f", "tsv", "-"}, {"input"}, "input", {}, Output::pattern, 0, kQuiet,
                    "\n-\t1\t40\t40\t14661\t"},
        CommandCase{"EightJoinsTheCornerSquares", {"-f", "json", "-c8"}, {"img.bmp"}, nullptr, {}, Output::pattern,
                    0, kQuiet, "^(\\{[^\n]*\\}\n){6}$"},
        CommandCase{"ConnectivitySix", {"-c6"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: invalid value '6' for '-c': give 4 or 8; see 'label-regions --help'\n"},
        CommandCase{"NegativeMinArea", {"--min-area", "-1"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: invalid value '-1' for '--min-area': give a count of pixels, 0 or more; see "
                    "'label-regions --help'\n"},
        CommandCase{"ThreadsOfTheTable", {"-f", "tsv", "--threa", "3"}, {"img.bmp"}, nullptr, {}, Output::pattern, 0,
                    kQuiet, kSampleTable},
        CommandCase{"NegativeThreads", {"--threads=-1"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: invalid value '-1' for '--threads': give a count of threads, or 0 for every "
                    "CPU this may run on; see 'label-regions --help'\n"},
        CommandCase{"ThreadsNotACount", {"--threads", "all"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: invalid value 'all' for '--threads': give a count of threads, or 0 for every "
                    "CPU this may run on; see 'label-regions --help'\n"},
        CommandCase{"UnknownFormat", {"--format=csv"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: invalid value 'csv' for '--format': give report, tsv, json or parts; see "
                    "'label-regions --help'\n"},
        CommandCase{"ValueForAFlag", {"--invert=yes"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: option '--invert' takes no value; see 'label-regions --help'\n"},
        CommandCase{"MissingValue", {"img.bmp", "--format"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: option '--format' needs a value; see 'label-regions --help'\n"},
        CommandCase{"UnknownShortOption", {"-x"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: unknown option '-x'; see 'label-regions --help'\n"},
        CommandCase{"LabelsNotPngOrTiff", {"--labels=l.jpg"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: invalid value 'l\\.jpg' for '--labels': name a \\.png file \\(16-bit labels\\) "
                    "or a \\.tif or \\.tiff file \\(32-bit\\); see 'label-regions --help'\n"},
        CommandCase{"PaintedUnknownFormat", {"--painted=p.xyz"}, {"img.bmp"}, nullptr, {}, Output::nothing, 64,
                    "label-regions: OpenCV writes no picture format with the extension of 'p\\.xyz'; see "
                    "'label-regions --help'\n"},
        CommandCase{"PaintedOverAFolder", {kNoWindows, "--painted=p.png"}, {"img.bmp", "p.png/"}, nullptr, {},
                    Output::report, 1, "label-regions: p\\.png: a directory\n"},
    };
    // The shared rows stay first; a name used in both lists would clash when the tests are
    // registered.
    cases.insert(cases.end(), own.begin(), own.end());
    return cases;
}

// The generator takes each row's name in place of an index, so a single row can be picked as
// Rows/CommandLine.OutputStatusAndMessage/Help.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine, testing::ValuesIn(commandCases()),
    [](const testing::TestParamInfo<CommandCase>& param) { return std::string(param.param.name); });

// A picture that cannot be read for want of permission: root reads it anyway.
TEST(CommandLine, UnreadablePictureSaysPermissionDenied)
{
    // The effective user counts, as that is what the system checks on opening a file; for root the
    // chmod below would change nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may read any file";
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSample));
    // Only the file loses its permissions, so the folder can still be searched and the output
    // files created in it.
    ASSERT_EQ(chmod((dir + "/img.bmp").c_str(), 0), 0);
    Launch launch;
    launch.argv = {kProgram, "--no-windows"};
    launch.workDir = dir;
    launch.stdoutPath = dir + "/stdout";
    launch.stderrPath = dir + "/stderr";
    const Exit exit = waitForExit(startProcess(launch), 30);
    // Both conditions come before WEXITSTATUS, which has no meaning for a run that was stopped or
    // ended by a signal.
    ASSERT_TRUE(exit.finished && WIFEXITED(exit.status));
    EXPECT_EQ(WEXITSTATUS(exit.status), 255);
    EXPECT_EQ(readFile(launch.stdoutPath), "");
    // Compared as plain text rather than as a pattern, so the dot in img.bmp needs no escape.
    EXPECT_EQ(readFile(launch.stderrPath), "label-regions: img.bmp: permission denied\n");
}

} // namespace
