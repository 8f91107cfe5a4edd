// The tables, the result pictures and the warnings, through the built
// program: many pictures in one run, files read back, and the table checked
// by scipy.ndimage after a real JSON parser has read it.

#include "support/process.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSourceDir = PROJECT_SOURCE_PATH;

ProgramRun runIn(const std::string& dir, const std::vector<std::string>& args)
{
    return runProgram(kProgram, dir, args);
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* const folder = opendir(dir.c_str());
    for (dirent* entry; folder && (entry = readdir(folder));)
        if (entry->d_name[0] != '.' || std::string(entry->d_name).find(".part") != std::string::npos)
            names.push_back(entry->d_name);
    if (folder)
        closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

const std::string kHeader = tableHeaderLine();

// Each picture's table alone, then all in one run with a missing one among
// them: the same rows under one header, the missing one's line on standard
// error, and the highest status.
TEST(Tables, ManyPicturesAreTheSingleRunsInOne)
{
    const std::string dir = makeTempDir();
    writeFile(dir + "/a.bmp", readFile(kSourceDir + "/samples/img.bmp"));
    ASSERT_TRUE(cv::imwrite(dir + "/b.png", randomPicture(60, 90, 0.5, 3)));
    ASSERT_TRUE(cv::imwrite(dir + "/c.pgm", checkerboardPicture(9, 9)));
    for (const char* format : {"tsv", "json"})
    {
        SCOPED_TRACE(format);
        const std::string option = std::string("--format=") + format;
        std::string rows;
        for (const char* picture : {"a.bmp", "b.png", "c.pgm"})
        {
            const ProgramRun single = runIn(dir, {option, "-c", "8", picture});
            ASSERT_EQ(single.status, 0) << single.errors;
            const std::string header = format == std::string("tsv") ? kHeader : std::string();
            ASSERT_EQ(single.out.substr(0, header.size()), header);
            rows += single.out.substr(header.size());
        }
        const ProgramRun many = runIn(dir, {option, "-c", "8", "a.bmp", "missing.bmp", "b.png", "c.pgm"});
        EXPECT_EQ(many.status, 255);
        EXPECT_EQ(many.errors, "label-regions: missing.bmp: no such file\n");
        EXPECT_TRUE(sameText(many.out, (format == std::string("tsv") ? kHeader : std::string()) + rows));
    }
}

// A colour picture of noise, large enough to be cut into stripes for its
// grey conversion and its labelling: at any --threads the report is the
// model's, of the whole picture made grey at once, and the table, the label
// image and the painted picture are the bytes of --threads=1.
TEST(Tables, AnyThreadCountGivesTheSameBytes)
{
    const std::string dir = makeTempDir();
    cv::Mat colour(300, 420, CV_8UC3);
    cv::randu(colour, 0, 256);
    colour.setTo(cv::Scalar::all(0), randomPicture(300, 420, 0.45, 9) == 0);
    ASSERT_TRUE(cv::imwrite(dir + "/in.png", colour));
    const std::string model = modelReportOfFile(dir + "/in.png");
    std::string table;
    std::string labels;
    std::string painted;
    for (const char* threads : {"--threads=1", "--threads=2", "--threads=7", "--threads=16", "--threads=0"})
    {
        SCOPED_TRACE(threads);
        const ProgramRun report = runIn(dir, {"--no-windows", threads, "in.png"});
        ASSERT_EQ(report.status, 0) << report.errors;
        EXPECT_TRUE(sameText(report.out, model));
        const ProgramRun run = runIn(dir, {"-f", "tsv", "-c", "8", "--labels=l.tif", "--painted=p.png", threads,
                                           "in.png"});
        ASSERT_EQ(run.status, 0) << run.errors;
        if (table.empty())
        {
            table = run.out;
            labels = readFile(dir + "/l.tif");
            painted = readFile(dir + "/p.png");
        }
        EXPECT_EQ(run.out, table);
        EXPECT_TRUE(readFile(dir + "/l.tif") == labels);
        EXPECT_TRUE(readFile(dir + "/p.png") == painted);
        std::remove((dir + "/l.tif").c_str());
        std::remove((dir + "/p.png").c_str());
    }
}

// The label image (16-bit PNG, 32-bit TIFF) and the painted picture, read
// back: the table's regions, numbered as in the table, the kept ones painted
// in the colours of the window, in the report's order. No file is left
// beside them.
TEST(Tables, ResultPicturesReadBack)
{
    const std::string dir = makeTempDir();
    const cv::Mat grey = randomPicture(120, 150, 0.55, 5);
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    ASSERT_TRUE(cv::imwrite(dir + "/in.png", colour));
    const ProgramRun run =
        runIn(dir, {"--no-windows", "--min-area=4", "--labels=l.png", "--painted=p.bmp", "in.png"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const ProgramRun tiff = runIn(dir, {"-f", "tsv", "--min-area=4", "--labels=l.tif", "in.png"});
    ASSERT_EQ(tiff.status, 0) << tiff.errors;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"in.png", "l.png", "l.tif", "p.bmp"}));

    const cv::Mat png = cv::imread(dir + "/l.png", cv::IMREAD_UNCHANGED);
    const cv::Mat tif = cv::imread(dir + "/l.tif", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_16UC1);
    ASSERT_EQ(tif.type(), CV_32SC1);
    cv::Mat widened;
    png.convertTo(widened, CV_32S);
    EXPECT_EQ(cv::norm(widened, tif, cv::NORM_INF), 0.0);

    // The report's regions, in its order, are the label image's 1, 2, ...
    const std::vector<Region> reported = parseReport(run.out);
    std::vector<Region> fromLabels(reported.size());
    for (int y = 0; y < tif.rows; ++y)
        for (int x = 0; x < tif.cols; ++x)
            if (const int label = tif.at<int>(y, x))
            {
                ASSERT_LE(static_cast<std::size_t>(label), fromLabels.size());
                fromLabels[static_cast<std::size_t>(label - 1)].push_back(cv::Point(x, y));
            }
    EXPECT_EQ(asSets(fromLabels), asSets(reported));
    for (std::size_t k = 0; k < reported.size(); ++k)
        EXPECT_GE(reported[k].size(), 4u);
    // The table's row count and first pixels agree.
    EXPECT_EQ(static_cast<std::size_t>(std::count(tiff.out.begin(), tiff.out.end(), '\n')), reported.size() + 1);

    const cv::Mat painted = cv::imread(dir + "/p.bmp", cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(painted, paintedPicture(colour, fromLabels), cv::NORM_INF), 0.0);
}

