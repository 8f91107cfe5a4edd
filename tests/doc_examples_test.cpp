// The examples that the README, the user's guide and the manual page show,
// run as they stand with the built program first on the PATH: what they print
// must be what the documents say they print.

#include "support/process.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSourceDir = PROJECT_SOURCE_PATH;

struct Example
{
    std::string command;
    std::string output;
};

// The "    $ command" lines of a document's block of examples, which begins
// with a line that starts with `opening`, and the indented lines after each,
// its output.
std::vector<Example> documentedExamples(const std::string& document, const std::string& opening)
{
    std::istringstream text(readFile(kSourceDir + "/" + document));
    std::vector<Example> examples;
    bool inBlock = false;
    for (std::string line; std::getline(text, line);)
    {
        if (line.rfind(opening, 0) == 0)
            inBlock = true;
        else if (inBlock && line.rfind("    $ ", 0) == 0)
            examples.push_back(Example{line.substr(6), ""});
        else if (inBlock && line.rfind("    ", 0) == 0 && !examples.empty())
            examples.back().output += line.substr(4) + "\n";
        else if (inBlock && !examples.empty() && !line.empty())
            break;
    }
    return examples;
}

// Runs a shell command in `dir` with the built program first on the PATH;
// standard output and standard error together, as a terminal shows them.
std::string runShell(const std::string& command, const std::string& dir)
{
    const std::string programDir = kProgram.substr(0, kProgram.rfind('/'));
    Launch launch;
    launch.argv = {"/bin/sh", "-c", "PATH=\"" + programDir + ":$PATH\"; { " + command + "; } 2>&1"};
    launch.workDir = dir;
    launch.stdoutPath = makeTempDir() + "/output";
    const Exit exit = waitForExit(startProcess(launch), 60);
    EXPECT_TRUE(exit.finished) << command;
    return readFile(launch.stdoutPath);
}

// The README's first example, from the clone's folder, names the program
// where the scripts build it: here, the build under test.
TEST(DocumentedExamples, ReadmeExamplePrintsWhatTheReadmeShows)
{
    const std::vector<Example> examples = documentedExamples("README.md", "A first example, with its real output");
    ASSERT_EQ(examples.size(), 1u) << "the README's first example was not found";
    const std::string built = "build/app/label-regions";
    std::string command = examples[0].command;
    ASSERT_EQ(command.rfind(built, 0), 0u) << command;
    command.replace(0, built.size(), "'" + kProgram + "'");
    EXPECT_EQ(runShell(command, kSourceDir), examples[0].output) << "$ " << examples[0].command;
}

// The user's guide's examples, in a folder that holds the sample as img.bmp,
// as the guide says.
TEST(DocumentedExamples, GuideExamplesPrintWhatTheGuideShows)
{
    const std::vector<Example> examples = documentedExamples("docs/usage.md", "Examples, with their real output");
    ASSERT_GE(examples.size(), 4u) << "the guide's examples were not found";
    const std::string dir = makeTempDir();
    writeFile(dir + "/img.bmp", readFile(kSourceDir + "/samples/img.bmp"));
    for (const Example& example : examples)
        EXPECT_EQ(runShell(example.command, dir), example.output) << "$ " << example.command;
}

// The manual page's examples, on a picture of the sample's: the count of
// regions is the model's, and a picture piped in gives the report of the
// picture itself.
TEST(DocumentedExamples, ManualPageExamplesHoldWhatTheyClaim)
{
    const std::string dir = makeTempDir();
    const cv::Mat sample = cv::imread(kSourceDir + "/samples/img.bmp", cv::IMREAD_COLOR);
    ASSERT_TRUE(cv::imwrite(dir + "/scan.png", sample));
    ASSERT_TRUE(cv::imwrite(dir + "/scan.tif", sample));
    cv::Mat grey;
    cv::cvtColor(sample, grey, cv::COLOR_BGR2GRAY);
    std::vector<Region> regions;
    const std::string report = modelReport(grey, &regions);

    EXPECT_EQ(runShell("label-regions --no-windows scan.png | grep -c 'ラベル[0-9]* $'", dir),
              std::to_string(regions.size()) + "\n");
    EXPECT_EQ(runShell("convert scan.tif png:- | label-regions --no-windows - > report.txt", dir), "");
    EXPECT_TRUE(sameText(readFile(dir + "/report.txt"), report));
    // And the manual page shows these very commands.
    const std::string page = readFile(kSourceDir + "/docs/label-regions.1");
    EXPECT_NE(page.find("label-regions \\-\\-no\\-windows scan.png | grep \\-c \\[aq]\\[u30E9]\\[u30D9]\\[u30EB][0\\-9]* $\\[aq]"),
              std::string::npos);
    EXPECT_NE(page.find("convert scan.tif png:\\- | label-regions \\-\\-no\\-windows \\- > report.txt"),
              std::string::npos);
}

} // namespace
