// Pictures built from the input, up to 400 x 256: the report must be a partition of the
// scanned window's foreground into its 4-connected regions, each painted in
// the colour the generator gives its place, checked here by a flood fill.

#include "label_regions.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_regions: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

std::string labelToText(const cv::Mat& grey, cv::Mat& colour)
{
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    check(out != nullptr, "open_memstream failed");
    labelRegionsTo(grey, colour, out);
    std::fclose(out);
    std::string result(text, length);
    std::free(text);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    // Bytes 0 and 1: columns (1 to 400), byte 2: rows (1 to 256), so that the
    // rows cross the 64-pixel words and large pictures take the report's and
    // the painting's threads; then one bit per pixel, the input's bits over
    // and over, so that a short input makes a large picture.
    const int cols = (data[0] | data[1] << 8) % 400 + 1;
    const int rows = data[2] + 1;
    const std::uint8_t* const bits = data + 3;
    const std::size_t bitCount = 8 * (size - 3);
    cv::Mat grey(rows, cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const std::size_t bit = (static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                                     static_cast<std::size_t>(x)) % bitCount;
            if ((bits[bit / 8] >> (bit % 8)) & 1)
                grey.at<uchar>(y, x) = static_cast<uchar>(1 + bit % 255);
        }
    cv::Mat colour(rows, cols, CV_8UC3, cv::Scalar(1, 2, 3));

    const std::string report = labelToText(grey, colour);

    std::string expectedRows;
    for (int y = 1; y < rows; ++y)
        expectedRows += std::to_string(y);
    check(report.compare(0, expectedRows.size(), expectedRows) == 0, "row numbers");

    // Read the regions back: region[y][x] = its number, -1 for none.
    std::vector<int> region(static_cast<std::size_t>(rows * cols), -1);
    std::vector<int> sizes;
    const std::string heading = "ラベル";
    std::size_t at = expectedRows.size();
    while (at < report.size())
    {
        const std::string number = std::to_string(sizes.size());
        check(report.compare(at, heading.size() + number.size() + 2, heading + number + " \n") == 0, "heading");
        at += heading.size() + number.size() + 2;
        int count = 0;
        while (report[at] == '(')
        {
            char* end = nullptr;
            const long x = std::strtol(report.c_str() + at + 1, &end, 10);
            check(*end == ',', "item");
            const long y = std::strtol(end + 1, &end, 10);
            check(end[0] == ')' && end[1] == ',', "item end");
            at = static_cast<std::size_t>(end - report.c_str()) + 2;
            check(x >= 1 && y >= 1 && x < cols && y < rows, "pixel outside the scanned window");
            int& owner = region[static_cast<std::size_t>(y * cols + x)];
            check(owner == -1, "pixel reported twice");
            check(grey.at<uchar>(static_cast<int>(y), static_cast<int>(x)) != 0, "background pixel reported");
            owner = static_cast<int>(sizes.size());
            ++count;
        }
        check(count > 0 && report[at] == '\n', "region line");
        ++at;
        sizes.push_back(count);
    }

    // Every foreground pixel of the window is in a region, 4-neighbours share
    // it, and each region is one connected piece.
    std::srand(1);
    std::vector<cv::Vec3b> regionColour(sizes.size());
    for (cv::Vec3b& c : regionColour)
        for (int channel = 0; channel < 3; ++channel)
            c[channel] = static_cast<uchar>(std::rand() % 255);
    std::vector<bool> seen(region.size(), false);
    std::vector<bool> regionDone(sizes.size(), false);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
        {
            const int k = region[static_cast<std::size_t>(y * cols + x)];
            const bool scannedForeground = x >= 1 && y >= 1 && grey.at<uchar>(y, x) != 0;
            check(scannedForeground == (k >= 0), "foreground pixel missing from the report");
            check(colour.at<cv::Vec3b>(y, x) == (k >= 0 ? regionColour[static_cast<std::size_t>(k)] : cv::Vec3b(1, 2, 3)),
                  k >= 0 ? "region colour" : "pixel outside regions painted");
            if (x >= 2 && scannedForeground && grey.at<uchar>(y, x - 1) != 0)
                check(region[static_cast<std::size_t>(y * cols + x - 1)] == k, "left neighbour in another region");
            if (y >= 2 && scannedForeground && grey.at<uchar>(y - 1, x) != 0)
                check(region[static_cast<std::size_t>((y - 1) * cols + x)] == k, "upper neighbour in another region");
            if (k < 0 || regionDone[static_cast<std::size_t>(k)])
                continue;
            regionDone[static_cast<std::size_t>(k)] = true;
            int reached = 0;
            std::deque<int> queue{y * cols + x};
            seen[static_cast<std::size_t>(y * cols + x)] = true;
            while (!queue.empty())
            {
                const int p = queue.front();
                queue.pop_front();
                ++reached;
                const int px = p % cols;
                const int neighbours[4] = {px > 0 ? p - 1 : -1, px + 1 < cols ? p + 1 : -1, p - cols, p + cols};
                for (const int q : neighbours)
                    if (q >= 0 && q < rows * cols && !seen[static_cast<std::size_t>(q)] &&
                        region[static_cast<std::size_t>(q)] == k)
                    {
                        seen[static_cast<std::size_t>(q)] = true;
                        queue.push_back(q);
                    }
            }
            check(reached == sizes[static_cast<std::size_t>(k)], "region in more than one piece");
        }
    return 0;
}
