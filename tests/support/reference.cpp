/*
 * Makes the test pictures and works out, apart from the program under test, what its report,
 * table, label picture and painted picture should hold. The report side treats row 0 and column 0
 * as background and has two independent routes to the regions, a flood fill and a model with
 * provisional labels that also yields the text; parsing turns a report back into regions. The
 * options side takes its regions from OpenCV, renumbers and filters them, and feeds the expected
 * table. Headings share one platform-dependent word, and the colours come from the process-wide
 * rand().
 */
#include "reference.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <sstream>

namespace {

// Raster order: by row, then by column. A region sorted with it has its first scanned pixel in
// front, which asSets relies on.
bool lessYX(const cv::Point& a, const cv::Point& b)
{
    return a.y != b.y ? a.y < b.y : a.x < b.x;
}

// The bounds are tested before the pixel is read, so callers may ask about neighbours outside the
// picture. Row 0 and column 0 count as background whatever they hold.
bool isScannedForeground(const cv::Mat& grey, int x, int y)
{
    return x >= 1 && y >= 1 && x < grey.cols && y < grey.rows && grey.at<uchar>(y, x) != 0;
}

} // namespace

// Draws a picture from text: '.' is 0, '#' is 255, and a digit is its own value, so '7' gives grey
// 7. Rows must all be as long as the first, which sets the width; no rows give an empty picture.
cv::Mat pictureFromRows(const std::vector<std::string>& rows)
{
    const int cols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    cv::Mat grey(static_cast<int>(rows.size()), cols, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
    {
        EXPECT_EQ(rows[static_cast<std::size_t>(y)].size(), static_cast<std::size_t>(cols));
        for (int x = 0; x < cols; ++x)
        {
            const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            grey.at<uchar>(y, x) = c == '.' ? 0 : c == '#' ? 255 : static_cast<uchar>(c - '0');
        }
    }
    return grey;
}

cv::Mat randomPicture(int rows, int cols, double density, unsigned seed)
{
    // A fixed seed repeats the picture with the same standard library. A value is drawn only for a
    // foreground pixel, so a changed density or draw order alters the pixels that follow.
    std::mt19937 generator(seed);
    std::bernoulli_distribution isForeground(density);
    // Starts at 1, so that a pixel chosen as foreground is never 0.
    std::uniform_int_distribution<int> value(1, 255);
    cv::Mat grey(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            grey.at<uchar>(y, x) = isForeground(generator) ? static_cast<uchar>(value(generator)) : 0;
    return grey;
}

// Fills the picture with bands of tiles, each band with its own height and each tile with its own
// width and pattern, cut off at the right and bottom edges. Many kinds of border between patterns
// meet in one picture.
cv::Mat patchworkPicture(int rows, int cols, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> tileSide(8, 80);
    std::uniform_int_distribution<int> pattern(0, 6);
    std::bernoulli_distribution coin(0.5);
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int top = 0; top < rows;)
    {
        const int height = tileSide(generator);
        for (int left = 0; left < cols;)
        {
            const int width = tileSide(generator);
            const int kind = pattern(generator);
            for (int y = top; y < std::min(top + height, rows); ++y)
                for (int x = left; x < std::min(left + width, cols); ++x)
                {
                    bool on = false;
                    // The patterns use picture coordinates, not tile coordinates, so equal
                    // neighbours continue without a seam. Kinds 0 and 1 are opposite
                    // checkerboards: side by side, their lit pixels touch across the seam. Kind 6
                    // reaches the default and stays empty.
                    switch (kind)
                    {
                    case 0: on = (x + y) % 2 == 0; break;
                    case 1: on = (x + y) % 2 == 1; break;
                    case 2: on = x % 2 == 0; break;
                    case 3: on = y % 2 == 0; break;
                    case 4: on = coin(generator); break;
                    case 5: on = true; break;
                    default: break;
                    }
                    grey.at<uchar>(y, x) = on ? 200 : 0;
                }
            left += width;
        }
        top += height;
    }
    return grey;
}

// Breadth-first fill over the four direct neighbours. Regions come out in the raster order of
// their first pixels, because the outer scan starts each one there.
std::vector<Region> floodFillRegions(const cv::Mat& grey)
{
    std::vector<Region> regions;
    cv::Mat seen = cv::Mat::zeros(grey.size(), CV_8UC1);
    for (int y = 1; y < grey.rows; ++y)
        for (int x = 1; x < grey.cols; ++x)
        {
            if (!isScannedForeground(grey, x, y) || seen.at<uchar>(y, x))
                continue;
            Region region;
            std::deque<cv::Point> queue{cv::Point(x, y)};
            seen.at<uchar>(y, x) = 1;
            while (!queue.empty())
            {
                const cv::Point p = queue.front();
                queue.pop_front();
                region.push_back(p);
                for (const cv::Point step : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)})
                {
                    const cv::Point q = p + step;
                    if (isScannedForeground(grey, q.x, q.y) && !seen.at<uchar>(q.y, q.x))
                    {
                        // Marked when queued, not when taken out; otherwise a pixel reached from
                        // two neighbours would enter the region twice.
                        seen.at<uchar>(q.y, q.x) = 1;
                        queue.push_back(q);
                    }
                }
            }
            // The queue delivers pixels by distance from the start, so they are put in raster
            // order here.
            std::sort(region.begin(), region.end(), lessYX);
            regions.push_back(region);
        }
    return regions;
}