// More regions than 16 bits count: status 1, the line that says to use a
// TIFF, the table whole, and no file.
TEST(Tables, TooManyRegionsForAPng)
{
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/board.png", checkerboardPicture(400, 400)));
    const ProgramRun run = runIn(dir, {"-f", "tsv", "--labels=l.png", "board.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "label-regions: l.png: 79601 regions are more than a 16-bit PNG holds (65535): name a "
                          ".tif file for 32-bit labels\n");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 79602);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"board.png"}));
}

// No result replaces a file the run reads or another result: the picture
// under another name, the merge's parts, the second result; each is refused
// before anything is read, and every file stays as it was.
TEST(Tables, ResultsNeverReplaceWhatTheRunReads)
{
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/own.png", randomPicture(30, 40, 0.5, 9)));
    ASSERT_EQ(link((dir + "/own.png").c_str(), (dir + "/hard.png").c_str()), 0);
    const ProgramRun tile = runProgram(kProgram, dir, {"--format=parts", "--origin=0,0", "--whole=40,30", "own.png"}, dir + "/t.parts");
    ASSERT_EQ(tile.status, 0) << tile.errors;
    const std::string picture = readFile(dir + "/own.png");
    const std::string parts = readFile(dir + "/t.parts");
    struct Clash
    {
        std::vector<std::string> args;
        std::string line;
    };
    const Clash clashes[] = {
        {{"--no-windows", "--labels=own.png", "own.png"}, "'--labels' would replace own.png, which this run reads"},
        {{"--no-windows", "--painted=./hard.png", "own.png"}, "'--painted' would replace own.png, which this run reads"},
        {{"-f", "tsv", "--labels=a.tif", "--painted=./a.tif", "own.png"}, "'--labels' and '--painted' name one file, ./a.tif"},
        {{"--merge", "--mapping=t.parts", "t.parts"}, "'--mapping' would replace t.parts, which this run reads"},
    };
    for (const Clash& clash : clashes)
    {
        const ProgramRun run = runIn(dir, clash.args);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.errors, "label-regions: " + clash.line + "; see 'label-regions --help'\n");
    }
    EXPECT_EQ(readFile(dir + "/own.png"), picture);
    EXPECT_EQ(readFile(dir + "/t.parts"), parts);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"hard.png", "own.png", "t.parts"}));
}

