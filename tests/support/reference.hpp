#pragma once

// Independent answers to check the labelling against: a plain flood fill, a
// plain model of the labelling rule, a reader for the report, and the colours
// the unseeded generator hands out.

#include "labelling.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdio>
#include <string>
#include <vector>

// This process's id, which names its capture files.
int processId();

// Everything an open file holds, read from its start once it is flushed.
std::string readFromStart(std::FILE* file);

using Region = std::vector<cv::Point>;

// '.' is 0, '#' is 255, a digit d is the grey value d; one string per row.
cv::Mat pictureFromRows(const std::vector<std::string>& rows);

// A random picture: each pixel is foreground with the given probability, with a
// random non-zero grey value.
cv::Mat randomPicture(int rows, int cols, double density, unsigned seed);

// Foreground where x + y is even: every foreground pixel a region of its own.
cv::Mat checkerboardPicture(int rows, int cols);

// The first half of a JPEG of a dark disc on white: its decoder returns the
// part it has (the rest grey) and warns "Premature end of JPEG file".
std::string truncatedJpeg();

// Tiles of 8 to 80 pixels, each a random pattern: checkerboard, stripes one
// pixel wide, noise, full or empty. Mixes the stretches of pixels that any
// labelling handles differently (dense changes, long runs, none).
cv::Mat patchworkPicture(int rows, int cols, unsigned seed);

// The 4-connected foreground regions of the scanned window (rows and columns from
// 1), each sorted by (y, x), the list sorted by first pixel.
std::vector<Region> floodFillRegions(const cv::Mat& grey);

// The labelling rule written out plainly (one vector of pixels per label, a
// union-find without shortcuts): the exact bytes the program must print, and the
// regions in report order with their pixels in report order.
std::string modelReport(const cv::Mat& grey, std::vector<Region>* regions = nullptr);
// The model's report of a picture file, loaded as the program loads it: in
// colour, then grey.
std::string modelReportOfFile(const std::string& path);

// Reads "ラベルk \n(x,y),...\n" blocks back; rowNumbers gets the text before the
// first heading. Fails the calling test on malformed text.
std::vector<Region> parseReport(const std::string& report, std::string* rowNumbers = nullptr);

// The first n region colours of a run: rand() % 255 three times per region, from
// the generator's initial state (which is the state srand(1) sets).
std::vector<cv::Vec3b> regionColours(std::size_t n);

// colour with every region painted in its colour, region k in regionColours()[k].
cv::Mat paintedPicture(const cv::Mat& colour, const std::vector<Region>& regions);
// The same with the colours given, region k in colours[k].
cv::Mat paintedPicture(const cv::Mat& colour, const std::vector<Region>& regions,
                       const std::vector<cv::Vec3b>& colours);

// The row numbers 1 to rows - 1, run together.
std::string rowNumbers(int rows);

// The heading's word as the program writes it: UTF-8, or on Windows the
// Shift-JIS bytes of code page 932.
extern const std::string kHeadingWord;

// Heading bytes as the program writes them.
std::string heading(int regionIndex);

// A report written here in UTF-8, in the program's own encoding.
std::string programText(const std::string& utf8);
// The report's bytes as the labelling writes them read with "\n" line ends:
// on Windows every CR LF becomes "\n", and a line end without its CR shows as
// "<LF without CR>", so that a comparison fails there.
std::string withNewlines(const std::string& bytes);

// Sorted copies, to compare regions as sets.
std::vector<Region> asSets(std::vector<Region> regions);

// Whether two texts are the same; when not, where they part and a few bytes of
// each from there: reports run to megabytes, too long to show whole.
testing::AssertionResult sameText(const std::string& actual, const std::string& expected);

// Labelling options in one expression, for tables of cases.
LabellingOptions labellingOptions(int threshold, bool invert, bool allPixels, int connectivity, unsigned minArea = 0,
                                  bool excludeBorder = false);

// One region as the table must give it, summed pixel by pixel.
struct ExpectedRegion
{
    int x = 0, y = 0; // first pixel
    long long area = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    long long sumX = 0, sumY = 0;
    Region pixels; // in raster order
};

struct ExpectedRegions
{
    cv::Mat labels; // CV_32S, the kept regions numbered 1.. by first pixel
    std::vector<ExpectedRegion> regions;
};

// OpenCV's connectedComponentsWithStats of the foreground the options choose,
// renumbered in raster order of the first pixel (OpenCV's own order is its
// algorithm's), with the filters applied to its regions.
ExpectedRegions referenceRegions(const cv::Mat& grey, const LabellingOptions& options);

// The TSV header of the program's column table, "\n" ended: the columns
// the rows below must come in.
std::string tableHeaderLine();

// The table's rows for them, "\n" line ends, the picture column as given.
std::string expectedTable(const ExpectedRegions& expected, const std::string& picture);

// What a FILE received: a file of the test's own, made anew for each and
// named after the process, as CTest runs tests side by side (tmpfile() under
// Wine has been seen to hand out a file a former one left).
struct Capture
{
    std::string path = testing::TempDir() + "capture-" + std::to_string(processId()) + "-" + std::to_string(next()) + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    static int next()
    {
        static int count = 0;
        return count++;
    }
    Capture() = default;
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture()
    {
        if (file)
            std::fclose(file);
        std::remove(path.c_str());
    }
    std::string text()
    {
        return readFromStart(file);
    }
};