// The numbers run together without separators, from 1 because row 0 is not scanned: 5 rows give
// "1234", 12 rows give "1234567891011". With 0 or 1 rows the text is empty.
std::string rowNumbers(int rows)
{
    std::string text;
    for (int y = 1; y < rows; ++y)
        text += std::to_string(y);
    return text;
}

#ifdef _WIN32
// Given as bytes, so it does not depend on the character set the compiler assumes. heading,
// programText and parseReport all use this constant and so agree on each platform.
const std::string kHeadingWord = "\x83\x89\x83\x78\x83\x8b";
#else
const std::string kHeadingWord = "ラベル";
#endif

// The space before the newline belongs to the format: parseReport looks for the two together to
// find where the number ends.
std::string heading(int regionIndex)
{
    return kHeadingWord + std::to_string(regionIndex) + " \n";
}

// Exchanges each heading word in UTF-8 text for the platform's own. The search resumes behind the
// word just found, and the text after the last one is appended at the end.
std::string programText(const std::string& utf8)
{
    const std::string word = "ラベル";
    std::string text;
    std::size_t from = 0;
    for (std::size_t at; (at = utf8.find(word, from)) != std::string::npos; from = at + word.size())
        text += utf8.substr(from, at - from) + kHeadingWord;
    return text + utf8.substr(from);
}

// Lets Windows output be compared with text that has plain newlines, while a missing CR still
// shows: "a\r\nb\n" becomes "a\nb<LF without CR>\n". A CR with no LF after it is kept.
std::string withNewlines(const std::string& bytes)
{
#ifdef _WIN32
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        // Looks back in the input, not in the result, where the CR of a proper pair has already
        // been dropped.
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            text += "<LF without CR>";
        text += bytes[i];
    }
    return text;
#else
    return bytes;
#endif
}

std::string modelReportOfFile(const std::string& path)
{
    cv::Mat grey;
    // Loads in colour and converts afterwards, since a decoder's own grey conversion may give
    // slightly different values.
    cv::cvtColor(cv::imread(path, cv::IMREAD_COLOR), grey, cv::COLOR_BGR2GRAY);
    return modelReport(grey);
}