// A result named through a symbolic link is written to the link's target,
// and the link stays; a FIFO is not replaced by a file; an extension in any
// case is the format's (".Png": 16 bits, labels above 255 kept).
TEST(Tables, ResultsKeepLinksFifosAndTheirFormat)
{
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/board.png", checkerboardPicture(40, 40)));
    ASSERT_EQ(symlink("real.tif", (dir + "/link.tif").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo.bmp").c_str(), 0644), 0);
    const ProgramRun linked = runIn(dir, {"-f", "tsv", "--labels=link.tif", "--painted=fifo.bmp", "board.png"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.errors, "label-regions: fifo.bmp: not a regular file, which a result replaces\n");
    struct stat status;
    ASSERT_EQ(lstat((dir + "/link.tif").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(lstat((dir + "/fifo.bmp").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    const cv::Mat labels = cv::imread(dir + "/real.tif", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(labels.type(), CV_32SC1);
    double most = 0;
    cv::minMaxLoc(labels, nullptr, &most);
    EXPECT_EQ(most, 761.0); // the squares of 39 x 39 pixels, row 0 and column 0 left out
    const ProgramRun mixed = runIn(dir, {"-f", "tsv", "--labels=x.Png", "board.png"});
    ASSERT_EQ(mixed.status, 0) << mixed.errors;
    const cv::Mat png = cv::imread(dir + "/x.Png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_16UC1);
    cv::minMaxLoc(png, nullptr, &most);
    EXPECT_EQ(most, 761.0);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"board.png", "fifo.bmp", "link.tif", "real.tif", "x.Png"}));
}

// A run that SIGTERM ends while it writes a result leaves no temporary
// file: the signal comes the moment the temporary file appears (inotify),
// while the 147 MB of a 7000 x 7000 BMP are being written to it.
TEST(Tables, EndingSignalLeavesNoTemporaryFile)
{
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/in.png", cv::Mat::zeros(7000, 7000, CV_8UC1)));
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    Launch launch;
    launch.argv = {kProgram, "--no-windows", "--painted=big.bmp", "in.png"};
    launch.workDir = dir;
    const pid_t pid = startProcess(launch);
    bool seen = false;
    alignas(inotify_event) char events[4096];
    for (pollfd ready{watch, POLLIN, 0}; !seen && poll(&ready, 1, 60000) == 1;)
    {
        const ssize_t got = read(watch, events, sizeof events);
        for (ssize_t at = 0; got > 0 && at < got;)
        {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
            seen = seen || (event->len > 0 && std::strstr(event->name, ".part") != nullptr);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    ASSERT_TRUE(seen) << "no temporary file appeared";
    kill(pid, SIGTERM);
    const Exit exit = waitForExit(pid, 60);
    ASSERT_TRUE(exit.finished);
    EXPECT_TRUE(WIFSIGNALED(exit.status) && WTERMSIG(exit.status) == SIGTERM) << "status " << exit.status;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"in.png"}));
}

// A picture name that is not UTF-8 still gives valid JSON: each stray byte
// as a lone surrogate, the well-formed characters as they are; names that
// differ stay different.
TEST(Tables, JsonNamesAreUtf8)
{
    const std::string dir = makeTempDir();
    const std::string odd = "a\xff" "b\xc3\xa9\xed\xa0\x80.png"; // a stray byte, é, an encoded surrogate
    const std::string other = "a\xc3\xbf" "b\xc3\xa9\xed\xa0\x80.png"; // U+00FF where the stray byte was
    ASSERT_TRUE(cv::imwrite(dir + "/" + odd, checkerboardPicture(4, 4)));
    ASSERT_TRUE(cv::imwrite(dir + "/" + other, checkerboardPicture(4, 4)));
    const ProgramRun run = runIn(dir, {"-f", "json", odd, other});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out.substr(0, run.out.find(',')), "{\"picture\":\"a\\udcffb\xc3\xa9\\udced\\udca0\\udc80.png\"");
    EXPECT_NE(run.out.find("{\"picture\":\"a\xc3\xbf" "b\xc3\xa9\\udced\\udca0\\udc80.png\""), std::string::npos);
}

// In a run of many pictures a decoder's warning names its picture, as every
// line of the program's does; alone, a picture's warning is the decoder's.
TEST(Tables, DecoderWarningsNameTheirPicture)
{
    const std::string dir = makeTempDir();
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", randomPicture(64, 64, 0.5, 8), jpeg));
    writeFile(dir + "/cut.jpg", std::string(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)));
    ASSERT_TRUE(cv::imwrite(dir + "/whole.png", randomPicture(8, 8, 0.5, 8)));
    const ProgramRun many = runIn(dir, {"-f", "tsv", "whole.png", "cut.jpg"});
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(many.errors, "label-regions: cut.jpg: Premature end of JPEG file\n");
    const ProgramRun alone = runIn(dir, {"-f", "tsv", "cut.jpg"});
    EXPECT_EQ(alone.errors, "Premature end of JPEG file\n");
}

// A result that a full device cuts short: status 1, its line, and no file
// left, neither the result nor its temporary copy. The device is a 64 KiB
// tmpfs of the run's own (root and unshare), listed before it goes.
TEST(Tables, ResultOnAFullDeviceLeavesNothing)
{
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "a small device of the run's own needs root and unshare";
    const std::string dir = makeTempDir();
    ASSERT_EQ(mkdir((dir + "/small").c_str(), 0755), 0);
    ASSERT_TRUE(cv::imwrite(dir + "/in.png", randomPicture(300, 300, 0.5, 2)));
    const ProgramRun run = runProgram("/usr/bin/unshare", dir,
                                      {"-m", "--", "/bin/sh", "-c",
                                       "mount -t tmpfs -o size=64k tmpfs small && \"$0\" --no-windows "
                                       "--painted=small/p.bmp in.png > /dev/null; status=$?; ls -A small > listing; "
                                       "exit $status",
                                       kProgram});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(run.errors, "label-regions: small/p.bmp: No space left on device\n");
    EXPECT_EQ(readFile(dir + "/listing"), "");
}

// Centroids carry into the next integer when their thousandths round up, and
// a TSV name's carriage return is escaped: 2001 pixels with --all-pixels,
// 2000 on row 1 and one above them, have their centroid's y at 1.000.
TEST(Tables, CentroidsCarryAndNamesAreEscaped)
{
    const std::string dir = makeTempDir();
    cv::Mat grey = cv::Mat::zeros(3, 2001, CV_8UC1);
    grey.row(1).colRange(0, 2000).setTo(255);
    grey.at<uchar>(0, 0) = 255;
    ASSERT_TRUE(cv::imwrite(dir + "/a\rb.png", grey));
    const ProgramRun run = runIn(dir, {"-f", "tsv", "--all-pixels", "a\rb.png"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, kHeader + "a\\rb.png\t1\t0\t0\t2001\t0\t0\t2000\t2\t999.000\t1.000\n");
}

// Values that 8-bit grey loses get a line: a 16-bit picture (here a mask
// whose values all become 0), and one whose colours are all too dark to be
// grey 1. The sample gets none.
TEST(Tables, LostValuesAreSaid)
{
    const std::string dir = makeTempDir();
    cv::Mat deep = cv::Mat::zeros(20, 20, CV_16UC1);
    deep(cv::Rect(5, 5, 4, 4)).setTo(200); // 200 / 256: grey 0
    ASSERT_TRUE(cv::imwrite(dir + "/deep.png", deep));
    cv::Mat dark = cv::Mat::zeros(20, 20, CV_8UC3);
    dark(cv::Rect(5, 5, 4, 4)).setTo(cv::Scalar(1, 0, 1));
    ASSERT_TRUE(cv::imwrite(dir + "/dark.bmp", dark));
    const std::string black = "every pixel is 0 in grey, though some are not black in the picture: their values are "
                              "too small for 8-bit grey\n";
    const ProgramRun deepRun = runIn(dir, {"-f", "tsv", "deep.png"});
    EXPECT_EQ(deepRun.status, 0);
    EXPECT_EQ(deepRun.errors, "label-regions: deep.png: 16 bits per channel, read as 8 bits per channel: the regions "
                              "are found in the reduced grey values\n");
    const ProgramRun darkRun = runIn(dir, {"--no-windows", "dark.bmp"});
    EXPECT_EQ(darkRun.status, 0);
    EXPECT_EQ(darkRun.errors, "label-regions: dark.bmp: " + black);
    const ProgramRun sample = runIn(kSourceDir + "/samples", {"--no-windows"});
    EXPECT_EQ(sample.errors, "");
}

// The filters reach the report too: the regions kept, numbered from 0
// without gaps, in the order of their first pixels.
TEST(Tables, FiltersReachTheReport)
{
    const ProgramRun run =
        runIn(kSourceDir + "/samples", {"--no-windows", "--min-area=8000", "--exclude-border", "img.bmp"});
    EXPECT_EQ(run.status, 0);
    std::string rowText;
    const std::vector<Region> regions = parseReport(run.out, &rowText);
    EXPECT_EQ(rowText, rowNumbers(360));
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(regions[0].front(), cv::Point(40, 40));
    EXPECT_EQ(regions[1].front(), cv::Point(260, 40));
    EXPECT_EQ(regions[2].front(), cv::Point(260, 230));
}

// Otsu's threshold is OpenCV's: the run with it equals the run with the
// value cv::threshold finds.
TEST(Tables, OtsuIsOpenCVsThreshold)
{
    const std::string dir = makeTempDir();
    cv::Mat grey(80, 80, CV_8UC1);
    cv::randn(grey, 120, 50);
    ASSERT_TRUE(cv::imwrite(dir + "/g.png", grey));
    cv::Mat binary;
    const double threshold = cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const ProgramRun otsu = runIn(dir, {"-f", "tsv", "--threshold=otsu", "g.png"});
    const ProgramRun given = runIn(dir, {"-f", "tsv", "-t", std::to_string(static_cast<int>(threshold)), "g.png"});
    EXPECT_EQ(otsu.status, 0);
    EXPECT_GT(std::count(otsu.out.begin(), otsu.out.end(), '\n'), 5);
    EXPECT_EQ(otsu.out, given.out);
}

// The JSON Lines of random pictures, read by Python's json module, against
// scipy.ndimage's labelling at both connectivities: count, area, box,
// centroid, and the label image in raster order.
TEST(Tables, JsonAgainstScipy)
{
    const std::string dir = makeTempDir();
    int pictures = 0;
    for (unsigned seed = 1; seed <= 4; ++seed)
        for (const double density : {0.35, 0.6})
        {
            const std::string name = "r" + std::to_string(seed) + "-" + std::to_string(pictures++) + ".png";
            ASSERT_TRUE(cv::imwrite(dir + "/" + name, randomPicture(70 + 13 * static_cast<int>(seed), 90, density, seed)));
        }
    writeFile(dir + "/check.py", R"(
import glob, json, subprocess, sys
import numpy as np
from scipy import ndimage
from PIL import Image
program = sys.argv[1]
checked = 0
for connectivity in (4, 8):
    for all_pixels in (False, True):
        for name in sorted(glob.glob("r*.png")):
            args = [program, "--format=json", "-c", str(connectivity), name, "--labels=labels.tif"]
            if all_pixels:
                args.append("--all-pixels")
            rows = [json.loads(line) for line in subprocess.run(args, check=True, capture_output=True).stdout.splitlines()]
            grey = np.asarray(Image.open(name).convert("L"))
            foreground = grey > 0
            if not all_pixels:
                foreground[0, :] = False
                foreground[:, 0] = False
            structure = ndimage.generate_binary_structure(2, 1 if connectivity == 4 else 2)
            labels, count = ndimage.label(foreground, structure)
            # scipy numbers by first pixel in raster order too
            assert len(rows) == count, (name, len(rows), count)
            boxes = ndimage.find_objects(labels)
            index = np.arange(1, count + 1)
            areas = ndimage.sum_labels(foreground, labels, index)
            centres = ndimage.center_of_mass(foreground, labels, index)
            for row, box, area, (cy, cx) in zip(rows, boxes, areas, centres):
                assert row["picture"] == name
                assert row["area"] == int(area), (row, area)
                assert (row["left"], row["top"]) == (box[1].start, box[0].start), (row, box)
                assert (row["width"], row["height"]) == (box[1].stop - box[1].start, box[0].stop - box[0].start)
                assert abs(row["centroid_x"] - cx) <= 0.0005 + 1e-9 and abs(row["centroid_y"] - cy) <= 0.0005 + 1e-9
                assert labels[row["y"], row["x"]] == row["label"]
            written = np.asarray(Image.open("labels.tif"))
            assert (written == labels).all(), name
            checked += 1
print(checked)
)");
    const ProgramRun run = [&] {
        Launch launch;
        // Debian's own Python, which has its scipy.
        launch.argv = {"/usr/bin/python3", "check.py", kProgram};
        launch.workDir = dir;
        launch.stdoutPath = dir + "/stdout";
        launch.stderrPath = dir + "/stderr";
        const Exit exit = waitForExit(startProcess(launch), 120);
        return ProgramRun{exit.finished && WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1,
                   readFile(launch.stdoutPath), readFile(launch.stderrPath)};
    }();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.out, std::to_string(4 * pictures) + "\n");
}

} // namespace
