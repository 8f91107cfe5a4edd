// Pictures and options built from the input: the label image of every
// threshold, inversion, window, connectivity and filter must be a plain flood
// fill's, numbered by first pixel, with the filters applied; the table must
// have a row per region.

#include "labelling.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "fuzz_options: %s\n", what);
        std::abort();
    }
}

// The flood fill of the options' foreground, numbered in raster order of the
// first pixel, the regions left out by the filters at 0.
cv::Mat floodFill(const cv::Mat& grey, const LabellingOptions& options, int& kept)
{
    const int first = options.allPixels ? 0 : 1;
    auto foreground = [&](int x, int y) {
        if (x < first || y < first || x >= grey.cols || y >= grey.rows)
            return false;
        const int value = grey.at<uchar>(y, x);
        return options.invert ? value <= options.threshold : value > options.threshold;
    };
    cv::Mat labels = cv::Mat::zeros(grey.size(), CV_32SC1);
    cv::Mat seen = cv::Mat::zeros(grey.size(), CV_8UC1);
    kept = 0;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
        {
            if (seen.at<uchar>(y, x) || !foreground(x, y))
                continue;
            std::vector<cv::Point> region;
            std::deque<cv::Point> queue{cv::Point(x, y)};
            seen.at<uchar>(y, x) = 1;
            bool border = false;
            while (!queue.empty())
            {
                const cv::Point p = queue.front();
                queue.pop_front();
                region.push_back(p);
                border |= p.x == first || p.y == first || p.x == grey.cols - 1 || p.y == grey.rows - 1;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        if ((dx == 0 && dy == 0) || (options.connectivity == 4 && dx != 0 && dy != 0))
                            continue;
                        const cv::Point q(p.x + dx, p.y + dy);
                        if (foreground(q.x, q.y) && !seen.at<uchar>(q))
                        {
                            seen.at<uchar>(q) = 1;
                            queue.push_back(q);
                        }
                    }
            }
            if (region.size() < options.minArea || (options.excludeBorder && border))
                continue;
            ++kept;
            for (const cv::Point& p : region)
                labels.at<int>(p) = kept;
        }
    return labels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    // Bytes 0 to 2: columns (1 to 200) and rows (1 to 128); byte 3: the
    // threshold; byte 4: inversion, every pixel, 8-connectivity and the border
    // filter as bits, the minimum area in the rest; then a grey value per
    // pixel, the input's bytes over and over.
    const int cols = (data[0] | data[1] << 8) % 200 + 1;
    const int rows = data[2] % 128 + 1;
    LabellingOptions options;
    options.threshold = data[3];
    options.invert = data[4] & 1;
    options.allPixels = data[4] & 2;
    options.connectivity = data[4] & 4 ? 8 : 4;
    options.excludeBorder = data[4] & 8;
    options.minArea = data[4] >> 4;
    const std::uint8_t* const pixels = data + 5;
    const std::size_t count = size - 5;
    cv::Mat grey(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            grey.at<uchar>(y, x) = pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                                           static_cast<std::size_t>(x)) % count];

    int kept = 0;
    const cv::Mat expected = floodFill(grey, options, kept);
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* table = open_memstream(&text, &length);
    check(table != nullptr, "open_memstream failed");
    cv::Mat labels;
    cv::Mat colour(grey.size(), CV_8UC3, cv::Scalar(1, 2, 3));
    LabellingOutputs outputs;
    outputs.table = table;
    outputs.labels = &labels;
    outputs.colour = &colour;
    const std::size_t regions = labelRegions(grey, options, outputs);
    std::fclose(table);
    std::size_t lines = 0;
    for (std::size_t k = 0; k < length; ++k)
        lines += text[k] == '\n';
    std::free(text);
    check(regions == static_cast<std::size_t>(kept), "the region count is not the flood fill's");
    check(lines == regions, "the table has not a row per region");
    check(labels.type() == CV_32SC1 && labels.size() == grey.size(), "the label image's type or size");
    check(cv::countNonZero(labels != expected) == 0, "the label image is not the flood fill's");
    // The painting touches the kept regions' pixels alone.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (expected.at<int>(y, x) == 0)
                check(colour.at<cv::Vec3b>(y, x) == cv::Vec3b(1, 2, 3), "a pixel of no kept region was painted");
    return 0;
}