// Scans once, giving each pixel a provisional label from its left and upper neighbours and
// recording which labels meet, then prints label by label. Pixels are thus not in raster order:
// for a U of (1,1), (3,1), (1,2), (2,2), (3,2), label 2 holds only (3,1), and the line reads
// (1,1),(1,2),(2,2),(3,2),(3,1),.
std::string modelReport(const cv::Mat& grey, std::vector<Region>* regions)
{
    // Entry 0 stands for background, so real labels start at 1. Both vectors grow together, and a
    // label indexes either.
    std::vector<int> parent{0};
    std::vector<Region> pixelsOfLabel{{}};
    cv::Mat labels = cv::Mat::zeros(grey.size(), CV_32SC1);
    auto find = [&parent](int label) {
        while (parent[static_cast<std::size_t>(label)] != label)
            label = parent[static_cast<std::size_t>(label)];
        return label;
    };

    std::string text = rowNumbers(grey.rows);
    for (int y = 1; y < grey.rows; ++y)
        for (int x = 1; x < grey.cols; ++x)
        {
            if (grey.at<uchar>(y, x) == 0)
                continue;
            const int left = isScannedForeground(grey, x - 1, y) ? find(labels.at<int>(y, x - 1)) : 0;
            const int up = isScannedForeground(grey, x, y - 1) ? find(labels.at<int>(y - 1, x)) : 0;
            int label;
            if (left == 0 && up == 0)
            {
                label = static_cast<int>(parent.size());
                parent.push_back(label);
                pixelsOfLabel.emplace_back();
            }
            else if (left == 0 || up == 0)
            {
                label = std::max(left, up);
            }
            else
            {
                label = std::min(left, up);
                // The larger root is hung under the smaller, so parents only lead downwards,
                // find() ends, and a region's root is its lowest label. With equal roots this
                // changes nothing.
                parent[static_cast<std::size_t>(std::max(left, up))] = label;
            }
            labels.at<int>(y, x) = label;
            pixelsOfLabel[static_cast<std::size_t>(label)].push_back(cv::Point(x, y));
        }

    // The map's order numbers the regions by lowest label, which is the order of their first
    // pixels in the scan. Members are added in ascending order, which fixes the pixel order in the
    // text.
    std::map<int, std::vector<int>> labelsOfRoot;
    for (int label = 1; label < static_cast<int>(parent.size()); ++label)
        labelsOfRoot[find(label)].push_back(label);

    std::vector<Region> ordered;
    for (const auto& [root, members] : labelsOfRoot)
    {
        text += heading(static_cast<int>(ordered.size()));
        Region region;
        for (const int label : members)
            for (const cv::Point& p : pixelsOfLabel[static_cast<std::size_t>(label)])
            {
                text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + "),";
                region.push_back(p);
            }
        text += "\n";
        ordered.push_back(region);
    }
    // The pixels keep the order of the text; asSets makes them comparable with regions from
    // elsewhere.
    if (regions)
        *regions = ordered;
    return text;
}

// Reads a report back into regions, recording a test failure at each departure from the format.
// When it cannot go on, it returns the regions completed so far. Without any heading, the whole
// text counts as row numbers.
std::vector<Region> parseReport(const std::string& report, std::string* rowNumbersOut)
{
    const std::string& word = kHeadingWord;
    std::vector<Region> regions;
    std::size_t at = report.find(word);
    if (rowNumbersOut)
        *rowNumbersOut = report.substr(0, at);
    while (at != std::string::npos)
    {
        const std::size_t headingEnd = report.find(" \n", at);
        EXPECT_NE(headingEnd, std::string::npos) << "heading without its end at byte " << at;
        if (headingEnd == std::string::npos)
            break;
        // Headings must count 0, 1, 2 and so on, so the number of regions read so far is the one
        // expected.
        EXPECT_EQ(report.substr(at + word.size(), headingEnd - at - word.size()), std::to_string(regions.size()));
        const std::size_t lineEnd = report.find('\n', headingEnd + 2);
        EXPECT_NE(lineEnd, std::string::npos) << "region line without its end";
        if (lineEnd == std::string::npos)
            break;
        Region region;
        const char* p = report.c_str() + headingEnd + 2;
        const char* end = report.c_str() + lineEnd;
        while (p < end)
        {
            // Not sscanf: it measures the whole rest of the text on every call.
            char* next = nullptr;
            const bool open = *p == '(';
            // For "(12,7)," the first call reads 12 and stops at the comma, the second reads 7 and
            // stops at the bracket; two bytes further the next item begins.
            const long x = std::strtol(p + 1, &next, 10);
            const bool comma = *next == ',';
            const long y = std::strtol(next + 1, &next, 10);
            const bool close = next[0] == ')' && next[1] == ',';
            EXPECT_TRUE(open && comma && close) << "bad item at byte " << (p - report.c_str());
            if (!(open && comma && close))
                return regions;
            region.push_back(cv::Point(static_cast<int>(x), static_cast<int>(y)));
            p = next + 2;
        }
        regions.push_back(region);
        at = lineEnd + 1;
        if (at >= report.size())
            break;
        EXPECT_EQ(report.compare(at, word.size(), word), 0) << "text between regions at byte " << at;
    }
    return regions;
}

