// The floor of a whole run of label-regions: what any program that shows the
// same result must at least do. It loads img.bmp as the program does, converts
// it to grey into a matrix of its own, and writes as many bytes as the report
// has (the count is its argument) to standard output in 1 MiB writes. One
// thread, as the program runs.

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs("usage: label-floor REPORT_BYTES\n", stderr);
        return 2;
    }
    cv::setNumThreads(1);
    const unsigned long long bytes = std::strtoull(argv[1], nullptr, 10);
    const cv::Mat picture = cv::imread("img.bmp", cv::IMREAD_COLOR);
    if (picture.empty())
        return 255;
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);

    // Bytes of the picture, so that the conversion cannot be left out.
    std::vector<char> chunk(std::size_t(1) << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(grey.data[i % grey.total()]);
    for (unsigned long long written = 0; written < bytes;)
    {
        const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(chunk.size(), bytes - written));
        if (std::fwrite(chunk.data(), 1, n, stdout) != n)
            return 1;
        written += n;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