// Draws three numbers a region, so the k-th region's colour depends only on k and the C library's
// rand(). Channels lie from 0 to 254.
std::vector<cv::Vec3b> regionColours(std::size_t n)
{
    std::srand(1);
    std::vector<cv::Vec3b> colours(n);
    for (cv::Vec3b& c : colours)
        for (int channel = 0; channel < 3; ++channel)
            c[channel] = static_cast<uchar>(std::rand() % 255);
    // Puts the shared generator back to the start of the sequence, so code that draws next in this
    // process gets the same numbers.
    std::srand(1);
    return colours;
}

cv::Mat paintedPicture(const cv::Mat& colour, const std::vector<Region>& regions)
{
    return paintedPicture(colour, regions, regionColours(regions.size()));
}

// Paints a copy and leaves the input alone. The picture must have three 8-bit channels, and there
// must be a colour for each region, in the same order.
cv::Mat paintedPicture(const cv::Mat& colour, const std::vector<Region>& regions,
                       const std::vector<cv::Vec3b>& colours)
{
    cv::Mat painted = colour.clone();
    for (std::size_t k = 0; k < regions.size(); ++k)
        for (const cv::Point& p : regions[k])
            painted.at<cv::Vec3b>(p) = colours[k];
    return painted;
}

// Brings regions into one standard order, so that results differing only in order compare equal.
// Pixels are sorted first because the regions are then ordered by their first pixel; no region may
// be empty.
std::vector<Region> asSets(std::vector<Region> regions)
{
    for (Region& region : regions)
        std::sort(region.begin(), region.end(), lessYX);
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return lessYX(a[0], b[0]); });
    return regions;
}

testing::AssertionResult sameText(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    // Stops at the end of the shorter text: "abc" against "abcd" parts at byte 3, with an empty
    // excerpt on one side.
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto excerpt = [](std::string::const_iterator at, std::string::const_iterator end) {
        return "\"" + std::string(at, std::min(at + 60, end)) + "\"";
    };
    return testing::AssertionFailure() << "the texts part at byte " << (parted.first - actual.begin()) << " of "
                                       << actual.size() << " and " << expected.size() << ": "
                                       << excerpt(parted.first, actual.end()) << " instead of "
                                       << excerpt(parted.second, expected.end());
}

// Lit where x + y is even, so no two lit pixels share an edge: with four neighbours each is a
// region of its own, 5 of them in a 3 by 3 picture.
cv::Mat checkerboardPicture(int rows, int cols)
{
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; ++y)
        for (int x = y % 2; x < cols; x += 2)
            grey.at<uchar>(y, x) = 255;
    return grey;
}

std::string truncatedJpeg()
{
    cv::Mat picture(48, 64, CV_8UC3, cv::Scalar::all(255));
    cv::circle(picture, cv::Point(32, 24), 10, cv::Scalar::all(0), cv::FILLED);
    std::vector<uchar> bytes;
    // CV_Assert evaluates its expression in release builds too, so the encoding always takes
    // place.
    CV_Assert(cv::imencode(".jpg", picture, bytes));
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
}

// OpenCV's labelling of the foreground the options choose, renumbered in
// raster order of the first pixel (OpenCV's own order is its algorithm's),
// with the filters applied to its regions.
ExpectedRegions referenceRegions(const cv::Mat& grey, const LabellingOptions& options)
{
    // A pixel equal to the threshold is background, or foreground when inverted; threshold 0 keeps
    // every nonzero pixel.
    cv::Mat foreground = options.invert ? grey <= options.threshold : grey > options.threshold;
    if (!options.allPixels && !grey.empty())
    {
        foreground.row(0).setTo(0);
        foreground.col(0).setTo(0);
    }
    cv::Mat components, stats, centroids;
    // On one thread: OpenCV's parallel labelling hands its matrices between
    // TBB's threads, which are not built for ThreadSanitizer to follow.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    // OpenCV counts the background as label 0, so an empty picture has a count of 1.
    const int count = grey.empty() ? 1
                                   : cv::connectedComponentsWithStats(foreground, components, stats, centroids,
                                                                      options.connectivity, CV_32S);
    cv::setNumThreads(threads);
    // Maps OpenCV's label to an index in found; -1 until the scan meets the label's first pixel.
    std::vector<int> order(static_cast<std::size_t>(count), -1);
    std::vector<ExpectedRegion> found;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
        {
            const int label = components.at<int>(y, x);
            if (label == 0)
                continue;
            int& index = order[static_cast<std::size_t>(label)];
            if (index < 0)
            {
                index = static_cast<int>(found.size());
                ExpectedRegion region;
                region.x = x;
                region.y = y;
                region.left = stats.at<int>(label, cv::CC_STAT_LEFT);
                region.top = stats.at<int>(label, cv::CC_STAT_TOP);
                // Right and bottom are inclusive: left 40 and width 181 give right 220.
                region.right = region.left + stats.at<int>(label, cv::CC_STAT_WIDTH) - 1;
                region.bottom = region.top + stats.at<int>(label, cv::CC_STAT_HEIGHT) - 1;
                region.area = stats.at<int>(label, cv::CC_STAT_AREA);
                found.push_back(region);
            }
            ExpectedRegion& region = found[static_cast<std::size_t>(index)];
            region.sumX += x;
            region.sumY += y;
            region.pixels.push_back(cv::Point(x, y));
        }
    // When row 0 and column 0 are left out, a region cannot reach them, so touching row or column
    // 1 counts as touching the border.
    const int first = options.allPixels ? 0 : 1;
    ExpectedRegions expected;
    expected.labels = cv::Mat::zeros(grey.size(), CV_32S);
    for (ExpectedRegion& region : found)
    {
        const bool border = region.left == first || region.top == first || region.right == grey.cols - 1 ||
                            region.bottom == grey.rows - 1;
        if (static_cast<unsigned long long>(region.area) < options.minArea || (options.excludeBorder && border))
            continue;
        // Numbers are given after filtering and stay without gaps: value k + 1 marks regions[k].
        // This must come before the move below, which takes the pixels away.
        for (const cv::Point& p : region.pixels)
            expected.labels.at<int>(p) = static_cast<int>(expected.regions.size()) + 1;
        expected.regions.push_back(std::move(region));
    }
    return expected;
}

// sum / count to three decimals, half up, in one 128-bit division.
static std::string mean(long long sum, long long count)
{
    __extension__ typedef unsigned __int128 Wide;
    // Adding half the divisor rounds up: sum 1 and count 16 give 2016 / 32 = 63, printed as 0.063.
    // The count must not be 0, and the sum must not be negative.
    const Wide thousandths = (static_cast<Wide>(sum) * 2000 + static_cast<Wide>(count)) / (2 * static_cast<Wide>(count));
    char text[64];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(thousandths / 1000),
                  static_cast<unsigned long long>(thousandths % 1000));
    return text;
}

std::string tableHeaderLine()
{
    std::string header;
    for (const TableColumn& column : tableColumns())
        header += (header.empty() ? "" : "\t") + std::string(column.name);
    return header + "\n";
}

// Gives the rows alone, without tableHeaderLine(). Regions are numbered from 1, matching the
// values in the label picture, and the inclusive edges are turned back into width and height.
std::string expectedTable(const ExpectedRegions& expected, const std::string& picture)
{
    std::ostringstream out;
    for (std::size_t k = 0; k < expected.regions.size(); ++k)
    {
        const ExpectedRegion& r = expected.regions[k];
        out << picture << '\t' << k + 1 << '\t' << r.x << '\t' << r.y << '\t' << r.area << '\t' << r.left << '\t'
            << r.top << '\t' << r.right - r.left + 1 << '\t' << r.bottom - r.top + 1 << '\t' << mean(r.sumX, r.area)
            << '\t' << mean(r.sumY, r.area) << "\n";
    }
    return out.str();
}


LabellingOptions labellingOptions(int threshold, bool invert, bool allPixels, int connectivity, unsigned minArea,
                                  bool excludeBorder)
{
    // Any field not set below keeps its default.
    LabellingOptions options;
    options.threshold = threshold;
    options.invert = invert;
    options.allPixels = allPixels;
    options.connectivity = connectivity;
    options.minArea = minArea;
    options.excludeBorder = excludeBorder;
    return options;
}

int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Flushes first so that buffered writes are included, then reads all bytes, zeros too. The file
// must be open for reading as well, and its position is left at the end.
std::string readFromStart(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    return bytes;
}
